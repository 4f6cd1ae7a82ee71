/*
 * Turns one JSON element of the update service's file list into a value struct, and compares
 * checksum texts. A member that is missing or of the wrong JSON type becomes an empty string or
 * zero, so a malformed element gives a partly empty entry and no error.
 */
#include "zr_file_list_item.h"

#include <QDateTime>
#include <QJsonValue>
#include <QLocale>

namespace {
QString textMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

// QByteArray::fromHex() skips characters that are not hex digits, so without this test "a-b" and
// "ab" would compare equal in sameChecksum().
bool isHexText(const QString &qsText)
{
    if (qsText.size() % 2 != 0)
        return false;
    for (const QChar c : qsText) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}
} // namespace

ZR_FILE_LIST_ITEM ZR_FILE_LIST_ITEM::fromJson(const QJsonObject &object)
{
    ZR_FILE_LIST_ITEM item;
    item.i32Size = object.value(QLatin1String("size")).toInt(0);
    item.qsChecksum = textMember(object, "checksum");
    item.qsVersion = textMember(object, "version");
    item.qsItemReadMe = textMember(object, "readme");
    item.qsLink = textMember(object, "link");

    const QDateTime upTime = QDateTime::fromString(textMember(object, "uptime"), Qt::ISODateWithMs);
    if (upTime.isValid()) {
        item.i64UpTime = upTime.toMSecsSinceEpoch();
        item.qsUpTime = QLocale().toString(upTime.toLocalTime(), QLocale::LongFormat);
    }
    return item;
}

bool ZR_FILE_LIST_ITEM::sameChecksum(const QString &qsA, const QString &qsB)
{
    if (isHexText(qsA) && isHexText(qsB))
        return QByteArray::fromHex(qsA.toLatin1()) == QByteArray::fromHex(qsB.toLatin1());
    return qsA == qsB;
}
