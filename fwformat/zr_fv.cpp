/*
 * Parses one wrapped container and yields its version information, payload, named blocks and
 * 32-bit value. Both parse() overloads drop the previous results and run parseEntries() over a
 * ZR_FW_SOURCE. The byte-array form then cuts the recorded ranges out of its input, while the
 * source form leaves only the ranges. Checks run from the outside in: header, total size, record
 * table, then each entry, so a count or offset is held against the real length before it steers a
 * read.
 */
#include "zr_fv.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"

#include <QtEndian>

#include <algorithm>
#include <array>

// plain must point at Size readable bytes. The magic is copied with an explicit length because it
// may be four zero bytes, which a C string would reduce to nothing.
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
    // A name that fills its field has no terminator, so the search stops at NameSize: "boot" gives
    // 4, a 16-byte name gives 16.
    entry.name = QString::fromUtf8(name, int(qstrnlen(name, NameSize)));
    return entry;
}

void zr_fv::clearResults()
{
    qbaVersionData.clear();
    qbaFileData.clear();
    namedData.clear();
    versionAt = ZR_FV_RANGE();
    fileAt = ZR_FV_RANGE();
    namedAt.clear();
    bHasValue32 = false;
    u32Value = 0;
}

int zr_fv::parse(const QByteArray &qbaData)
{
    clearResults();
    // The source is a temporary that lives until the end of this statement. The ranges it leaves
    // are plain numbers, so they outlast it.
    const int i32Result = parseEntries(*ZR_FW_SOURCE::fromBytes(qbaData));
    // Entries read before a failing check are not results of a valid container.
    if (i32Result != 0) {
        clearResults();
        return i32Result;
    }
    auto bytesOf = [&qbaData](const ZR_FV_RANGE &range) {
        return qbaData.mid(int(range.offset), int(range.length));
    };
    if (versionAt.found)
        qbaVersionData = bytesOf(versionAt);
    if (fileAt.found)
        qbaFileData = bytesOf(fileAt);
    for (auto it = namedAt.cbegin(); it != namedAt.cend(); ++it)
        namedData.insert(it.key(), bytesOf(it.value()));
    return 0;
}

// Named blocks and the two byte arrays stay empty here even on success; value32() is set, as it is
// taken during the checks.
int zr_fv::parse(ZR_FW_SOURCE &source)
{
    clearResults();
    const int i32Result = parseEntries(source);
    if (i32Result != 0)
        clearResults();
    return i32Result;
}

// Stores results as it goes, so a caller must clear them after a nonzero return. When a type, or a
// block name, occurs twice, the later record wins.
int zr_fv::parseEntries(ZR_FW_SOURCE &source)
{
    const qint64 i64Size = source.size();
    if (i64Size < ZR_FV_HEADER::Size)
        return -1;

    std::array<uchar, ZR_FV_HEADER::Size> plainHeader;
    if (!source.readInto(0, ZR_FV_HEADER::Size, reinterpret_cast<char *>(plainHeader.data())))
        return -1;
    // The header CRC is defined over plain bytes, so the scrambling comes off first. The table CRC
    // is the opposite and is taken over the scrambled records.
    zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, plainHeader.data(), plainHeader.size(), 0);
    const ZR_FV_HEADER header = ZR_FV_HEADER::fromPlain(plainHeader.data());

    if (!zr_crypto::crcMatches(zr_crypto::crc16(plainHeader.data() + ZR_FV_HEADER::HeaderCrcStart,
                                     ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                    header.headerCrc))
        return -1;
    // The header CRC starts at byte 6 and covers 32 - 6 = 26 bytes, so the magic is not part of it
    // and needs this check of its own.
    if (header.magic != QByteArrayLiteral("ZRFV") && header.magic != QByteArray(ZR_FV_HEADER::MagicSize, '\0'))
        return -1;
    // Tested after CRC and magic, so that -50 speaks of a newer container and not of an ordinary
    // file with a large number here.
    if (header.version > ZR_FV_HEADER::MaxVersion)
        return -50;
    if (qint64(header.totalSize) != i64Size)
        return -1;

    // The record table must lie inside the bytes before its CRC is taken.
    const qint64 i64Count = qint64(header.entryCount);
    // At most 0xFFFFFFFF * 32, about 137 GB, which a qint64 holds without overflow.
    const qint64 i64TableLength = i64Count * ZR_FV_ENTRY::Size;
    if (ZR_FV_HEADER::Size + i64TableLength > i64Size)
        return -1;
    quint16 tableCrc = 0;
    if (!source.readSlices(ZR_FV_HEADER::Size, i64TableLength, [&](const char *bytes, qint64, qint64 n) {
            tableCrc = zr_crypto::crc16(bytes, n, tableCrc);
            return true;
        }))
        return -1;
    if (!zr_crypto::crcMatches(tableCrc, header.entriesCrc))
        return -1;

    // Records are taken a slice at a time into a buffer of their own: the
    // reads of the entries' data reuse the source's.
    constexpr qint64 RecordsPerRead = ZR_FW_SOURCE::SliceSize / ZR_FV_ENTRY::Size;
    QByteArray records;
    for (qint64 first = 0; first < i64Count; first += RecordsPerRead) {
        const qint64 n = qMin(RecordsPerRead, i64Count - first);
        records.resize(int(n * ZR_FV_ENTRY::Size));
        if (!source.readInto(ZR_FV_HEADER::Size + first * ZR_FV_ENTRY::Size, n * ZR_FV_ENTRY::Size, records.data()))
            return -1;
        for (qint64 k = 0; k < n; ++k) {
            std::array<uchar, ZR_FV_ENTRY::Size> plainEntry;
            const uchar *record = reinterpret_cast<const uchar *>(records.constData()) + k * ZR_FV_ENTRY::Size;
            std::copy(record, record + ZR_FV_ENTRY::Size, plainEntry.begin());
            // Each record is scrambled on its own from address 0, so it can be descrambled without
            // its neighbours.
            zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, plainEntry.data(), plainEntry.size(), 0);
            const ZR_FV_ENTRY entry = ZR_FV_ENTRY::fromPlain(plainEntry.data());

            // Offset and length are 32-bit each; their sum is taken in 64
            // bits so it cannot wrap back inside the container.
            if (qint64(entry.dataOffset) + qint64(entry.length) > i64Size)
                return -1;
            // The CRC is taken slice by slice; the first bytes are kept for
            // the entries that hold a number there.
            quint16 crc = 0;
            std::array<uchar, sizeof(quint32)> lead{};
            if (!source.readSlices(entry.dataOffset, entry.length, [&](const char *bytes, qint64 at, qint64 len) {
                    crc = zr_crypto::crc16(bytes, len, crc);
                    // at is the slice's position within the entry. Only positions 0 to 3 are kept;
                    // a 2-byte entry fills two and leaves the rest zero.
                    for (qint64 i = at; i < qint64(lead.size()) && i - at < len; ++i)
                        lead[size_t(i)] = uchar(bytes[i - at]);
                    return true;
                }))
                return -1;
            if (!zr_crypto::crcMatches(crc, entry.dataCrc))
                return -1;
            ZR_FV_RANGE range;
            range.found = true;
            range.offset = entry.dataOffset;
            range.length = entry.length;
            range.crc = entry.dataCrc;

            switch (entry.type) {
            case ZR_FV_ENTRY::TypeVersionInfo:
                // The length is tested first, so the four bytes read as build time are really
                // there. A build time equal to the bound is refused.
                if (entry.length < ZR_FV_ENTRY::MinVersionInfoLength
                    || qFromLittleEndian<quint32>(lead.data()) <= ZR_FV_ENTRY::MinExclusiveBuildTime)
                    return -1;
                versionAt = range;
                break;
            case ZR_FV_ENTRY::TypePayload:
                fileAt = range;
                break;
            case ZR_FV_ENTRY::TypeNamedBlock:
                namedAt.insert(entry.name, range);
                break;
            case ZR_FV_ENTRY::TypeValue32:
                if (entry.length != sizeof(quint32))
                    return -1;
                u32Value = qFromLittleEndian<quint32>(lead.data());
                bHasValue32 = true;
                break;
            // An unknown type such as 3 still has to pass the range and CRC checks, but then
            // yields no result and does not invalidate the container.
            default:
                break;
            }
        }
    }
    return 0;
}

// Empty also for a valid container without a version entry; the two cases cannot be told apart
// here.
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
