/*
 * Holds the model of one package image: reads it, extracts and edits its items, and lays out and
 * writes a new image. readImage() decodes through ZR_FW_READER and leaves the items' bytes pending
 * in a shared source, from which extraction and writing later fetch them in slices. package() only
 * makes a plan; image(), writeImageTo() and the outputFwFile() calls carry it out through
 * writePlan(), each on a copy. Item edits made after package() therefore reach the output only
 * after another package(). Data CRCs not checked on opening are checked by verifyData(), by an
 * extraction, or while writing.
 */
#include "zr_fw.h"

#include "zr_crypto.h"
#include "zr_fw_reader.h"
#include "zr_fw_sink.h"
#include "zr_fw_slice_reader.h"
#include "zr_fw_source.h"
#include "zr_key.h"
#include "zr_output_file.h"
#include "zr_platform_memory.h"
#include "zr_trace.h"


#include <cstring>
#include <limits>
#include <new>

#include <QFileInfo>

using namespace zr_fw_layout;

namespace {

// Positions in the format are 32 bits wide; an image built in memory is
// also bounded by what one QByteArray holds.
constexpr qint64 FormatMaxImageSize = 0xFFFFFFFFLL;
// Kept below int's maximum because a QByteArray's allocation also holds its own header and a
// terminating NUL.
constexpr qint64 ByteArrayMaxSize = std::numeric_limits<int>::max() - 64;

// Rounds up to whole blocks. With blocks of 32 bytes, 0 stays 0, 1 and 32 give 32, and 33 gives
// 64.
qint64 paddedSize(qint64 size)
{
    return (size + DataPadding - 1) / DataPadding * DataPadding;
}

// Alignment 0 means that the data follows the table directly, and must be handled before the
// division. The alignment need not be a power of two. A table ending at 1040 with alignment 512
// gives 1536.
qint64 alignedDataStart(qint64 headCount, quint16 alignment)
{
    const qint64 tableEnd = HeaderSize + headCount * FileHeadSize;
    if (alignment == 0)
        return tableEnd;
    return (tableEnd + alignment - 1) / alignment * alignment;
}

// Padded to four digits for the CRC messages: 0x2A becomes "002a".
QString hex16(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Large items are worked on in slices that stay in the core's cache, so each
// byte crosses memory once per direction however many passes (CRC, copy,
// scramble) it needs. A multiple of the 32-byte scramble block.
constexpr qint64 SliceSize = ZR_FW_SOURCE::SliceSize;
static_assert(SliceSize % DataPadding == 0, "slices keep the scramble blocks whole");

} // namespace

// qsMagic is what planImage() writes into the tail. Reading an image replaces it with that image's
// own spelling, so a rewrite keeps it.
zr_fw::zr_fw(QObject *parent)
    : ZR_PACKAGE_FORMAT_COMMON(parent)
    , qsMagic(QStringLiteral("ZR_FW"))
    , qslAcceptedMagics{QStringLiteral("ZRFW"), QStringLiteral("ZR_FW")}
{
}

zr_fw::~zr_fw() = default;

// Reads from qbaTailInfo, so it has a meaning only after a tail search has filled that.
QString zr_fw::tailMagic() const
{
    return readText(qbaTailInfo, TailMagicOffset, TailMagicSize);
}

// Looks only at the end of the data, but passes the full length along, since the window alone does
// not tell how long the image is.
bool zr_fw::hasTailInfo(const QByteArray &qbaData)
{
    const qint64 window = tailWindowLength(qbaData.size());
    return hasTailInfo(qbaData.constData() + qbaData.size() - window, window, qbaData.size());
}

// The base class finds the tail; this adds the test of its magic, which is case-sensitive. The
// refusal is kept in a flag, so that findTail() can tell a foreign magic from a tail that was not
// accepted at all.
bool zr_fw::hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength)
{
    ZR_TRACE_FUNC("zr_fw::hasTailInfo");
    bTailMagicRefused = false;
    if (!ZR_PACKAGE_FORMAT_COMMON::hasTailInfo(window, i64WindowLength, i64TotalLength))
        ZR_RETURN(false);
    bTailMagicRefused = !qslAcceptedMagics.contains(tailMagic(), Qt::CaseSensitive);
    ZR_RETURN(!bTailMagicRefused);
}

// Turns the yes or no of hasTailInfo() into a reason. The order of the tests matters: an image
// that is too short is reported as such even though it also lacks a marker.
zr_fw::TailSearch zr_fw::findTail(const char *window, qint64 i64WindowLength, qint64 i64TotalLength)
{
    // Cleared first, so that afterwards it tells a missing marker from a bad key CRC.
    qbaTailInfo.clear();
    if (hasTailInfo(window, i64WindowLength, i64TotalLength))
        return TailFound;
    if (i64TotalLength < MinimumImageSize)
        return TailTooShort;
    if (qbaTailInfo.isEmpty())
        return TailNoMarker;
    return bTailMagicRefused ? TailMagicRefused : TailBadKeyCrc;
}

// Starts from an empty failure record, so the head of an earlier failure never shows up in this
// one. Without a head the head fields keep their defaults. The result of setError() is passed on,
// so callers can return it directly.
int zr_fw::refuseImage(int i32Code, ZR_FW_CHECK check, const QString &qsText, const ZR_FW_HEAD_VIEW *head)
{
    lastReadFailure = ZR_FW_READ_FAILURE();
    lastReadFailure.check = check;
    if (head) {
        lastReadFailure.headIndex = head->index;
        lastReadFailure.type = head->type;
        lastReadFailure.name = head->name;
    }
    return setError(i32Code, qsText);
}

// Unlike openImage(), this checks the data CRCs at once.
int zr_fw::unpackage(const QByteArray &qbaData)
{
    ZR_TRACE_FUNC("zr_fw::unpackage");
    const int result = readImage(ZR_FW_SOURCE::fromBytes(qbaData), true);
    // Set after readImage(), which clears qbaImage at its start. On a refusal it stays empty.
    if (result == ResultOk)
        qbaImage = qbaData;
    ZR_RETURN(result);
}

// Checks the structure only; the data CRCs are left for later, so opening a large image does not
// read it in full.
int zr_fw::openImage(const QString &qsPath)
{
    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> opened = ZR_FW_SOURCE::fromFile(qsPath, &reason);
    if (!opened) {
        // A file that cannot be opened must not leave the source or plan of the previous image in
        // use.
        resetImage();
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError,
                           tr("ERROR: Cannot read the image: %1").arg(qsPath + QStringLiteral(": ") + reason));
    }
    return readImage(opened, false);
}

// Drops the source, the plan and the built bytes. The items, lastDecode and the failure record are
// not touched; readImage() replaces those itself.
void zr_fw::resetImage()
{
    order.clear();
    source.clear();
    plan = ZR_FW_PLAN();
    bPlanned = false;
    bImageBuilt = false;
    bDataChecked = false;
    qbaImage.clear();
}

// Checks the data of the image read against the CRCs in its heads and stops at the first head that
// fails. Without a source, or on a repeated call, it answers from lastReadFailure and reads
// nothing.
int zr_fw::verifyData()
{
    if (!source || bDataChecked)
        return lastReadFailure.check == ZR_FW_CHECK::None ? ResultOk : ResultInvalid;
    // Set before the work, so that a failed run counts as done too and the next call repeats its
    // verdict.
    bDataChecked = true;
    // Every head's bytes in slices, read ahead on a second thread while
    // this one computes the CRCs.
    QVector<ZR_FW_SLICE_READER::Slice> slices;
    qint64 total = 0;
    for (const ZR_FW_DECODED_HEAD &decoded : qAsConst(lastDecode.heads)) {
        total += qint64(decoded.view.storedSize);
        // These slices must match, in order and size, what the loop below asks of reader.next();
        // change both together.
        ZR_FW_SLICE_READER::appendRun(slices, source.data(), qint64(decoded.view.offset),
                                      qint64(decoded.view.storedSize), ZR_FW_SOURCE::SliceSize);
    }
    ZR_FW_SLICE_READER reader(std::move(slices));
    qint64 done = 0;
    for (ZR_FW_DECODED_HEAD &decoded : lastDecode.heads) {
        // Reported before a head is worked on: heads of 100 and 50 bytes give (0, 150) and (100,
        // 150).
        if (onProgress)
            onProgress(done, total);
        const qint64 offset = qint64(decoded.view.offset);
        const qint64 storedSize = qint64(decoded.view.storedSize);
        done += storedSize;
        quint16 crc = 0;
        bool read = true;
        for (qint64 at = 0; read && at < storedSize; at += ZR_FW_SOURCE::SliceSize) {
            // The last slice takes the remainder. A head without data skips the loop and is judged
            // with CRC 0.
            const qint64 n = qMin(ZR_FW_SOURCE::SliceSize, storedSize - at);
            const char *bytes = reader.next(source.data(), offset + at, n);
            read = bytes != nullptr;
            if (read)
                crc = zr_crypto::crc16(bytes, n, crc);
        }
        decoded.crcComputed = true;
        if (read)
            decoded.computedDataCrc = crc;
        QString text;
        // A null CRC pointer says that the bytes could not be read, which is a different failure
        // from a CRC that does not match.
        if (ZR_FW_READER::judgeHeadData(decoded.view, read ? &crc : nullptr, reader.errorString(), lastReadFailure,
                                        text) != ResultOk)
            return setError(ResultInvalid, text);
    }
    return ResultOk;
}


// Replaces the whole model. The old items go before the new image is decoded, so a refused image
// leaves no items behind. source is set only at the end, which makes verifyData() and
// checkUnwrittenHeads() treat a refused image as not read.
int zr_fw::readImage(const QSharedPointer<ZR_FW_SOURCE> &sourceRef, bool bCheckData)
{
    resetImage();
    readSource = sourceRef;
    noScramble.clear();
    clearItems();
    extItems.clear();
    extIndex.clear();
    ZR_FW_READER reader(*this);
    ZR_FW_IMAGE image;
    const int result = reader.read(sourceRef, bCheckData, image);
    // Kept before the result is looked at, so that what was decoded of a refused image can still
    // be shown.
    lastDecode = image.decode;
    lastReadFailure = reader.failure();
    if (result != ResultOk)
        return setError(result, reader.errorText());

    // The model of the image read: items and extended items apart, each in
    // table order, with the place of each in the table kept beside them.
    const ZR_FW_HEADER_VIEW &header = lastDecode.header;
    qsMagic = image.magic;
    qsChipName = header.chipName;
    u16Version = header.version;
    // Older versions leave u16Alignment as it was; dataAlignment() does not use it for them.
    if (header.version >= FirstVersionWithAlignment)
        u16Alignment = header.alignment;
    order.reserve(lastDecode.heads.size());
    for (int i = 0; i < lastDecode.heads.size(); ++i) {
        const ZR_FW_HEAD_VIEW &head = lastDecode.heads.at(i).view;
        const ZR_STORED_ITEM &stored = image.bytes.at(i);
        // The tail is no item of the model: planImage() makes a new one for each layout. Its row
        // stays unused, as i counts table rows and not items.
        if (head.type == TypeTail)
            continue;
        if (isExtendedType(head.type)) {
            ZR_PACKAGE_EXT_ITEM ext;
            ext.offset = head.offset;
            ext.size = head.size;
            ext.type = head.type;
            ext.name = head.name;
            ext.nameBytes = head.nameBytes;
            ext.parameter1 = head.parameters[0];
            ext.parameter2 = head.parameters[1];
            ext.parameter3 = head.parameters[2];
            ext.parameter4 = head.parameters[3];
            ext.text = head.text;
            ext.textBytes = head.textBytes;
            ext.stored = stored; // stored as is, never descrambled
            // The list's size before the append is the position the record is about to take. Row
            // i, the kind and that position together lead from the table to the model.
            order.append({i, true, extItems.size()});
            extItems.append(ext);
            extIndex.append(ZR_FILE_ITEM_KEY(ext), i);
            continue;
        }
        ZR_PACKAGE_FILE_ITEM item;
        item.offset = quint32(head.offset);
        item.storedSize = quint32(head.storedSize);
        item.type = head.type;
        item.name = head.name;
        item.nameBytes = head.nameBytes;
        // Only this type has a run length of its own, which scrambleSizeOf() takes from the
        // attribute again when the image is rewritten.
        item.attribute = head.type == TypePartialRun ? head.scrambleSize : 0;
        if (isReserveType(head.type)) {
            item.reserveAddress = head.reserveAddress;
            item.reserveSize = head.reserveSize;
            item.reserveName = head.reserveName;
            item.reserveNameBytes = head.reserveNameBytes;
        }
        item.stored = stored;
        // Each item keeps its own state; the map, by name, holds the state
        // of the last item of each name.
        item.storage = head.scrambleSize == 0 ? ZR_PACKAGE_FILE_ITEM::Storage::Plain
                                              : ZR_PACKAGE_FILE_ITEM::Storage::Scrambled;
        noScramble.insert(ZR_FILE_ITEM_KEY(head.type, head.name, head.nameBytes), head.scrambleSize == 0);
        order.append({i, false, fileItemCount()});
        appendItem(item);
    }

    this->source = sourceRef;
    // Without the check at reading, this stays false and leaves the CRCs to verifyData() or to the
    // writer.
    bDataChecked = bCheckData;
    clearError();
    return ResultOk;
}

// Bytes still pending are loaded before the list is handed out, so the first call may read from
// the image although the method is const.
const QList<ZR_PACKAGE_EXT_ITEM> &zr_fw::extendedItems() const
{
    auto *self = const_cast<zr_fw *>(this); // the bytes are read through the traced decrypt() path
    for (ZR_PACKAGE_EXT_ITEM &ext : self->extItems) {
        if (ext.stored.pending())
            self->loadStoredData(ext.data, ext.stored);
    }
    return extItems;
}

// A null readError means that the file could be read but no longer matches the CRC noted for it.
// lastReadFailure is left alone, because it describes the image read.
int zr_fw::refuseOutsideInput(const QString &qsOrigin, const QString *readError)
{
    // A file handed in from outside, not the image read: its own fault.
    bOutsideInputFailed = true;
    if (readError)
        return setError(ResultInvalid, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsOrigin, *readError));
    return setError(ResultInvalid, QStringLiteral("ERROR: %1 changed while it was read").arg(qsOrigin));
}

// Looks among the items first and then among the extended items.
int zr_fw::extractItem(quint8 u8Type, const QString &qsName, ZR_FW_SINK &sink, qint64 *size)
{
    const ItemPlace place = placeOfItem(u8Type, qsName);
    if (!place.isValid())
        return ResultNotFound;
    const ZR_STORED_ITEM *stored = place.extended ? &extItemAt(place).stored : &itemAt(place).stored;
    const QByteArray *data = place.extended ? &extItemAt(place).data : &itemAt(place).data;
    // Set before extraction, so the caller has the size even when the write fails. Pending data
    // has an empty array, hence the size from its record.
    if (size)
        *size = stored->pending() ? qint64(stored->size) : data->size();
    return extractData(*stored, *data, sink);
}

// A sink that cannot seek, such as a pipe, cannot take bytes back. For it a first pass into a
// counting sink checks the data, and a second one writes. A seekable sink gets the bytes while the
// CRC is still being computed, so a failure can come after data has arrived. Loaded data has no
// CRC left to check and needs one pass.
int zr_fw::extractData(const ZR_STORED_ITEM &stored, const QByteArray &qbaData, ZR_FW_SINK &sink)
{
    if (!sink.seekable() && stored.pending()) {
        ZR_FW_COUNTING_SINK checkPass;
        const int checked = extractPass(stored, qbaData, checkPass);
        if (checked != ResultOk)
            return checked;
    }
    return extractPass(stored, qbaData, sink);
}

// The CRC runs over the stored bytes, scrambled and with padding, while the sink gets the
// descrambled data without padding.
int zr_fw::extractPass(const ZR_STORED_ITEM &stored, const QByteArray &qbaData, ZR_FW_SINK &sink)
{
    if (!stored.pending())
        return sink.write(qbaData.constData(), qbaData.size()) ? ResultOk : ResultShortWrite;
    const ZR_FW_HEAD_VIEW head = headOfImageRead(stored.headIndex);
    const qint64 storedSize = qint64(stored.storedSize);
    const qint64 size = qint64(stored.size);
    // A run that does not start on a block (other writers) is descrambled
    // in one piece: its keystream does not restart at each slice.
    const bool whole = stored.runStart < stored.runEnd && stored.runStart % DataPadding != 0;
    QByteArray work;
    if (whole) {
        // Descrambling in one piece needs the item in a single array, so its size is limited here;
        // in slices it is not.
        if (size > ByteArrayMaxSize)
            return setError(ResultInvalid, tr("ERROR: Not enough memory for an item of %1 bytes").arg(size));
        work = QByteArray(int(size), Qt::Uninitialized);
    } else {
        // One slice at most, used again for each slice; a 10-byte item takes 10 bytes.
        work = QByteArray(int(qMin(SliceSize, qMax<qint64>(size, 1))), Qt::Uninitialized);
    }
    quint16 crc = 0;
    bool sinkFailed = false;
    const bool read = stored.source->readSlices(
        qint64(stored.offset), storedSize, [&](const char *bytes, qint64 at, qint64 length) {
            crc = zr_crypto::crc16(bytes, length, crc);
            // Cuts off the padding, which counts for the CRC only. For an item of 70 bytes stored
            // in 96, a slice covering it all gives 70; a slice wholly within the padding gives 0.
            const qint64 dataLength = qBound<qint64>(0, size - at, length);
            if (dataLength == 0)
                return true;
            // In whole mode the slices are gathered one after the other; otherwise each overwrites
            // the one before.
            uchar *buffer = reinterpret_cast<uchar *>(work.data()) + (whole ? at : 0);
            std::memcpy(buffer, bytes, size_t(dataLength));
            if (whole)
                return true;
            // The part of this slice inside the scrambled run. With slices of 64 bytes and a run
            // from 0 to 100, the second slice descrambles its first 36 bytes, with the address
            // advanced by 64.
            const qint64 runFrom = qMax<qint64>(at, qint64(stored.runStart));
            const qint64 runTo = qMin<qint64>(at + dataLength, qint64(stored.runEnd));
            if (runFrom < runTo)
                decrypt(stored.key, buffer + (runFrom - at), runTo - runFrom,
                        stored.runAddress + quint32(runFrom - qint64(stored.runStart)));
            sinkFailed = !sink.write(work.constData(), dataLength);
            return !sinkFailed;
        });
    // Tested before read: a refused write also ends readSlices() with false, and would otherwise
    // be reported as an unreadable image.
    if (sinkFailed)
        return ResultShortWrite;
    if (!read && !stored.outside)
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError,
                           tr("ERROR: Cannot read the image: %1").arg(stored.source->errorString()), &head);
    if (stored.outside && !read) {
        const QString reason = stored.source->errorString();
        return refuseOutsideInput(stored.origin, &reason);
    }
    // A file from outside is checked only if a CRC was noted when it was taken in. Data of the
    // image read has one in its head and is checked without that condition.
    if (stored.outside && stored.hasCrc && !zr_crypto::crcMatches(crc, stored.dataCrc))
        return refuseOutsideInput(stored.origin);
    if (!stored.outside && !zr_crypto::crcMatches(crc, stored.dataCrc))
        return refuseImage(ResultInvalid, ZR_FW_CHECK::DataCrc,
                           tr("ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, computed 0x%5")
                               .arg(QString::number(head.index), QString::number(head.type), head.name,
                                    hex16(stored.dataCrc), hex16(crc)),
                           &head);
    // Reached only once the CRC matches, so in whole mode the sink gets nothing of a damaged item.
    if (whole) {
        decrypt(stored.key, reinterpret_cast<uchar *>(work.data()) + stored.runStart,
                qint64(stored.runEnd - stored.runStart), stored.runAddress);
        if (!sink.write(work.constData(), size))
            return ResultShortWrite;
    }
    return ResultOk;
}

// A row is a position in the table of the image read, not in either list. A row that neither list
// knows, such as that of the tail, gives an invalid place.
zr_fw::ItemPlace zr_fw::placeOfRow(int i32Row) const
{
    const int index = indexOfRow(i32Row);
    if (index >= 0)
        return {false, index};
    const int extIndexOfRow = extIndex.positionOfRow(i32Row);
    if (extIndexOfRow >= 0)
        return {true, extIndexOfRow};
    return {};
}

zr_fw::ItemPlace zr_fw::placeOfItem(quint8 u8Type, const QString &qsName) const
{
    return placeOfItem(ZR_FILE_ITEM_KEY(u8Type, qsName));
}

// A key present in both lists finds the item, not the extended item.
zr_fw::ItemPlace zr_fw::placeOfItem(const ZR_FILE_ITEM_KEY &key) const
{
    const int index = indexOfFileItem(key);
    if (index >= 0)
        return {false, index};
    const int ext = extIndex.firstOf(key);
    if (ext >= 0)
        return {true, ext};
    return {};
}

// extItems and extIndex run in parallel and must lose the same position. Later entries move up by
// one, so places found before the call no longer hold.
void zr_fw::removeItemAt(const ItemPlace &place)
{
    if (place.extended) {
        extItems.removeAt(place.listIndex);
        extIndex.removeAt(place.listIndex);
    } else {
        removeItemAtIndex(place.listIndex);
    }
}

void zr_fw::replaceDataAt(const ItemPlace &place, const QByteArray &qbaData)
{
    // The row it was read from stays known, so a later edit still finds it
    // (and the record's storage, its plain or scrambled state, is kept).
    ZR_STORED_ITEM stored;
    // Everything else of the old record is dropped. With its source still set, planImage() could
    // copy the old stored bytes in place of the new data.
    stored.headIndex = place.extended ? extItemAt(place).stored.headIndex : itemAt(place).stored.headIndex;
    stored.loaded = true;
    if (place.extended) {
        extItems[place.listIndex].data = qbaData;
        extItems[place.listIndex].stored = stored;
    } else {
        ZR_PACKAGE_FILE_ITEM &item = itemAtIndex(place.listIndex);
        item.data = qbaData;
        item.stored = stored;
    }
}

void zr_fw::replaceDataAt(const ItemPlace &place, const ZR_ITEM_DATA &data)
{
    if (!data.inFile()) {
        replaceDataAt(place, data.bytes);
        return;
    }
    // Pending in its file until the image is written: plain, its stored
    // size its size, no file head of the image read behind it.
    ZR_STORED_ITEM stored;
    stored.headIndex = place.extended ? extItemAt(place).stored.headIndex : itemAt(place).stored.headIndex;
    stored.source = data.source;
    stored.offset = data.offset;
    stored.size = data.size;
    stored.storedSize = data.size;
    // Sends a read or CRC failure to refuseOutsideInput(), so that the image read is not blamed
    // for it.
    stored.outside = true;
    stored.hasCrc = data.hasCrc;
    stored.dataCrc = data.crc;
    stored.origin = data.origin;
    if (place.extended) {
        // The old bytes are let go; until the image is written, the size comes from the stored
        // record.
        extItems[place.listIndex].data = QByteArray();
        extItems[place.listIndex].stored = stored;
    } else {
        ZR_PACKAGE_FILE_ITEM &item = itemAtIndex(place.listIndex);
        item.data = QByteArray();
        item.stored = stored;
    }
}

// The keys are appended without a table row, so these records are found by type and name and no
// longer by the row they may have been read from.
void zr_fw::setExtendedItems(const QList<ZR_PACKAGE_EXT_ITEM> &items)
{
    extItems = items;
    extIndex.clear();
    // A caller's records hold their data; what they were read as no longer counts.
    for (ZR_PACKAGE_EXT_ITEM &ext : extItems) {
        ext.stored = ZR_STORED_ITEM();
        extIndex.append(ZR_FILE_ITEM_KEY(ext));
    }
}

// The base class makes the change; here its result also becomes the object's error code.
int zr_fw::setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront)
{
    ZR_TRACE_FUNC("zr_fw::setFileItem");
    const int result = ZR_PACKAGE_FORMAT_COMMON::setFileItem(item, bAtFront);
    setErrorCode(result);
    ZR_RETURN(result);
}

// No item of that name has to exist, as the rule itself is kept in noScramble.
int zr_fw::setFileItemNoEnc(int i32Type, const QString &qsName, bool bNoEncrypt)
{
    setNoScrambleByName(ZR_FILE_ITEM_KEY(quint8(i32Type), qsName), bNoEncrypt);
    return ResultOk;
}

// Changes the very record the item was read from, so of two items with the same type and name only
// one is affected. Without a known row, or when the record there has another key by now, it falls
// back to the rule by name.
int zr_fw::setFileItemNoEnc(const ZR_PACKAGE_FILE_ITEM &item, bool bNoEncrypt)
{
    const ZR_FILE_ITEM_KEY key(item);
    const int index = item.stored.headIndex >= 0 ? indexOfRow(item.stored.headIndex) : -1;
    if (index < 0 || ZR_FILE_ITEM_KEY(itemRecords().at(index)) != key) {
        setNoScrambleByName(key, bNoEncrypt);
        return ResultOk;
    }
    noScramble.insert(key, bNoEncrypt);
    itemAtIndex(index).storage = bNoEncrypt ? ZR_PACKAGE_FILE_ITEM::Storage::Plain
                                            : ZR_PACKAGE_FILE_ITEM::Storage::Scrambled;
    return ResultOk;
}

// Sets the items under this key back to ByName. Otherwise the Plain or Scrambled state they got
// when read would win in noScrambleOf(), and the new rule would have no effect on them.
void zr_fw::setNoScrambleByName(const ZR_FILE_ITEM_KEY &key, bool bNoEncrypt)
{
    noScramble.insert(key, bNoEncrypt);
    // The rule of the name now holds for the items read under it too.
    for (const int index : indexesOfFileItem(key))
        itemAtIndex(index).storage = ZR_PACKAGE_FILE_ITEM::Storage::ByName;
}

// An item's own state comes before the rule of its name; without either, the item is scrambled.
bool zr_fw::noScrambleOf(const ZR_PACKAGE_FILE_ITEM &item) const
{
    switch (item.storage) {
    case ZR_PACKAGE_FILE_ITEM::Storage::Plain:
        return true;
    case ZR_PACKAGE_FILE_ITEM::Storage::Scrambled:
        return false;
    case ZR_PACKAGE_FILE_ITEM::Storage::ByName:
        break;
    }
    return noScramble.value(ZR_FILE_ITEM_KEY(item), false);
}

// Older versions have no alignment field, so a fixed value applies to them whatever u16Alignment
// holds.
quint16 zr_fw::dataAlignment() const
{
    return u16Version >= FirstVersionWithAlignment ? u16Alignment : LegacyAlignment;
}

namespace {

// Whether the writer's stored bytes for an item equal the bytes it was read
// with: same stored size and scrambled run, same key and block addresses,
// and 0xFF padding (the only padding the writer makes).
bool storedBytesKept(const ZR_STORED_ITEM &stored, quint32 scrambleSize, quint32 address, quint16 key)
{
    // Another writer may have padded more: with blocks of 32 bytes, 10 bytes of data stored in 64
    // cannot be kept, as this writer stores them in 32.
    if (!stored.source || qint64(stored.storedSize) != paddedSize(qint64(stored.size)))
        return false;
    // scrambleSize may reach into the padding, while the run is compared over the data: 40 bytes
    // with 64 scrambled count as 40.
    const quint64 writerRunEnd = qMin<quint64>(scrambleSize, stored.size);
    const bool readerRun = stored.runStart < stored.runEnd;
    // When neither side scrambles anything, key and address play no part, so a plain item can be
    // kept even under a new package key.
    if ((readerRun || writerRunEnd > 0)
        && !(readerRun && stored.runStart == 0 && stored.runEnd == writerRunEnd && stored.runAddress == address
             && stored.key == key))
        return false;
    if (stored.size == stored.storedSize)
        return true;
    // The padding lies in the last block: rebuild that block as the writer
    // would and compare.
    const qint64 blockStart = qint64(stored.size) / DataPadding * DataPadding;
    // For 70 bytes stored in 96, with blocks of 32, the last block starts at 64 and holds 6 bytes
    // of data and 26 of padding.
    const qint64 blockLength = qint64(stored.storedSize) - blockStart;
    const char *bytes = stored.source->read(qint64(stored.offset) + blockStart, blockLength);
    // A failed read only rules out copying; it is not reported as an error here.
    if (!bytes)
        return false;
    const QByteArray asRead(bytes, int(blockLength));
    QByteArray rebuilt = asRead;
    const qint64 dataLength = qint64(stored.size) - blockStart;
    if (readerRun && qint64(stored.runEnd) > blockStart)
        zr_crypto::cd03_crc_encode(stored.key, rebuilt.data(), stored.runAddress + quint32(blockStart),
                                   qint64(stored.runEnd) - blockStart, zr_crypto::BlockForm);
    // The filler goes in before scrambling, because the writer's run may cover it: a run of 96
    // takes in the 26 padding bytes of a 70-byte item.
    std::memset(rebuilt.data() + dataLength, FillerByte, size_t(blockLength - dataLength));
    if (qint64(scrambleSize) > blockStart)
        zr_crypto::cd03_crc_encode(key, rebuilt.data(), address + quint32(blockStart),
                                   qMin<qint64>(scrambleSize, stored.storedSize) - blockStart, zr_crypto::BlockForm);
    return rebuilt == asRead;
}

} // namespace

// Gives the length of the scrambled run, which also goes into the file head. Types with a fixed
// rule are settled first; noScrambleOf() decides for the rest.
quint32 zr_fw::scrambleSizeOf(const ZR_PACKAGE_FILE_ITEM &item, quint32 u32StoredSize) const
{
    if (item.type == TypeTail)
        return 0;
    // The run never reaches past the stored bytes, whatever the attribute says.
    if (item.type == TypePartialRun)
        return qMin(item.attribute, u32StoredSize);
    // For these types the chip name decides alone, without regard to case, and a no-scramble rule
    // is not consulted.
    if (isChipRuleType(item.type))
        return qsChipName.compare(QLatin1String(PlainChipName), Qt::CaseInsensitive) == 0 ? 0 : u32StoredSize;
    return noScrambleOf(item) ? 0 : u32StoredSize;
}

// Just under 2 GiB for an image held in memory, just under 4 GiB for one written straight to a
// sink.
qint64 zr_fw::maxImageSize(bool bInMemory)
{
    return bInMemory ? qMin(FormatMaxImageSize, ByteArrayMaxSize) : FormatMaxImageSize;
}

// Lays out the image without writing it: items, extended items, then the tail, each with its
// offset, sizes and file head. plan is assigned after the size checks, so a refused layout leaves
// the caller's plan as it was. Item data is not read here, apart from the last block that
// storedBytesKept() may compare.
int zr_fw::planImage(ZR_FW_PLAN &plan)
{
    QByteArray tail(TailSize, '\0');
    const QByteArray keyData = zr_key::keyToByteArrayData(u16PackageKey, KeyEncodingSeed);
    std::memcpy(tail.data() + TailKeyDataOffset, keyData.constData(), TailKeyDataSize);
    // Covers the encoded key data, so it must follow the copy above.
    writeLE<quint16>(tail, TailKeyCrcOffset, zr_crypto::crc16(tail.constData() + TailKeyDataOffset, TailKeyDataSize));
    // replace() rather than memcpy: GCC at -O2 misreads the QByteArray
    // buffer as its empty header and warns about an overflow.
    tail.replace(TailMarkerOffset, TailMarkerSize, reinterpret_cast<const char *>(TailMarker), TailMarkerSize);
    writeText(tail, TailMagicOffset, TailMagicSize, qsMagic);

    // A tail among the items would end up in the image beside the new one.
    removeFileItem(TypeTail, QLatin1String(TailItemName));

    // Size everything first: refuse what the fields cannot describe, and
    // what the reader would refuse.
    const QList<ZR_PACKAGE_FILE_ITEM> &items = itemRecords();
    // The one extra head is the tail's.
    const qint64 headCount = qint64(items.size()) + extItems.size() + 1;
    const qint64 dataStart = alignedDataStart(headCount, dataAlignment());
    auto sizeOf = [](const QByteArray &data, const ZR_STORED_ITEM &stored) {
        return stored.pending() ? qint64(stored.size) : qint64(data.size());
    };
    qint64 imageSize = dataStart + TailSize;
    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(items))
        imageSize += paddedSize(sizeOf(item.data, item.stored));
    for (const ZR_PACKAGE_EXT_ITEM &ext : qAsConst(extItems))
        imageSize += paddedSize(sizeOf(ext.data, ext.stored));
    // Summed in 64 bits and tested here, so the casts of offsets and sizes to 32 bits below lose
    // nothing.
    if (headCount > MaxHeadCount || imageSize > FormatMaxImageSize) {
        return setError(ResultInvalid,
                        tr("ERROR: Package too large: %1 bytes in %2 file heads, the format holds at most %3 bytes "
                           "in %4 file heads")
                            .arg(QString::number(imageSize), QString::number(headCount),
                                 QString::number(FormatMaxImageSize), QString::number(MaxHeadCount)));
    }
    // The tail search needs this much; a smaller image would be refused by
    // every reader of the format, this one included.
    if (imageSize < MinimumImageSize) {
        return setError(ResultInvalid, tr("ERROR: Package too small: %1 bytes, a valid image has at least %2 bytes")
                                           .arg(QString::number(imageSize), QString::number(MinimumImageSize)));
    }

    plan = ZR_FW_PLAN();
    plan.key = u16PackageKey;
    plan.imageSize = imageSize;
    plan.items.reserve(int(headCount));
    qint64 offset = dataStart;
    quint16 index = 0;
    // Appends one planned item at the current offset and moves the offset past its stored bytes.
    // The pointer returned is for the caller to fill in fields of its type at once; it must not be
    // used after the next call, which appends to the same list.
    auto place = [&](quint8 type, const QString &name, const QByteArray &nameBytes, const QByteArray &data,
                     const ZR_STORED_ITEM &stored, bool scrambles, quint32 scrambleRule) {
        ZR_FW_PLANNED_ITEM p;
        p.offset = offset;
        p.size = sizeOf(data, stored);
        p.storedSize = paddedSize(p.size);
        p.scrambleSize = scrambles ? scrambleRule : 0;
        // The bytes of this type depend on where it lies in the image, so once it moves they can
        // no longer be copied if scrambled. Other types start at address 0 and can move freely.
        p.address = type == TypeOffsetKeyed ? quint32(offset) : 0;
        p.data = data;
        p.copyStored = storedBytesKept(stored, p.scrambleSize, p.address, u16PackageKey);
        // The source stays attached where the writer still needs it: to copy the stored bytes or
        // to fetch pending data. Otherwise the item is written from data.
        if (p.copyStored || stored.pending())
            p.stored = stored;
        p.head = QByteArray(FileHeadSize, '\0');
        writeLE<quint8>(p.head, HeadTypeOffset, type);
        writeLE<quint16>(p.head, HeadIndexOffset, index++);
        writeLE<quint32>(p.head, HeadOffsetOffset, quint32(p.offset));
        writeLE<quint32>(p.head, HeadSizeOffset, quint32(p.size));
        writeLE<quint32>(p.head, HeadStoredSizeOffset, quint32(p.storedSize));
        writeLE<quint32>(p.head, HeadScrambleSizeOffset, p.scrambleSize);
        writeTextKeeping(p.head, HeadNameOffset, HeadNameSize, name, nameBytes);
        offset += p.storedSize;
        plan.items.append(p);
        return &plan.items.last();
    };

    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(items)) {
        // Needed ahead of place(), because the scrambled run is measured against the padded size.
        const quint32 storedSize = quint32(paddedSize(sizeOf(item.data, item.stored)));
        ZR_FW_PLANNED_ITEM *p = place(item.type, item.name, item.nameBytes, item.data, item.stored, true,
                                      scrambleSizeOf(item, storedSize));
        if (isReserveType(item.type)) {
            writeLE<quint32>(p->head, HeadReserveAddressOffset, item.reserveAddress);
            writeLE<quint32>(p->head, HeadReserveSizeOffset, item.reserveSize);
            writeTextKeeping(p->head, HeadReserveNameOffset, HeadReserveNameSize, item.reserveName,
                             item.reserveNameBytes);
        }
    }
    for (const ZR_PACKAGE_EXT_ITEM &ext : qAsConst(extItems)) {
        // Extended items are stored as they are, which matches readImage() taking them without
        // descrambling.
        ZR_FW_PLANNED_ITEM *p = place(ext.type, ext.name, ext.nameBytes, ext.data, ext.stored, false, 0);
        writeLE<quint32>(p->head, HeadOffsetHighOffset, 0); // images stay below 4 GiB
        writeLE<quint32>(p->head, HeadExtParameter1Offset, ext.parameter1);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 4, ext.parameter2);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 8, ext.parameter3);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 12, ext.parameter4);
        writeTextKeeping(p->head, HeadExtTextOffset, HeadExtTextSize, ext.text, ext.textBytes);
    }
    // Must come last, as the tail is searched for in a window at the end of the image.
    place(TypeTail, QLatin1String(TailItemName), QByteArray(), tail, ZR_STORED_ITEM(), false, 0);
    return ResultOk;
}

// planImage() puts no data CRC into the heads, so the table is made in a callback, from the heads
// the writer hands over. On failure, the writer's reason is turned into this object's error.
bool zr_fw::writePlan(ZR_FW_PLAN &plan, ZR_FW_SINK &sink)
{
    ZR_FW_WRITER writer(*this, [&](const QList<QByteArray> &heads) {
        QByteArray bytes;
        generateFilesHead(bytes, heads, true);
        return bytes;
    });
    writer.setProgress(onProgress);
    // generateFilesHead() states the size of the image being written.
    i64PlannedImageSize = plan.imageSize;
    const bool written = writer.write(plan, sink);
    // Reset whatever the outcome, so that a later generateFilesHead() takes the size of qbaImage
    // again.
    i64PlannedImageSize = -1;
    if (written)
        return checkUnwrittenHeads(plan);
    const ZR_FW_WRITE_FAILURE &failure = writer.failure();
    qsOutputReason.clear();
    // Handled apart from the switch, whose messages name a head of the image read.
    if (failure.outside) {
        const bool readFailed = failure.kind == ZR_FW_WRITE_FAILURE::Kind::InputRead;
        refuseOutsideInput(failure.origin, readFailed ? &failure.reason : nullptr);
        return false;
    }
    switch (failure.kind) {
    case ZR_FW_WRITE_FAILURE::Kind::InputCrc: {
        // The bytes read now are not the bytes the image was checked with,
        // or never matched: the input is damaged, or changed during the run.
        const ZR_FW_HEAD_VIEW head = headOfImageRead(failure.headIndex);
        refuseImage(ResultInvalid, ZR_FW_CHECK::DataCrc,
                    tr("ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, computed 0x%5")
                        .arg(QString::number(head.index), QString::number(head.type), head.name,
                             hex16(failure.storedCrc), hex16(failure.computedCrc)),
                    &head);
        break;
    }
    case ZR_FW_WRITE_FAILURE::Kind::InputRead: {
        const ZR_FW_HEAD_VIEW head = headOfImageRead(failure.headIndex);
        refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError, tr("ERROR: Cannot read the image: %1").arg(failure.reason),
                    &head);
        break;
    }
    case ZR_FW_WRITE_FAILURE::Kind::Memory:
        setError(ResultInvalid, tr("ERROR: Not enough memory for a package of %1 bytes").arg(plan.imageSize));
        break;
    // No error is set for a failed sink. The callers notice this themselves, streamTo() from its
    // output and writeImageTo() from an error code that is still ResultOk.
    case ZR_FW_WRITE_FAILURE::Kind::Sink:
    case ZR_FW_WRITE_FAILURE::Kind::None:
        break;
    }
    return false;
}

// Without an image read, or after its data was checked, nothing is left to do.
bool zr_fw::checkUnwrittenHeads(const ZR_FW_PLAN &plan)
{
    if (!source || bDataChecked)
        return true;
    // The writer checked every head whose bytes it took; the others (the
    // tail record, removed items) are checked here, so an image the reader
    // would refuse is refused however it was edited.
    QVector<bool> written(lastDecode.heads.size(), false);
    for (const ZR_FW_PLANNED_ITEM &p : plan.items) {
        const int index = p.stored.headIndex;
        // A head counts as checked when the writer took its stored bytes, copied or still pending.
        // Replaced data has another source or none, so the head it took the place of is checked
        // below although its bytes are not in the output.
        if (p.stored.source == source && index >= 0 && index < written.size())
            written[index] = p.copyStored || !p.stored.loaded;
    }
    for (int i = 0; i < lastDecode.heads.size(); ++i) {
        if (written.at(i))
            continue;
        ZR_FW_DECODED_HEAD &decoded = lastDecode.heads[i];
        QString text;
        decoded.crcComputed = true;
        if (ZR_FW_READER::checkHeadData(*source, decoded.view, lastReadFailure, text, &decoded.computedDataCrc) != ResultOk) {
            setError(ResultInvalid, text);
            return false;
        }
    }
    return true;
}

// An index outside the table gives a head with just that index, so an error message can still be
// formed.
ZR_FW_HEAD_VIEW zr_fw::headOfImageRead(int i32Index) const
{
    if (i32Index >= 0 && i32Index < lastDecode.heads.size())
        return lastDecode.heads.at(i32Index).view;
    ZR_FW_HEAD_VIEW head;
    head.index = i32Index;
    return head;
}

// An empty array stands for failure, be it size, memory or a failed write.
QByteArray zr_fw::buildInMemory(ZR_FW_PLAN &plan)
{
    if (plan.imageSize > ByteArrayMaxSize)
        return QByteArray();
    QByteArray image;
    try {
        // Reserving the full size up front lets a lack of memory show before work is done, and
        // keeps the array from moving as it grows.
        image.reserve(int(plan.imageSize));
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
    // Before the first write; small images are left alone.
    zr_platform::adviseLargeBuffer(image.data(), size_t(image.capacity()));
    ZR_FW_MEMORY_SINK sink(image);
    if (!writePlan(plan, sink))
        return QByteArray();
    return image;
}

// A refused layout leaves an earlier plan and its image in place. Pending items are not read yet,
// so their sources must stay readable until the image is written.
int zr_fw::package()
{
    ZR_TRACE_FUNC("zr_fw::package");
    ZR_FW_PLAN newPlan;
    const int result = planImage(newPlan);
    if (result != ResultOk)
        return result;
    // The image is laid out now and written when it is asked for: by
    // outputFwFile() straight to its file, or in memory by image().
    plan = newPlan;
    bPlanned = true;
    // Makes the next image() build from the new plan.
    bImageBuilt = false;
    qbaImage.clear();
    clearError();
    return ResultOk; // only the entry is traced
}

// Builds on the first call after package(). The flag is set even if that fails, so the result
// stays empty until the next package(). Without a plan, the bytes given to unpackage() are
// returned.
const QByteArray &zr_fw::image() const
{
    if (bPlanned && !bImageBuilt) {
        auto *self = const_cast<zr_fw *>(this); // encrypt() and the table maker are traced, hence not const
        // writePlan() takes the plan by a reference it may change; the copy keeps plan fit for
        // another output.
        ZR_FW_PLAN work = self->plan;
        self->qbaImage = self->buildInMemory(work);
        self->bImageBuilt = true;
    }
    return qbaImage;
}

// Builds the table first and the header last, as the header carries the table's CRC.
int zr_fw::generateFilesHead(QByteArray &qbaOut, const QList<QByteArray> &heads, bool bScramble)
{
    ZR_TRACE_FUNC("zr_fw::generateFilesHead");
    QByteArray header(HeaderSize, '\0');
    writeLE<quint16>(header, HeaderHeadCountOffset, quint16(heads.size()));

    qbaOut.clear();
    qbaOut.reserve(HeaderSize + heads.size() * FileHeadSize);
    for (int i = 0; i < heads.size(); ++i) {
        // Heads are worked on in place in the output; a short head is
        // zero-filled so the table keeps its 80-byte stride.
        const int at = qbaOut.size();
        const QByteArray &head = heads.at(i);
        qbaOut.append(head.constData(), qMin(head.size(), FileHeadSize));
        // A head of 60 bytes gets 80 - 60 = 20 zero bytes; a longer one has been cut to 80 above.
        qbaOut.append(at + FileHeadSize - qbaOut.size(), '\0');
        // The index follows the position in the list, whatever the head held before.
        qToLittleEndian<quint16>(quint16(i), qbaOut.data() + at + HeadIndexOffset);
        if (bScramble)
            zr_crypto::cd03_crc_encode(u16PackageKey, qbaOut.data() + at, FileHeadSize, 0);
    }

    // While an image is being written, its size is the planned one.
    const qint64 imageSize = i64PlannedImageSize >= 0 ? i64PlannedImageSize : qbaImage.size();
    writeText(header, HeaderChipNameOffset, HeaderChipNameSize, qsChipName);
    if (u16Version >= FirstVersionWithAlignment)
        writeLE<quint16>(header, HeaderAlignmentOffset, u16Alignment);
    writeLE<quint16>(header, HeaderVersionOffset, u16Version);
    writeLE<quint32>(header, HeaderImageSizeOffset, quint32(imageSize));
    // Covers the table as it stands in qbaOut, so the scrambled heads when bScramble is set.
    writeLE<quint16>(header, HeaderTableCrcOffset, zr_crypto::crc16(qbaOut));
    // Taken after the other fields are in place and before the header is scrambled.
    writeLE<quint16>(header, HeaderCrcOffset,
                     zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset, HeaderCrcCoveredSize));
    if (bScramble)
        zr_crypto::cd03_crc_encode(u16PackageKey, header.data(), HeaderSize, 0);
    qbaOut.prepend(header);
    ZR_RETURN(0);
}

int zr_fw::streamToFile(const QString &qsPath)
{
    ZR_OutputFile output(qsPath);
    return streamTo(output, qsPath);
}

// qsName serves the messages only; the place written to is the output's.
int zr_fw::outputFwFile(ZR_OutputFile &output, const QString &qsName)
{
    ZR_TRACE_FUNC("zr_fw::outputFwFile");
    if (!bPlanned)
        ZR_RETURN(setError(ResultInvalid, QStringLiteral("ERROR: No image was laid out for %1").arg(qsName)));
    ZR_RETURN(streamTo(output, qsName));
}

int zr_fw::writeImageTo(ZR_FW_SINK &sink)
{
    if (!bPlanned)
        return setError(ResultInvalid, QStringLiteral("ERROR: No image was laid out"));
    // Cleared so that the code read after a failure comes from this run. If it is still ResultOk
    // then, the sink itself refused the bytes.
    clearError();
    ZR_FW_PLAN work = plan;
    if (writePlan(work, sink))
        return ResultOk;
    if (errorCode() != ResultOk)
        return errorCode();
    return setError(ResultShortWrite, QStringLiteral("ERROR: The image could not be written in full"));
}

// Commits the output only after writePlan() has succeeded, which includes the check of heads that
// were not written. On failure the output is discarded.
int zr_fw::streamTo(ZR_OutputFile &output, const QString &qsPath)
{
    qsOutputReason.clear();
    if (!output.open()) {
        qsOutputReason = output.reason();
        const int code = output.errorCode();
        return setError(code, tr("ERROR: Failed to create file( %1 ), error code=%2, error string=%3")
                                  .arg(qsPath, QString::number(code), output.reason()));
    }
    // The number of bytes written is not tracked here, hence the -1 in the message; the planned
    // size stands beside it.
    auto writeFailed = [&]() {
        qsOutputReason = output.reason();
        output.discard();
        return setError(ResultShortWrite, tr("ERROR: Failed to write file( %1 ), write bytes(%2)!=data bytes(%3)")
                                              .arg(qsPath, QString::number(-1), QString::number(plan.imageSize)));
    };
    // Afterwards the flag speaks of this run alone.
    bOutsideInputFailed = false;
    ZR_FW_PLAN work = plan;
    ZR_FW_FILE_SINK sink(output);
    if (!writePlan(work, sink)) {
        // An error in the output is a failed write. Otherwise an input was at fault, and
        // writePlan() has already set the code and text.
        if (output.errorCode() != 0)
            return writeFailed();
        output.discard();
        return errorCode();
    }
    // Every byte is written and checked. The output may replace the very
    // file that was read, which Windows refuses while it is open.
    if (source && source->isFile()) {
        const QFileInfo in(source->path());
        const QFileInfo out(output.path());
        // Canonical paths see through links and relative parts. They are empty for missing files,
        // so both must exist or two missing ones would compare equal.
        if (in.exists() && out.exists() && in.canonicalFilePath() == out.canonicalFilePath())
            source->release();
    }
    if (!output.commit())
        return writeFailed();
    return ResultOk;
}

// With a plan the image is streamed to the file and not built in memory first. Without one, the
// bytes held in qbaImage are written as they are.
int zr_fw::outputFwFile(const QString &qsPath)
{
    ZR_TRACE_FUNC("zr_fw::outputFwFile");
    if (bPlanned)
        ZR_RETURN(streamToFile(qsPath));
    // Whole or not at all; devices and pipes are written in place.
    ZR_OutputFile output(qsPath);
    if (!output.open()) {
        qsOutputReason = output.reason();
        const int code = output.errorCode();
        ZR_RETURN(setError(code, tr("ERROR: Failed to create file( %1 ), error code=%2, error string=%3")
                                     .arg(qsPath, QString::number(code), output.reason())));
    }
    // The commit is tried only after a full write, and a failure of either is reported the same
    // way.
    if (!output.write(qbaImage) || !output.commit()) {
        qsOutputReason = output.reason();
        ZR_RETURN(setError(ResultShortWrite, tr("ERROR: Failed to write file( %1 ), write bytes(%2)!=data bytes(%3)")
                                                 .arg(qsPath, QString::number(-1), QString::number(qbaImage.size()))));
    }
    qsOutputReason.clear();
    ZR_RETURN(ResultOk);
}

QByteArray zr_fw::packageData()
{
    return image();
}
