#pragma once

#include "zr_common.h"
#include "zr_fw.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ZR_OutputFolder;

// An FW image spread over a folder: one file per item (unscrambled, without
// padding) and a manifest "manifest.json" that holds everything else the
// writer needs (package key, magic, chip name, version, alignment, and per
// item its type, name, order, plain state, attribute, reserve fields and
// extended-item parameters; a name or text stored in bytes that are no
// UTF-8 is also kept as hex beside the text as shown). Packing the folder of an image that zr_fw
// wrote gives that image back byte for byte.
//
// Item names come from the image, so they never choose a path: data files
// get generated names "<index>_<type>_<name with unsafe characters
// replaced>.bin", and the manifest maps them. Packing refuses manifest paths
// that lead out of the folder.
class zr_image_folder : public zr_common
{
public:
    static constexpr int ManifestFormatVersion = 1;
    static const char *const ManifestName;
    static const char *const ManifestFormat;

    // Writes the items of a package that the reader accepted, then the
    // manifest, into a new folder (a missing one, or in place of an empty
    // one, whose mode and owner it keeps; a link, a folder with content, the
    // current folder or a mount point is refused). The folder appears only
    // once every file is whole (ZR_OutputFolder). qsRebuildCommand is
    // recorded in the manifest. 0, or -1 or a file error code with the error
    // text.
    int unpack(zr_fw &fw, const QString &qsFolder, const QString &qsRebuildCommand);
    // "<path>: <system's reason>" for the last failed unpack or pack, when
    // known.
    const QString &failureReason() const { return qsFailureReason; }

    // Builds the image of a folder into fw (the caller writes it out).
    // 0; -1 manifest or data not usable; -32 two items with the same type
    // and name; -50 manifest newer than supported; a file error code.
    int pack(const QString &qsFolder, zr_fw &fw);

    // Counts of the last unpack or pack.
    int itemCount() const { return i32Items; }

    // The command that packs the unpacked folder again, as the manifest
    // records it: "<program> pack <folder> -o <dir>/<base>.repacked.<suffix>",
    // quoted for a shell. The rebuilt image never replaces the one it came
    // from.
    static QString rebuildCommand(const QString &qsProgram, const QString &qsImage, const QString &qsFolder);
    // "<index>_<type>_<safe name>.bin".
    static QString dataFileName(int i32Index, quint8 u8Type, const QString &qsName);
    // The file inside the folder that a manifest path names, or an empty
    // text when the path is absolute, climbs out of the folder or leaves it
    // through a link.
    static QString resolveInside(const QString &qsFolder, const QString &qsRelative);

private:
    int fillFolder(zr_fw &fw, const ZR_OutputFolder &folder, const QString &qsRebuildCommand);
    int saveFile(const QString &qsPath, const QByteArray &qbaData);
    // One item's data, streamed from the image into its file.
    int saveItem(const QString &qsPath, zr_fw &fw, const ZR_STORED_ITEM &stored, const QByteArray &qbaData);
    int refuseFolder(const QString &qsFolder, const QString &qsReason);
    // Reads a regular file of the folder whole; anything else is refused.
    int readItemFile(const QString &qsPath, QByteArray &qbaData);
    // Opens an item file (checked to be regular) to be read while the image
    // is written.
    int openItemFile(const QString &qsPath, ZR_ITEM_DATA &data);
    int i32Items = 0;
    QString qsFailureReason;
};
