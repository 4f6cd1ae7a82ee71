/*
 * Defines when two items count as the same: by type and name-field bytes, never by the decoded
 * text.
 */
#include "zr_package_item.h"

#include "zr_fw_layout.h"

#include <QHash>

QByteArray ZR_FILE_ITEM_KEY::fieldBytes(const QString &qsName, const QByteArray &qbaNameBytes)
{
    // As zr_fw_layout::writeTextKeeping() decides; names longer than the
    // field are compared whole, as given.
    const bool kept = !qbaNameBytes.isEmpty() && qbaNameBytes.size() <= zr_fw_layout::HeadNameSize
                      && QString::fromUtf8(qbaNameBytes) == qsName;
    // After a rename the old bytes no longer decode to the name, so the new text's UTF-8 is used.
    return kept ? qbaNameBytes : qsName.toUtf8();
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
    // Uses just the fields operator== compares, so equal keys hash alike even if their texts
    // differ.
    return qHash(key.nameBytes, seed) ^ uint(key.type);
}
