/*
 * Builds a small scrambled header, a two-record table and a tail in memory, then writes them to
 * disk at both ends of a file whose middle is never written. The pieces depend on each other: the
 * tail's checksum goes into its table record, and the table's checksum goes into the header.
 */
#pragma once

// A valid image far larger than its disk footprint, for runs past 2 GiB.

#include "zr_crypto.h"
#include "zr_fw_layout.h"
#include "zr_key.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace fw_sparse_image {

using namespace zr_fw_layout;

// A sparse image: one plain item of zeros (CRC 0) of the given size and the
// tail, written as header, table and tail around a hole.
inline bool writeSparseImage(const QString &path, quint16 key, qint64 zeroItemSize)
{
    // For 3 GiB of zeros the tail starts at 3221225984. No padding is added, and the image size
    // must fit the header's 32-bit field.
    const qint64 dataStart = 512;
    const qint64 tailOffset = dataStart + zeroItemSize;
    const qint64 imageSize = tailOffset + TailSize;

    QByteArray tail(TailSize, '\0');
    tail.replace(TailKeyDataOffset, TailKeyDataSize, zr_key::keyToByteArrayData(key, 7));
    writeLE<quint16>(tail, TailKeyCrcOffset, zr_crypto::crc16(tail.constData(), TailKeyDataSize));
    tail.replace(TailMarkerOffset, TailMarkerSize, reinterpret_cast<const char *>(TailMarker), TailMarkerSize);
    tail.replace(TailMagicOffset, 5, "ZR_FW");

    QByteArray table;
    // Fields left at zero include the scramble run, so the item counts as plain. Each record is
    // scrambled before it joins the table, so the table CRC covers the stored bytes.
    auto addHead = [&](quint8 type, qint64 offset, qint64 size, quint16 crc, const char *name) {
        QByteArray head(FileHeadSize, '\0');
        writeLE<quint8>(head, HeadTypeOffset, type);
        writeLE<quint16>(head, HeadDataCrcOffset, crc);
        writeLE<quint32>(head, HeadOffsetOffset, quint32(offset));
        writeLE<quint32>(head, HeadSizeOffset, quint32(size));
        writeLE<quint32>(head, HeadStoredSizeOffset, quint32(size));
        writeText(head, HeadNameOffset, HeadNameSize, QString::fromLatin1(name));
        zr_crypto::cd03_crc_encode(key, head.data(), FileHeadSize, 0);
        table += head;
    };
    addHead(150, dataStart, zeroItemSize, 0, "zeros.bin");
    // The CRC covers the whole tail, so the tail must be complete by now.
    addHead(TypeTail, tailOffset, TailSize, zr_crypto::crc16(tail), TailItemName);

    QByteArray header(HeaderSize, '\0');
    writeLE<quint16>(header, HeaderTableCrcOffset, zr_crypto::crc16(table));
    writeLE<quint32>(header, HeaderImageSizeOffset, quint32(imageSize));
    writeLE<quint16>(header, HeaderHeadCountOffset, 2);
    writeLE<quint16>(header, HeaderVersionOffset, DefaultVersion);
    writeLE<quint16>(header, HeaderAlignmentOffset, 512);
    // Computed after the other fields are set and before scrambling.
    writeLE<quint16>(header, HeaderCrcOffset,
                     zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset, HeaderCrcCoveredSize));
    zr_crypto::cd03_crc_encode(key, header.data(), HeaderSize, 0);

    QFile file(path);
    // Growing the file leaves the gap reading as zeros, which matches the item's CRC of 0.
    return file.open(QIODevice::WriteOnly) && file.write(header + table) == HeaderSize + table.size()
        && file.resize(imageSize) && file.seek(tailOffset) && file.write(tail) == TailSize;
}

} // namespace fw_sparse_image
