#include "zr_fw.h"

#include "zr_crypto.h"
#include "zr_key.h"
#include "zr_output_file.h"
#include "zr_platform_memory.h"
#include "zr_trace.h"


#include <cstring>
#include <limits>
#include <new>

using namespace zr_fw_layout;

namespace {

// Positions in the format are 32 bits wide, and the image is built in one
// QByteArray; whichever is smaller bounds what package() can produce.
constexpr qint64 FormatMaxImageSize = 0xFFFFFFFFLL;
constexpr qint64 ByteArrayMaxSize = std::numeric_limits<int>::max() - 64;
constexpr qint64 MaxImageSize = FormatMaxImageSize < ByteArrayMaxSize ? FormatMaxImageSize : ByteArrayMaxSize;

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
constexpr qint64 SliceSize = 64 * 1024;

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
    ZR_TRACE_FUNC("zr_fw::hasTailInfo");
    bTailMagicRefused = false;
    if (!ZR_PACKAGE_FORMAT_COMMON::hasTailInfo(qbaData))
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
    lastReadFailure = ZR_FW_READ_FAILURE();
    const qint64 length = qbaData.size();
    // Cleared first, so that afterwards it tells a missing marker from a bad key CRC.
    qbaTailInfo.clear();
    if (!hasTailInfo(qbaData)) {
        if (length < MinimumImageSize)
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::ImageTooShort,
                                  tr("ERROR: No valid tail record: the image has %1 bytes, fewer than %2")
                                      .arg(QString::number(length), QString::number(MinimumImageSize))));
        if (qbaTailInfo.isEmpty())
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::TailMarker,
                                  tr("ERROR: No valid tail record: no tail marker found at the end of the image")));
        if (!bTailMagicRefused)
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::TailKeyCrc,
                                  tr("ERROR: No valid tail record: the key CRC of the tail record does not match")));
        ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::TailMagic,
                              tr("ERROR: No valid tail record: magic \"%1\" is not accepted").arg(tailMagic())));
    }
    qsMagic = tailMagic();

    // hasTailInfo() made sure of at least 512 bytes, so the header is there.
    ZR_FW_HEADER_VIEW header;
    zr_fw_head_table::readHeader(qbaData, u16PackageKey, header);
    if (!zr_crypto::crcMatches(header.computedHeaderCrc, header.headerCrc))
        ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::HeaderCrc,
                              tr("ERROR: Header CRC mismatch: stored 0x%1, computed 0x%2")
                                  .arg(hex16(header.headerCrc), hex16(header.computedHeaderCrc))));
    if (header.imageSize != quint64(length))
        ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::ImageSize,
                              tr("ERROR: Header image size differs from the file size: header %1 bytes, file %2 bytes")
                                  .arg(QString::number(header.imageSize), QString::number(length))));
    const quint16 version = header.version;
    if (version > MaxVersion)
        ZR_RETURN(refuseImage(ResultNewerFormat, ZR_FW_CHECK::Version,
                              tr("ERROR: Image version %1 is newer than supported").arg(version)));
    qsChipName = header.chipName;

    const qint64 headCount = header.headCount;
    const qint64 tableEnd = zr_fw_head_table::tableEnd(headCount);
    if (tableEnd > length)
        ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::TableRange,
                              tr("ERROR: File-head table reaches past the end: %1 file heads end at byte %2, "
                                 "the image has %3 bytes")
                                  .arg(QString::number(headCount), QString::number(tableEnd), QString::number(length))));
    const quint16 tableCrc = zr_crypto::crc16(qbaData.constData() + HeaderSize, tableEnd - HeaderSize);
    if (!zr_crypto::crcMatches(tableCrc, header.tableCrc))
        ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::TableCrc,
                              tr("ERROR: File-head table CRC mismatch: stored 0x%1, computed 0x%2")
                                  .arg(hex16(header.tableCrc), hex16(tableCrc))));

    u16Version = version;
    if (version >= FirstVersionWithAlignment)
        u16Alignment = header.alignment;

    noScramble.clear();
    itemList.clear();
    extItems.clear();

    // The one copy of an item out of the input, in a single pass: the CRC of
    // the stored bytes, the copy of the first size of them and the
    // descrambling of [runStart, runEnd) of the copy, with block addresses
    // counted from runAddress at runStart. Returns the CRC.
    auto copyOut = [&](const ZR_FW_HEAD_VIEW &head, QByteArray &target, qint64 runStart, qint64 runEnd,
                       quint32 runAddress) {
        const char *source = qbaData.constData() + head.offset;
        const qint64 size = qint64(head.size);
        target = QByteArray(int(size), Qt::Uninitialized);
        uchar *copy = reinterpret_cast<uchar *>(target.data());
        zr_platform::adviseLargeBuffer(copy, size_t(size)); // before the first write; small items are left alone
        quint16 crc = 0;
        qint64 at = 0;
        while (at < size) {
            // Slices inside the run start on its 32-byte blocks.
            const qint64 end = at < runStart ? qMin(runStart, at + SliceSize) : qMin(size, at + SliceSize);
            const qint64 length = qMin(end, size) - at;
            crc = zr_crypto::crc16(source + at, length, crc);
            std::memcpy(copy + at, source + at, size_t(length));
            const qint64 runFrom = qMax(at, runStart);
            const qint64 runTo = qMin(at + length, runEnd);
            if (runFrom < runTo)
                decrypt(u16PackageKey, copy + runFrom, runTo - runFrom, runAddress + quint32(runFrom - runStart));
            at += length;
        }
        return zr_crypto::crc16(source + size, qint64(head.storedSize) - size, crc);
    };

    for (int i = 0; i < headCount; ++i) {
        ZR_FW_HEAD_VIEW head;
        zr_fw_head_table::readHead(qbaData, u16PackageKey, i, head); // the table lies inside, checked above
        const quint8 type = head.type;

        // Everything a head points at must lie inside the bytes read.
        if (!zr_fw_head_table::dataInside(head, length))
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::HeadRange,
                                  tr("ERROR: File head %1 (type %2, %3) points outside the image: offset %4, "
                                     "stored size %5, size %6, image %7 bytes")
                                      .arg(QString::number(i), QString::number(type), head.name, QString::number(head.offset), QString::number(head.storedSize),
                                           QString::number(head.size), QString::number(length)),
                                  &head));
        // Items are copied out while their CRC is computed; the copy is
        // dropped when the CRC does not match.
        const quint64 offset = head.offset;
        const quint64 size = head.size;
        const quint64 scrambleOffset = head.scrambleOffset;
        const quint64 scrambleSize = head.scrambleSize;
        const bool runInside = zr_fw_head_table::scrambleRunInside(head);
        QByteArray data;
        quint16 dataCrc = 0;
        if (type == TypeTail) {
            dataCrc = zr_fw_head_table::computeDataCrc(qbaData, head);
        } else if (isExtendedType(type) || scrambleSize == 0 || !runInside || scrambleOffset >= size) {
            dataCrc = copyOut(head, data, 0, 0, 0);
        } else {
            // Padding past size is never needed, so the run is descrambled
            // only as far as the data reaches.
            const qint64 runEnd = qint64(qMin(scrambleOffset + scrambleSize, size));
            dataCrc = copyOut(head, data, qint64(scrambleOffset), runEnd, type == TypeOffsetKeyed ? quint32(offset) : 0);
        }
        if (!zr_crypto::crcMatches(dataCrc, head.dataCrc))
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::DataCrc,
                                  tr("ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, "
                                     "computed 0x%5")
                                      .arg(QString::number(i), QString::number(type), head.name, hex16(head.dataCrc), hex16(dataCrc)),
                                  &head));

        if (type == TypeTail)
            continue;

        if (isExtendedType(type)) {
            ZR_PACKAGE_EXT_ITEM ext;
            ext.offset = offset;
            ext.size = size;
            ext.type = type;
            ext.name = head.name;
            ext.data = data;
            ext.parameter1 = head.parameters[0];
            ext.parameter2 = head.parameters[1];
            ext.parameter3 = head.parameters[2];
            ext.parameter4 = head.parameters[3];
            ext.text = head.text;
            extItems.append(ext);
            continue;
        }

        if (!runInside)
            ZR_RETURN(refuseImage(ResultInvalid, ZR_FW_CHECK::ScrambleRun,
                                  tr("ERROR: Scrambled run of file head %1 (type %2, %3) leaves its data: run at %4, "
                                     "%5 bytes, stored size %6")
                                      .arg(QString::number(i), QString::number(type), head.name, QString::number(scrambleOffset), QString::number(scrambleSize),
                                           QString::number(head.storedSize)),
                                  &head));

        ZR_PACKAGE_FILE_ITEM item;
        item.offset = quint32(offset);
        item.storedSize = quint32(head.storedSize);
        item.type = type;
        item.name = head.name;
        item.data = data;
        item.attribute = type == TypePartialRun ? quint32(scrambleSize) : 0;
        if (isReserveType(type)) {
            item.reserveAddress = head.reserveAddress;
            item.reserveSize = head.reserveSize;
            item.reserveName = head.reserveName;
        }
        noScramble.insert(ZR_FILE_ITEM_KEY(type, head.name), scrambleSize == 0);
        itemList.append(item);
    }

    qbaImage = qbaData;
    clearError();
    ZR_RETURN(ResultOk);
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

int zr_fw::package()
{
    ZR_TRACE_FUNC("zr_fw::package");

    QByteArray tail(TailSize, '\0');
    const QByteArray keyData = zr_key::keyToByteArrayData(u16PackageKey, KeyEncodingSeed);
    std::memcpy(tail.data() + TailKeyDataOffset, keyData.constData(), TailKeyDataSize);
    writeLE<quint16>(tail, TailKeyCrcOffset, zr_crypto::crc16(tail.constData() + TailKeyDataOffset, TailKeyDataSize));
    // replace() rather than memcpy: GCC at -O2 misreads the QByteArray
    // buffer as its empty header and warns about an overflow.
    tail.replace(TailMarkerOffset, TailMarkerSize, reinterpret_cast<const char *>(TailMarker), TailMarkerSize);
    writeText(tail, TailMagicOffset, TailMagicSize, qsMagic);

    removeFileItem(TypeTail, QLatin1String(TailItemName));

    // Size everything first: refuse what the fields cannot describe, and
    // allocate the image once.
    const qint64 headCount = qint64(itemList.size()) + extItems.size() + 1;
    const qint64 dataStart = alignedDataStart(headCount, u16Alignment);
    qint64 imageSize = dataStart + TailSize;
    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(itemList))
        imageSize += paddedSize(item.data.size());
    for (const ZR_PACKAGE_EXT_ITEM &ext : qAsConst(extItems))
        imageSize += paddedSize(ext.data.size());
    if (headCount > MaxHeadCount || imageSize > MaxImageSize) {
        return setError(ResultInvalid,
                        tr("ERROR: Package too large: %1 bytes in %2 file heads, the format holds at most %3 bytes "
                           "in %4 file heads")
                            .arg(imageSize)
                            .arg(headCount)
                            .arg(MaxImageSize)
                            .arg(MaxHeadCount));
    }

    // An image that nothing else holds (the input, when the caller kept it
    // until now) lends its buffer to the new one: its pages are in memory
    // already, and growing it in place is cheaper than a fresh allocation.
    // One much larger than needed is left alone, so as not to hold on to
    // memory the new image does not use.
    QByteArray image;
    if (qbaImage.isDetached() && qbaImage.capacity() <= imageSize + imageSize / 8)
        image = std::move(qbaImage);
    try {
        image.reserve(int(imageSize));
    } catch (const std::bad_alloc &) {
        qbaImage = std::move(image);
        return setError(ResultInvalid, tr("ERROR: Not enough memory for a package of %1 bytes").arg(imageSize));
    }
    // The whole buffer, not only its untouched part past the input's bytes:
    // advice on part of a mapping splits it, and a split mapping can no
    // longer be grown in place.
    zr_platform::adviseLargeBuffer(image.data(), size_t(image.capacity()));
    image.fill(FillerByte, int(dataStart));
    QList<QByteArray> heads;
    heads.reserve(int(headCount));
    quint16 index = 0;

    // Places data plus 0xFF padding at the end of the image, scrambles the
    // first scrambleSize stored bytes (block addresses from address) and
    // makes its head with the data CRC, slice by slice in one pass.
    auto placeData = [&](quint8 type, const QString &name, const QByteArray &data, quint32 scrambleSize,
                         quint32 address) {
        QByteArray head(FileHeadSize, '\0');
        const qint64 offset = image.size();
        const qint64 size = data.size();
        const qint64 storedSize = paddedSize(size);
        image.resize(int(offset + storedSize)); // inside the reserved capacity
        uchar *stored = reinterpret_cast<uchar *>(image.data()) + offset;
        quint16 crc = 0;
        for (qint64 at = 0; at < storedSize; at += SliceSize) {
            const qint64 length = qMin(SliceSize, storedSize - at);
            const qint64 dataLength = qBound<qint64>(0, size - at, length);
            std::memcpy(stored + at, data.constData() + at, size_t(dataLength));
            std::memset(stored + at + dataLength, FillerByte, size_t(length - dataLength));
            if (at < scrambleSize)
                encrypt(u16PackageKey, stored + at, qMin<qint64>(length, scrambleSize - at), address + quint32(at));
            crc = zr_crypto::crc16(stored + at, length, crc);
        }
        writeLE<quint8>(head, HeadTypeOffset, type);
        writeLE<quint16>(head, HeadIndexOffset, index++);
        writeLE<quint16>(head, HeadDataCrcOffset, crc);
        writeLE<quint32>(head, HeadOffsetOffset, quint32(offset));
        writeLE<quint32>(head, HeadSizeOffset, quint32(size));
        writeLE<quint32>(head, HeadStoredSizeOffset, quint32(storedSize));
        writeLE<quint32>(head, HeadScrambleSizeOffset, scrambleSize);
        writeText(head, HeadNameOffset, HeadNameSize, name);
        return head;
    };

    for (const ZR_PACKAGE_FILE_ITEM &item : qAsConst(itemList)) {
        const quint32 offset = quint32(image.size());
        const quint32 scrambleSize = scrambleSizeOf(item, quint32(paddedSize(item.data.size())));
        QByteArray head = placeData(item.type, item.name, item.data, scrambleSize,
                                    item.type == TypeOffsetKeyed ? offset : 0);
        if (isReserveType(item.type)) {
            writeLE<quint32>(head, HeadReserveAddressOffset, item.reserveAddress);
            writeLE<quint32>(head, HeadReserveSizeOffset, item.reserveSize);
            writeText(head, HeadReserveNameOffset, HeadReserveNameSize, item.reserveName);
        }
        heads.append(head);
    }

    for (const ZR_PACKAGE_EXT_ITEM &ext : qAsConst(extItems)) {
        QByteArray head = placeData(ext.type, ext.name, ext.data, 0, 0);
        writeLE<quint32>(head, HeadOffsetHighOffset, 0); // images stay below 4 GiB
        writeLE<quint32>(head, HeadExtParameter1Offset, ext.parameter1);
        writeLE<quint32>(head, HeadExtParameter1Offset + 4, ext.parameter2);
        writeLE<quint32>(head, HeadExtParameter1Offset + 8, ext.parameter3);
        writeLE<quint32>(head, HeadExtParameter1Offset + 12, ext.parameter4);
        writeText(head, HeadExtTextOffset, HeadExtTextSize, ext.text);
        heads.append(head);
    }

    heads.append(placeData(TypeTail, QLatin1String(TailItemName), tail, 0, 0));

    qbaImage = std::move(image);
    QByteArray table;
    generateFilesHead(table, heads, true);
    std::memcpy(qbaImage.data(), table.constData(), size_t(table.size()));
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

    writeText(header, HeaderChipNameOffset, HeaderChipNameSize, qsChipName);
    if (u16Version >= FirstVersionWithAlignment)
        writeLE<quint16>(header, HeaderAlignmentOffset, u16Alignment);
    writeLE<quint16>(header, HeaderVersionOffset, u16Version);
    writeLE<quint32>(header, HeaderImageSizeOffset, quint32(qbaImage.size()));
    writeLE<quint16>(header, HeaderTableCrcOffset, zr_crypto::crc16(qbaOut));
    writeLE<quint16>(header, HeaderCrcOffset,
                     zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset, HeaderCrcCoveredSize));
    if (bScramble)
        zr_crypto::cd03_crc_encode(u16PackageKey, header.data(), HeaderSize, 0);
    qbaOut.prepend(header);
    ZR_RETURN(0);
}

int zr_fw::outputFwFile(const QString &qsPath)
{
    ZR_TRACE_FUNC("zr_fw::outputFwFile");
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
    return qbaImage;
}
