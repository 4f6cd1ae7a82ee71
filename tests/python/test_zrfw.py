"""The Python module against the viewer: for every golden image the items
and the verdict that zrfw gives are what `zr_fwview list --json` and
`verify --json` give, an item's bytes are what `extract` writes, and
failures raise the documented classes with the tools' codes."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import zrfw

GOLDEN = pathlib.Path(os.environ["ZR_GOLDEN_DIR"])
VIEWER = os.environ["ZR_FWVIEW"]
IMAGES = sorted(GOLDEN.glob("*.fw"))
GOOD = GOLDEN / "v4_align512_magic_zr_fw_all_kinds.fw"
BAD_CRC = GOLDEN / "v4_align512_all_kinds_bad_data_crc.fw"


def viewer(*arguments):
    run = subprocess.run([VIEWER, *map(os.fsdecode, arguments)], capture_output=True, check=False)
    code = run.returncode - 256 if run.returncode > 127 else run.returncode
    return code, run.stdout


def viewer_json(*arguments):
    return json.loads(viewer(*arguments, "--json")[1])


ITEM_FIELDS = {
    "index": "row", "type": "type", "name": "name", "offset": "offset", "size": "size",
    "storedSize": "stored_size", "scrambleOffset": "scramble_offset", "scrambleSize": "scramble_size",
    "plain": "plain", "dataCrc": "data_crc", "dataInside": "data_inside", "dataCrcMatches": "data_crc_matches",
    "reserveAddress": "reserve_address", "reserveSize": "reserve_size", "reserveName": "reserve_name",
    "parameters": "parameters", "text": "text",
}
HEADER_FIELDS = {
    "chipName": "chip_name", "version": "version", "alignment": "alignment", "imageSize": "image_size",
    "headCount": "head_count", "headerCrc": "header_crc", "headerCrcMatches": "header_crc_matches",
    "tableCrc": "table_crc", "tableCrcMatches": "table_crc_matches",
}


@pytest.mark.parametrize("path", IMAGES, ids=lambda p: p.name)
def test_items_as_listed(path):
    listed = viewer_json("list", path)
    with zrfw.open(path) as image:
        assert image.verify().ok == listed["accepted"]
        header = image.header
        for key, attribute in HEADER_FIELDS.items():
            assert getattr(header, attribute) == listed["header"][key], key
        assert header.magic == listed["magic"]
        assert header.package_key == listed["packageKey"]
        assert image.file_size == listed["fileSize"]
        assert len(image.items) == len(listed["heads"])
        for item, head in zip(image.items, listed["heads"]):
            for key, value in head.items():
                if key == "nameHex":
                    assert item.name_bytes.hex() == value
                elif key.endswith("Hex"):
                    continue
                else:
                    assert getattr(item, ITEM_FIELDS[key]) == value, (item.row, key)
            assert item.is_reserve == ("reserveAddress" in head)
            assert item.is_extended == ("parameters" in head)
            if "nameHex" not in head:
                assert item.name_bytes == item.name.encode()


@pytest.mark.parametrize("path", IMAGES + [GOLDEN / "no-such.fw", GOLDEN / "golden_images.h"],
                         ids=lambda p: p.name)
def test_verdict_as_verified(path):
    assert_verdict_as_verified(path)


def assert_verdict_as_verified(path):
    verified = viewer_json("verify", path)
    verdict = zrfw.verify(path)
    assert verdict.ok == verified["ok"]
    assert bool(verdict) == verified["ok"]
    assert verdict.code == verified["code"]
    assert [(c.check, c.result) for c in verdict.checks] == [(c["check"], c["result"]) for c in verified["checks"]]
    if not verdict.ok:
        failure = verified["failure"]
        assert (verdict.check or "none") == failure["check"]
        assert verdict.head_index == failure["headIndex"]
        assert verdict.message == verified["message"]



# Damage as a disk, a transfer or a hand makes it: one byte changed in the
# header, the table, the data or the tail, the file cut short or grown.
DAMAGE = ["byte-0", "byte-8", "byte-32", "byte-64", "byte-300", "byte-middle", "byte-last", "byte-last-16",
          "cut-half", "cut-one", "grown"]


def damaged(image, damage):
    data = bytearray(image)
    if damage.startswith("byte-"):
        where = damage[len("byte-"):]
        at = {"middle": len(data) // 2, "last": len(data) - 1, "last-16": len(data) - 16}.get(where)
        at = int(where) if at is None else at
        data[at] ^= 0x5A
        return bytes(data)
    if damage == "cut-half":
        return bytes(data[: len(data) // 2])
    if damage == "cut-one":
        return bytes(data[:-1])
    return bytes(data) + b"\0" * 512


@pytest.mark.parametrize("damage", DAMAGE)
def test_damaged_images_as_the_viewer(damage, tmp_path):
    for original in IMAGES:
        path = tmp_path / original.name
        path.write_bytes(damaged(original.read_bytes(), damage))
        assert_verdict_as_verified(path)
        listed = viewer_json("list", path)
        try:
            with zrfw.open(path) as image:
                assert len(image.items) == len(listed["heads"])
                assert [item.name_bytes.hex() for item in image.items] == \
                    [head.get("nameHex", head["name"].encode().hex()) for head in listed["heads"]]
        except zrfw.Error as error:
            assert not listed["accepted"]
            assert error.code == listed["result"]["code"]
            assert (error.check or "none") == listed["result"]["check"]

def test_read_and_extract_as_the_viewer(tmp_path):
    with zrfw.open(GOOD) as image:
        for item in image.items:
            out = tmp_path / f"viewer-{item.row}.bin"
            code, _ = viewer("extract", GOOD, "--index", str(item.row), "-o", out)
            if code == -19:  # a head that is no item (the tail's)
                with pytest.raises(zrfw.ItemNotFoundError) as raised:
                    image.read(item)
                assert raised.value.code == -19
                continue
            assert code == 0
            expected = out.read_bytes()
            assert image.read(item) == expected
            assert image.read(item.row) == expected
            seen = []
            target = tmp_path / f"lib-{item.row}.bin"
            image.extract(item, target, progress=lambda done, total: seen.append((done, total)))
            assert target.read_bytes() == expected
            if expected:
                assert seen[-1] == (len(expected), len(expected))


@pytest.mark.parametrize("kind", ["str", "bytes", "pathlike"])
def test_path_kinds(kind, tmp_path):
    copy = tmp_path / "image ü.fw"
    copy.write_bytes(GOOD.read_bytes())
    path = {"str": str(copy), "bytes": os.fsencode(copy), "pathlike": copy}[kind]
    with zrfw.open(path) as image:
        assert image.path == str(copy)
        image.extract(0, {"str": str, "bytes": os.fsencode, "pathlike": lambda p: p}[kind](tmp_path / "out.bin"))
    assert (tmp_path / "out.bin").read_bytes() == zrfw.open(GOOD).read(0)



def test_bytes_paths_that_are_not_utf8(tmp_path):
    # Names as a system may hold them: bytes that are no UTF-8 text.
    folder = os.fsencode(tmp_path)
    image_path = os.path.join(folder, b"image-\xff.fw")
    with open(image_path, "wb") as f:
        f.write(GOOD.read_bytes())
    with zrfw.open(image_path) as image:
        assert os.fsencode(image.path) == image_path
        assert image.verify().ok
        out = os.path.join(folder, b"item-\xfe\xed\xa0\x80.bin")
        image.extract(0, out)
        with open(out, "rb") as f:
            assert f.read() == image.read(0)
    unpacked = os.path.join(folder, b"unpacked-\xfd")
    packed = os.path.join(folder, b"packed-\xfc.fw")
    assert zrfw.unpack(image_path, unpacked) == zrfw.pack(unpacked, packed)
    # The rebuild command the manifest records names the files byte for byte.
    with open(os.path.join(unpacked, b"manifest.json"), "rb") as f:
        command = json.load(f)["rebuild"]
    words = subprocess.run(["bash", "-c", f'set -- {command}; printf "%s\\0" "$@"'], capture_output=True,
                           check=True).stdout.split(b"\0")[:-1]
    assert words == [b"zr_fwview", b"pack", unpacked, b"-o", os.path.join(folder, b"image-\xff.repacked.fw")]
    assert zrfw.diff(image_path, packed)["same"]
    edited = os.path.join(folder, b"edited-\xfb.fw")
    zrfw.edit(image_path, edited, [{"op": "remove", "index": 0}])
    assert len(zrfw.open(edited).items) == len(zrfw.open(GOOD).items) - 1
    # An add step names its file in JSON text, which cannot hold it.
    with open(os.path.join(folder, b"add-\xfa.bin"), "wb") as f:
        f.write(b"data")
    with pytest.raises(zrfw.RequestError, match="not UTF-8 text"):
        zrfw.add(image_path, os.path.join(folder, b"added.fw"), os.path.join(folder, b"add-\xfa.bin"), name="a")

def test_errors(tmp_path):
    with pytest.raises(zrfw.FileError) as raised:
        zrfw.open(tmp_path / "missing.fw")
    assert raised.value.code == -1 and raised.value.check is None
    assert "missing.fw" in raised.value.message

    not_image = tmp_path / "not.fw"
    not_image.write_bytes(b"\0" * 4096)
    with pytest.raises(zrfw.ImageError) as raised:
        zrfw.open(not_image)
    code, _ = viewer("verify", not_image)
    assert raised.value.code == code
    assert raised.value.check == "tail-marker"

    # The heads are sound, one item's data is not: found when it is read.
    with zrfw.open(BAD_CRC) as image:
        verdict = image.verify()
        assert not verdict.ok and verdict.check == "data-crc"
        damaged = image.items[verdict.head_index]
        assert not damaged.data_crc_matches
        with pytest.raises(zrfw.ImageError) as raised:
            image.read(damaged)
        assert raised.value.check == "data-crc" and raised.value.head_index == damaged.row
        assert isinstance(raised.value, zrfw.Error)
        with pytest.raises(zrfw.ImageError):
            image.extract(damaged, tmp_path / "damaged.bin")
        assert not (tmp_path / "damaged.bin").exists()

    with zrfw.open(GOOD) as image:
        with pytest.raises(IndexError):
            image.read(len(image.items))
        with pytest.raises(zrfw.FileError):
            image.extract(0, tmp_path / "no-folder" / "out.bin")
    with pytest.raises(ValueError):
        image.read(0)


def test_progress_exception_is_raised_after_the_work(tmp_path):
    def stop(done, total):
        raise KeyboardInterrupt

    with zrfw.open(GOOD) as image:
        with pytest.raises(KeyboardInterrupt):
            image.extract(0, tmp_path / "out.bin", progress=stop)



# Writing into a FIFO blocks until a reader opens it: the extract can only
# end if this thread reads meanwhile, which it cannot while the extract
# holds the GIL. In a child process, so that a hold fails the test by its
# timeout instead of hanging the suite.
GIL_CHILD = """
import os, sys, threading, zrfw
image_path, fifo = sys.argv[1], sys.argv[2]
os.mkfifo(fifo)
with zrfw.open(image_path) as image:
    row = max(image.items, key=lambda item: item.size).row
    worker = threading.Thread(target=image.extract, args=(row, fifo))
    worker.start()
    with open(fifo, "rb") as pipe:
        data = pipe.read()
    worker.join()
    sys.exit(0 if data == image.read(row) else 1)
"""


def test_long_work_releases_the_gil(tmp_path):
    run = subprocess.run([sys.executable, "-c", GIL_CHILD, os.fspath(GOOD), os.fspath(tmp_path / "fifo")],
                         capture_output=True, timeout=60, check=False)
    assert run.returncode == 0, run.stderr

EDITS = [
    {"op": "remove", "index": 2},
    {"op": "replace", "item": "120:empty.bin", "data": "new.bin", "scrambling": "scrambled"},
    {"op": "add", "file": "add.bin", "type": 130, "name": "added.bin", "noenc": True},
    {"op": "add", "file": "sub/more.bin", "type": 131, "name": "more.bin"},
]


def edit_folder(tmp_path):
    (tmp_path / "new.bin").write_bytes(bytes(range(256)) * 3)
    (tmp_path / "add.bin").write_bytes(b"added data " * 50)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "more.bin").write_bytes(b"\xff" * 1000)


def test_edit_gives_the_viewers_image(tmp_path):
    edit_folder(tmp_path)
    (tmp_path / "EDITS.json").write_text(json.dumps({"schemaVersion": 1, "edits": EDITS}))
    code, _ = viewer("edit", GOOD, "-o", tmp_path / "tool.fw", tmp_path / "EDITS.json")
    assert code == 0
    counts = zrfw.edit(GOOD, tmp_path / "lib.fw", EDITS, base=tmp_path)
    assert counts == {"removed": 1, "replaced": 1, "added": 2}
    assert (tmp_path / "lib.fw").read_bytes() == (tmp_path / "tool.fw").read_bytes()
    assert zrfw.verify(tmp_path / "lib.fw").ok


@pytest.mark.parametrize("edits, code, key, error", [
    ([{"op": "add", "file": "add.bin", "type": 130, "name": "a\u0000b"}], -1, "edits[0].name", "RequestError"),
    ([{"op": "add", "file": "add.bin", "type": 100.6, "name": "x"}], -1, "edits[0].type", "RequestError"),
    ([{"op": "add", "file": "add.bin", "type": 130, "name": "x", "noenc": 1}], -1, "edits[0].noenc", "RequestError"),
    ([{"op": "remove", "index": 1, "item": "0:boot.bin"}], -1, "edits[0]", "RequestError"),
    ([{"op": "add", "file": "../outside.bin", "type": 130, "name": "x"}], -1, "edits[0].file", "RequestError"),
    ([{"op": "remove", "index": 99}], -19, "edits[0]", "ItemNotFoundError"),
    ({"schemaVersion": 2, "edits": []}, -50, "schemaVersion", "NewerFormatError"),
])
def test_edit_refusals_as_the_viewer(tmp_path, edits, code, key, error):
    edit_folder(tmp_path)
    (tmp_path.parent / "outside.bin").write_bytes(b"outside")
    document = edits if isinstance(edits, dict) else {"schemaVersion": 1, "edits": edits}
    (tmp_path / "EDITS.json").write_text(json.dumps(document))
    run = subprocess.run([VIEWER, "edit", str(GOOD), "-o", str(tmp_path / "tool.fw"), str(tmp_path / "EDITS.json")],
                         capture_output=True, text=True, check=False)
    tool_code = run.returncode - 256 if run.returncode > 127 else run.returncode
    tool_message = run.stdout + run.stderr
    assert tool_code == code
    with pytest.raises(getattr(zrfw, error)) as raised:
        zrfw.edit(GOOD, tmp_path / "lib.fw", edits, base=tmp_path)
    assert raised.value.code == code
    assert key in raised.value.message
    # The same reason as the viewer gives, without the edit file's name.
    reason = raised.value.message.removeprefix("ERROR: ")
    assert reason in tool_message
    assert not (tmp_path / "lib.fw").exists()


def test_diff_as_the_viewer(tmp_path):
    edit_folder(tmp_path)
    zrfw.edit(GOOD, tmp_path / "edited.fw", EDITS, base=tmp_path)
    for a, b in [(GOOD, GOOD), (GOOD, tmp_path / "edited.fw"), (tmp_path / "edited.fw", GOOD)]:
        facts = zrfw.diff(a, b)
        run = subprocess.run([VIEWER, "diff", "--json", str(a), str(b)], capture_output=True, check=False)
        tool = json.loads(run.stdout)
        for key in ("ok", "code", "message"):
            tool.pop(key, None)
        assert facts == tool
        assert facts["same"] == (run.returncode == 0)
    with pytest.raises(zrfw.ImageError) as raised:
        zrfw.diff(GOOD, BAD_CRC)
    assert raised.value.check == "data-crc"


def tree(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


@pytest.mark.parametrize("path", [p for p in IMAGES if zrfw.verify(p).ok], ids=lambda p: p.name)
def test_unpack_and_pack_as_the_viewer(path, tmp_path):
    copy = tmp_path / path.name
    copy.write_bytes(path.read_bytes())
    assert viewer("unpack", copy, tmp_path / "tool")[0] == 0
    items = zrfw.unpack(copy, tmp_path / "lib")
    assert tree(tmp_path / "lib") == {name: data for name, data in tree(tmp_path / "tool").items()
                                      if name.name != "manifest.json"} | {
        pathlib.Path("manifest.json"): (tmp_path / "lib" / "manifest.json").read_bytes()}
    manifest_lib = json.loads((tmp_path / "lib" / "manifest.json").read_bytes())
    manifest_tool = json.loads((tmp_path / "tool" / "manifest.json").read_bytes())
    manifest_tool["rebuild"] = manifest_lib["rebuild"] = None  # names its own folder
    assert manifest_lib == manifest_tool
    assert items == len(manifest_lib["items"])

    assert viewer("pack", tmp_path / "tool", "-o", tmp_path / "tool.fw")[0] == 0
    assert zrfw.pack(tmp_path / "lib", tmp_path / "lib.fw") == items
    assert (tmp_path / "lib.fw").read_bytes() == (tmp_path / "tool.fw").read_bytes()


def test_unpack_and_pack_refusals(tmp_path):
    with pytest.raises(zrfw.ImageError):
        zrfw.unpack(BAD_CRC, tmp_path / "bad")
    assert not (tmp_path / "bad").exists()
    with pytest.raises(zrfw.FileError) as raised:
        zrfw.pack(tmp_path / "none", tmp_path / "out.fw")
    assert "is not a folder" in raised.value.message
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "manifest.json").write_text('{"schemaVersion": 99}')
    code, _ = viewer("pack", tmp_path / "folder", "-o", tmp_path / "tool.fw")
    with pytest.raises(zrfw.Error) as raised:
        zrfw.pack(tmp_path / "folder", tmp_path / "out.fw")
    assert raised.value.code == code != 0
    assert not (tmp_path / "out.fw").exists()


INFUSE = os.environ["ZR_INFUSE"]
CONTAINER = GOLDEN / "container_zrfv_v1_version_payload_named_value.fv"


@pytest.mark.parametrize("options, arguments", [
    ({"type": 130}, ["-type", "130"]),
    ({"type": 131, "name": "other.bin", "noenc": True}, ["-type", "131", "-name", "other.bin", "-noenc"]),
    ({"type": 50, "reserve_address": 0x400000, "reserve_size": 0x1000, "reserve_name": "rsv"},
     ["-type", "50", "-reserve_addr", "0x400000", "-reserve_size", "0x1000", "-reserve_name", "rsv"]),
    ({"type": 100, "name": "app.bin", "overwrite": True}, ["-type", "100", "-name", "app.bin", "-overwrite"]),
    ({"type": 140, "container": True}, ["-type", "140"]),
])
def test_add_gives_zr_infuse_image(tmp_path, options, arguments):
    options = dict(options)
    added = tmp_path / "file.bin"
    if options.pop("container", False):
        added.write_bytes(CONTAINER.read_bytes())
    else:
        added.write_bytes(b"payload " * 300)
    run = subprocess.run([INFUSE, "-fw", str(GOOD), "-out", str(tmp_path / "tool.fw"),
                          "-add", str(added), *arguments], capture_output=True, check=False)
    zrfw.add(GOOD, tmp_path / "lib.fw", added, **options)
    if run.returncode != 0:
        pytest.fail(run.stdout.decode(errors="replace"))
    assert (tmp_path / "lib.fw").read_bytes() == (tmp_path / "tool.fw").read_bytes()


def test_add_refusals(tmp_path):
    added = tmp_path / "file.bin"
    added.write_bytes(b"x" * 10)
    with pytest.raises(zrfw.RequestError) as raised:
        zrfw.add(GOOD, tmp_path / "out.fw", added, type=20)
    assert raised.value.code == -1 and "type" in raised.value.message
    with pytest.raises(zrfw.RequestError) as raised:
        zrfw.add(GOOD, tmp_path / "out.fw", added, type=50)
    assert "reserve" in raised.value.message
    with pytest.raises(zrfw.FileError):
        zrfw.add(GOOD, tmp_path / "out.fw", tmp_path / "missing.bin")
    assert not (tmp_path / "out.fw").exists()


def test_help_reads_as_a_manual():
    for name in ("open", "verify", "edit", "add", "diff", "unpack", "pack"):
        assert getattr(zrfw, name).__doc__
    for cls in (zrfw.Image, zrfw.Item, zrfw.Header, zrfw.Verdict, zrfw.Error, zrfw.RequestError):
        assert cls.__doc__
    assert zrfw.__version__.startswith("1.")
