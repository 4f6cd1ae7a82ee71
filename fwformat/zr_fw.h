#pragma once

#include "zr_fw_head_table.h"
#include "zr_package_format_common.h"

#include <QSharedPointer>
#include <QVector>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "zr_fw_writer.h"

class ZR_FW_SOURCE;
class ZR_FW_SINK;
class ZR_OutputFile;

// The FW package format: reads an image into the item model, lets the
// item table be edited, and rebuilds the image byte for byte from the model.
//
// One reader and one writer serve every use. The reader works over one
// source: the bytes handed to unpackage(), or the file openImage() opened
// (read once, never again by its path). It decodes the header and each file
// head once; an item keeps a reference to its bytes in the source until a
// caller asks for them (fileItems()). package() lays the new image out;
// outputFwFile() writes it to its file slice by slice, and image() builds it
// in memory when asked. The writer copies an item's stored bytes unchanged
// where nothing about them changes, and checks every byte it takes from the
// source against its CRC as it writes it (ZR_FW_WRITER).
class zr_fw : public ZR_PACKAGE_FORMAT_COMMON
{
    Q_OBJECT

public:
    explicit zr_fw(QObject *parent = nullptr);
    ~zr_fw() override;

    using ZR_PACKAGE_FORMAT_COMMON::setFileItem;

    // 0; -1 not a valid image; -50 format newer than supported.
    int unpackage(const QByteArray &qbaData) override;
    // Reads the image at the path without loading it: tail, header and the
    // file heads with every check of unpackage() except the items' data
    // CRCs, which verifyData() or outputFwFile() check. Same results; a file
    // that cannot be read is -1.
    int openImage(const QString &qsPath);
    // Checks the data CRC of every file head of the image opened, in table
    // order, as unpackage() does. 0 or -1 (see readFailure()).
    int verifyData();
    // A valid tail record whose magic is one of the accepted magics.
    bool hasTailInfo(const QByteArray &qbaData);
    // The same over the last bytes of an image (window holds its last
    // windowLength bytes of totalLength), saying why it failed.
    enum TailSearch { TailFound, TailTooShort, TailNoMarker, TailBadKeyCrc, TailMagicRefused };
    TailSearch findTail(const char *window, qint64 i64WindowLength, qint64 i64TotalLength);
    // The magic of the tail record found last.
    QString foundTailMagic() const { return tailMagic(); }
    // The check that refused the last unpackage() and where it failed (the
    // head, for checks of one head); check None after a success.
    const ZR_FW_READ_FAILURE &readFailure() const { return lastReadFailure; }
    // The header and file heads the last read decoded, as far as it got.
    const ZR_FW_DECODE &decoded() const { return lastDecode; }
    // How many extended items the model holds, without reading their data.
    int extendedItemCount() const { return extItems.size(); }
    // The base form; the result is also kept as the error code.
    int setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront) override;
    // Records whether (type, name) is stored plain: the add-file command's
    // rule. It holds for every item of that type and name, those held now
    // (items read included) and those added later. Always 0.
    int setFileItemNoEnc(int i32Type, const QString &qsName, bool bNoEncrypt);
    // The same for one record. An item read from an image, while it is
    // held (its row), is given the state on its own, and the other items
    // of its type and name keep theirs; any other record (a caller's, with
    // its name bytes) sets the rule of its type and name as above. The
    // no-scramble map records the value in both cases.
    int setFileItemNoEnc(const ZR_PACKAGE_FILE_ITEM &item, bool bNoEncrypt);
    // Whether the writer stores this record's data plain by choice: an item
    // read keeps the state its head gave it, others follow the no-scramble
    // map. Types 0, 1, 0x20 to 0x22 and the tail follow their own rules.
    bool noScrambleOf(const ZR_PACKAGE_FILE_ITEM &item) const;

    // Lays the new image out from the model. The data start is aligned to
    // the alignment from version 3 on; an older header carries none, and
    // its data starts on a multiple of 512 whatever alignment() says.
    // 0; -1 (with an error text) when the image would not fit the format's
    // 32-bit positions or its 16-bit head count, or would be smaller than
    // a valid image; the previous layout is then kept.
    int package() override;
    // Header plus the table of file heads, scrambled when asked. Always 0.
    int generateFilesHead(QByteArray &qbaOut, const QList<QByteArray> &heads, bool bScramble);
    // 0; the Qt file error number when the file cannot be created; -4 when
    // the image could not be written in full; -1 when a byte taken from the
    // image read fails its CRC (damaged, or changed during the run; see
    // readFailure()). The file at the path is replaced only when the whole
    // image reached the disk and every byte passed.
    int outputFwFile(const QString &qsPath);
    // The same into an output the caller made (standard output, say),
    // named qsName in messages; package() must have laid the image out.
    int outputFwFile(ZR_OutputFile &output, const QString &qsName);
    // The image laid out by package() once more into sink, slice by slice,
    // every byte taken from an input checked again: for a reader of the
    // image that cannot read the output back (a digest of what went to a
    // pipe). 0; -1 when an input fails its check (readFailure()); or
    // ResultShortWrite when the sink failed.
    int writeImageTo(ZR_FW_SINK &sink);
    // The system's reason for the last failed outputFwFile(), empty after a
    // success.
    const QString &outputFailureReason() const { return qsOutputReason; }
    QByteArray packageData() override;

    // The largest image the writer builds: 4 GiB - 1 (32-bit positions);
    // in memory also what a byte array holds.
    static qint64 maxImageSize(bool bInMemory);

    // The model. The image read by unpackage(), or after package() the new
    // image, built in memory now if not before; empty when it cannot be.
    const QByteArray &image() const;
    // Drops the image bytes held in memory.
    void releaseImage() { qbaImage = QByteArray(); bImageBuilt = false; }
    // Told how far long work has got: the bytes written of an image, or
    // checked by verifyData(), and their total.
    void setProgress(ZR_FW_WRITER::Progress progress) { onProgress = std::move(progress); }

    // The source the last read worked over, also when it refused the image
    // (the viewer shows what lies there); null before any read.
    const QSharedPointer<ZR_FW_SOURCE> &imageSource() const { return readSource; }

    // Writes the data of the first item of that type and name (ordinary
    // items first, then extended ones), unscrambled and without padding, to
    // the sink, reading only that item and checking its CRC as it goes. A
    // sink that cannot go back gets nothing before the CRC was checked once.
    // 0; -19 no such item; -1 the item's bytes fail their CRC or cannot be
    // read (see readFailure()); -4 the sink failed. size gets the data length.
    int extractItem(quint8 u8Type, const QString &qsName, ZR_FW_SINK &sink, qint64 *size = nullptr);
    // The same for an item record of this object (tableOrder()): its data in
    // memory, or its bytes in the image read.
    int extractData(const ZR_STORED_ITEM &stored, const QByteArray &qbaData, ZR_FW_SINK &sink);

    // The heads of the image read in table order, the tail left out: where
    // each lies in the item list or the extended items as read. Edits made
    // afterwards are not reflected.
    struct TableEntry
    {
        int headIndex;
        bool extended;
        int listIndex;
    };
    const QVector<TableEntry> &tableOrder() const { return order; }
    // Where an item is held: in the item list or among the extended items.
    struct ItemPlace
    {
        bool extended = false;
        int listIndex = -1;
        bool isValid() const { return listIndex >= 0; }
    };
    // The item read from table row i, while it is still held (replaced
    // data included); invalid for the tail and for removed items.
    ItemPlace placeOfRow(int i32Row) const;
    // The first item of that type and name: ordinary items first, then
    // extended ones, as the item editor and extract find them.
    ItemPlace placeOfItem(quint8 u8Type, const QString &qsName) const;
    // The same by key: also an item whose stored name bytes no text gives.
    ItemPlace placeOfItem(const ZR_FILE_ITEM_KEY &key) const;
    void removeItemAt(const ItemPlace &place);
    // New data for the item; type, name bytes, reserve fields, parameters,
    // its place in the table and its own plain or scrambled state stay.
    // Its bytes in the image read no longer count.
    void replaceDataAt(const ItemPlace &place, const QByteArray &qbaData);
    // The same with data that may lie in a file: that file's bytes are read
    // when the image is written (outputFwFile()), slice by slice.
    void replaceDataAt(const ItemPlace &place, const ZR_ITEM_DATA &data);
    // Whether the last outputFwFile() failed on such a file (it could not
    // be read in full, or changed): errorText() names it.
    bool outsideInputFailed() const { return bOutsideInputFailed; }
    // The item's record; place must be valid.
    const ZR_PACKAGE_FILE_ITEM &itemAt(const ItemPlace &place) const { return itemRecords().at(place.listIndex); }
    const ZR_PACKAGE_EXT_ITEM &extItemAt(const ItemPlace &place) const { return extItems.at(place.listIndex); }
    // Sets a type-1 item's scrambled run length.
    void setAttributeAt(const ItemPlace &place, quint32 u32Attribute) { itemAtIndex(place.listIndex).attribute = u32Attribute; }

    // The records as held, without reading any data (itemRecords() is the
    // base's).
    const QList<ZR_PACKAGE_EXT_ITEM> &extendedItemRecords() const { return extItems; }
    const QString &magic() const { return qsMagic; }
    void setMagic(const QString &qsValue) { qsMagic = qsValue; }
    const QStringList &acceptedMagics() const { return qslAcceptedMagics; }
    const QString &chipName() const { return qsChipName; }
    void setChipName(const QString &qsValue) { qsChipName = qsValue; }
    quint16 version() const { return u16Version; }
    void setVersion(quint16 u16Value) { u16Version = u16Value; }
    quint16 alignment() const { return u16Alignment; }
    void setAlignment(quint16 u16Value) { u16Alignment = u16Value; }
    // What the data start of the image built is aligned to: alignment()
    // from version 3 on, 512 before.
    quint16 dataAlignment() const;
    const QMap<ZR_FILE_ITEM_KEY, bool> &noScrambleMap() const { return noScramble; }
    // With their data, read now if not asked for before.
    const QList<ZR_PACKAGE_EXT_ITEM> &extendedItems() const;
    void setExtendedItems(const QList<ZR_PACKAGE_EXT_ITEM> &items);

private:
    int readImage(const QSharedPointer<ZR_FW_SOURCE> &source, bool bCheckData);
    void resetImage();
    bool hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength);
    int planImage(ZR_FW_PLAN &plan);
    // Writes the planned image; a failure of the input is recorded as the
    // read failure it is. False when the sink or the input failed.
    bool writePlan(ZR_FW_PLAN &plan, ZR_FW_SINK &sink);
    QByteArray buildInMemory(ZR_FW_PLAN &plan);
    // After a write: the data CRCs of the heads of the image read whose
    // bytes the writer did not take. False (with the read failure) on a mismatch.
    bool checkUnwrittenHeads(const ZR_FW_PLAN &plan);
    int streamToFile(const QString &qsPath);
    int streamTo(ZR_OutputFile &output, const QString &qsPath);
    ZR_FW_HEAD_VIEW headOfImageRead(int i32Index) const;
    quint32 scrambleSizeOf(const ZR_PACKAGE_FILE_ITEM &item, quint32 u32StoredSize) const;
    // The add-file rule: (type, name) plain or not, for every item of it.
    void setNoScrambleByName(const ZR_FILE_ITEM_KEY &key, bool bNoEncrypt);
    QString tailMagic() const;
    // Records the failed check of unpackage() with its text; returns the code.
    int refuseImage(int i32Code, ZR_FW_CHECK check, const QString &qsText, const ZR_FW_HEAD_VIEW *head = nullptr);
    int extractPass(const ZR_STORED_ITEM &stored, const QByteArray &qbaData, ZR_FW_SINK &sink);
    // A file from outside could not be read in full (readError says why) or
    // no longer gives the bytes it was checked with (null): named as the
    // file's own failure, not the image's. Returns the code.
    int refuseOutsideInput(const QString &qsOrigin, const QString *readError = nullptr);

    QByteArray qbaImage;
    QString qsMagic;
    QStringList qslAcceptedMagics;
    QString qsChipName;
    quint16 u16Version = zr_fw_layout::DefaultVersion;
    quint16 u16Alignment = zr_fw_layout::DefaultAlignment;
    QMap<ZR_FILE_ITEM_KEY, bool> noScramble;
    QList<ZR_PACKAGE_EXT_ITEM> extItems;
    ZR_ITEM_INDEX extIndex; // finds extended items as itemIndex finds items
    QString qsOutputReason;
    ZR_FW_READ_FAILURE lastReadFailure;
    ZR_FW_DECODE lastDecode;
    QSharedPointer<ZR_FW_SOURCE> source; // what the image was read from
    QSharedPointer<ZR_FW_SOURCE> readSource; // what the last read worked over
    QVector<TableEntry> order;               // the image read, in table order
    bool bDataChecked = false;           // every data CRC of the source was checked
    ZR_FW_PLAN plan;                     // the layout package() made
    bool bPlanned = false;
    bool bImageBuilt = false;            // qbaImage holds the planned image
    // The size the header states while an image is being written.
    qint64 i64PlannedImageSize = -1;
    bool bOutsideInputFailed = false;
    bool bTailMagicRefused = false; // hasTailInfo() found the record, not the magic
    ZR_FW_WRITER::Progress onProgress;
};
