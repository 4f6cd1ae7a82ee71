#pragma once

#include "zr_fw.h"
#include "zr_fw_head_table.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// What the viewer knows about one image: the reader's verdict and the
// header and file heads as they lie in the file, each head with its data
// CRC checked. Images the reader refuses are described as far as their
// tail record gives the key.
struct ZR_IMAGE_REPORT
{
    struct Head
    {
        ZR_FW_HEAD_VIEW view;
        bool dataInside = false;   // the stored bytes lie in the image
        quint16 computedDataCrc = 0;
        bool crcMatches() const { return dataInside && computedDataCrc == view.dataCrc; }
    };

    QString path;
    qint64 fileSize = 0;
    int result = 0;                // the reader's code
    ZR_FW_READ_FAILURE failure;
    QString message;               // the reader's error text
    bool keyKnown = false;         // a tail record with a valid key was found
    quint16 packageKey = 0;
    QString magic;
    bool hasHeader = false;
    ZR_FW_HEADER_VIEW header;
    bool tableInside = false;
    quint16 computedTableCrc = 0;
    QList<Head> heads;             // the heads that lie in the image
};

namespace zr_image_listing {

// Runs the reader over the file, every data CRC included (fw then holds the
// model when it accepts it), and decodes what the listing shows. Reads the
// file in slices: its size does not matter.
ZR_IMAGE_REPORT examine(zr_fw &fw, const QString &qsPath);

// Aligned human-readable table; ends with a line feed.
QString text(const ZR_IMAGE_REPORT &report);
QJsonObject json(const ZR_IMAGE_REPORT &report);
// Every check of the reader in its order, each "pass", "fail" or
// "not-run", for a run that gave i32Result and failure.
QList<QPair<ZR_FW_CHECK, const char *>> checkStates(int i32Result, const ZR_FW_READ_FAILURE &failure);
// verify --json: every check of the reader in its order, each "pass",
// "fail" or "not-run", and the failure when there is one.
QJsonObject verifyJson(const QString &qsPath, int i32Result, const ZR_FW_READ_FAILURE &failure,
                       const QString &qsMessage);

// One line on the reader's verdict: "OK: ..." or "FAILED: ..." naming the
// check and where it failed.
QString verdict(const ZR_IMAGE_REPORT &report);

} // namespace zr_image_listing
