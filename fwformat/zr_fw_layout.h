#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <cstring>

// The FW image layout, written down once. The reader and the writer both
// use these names; nothing else in the code spells an offset.
//
//   0                 header (64, scrambled with the key)
//   64                file-head table, N x 80, each scrambled on its own
//   64 + 80 N         0xFF filler up to the data start (alignment)
//   data start        item data, each padded with 0xFF to a multiple of 32
//   end - 64          tail record (plain), also the data of the last head
namespace zr_fw_layout {

// ---- Header (ZR_FW_HEADER), 64 bytes --------------------------------------
constexpr int HeaderSize = 64;
constexpr int HeaderCrcOffset = 0x00;        // u16, CRC16 over plain bytes 0x02..0x3F
constexpr int HeaderTableCrcOffset = 0x02;   // u16, CRC16 over the stored table
constexpr int HeaderImageSizeOffset = 0x04;  // u32, whole image, tail included
constexpr int HeaderHeadCountOffset = 0x08;  // u16, N, tail head included
constexpr int HeaderVersionOffset = 0x0A;    // u16
constexpr int HeaderAlignmentOffset = 0x0C;  // u16, from version 3 on, else 0
constexpr int HeaderChipNameOffset = 0x10;   // text
constexpr int HeaderChipNameSize = 48;
constexpr int HeaderCrcCoveredOffset = 0x02; // the header CRC covers 0x02..0x3F
constexpr int HeaderCrcCoveredSize = HeaderSize - HeaderCrcCoveredOffset;

constexpr quint16 MaxVersion = 4;
constexpr quint16 FirstVersionWithAlignment = 3;
constexpr quint16 DefaultVersion = 4;
constexpr quint16 DefaultAlignment = 512;
// Data start alignment of images older than version 3, whose header
// carries no alignment.
constexpr quint16 LegacyAlignment = 512;
constexpr qint64 MaxHeadCount = 0xFFFF;

// ---- File head (ZR_FW_FILE_HEAD), 80 bytes --------------------------------
constexpr int FileHeadSize = 80;
constexpr int HeadTypeOffset = 0x00;           // u8
constexpr int HeadIndexOffset = 0x02;          // u16, readers ignore it
constexpr int HeadDataCrcOffset = 0x04;        // u16, CRC16 over the stored bytes
constexpr int HeadOffsetOffset = 0x08;         // u32, low half of the data position
constexpr int HeadSizeOffset = 0x0C;           // u32, real length (low half)
constexpr int HeadStoredSizeOffset = 0x10;     // u32, padded length
constexpr int HeadScrambleOffsetOffset = 0x14; // u32, start of the scrambled run
constexpr int HeadScrambleSizeOffset = 0x18;   // u32, 0 = stored plain
constexpr int HeadTypeAreaOffset = 0x1C;       // 36 type-dependent bytes
constexpr int HeadTypeAreaSize = 36;
constexpr int HeadNameOffset = 0x40;           // text
constexpr int HeadNameSize = 16;

// Type-dependent area of types 50 and 68 (reserved flash areas).
constexpr int HeadReserveAddressOffset = 0x1C; // u32
constexpr int HeadReserveSizeOffset = 0x20;    // u32
constexpr int HeadReserveNameOffset = 0x24;    // text
constexpr int HeadReserveNameSize = 12;

// Type-dependent area of types 60 and 65 (extended layout).
constexpr int HeadExtParameter1Offset = 0x1C;  // u32 x 4, carried through
constexpr int HeadExtParameterCount = 4;
constexpr int HeadExtTextOffset = 0x2C;        // text
constexpr int HeadExtTextSize = 12;
constexpr int HeadOffsetHighOffset = 0x38;     // u32, also used by the tail head
constexpr int HeadSizeHighOffset = 0x3C;       // u32, the writer writes 0

// ---- Tail record (ZR_FW_TAIL_INFO), 64 bytes, plain, last in the image ----
constexpr int TailSize = 64;
constexpr int TailKeyDataOffset = 0x00;        // 32 bytes, see zr_key
constexpr int TailKeyDataSize = 32;
constexpr int TailKeyCrcOffset = 0x20;         // u16, CRC16 over the key data
constexpr int TailMarkerOffset = 0x22;
constexpr int TailMarkerSize = 6;
constexpr uchar TailMarker[TailMarkerSize] = {0x13, 0x92, 0x65, 0x36, 0x73, 0x42};
constexpr int TailMagicOffset = 0x30;          // text; older files pad with 0xFF
constexpr int TailMagicSize = 6;
constexpr const char *TailItemName = "tail.bin";

// Where the reader looks for the tail: back from the end in 16-byte steps.
constexpr int TailSearchStep = 16;
constexpr int TailSearchCandidates = 4096;
constexpr int MinimumImageSize = 512;

// ---- Item data ------------------------------------------------------------
constexpr int DataPadding = 32;
constexpr char FillerByte = '\xFF';

// ---- Item types with a meaning of their own -------------------------------
constexpr quint8 TypeOffsetKeyed = 0;       // 32-byte blocks keyed by file offset
constexpr quint8 TypePartialRun = 1;        // only a leading run is scrambled
constexpr quint8 TypeWholeFirst = 0x20;     // 0x20..0x22: always scrambled (chip rule)
constexpr quint8 TypeWholeLast = 0x22;
constexpr quint8 TypeReserve = 50;
constexpr quint8 TypeReserveAlt = 68;
constexpr quint8 TypeVersion = 56;
constexpr quint8 TypeExtended = 60;
constexpr quint8 TypeExtendedAlt = 65;
constexpr quint8 TypeTail = 255;

// Chip whose offset-keyed and always-scrambled types are stored plain.
constexpr const char *PlainChipName = "RV350P";

constexpr bool isReserveType(quint8 type) { return type == TypeReserve || type == TypeReserveAlt; }
constexpr bool isExtendedType(quint8 type) { return type == TypeExtended || type == TypeExtendedAlt; }
constexpr bool isChipRuleType(quint8 type)
{
    return type == TypeOffsetKeyed || (type >= TypeWholeFirst && type <= TypeWholeLast);
}

// ---- Values the format leaves to us ---------------------------------------
// Package key of an object before any tail record has been read.
constexpr quint16 DefaultPackageKey = 0x5A3C;
// Seed of the key encoding in the writer; fixed so that packing the same
// model twice gives the same bytes.
constexpr quint16 KeyEncodingSeed = 0x2E71;

// ---- Field access -----------------------------------------------------------
// Callers check offset + sizeof(T) against the buffer before calling.
template <typename T>
inline T readLE(const QByteArray &record, qint64 offset)
{
    return qFromLittleEndian<T>(record.constData() + offset);
}

template <typename T>
inline void writeLE(QByteArray &record, qint64 offset, T value)
{
    qToLittleEndian<T>(value, record.data() + offset);
}

// Length of the UTF-8 text in bytes, cut to at most maxBytes at a character
// boundary, so a cut field never ends inside a character.
inline int utf8CutLength(const QByteArray &utf8, int maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8.size();
    int cut = maxBytes;
    while (cut > 0 && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Text field: UTF-8 up to the first NUL, never past the field.
inline QString readText(const QByteArray &record, int offset, int fieldSize)
{
    const char *field = record.constData() + offset;
    int length = 0;
    while (length < fieldSize && field[length] != '\0')
        ++length;
    return QString::fromUtf8(field, length);
}

// The field's bytes up to the first NUL, never past the field.
inline QByteArray readTextBytes(const QByteArray &record, int offset, int fieldSize)
{
    const char *field = record.constData() + offset;
    int length = 0;
    while (length < fieldSize && field[length] != '\0')
        ++length;
    return QByteArray(field, length);
}

// Writes the text NUL-padded; the field is zero before (fresh records).
inline void writeText(QByteArray &record, int offset, int fieldSize, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const int length = utf8CutLength(utf8, fieldSize);
    char *field = record.data() + offset;
    std::memcpy(field, utf8.constData(), size_t(length));
    std::memset(field + length, 0, size_t(fieldSize - length));
}

// Writes the bytes a field was read with while they still decode to the
// text, so an untouched name in another encoding is kept byte for byte;
// otherwise the text as UTF-8.
inline void writeTextKeeping(QByteArray &record, int offset, int fieldSize, const QString &text,
                             const QByteArray &readBytes)
{
    if (readBytes.isEmpty() || readBytes.size() > fieldSize || QString::fromUtf8(readBytes) != text) {
        writeText(record, offset, fieldSize, text);
        return;
    }
    char *field = record.data() + offset;
    std::memcpy(field, readBytes.constData(), size_t(readBytes.size()));
    std::memset(field + readBytes.size(), 0, size_t(fieldSize - readBytes.size()));
}

} // namespace zr_fw_layout
