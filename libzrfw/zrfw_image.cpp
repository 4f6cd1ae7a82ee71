/*
 * Presents an opened image as plain values, and reads, extracts or verifies item data on request.
 * Image::open fills an Impl, which owns the engine object and the header and item list copied from
 * it. Image::verify runs the engine's data checks and then copies these values again, so the CRC
 * results reach the items. Image::read and Image::extract first match the caller's Item to its
 * row, then pass the data to a vector or an output file. The free verify opens an image for one
 * check and turns a failed opening into a verdict as well.
 */
#include "zrfw/zrfw.h"
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_fw_head_table.h"
#include "zr_fw_layout.h"
#include "zr_fw_sink.h"
#include "zr_fw_source.h"
#include "zr_image_listing.h"
#include "zr_item_extract.h"
#include "zr_output_file.h"
#include "zr_view_io.h"

#include <QFile>
#include <QFileInfo>

#include <new>

using namespace zr_fw_layout;

namespace zrfw {

using namespace detail;

namespace {

Item itemOf(const ZR_FW_DECODED_HEAD &decoded)
{
    const ZR_FW_HEAD_VIEW &view = decoded.view;
    Item item;
    item.row = view.index;
    item.type = view.type;
    item.name = utf8(view.name);
    item.nameBytes = bytesOf(view.nameBytes);
    item.offset = view.offset;
    item.size = view.size;
    item.storedSize = view.storedSize;
    item.scrambleOffset = view.scrambleOffset;
    item.scrambleSize = view.scrambleSize;
    item.plain = view.scrambleSize == 0;
    item.dataCrc = view.dataCrc;
    item.dataInside = decoded.dataInside;
    item.dataCrcChecked = decoded.crcComputed;
    // False also when no CRC was computed or the data lies outside the image; dataCrcChecked tells
    // a mismatch from a check that never ran.
    item.dataCrcMatches = decoded.crcComputed && decoded.dataInside && decoded.computedDataCrc == view.dataCrc;
    item.isReserve = isReserveType(view.type);
    // For other types the reserve fields keep their defaults, 0 and empty.
    if (item.isReserve) {
        item.reserveAddress = view.reserveAddress;
        item.reserveSize = view.reserveSize;
        item.reserveName = utf8(view.reserveName);
    }
    item.isExtended = isExtendedType(view.type);
    if (item.isExtended) {
        item.parameters.assign(std::begin(view.parameters), std::end(view.parameters));
        item.text = utf8(view.text);
    }
    return item;
}

// Collects what a sink is given.
class VectorSink : public ZR_FW_SINK
{
public:
    // Keeps a reference, so the vector must outlive the sink.
    explicit VectorSink(std::vector<uint8_t> &bytes) : out(bytes) {}
    bool write(const char *data, qint64 length) override
    {
        // Growing the vector may throw std::bad_alloc, which Image::read catches around the whole
        // extraction.
        out.insert(out.end(), data, data + length);
        return true;
    }
    bool writeAt(qint64, const char *, qint64) override { return false; }
    bool seekable() const override { return true; }

private:
    std::vector<uint8_t> &out;
};

} // namespace

struct Image::Impl
{
    std::filesystem::path path;
    QString qsPath;
    zr_fw fw;
    uint64_t fileSize = 0;
    Header header;
    // In table order, one per decoded head: place() uses an item's row as the index here.
    std::vector<Item> items;

    // After a verify() that failed, the heads after the failure are
    // checked too, so every item says whether its data matches.
    void describe(bool checkAll = false)
    {

        const ZR_FW_DECODE &decoded = fw.decoded();
        const ZR_FW_HEADER_VIEW &view = decoded.header;
        header.chipName = utf8(view.chipName);
        header.version = view.version;
        header.alignment = view.alignment;
        header.imageSize = view.imageSize;
        header.headCount = view.headCount;
        header.headerCrc = view.headerCrc;
        header.headerCrcMatches = view.headerCrc == view.computedHeaderCrc;
        header.tableCrc = view.tableCrc;
        // A table CRC that was never checked counts as no match, whatever the computed field
        // holds.
        header.tableCrcMatches = decoded.tableChecked && decoded.computedTableCrc == view.tableCrc;
        header.magic = utf8(readText(fw.tailInfo(), TailMagicOffset, TailMagicSize));
        header.packageKey = fw.packageKey();
        // Ends every reference and iterator to an element that a caller got from items() before a
        // verify(); a copied Item stays usable, since place() compares values.
        items.clear();
        items.reserve(size_t(decoded.heads.size()));
        const QSharedPointer<ZR_FW_SOURCE> source = fw.imageSource();
        // Each head is a copy, so a CRC computed here reaches the Item but leaves the engine's
        // decoded table as it was.
        for (ZR_FW_DECODED_HEAD head : decoded.heads) {
            // If the check stopped at row 2 of 5, rows 3 and 4 get their CRC here. Heads whose
            // data lies outside the image are skipped, and a computation that fails leaves the
            // item marked as not checked.
            if (checkAll && source && head.dataInside && !head.crcComputed)
                head.crcComputed = zr_fw_head_table::computeDataCrc(*source, head.view, head.computedDataCrc);
            items.push_back(itemOf(head));
        }
    }

    // Copies the callback into the engine, where it stays until watch() is called with an empty
    // Progress.
    void watch(const Progress &progress)
    {
        // An empty std::function throws when called, so the engine gets none at all rather than a
        // wrapper around it.
        if (!progress) {
            fw.setProgress(nullptr);
            return;
        }
        fw.setProgress([progress](qint64 done, qint64 total) { progress(uint64_t(done), uint64_t(total)); });
    }

    // The record of the item at the row, checked to be the item given.
    bool place(const Item &item, zr_fw::ItemPlace &where, Error &error) const
    {
        where = fw.placeOfRow(item.row);
        // The row alone could come from another image, so type and stored name must match too; the
        // row in turn tells apart two items of equal type and name. The range tests stand before
        // the indexing, so a row of -1 or one past the end is refused without touching the list.
        const bool same = where.isValid() && item.row >= 0 && size_t(item.row) < items.size()
                          && items[size_t(item.row)].type == item.type
                          && items[size_t(item.row)].nameBytes == item.nameBytes;
        if (same)
            return true;
        error = Error();
        error.code = Missing;
        error.kind = ErrorKind::NotFound;
        error.message = utf8(QStringLiteral("ERROR: %1: row %2: no such item").arg(qsPath, QString::number(item.row)));
        return false;
    }
};

Image::Image(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Image::~Image() = default;

std::unique_ptr<Image> Image::open(const std::filesystem::path &path, Error &error)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (!openImage(path, impl->fw, impl->qsPath, error))
        return nullptr;
    // Relies on the successful opening above for a source to ask; describe() likewise needs the
    // decoded heads.
    impl->fileSize = uint64_t(impl->fw.imageSource()->size());
    impl->describe();
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    return std::unique_ptr<Image>(new Image(std::move(impl)));
}

const std::filesystem::path &Image::path() const
{
    return d->path;
}

uint64_t Image::fileSize() const
{
    return d->fileSize;
}

const Header &Image::header() const
{
    return d->header;
}

const std::vector<Item> &Image::items() const
{
    return d->items;
}

namespace {

Verdict verdictOf(int result, const ZR_FW_READ_FAILURE &failure, const Error &error)
{
    Verdict verdict;
    verdict.ok = result == 0;
    for (const auto &state : zr_image_listing::checkStates(result, failure))
        verdict.checks.push_back({zr_fw_head_table::checkName(state.first), state.second});
    if (result != 0)
        verdict.failure = error;
    return verdict;
}

} // namespace

Verdict Image::verify(const Progress &progress)
{
    d->watch(progress);
    const int result = d->fw.verifyData();
    // Drops the caller's callback, so that the engine does not hold it after this call.
    d->watch(Progress());
    // Needed after a pass as well: only this copies the new CRC results into the items.
    d->describe(result != 0);
    return verdictOf(result, d->fw.readFailure(), result == 0 ? Error() : errorOf(d->fw, d->qsPath, result));
}

Verdict verify(const std::filesystem::path &path, const Progress &progress)
{
    Error error;
    std::unique_ptr<Image> image = Image::open(path, error);
    if (!image) {
        // The opening left only an Error, so the reader's failure is rebuilt from its head index
        // and check name to list the check states.
        ZR_FW_READ_FAILURE failure;
        failure.headIndex = error.headIndex;
        // The check by its name, back to the reader's value.
        for (int i = int(ZR_FW_CHECK::None); i <= int(ZR_FW_CHECK::ReadError); ++i) {
            // Needs the enumerators from None to ReadError to be contiguous and their names
            // distinct, since the last match would win.
            if (error.check == zr_fw_head_table::checkName(ZR_FW_CHECK(i)))
                failure.check = ZR_FW_CHECK(i);
        }
        return verdictOf(error.code, failure, error);
    }
    return image->verify(progress);
}

std::vector<uint8_t> Image::read(const Item &item, Error &error)
{
    std::vector<uint8_t> bytes;
    zr_fw::ItemPlace where;
    if (!d->place(item, where, error))
        return bytes;
    const ZR_STORED_ITEM &stored = where.extended ? d->fw.extItemAt(where).stored : d->fw.itemAt(where).stored;
    const QByteArray &data = where.extended ? d->fw.extItemAt(where).data : d->fw.itemAt(where).data;
    VectorSink sink(bytes);
    int result = 0;
    try {
        // Reserving the full size first makes an item too large for memory fail before any data is
        // read. A pending item's length comes from its stored record, otherwise from the bytes
        // already held.
        bytes.reserve(size_t(stored.pending() ? stored.size : quint64(data.size())));
        result = d->fw.extractData(stored, data, sink);
    } catch (const std::bad_alloc &) {
        // An item larger than this process can hold: extract() streams it.
        error = errorWith(Failed, QStringLiteral("ERROR: Not enough memory for an item of %1 bytes")
                                      .arg(QString::number(stored.pending() ? stored.size : quint64(data.size()))));
        // Assigning a new vector releases the memory at once; clear() would keep the capacity.
        bytes = std::vector<uint8_t>();
        return bytes;
    }
    if (result != 0) {
        error = errorOf(d->fw, d->qsPath, result);
        // The sink may already hold part of the data when a check fails, and the caller must not
        // get it.
        bytes.clear();
        bytes.shrink_to_fit();
        return bytes;
    }
    // An item of size 0 also returns an empty vector, so callers must test error, not the length.
    error = Error();
    return bytes;
}

bool Image::extract(const Item &item, const std::filesystem::path &to, Error &error, const Progress &progress)
{
    zr_fw::ItemPlace where;
    QString qsTo;
    if (!d->place(item, where, error) || !pathText(to, qsTo, error))
        return false;
    ZR_OutputFile output(qsTo);
    error = Error();
    if (!output.open()) {
        error.code = output.errorCode();
        error.kind = ErrorKind::File;
        error.message = utf8(QStringLiteral("ERROR: Cannot create %1").arg(output.errorString()));
        return false;
    }
    zr_error written;
    // Always callable, so an empty progress needs no separate path.
    const auto report = [&progress](qint64 done, qint64 total) {
        if (progress)
            progress(uint64_t(done), uint64_t(total));
    };
    const int result = zr_item_extract::toFile(d->fw, where, output, written, nullptr, report);
    // Must be tested before the general case: -1 is a failure of the image, described by the
    // engine, while other codes, such as -4 for a short write, are described by written.
    if (result == Failed) {
        error = errorOf(d->fw, d->qsPath, result);
        return false;
    }
    if (result != 0) {
        error.code = written.errorCode();
        error.kind = ErrorKind::File;
        error.message = utf8(written.errorText());
        return false;
    }
    return true;
}

const char *version()
{
    return ZRFW_VERSION;
}

} // namespace zrfw
