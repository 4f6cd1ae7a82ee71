#pragma once

#include "zr_fw_head_table.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class zr_fw;

// What differs between two FW images that the reader accepted, every data
// CRC checked: the header fields a writer carries through (package key,
// chip name, version, alignment, tail magic) as the reader takes them, and
// the items. The alignment field is read from version 3 on; an older
// header's data start follows the default alignment, whatever the field
// holds, so that is its alignment here.
//
// Items are matched by type and the name's stored bytes; a second item of
// the same type and name in one image is matched with the second in the
// other. The tail record is no item here: its key and magic are compared
// as header fields, and its encoded key bytes, like offsets, are layout.
//
// Item data is read only where the heads cannot decide:
//   - sizes differ: the data differs;
//   - both empty: the same;
//   - the stored bytes of the data are made alike (the same scrambled run,
//     key and block address, or both plain): when the CRCs differ and the
//     padding bytes agree (or there are none), the data differs; otherwise
//     the stored bytes are compared side by side. A CRC-16 that matches
//     proves nothing, so equal CRCs are always compared byte for byte;
//   - otherwise (scrambled against plain, another key, a type-0 item at
//     another offset): the data is compared unscrambled, slice by slice,
//     or, for a run that does not start on a 32-byte block and spans
//     slices, by the SHA-256 digests of what the engine gives out.
// Everything is read in slices: memory does not grow with the images.
struct ZR_ITEM_DIFF
{
    enum class Status { Same, Changed, Moved, Added, Removed };
    // How the data was found equal or not.
    enum class DataCheck { None, Size, Empty, Crc, StoredBytes, UnscrambledData };

    Status status = Status::Same;
    quint8 type = 0;
    QByteArray nameBytes;  // as stored, up to the first NUL
    int occurrence = 1;    // 2 for the second item of this type and name in its image
    bool inA = false;
    bool inB = false;
    ZR_FW_HEAD_VIEW headA; // valid where inA
    ZR_FW_HEAD_VIEW headB;
    // What differs, in this order: "data", "size", "stored", "crc",
    // "scramble", "reserve", "params", "text", "place".
    QStringList changes;
    DataCheck dataCheck = DataCheck::None;
};

struct ZR_IMAGE_DIFF
{
    struct Side
    {
        QString path;
        qint64 fileSize = 0;
        int itemCount = 0;
    };
    struct HeaderField
    {
        QString key;   // JSON member: packageKey, chipName, version, alignment, magic
        QString label; // as the text shows it
        QString textA; // as the text shows it
        QString textB;
        QJsonValue jsonA;
        QJsonValue jsonB;
        QByteArray bytesA; // text fields: the stored bytes
        QByteArray bytesB;
    };

    Side a;
    Side b;
    QList<HeaderField> header; // the fields that differ
    // Every item of both images: those of B in its table order, each
    // removed item after the item it followed in A.
    QList<ZR_ITEM_DIFF> items;

    int count(ZR_ITEM_DIFF::Status status) const;
    bool same() const;
};

namespace zr_image_diff {

// Exit status as cmp and diff give it.
enum Exit { ExitSame = 0, ExitDifferent = 1, ExitTrouble = 2 };

// How far the work has got: bytes done of the total, one count over all of
// it, never going back.
using Progress = std::function<void(qint64 i64Done, qint64 i64Total)>;

// Compares two images that openImage() and verifyData() accepted. 0, or -1
// when item bytes could not be read or no longer match their CRC (changed
// during the run); qsVerdict then holds the reader's verdict line. progress
// counts the item bytes read.
int compare(zr_fw &fwA, const QString &qsPathA, zr_fw &fwB, const QString &qsPathB, ZR_IMAGE_DIFF &out,
            QString &qsVerdict, const Progress &progress = Progress());
// The same for two images that openImage() accepted: verifyData() checks
// A, then B, first, and progress counts both checks and the comparison as
// one piece of work. Non-zero, with the verdict, when a check or the
// comparison fails. The images' own progress callbacks are cleared.
int checkAndCompare(zr_fw &fwA, const QString &qsPathA, zr_fw &fwB, const QString &qsPathB, ZR_IMAGE_DIFF &out,
                    QString &qsVerdict, const Progress &progress = Progress());

// One line per header field and per item that differs, within 80 columns
// of a terminal, where East Asian wide characters take two (names are cut
// to fit); ends with a summary line and a line feed.
QString text(const ZR_IMAGE_DIFF &diff);
// The same as one object; carries "schemaVersion".
QJsonObject json(const ZR_IMAGE_DIFF &diff);

const char *statusName(ZR_ITEM_DIFF::Status status);
const char *dataCheckName(ZR_ITEM_DIFF::DataCheck check);

} // namespace zr_image_diff
