/*
 * Builds containers in the layout zr_fv parses. build() sizes everything first and refuses what
 * does not fit, then fills one buffer: each record is completed and scrambled, its data laid down,
 * and the header computed last over the finished table. versionInfo() makes the data of a version
 * entry, which the caller passes to build() like other data.
 */
#include "zr_fv_writer.h"

#include "zr_crypto.h"

#include <QtEndian>

#include <limits>

const QDateTime zr_fv_writer::BuildTimeEpoch(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);

QByteArray zr_fv_writer::build(const QList<ZR_FV_WRITE_ENTRY> &entries, quint16 u16Version)
{
    const qint64 i64Count = entries.size();
    qint64 i64Total = ZR_FV_HEADER::Size + i64Count * ZR_FV_ENTRY::Size;
    for (const ZR_FV_WRITE_ENTRY &entry : entries) {
        if (entry.name.size() > ZR_FV_ENTRY::NameSize)
            return QByteArray();
        i64Total += entry.data.size();
    }
    // The size field allows 32 bits, but the QByteArray is sized by int, so the second limit is
    // the tighter one.
    if (i64Total > std::numeric_limits<quint32>::max() || i64Total > std::numeric_limits<int>::max())
        return QByteArray();

    // The zero fill supplies the flags and the padding after short names, which are not written
    // below.
    QByteArray container(int(i64Total), '\0');
    char *bytes = container.data();
    // Data follows the table without gaps: with two entries it starts at 32 + 2 * 32 = 96, and
    // after 10 bytes the second entry's data starts at 106.
    quint32 u32Position = quint32(ZR_FV_HEADER::Size + i64Count * ZR_FV_ENTRY::Size);
    for (qint64 n = 0; n < i64Count; ++n) {
        const ZR_FV_WRITE_ENTRY &entry = entries.at(int(n));
        char *record = bytes + ZR_FV_HEADER::Size + n * ZR_FV_ENTRY::Size;
        record[ZR_FV_ENTRY::TypeOffset] = char(entry.type);
        qToLittleEndian<quint16>(zr_crypto::crc16(entry.data), record + ZR_FV_ENTRY::DataCrcOffset);
        qToLittleEndian<quint32>(u32Position, record + ZR_FV_ENTRY::DataOffsetOffset);
        qToLittleEndian<quint32>(quint32(entry.data.size()), record + ZR_FV_ENTRY::LengthOffset);
        qToLittleEndian<quint32>(quint32(n), record + ZR_FV_ENTRY::IndexOffset);
        std::copy(entry.name.cbegin(), entry.name.cend(), record + ZR_FV_ENTRY::NameOffset);
        // Scrambling comes after the last field of the record, since the fields are written in
        // plain form.
        zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, record, ZR_FV_ENTRY::Size, 0);
        std::copy(entry.data.cbegin(), entry.data.cend(), bytes + u32Position);
        u32Position += quint32(entry.data.size());
    }

    // The entries' CRC covers the records as stored, so it is taken after scrambling them.
    // The header is made apart and copied in: GCC 12 on 32-bit targets takes
    // the array's data for its empty shared buffer and warns on every field.
    char header[ZR_FV_HEADER::Size] = {};
    std::copy_n("ZRFV", ZR_FV_HEADER::MagicSize, header + ZR_FV_HEADER::MagicOffset);
    qToLittleEndian<quint16>(zr_crypto::crc16(bytes + ZR_FV_HEADER::Size, i64Count * ZR_FV_ENTRY::Size),
                             header + ZR_FV_HEADER::EntriesCrcOffset);
    qToLittleEndian<quint32>(quint32(i64Total), header + ZR_FV_HEADER::TotalSizeOffset);
    qToLittleEndian<quint32>(quint32(i64Count), header + ZR_FV_HEADER::EntryCountOffset);
    qToLittleEndian<quint16>(u16Version, header + ZR_FV_HEADER::VersionOffset);
    // Taken once the fields it covers are set, and before the header is scrambled.
    qToLittleEndian<quint16>(zr_crypto::crc16(header + ZR_FV_HEADER::HeaderCrcStart,
                                              ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                             header + ZR_FV_HEADER::HeaderCrcOffset);
    zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, header, ZR_FV_HEADER::Size, 0);
    std::copy_n(header, ZR_FV_HEADER::Size, bytes);
    return container;
}

// The text "abc" gives 4 + 3 + 1 = 8 bytes, padded to 16; a text of 11 bytes gives exactly 16.
QByteArray zr_fv_writer::versionInfo(quint32 u32BuildTime, const QByteArray &qbaText)
{
    QByteArray info(int(sizeof(quint32)), '\0');
    qToLittleEndian<quint32>(u32BuildTime, info.data());
    info += qbaText;
    info += '\0';
    if (info.size() < int(ZR_FV_ENTRY::MinVersionInfoLength))
        info.append(int(ZR_FV_ENTRY::MinVersionInfoLength) - info.size(), '\0');
    return info;
}

// built must not lie before the epoch, as the seconds are stored unsigned; one day after it gives
// 86400.
QByteArray zr_fv_writer::versionInfo(const QDateTime &built, const QByteArray &qbaText)
{
    return versionInfo(quint32(BuildTimeEpoch.secsTo(built)), qbaText);
}
