#include "zr_fw.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"
#include "zr_key.h"
#include "zr_output_file.h"
#include "zr_platform_memory.h"
#include "zr_trace.h"


#include <cstring>
#include <limits>
#include <new>
#include <thread>

using namespace zr_fw_layout;

namespace {

// Positions in the format are 32 bits wide; an image built in memory is
// also bounded by what one QByteArray holds.
constexpr qint64 FormatMaxImageSize = 0xFFFFFFFFLL;
constexpr qint64 ByteArrayMaxSize = std::numeric_limits<int>::max() - 64;

qint64 paddedSize(qint64 size)
{
    return (size + DataPadding - 1) / DataPadding * DataPadding;
}

qint64 alignedDataStart(qint64 headCount, quint16 alignment)
{
    const qint64 tableEnd = HeaderSize + headCount * FileHeadSize;
    if (alignment == 0)
        return tableEnd;
    return (tableEnd + alignment - 1) / alignment * alignment;
}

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

zr_fw::zr_fw(QObject *parent)
    : ZR_PACKAGE_FORMAT_COMMON(parent)
    , qsMagic(QStringLiteral("ZR_FW"))
    , qslAcceptedMagics{QStringLiteral("ZRFW"), QStringLiteral("ZR_FW")}
{
}

zr_fw::~zr_fw() = default;

QString zr_fw::tailMagic() const
{
    return readText(qbaTailInfo, TailMagicOffset, TailMagicSize);
}

bool zr_fw::hasTailInfo(const QByteArray &qbaData)
{
    const qint64 window = tailWindowLength(qbaData.size());
    return hasTailInfo(qbaData.constData() + qbaData.size() - window, window, qbaData.size());
}

bool zr_fw::hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength)
{
    ZR_TRACE_FUNC("zr_fw::hasTailInfo");
    bTailMagicRefused = false;
    if (!ZR_PACKAGE_FORMAT_COMMON::hasTailInfo(window, i64WindowLength, i64TotalLength))
        ZR_RETURN(false);
    bTailMagicRefused = !qslAcceptedMagics.contains(tailMagic(), Qt::CaseSensitive);
    ZR_RETURN(!bTailMagicRefused);
}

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

int zr_fw::unpackage(const QByteArray &qbaData)
{
    ZR_TRACE_FUNC("zr_fw::unpackage");
    fileSource.clear();
    openedHeads.clear();
    bStreamPlanned = false;
    const int result = readImage(ZR_FW_SOURCE::fromBytes(qbaData), true);
    if (result == ResultOk)
        qbaImage = qbaData;
    ZR_RETURN(result);
}

int zr_fw::openImage(const QString &qsPath)
{
    qbaImage.clear();
    fileSource.clear();
    openedHeads.clear();
    bStreamPlanned = false;
    bDataChecked = false;
    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> source = ZR_FW_SOURCE::fromFile(qsPath, &reason);
    if (!source)
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError,
                           tr("ERROR: Cannot read the image: %1").arg(qsPath + QStringLiteral(": ") + reason));
    const int result = readImage(source, false);
    if (result == ResultOk)
        fileSource = source;
    return result;
}

int zr_fw::verifyData()
{
    if (!fileSource || bDataChecked)
        return lastReadFailure.check == ZR_FW_CHECK::None ? ResultOk : ResultInvalid;
    bDataChecked = true;
    QString text;
    const int result = checkAllData(*fileSource, openedHeads, lastReadFailure, text);
    if (result != ResultOk)
        return setError(result, text);
    return ResultOk;
}

int zr_fw::checkHeadData(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, ZR_FW_READ_FAILURE &failure,
                         QString &qsText, quint16 *computedCrc)
{
    auto fail = [&](ZR_FW_CHECK check, const QString &text) {
        failure = ZR_FW_READ_FAILURE();
        failure.check = check;
        failure.headIndex = head.index;
        failure.type = head.type;
        failure.name = head.name;
        qsText = text;
        return int(ResultInvalid);
    };
    quint16 crc = 0;
    const qint64 storedSize = qint64(head.storedSize);
    for (qint64 at = 0; at < storedSize; at += SliceSize) {
        const qint64 length = qMin(SliceSize, storedSize - at);
        const char *bytes = source.read(qint64(head.offset) + at, length);
        if (!bytes)
            return fail(ZR_FW_CHECK::ReadError, tr("ERROR: Cannot read the image: %1").arg(source.errorString()));
        crc = zr_crypto::crc16(bytes, length, crc);
    }
    if (computedCrc)
        *computedCrc = crc;
    if (!zr_crypto::crcMatches(crc, head.dataCrc))
        return fail(ZR_FW_CHECK::DataCrc,
                    tr("ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, computed 0x%5")
                        .arg(QString::number(head.index), QString::number(head.type), head.name, hex16(head.dataCrc),
                             hex16(crc)));
    return ResultOk;
}

int zr_fw::checkAllData(ZR_FW_SOURCE &source, const QVector<ZR_FW_HEAD_VIEW> &heads, ZR_FW_READ_FAILURE &failure,
                        QString &qsText)
{
    for (const ZR_FW_HEAD_VIEW &head : heads) {
        const int result = checkHeadData(source, head, failure, qsText);
        if (result != ResultOk)
            return result;
    }
    return ResultOk;
}

int zr_fw::readImage(const QSharedPointer<ZR_FW_SOURCE> &sourceRef, bool bCheckData)
{
    ZR_FW_SOURCE &source = *sourceRef;
    lastReadFailure = ZR_FW_READ_FAILURE();
    lastDecode = ZR_FW_DECODE();
    const qint64 length = source.size();
    auto refuseRead = [&]() {
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError,
                           tr("ERROR: Cannot read the image: %1").arg(source.errorString()));
    };

    // Cleared first, so that afterwards it tells a missing marker from a bad key CRC.
    qbaTailInfo.clear();
    const qint64 window = tailWindowLength(length);
    const char *windowBytes = source.read(length - window, window);
    if (!windowBytes)
        return refuseRead();
    if (!hasTailInfo(windowBytes, window, length)) {
        if (length < MinimumImageSize)
            return refuseImage(ResultInvalid, ZR_FW_CHECK::ImageTooShort,
                               tr("ERROR: No valid tail record: the image has %1 bytes, fewer than %2")
                                   .arg(QString::number(length), QString::number(MinimumImageSize)));
        if (qbaTailInfo.isEmpty())
            return refuseImage(ResultInvalid, ZR_FW_CHECK::TailMarker,
                               tr("ERROR: No valid tail record: no tail marker found at the end of the image"));
        if (!bTailMagicRefused)
            return refuseImage(ResultInvalid, ZR_FW_CHECK::TailKeyCrc,
                               tr("ERROR: No valid tail record: the key CRC of the tail record does not match"));
        return refuseImage(ResultInvalid, ZR_FW_CHECK::TailMagic,
                           tr("ERROR: No valid tail record: magic \"%1\" is not accepted").arg(tailMagic()));
    }
    qsMagic = tailMagic();

    // The tail check made sure of at least 512 bytes, so the header is there.
    const char *headerBytes = source.read(0, HeaderSize);
    if (!headerBytes)
        return refuseRead();
    ZR_FW_HEADER_VIEW &header = lastDecode.header;
    lastDecode.hasHeader = zr_fw_head_table::readHeader(QByteArray(headerBytes, HeaderSize), u16PackageKey, header);
    if (!zr_crypto::crcMatches(header.computedHeaderCrc, header.headerCrc))
        return refuseImage(ResultInvalid, ZR_FW_CHECK::HeaderCrc,
                           tr("ERROR: Header CRC mismatch: stored 0x%1, computed 0x%2")
                               .arg(hex16(header.headerCrc), hex16(header.computedHeaderCrc)));
    // Also refuses, promptly, files beyond the 32-bit size the header can state.
    if (header.imageSize != quint64(length))
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ImageSize,
                           tr("ERROR: Header image size differs from the file size: header %1 bytes, file %2 bytes")
                               .arg(QString::number(header.imageSize), QString::number(length)));
    const quint16 version = header.version;
    if (version > MaxVersion)
        return refuseImage(ResultNewerFormat, ZR_FW_CHECK::Version,
                           tr("ERROR: Image version %1 is newer than supported").arg(version));
    qsChipName = header.chipName;

    const qint64 headCount = header.headCount;
    const qint64 tableEnd = zr_fw_head_table::tableEnd(headCount);
    if (tableEnd > length)
        return refuseImage(ResultInvalid, ZR_FW_CHECK::TableRange,
                           tr("ERROR: File-head table reaches past the end: %1 file heads end at byte %2, "
                              "the image has %3 bytes")
                               .arg(QString::number(headCount), QString::number(tableEnd), QString::number(length)));
    const char *tableBytes = source.read(0, tableEnd);
    if (!tableBytes)
        return refuseRead();
    const QByteArray table(tableBytes, int(tableEnd));
    const quint16 tableCrc = zr_crypto::crc16(table.constData() + HeaderSize, tableEnd - HeaderSize);
    lastDecode.tableChecked = true;
    lastDecode.computedTableCrc = tableCrc;
    if (!zr_crypto::crcMatches(tableCrc, header.tableCrc))
        return refuseImage(ResultInvalid, ZR_FW_CHECK::TableCrc,
                           tr("ERROR: File-head table CRC mismatch: stored 0x%1, computed 0x%2")
                               .arg(hex16(header.tableCrc), hex16(tableCrc)));

    u16Version = version;
    if (version >= FirstVersionWithAlignment)
        u16Alignment = header.alignment;

    noScramble.clear();
    itemList.clear();
    extItems.clear();
    QVector<ZR_FW_HEAD_VIEW> heads;
    heads.reserve(int(headCount));
    lastDecode.heads.reserve(int(headCount));

    for (int i = 0; i < headCount; ++i) {
        lastDecode.heads.append(ZR_FW_DECODED_HEAD());
        ZR_FW_DECODED_HEAD &decodedHead = lastDecode.heads.last();
        ZR_FW_HEAD_VIEW &head = decodedHead.view;
        zr_fw_head_table::readHead(table, u16PackageKey, i, head); // the table lies inside, checked above
        const quint8 type = head.type;
        decodedHead.dataInside = zr_fw_head_table::dataInside(head, length);

        // Everything a head points at must lie inside the bytes read.
        if (!decodedHead.dataInside)
            return refuseImage(ResultInvalid, ZR_FW_CHECK::HeadRange,
                               tr("ERROR: File head %1 (type %2, %3) points outside the image: offset %4, "
                                  "stored size %5, size %6, image %7 bytes")
                                   .arg(QString::number(i), QString::number(type), head.name,
                                        QString::number(head.offset), QString::number(head.storedSize),
                                        QString::number(head.size), QString::number(length)),
                               &head);
        if (bCheckData) {
            QString text;
            decodedHead.crcComputed = true;
            if (checkHeadData(source, head, lastReadFailure, text, &decodedHead.computedDataCrc) != ResultOk)
                return setError(ResultInvalid, text);
        }
        heads.append(head);
        if (type == TypeTail)
            continue;

        // The item's bytes stay in the source; this says where and how the
        // reader descrambles them.
        ZR_STORED_ITEM stored;
        stored.source = sourceRef;
        stored.offset = head.offset;
        stored.size = head.size;
        stored.storedSize = head.storedSize;
        stored.dataCrc = head.dataCrc;
        stored.key = u16PackageKey;
        stored.scrambleOffset = head.scrambleOffset;
        stored.scrambleSize = head.scrambleSize;
        stored.loaded = head.size == 0;

        const QByteArray plainHead = [&] {
            QByteArray bytes = table.mid(int(zr_fw_head_table::tableEnd(i)), FileHeadSize);
            zr_crypto::cd03_crc_encode(u16PackageKey, bytes.data(), FileHeadSize, 0);
            return bytes;
        }();

        if (isExtendedType(type)) {
            ZR_PACKAGE_EXT_ITEM ext;
            ext.offset = head.offset;
            ext.size = head.size;
            ext.type = type;
            ext.name = head.name;
            ext.nameBytes = readTextBytes(plainHead, HeadNameOffset, HeadNameSize);
            ext.parameter1 = head.parameters[0];
            ext.parameter2 = head.parameters[1];
            ext.parameter3 = head.parameters[2];
            ext.parameter4 = head.parameters[3];
            ext.text = head.text;
            ext.textBytes = readTextBytes(plainHead, HeadExtTextOffset, HeadExtTextSize);
            ext.stored = stored; // stored as is, never descrambled
            extItems.append(ext);
            continue;
        }

        const quint64 scrambleOffset = head.scrambleOffset;
        const quint64 scrambleSize = head.scrambleSize;
        if (!zr_fw_head_table::scrambleRunInside(head))
            return refuseImage(ResultInvalid, ZR_FW_CHECK::ScrambleRun,
                               tr("ERROR: Scrambled run of file head %1 (type %2, %3) leaves its data: run at %4, "
                                  "%5 bytes, stored size %6")
                                   .arg(QString::number(i), QString::number(type), head.name,
                                        QString::number(scrambleOffset), QString::number(scrambleSize),
                                        QString::number(head.storedSize)),
                               &head);
        // Padding past size is never needed, so the run is descrambled only
        // as far as the data reaches.
        if (scrambleSize != 0 && scrambleOffset < head.size) {
            stored.runStart = scrambleOffset;
            stored.runEnd = qMin(scrambleOffset + scrambleSize, head.size);
            stored.runAddress = type == TypeOffsetKeyed ? quint32(head.offset) : 0;
        }

        ZR_PACKAGE_FILE_ITEM item;
        item.offset = quint32(head.offset);
        item.storedSize = quint32(head.storedSize);
        item.type = type;
        item.name = head.name;
        item.nameBytes = readTextBytes(plainHead, HeadNameOffset, HeadNameSize);
        item.attribute = type == TypePartialRun ? quint32(scrambleSize) : 0;
        if (isReserveType(type)) {
            item.reserveAddress = head.reserveAddress;
            item.reserveSize = head.reserveSize;
            item.reserveName = head.reserveName;
            item.reserveNameBytes = readTextBytes(plainHead, HeadReserveNameOffset, HeadReserveNameSize);
        }
        item.stored = stored;
        noScramble.insert(ZR_FILE_ITEM_KEY(type, head.name), scrambleSize == 0);
        itemList.append(item);
    }

    if (!bCheckData)
        openedHeads = heads;
    bDataChecked = bCheckData;
    clearError();
    return ResultOk;
}

const QList<ZR_PACKAGE_EXT_ITEM> &zr_fw::extendedItems() const
{
    auto *self = const_cast<zr_fw *>(this); // the bytes are read through the traced decrypt() path
    for (ZR_PACKAGE_EXT_ITEM &ext : self->extItems) {
        if (ext.stored.pending())
            self->loadStoredData(ext.data, ext.stored);
    }
    return extItems;
}

void zr_fw::setExtendedItems(const QList<ZR_PACKAGE_EXT_ITEM> &items)
{
    extItems = items;
    // A caller's records hold their data; what they were read as no longer counts.
    for (ZR_PACKAGE_EXT_ITEM &ext : extItems)
        ext.stored = ZR_STORED_ITEM();
}

int zr_fw::setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront)
{
    ZR_TRACE_FUNC("zr_fw::setFileItem");
    const int result = ZR_PACKAGE_FORMAT_COMMON::setFileItem(item, bAtFront);
    setErrorCode(result);
    ZR_RETURN(result);
}

int zr_fw::setFileItemNoEnc(int i32Type, const QString &qsName, bool bNoEncrypt)
{
    noScramble.insert(ZR_FILE_ITEM_KEY(quint8(i32Type), qsName), bNoEncrypt);
    return ResultOk;
}

// One entry of the image being written, in table order.
struct ZR_FW_PLANNED_ITEM
{
    QByteArray head;          // plain; the data CRC goes in once known
    qint64 offset = 0;
    qint64 size = 0;
    qint64 storedSize = 0;
    quint32 scrambleSize = 0; // the first scrambleSize stored bytes are scrambled
    quint32 address = 0;      // block address of the first stored byte
    QByteArray data;          // the bytes in memory, unless stored says where they lie
    ZR_STORED_ITEM stored;    // source set: the bytes are still in the image read
    bool copyStored = false;  // the stored bytes as read are the bytes to write
};

// Where the writer puts an image: a byte array, an output file, or nowhere
// (a first pass that only learns the data CRCs).
class ZR_FW_SINK
{
public:
    virtual ~ZR_FW_SINK() = default;
    virtual bool write(const char *data, qint64 length) = 0;
    // Only where seekable(): fills in bytes already written.
    virtual bool writeAt(qint64 offset, const char *data, qint64 length) = 0;
    virtual bool seekable() const = 0;
    // Stored bytes of the image read, unchanged.
    virtual bool copyFrom(ZR_FW_SOURCE &source, qint64 offset, qint64 length)
    {
        for (qint64 at = 0; at < length; at += SliceSize) {
            const qint64 n = qMin(SliceSize, length - at);
            const char *bytes = source.read(offset + at, n);
            if (!bytes || !write(bytes, n))
                return false;
        }
        return true;
    }
};

namespace {

class ZR_FW_MEMORY_SINK : public ZR_FW_SINK
{
public:
    explicit ZR_FW_MEMORY_SINK(QByteArray &image) : bytes(image) {}
    bool write(const char *data, qint64 length) override
    {
        bytes.append(data, int(length));
        return true;
    }
    bool writeAt(qint64 offset, const char *data, qint64 length) override
    {
        std::memcpy(bytes.data() + offset, data, size_t(length));
        return true;
    }
    bool seekable() const override { return true; }

private:
    QByteArray &bytes;
};

class ZR_FW_DISCARD_SINK : public ZR_FW_SINK
{
public:
    bool write(const char *, qint64) override { return true; }
    bool writeAt(qint64, const char *, qint64) override { return true; }
    bool seekable() const override { return true; }
    bool copyFrom(ZR_FW_SOURCE &, qint64, qint64) override { return true; }
};

class ZR_FW_FILE_SINK : public ZR_FW_SINK
{
public:
    explicit ZR_FW_FILE_SINK(ZR_OutputFile &file) : output(file) {}
    bool write(const char *data, qint64 length) override { return output.write(data, length); }
    bool writeAt(qint64 offset, const char *data, qint64 length) override
    {
        return output.writeAt(offset, data, length);
    }
    bool seekable() const override { return output.seekable(); }
    // File to file inside the system, without passing through this process.
    bool copyFrom(ZR_FW_SOURCE &source, qint64 offset, qint64 length) override
    {
        if (!source.isFile())
            return ZR_FW_SINK::copyFrom(source, offset, length);
        return output.copyFrom(source.file(), offset, length);
    }

private:
    ZR_OutputFile &output;
};

// Whether the writer's stored bytes for an item equal the bytes it was read
// with: same stored size and scrambled run, same key and block addresses,
// and 0xFF padding (the only padding the writer makes).
bool storedBytesKept(const ZR_STORED_ITEM &stored, quint32 scrambleSize, quint32 address, quint16 key)
{
    if (!stored.source || qint64(stored.storedSize) != paddedSize(qint64(stored.size)))
        return false;
    const quint64 writerRunEnd = qMin<quint64>(scrambleSize, stored.size);
    const bool readerRun = stored.runStart < stored.runEnd;
    if ((readerRun || writerRunEnd > 0)
        && !(readerRun && stored.runStart == 0 && stored.runEnd == writerRunEnd && stored.runAddress == address
             && stored.key == key))
        return false;
    if (stored.size == stored.storedSize)
        return true;
    // The padding lies in the last block: rebuild that block as the writer
    // would and compare.
    const qint64 blockStart = qint64(stored.size) / DataPadding * DataPadding;
    const qint64 blockLength = qint64(stored.storedSize) - blockStart;
    const char *bytes = stored.source->read(qint64(stored.offset) + blockStart, blockLength);
    if (!bytes)
        return false;
    const QByteArray asRead(bytes, int(blockLength));
    QByteArray rebuilt = asRead;
    const qint64 dataLength = qint64(stored.size) - blockStart;
    if (readerRun && qint64(stored.runEnd) > blockStart)
        zr_crypto::cd03_crc_encode(stored.key, rebuilt.data(), stored.runAddress + quint32(blockStart),
                                   qint64(stored.runEnd) - blockStart, zr_crypto::BlockForm);
    std::memset(rebuilt.data() + dataLength, FillerByte, size_t(blockLength - dataLength));
    if (qint64(scrambleSize) > blockStart)
        zr_crypto::cd03_crc_encode(key, rebuilt.data(), address + quint32(blockStart),
                                   qMin<qint64>(scrambleSize, stored.storedSize) - blockStart, zr_crypto::BlockForm);
    return rebuilt == asRead;
}

} // namespace

quint32 zr_fw::scrambleSizeOf(const ZR_PACKAGE_FILE_ITEM &item, quint32 u32StoredSize) const
{
    if (item.type == TypeTail)
        return 0;
    // The run never reaches past the stored bytes, whatever the attribute says.
    if (item.type == TypePartialRun)
        return qMin(item.attribute, u32StoredSize);
    if (isChipRuleType(item.type))
        return qsChipName.compare(QLatin1String(PlainChipName), Qt::CaseInsensitive) == 0 ? 0 : u32StoredSize;
    return noScramble.value(ZR_FILE_ITEM_KEY(item), false) ? 0 : u32StoredSize;
}

qint64 zr_fw::maxImageSize(bool bInMemory)
{
    return bInMemory ? qMin(FormatMaxImageSize, ByteArrayMaxSize) : FormatMaxImageSize;
}

int zr_fw::planImage(bool bInMemory, QVector<ZR_FW_PLANNED_ITEM> &plan, QByteArray &qbaTail, qint64 &i64ImageSize)
{
    QByteArray tail(TailSize, '\0');
    const QByteArray keyData = zr_key::keyToByteArrayData(u16PackageKey, KeyEncodingSeed);
    std::memcpy(tail.data() + TailKeyDataOffset, keyData.constData(), TailKeyDataSize);
    writeLE<quint16>(tail, TailKeyCrcOffset, zr_crypto::crc16(tail.constData() + TailKeyDataOffset, TailKeyDataSize));
    // replace() rather than memcpy: GCC at -O2 misreads the QByteArray
    // buffer as its empty header and warns about an overflow.
    tail.replace(TailMarkerOffset, TailMarkerSize, reinterpret_cast<const char *>(TailMarker), TailMarkerSize);
    writeText(tail, TailMagicOffset, TailMagicSize, qsMagic);

    removeFileItem(TypeTail, QLatin1String(TailItemName));

    // Size everything first: refuse what the fields cannot describe.
    const qint64 headCount = qint64(itemList.size()) + extItems.size() + 1;
    const qint64 dataStart = alignedDataStart(headCount, u16Alignment);
    auto sizeOf = [](const QByteArray &data, const ZR_STORED_ITEM &stored) {
        return stored.pending() ? qint64(stored.size) : qint64(data.size());
    };
    qint64 imageSize = dataStart + TailSize;
    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(itemList))
        imageSize += paddedSize(sizeOf(item.data, item.stored));
    for (const ZR_PACKAGE_EXT_ITEM &ext : qAsConst(extItems))
        imageSize += paddedSize(sizeOf(ext.data, ext.stored));
    const qint64 maxSize = maxImageSize(bInMemory);
    if (headCount > MaxHeadCount || imageSize > maxSize) {
        return setError(ResultInvalid,
                        tr("ERROR: Package too large: %1 bytes in %2 file heads, the format holds at most %3 bytes "
                           "in %4 file heads")
                            .arg(QString::number(imageSize), QString::number(headCount), QString::number(maxSize),
                                 QString::number(MaxHeadCount)));
    }

    plan.clear();
    plan.reserve(int(headCount));
    qint64 offset = dataStart;
    quint16 index = 0;
    auto place = [&](quint8 type, const QString &name, const QByteArray &nameBytes, const QByteArray &data,
                     const ZR_STORED_ITEM &stored, bool scrambles, quint32 scrambleRule) {
        ZR_FW_PLANNED_ITEM p;
        p.offset = offset;
        p.size = sizeOf(data, stored);
        p.storedSize = paddedSize(p.size);
        p.scrambleSize = scrambles ? scrambleRule : 0;
        p.address = type == TypeOffsetKeyed ? quint32(offset) : 0;
        p.data = data;
        p.copyStored = storedBytesKept(stored, p.scrambleSize, p.address, u16PackageKey);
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
        plan.append(p);
        return &plan.last();
    };

    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(itemList)) {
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
        ZR_FW_PLANNED_ITEM *p = place(ext.type, ext.name, ext.nameBytes, ext.data, ext.stored, false, 0);
        writeLE<quint32>(p->head, HeadOffsetHighOffset, 0); // images stay below 4 GiB
        writeLE<quint32>(p->head, HeadExtParameter1Offset, ext.parameter1);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 4, ext.parameter2);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 8, ext.parameter3);
        writeLE<quint32>(p->head, HeadExtParameter1Offset + 12, ext.parameter4);
        writeTextKeeping(p->head, HeadExtTextOffset, HeadExtTextSize, ext.text, ext.textBytes);
    }
    place(TypeTail, QLatin1String(TailItemName), QByteArray(), tail, ZR_STORED_ITEM(), false, 0);

    qbaTail = tail;
    i64ImageSize = imageSize;
    return ResultOk;
}

bool zr_fw::writeImage(ZR_FW_SINK &sink, ZR_FW_SOURCE *source, QVector<ZR_FW_PLANNED_ITEM> &plan,
                       const QByteArray &qbaTail, qint64 i64ImageSize)
{
    Q_UNUSED(qbaTail);
    // A sink that cannot go back gets the header and table first, so every
    // data CRC must be known already (from a pass into a discarding sink).
    const bool tableFirst = !sink.seekable();
    const qint64 dataStart = plan.isEmpty() ? 0 : plan.first().offset;
    i64PlannedImageSize = i64ImageSize;
    auto table = [&]() {
        QList<QByteArray> heads;
        heads.reserve(plan.size());
        for (const ZR_FW_PLANNED_ITEM &p : qAsConst(plan))
            heads.append(p.head);
        QByteArray bytes;
        generateFilesHead(bytes, heads, true);
        return bytes;
    };
    bool ok = true;
    if (tableFirst) {
        QByteArray start = table();
        start.append(int(dataStart - start.size()), FillerByte);
        ok = sink.write(start.constData(), start.size());
    } else {
        const QByteArray filler(int(dataStart), FillerByte);
        ok = sink.write(filler.constData(), filler.size());
    }

    QByteArray work(int(SliceSize), Qt::Uninitialized);
    uchar *buffer = reinterpret_cast<uchar *>(work.data());
    for (int n = 0; ok && n < plan.size(); ++n) {
        ZR_FW_PLANNED_ITEM &p = plan[n];
        ZR_FW_SOURCE *from = source ? source : p.stored.source.data();
        if (p.copyStored) {
            // Checked by the reader, so the CRC as read is the CRC written.
            writeLE<quint16>(p.head, HeadDataCrcOffset, p.stored.dataCrc);
            ok = sink.copyFrom(*from, qint64(p.stored.offset), p.storedSize);
            continue;
        }
        // A run that does not start on a block of the item (other writers)
        // cannot be worked on in aligned slices: such an item is read whole.
        QByteArray data = p.data;
        bool fromSource = p.stored.pending();
        if (fromSource && p.stored.runStart % DataPadding != 0) {
            ZR_STORED_ITEM stored = p.stored;
            stored.source = from == p.stored.source.data() ? p.stored.source
                                                           : QSharedPointer<ZR_FW_SOURCE>(source, [](ZR_FW_SOURCE *) {});
            if (!loadStoredData(data, stored)) {
                ok = false;
                break;
            }
            fromSource = false;
        }
        // One pass per slice: the data (descrambled as the reader does when
        // it comes from the image read), 0xFF padding, scrambling, CRC.
        quint16 crc = 0;
        for (qint64 at = 0; ok && at < p.storedSize; at += SliceSize) {
            const qint64 length = qMin(SliceSize, p.storedSize - at);
            const qint64 dataLength = qBound<qint64>(0, p.size - at, length);
            if (fromSource) {
                const char *bytes = from->read(qint64(p.stored.offset) + at, dataLength);
                if (!bytes) {
                    ok = false;
                    break;
                }
                std::memcpy(buffer, bytes, size_t(dataLength));
                const qint64 runFrom = qMax<qint64>(at, qint64(p.stored.runStart));
                const qint64 runTo = qMin<qint64>(at + dataLength, qint64(p.stored.runEnd));
                if (runFrom < runTo)
                    decrypt(p.stored.key, buffer + (runFrom - at), runTo - runFrom,
                            p.stored.runAddress + quint32(runFrom - qint64(p.stored.runStart)));
            } else {
                std::memcpy(buffer, data.constData() + at, size_t(dataLength));
            }
            std::memset(buffer + dataLength, FillerByte, size_t(length - dataLength));
            if (at < p.scrambleSize)
                encrypt(u16PackageKey, buffer, qMin<qint64>(length, p.scrambleSize - at), p.address + quint32(at));
            crc = zr_crypto::crc16(buffer, length, crc);
            ok = sink.write(work.constData(), length);
        }
        writeLE<quint16>(p.head, HeadDataCrcOffset, crc);
    }

    if (ok && !tableFirst) {
        const QByteArray bytes = table();
        ok = sink.writeAt(0, bytes.constData(), bytes.size());
    }
    i64PlannedImageSize = -1;
    return ok;
}

QByteArray zr_fw::buildInMemory(QVector<ZR_FW_PLANNED_ITEM> &plan, const QByteArray &qbaTail, qint64 i64ImageSize)
{
    QByteArray image;
    try {
        image.reserve(int(i64ImageSize));
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
    // Before the first write; small images are left alone.
    zr_platform::adviseLargeBuffer(image.data(), size_t(image.capacity()));
    ZR_FW_MEMORY_SINK sink(image);
    if (!writeImage(sink, nullptr, plan, qbaTail, i64ImageSize))
        return QByteArray();
    return image;
}

int zr_fw::package()
{
    ZR_TRACE_FUNC("zr_fw::package");
    const bool inMemory = !fileSource;
    QVector<ZR_FW_PLANNED_ITEM> plan;
    QByteArray tail;
    qint64 imageSize = 0;
    const int result = planImage(inMemory, plan, tail, imageSize);
    if (result != ResultOk)
        return result;
    if (!inMemory) {
        plannedItems = plan;
        qbaPlannedTail = tail;
        i64StreamImageSize = imageSize;
        bStreamPlanned = true;
        qbaImage.clear();
        clearError();
        return ResultOk; // only the entry is traced
    }
    QByteArray image = buildInMemory(plan, tail, imageSize);
    if (image.size() != imageSize)
        return setError(ResultInvalid, tr("ERROR: Not enough memory for a package of %1 bytes").arg(imageSize));
    qbaImage = image;
    clearError();
    return ResultOk; // only the entry is traced
}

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
        qbaOut.append(at + FileHeadSize - qbaOut.size(), '\0');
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
    writeLE<quint16>(header, HeaderTableCrcOffset, zr_crypto::crc16(qbaOut));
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
    qsOutputReason.clear();
    if (!output.open()) {
        qsOutputReason = output.reason();
        const int code = output.errorCode();
        return setError(code, tr("ERROR: Failed to create file( %1 ), error code=%2, error string=%3")
                                  .arg(qsPath, QString::number(code), output.reason()));
    }
    auto writeFailed = [&]() {
        qsOutputReason = output.reason();
        output.discard();
        return setError(ResultShortWrite, tr("ERROR: Failed to write file( %1 ), write bytes(%2)!=data bytes(%3)")
                                              .arg(qsPath, QString::number(-1),
                                                   QString::number(i64StreamImageSize)));
    };
    auto inputFailed = [&](ZR_FW_SOURCE &source) {
        output.discard();
        return refuseImage(ResultInvalid, ZR_FW_CHECK::ReadError,
                           tr("ERROR: Cannot read the image: %1").arg(source.errorString()));
    };

    // The writer reads through a handle of its own, so that on a file it can
    // be written while the data is checked beside it.
    const QSharedPointer<ZR_FW_SOURCE> writerSource = fileSource->another();
    if (!writerSource)
        return inputFailed(*fileSource);
    QVector<ZR_FW_PLANNED_ITEM> plan = plannedItems;
    bool written = false;
    if (output.seekable() && !bDataChecked) {
        // Both cores: the data CRCs are checked while the new image is
        // written; the output becomes the file only once both passed.
        ZR_FW_READ_FAILURE failure;
        QString text;
        int checked = ResultOk;
        std::thread checker([&]() { checked = checkAllData(*fileSource, openedHeads, failure, text); });
        ZR_FW_FILE_SINK sink(output);
        written = writeImage(sink, writerSource.data(), plan, qbaPlannedTail, i64StreamImageSize);
        checker.join();
        bDataChecked = true;
        if (checked != ResultOk) {
            output.discard();
            lastReadFailure = failure;
            return setError(checked, text);
        }
    } else {
        // A pipe or a device takes every byte at once: nothing goes out
        // before the input has passed all its checks.
        if (verifyData() != ResultOk) {
            output.discard();
            return ResultInvalid;
        }
        if (!output.seekable()) {
            ZR_FW_DISCARD_SINK crcPass;
            if (!writeImage(crcPass, writerSource.data(), plan, qbaPlannedTail, i64StreamImageSize))
                return inputFailed(*writerSource);
        }
        ZR_FW_FILE_SINK sink(output);
        written = writeImage(sink, writerSource.data(), plan, qbaPlannedTail, i64StreamImageSize);
    }
    if (!written)
        return output.errorCode() != 0 ? writeFailed() : inputFailed(*writerSource);
    if (!output.commit())
        return writeFailed();
    return ResultOk;
}

int zr_fw::outputFwFile(const QString &qsPath)
{
    ZR_TRACE_FUNC("zr_fw::outputFwFile");
    if (bStreamPlanned)
        ZR_RETURN(streamToFile(qsPath));
    // Whole or not at all; devices and pipes are written in place.
    ZR_OutputFile output(qsPath);
    if (!output.open()) {
        qsOutputReason = output.reason();
        const int code = output.errorCode();
        ZR_RETURN(setError(code, tr("ERROR: Failed to create file( %1 ), error code=%2, error string=%3")
                                     .arg(qsPath, QString::number(code), output.reason())));
    }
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
    // An image laid out for streaming is built in memory only when asked for.
    if (bStreamPlanned && qbaImage.isEmpty()) {
        if (i64StreamImageSize > maxImageSize(true))
            return QByteArray();
        QVector<ZR_FW_PLANNED_ITEM> plan = plannedItems;
        qbaImage = buildInMemory(plan, qbaPlannedTail, i64StreamImageSize);
    }
    return qbaImage;
}
