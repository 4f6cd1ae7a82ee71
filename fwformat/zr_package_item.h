#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

class ZR_FW_SOURCE;

// Where the bytes of an item read from an image lie in that image. While
// they are only there, the item's data is read (and descrambled) when it is
// asked for, and the writer copies the stored bytes unchanged wherever
// nothing about them changes. Records handed in by callers carry none.
//
// The bytes of a file from outside the image (a file to add, new data for
// an item) lie in the same way in that file: plain, size == storedSize, no
// file head, and a CRC to check only where the file carried one (a
// container's entry). They are read slice by slice as the image is written,
// so no item is ever held whole in memory.
struct ZR_STORED_ITEM
{
    QSharedPointer<ZR_FW_SOURCE> source; // null: the item has no stored bytes to refer to
    bool loaded = false;       // data holds the bytes (read or set)
    int headIndex = -1;        // its file head's position in the image read
    quint64 offset = 0;
    quint64 size = 0;
    quint64 storedSize = 0;
    quint16 dataCrc = 0;       // checked by the reader
    quint16 key = 0;           // of the image read
    // The scrambled part of the data as the reader descrambles it:
    // [runStart, runEnd) of the data, block addresses from runAddress at runStart.
    quint64 runStart = 0;
    quint64 runEnd = 0;
    quint32 runAddress = 0;
    // The head's own run fields, which decide whether the writer's bytes match.
    quint32 scrambleOffset = 0;
    quint32 scrambleSize = 0;
    // A file from outside: origin names it in messages.
    bool outside = false;
    bool hasCrc = true; // false: nothing to check the bytes against
    QString origin;

    bool pending() const { return source && !loaded; }
};

// New data for an item as a caller hands it in: bytes in memory, or the
// range [offset, offset + size) of an open file, read only while the image
// is written. crc, when hasCrc, is the CRC16 the range must give.
struct ZR_ITEM_DATA
{
    QByteArray bytes;
    QSharedPointer<ZR_FW_SOURCE> source;
    quint64 offset = 0;
    quint64 size = 0;
    bool hasCrc = false;
    quint16 crc = 0;
    QString origin; // the file's name for messages

    ZR_ITEM_DATA() = default;
    // Bytes in memory convert as they are, where a QByteArray was taken before.
    ZR_ITEM_DATA(const QByteArray &qbaBytes) : bytes(qbaBytes) {}

    bool inFile() const { return !source.isNull(); }
    qint64 length() const { return inFile() ? qint64(size) : qint64(bytes.size()); }
    bool isEmpty() const { return length() == 0; }
    void clear() { *this = ZR_ITEM_DATA(); }
};

// One ordinary item of a package, as held in the item list. offset and
// storedSize describe the image it was read from; the writer ignores them.
struct ZR_PACKAGE_FILE_ITEM
{
    quint32 offset = 0;
    quint32 storedSize = 0;
    quint8 type = 0;
    quint32 attribute = 0; // type 1: length of the scrambled run; else 0
    QString name;
    QByteArray data;       // unscrambled, without padding
    quint32 reserveAddress = 0; // types 50 and 68
    quint32 reserveSize = 0;
    QString reserveName;
    // The name fields' bytes as read, written back while the texts are
    // unchanged: names stored in another encoding stay byte for byte.
    QByteArray nameBytes;
    QByteArray reserveNameBytes;
    ZR_STORED_ITEM stored;
    // How an item read from an image was stored there, by its own file
    // head. The writer stores it that way again, whatever another item of
    // the same type and name holds, until it is told otherwise. ByName
    // (every record from a caller): the no-scramble map decides by type
    // and name.
    enum class Storage : quint8 { ByName, Plain, Scrambled };
    Storage storage = Storage::ByName;
};

// An item of the extended layout (types 60 and 65): 64-bit position and
// size, four parameters the format carries through, and a short text.
// Its data is stored plain and kept exactly as read.
struct ZR_PACKAGE_EXT_ITEM
{
    quint64 offset = 0;
    quint64 size = 0;
    quint8 type = 0;
    QString name;
    QByteArray data;
    quint32 parameter1 = 0;
    quint32 parameter2 = 0;
    quint32 parameter3 = 0;
    quint32 parameter4 = 0;
    QString text;
    QByteArray nameBytes; // as for ZR_PACKAGE_FILE_ITEM
    QByteArray textBytes;
    ZR_STORED_ITEM stored;
};

// Identifies an item: type and name, letter case counts. Keys compare the
// bytes the name field holds, so two names stored in bytes that are not
// UTF-8 stay apart even where their texts decode alike; for a name given
// as text those bytes are its UTF-8. Ordered by type, then those bytes, so
// it can key a QMap or a QHash.
struct ZR_FILE_ITEM_KEY
{
    ZR_FILE_ITEM_KEY() = default;
    ZR_FILE_ITEM_KEY(quint8 u8Type, const QString &qsName) : type(u8Type), name(qsName), nameBytes(qsName.toUtf8()) {}
    ZR_FILE_ITEM_KEY(quint8 u8Type, const QString &qsName, const QByteArray &qbaNameBytes)
        : type(u8Type), name(qsName), nameBytes(fieldBytes(qsName, qbaNameBytes))
    {
    }
    explicit ZR_FILE_ITEM_KEY(const ZR_PACKAGE_FILE_ITEM &item)
        : ZR_FILE_ITEM_KEY(item.type, item.name, item.nameBytes)
    {
    }
    explicit ZR_FILE_ITEM_KEY(const ZR_PACKAGE_EXT_ITEM &item)
        : ZR_FILE_ITEM_KEY(item.type, item.name, item.nameBytes)
    {
    }

    // The bytes the writer puts in the name field for that text: the bytes
    // it was read with while they still give the text, otherwise its UTF-8.
    static QByteArray fieldBytes(const QString &qsName, const QByteArray &qbaNameBytes);

    quint8 type = 0;
    QString name;
    QByteArray nameBytes; // what the comparison uses

    bool matches(const ZR_PACKAGE_FILE_ITEM &item) const
    {
        return item.type == type && fieldBytes(item.name, item.nameBytes) == nameBytes;
    }
};

bool operator==(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
bool operator!=(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
bool operator<(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
uint qHash(const ZR_FILE_ITEM_KEY &key, uint seed = 0);
