#pragma once

#include "zr_fw_layout.h"

class ZR_FW_SOURCE;

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The header and the file heads of an FW image, decoded field by field from
// the bytes as they lie in the file. Read only and bounds-checked; it judges
// nothing. The reader (zr_fw::unpackage) decodes through it and decides what
// it accepts; the viewer lists through it, also images the reader refuses,
// so both always see the same fields.

struct ZR_FW_HEADER_VIEW
{
    quint16 headerCrc = 0;         // as stored
    quint16 computedHeaderCrc = 0; // over the plain bytes the header CRC covers
    quint16 tableCrc = 0;          // as stored
    quint32 imageSize = 0;
    quint16 headCount = 0;
    quint16 version = 0;
    quint16 alignment = 0;         // the field as stored; 0 before version 3
    QString chipName;
};

struct ZR_FW_HEAD_VIEW
{
    int index = 0;              // position in the table
    quint8 type = 0;
    quint16 storedIndex = 0;    // readers ignore it
    quint16 dataCrc = 0;        // as stored
    quint64 offset = 0;         // with the high half for extended and tail heads
    quint64 size = 0;           // with the high half for extended heads
    quint64 storedSize = 0;
    quint32 scrambleOffset = 0;
    quint32 scrambleSize = 0;   // 0: stored plain
    QString name;
    QByteArray nameBytes;       // the field's bytes up to its first NUL, as stored
    quint32 reserveAddress = 0; // types 50 and 68
    quint32 reserveSize = 0;
    QString reserveName;
    QByteArray reserveNameBytes;
    quint32 parameters[zr_fw_layout::HeadExtParameterCount] = {}; // types 60 and 65
    QString text;
    QByteArray textBytes;
};

// What the reader decoded of an image, in table order, as far as it got:
// each field is decoded once, and the viewer shows it from here.
struct ZR_FW_DECODED_HEAD
{
    ZR_FW_HEAD_VIEW view;
    bool dataInside = false;
    bool crcComputed = false;
    quint16 computedDataCrc = 0;
};

struct ZR_FW_DECODE
{
    bool hasHeader = false;
    ZR_FW_HEADER_VIEW header;
    bool tableChecked = false;     // the table lies inside and its CRC was computed
    quint16 computedTableCrc = 0;
    QVector<ZR_FW_DECODED_HEAD> heads;
};

// The check of the reader that refused an image, and where it failed.
enum class ZR_FW_CHECK {
    None,
    ImageTooShort, // fewer bytes than the smallest image
    TailMarker,    // no tail record found
    TailKeyCrc,    // the tail record's key CRC does not match
    TailMagic,     // the tail magic is not accepted
    HeaderCrc,
    ImageSize,     // header image size differs from the byte count
    Version,       // newer than supported
    TableRange,    // the file-head table reaches past the end
    TableCrc,
    HeadRange,     // a head's data lies (partly) outside the image
    DataCrc,
    ScrambleRun,   // a head's scrambled run leaves its stored bytes
    ReadError,     // the image could not be read
};

struct ZR_FW_READ_FAILURE
{
    ZR_FW_CHECK check = ZR_FW_CHECK::None;
    int headIndex = -1; // the head concerned, -1 for the header and tail
    quint8 type = 0;
    QString name;
};

namespace zr_fw_head_table {

// Short stable name of a check ("data-crc", ...), for scripts.
const char *checkName(ZR_FW_CHECK check);

// The plain header fields; false when the bytes are shorter than a header.
bool readHeader(const QByteArray &image, quint16 u16Key, ZR_FW_HEADER_VIEW &out);

// Where the table of headCount heads ends.
constexpr qint64 tableEnd(qint64 headCount)
{
    return zr_fw_layout::HeaderSize + headCount * zr_fw_layout::FileHeadSize;
}

// File head i; false when its 80 bytes are not inside the image.
bool readHead(const QByteArray &image, quint16 u16Key, int index, ZR_FW_HEAD_VIEW &out);

// The stored bytes lie inside an image of that length and hold the size.
bool dataInside(const ZR_FW_HEAD_VIEW &head, qint64 imageLength);
// The scrambled run stays within the stored bytes.
bool scrambleRunInside(const ZR_FW_HEAD_VIEW &head);
// CRC16 over the stored bytes as they lie in the file; call only when
// dataInside() holds.
quint16 computeDataCrc(const QByteArray &image, const ZR_FW_HEAD_VIEW &head);
// The same over an image being read in slices; false when it cannot be read.
bool computeDataCrc(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, quint16 &crc);

} // namespace zr_fw_head_table
