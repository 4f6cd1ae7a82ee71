#pragma once

#include "zr_common.h"
#include "zr_fw_layout.h"
#include "zr_item_index.h"
#include "zr_package_item.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Base of the package formats: the item list, the package key and the tail
// record found in the image read, plus the item-table editing that every
// format shares. Formats override the reader and the writer.
class ZR_PACKAGE_FORMAT_COMMON : public QObject, public zr_common
{
    Q_OBJECT

public:
    explicit ZR_PACKAGE_FORMAT_COMMON(QObject *parent = nullptr);
    ~ZR_PACKAGE_FORMAT_COMMON() override;

    // Replaces the item with the same (type, name), or adds the record at
    // the front or the end. Always 0.
    virtual int setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront);
    virtual QByteArray packageData();
    virtual int package();
    virtual int unpackage(const QByteArray &qbaData);

    // Finds the tail record (last 64 bytes, or up to 4096 steps of 16 back),
    // checks its key CRC and takes the package key from it.
    bool hasTailInfo(const QByteArray &qbaData);
    // The same search over the last bytes of a longer image: window holds
    // its last windowLength bytes of totalLength.
    bool hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength);
    // How many of an image's last bytes the tail search looks at.
    static qint64 tailWindowLength(qint64 i64TotalLength);

    // Block form of the scrambler in place; both always return 0.
    int decrypt(quint16 u16Key, uchar *data, qint64 i64Length, quint32 u32StartAddress);
    int encrypt(quint16 u16Key, uchar *data, qint64 i64Length, quint32 u32StartAddress);

    // 0 added; -32 an item with the same type and name exists.
    int addFileItem(int i32Type, const QString &qsName, const QByteArray &qbaData, quint32 u32Attribute);
    int addFileItem(const ZR_PACKAGE_FILE_ITEM &item);
    int addReserveFileItem(const QString &qsName, const QByteArray &qbaData, const QString &qsReserveName,
                           quint32 u32ReserveAddress, quint32 u32ReserveSize);
    // 0 removed (the first match only); -19 no such item.
    int removeFileItem(quint8 u8Type, const QString &qsName);
    // Builds a record and sets it through the virtual form. Always 0.
    int setFileItem(int i32Type, const QString &qsName, const QByteArray &qbaData, quint32 u32Attribute,
                    bool bAtFront);

    void sendOutputLineMessage(const QString &qsMessage);

    // The items with their data; items read from an image get their bytes
    // read from it now, if they were not asked for before.
    const QList<ZR_PACKAGE_FILE_ITEM> &fileItems() const;
    // The records as held, without reading any data.
    const QList<ZR_PACKAGE_FILE_ITEM> &itemRecords() const { return itemList; }
    // How many items the list holds, without reading their data.
    int fileItemCount() const { return itemList.size(); }
    quint16 packageKey() const { return u16PackageKey; }
    void setPackageKey(quint16 u16Key) { u16PackageKey = u16Key; }
    const QByteArray &tailInfo() const { return qbaTailInfo; }

    enum Result {
        ResultOk = 0,
        ResultInvalid = -1,
        ResultShortWrite = -4,
        ResultNotFound = -19,
        ResultNotSupported = -30,
        ResultExists = -32,
        ResultNewerFormat = -50,
    };

signals:
    void sendOutputMessage(QString qsMessage);

protected:
    // The first item of that type and name (compared as ZR_FILE_ITEM_KEY
    // does); -1 when none.
    int indexOfFileItem(quint8 u8Type, const QString &qsName) const;
    int indexOfFileItem(const ZR_FILE_ITEM_KEY &key) const { return itemIndex.firstOf(key); }
    // Every item with that key, in list order.
    QVector<int> indexesOfFileItem(const ZR_FILE_ITEM_KEY &key) const { return itemIndex.positionsOf(key); }
    // The item read from that row of the image's table; -1 when none is held.
    int indexOfRow(int i32Row) const { return itemIndex.positionOfRow(i32Row); }
    // The list changes its length and order only through these, which
    // keep the index with it. appendItem() takes the record as it is
    // (an item read, with its stored bytes and row).
    void appendItem(const ZR_PACKAGE_FILE_ITEM &item);
    void removeItemAtIndex(int i32Index);
    void clearItems();
    // For changes that keep the item's type and name.
    ZR_PACKAGE_FILE_ITEM &itemAtIndex(int i32Index) { return itemList[i32Index]; }
    // Reads and descrambles the bytes of an item that still lies in the
    // image it was read from. False when they cannot be read.
    bool loadStoredData(QByteArray &qbaData, ZR_STORED_ITEM &stored);
    // A record from a caller: its data is what it holds, whatever it was read as.
    static ZR_PACKAGE_FILE_ITEM detachedRecord(const ZR_PACKAGE_FILE_ITEM &item);

    quint16 u16PackageKey = zr_fw_layout::DefaultPackageKey;
    QByteArray qbaTailInfo;

private:
    // Mutable so that fileItems() can read pending item data on demand.
    mutable QList<ZR_PACKAGE_FILE_ITEM> itemList;
    // Finds items by key and by row without a scan of the list.
    ZR_ITEM_INDEX itemIndex;
};
