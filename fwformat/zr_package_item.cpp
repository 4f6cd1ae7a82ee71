#include "zr_package_item.h"

#include <QHash>

bool operator==(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    return a.type == b.type && a.name == b.name;
}

bool operator!=(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    return !(a == b);
}

bool operator<(const ZR_FILE_ITEM_KEY &a, const ZR_FILE_ITEM_KEY &b)
{
    if (a.type != b.type)
        return a.type < b.type;
    return a.name < b.name;
}

uint qHash(const ZR_FILE_ITEM_KEY &key, uint seed)
{
    return qHash(key.name, seed) ^ uint(key.type);
}
