/*
 * Keeps a package's ordered item list in step with an index that finds items by key, and takes the
 * package key from an image's tail record. Every change of the list's length or order is repeated
 * in the index at the same position, because positions found in the index address the list. Items
 * read from an image may hold only a reference to their bytes; fileItems() loads those on request,
 * checking the CRC before descrambling. Packing and unpacking are left to derived formats.
 */
#include "zr_package_format_common.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"
#include "zr_key.h"
#include "zr_trace.h"

#include <cstring>
#include <limits>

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
    // The copy and the key are made before anything is removed, since item may refer to an element
    // of this very list.
    const ZR_PACKAGE_FILE_ITEM record = detachedRecord(item);
    const ZR_FILE_ITEM_KEY key(item);
    const int index = indexOfFileItem(key);
    if (index >= 0) {
        // An item that merely carries the tail's name keeps its place.
        if (key.nameBytes == TailItemName && item.type != TypeTail) {
            itemList[index] = record;
            // The new record no longer stands for a row of the image, so the row's link is
            // dropped; the key is the same and its chain stays valid.
            itemIndex.setRowAt(index, -1);
            ZR_RETURN(0);
        }
        // Any other item loses its place: the new record goes to the front or the end as asked,
        // not to where the old one was. Further items with the same key remain.
        removeItemAtIndex(index);
    }
    if (bAtFront) {
        itemList.prepend(record);
        itemIndex.prepend(key);
    } else {
        itemList.append(record);
        itemIndex.append(key);
    }
    ZR_RETURN(0);
}

QByteArray ZR_PACKAGE_FORMAT_COMMON::packageData()
{
    // The base answers with this text, not with an empty array, so a test for emptiness does not
    // detect the failure.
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
    const qint64 window = tailWindowLength(qbaData.size());
    return hasTailInfo(qbaData.constData() + qbaData.size() - window, window, qbaData.size());
}

qint64 ZR_PACKAGE_FORMAT_COMMON::tailWindowLength(qint64 i64TotalLength)
{
    // An image shorter than the whole search range is searched entirely, so the window never
    // exceeds the image, and an empty one gives 0.
    return qBound<qint64>(0, TailSize + qint64(TailSearchCandidates - 1) * TailSearchStep, i64TotalLength);
}

bool ZR_PACKAGE_FORMAT_COMMON::hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::hasTailInfo");
    // A window shorter than the search range is refused, as a tail record could lie before its
    // start.
    if (i64TotalLength < MinimumImageSize || i64WindowLength < tailWindowLength(i64TotalLength))
        ZR_RETURN(false);

    // Positions count from the window's start; every candidate lies inside it.
    qint64 found = -1;
    // Candidates run from the end backwards, so the marker nearest the end wins. The search is not
    // resumed if that record's CRC then fails.
    for (int candidate = 0; candidate < TailSearchCandidates; ++candidate) {
        const qint64 position = i64WindowLength - TailSize - qint64(candidate) * TailSearchStep;
        if (position < 0)
            break;
        if (std::memcmp(window + position + TailMarkerOffset, TailMarker, TailMarkerSize) == 0) {
            found = position;
            break;
        }
    }
    if (found < 0)
        ZR_RETURN(false);
    // The record is stored before its CRC is checked: after a mismatch tailInfo() returns the
    // rejected record while the package key keeps its former value.
    qbaTailInfo = QByteArray(window + found, TailSize);

    const quint16 keyCrc = zr_crypto::crc16(qbaTailInfo.constData() + TailKeyDataOffset, TailKeyDataSize);
    if (keyCrc != readLE<quint16>(qbaTailInfo, TailKeyCrcOffset))
        ZR_RETURN(false);
    u16PackageKey = zr_key::byteArrayDataToKey(qbaTailInfo.constData() + TailKeyDataOffset, TailKeyDataSize);

    // Older writers padded the magic with 0xFF; read that padding as NUL.
    char *magic = qbaTailInfo.data() + TailMagicOffset;
    // Stops at the first byte from the end that is not 0xFF, so such bytes further inside stay,
    // and byte 0 is never changed. Only the copy in qbaTailInfo is altered.
    for (int i = TailMagicSize - 1; i >= 1 && uchar(magic[i]) == 0xFF; --i)
        magic[i] = '\0';
    ZR_RETURN(true);
}

int ZR_PACKAGE_FORMAT_COMMON::decrypt(quint16 u16Key, uchar *data, qint64 i64Length, quint32 u32StartAddress)
{
    ZR_TRACE_FUNC("ZR_PACKAGE_FORMAT_COMMON::decrypt");
    // The same call as in encrypt(): one transformation serves both directions, so a change here
    // must be made there too.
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
    // Only the low 8 bits are kept: 257 becomes type 1.
    item.type = quint8(i32Type);
    item.name = qsName;
    item.data = qbaData;
    item.attribute = u32Attribute;
    ZR_RETURN(addFileItem(item));
}

int ZR_PACKAGE_FORMAT_COMMON::addFileItem(const ZR_PACKAGE_FILE_ITEM &item)
{
    const ZR_FILE_ITEM_KEY key(item);
    // Unlike setFileItem(), an existing item is left untouched and the caller is told.
    if (indexOfFileItem(key) >= 0)
        return ResultExists;
    itemList.append(detachedRecord(item));
    itemIndex.append(key);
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
    // When several items share the key, the next one in list order becomes the first, so a
    // repeated call removes that one.
    removeItemAtIndex(index);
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
    // Goes through the virtual form, so a derived format's override also handles items given as
    // separate values.
    setFileItem(item, bAtFront);
    ZR_RETURN(0);
}

void ZR_PACKAGE_FORMAT_COMMON::sendOutputLineMessage(const QString &qsMessage)
{
    emit sendOutputMessage(qsMessage + QLatin1Char('\n'));
}

const QList<ZR_PACKAGE_FILE_ITEM> &ZR_PACKAGE_FORMAT_COMMON::fileItems() const
{
    auto *self = const_cast<ZR_PACKAGE_FORMAT_COMMON *>(this); // decrypt() is traced, hence not const
    for (ZR_PACKAGE_FILE_ITEM &item : itemList) {
        // A failed load is not reported here: the item stays pending with its data as it was, and
        // the next call tries again.
        if (item.stored.pending())
            self->loadStoredData(item.data, item.stored);
    }
    return itemList;
}

bool ZR_PACKAGE_FORMAT_COMMON::loadStoredData(QByteArray &qbaData, ZR_STORED_ITEM &stored)
{
    ZR_FW_SOURCE &source = *stored.source;
    const qint64 size = qint64(stored.size);
    const qint64 storedSize = qint64(stored.storedSize);
    // An item of an image read from a file may be larger than a byte array holds.
    if (size > std::numeric_limits<int>::max() - 64)
        return false;
    QByteArray data(int(size), Qt::Uninitialized);
    // The bytes are checked against their CRC as they are copied: a file
    // changed since it was opened gives no unchecked data.
    quint16 crc = 0;
    const bool read = source.readSlices(qint64(stored.offset), storedSize, [&](const char *bytes, qint64 at, qint64 n) {
        crc = zr_crypto::crc16(bytes, n, crc);
        // The CRC covers all stored bytes, but only the first size bytes are data. With size 100
        // and storedSize 112, a slice of 16 bytes at 96 adds 16 to the CRC and copies 4.
        if (at < size)
            std::memcpy(data.data() + at, bytes, size_t(qMin(n, size - at)));
        return true;
    });
    // A file from outside the image carries a CRC only where a container gave one.
    if (!read || (stored.hasCrc && !zr_crypto::crcMatches(crc, stored.dataCrc)))
        return false;
    // The CRC was taken over the bytes as stored, so descrambling has to follow the check. An
    // empty run means the data is plain.
    if (stored.runStart < stored.runEnd)
        decrypt(stored.key, reinterpret_cast<uchar *>(data.data()) + stored.runStart,
                qint64(stored.runEnd - stored.runStart), stored.runAddress);
    // Set only after every check has passed, so a failure leaves the caller's data unchanged;
    // loaded then ends pending().
    qbaData = data;
    stored.loaded = true;
    return true;
}

ZR_PACKAGE_FILE_ITEM ZR_PACKAGE_FORMAT_COMMON::detachedRecord(const ZR_PACKAGE_FILE_ITEM &item)
{
    ZR_PACKAGE_FILE_ITEM record = item;
    // Without this, a pending reference would make fileItems() replace the caller's data with the
    // bytes from the image.
    record.stored = ZR_STORED_ITEM();
    record.storage = ZR_PACKAGE_FILE_ITEM::Storage::ByName;
    return record;
}

int ZR_PACKAGE_FORMAT_COMMON::indexOfFileItem(quint8 u8Type, const QString &qsName) const
{
    // The key is built from the text's UTF-8, so an item whose name was read in bytes that are not
    // valid UTF-8 is not found by its decoded text.
    return indexOfFileItem(ZR_FILE_ITEM_KEY(u8Type, qsName));
}

void ZR_PACKAGE_FORMAT_COMMON::appendItem(const ZR_PACKAGE_FILE_ITEM &item)
{
    // No check for duplicates, unlike addFileItem(): an image may hold several items of one key,
    // and the index chains them in list order.
    itemList.append(item);
    itemIndex.append(ZR_FILE_ITEM_KEY(item), item.stored.headIndex);
}

void ZR_PACKAGE_FORMAT_COMMON::removeItemAtIndex(int i32Index)
{
    itemList.removeAt(i32Index);
    itemIndex.removeAt(i32Index);
}

void ZR_PACKAGE_FORMAT_COMMON::clearItems()
{
    // The package key and the tail record are kept.
    itemList.clear();
    itemIndex.clear();
}
