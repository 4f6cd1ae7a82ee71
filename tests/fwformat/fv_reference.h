#pragma once

// The tests' one writer of version-tagged containers, from the format
// description alone: offsets spelled out, the arithmetic of fw_reference.h,
// and knobs to break each check.

#include "fw_reference.h"

#include <QByteArray>
#include <QVector>

namespace fv_reference {

// Fixed container key, the same for every container.
constexpr quint16 ContainerKey = 0xC35A;

// Entry types.
constexpr quint8 VersionInfo = 0;
constexpr quint8 Payload = 1;
constexpr quint8 NamedBlock = 2;
constexpr quint8 Value32 = 4;

// A build time (seconds since 2016-01-01 UTC) late enough to be accepted.
constexpr quint32 GoodBuildTime = 250000000;

struct Entry
{
    quint8 type = Payload;
    QByteArray data;
    QByteArray name;
    quint8 flags = 0;
    qint64 offset = -1; // -1: where the writer puts the data
    qint64 length = -1; // -1: the data's length
    quint16 crcXor = 0;
};

inline Entry entry(quint8 type, const QByteArray &data, const QByteArray &name = QByteArray())
{
    Entry e;
    e.type = type;
    e.data = data;
    e.name = name;
    return e;
}

// Type-0 data: build time, version text, NUL padding up to 16 bytes.
inline QByteArray versionInfo(quint32 buildTime, const QByteArray &text = "V1.2.3")
{
    QByteArray info(4, '\0');
    fw_reference::put32(info, 0, buildTime);
    info += text;
    info += '\0';
    while (info.size() < 16)
        info += '\0';
    return info;
}

struct Container
{
    QByteArray magic = "ZRFV";
    quint16 version = 1;
    QVector<Entry> entries;
    qint64 entryCount = -1;       // -1: entries.size()
    qint64 totalSize = -1;        // -1: the real length (with trailingCounted)
    QByteArray reserved = "reserved-bytes"; // header bytes 0x12..0x1F, not read
    QByteArray trailing;          // appended after the data
    bool trailingCounted = false; // included in the total size field
    quint16 headerCrcXor = 0;
    quint16 entriesCrcXor = 0;

    QByteArray build() const
    {
        using namespace fw_reference;
        const int count = entries.size();
        QByteArray records;
        QByteArray data;
        qint64 position = 32 + 32 * count;
        for (int n = 0; n < count; ++n) {
            const Entry &e = entries.at(n);
            QByteArray record(32, '\0');
            record[0x00] = char(e.type);
            record[0x01] = char(e.flags);
            put16(record, 0x02, crc16(e.data) ^ e.crcXor);
            put32(record, 0x04, quint32(e.offset >= 0 ? e.offset : position));
            put32(record, 0x08, quint32(e.length >= 0 ? e.length : e.data.size()));
            put32(record, 0x0C, quint32(n));
            putText(record, 0x10, 16, e.name);
            scrambleRun(ContainerKey, record.data(), 32, 0);
            records += record;
            data += e.data;
            position += e.data.size();
        }
        QByteArray header(32, '\0');
        header.replace(0x00, 4, magic.left(4).leftJustified(4, '\0'));
        put16(header, 0x06, crc16(records) ^ entriesCrcXor);
        put32(header, 0x08, quint32(totalSize >= 0 ? totalSize
                                                   : 32 + records.size() + data.size()
                                                       + (trailingCounted ? trailing.size() : 0)));
        put32(header, 0x0C, quint32(entryCount >= 0 ? entryCount : count));
        put16(header, 0x10, version);
        header.replace(0x12, 14, reserved.left(14).leftJustified(14, '\0'));
        put16(header, 0x04, crc16(header.constData() + 6, 26) ^ headerCrcXor);
        scrambleRun(ContainerKey, header.data(), 32, 0);
        return header + records + data + trailing;
    }
};

// A version entry and a payload entry.
inline Container withVersionAndPayload(const QByteArray &payload = "payload bytes \x01\x02\x03",
                                       const QByteArray &info = versionInfo(GoodBuildTime))
{
    Container c;
    c.entries = {entry(VersionInfo, info), entry(Payload, payload)};
    return c;
}

} // namespace fv_reference
