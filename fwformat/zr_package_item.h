#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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
};

// Identifies an item: type and name, letter case counts. Ordered by type,
// then name, so it can key a QMap.
struct ZR_FILE_ITEM_KEY
{
    ZR_FILE_ITEM_KEY() = default;
    ZR_FILE_ITEM_KEY(quint8 u8Type, const QString &qsName) : type(u8Type), name(qsName) {}
    explicit ZR_FILE_ITEM_KEY(const ZR_PACKAGE_FILE_ITEM &item) : type(item.type), name(item.name) {}

    quint8 type = 0;
    QString name;

    bool matches(const ZR_PACKAGE_FILE_ITEM &item) const { return item.type == type && item.name == name; }
};

bool operator==(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
bool operator!=(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
bool operator<(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b);
uint qHash(const ZR_FILE_ITEM_KEY &key, uint seed = 0);
