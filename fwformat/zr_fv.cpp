#include "zr_fv.h"

#include "zr_crypto.h"

#include <QtEndian>

#include <algorithm>
#include <array>

ZR_FV_HEADER ZR_FV_HEADER::fromPlain(const uchar *plain)
{
    ZR_FV_HEADER header;
    header.magic = QByteArray(reinterpret_cast<const char *>(plain + MagicOffset), MagicSize);
    header.headerCrc = qFromLittleEndian<quint16>(plain + HeaderCrcOffset);
    header.entriesCrc = qFromLittleEndian<quint16>(plain + EntriesCrcOffset);
    header.totalSize = qFromLittleEndian<quint32>(plain + TotalSizeOffset);
    header.entryCount = qFromLittleEndian<quint32>(plain + EntryCountOffset);
    header.version = qFromLittleEndian<quint16>(plain + VersionOffset);
    return header;
}

ZR_FV_ENTRY ZR_FV_ENTRY::fromPlain(const uchar *plain)
{
    ZR_FV_ENTRY entry;
    entry.type = plain[TypeOffset];
    entry.flags = plain[FlagsOffset];
    entry.dataCrc = qFromLittleEndian<quint16>(plain + DataCrcOffset);
    entry.dataOffset = qFromLittleEndian<quint32>(plain + DataOffsetOffset);
    entry.length = qFromLittleEndian<quint32>(plain + LengthOffset);
    entry.index = qFromLittleEndian<quint32>(plain + IndexOffset);
    const char *name = reinterpret_cast<const char *>(plain + NameOffset);
    entry.name = QString::fromUtf8(name, int(qstrnlen(name, NameSize)));
    return entry;
}

void zr_fv::clearResults()
{
    qbaVersionData.clear();
    qbaFileData.clear();
    namedData.clear();
    bHasValue32 = false;
    u32Value = 0;
}

int zr_fv::parse(const QByteArray &qbaData)
{
    clearResults();
    const int i32Result = parseEntries(qbaData);
    // Entries read before a failing check are not results of a valid container.
    if (i32Result != 0)
        clearResults();
    return i32Result;
}

int zr_fv::parseEntries(const QByteArray &qbaData)
{

    const qint64 i64Size = qbaData.size();
    if (i64Size < ZR_FV_HEADER::Size)
        return -1;
    const uchar *bytes = reinterpret_cast<const uchar *>(qbaData.constData());

    std::array<uchar, ZR_FV_HEADER::Size> plainHeader;
    std::copy(bytes, bytes + ZR_FV_HEADER::Size, plainHeader.begin());
    zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, plainHeader.data(), plainHeader.size(), 0);
    const ZR_FV_HEADER header = ZR_FV_HEADER::fromPlain(plainHeader.data());

    if (!zr_crypto::crcMatches(zr_crypto::crc16(plainHeader.data() + ZR_FV_HEADER::HeaderCrcStart,
                                     ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                    header.headerCrc))
        return -1;
    if (header.magic != QByteArrayLiteral("ZRFV") && header.magic != QByteArray(ZR_FV_HEADER::MagicSize, '\0'))
        return -1;
    if (header.version > ZR_FV_HEADER::MaxVersion)
        return -50;
    if (qint64(header.totalSize) != i64Size)
        return -1;

    // The record table must lie inside the bytes before its CRC is taken.
    const qint64 i64TableLength = qint64(header.entryCount) * ZR_FV_ENTRY::Size;
    if (ZR_FV_HEADER::Size + i64TableLength > i64Size)
        return -1;
    if (!zr_crypto::crcMatches(zr_crypto::crc16(bytes + ZR_FV_HEADER::Size, i64TableLength), header.entriesCrc))
        return -1;

    for (qint64 n = 0; n < qint64(header.entryCount); ++n) {
        std::array<uchar, ZR_FV_ENTRY::Size> plainEntry;
        const uchar *record = bytes + ZR_FV_HEADER::Size + n * ZR_FV_ENTRY::Size;
        std::copy(record, record + ZR_FV_ENTRY::Size, plainEntry.begin());
        zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, plainEntry.data(), plainEntry.size(), 0);
        const ZR_FV_ENTRY entry = ZR_FV_ENTRY::fromPlain(plainEntry.data());

        // Offset and length are 32-bit each; their sum is taken in 64 bits so
        // it cannot wrap back inside the buffer.
        if (qint64(entry.dataOffset) + qint64(entry.length) > i64Size)
            return -1;
        const uchar *data = bytes + entry.dataOffset;
        if (!zr_crypto::crcMatches(zr_crypto::crc16(data, entry.length), entry.dataCrc))
            return -1;
        const QByteArray qbaEntryData = qbaData.mid(int(entry.dataOffset), int(entry.length));

        switch (entry.type) {
        case ZR_FV_ENTRY::TypeVersionInfo:
            if (entry.length < ZR_FV_ENTRY::MinVersionInfoLength
                || qFromLittleEndian<quint32>(data) <= ZR_FV_ENTRY::MinExclusiveBuildTime)
                return -1;
            qbaVersionData = qbaEntryData;
            break;
        case ZR_FV_ENTRY::TypePayload:
            qbaFileData = qbaEntryData;
            break;
        case ZR_FV_ENTRY::TypeNamedBlock:
            namedData.insert(entry.name, qbaEntryData);
            break;
        case ZR_FV_ENTRY::TypeValue32:
            if (entry.length != sizeof(quint32))
                return -1;
            u32Value = qFromLittleEndian<quint32>(data);
            bHasValue32 = true;
            break;
        default:
            break;
        }
    }
    return 0;
}

QByteArray zr_fv::extractVersionData(const QByteArray &qbaData)
{
    zr_fv container;
    return container.parse(qbaData) == 0 ? container.versionData() : QByteArray();
}

QByteArray zr_fv::extractFileData(const QByteArray &qbaData)
{
    zr_fv container;
    return container.parse(qbaData) == 0 ? container.fileData() : qbaData;
}
