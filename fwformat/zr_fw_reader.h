#pragma once

#include "zr_fw_head_table.h"
#include "zr_package_item.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class ZR_FW_SOURCE;
class zr_fw;

// The image value: what the reader found in one source. The header and one
// ordered list of file heads in table order (extended items and the tail in
// their places), each decoded and descrambled once, and for each head where
// its bytes lie in the source, never a copy of them.
struct ZR_FW_IMAGE
{
    QSharedPointer<ZR_FW_SOURCE> source;
    QString magic;
    ZR_FW_DECODE decode;           // as far as the reader got
    QVector<ZR_STORED_ITEM> bytes; // per head of decode.heads, same order
};

// Checks and decodes an FW image from one open source. It reads the tail
// window, the header and the table; the items' data only when asked to
// check their CRCs (otherwise the writer checks them as it copies them).
// The tail record is found through the format object, which takes the
// package key from it.
class ZR_FW_READER
{
public:
    explicit ZR_FW_READER(zr_fw &format);

    // 0; -1 not a valid image; -50 format newer than supported. image holds
    // what was decoded even on a refusal.
    int read(const QSharedPointer<ZR_FW_SOURCE> &source, bool bCheckData, ZR_FW_IMAGE &image);
    // The check that refused the image, and the text saying why.
    const ZR_FW_READ_FAILURE &failure() const { return lastFailure; }
    const QString &errorText() const { return qsError; }

    // The CRC check of one head's data as it lies in the source; the
    // failure, if any, goes to failure and qsText.
    static int checkHeadData(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, ZR_FW_READ_FAILURE &failure,
                             QString &qsText, quint16 *computedCrc = nullptr);
    // The same for a CRC computed by the caller; crc null when the bytes
    // could not be read, for readError's reason.
    static int judgeHeadData(const ZR_FW_HEAD_VIEW &head, const quint16 *crc, const QString &readError,
                             ZR_FW_READ_FAILURE &failure, QString &qsText);

private:
    int refuse(int i32Code, ZR_FW_CHECK check, const QString &qsText, const ZR_FW_HEAD_VIEW *head = nullptr);

    zr_fw &format;
    ZR_FW_READ_FAILURE lastFailure;
    QString qsError;
};
