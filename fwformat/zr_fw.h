#pragma once

#include "zr_fw_head_table.h"
#include "zr_package_format_common.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The FW package format: reads an image into the item model, lets the
// item table be edited, and rebuilds the image byte for byte from the model.
class zr_fw : public ZR_PACKAGE_FORMAT_COMMON
{
    Q_OBJECT

public:
    explicit zr_fw(QObject *parent = nullptr);
    ~zr_fw() override;

    using ZR_PACKAGE_FORMAT_COMMON::setFileItem;

    // 0; -1 not a valid image; -50 format newer than supported.
    int unpackage(const QByteArray &qbaData) override;
    // A valid tail record whose magic is one of the accepted magics.
    bool hasTailInfo(const QByteArray &qbaData);
    // The check that refused the last unpackage() and where it failed (the
    // head, for checks of one head); check None after a success.
    const ZR_FW_READ_FAILURE &readFailure() const { return lastReadFailure; }
    // The base form; the result is also kept as the error code.
    int setFileItem(const ZR_PACKAGE_FILE_ITEM &item, bool bAtFront) override;
    // Records whether (type, name) is stored plain. Always 0.
    int setFileItemNoEnc(int i32Type, const QString &qsName, bool bNoEncrypt);

    // Rebuilds the image from the model. 0; -1 (with an error text) when
    // the image would not fit the format's 32-bit positions, its 16-bit head
    // count, a byte array or the memory at hand; the previous image is then
    // kept.
    int package() override;
    // Header plus the table of file heads, scrambled when asked. Always 0.
    int generateFilesHead(QByteArray &qbaOut, const QList<QByteArray> &heads, bool bScramble);
    // 0; the Qt file error number when the file cannot be created; -4 when
    // the image could not be written in full. The file at the path is
    // replaced only when the whole image reached the disk.
    int outputFwFile(const QString &qsPath);
    // The system's reason for the last failed outputFwFile(), empty after a
    // success.
    const QString &outputFailureReason() const { return qsOutputReason; }
    QByteArray packageData() override;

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
    const QList<ZR_PACKAGE_EXT_ITEM> &extendedItems() const { return extItems; }
    void setExtendedItems(const QList<ZR_PACKAGE_EXT_ITEM> &items) { extItems = items; }

private:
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
    bool bTailMagicRefused = false; // hasTailInfo() found the record, not the magic
};
