#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

// Version-tagged file container, read by zr_fv and written by zr_fv_writer.
// A file to be added may arrive wrapped in one: a 32-byte header, 32-byte
// entry records, then the entries' data. Header and records are scrambled
// (run form, address 0) with the fixed container key; the data is plain. All
// integers are little-endian.

// Shared with the tools that make containers; every container uses it.
constexpr quint16 ZR_FV_CONTAINER_KEY = 0xC35A;

// Header, at offset 0 of the container.
struct ZR_FV_HEADER
{
    static constexpr int Size = 32;
    static constexpr int MagicOffset = 0x00;      // "ZRFV" or four zero bytes
    static constexpr int HeaderCrcOffset = 0x04;  // CRC16 over plain bytes 0x06..0x1F
    static constexpr int EntriesCrcOffset = 0x06; // CRC16 over the records as stored
    static constexpr int TotalSizeOffset = 0x08;  // length of the whole container
    static constexpr int EntryCountOffset = 0x0C;
    static constexpr int VersionOffset = 0x10;    // 0x12..0x1F reserved
    static constexpr int HeaderCrcStart = 0x06;
    static constexpr int MagicSize = 4;
    static constexpr quint16 MaxVersion = 4;

    QByteArray magic;
    quint16 headerCrc = 0;
    quint16 entriesCrc = 0;
    quint32 totalSize = 0;
    quint32 entryCount = 0;
    quint16 version = 0;

    // Reads the fields from Size descrambled bytes.
    static ZR_FV_HEADER fromPlain(const uchar *plain);
};

// Entry record; the n-th lies at ZR_FV_HEADER::Size + n * Size.
struct ZR_FV_ENTRY
{
    static constexpr int Size = 32;
    static constexpr int TypeOffset = 0x00;
    static constexpr int FlagsOffset = 0x01;
    static constexpr int DataCrcOffset = 0x02; // CRC16 over the data as stored
    static constexpr int DataOffsetOffset = 0x04;
    static constexpr int LengthOffset = 0x08;
    static constexpr int IndexOffset = 0x0C;
    static constexpr int NameOffset = 0x10; // UTF-8, NUL-padded
    static constexpr int NameSize = 16;

    enum Type : quint8 {
        TypeVersionInfo = 0, // build time (u32) then version text; whole data kept
        TypePayload = 1,     // the file content to add
        TypeNamedBlock = 2,
        TypeValue32 = 4,
    };

    // Version information: build time plus text, at least this long.
    static constexpr quint32 MinVersionInfoLength = 16;
    // Build times (seconds since 2016-01-01 UTC) up to this one are refused.
    static constexpr quint32 MinExclusiveBuildTime = 190453858;

    quint8 type = 0;
    quint8 flags = 0;
    quint16 dataCrc = 0;
    quint32 dataOffset = 0;
    quint32 length = 0;
    quint32 index = 0;
    QString name;

    static ZR_FV_ENTRY fromPlain(const uchar *plain);
};

class ZR_FW_SOURCE;

// Where one entry's data lies in the container, and the CRC it carries.
struct ZR_FV_RANGE
{
    bool found = false;
    qint64 offset = 0;
    qint64 length = 0;
    quint16 crc = 0;
};

// Parser of one container. Results: 0 valid, -1 not a valid container,
// -50 container format newer than supported.
class zr_fv
{
public:
    int parse(const QByteArray &qbaData);
    // The same checks over a container in a file, read in slices: only the
    // places of the entries' data are kept (versionRange(), fileRange()),
    // so a container of any size takes little memory. A read error is -1.
    int parse(ZR_FW_SOURCE &source);
    const ZR_FV_RANGE &versionRange() const { return versionAt; }
    const ZR_FV_RANGE &fileRange() const { return fileAt; }

    // The version-information bytes of a valid container, otherwise empty.
    static QByteArray extractVersionData(const QByteArray &qbaData);
    // The payload of a valid container (empty without a payload entry),
    // otherwise the bytes unchanged: an ordinary file passes through.
    static QByteArray extractFileData(const QByteArray &qbaData);

    // Results of the last parse; empty unless it returned 0.
    const QByteArray &versionData() const { return qbaVersionData; }
    const QByteArray &fileData() const { return qbaFileData; }
    const QHash<QString, QByteArray> &namedBlocks() const { return namedData; }
    bool hasValue32() const { return bHasValue32; }
    quint32 value32() const { return u32Value; }

private:
    void clearResults();
    int parseEntries(ZR_FW_SOURCE &source);

    ZR_FV_RANGE versionAt;
    ZR_FV_RANGE fileAt;
    QHash<QString, ZR_FV_RANGE> namedAt;

    QByteArray qbaVersionData;
    QByteArray qbaFileData;
    QHash<QString, QByteArray> namedData;
    bool bHasValue32 = false;
    quint32 u32Value = 0;
};
