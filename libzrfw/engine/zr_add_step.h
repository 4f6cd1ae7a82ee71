#pragma once

#include "zr_package_item.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class zr_fw;

// One file added to an image by the rules of the add-file command: the item
// of that type and name, its version item when the file came in a
// container, a reserved area for type 50, and whether it is stored plain.
// zr_infuse and the viewer's edit command both add files this way, so the
// same input gives the same image.
struct ZR_ADD_STEP
{
    quint8 type = 251;
    QString name;              // at most 16 bytes of UTF-8, checked by the caller
    // In memory, or a range of the added file read while the image is written.
    ZR_ITEM_DATA data;         // the payload
    ZR_ITEM_DATA versionData;  // the container's version information, if any
    bool noEncrypt = false;
    bool overwrite = false;    // types 100 and 52: replace the item of that name
    quint32 reserveAddress = 0; // type 50
    quint32 reserveSize = 0;
    QString reserveName;

    enum class Stage { None, Remove, Add };

    // 0; otherwise the item editor's code (-19 no item to replace, -32 the
    // item exists), and stage says which step failed.
    int apply(zr_fw &fw, Stage *stage = nullptr) const;

    // Opens a file whose bytes are to become item data, without reading
    // them: a regular file that reports its size is read through that one
    // open file only while the image is written. A stream (a pipe, a FIFO,
    // a kernel file that reports no size, or standard input when
    // bStandardInput) cannot be read twice or at offsets: it is first
    // copied to its end into a temporary file beside qsOutput (in the
    // system's temporary folder when the output is standard output or a
    // device), which goes with the data. data names qsPath in messages.
    // TooLarge past the largest image, with how much was read in qsReason.
    enum class Opened { Ok, Failed, TooLarge };
    // openError, when given, gets the Qt file error of an open that failed.
    static Opened openData(const QString &qsPath, bool bStandardInput, const QString &qsOutput, ZR_ITEM_DATA &data,
                           QString &qsReason, int *openError = nullptr);
    // A container's payload and version information, as ranges of its
    // file; any other file stays as it is. In memory: parsed there.
    static void unwrap(ZR_ITEM_DATA &data, ZR_ITEM_DATA &versionData);

    // Whether -overwrite applies to the type.
    static bool replaces(quint32 u32Type) { return u32Type == 100 || u32Type == 52; }
    // The name the version item is stored under: "v_" + name, cut to the
    // name field as the writer would store it.
    static QString versionItemName(const QString &qsName);
};
