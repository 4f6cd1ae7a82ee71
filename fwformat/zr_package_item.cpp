#include "zr_package_item.h"

#include "zr_fw_layout.h"

#include <QHash>

ZR_FILE_ITEM_KEY::ZR_FILE_ITEM_KEY(quint8 u8Type, const QString &qsName, const QByteArray &qbaNameBytes)
    : type(u8Type)
    , name(qsName)
{
    // The bytes a read name was stored with, while they still give its text
    // (the writer keeps them then); otherwise the text as UTF-8.
    const bool kept = !qbaNameBytes.isEmpty() && qbaNameBytes.size() <= zr_fw_layout::HeadNameSize
                      && QString::fromUtf8(qbaNameBytes) == qsName;
    nameBytes = kept ? qbaNameBytes : qsName.toUtf8();
}

bool operator==(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    return a.type == b.type && a.nameBytes == b.nameBytes;
}

bool operator!=(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    return !(a == b);
}

bool operator<(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    if (a.type != b.type)
        return a.type < b.type;
    return a.nameBytes < b.nameBytes;
}

uint qHash(const ZR_FILE_ITEM_KEY &key, uint seed)
{
    return qHash(key.nameBytes, seed) ^ uint(key.type);
}
