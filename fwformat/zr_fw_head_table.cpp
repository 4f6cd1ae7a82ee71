/*
 * Turns the scrambled header and file heads of an FW image into plain field structures, and offers
 * the range and CRC tests a caller applies to them. readHeader() and readHead() descramble a copy
 * of one record with the package key, so the image bytes stay as they are. They compare no CRC;
 * that is left to the caller. dataInside() has to hold for a head before either computeDataCrc()
 * is called, because both take offset and storedSize unchecked.
 */
#include "zr_fw_head_table.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"

using namespace zr_fw_layout;

namespace zr_fw_head_table {

const char *checkName(ZR_FW_CHECK check)
{
    switch (check) {
    case ZR_FW_CHECK::None: return "none";
    case ZR_FW_CHECK::ImageTooShort: return "image-too-short";
    case ZR_FW_CHECK::TailMarker: return "tail-marker";
    case ZR_FW_CHECK::TailKeyCrc: return "tail-key-crc";
    case ZR_FW_CHECK::TailMagic: return "tail-magic";
    case ZR_FW_CHECK::HeaderCrc: return "header-crc";
    case ZR_FW_CHECK::ImageSize: return "image-size";
    case ZR_FW_CHECK::Version: return "version";
    case ZR_FW_CHECK::TableRange: return "table-range";
    case ZR_FW_CHECK::TableCrc: return "table-crc";
    case ZR_FW_CHECK::HeadRange: return "head-range";
    case ZR_FW_CHECK::DataCrc: return "data-crc";
    case ZR_FW_CHECK::ScrambleRun: return "scramble-run";
    case ZR_FW_CHECK::ReadError: return "read-error";
    }
    return "unknown";
}

bool readHeader(const QByteArray &image, quint16 u16Key, ZR_FW_HEADER_VIEW &out)
{
    if (image.size() < HeaderSize)
        return false;
    QByteArray header = image.left(HeaderSize);
    zr_crypto::cd03_crc_encode(u16Key, header.data(), HeaderSize, 0);
    out.headerCrc = readLE<quint16>(header, HeaderCrcOffset);
    // Computed after descrambling, since the CRC covers the plain bytes: 62 of them from 0x02,
    // which leaves out the CRC field itself.
    out.computedHeaderCrc = zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset, HeaderCrcCoveredSize);
    out.tableCrc = readLE<quint16>(header, HeaderTableCrcOffset);
    out.imageSize = readLE<quint32>(header, HeaderImageSizeOffset);
    out.headCount = readLE<quint16>(header, HeaderHeadCountOffset);
    out.version = readLE<quint16>(header, HeaderVersionOffset);
    out.alignment = readLE<quint16>(header, HeaderAlignmentOffset);
    out.chipName = readText(header, HeaderChipNameOffset, HeaderChipNameSize);
    return true;
}

bool readHead(const QByteArray &image, quint16 u16Key, int index, ZR_FW_HEAD_VIEW &out)
{
    // The end of a table of index heads is where head index starts: head 2 lies at 64 + 2 * 80 =
    // 224.
    const qint64 position = tableEnd(index);
    if (index < 0 || position + FileHeadSize > image.size())
        return false;
    QByteArray head = image.mid(int(position), FileHeadSize);
    zr_crypto::cd03_crc_encode(u16Key, head.data(), FileHeadSize, 0);

    // Clears the type-dependent fields too, which are set below only for some types; a reused out
    // would otherwise keep those of an earlier head.
    out = ZR_FW_HEAD_VIEW();
    out.index = index;
    out.type = readLE<quint8>(head, HeadTypeOffset);
    out.storedIndex = readLE<quint16>(head, HeadIndexOffset);
    out.dataCrc = readLE<quint16>(head, HeadDataCrcOffset);
    out.offset = readLE<quint32>(head, HeadOffsetOffset);
    out.size = readLE<quint32>(head, HeadSizeOffset);
    out.storedSize = readLE<quint32>(head, HeadStoredSizeOffset);
    out.scrambleOffset = readLE<quint32>(head, HeadScrambleOffsetOffset);
    out.scrambleSize = readLE<quint32>(head, HeadScrambleSizeOffset);
    out.name = readText(head, HeadNameOffset, HeadNameSize);
    out.nameBytes = readTextBytes(head, HeadNameOffset, HeadNameSize);

    const bool extended = isExtendedType(out.type);
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. A low half 0x100
    // with a high half 1 gives 0x100000100.
    if (extended || out.type == TypeTail)
        out.offset |= quint64(readLE<quint32>(head, HeadOffsetHighOffset)) << 32;
    if (extended) {
        out.size |= quint64(readLE<quint32>(head, HeadSizeHighOffset)) << 32;
        for (int p = 0; p < HeadExtParameterCount; ++p)
            out.parameters[p] = readLE<quint32>(head, HeadExtParameter1Offset + 4 * p);
        out.text = readText(head, HeadExtTextOffset, HeadExtTextSize);
        out.textBytes = readTextBytes(head, HeadExtTextOffset, HeadExtTextSize);
    }
    if (isReserveType(out.type)) {
        out.reserveAddress = readLE<quint32>(head, HeadReserveAddressOffset);
        out.reserveSize = readLE<quint32>(head, HeadReserveSizeOffset);
        out.reserveName = readText(head, HeadReserveNameOffset, HeadReserveNameSize);
        out.reserveNameBytes = readTextBytes(head, HeadReserveNameOffset, HeadReserveNameSize);
    }
    return true;
}

bool dataInside(const ZR_FW_HEAD_VIEW &head, qint64 imageLength)
{
    const quint64 length = quint64(qMax<qint64>(imageLength, 0));
    // Subtracts because offset + storedSize could wrap; the first test keeps the difference from
    // going below zero. With 1000 bytes and offset 900, storedSize 100 passes and 101 fails.
    // storedSize has only 32 bits, so a head with a nonzero high half of size fails here.
    return head.offset <= length && head.storedSize <= length - head.offset && head.size <= head.storedSize;
}

bool scrambleRunInside(const ZR_FW_HEAD_VIEW &head)
{
    // Widened first: in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    return head.scrambleSize == 0 || quint64(head.scrambleOffset) + head.scrambleSize <= head.storedSize;
}

quint16 computeDataCrc(const QByteArray &image, const ZR_FW_HEAD_VIEW &head)
{
    return zr_crypto::crc16(image.constData() + head.offset, qint64(head.storedSize));
}

bool computeDataCrc(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, quint16 &crc)
{
    crc = 0;
    return source.readSlices(qint64(head.offset), qint64(head.storedSize), [&](const char *bytes, qint64, qint64 n) {
        // Each slice continues from the CRC of the one before, so the result depends on their
        // order; after a failed read crc is no usable value.
        crc = zr_crypto::crc16(bytes, n, crc);
        return true;
    });
}

} // namespace zr_fw_head_table
