// The Python module zrfw: libzrfw for scripts, without a process per call.
#include <zrfw/zrfw.h>

#include <pybind11/functional.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

namespace py = pybind11;

namespace {

// The exception classes, made once when the module is imported.
struct ErrorClasses
{
    py::object base;      // zrfw.Error
    py::object image;     // zrfw.ImageError: the reader refused the image or an item's data
    py::object notFound;  // zrfw.ItemNotFoundError
    py::object file;      // zrfw.FileError: a file could not be opened, read or written
    py::object newer;     // zrfw.NewerFormatError
    py::object request;   // zrfw.RequestError: an option, an edit list, a manifest or a path is not valid
};

// One shared instance: the module body fills it and raise reads it. The fields are null objects
// until then, so raise must not run before the classes have been assigned.
ErrorClasses &errorClasses()
{
    static ErrorClasses classes;
    return classes;
}

// Turns a library error into a Python exception and never returns. It creates Python objects, so
// the GIL must be held: callers use it after withoutGil has come back, not inside the work.
[[noreturn]] void raise(const zrfw::Error &error)
{
    const ErrorClasses &classes = errorClasses();
    py::object cls = classes.base;
    // The code is tested before the kind, so a newer format gives NewerFormatError whatever kind
    // the error carries. A kind that no branch matches stays with the base class Error.
    if (error.code == zrfw::NewerFormat)
        cls = classes.newer;
    else if (error.kind == zrfw::ErrorKind::NotFound)
        cls = classes.notFound;
    else if (error.kind == zrfw::ErrorKind::Image)
        cls = classes.image;
    else if (error.kind == zrfw::ErrorKind::File)
        cls = classes.file;
    else if (error.kind == zrfw::ErrorKind::Request)
        cls = classes.request;
    py::object instance = cls(error.message);
    instance.attr("code") = error.code;
    // No failed check is an empty string in C++ but None in Python, the same as the class default.
    instance.attr("check") = error.check.empty() ? py::none() : py::object(py::str(error.check));
    instance.attr("head_index") = error.headIndex;
    instance.attr("message") = error.message;
    // The finished instance is set as Python's current error, so the attributes above travel with
    // it. This must come before the throw, because error_already_set picks up the current error
    // when it is constructed.
    PyErr_SetObject(cls.ptr(), instance.ptr());
    throw py::error_already_set();
}

// str, bytes or os.PathLike, as the system names the file: a str goes
// through os.fsencode, so names that are not valid text arrive as their bytes.
std::filesystem::path pathOf(const py::object &path)
{
    // Calls into Python, so paths are converted while the GIL is still held, before any work
    // starts. An object that is no path raises TypeError here, before the library is called.
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    return std::filesystem::path(std::string(encoded));
}

// A progress callback that runs in the worker's place with the GIL held;
// an exception it raises is raised again once the work has ended.
struct ProgressBridge
{
    std::optional<py::function> callback;
    // The first exception the callback raised. It is written and tested only with the GIL held.
    std::optional<py::error_already_set> failure;

    // The returned function captures this, so the bridge must stay in place until the work has
    // ended. Without a callback an empty Progress is returned, and no report costs a switch of the
    // GIL.
    zrfw::Progress progress()
    {
        if (!callback)
            return zrfw::Progress();
        return [this](uint64_t done, uint64_t total) {
            // The work runs without the GIL, so it is taken back before the callback or the stored
            // exception is touched.
            py::gil_scoped_acquire gil;
            // After one exception the callback is not called again. The work is not cancelled; its
            // further reports simply return at once.
            if (failure)
                return;
            try {
                (*callback)(done, total);
            } catch (py::error_already_set &e) {
                // Kept instead of thrown, so that no Python exception unwinds through the library
                // in the middle of its work.
                failure.emplace(std::move(e));
            }
        };
    }

    void reraise()
    {
        if (failure) {
            // Moved out and cleared before the throw, so the bridge no longer holds the exception
            // when it is destroyed. The GIL must be held here.
            py::error_already_set e = std::move(*failure);
            failure.reset();
            throw e;
        }
    }
};

// Runs work(progress) with the GIL released, so that other Python threads
// go on meanwhile; an exception the progress callback raised is raised
// once the work has ended.
template <typename Work>
auto withoutGil(std::optional<py::function> progress, Work &&work)
{
    // The bridge lives in this frame and so outlasts the work that reports to it.
    ProgressBridge bridge{std::move(progress), std::nullopt};
    auto result = [&] {
        // The inner lambda limits the release: its end takes the GIL back, both on return and when
        // work throws. Reraising and handing the result to Python therefore happen with the GIL
        // held.
        py::gil_scoped_release release;
        return work(bridge.progress());
    }();
    // A callback's exception takes precedence over the result, and over an error the work left
    // with the caller. What the work has already done, such as writing a file, is not undone by
    // it.
    bridge.reraise();
    return result;
}

// The image a script opened: closed by close() or at the end of a with block.
class PyImage
{
public:
    explicit PyImage(std::unique_ptr<zrfw::Image> opened) : image(std::move(opened)) {}

    // The gate to the open image: once close() has emptied the pointer, a call here raises
    // ValueError in Python instead of using a null pointer.
    zrfw::Image &get()
    {
        if (!image)
            throw py::value_error("the image is closed");
        return *image;
    }
    // Destroys the image. A second call finds an empty pointer and does nothing, so close() inside
    // a with block does not disturb the closing at its end.
    void close() { image.reset(); }

private:
    std::unique_ptr<zrfw::Image> image;
};

// Accepts a row number or an Item. The returned reference points into the image's list or into the
// Python object, so the image must stay open and the object alive while it is used.
const zrfw::Item &itemOf(PyImage &image, const py::object &item)
{
    // Fetched before the kind of item is looked at, so a closed image raises ValueError for an
    // Item as well as for a row.
    const std::vector<zrfw::Item> &items = image.get().items();
    if (py::isinstance<py::int_>(item)) {
        const long row = item.cast<long>();
        // Negative rows do not count from the end as in a Python list. With 5 items rows 0 to 4
        // are valid, while -1 and 5 raise IndexError.
        if (row < 0 || size_t(row) >= items.size())
            throw py::index_error("no row " + std::to_string(row) + " in the image");
        return items[size_t(row)];
    }
    return item.cast<const zrfw::Item &>();
}

// Two lowercase digits per byte, high half first: the byte 0xa5 becomes "a5", and no bytes give an
// empty string.
std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

// Runs at import. The exception classes come first because raise depends on them; then the value
// classes, so that pybind11 knows their Python names when it writes the signatures of the methods
// returning them; the module's functions come last.
PYBIND11_MODULE(zrfw, m)
{
    m.doc() = R"(Read and check FW package images.

The engine of zr_infuse and zr_fwview, for scripts:

    import zrfw
    with zrfw.open("firmware.fw") as image:
        for item in image.items:
            print(item.row, item.type, item.name, item.size)
        verdict = image.verify()
        data = image.read(image.items[0])

Failures raise zrfw.Error or one of its subclasses (ImageError, FileError,
ItemNotFoundError, NewerFormatError, RequestError), which carry the tools'
exit code (code), the reader's check that failed (check, or None), the file
head concerned (head_index, -1 for none) and the tools' message (message).
Paths may be str, bytes or os.PathLike; a bytes path (or a str from
os.fsdecode) whose name is no UTF-8 text names its file exactly. Long work
releases the GIL.)";

    // The exception classes, as plain Python classes in the module.
    py::dict scope;
    // The classes are made in a fresh dict, not in the module's namespace, so the built-in names
    // they use, such as Exception, are supplied here.
    scope["__builtins__"] = py::module_::import("builtins");
    // The class attributes are defaults: an exception that a script creates itself still has code,
    // check, head_index and message. raise sets the real values on each instance.
    py::exec(R"(
class Error(Exception):
    """A failed call: code is the tools' exit code, check the reader's check
    that failed (or None), head_index the file head concerned (-1 for none),
    message the tools' message."""
    code = -1
    check = None
    head_index = -1
    message = ""

class ImageError(Error):
    """The image, or an item's data, fails one of the reader's checks."""

class ItemNotFoundError(Error):
    """The image holds no such item."""

class FileError(Error):
    """A file could not be opened, read or written in full."""

class NewerFormatError(Error):
    """The image's format, or an edit list's or a manifest's, is newer than
    this module reads."""

class RequestError(Error):
    """What was asked is not valid: an option, an edit list, a manifest or a
    path (the message names the key)."""
)",
             scope);
    ErrorClasses &classes = errorClasses();
    for (const char *name :
         {"Error", "ImageError", "ItemNotFoundError", "FileError", "NewerFormatError", "RequestError"}) {
        py::object cls = scope[name];
        // The scope dict is not a module, so the name is set by hand. Tracebacks then show
        // zrfw.Error, and pickle can find the class by its module and name.
        cls.attr("__module__") = "zrfw";
        m.attr(name) = cls;
    }
    // The same class objects that scripts see are stored for raise, so an except clause naming
    // zrfw.ImageError catches what raise throws.
    classes.base = m.attr("Error");
    classes.image = m.attr("ImageError");
    classes.notFound = m.attr("ItemNotFoundError");
    classes.file = m.attr("FileError");
    classes.newer = m.attr("NewerFormatError");
    classes.request = m.attr("RequestError");

    // No constructor is bound for this class or the ones below, so scripts receive instances from
    // the module and cannot create them. The fields are read-only from Python.
    py::class_<zrfw::Header>(m, "Header", "The image's header as stored, and its tail record's magic and key.")
        .def_readonly("chip_name", &zrfw::Header::chipName, "The chip name field.")
        .def_readonly("version", &zrfw::Header::version, "The format version.")
        .def_readonly("alignment", &zrfw::Header::alignment, "The alignment field as stored; 0 before version 3.")
        .def_readonly("image_size", &zrfw::Header::imageSize, "The image size the header states.")
        .def_readonly("head_count", &zrfw::Header::headCount, "The number of file heads in the table.")
        .def_readonly("header_crc", &zrfw::Header::headerCrc, "The header CRC as stored.")
        .def_readonly("header_crc_matches", &zrfw::Header::headerCrcMatches, "Whether it matches the header.")
        .def_readonly("table_crc", &zrfw::Header::tableCrc, "The file-head table CRC as stored.")
        .def_readonly("table_crc_matches", &zrfw::Header::tableCrcMatches, "Whether it matches the table.")
        .def_readonly("magic", &zrfw::Header::magic, "The tail record's magic.")
        .def_readonly("package_key", &zrfw::Header::packageKey, "The tail record's package key.")
        .def("__repr__", [](const zrfw::Header &h) {
            // Python's repr quotes and escapes the name, so control characters in it cannot break
            // up the output.
            return "<zrfw.Header chip_name=" + py::repr(py::str(h.chipName)).cast<std::string>() + " version="
                   + std::to_string(h.version) + " head_count=" + std::to_string(h.headCount) + ">";
        });

    py::class_<zrfw::Item>(m, "Item", "One file head of the table and what it says of its data.")
        .def_readonly("row", &zrfw::Item::row, "Its position in the table.")
        .def_readonly("type", &zrfw::Item::type, "The item type, 0 to 255.")
        .def_property_readonly(
            "name", [](const zrfw::Item &item) { return py::str(item.name); }, "The name as text.")
        .def_property_readonly(
            "name_bytes",
            [](const zrfw::Item &item) {
                // Built from pointer and length without decoding, so bytes that are no valid text
                // come through unchanged.
                return py::bytes(reinterpret_cast<const char *>(item.nameBytes.data()), item.nameBytes.size());
            },
            "The name's bytes as stored, up to the field's first NUL.")
        .def_readonly("offset", &zrfw::Item::offset, "Where the data lies in the image.")
        .def_readonly("size", &zrfw::Item::size, "The data's length.")
        .def_readonly("stored_size", &zrfw::Item::storedSize, "The stored length, padded.")
        .def_readonly("scramble_offset", &zrfw::Item::scrambleOffset, "Where the scrambled run starts.")
        .def_readonly("scramble_size", &zrfw::Item::scrambleSize, "The scrambled run's length; 0: stored plain.")
        .def_readonly("plain", &zrfw::Item::plain, "Whether the data is stored plain.")
        .def_readonly("data_crc", &zrfw::Item::dataCrc, "The data CRC as stored.")
        .def_readonly("data_inside", &zrfw::Item::dataInside, "Whether the stored bytes lie in the image.")
        .def_readonly("data_crc_checked", &zrfw::Item::dataCrcChecked,
                      "Whether data_crc_matches holds a result (after Image.verify()).")
        .def_readonly("data_crc_matches", &zrfw::Item::dataCrcMatches, "Whether the data matches its CRC.")
        .def_readonly("is_reserve", &zrfw::Item::isReserve, "A reserved flash area (types 50 and 68).")
        .def_readonly("reserve_address", &zrfw::Item::reserveAddress, "The reserved area's address.")
        .def_readonly("reserve_size", &zrfw::Item::reserveSize, "The reserved area's size.")
        .def_readonly("reserve_name", &zrfw::Item::reserveName, "The reserved area's name.")
        .def_readonly("is_extended", &zrfw::Item::isExtended, "An extended item (types 60 and 65).")
        .def_readonly("parameters", &zrfw::Item::parameters, "An extended item's parameters.")
        .def_readonly("text", &zrfw::Item::text, "An extended item's text.")
        .def("__repr__", [](const zrfw::Item &item) {
            // The hex form is added only when the name has bytes: the bytes 0x61 0x62 add
            // name_hex=6162. It tells apart names that look alike as text.
            return "<zrfw.Item row=" + std::to_string(item.row) + " type=" + std::to_string(item.type)
                   + " name=" + py::repr(py::str(item.name)).cast<std::string>() + " size="
                   + std::to_string(item.size) + (item.nameBytes.empty() ? "" : " name_hex=" + hex(item.nameBytes))
                   + ">";
        });

    py::class_<zrfw::CheckResult>(m, "CheckResult", "One check of the reader and how it went.")
        .def_readonly("check", &zrfw::CheckResult::check, "The check's name, as verify --json gives it.")
        .def_readonly("result", &zrfw::CheckResult::result, "\"pass\", \"fail\" or \"not-run\".")
        .def("__repr__", [](const zrfw::CheckResult &c) { return "<zrfw.CheckResult " + c.check + ": " + c.result + ">"; });

    // The failure's fields appear under the names the exceptions use (code, check, head_index,
    // message), so a script can report a failed verdict and a caught Error with the same code. The
    // truth value equals ok, so "if image.verify():" works.
    py::class_<zrfw::Verdict>(m, "Verdict", "The reader's verdict on a whole image.")
        .def_readonly("ok", &zrfw::Verdict::ok, "Whether every check passed.")
        .def_readonly("checks", &zrfw::Verdict::checks, "Every check of the reader, in order.")
        .def_property_readonly("code", [](const zrfw::Verdict &v) { return v.failure.code; },
                               "The tools' exit code: 0 when ok.")
        .def_property_readonly(
            "check",
            [](const zrfw::Verdict &v) { return v.failure.check.empty() ? py::none() : py::object(py::str(v.failure.check)); },
            "The check that failed, or None.")
        .def_property_readonly("head_index", [](const zrfw::Verdict &v) { return v.failure.headIndex; },
                               "The file head where it failed, -1 for none.")
        .def_property_readonly("message", [](const zrfw::Verdict &v) { return v.failure.message; },
                               "The tools' message on the failure; empty when ok.")
        .def("__bool__", [](const zrfw::Verdict &v) { return v.ok; })
        .def("__repr__", [](const zrfw::Verdict &v) {
            return v.ok ? std::string("<zrfw.Verdict ok>") : "<zrfw.Verdict failed: " + v.failure.check + ">";
        });

    // Everything but close, __enter__ and __exit__ goes through get(), so it raises ValueError
    // after closing. The header and items properties return copies made at each access: an Item
    // fetched before verify() does not change with it, so items must be read again to see the
    // results. __exit__ returns false, so an exception from inside the with block carries on after
    // the image is closed.
    py::class_<PyImage>(m, "Image", "An open FW image. Use zrfw.open(); close() or a with block closes it.")
        .def_property_readonly(
            "path", [](PyImage &self) { return py::module_::import("os").attr("fsdecode")(py::bytes(self.get().path().native())); },
            "The path it was opened by.")
        .def_property_readonly("file_size", [](PyImage &self) { return self.get().fileSize(); }, "The file's size.")
        .def_property_readonly("header", [](PyImage &self) { return self.get().header(); }, "The image's Header.")
        .def_property_readonly("items", [](PyImage &self) { return self.get().items(); },
                               "Every file head of the table as an Item, in table order.")
        .def(
            "verify",
            [](PyImage &self, std::optional<py::function> progress) {
                // get() runs while the GIL is released. That works because a closed image throws a
                // plain C++ exception, which pybind11 turns into ValueError once the GIL is back.
                return withoutGil(std::move(progress),
                                  [&](const zrfw::Progress &report) { return self.get().verify(report); });
            },
            py::arg("progress") = py::none(),
            R"(Checks every item's data against its CRC and returns the Verdict with
every check of the reader in order; a failed check is reported, not
raised. The items' data_crc_matches are set. progress(done, total) is
called now and then.)")
        .def(
            "read",
            [](PyImage &self, const py::object &item) {
                // Resolved before the GIL is released, because itemOf inspects Python objects.
                const zrfw::Item &which = itemOf(self, item);
                zrfw::Error error;
                const std::vector<uint8_t> data =
                    withoutGil(std::nullopt, [&](const zrfw::Progress &) { return self.get().read(which, error); });
                // The error decides, not the vector: an empty vector could equally be the data of
                // an item of size 0.
                if (error)
                    raise(error);
                // The bytes object is a second copy of the data, made with the GIL held, so a
                // large item briefly takes twice its size in memory.
                return py::bytes(reinterpret_cast<const char *>(data.data()), data.size());
            },
            py::arg("item"),
            R"(The item's data as bytes, descrambled and checked against its CRC.
item is an Item of this image or its row.)")
        .def(
            "extract",
            [](PyImage &self, const py::object &item, const py::object &path, std::optional<py::function> progress) {
                // The item and the path are both resolved with the GIL held. The work below then
                // uses only C++ values, plus the progress bridge, which takes the GIL for itself.
                const zrfw::Item &which = itemOf(self, item);
                const std::filesystem::path to = pathOf(path);
                zrfw::Error error;
                const bool done = withoutGil(std::move(progress), [&](const zrfw::Progress &report) {
                    return self.get().extract(which, to, error, report);
                });
                if (!done)
                    raise(error);
            },
            py::arg("item"), py::arg("path"), py::arg("progress") = py::none(),
            R"(Writes the item's data to the file at path, slice by slice, checked
as it is written; the file is replaced only once every byte is in.
progress(done, total) is called as the bytes go.)")
        .def("close", &PyImage::close, "Closes the image's file. Later use raises ValueError.")
        .def("__enter__", [](PyImage &self) -> PyImage & { return self; }, py::return_value_policy::reference)
        .def("__exit__", [](PyImage &self, py::args) { self.close(); return false; });

    m.def(
        "open",
        [](const py::object &path) {
            const std::filesystem::path native = pathOf(path);
            zrfw::Error error;
            std::unique_ptr<zrfw::Image> image =
                withoutGil(std::nullopt, [&](const zrfw::Progress &) { return zrfw::Image::open(native, error); });
            // A null pointer means failure, with the reason in error. It is tested after
            // withoutGil, where raise may create Python objects.
            if (!image)
                raise(error);
            // PyImage holds a unique_ptr and cannot be copied, so it is moved into the object
            // Python owns. The file closes with close() or when that object is destroyed.
            return PyImage(std::move(image));
        },
        py::arg("path"),
        R"(Opens the image at path and reads its tail, header and file-head
table, each checked; the items' data stays in the file until asked for.
Raises FileError when the file cannot be read, ImageError when the reader
refuses it, NewerFormatError for a newer format.)");

    m.def(
        "verify",
        [](const py::object &path, std::optional<py::function> progress) {
            const std::filesystem::path native = pathOf(path);
            // There is no error to check here, since the Verdict carries failures itself. An
            // exception can still come from converting the path or from the progress callback.
            return withoutGil(std::move(progress),
                              [&](const zrfw::Progress &report) { return zrfw::verify(native, report); });
        },
        py::arg("path"), py::arg("progress") = py::none(),
        R"(Reads and checks the image at path in full and returns its Verdict, as
`zr_fwview verify --json` reports it; a file that cannot be read is a
failed verdict, not an exception.)");

    m.def(
        "edit",
        [](const py::object &source, const py::object &target, const py::object &edits, const py::object &base,
           const py::object &root, std::optional<py::function> progress) {
            // The edit list as an edit file holds it, written with Python's
            // JSON writer: the same keys and the same rules.
            py::object document = edits;
            // A dict is taken as a whole document and passed on unchanged, its schemaVersion
            // included. Anything else is read as the edits alone: [{"op": "remove", "index": 3}]
            // becomes {"schemaVersion": 1, "edits": [{"op": "remove", "index": 3}]}.
            if (!py::isinstance<py::dict>(edits)) {
                py::dict wrapped;
                wrapped["schemaVersion"] = 1;
                // py::list accepts any iterable, so a tuple or a generator of edits works too.
                wrapped["edits"] = py::list(edits);
                document = wrapped;
            }
            // NaN and infinity are not JSON, so allow_nan=False raises ValueError for them instead
            // of writing them out. By default dumps escapes everything outside ASCII, so the
            // conversion to a C++ string cannot fail on unusual characters. Both happen before the
            // library is called.
            const std::string text =
                py::module_::import("json").attr("dumps")(document, py::arg("allow_nan") = false).cast<std::string>();
            const std::filesystem::path sourcePath = pathOf(source);
            const std::filesystem::path targetPath = pathOf(target);
            // The current folder is read now, once, so a change of folder by another thread during
            // the work does not move the base.
            const std::filesystem::path basePath =
                pathOf(base.is_none() ? py::module_::import("os").attr("getcwd")() : base);
            // A missing root is passed on as an empty path, not replaced by base here; the default
            // is left to zrfw::edit.
            const std::filesystem::path rootPath = root.is_none() ? std::filesystem::path() : pathOf(root);
            zrfw::Error error;
            zrfw::EditCounts counts;
            const bool done = withoutGil(std::move(progress), [&](const zrfw::Progress &report) {
                return zrfw::edit(sourcePath, targetPath, text, basePath, rootPath, error, &counts, report);
            });
            if (!done)
                raise(error);
            // The counts are read only after success; a failed edit has already raised.
            py::dict result;
            result["removed"] = counts.removed;
            result["replaced"] = counts.replaced;
            result["added"] = counts.added;
            return result;
        },
        py::arg("source"), py::arg("target"), py::arg("edits"), py::arg("base") = py::none(),
        py::arg("root") = py::none(), py::arg("progress") = py::none(),
        R"(Applies edits to the image at source and writes the result to target, as
`zr_fwview edit` does with an edit file. edits is the list of edits as
dicts with the edit file's keys and rules ({"op": "remove", "index": 3},
{"op": "add", "file": "app.bin", "type": 120, ...}), or a whole edit
document with "schemaVersion". The paths in it are relative to base (the
current folder by default) and must lie inside root (base by default).
Every edit is checked before anything is written, and target is replaced
only once the whole image is written and checked. Returns the counts of
removed, replaced and added items.)");

    // pybind11 checks the arguments before this body runs: a reserve_address or reserve_size that
    // is negative or above 4294967295 raises TypeError instead of wrapping round.
    m.def(
        "add",
        [](const py::object &source, const py::object &target, const py::object &file, int type,
           std::optional<std::string> name, bool noenc, bool overwrite, uint32_t reserveAddress, uint32_t reserveSize,
           std::string reserveName, std::optional<py::function> progress) {
            zrfw::AddOptions options;
            options.file = pathOf(file);
            options.type = type;
            // None and an empty string both arrive as an empty name, so the library sees no
            // difference between leaving the name out and passing "".
            options.name = name.value_or(std::string());
            options.noEncrypt = noenc;
            options.overwrite = overwrite;
            options.reserveAddress = reserveAddress;
            options.reserveSize = reserveSize;
            options.reserveName = std::move(reserveName);
            const std::filesystem::path sourcePath = pathOf(source);
            const std::filesystem::path targetPath = pathOf(target);
            zrfw::Error error;
            // The options, paths and error are captured by reference. They live in this frame,
            // which waits for the work to end.
            const bool done = withoutGil(std::move(progress), [&](const zrfw::Progress &report) {
                return zrfw::add(sourcePath, targetPath, options, error, report);
            });
            if (!done)
                raise(error);
        },
        py::arg("source"), py::arg("target"), py::arg("file"), py::arg("type") = 251, py::arg("name") = py::none(),
        py::arg("noenc") = false, py::arg("overwrite") = false, py::arg("reserve_address") = 0,
        py::arg("reserve_size") = 0, py::arg("reserve_name") = "", py::arg("progress") = py::none(),
        R"(Adds file to the image at source and writes the result to target, with
zr_infuse's options and rules: the same image `zr_infuse` writes. type is
100 to 254, 50 (a reserved area: reserve_address, reserve_size and
reserve_name are required) or 52; name defaults to the file's name (at
most 16 characters); noenc stores it plain; overwrite replaces the item of
that type and name (types 100 and 52). A container file is unwrapped and
its version stored as item v_<name> of type 56.)");

    m.def(
        "diff",
        [](const py::object &a, const py::object &b, std::optional<py::function> progress) {
            const std::filesystem::path pathA = pathOf(a);
            const std::filesystem::path pathB = pathOf(b);
            zrfw::Error error;
            zrfw::Diff found;
            const bool done = withoutGil(std::move(progress), [&](const zrfw::Progress &report) {
                return zrfw::diff(pathA, pathB, found, error, report);
            });
            if (!done)
                raise(error);
            // The library delivers its findings as JSON text, and Python's parser makes plain
            // dicts and lists of it, so no class has to be bound for a difference.
            return py::module_::import("json").attr("loads")(py::str(found.json));
        },
        py::arg("a"), py::arg("b"), py::arg("progress") = py::none(),
        R"(What differs between the images a and b, every data CRC checked: the
facts that `zr_fwview diff --json` reports, as a dict ("same", "a", "b",
"header", "items" with each item's status and changes). Raises
ImageError when either image fails a check.)");

    m.def(
        "unpack",
        [](const py::object &image, const py::object &folder) {
            const std::filesystem::path imagePath = pathOf(image);
            const std::filesystem::path folderPath = pathOf(folder);
            zrfw::Error error;
            int items = 0;
            // unpack takes no callback, so nullopt is passed and the Progress argument stays
            // unused. withoutGil still serves to let other Python threads run.
            const bool done = withoutGil(std::nullopt, [&](const zrfw::Progress &) {
                return zrfw::unpack(imagePath, folderPath, error, &items);
            });
            if (!done)
                raise(error);
            return items;
        },
        py::arg("image"), py::arg("folder"),
        R"(Unpacks the image, every data CRC checked, into folder: one file per
item and a manifest (manifest.json), as `zr_fwview unpack` does. The
folder appears only once every file is whole. Returns the number of items.)");

    m.def(
        "pack",
        [](const py::object &folder, const py::object &target, std::optional<py::function> progress) {
            const std::filesystem::path folderPath = pathOf(folder);
            const std::filesystem::path targetPath = pathOf(target);
            zrfw::Error error;
            int items = 0;
            // The item count comes back through the pointer, while the return value only says
            // whether the work succeeded. The count is therefore returned to Python only after the
            // check below.
            const bool done = withoutGil(std::move(progress), [&](const zrfw::Progress &report) {
                return zrfw::pack(folderPath, targetPath, error, &items, report);
            });
            if (!done)
                raise(error);
            return items;
        },
        py::arg("folder"), py::arg("target"), py::arg("progress") = py::none(),
        R"(Builds the image of a folder that unpack() made (or a manifest of the
same form) and writes it to target, as `zr_fwview pack` does; paths in
the manifest must stay inside the folder. Returns the number of items.)");

    // The module has no version number of its own; it reports that of the library it is linked
    // with.
    m.attr("__version__") = zrfw::version();
}
