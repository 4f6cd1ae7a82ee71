// libzrfw: reads and checks FW package images, the engine of zr_infuse and
// zr_fwview for other programs. Plain C++17: no Qt type appears here, so a
// program that does not use Qt can use it.
//
//     zrfw::Error error;
//     std::unique_ptr<zrfw::Image> image = zrfw::Image::open("in.fw", error);
//     if (!image) { std::cerr << error.message << '\n'; return 1; }
//     for (const zrfw::Item &item : image->items())
//         std::cout << item.row << ' ' << int(item.type) << ' ' << item.name << '\n';
//
// Failures come back as an Error value: the tools' exit code, the reader's
// check that failed, if any, and the tools' message. Texts are UTF-8; a
// stored name that is not valid text keeps its bytes in nameBytes.
//
// On Linux a path's bytes name the file exactly, UTF-8 or not. For that the
// library, at its first call, sets Qt's locale codec (when it is UTF-8) to
// one that keeps a byte that is no UTF-8 as U+DC80 + byte, as Python's
// os.fsdecode does; a Qt program using the library sees such names so too.
//
// An Image is used by one thread at a time; two Images may be used by two
// threads, except while the trace log is switched on (ZR_TRACE_LOG), which
// one process writes from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(ZRFW_BUILDING_LIBRARY)
#define ZRFW_API __declspec(dllexport)
#else
#define ZRFW_API __declspec(dllimport)
#endif
#else
#define ZRFW_API __attribute__((visibility("default")))
#endif

namespace zrfw {

// The exit codes of the tools that a call of this library can give.
enum Code : int {
    Ok = 0,
    Failed = -1,      // an invalid image; an invalid request
    ShortWrite = -4,  // an output file could not be written in full
    Missing = -19,    // no such item
    NewerFormat = -50 // the image's format is newer than this library reads
};

// What failed, for a caller that handles kinds of failure apart.
enum class ErrorKind {
    None,
    Image,    // the image, or an item's data, failed a check of the reader
    File,     // a file could not be opened, read or written in full
    Request,  // what was asked is not valid: an option, an edit list, a manifest, a path
    NotFound  // no such item
};

struct Error
{
    int code = Ok;         // Ok, a Code, or the system's file error code
    ErrorKind kind = ErrorKind::None;
    std::string check;     // the reader's check that failed ("data-crc", ...); empty when none did
    int headIndex = -1;    // the file head concerned; -1 for the header, the table and the tail
    std::string message;   // as the tools print it

    explicit operator bool() const { return code != Ok; }
};

// The header as stored, with its CRCs checked.
struct Header
{
    std::string chipName;
    uint16_t version = 0;
    uint16_t alignment = 0;   // the field as stored; 0 before version 3
    uint64_t imageSize = 0;
    uint16_t headCount = 0;
    uint16_t headerCrc = 0;
    bool headerCrcMatches = false;
    uint16_t tableCrc = 0;
    bool tableCrcMatches = false;
    std::string magic;        // of the tail record
    uint16_t packageKey = 0;  // of the tail record
};

// One file head of the table and what it says of its data.
struct Item
{
    int row = 0;                      // its position in the table
    uint8_t type = 0;
    std::string name;                 // as text (UTF-8)
    std::vector<uint8_t> nameBytes;   // as stored, up to the field's first NUL
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t storedSize = 0;          // padded
    uint32_t scrambleOffset = 0;      // the scrambled run in the stored bytes
    uint32_t scrambleSize = 0;        // 0: stored plain
    bool plain = false;
    uint16_t dataCrc = 0;
    bool dataInside = false;          // its stored bytes lie in the image
    bool dataCrcChecked = false;      // dataCrcMatches holds a result (see Image::verify)
    bool dataCrcMatches = false;
    // Reserved flash areas (types 50 and 68).
    bool isReserve = false;
    uint32_t reserveAddress = 0;
    uint32_t reserveSize = 0;
    std::string reserveName;
    // Extended items (types 60 and 65).
    bool isExtended = false;
    std::vector<uint32_t> parameters;
    std::string text;
};

// One check of the reader, in the reader's order: "pass", "fail" or
// "not-run" (a check after the one that failed).
struct CheckResult
{
    std::string check;
    std::string result;
};

struct Verdict
{
    bool ok = false;
    std::vector<CheckResult> checks;
    Error failure;  // code Ok when ok
};

// Called now and then during long work with the bytes done and the bytes
// in all, in the thread that does the work.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

class ZRFW_API Image
{
public:
    // Opens an image and reads its tail, header and file-head table, each
    // checked; the items' data stays in the file until it is asked for.
    // Null, with the failure in error, when the file cannot be read or is
    // not an image that the reader accepts as far as its heads go.
    static std::unique_ptr<Image> open(const std::filesystem::path &path, Error &error);
    ~Image();

    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    const std::filesystem::path &path() const;
    uint64_t fileSize() const;
    const Header &header() const;
    const std::vector<Item> &items() const;

    // Checks every item's data against its CRC, and reports every check of
    // the reader in order. The items' dataCrcMatches are set.
    Verdict verify(const Progress &progress = Progress());

    // The item's data, descrambled and checked against its CRC as it is
    // read. Empty with error set when it cannot be.
    std::vector<uint8_t> read(const Item &item, Error &error);
    // The same written to a file, slice by slice: the file at the path is
    // replaced only once every byte is written and checked.
    bool extract(const Item &item, const std::filesystem::path &to, Error &error,
                 const Progress &progress = Progress());

private:
    struct Impl;
    explicit Image(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// What an edit did.
struct EditCounts
{
    int removed = 0;
    int replaced = 0;
    int added = 0;
};

// Applies an edit list to the image at source and writes the result to
// target, as `zr_fwview edit` does: edits is the edit file's JSON text
// ({"schemaVersion": 1, "edits": [...]}, the same keys and rules). Paths in
// it are relative to base and must lie inside root (base when empty), links
// resolved. Every edit is checked before anything is written; target is
// replaced only once the whole image is written and checked. False, with
// the failure in error, when nothing was written.
ZRFW_API bool edit(const std::filesystem::path &source, const std::filesystem::path &target, const std::string &edits,
                   const std::filesystem::path &base, const std::filesystem::path &root, Error &error,
                   EditCounts *counts = nullptr, const Progress &progress = Progress());

// One file to add, with zr_infuse's options: -add, -type, -name, -noenc,
// -overwrite and, for type 50, the reserved area.
struct AddOptions
{
    std::filesystem::path file;   // a container file is unwrapped; its version goes to v_<name>, type 56
    int type = 251;               // 100 to 254, 50 (a reserved area) or 52
    std::string name;             // at most 16 characters; empty: the file's name
    bool noEncrypt = false;       // stored plain
    bool overwrite = false;       // types 100 and 52: replace the item of that type and name
    uint32_t reserveAddress = 0;  // type 50 only, and required there
    uint32_t reserveSize = 0;
    std::string reserveName;
};

// Adds the file to the image at source and writes the result to target by
// zr_infuse's rules: the same image that `zr_infuse` writes. The options
// are checked as an edit file's add step is; the messages name the key.
ZRFW_API bool add(const std::filesystem::path &source, const std::filesystem::path &target, const AddOptions &options,
                  Error &error, const Progress &progress = Progress());

// What differs between two images that the reader accepts, every data CRC
// checked: the facts of `zr_fwview diff --json` as a JSON document (header
// fields, items with their status and changes), and whether they are the same.
struct Diff
{
    bool same = false;
    std::string json;
};

ZRFW_API bool diff(const std::filesystem::path &a, const std::filesystem::path &b, Diff &result, Error &error,
                   const Progress &progress = Progress());

// Unpacks the image at image, every data CRC checked, into the folder: one
// file per item and a manifest, as `zr_fwview unpack` does; the folder
// appears only once every file is whole. items, if given, gets the count.
ZRFW_API bool unpack(const std::filesystem::path &image, const std::filesystem::path &folder, Error &error,
                     int *items = nullptr);
// Builds the image of a folder that unpack made (or a manifest of the same
// form) and writes it to target, as `zr_fwview pack` does. Manifest paths
// must stay inside the folder.
ZRFW_API bool pack(const std::filesystem::path &folder, const std::filesystem::path &target, Error &error,
                   int *items = nullptr, const Progress &progress = Progress());

// Reads and checks the image at path in full: what `zr_fwview verify`
// reports. A file that cannot be read is a failed verdict too.
ZRFW_API Verdict verify(const std::filesystem::path &path, const Progress &progress = Progress());

// The library's version, "1.0.0".
ZRFW_API const char *version();

} // namespace zrfw
