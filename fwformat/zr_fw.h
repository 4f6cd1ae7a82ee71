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

class ZR_FW_SOURCE;
class ZR_FW_SINK;
struct ZR_FW_PLANNED_ITEM;

// The FW package format: reads an image into the item model, lets the
// item table be edited, and rebuilds the image byte for byte from the model.
//
// One reader and one writer serve both forms of use. In memory, unpackage()
// takes the image's bytes and package() builds the new image in image().
// From a file, openImage() reads the header and the file heads only, and
// outputFwFile() writes the new image straight from the input file, slice by
// slice, checking every item's CRC on the way; no image is held in memory.
// Either way an item read from the image keeps its bytes where they are
// until a caller asks for them (fileItems()), and the writer copies the
// stored bytes of an item unchanged where nothing about them changes.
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
    // The check that refused the last unpackage() and where it failed (the
    // head, for checks of one head); check None after a success.
    const ZR_FW_READ_FAILURE &readFailure() const { return lastReadFailure; }
    // The header and file heads the last read decoded, as far as it got.
    const ZR_FW_DECODE &decoded() const { return lastDecode; }
    // How many extended items the model holds, without reading their data.
    int extendedItemCount() const { return extItems.size(); }
    // The base form; the result is also kept as the error code.
    int setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront) override;
    // Records whether (type, name) is stored plain. Always 0.
    int setFileItemNoEnc(int i32Type, const QString &qsName, bool bNoEncrypt);

    // Rebuilds the image from the model. 0; -1 (with an error text) when
    // the image would not fit the format's 32-bit positions, its 16-bit head
    // count, a byte array or the memory at hand; the previous image is then
    // kept. After openImage() it only lays the image out: outputFwFile()
    // writes it, and packageData() builds it in memory when asked.
    int package() override;
    // Header plus the table of file heads, scrambled when asked. Always 0.
    int generateFilesHead(QByteArray &qbaOut, const QList<QByteArray> &heads, bool bScramble);
    // 0; the Qt file error number when the file cannot be created; -4 when
    // the image could not be written in full; after openImage(), -1 when the
    // input fails a check of its data (see readFailure()). The file at the
    // path is replaced only when the whole image reached the disk.
    int outputFwFile(const QString &qsPath);
    // The system's reason for the last failed outputFwFile(), empty after a
    // success.
    const QString &outputFailureReason() const { return qsOutputReason; }
    QByteArray packageData() override;

    // The largest image the writer builds: 4 GiB - 1 (32-bit positions);
    // in memory also what a byte array holds.
    static qint64 maxImageSize(bool bInMemory);

    // The model.
    const QByteArray &image() const { return qbaImage; }
    // Drops the image bytes once the model has been read, so that a large
    // input does not stay in memory while the new image is built.
    void releaseImage() { qbaImage = QByteArray(); }
    const QString &magic() const { return qsMagic; }
    void setMagic(const QString &qsValue) { qsMagic = qsValue; }
    const QStringList &acceptedMagics() const { return qslAcceptedMagics; }
    const QString &chipName() const { return qsChipName; }
    void setChipName(const QString &qsValue) { qsChipName = qsValue; }
    quint16 version() const { return u16Version; }
    void setVersion(quint16 u16Value) { u16Version = u16Value; }
    quint16 alignment() const { return u16Alignment; }
    void setAlignment(quint16 u16Value) { u16Alignment = u16Value; }
    const QMap<ZR_FILE_ITEM_KEY, bool> &noScrambleMap() const { return noScramble; }
    // With their data, read now if not asked for before.
    const QList<ZR_PACKAGE_EXT_ITEM> &extendedItems() const;
    void setExtendedItems(const QList<ZR_PACKAGE_EXT_ITEM> &items);

private:
    int readImage(const QSharedPointer<ZR_FW_SOURCE> &source, bool bCheckData);
    bool hasTailInfo(const char *window, qint64 i64WindowLength, qint64 i64TotalLength);
    // The CRC check of one head's data; the failure, if any, goes to failure.
    static int checkHeadData(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, ZR_FW_READ_FAILURE &failure,
                             QString &qsText, quint16 *computedCrc = nullptr);
    static int checkAllData(ZR_FW_SOURCE &source, const QVector<ZR_FW_HEAD_VIEW> &heads,
                            ZR_FW_READ_FAILURE &failure, QString &qsText);
    int planImage(bool bInMemory, QVector<ZR_FW_PLANNED_ITEM> &plan, QByteArray &qbaTail, qint64 &i64ImageSize);
    // Writes the planned image; heads receive the data CRCs. False when the
    // sink or the source fails.
    bool writeImage(ZR_FW_SINK &sink, ZR_FW_SOURCE *source, QVector<ZR_FW_PLANNED_ITEM> &plan,
                    const QByteArray &qbaTail, qint64 i64ImageSize);
    QByteArray buildInMemory(QVector<ZR_FW_PLANNED_ITEM> &plan, const QByteArray &qbaTail, qint64 i64ImageSize);
    int streamToFile(const QString &qsPath);
    quint32 scrambleSizeOf(const ZR_PACKAGE_FILE_ITEM &item, quint32 u32StoredSize) const;
    QString tailMagic() const;
    // Records the failed check of unpackage() with its text; returns the code.
    int refuseImage(int i32Code, ZR_FW_CHECK check, const QString &qsText, const ZR_FW_HEAD_VIEW *head = nullptr);

    QByteArray qbaImage;
    QString qsMagic;
    QStringList qslAcceptedMagics;
    QString qsChipName;
    quint16 u16Version = zr_fw_layout::DefaultVersion;
    quint16 u16Alignment = zr_fw_layout::DefaultAlignment;
    QMap<ZR_FILE_ITEM_KEY, bool> noScramble;
    QList<ZR_PACKAGE_EXT_ITEM> extItems;
    QString qsOutputReason;
    ZR_FW_READ_FAILURE lastReadFailure;
    ZR_FW_DECODE lastDecode;
    // The file opened by openImage(), its heads (for the deferred data
    // checks), and whether package() has laid out an image to stream.
    QSharedPointer<ZR_FW_SOURCE> fileSource;
    QVector<ZR_FW_HEAD_VIEW> openedHeads;
    bool bDataChecked = false;
    bool bStreamPlanned = false;
    QVector<ZR_FW_PLANNED_ITEM> plannedItems;
    QByteArray qbaPlannedTail;
    qint64 i64StreamImageSize = 0;
    // The size the header states while an image is being written.
    qint64 i64PlannedImageSize = -1;
    bool bTailMagicRefused = false; // hasTailInfo() found the record, not the magic
};
