#include "zr_package_format_common.h"

#include "zr_crypto.h"
#include "zr_key.h"
#include "zr_trace.h"

#include <cstring>

using namespace zr_fw_layout;

ZR_PACKAGE_FORMAT_COMMON::ZR_PACKAGE_FORMAT_COMMON(QObject *parent)
    : QObject(parent)
    , qbaTailInfo(TailSize, '\0')
{
}

ZR_PACKAGE_FORMAT_COMMON::~ZR_PACKAGE_FORMAT_COMMON() = default;

int ZR_PACKAGE_FORMAT_COMMON::setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::setFileItem");
    const int index = indexOfFileItem(item.type, item.name);
    if (index >= 0) {
        // An item that merely carries the tail's name keeps its place.
        if (item.name == QLatin1String(TailItemName) && item.type != TypeTail) {
            itemList[index] = item;
            ZR_RETURN(0);
        }
        itemList.removeAt(index);
    }
    if (bAtFront)
        itemList.prepend(item);
    else
        itemList.append(item);
    ZR_RETURN(0);
}

QByteArray ZR_PACKAGE_FORMAT_COMMON::packageData()
{
    return QByteArrayLiteral("ERR_NOTSUPPORT");
}

int ZR_PACKAGE_FORMAT_COMMON::package()
{
    return ResultNotSupported;
}

int ZR_PACKAGE_FORMAT_COMMON::unpackage(const QByteArray &qbaData)
{
    Q_UNUSED(qbaData);
    return ResultNotSupported;
}

bool ZR_PACKAGE_FORMAT_COMMON::hasTailInfo(const QByteArray &qbaData)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::hasTailInfo");
    const qint64 length = qbaData.size();
    if (length < MinimumImageSize)
        ZR_RETURN(false);

    const char *bytes = qbaData.constData();
    qint64 found = -1;
    for (int candidate = 0; candidate < TailSearchCandidates; ++candidate) {
        const qint64 position = length - TailSize - qint64(candidate) * TailSearchStep;
        if (position < 0)
            break;
        if (std::memcmp(bytes + position + TailMarkerOffset, TailMarker, TailMarkerSize) == 0) {
            found = position;
            break;
        }
    }
    if (found < 0)
        ZR_RETURN(false);
    qbaTailInfo = qbaData.mid(int(found), TailSize);

    const quint16 keyCrc = zr_crypto::crc16(qbaTailInfo.constData() + TailKeyDataOffset, TailKeyDataSize);
    if (keyCrc != readLE<quint16>(qbaTailInfo, TailKeyCrcOffset))
        ZR_RETURN(false);
    u16PackageKey = zr_key::byteArrayDataToKey(qbaTailInfo.constData() + TailKeyDataOffset, TailKeyDataSize);

    // Older writers padded the magic with 0xFF; read that padding as NUL.
    char *magic = qbaTailInfo.data() + TailMagicOffset;
    for (int i = TailMagicSize - 1; i >= 1 && uchar(magic[i]) == 0xFF; --i)
        magic[i] = '\0';
    ZR_RETURN(true);
}

int ZR_PACKAGE_FORMAT_COMMON::decrypt(quint16 u16Key, uchar *data, qint64 i64Length, quint32 u32StartAddress)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::decrypt");
    zr_crypto::cd03_crc_encode(u16Key, data, u32StartAddress, i64Length, zr_crypto::BlockForm);
    ZR_RETURN(0);
}

int ZR_PACKAGE_FORMAT_COMMON::encrypt(quint16 u16Key, uchar *data, qint64 i64Length, quint32 u32StartAddress)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::encrypt");
    zr_crypto::cd03_crc_encode(u16Key, data, u32StartAddress, i64Length, zr_crypto::BlockForm);
    ZR_RETURN(0);
}

int ZR_PACKAGE_FORMAT_COMMON::addFileItem(int i32Type, const QString &qsName, const QByteArray &qbaData,
                                          quint32 u32Attribute)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::addFileItem");
    ZR_PACKAGE_FILE_ITEM item;
    item.type = quint8(i32Type);
    item.name = qsName;
    item.data = qbaData;
    item.attribute = u32Attribute;
    ZR_RETURN(addFileItem(item));
}

int ZR_PACKAGE_FORMAT_COMMON::addFileItem(const ZR_PACKAGE_FILE_ITEM &item)
{
    if (indexOfFileItem(item.type, item.name) >= 0)
        return ResultExists;
    itemList.append(item);
    return ResultOk;
}

int ZR_PACKAGE_FORMAT_COMMON::addReserveFileItem(const QString &qsName, const QByteArray &qbaData,
                                                 const QString &qsReserveName, quint32 u32ReserveAddress,
                                                 quint32 u32ReserveSize)
{
    ZR_PACKAGE_FILE_ITEM item;
    item.type = TypeReserve;
    item.name = qsName;
    item.data = qbaData;
    item.reserveAddress = u32ReserveAddress;
    item.reserveSize = u32ReserveSize;
    item.reserveName = qsReserveName;
    return addFileItem(item);
}

int ZR_PACKAGE_FORMAT_COMMON::removeFileItem(quint8 u8Type, const QString &qsName)
{
    const int index = indexOfFileItem(u8Type, qsName);
    if (index < 0)
        return ResultNotFound;
    itemList.removeAt(index);
    return ResultOk;
}

int ZR_PACKAGE_FORMAT_COMMON::setFileItem(int i32Type, const QString &qsName, const QByteArray &qbaData,
                                          quint32 u32Attribute, bool bAtFront)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::setFileItem");
    ZR_PACKAGE_FILE_ITEM item;
    item.type = quint8(i32Type);
    item.name = qsName;
    item.data = qbaData;
    item.attribute = u32Attribute;
    setFileItem(item, bAtFront);
    ZR_RETURN(0);
}

void ZR_PACKAGE_FORMAT_COMMON::sendOutputLineMessage(const QString &qsMessage)
{
    emit sendOutputMessage(qsMessage + QLatin1Char('\n'));
}

int ZR_PACKAGE_FORMAT_COMMON::indexOfFileItem(quint8 u8Type, const QString &qsName) const
{
    for (int i = 0; i < itemList.size(); ++i) {
        const ZR_PACKAGE_FILE_ITEM &item = itemList.at(i);
        if (item.type == u8Type && item.name == qsName)
            return i;
    }
    return -1;
}
