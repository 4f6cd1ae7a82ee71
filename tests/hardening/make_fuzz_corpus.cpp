// zr_make_fuzz_corpus <directory>: writes the fuzz targets' seed inputs
// into <directory>/<target>/: the tests' small image of every record kind
// and the golden images and containers, all made by the tests' own encoder.
// The committed corpus under fuzz/corpus/ was made with it.

#include "fuzz_fixture.h"
#include "fw_refusals.h"
#include "golden/golden_images.h"
#include "zr_fw.h"
#include "zr_image_folder.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>

namespace {

bool writeSeed(const QDir &root, const QString &target, const QString &name, const QByteArray &bytes)
{
    if (!root.mkpath(target))
        return false;
    QFile file(root.filePath(target + QLatin1Char('/') + name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Two images as the comparison target takes them: A's length, A, B.
QByteArray imagePair(const QByteArray &a, const QByteArray &b)
{
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(quint32(a.size()), length.data());
    return length + a + b;
}

// The image with one item's data replaced, one removed and one added, as
// the viewer's edits leave it.
QByteArray editedImage(const QByteArray &image)
{
    zr_fw fw;
    if (fw.unpackage(image) != 0 || fw.fileItemCount() < 2)
        return QByteArray();
    fw.replaceDataAt(fw.placeOfRow(0), QByteArrayLiteral("replaced data"));
    fw.removeItemAt(fw.placeOfRow(1));
    if (fw.addFileItem(200, QStringLiteral("added.bin"), QByteArray(70, 'n'), 0) != 0 || fw.package() != 0)
        return QByteArray();
    return fw.image();
}

// The manifest that "unpack" writes for the fuzz targets' base image, over
// the folder the manifest target builds the same way.
QByteArray baseManifest()
{
    zr_fw fw;
    if (fw.unpackage(fuzz_fixture::baseImage()) != 0)
        return QByteArray();
    zr_image_folder folder;
    const QString path = fuzz_fixture::path(QStringLiteral("unpacked"));
    if (folder.unpack(fw, path, QString()) != 0)
        return QByteArray();
    QFile manifest(QDir(path).filePath(QLatin1String(zr_image_folder::ManifestName)));
    return manifest.open(QIODevice::ReadOnly) ? manifest.readAll() : QByteArray();
}

// A reply body for the replies target: the kind's byte, then the body.
QByteArray reply(char kind, const QByteArray &body)
{
    return kind + body;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    // FW reader and container parser.
    ok &= writeSeed(root, "fuzz_fw_reader", "small.fw", fw_refusals::image());
    for (const golden::GoldenImage &g : golden::images()) {
        if (g.damageAt < 0)
            ok &= writeSeed(root, "fuzz_fw_reader", QLatin1String(g.file), g.image.build());
    }
    for (const golden::GoldenContainer &g : golden::containers())
        ok &= writeSeed(root, "fuzz_container", QLatin1String(g.file), g.container.build());

    // Argument parser: command lines, one argument per line.
    ok &= writeSeed(root, "fuzz_argsparse", "add.txt",
                    "zr_infuse\n-fw\nin.fw\n-out\nout.fw\n-add\nfile.bin\n-type\n0x80\n-name\napp\n-noenc\n");
    ok &= writeSeed(root, "fuzz_argsparse", "reserve.txt",
                    "zr_infuse\n-fw\na\n-out\nb\n-add\nc\n-type\n50\n-reserve_addr\n1000\n-reserve_size4K\n"
                    "-reserve_name\n nv \n-overwrite\n");
    ok &= writeSeed(root, "fuzz_argsparse", "odd.txt",
                    "x\nstray\n-fw\n\n-fw\n  -5 \n-type\n4M\nK1\n-list\na\nb\n--fw\n-out\n-unknown\n");

    // Key decoding: encoded keys, and data of the wrong length.
    ok &= writeSeed(root, "fuzz_key", "key_1234.bin", fw_reference::encodeKey(0x1234));
    ok &= writeSeed(root, "fuzz_key", "key_ffff.bin", fw_reference::encodeKey(0xFFFF, 1));
    ok &= writeSeed(root, "fuzz_key", "zero.bin", QByteArray(32, '\0'));
    ok &= writeSeed(root, "fuzz_key", "short.bin", QByteArray(31, '\x55'));

    // Image comparison: an image with itself, with an edited copy, and
    // with images of other versions and alignments.
    const QByteArray small = fw_refusals::image();
    QList<QByteArray> golden;
    for (const golden::GoldenImage &g : golden::images()) {
        if (g.damageAt < 0)
            golden << g.image.build();
    }
    const QByteArray edited = editedImage(small);
    ok &= !edited.isEmpty() && golden.size() >= 3;
    ok &= writeSeed(root, "fuzz_diff", "same.bin", imagePair(small, small));
    ok &= writeSeed(root, "fuzz_diff", "edited.bin", imagePair(small, edited));
    ok &= writeSeed(root, "fuzz_diff", "golden_0_1.bin", imagePair(golden.value(0), golden.value(1)));
    ok &= writeSeed(root, "fuzz_diff", "golden_2_small.bin", imagePair(golden.value(2), small));
    ok &= writeSeed(root, "fuzz_diff", "one_image.bin", imagePair(small, QByteArray()));

    // Edit files over the base image (rows: app.bin, config.ini, boot.bin,
    // keyed.bin, nv, v_app.bin, then ext.dat) and the files beside it.
    ok &= writeSeed(root, "fuzz_edit_file", "add_remove_replace.json",
                    "{\"schemaVersion\": 1, \"edits\": [\n"
                    "  {\"op\": \"add\", \"file\": \"a.bin\", \"type\": 200, \"name\": \"x\"},\n"
                    "  {\"op\": \"remove\", \"index\": 1},\n"
                    "  {\"op\": \"replace\", \"item\": \"100:app.bin\", \"data\": \"b.bin\", \"scrambling\": \"plain\"}\n"
                    "]}\n");
    ok &= writeSeed(root, "fuzz_edit_file", "container_overwrite.json",
                    "{\"schemaVersion\": 1, \"edits\": [\n"
                    "  {\"op\": \"add\", \"file\": \"c.fv\", \"type\": 100, \"name\": \"app.bin\", \"overwrite\": true},\n"
                    "  {\"op\": \"add\", \"file\": \"b.bin\", \"type\": \"0x34\", \"noenc\": true}\n"
                    "]}\n");
    ok &= writeSeed(root, "fuzz_edit_file", "reserve.json",
                    "{\"schemaVersion\": 1, \"edits\": [\n"
                    "  {\"op\": \"add\", \"file\": \"a.bin\", \"type\": 50, \"name\": \"nv2\",\n"
                    "   \"reserveAddress\": 4096, \"reserveSize\": 8192, \"reserveName\": \"cal\"}\n"
                    "]}\n");
    ok &= writeSeed(root, "fuzz_edit_file", "replace_kinds.json",
                    "{\"schemaVersion\": 1, \"edits\": [\n"
                    "  {\"op\": \"replace\", \"item\": \"1:boot.bin\", \"data\": \"a.bin\", \"scrambling\": \"scrambled\"},\n"
                    "  {\"op\": \"replace\", \"index\": 3, \"data\": \"b.bin\"},\n"
                    "  {\"op\": \"replace\", \"item\": \"60:ext.dat\", \"data\": \"a.bin\", \"scrambling\": \"keep\"},\n"
                    "  {\"op\": \"replace\", \"item\": \"120:config.ini\", \"data\": \"b.bin\", \"scrambling\": \"scrambled\"}\n"
                    "]}\n");
    ok &= writeSeed(root, "fuzz_edit_file", "remove_all.json",
                    "{\"schemaVersion\": 1, \"edits\": [\n"
                    "  {\"op\": \"remove\", \"item\": \"56:v_app.bin\"}, {\"op\": \"remove\", \"index\": 0},\n"
                    "  {\"op\": \"remove\", \"item\": \"0x78:config.ini\"}, {\"op\": \"remove\", \"index\": 2},\n"
                    "  {\"op\": \"remove\", \"index\": 3}, {\"op\": \"remove\", \"item\": \"50:nv\"},\n"
                    "  {\"op\": \"remove\", \"item\": \"60:ext.dat\"}\n"
                    "]}\n");
    ok &= writeSeed(root, "fuzz_edit_file", "newer.json", "{\"schemaVersion\": 2, \"edits\": []}\n");

    // Manifests: as unpack writes it, and a hand-written one in another
    // order with an item file in a subfolder.
    const QByteArray manifest = baseManifest();
    ok &= !manifest.isEmpty();
    ok &= writeSeed(root, "fuzz_manifest", "unpacked.json", manifest);
    ok &= writeSeed(root, "fuzz_manifest", "reordered.json",
                    "{\"format\": \"zr_fwview folder\", \"formatVersion\": 1, \"packageKey\": 4660,\n"
                    " \"magic\": \"ZRFW\", \"chipName\": \"RV350P\", \"version\": 3, \"alignment\": 0,\n"
                    " \"items\": [\n"
                    "  {\"order\": 2, \"type\": 0, \"name\": \"keyed.bin\", \"file\": \"sub/d.bin\"},\n"
                    "  {\"order\": 1, \"type\": 1, \"name\": \"boot.bin\", \"file\": \"in.lnk\", \"attribute\": 16},\n"
                    "  {\"order\": 3, \"type\": 65, \"name\": \"ext\", \"file\": \"sub/d.bin\",\n"
                    "   \"parameters\": [1, 2, 3, 4], \"text\": \"t\", \"textHex\": \"74\"},\n"
                    "  {\"order\": 0, \"type\": 68, \"name\": \"r\", \"nameHex\": \"72\", \"file\": \"sub/d.bin\",\n"
                    "   \"plain\": true, \"reserveAddress\": 1, \"reserveSize\": 2, \"reserveName\": \"z\"}\n"
                    " ]}\n");

    // Service settings files.
    ok &= writeSeed(root, "fuzz_service_settings", "full.ini",
                    "; update service\n"
                    "[service]\n"
                    "base_address = https://updates.example.com:8443\n"
                    "contact_email = \"ops@example.com\"\n"
                    "api_key = ABCD-12345678-ABCDEFGH-WXYZ\n"
                    "api_secret = 0123456789abcdef\n"
                    "customer_id = 01234567-89AB-CDEF-0123-456789ABCDEF\n"
                    "download_prefix = /dl/\n"
                    "client_cert = tls/client.pem\n"
                    "client_key = tls/../tls/client.key\n"
                    "ca_cert = ../ca/ca.pem\n"
                    "ca_cert_der = ca.der\n"
                    "cipher_key = 0x1A2B\n"
                    "request_timeout_ms = 15000\n"
                    "download_idle_timeout_ms = 20000\n"
                    "download_max_bytes = 1048576\n"
                    "[other]\n"
                    "base_address = http://ignored.example.com\n");
    ok &= writeSeed(root, "fuzz_service_settings", "refused.ini",
                    "\xEF\xBB\xBF[service]\r\n"
                    "base_address=http://user:secret@updates.example.com:80/path\r\n"
                    "api_secret=\" a,b;c\\d \"e \"\r\n"
                    "cipher_key=70000\r\n"
                    "request_timeout_ms=-5\r\n"
                    "download_max_bytes=99999999999999999999\r\n"
                    "# comment\r\n"
                    "=no key\r\n");

    // Update-service replies, one of each kind.
    ok &= writeSeed(root, "fuzz_service_replies", "server_time.bin", reply(0, "{\"data\": 1700000000.5}"));
    ok &= writeSeed(root, "fuzz_service_replies", "file_list.bin",
                    reply(1, "{\"data\": [\n"
                             " {\"size\": 1024, \"checksum\": \"0123456789ABCDEF0123456789abcdef\", \"version\": \"2.1.0\",\n"
                             "  \"readme\": \"fixes\", \"uptime\": \"2024-03-01T10:00:00.000Z\", \"link\": \"tool/zr_tool_2.1.0.exe\"},\n"
                             " {\"size\": 1000, \"checksum\": \"00112233445566778899aabbccddeeff\", \"version\": \"2.0.9\",\n"
                             "  \"readme\": \"\", \"uptime\": \"2024-01-15T08:30:00+08:00\", \"link\": \"tool/zr_tool_2.0.9.exe\"}\n"
                             "]}"));
    ok &= writeSeed(root, "fuzz_service_replies", "upload.bin", reply(2, "{\"data\": \"OK\"}"));
    ok &= writeSeed(root, "fuzz_service_replies", "server_call.bin",
                    reply(3, "{\"data\": \"ok\", \"code\": 0, \"retcode\": 3, \"output\": \"done\"}"));
    ok &= writeSeed(root, "fuzz_service_replies", "password.bin", reply(4, "{\"data\": \"mismatch\", \"code\": 1}"));
    ok &= writeSeed(root, "fuzz_service_replies", "link.bin", reply(5, "files/zr_tool.exe"));
    ok &= writeSeed(root, "fuzz_service_replies", "redirect.bin",
                    reply(6, "https://updates.example.com:8443/mirror/fw.exe"));

    if (!ok) {
        std::fprintf(stderr, "could not write the corpus under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
