#include "zrfw/zrfw.h"
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_image_folder.h"

#include <QFileInfo>

namespace zrfw {

using namespace detail;

namespace {

// The failure of an unpack or a pack, with the system's reason when it
// gave one, as the viewer prints it on the next line.
Error folderError(const zr_image_folder &folder, int code)
{
    QString message = folder.errorText();
    if (!folder.failureReason().isEmpty())
        message += QLatin1Char('\n') + folder.failureReason();
    return errorWith(code, message);
}

} // namespace

bool unpack(const std::filesystem::path &image, const std::filesystem::path &folder, Error &error, int *items)
{
    zr_fw fw;
    QString qsImage;
    QString qsFolder;
    if (!pathText(folder, qsFolder, error) || !openImage(image, fw, qsImage, error))
        return false;
    const int checked = fw.verifyData();
    if (checked != 0) {
        error = errorOf(fw, qsImage, checked);
        return false;
    }
    // The manifest records how the viewer rebuilds the image, as its own
    // unpack writes it.
    const QString command = zr_image_folder::rebuildCommand(QStringLiteral("zr_fwview"), qsImage, qsFolder);
    zr_image_folder unpacked;
    const int result = unpacked.unpack(fw, qsFolder, command);
    if (result != 0) {
        error = folderError(unpacked, result);
        return false;
    }
    if (items)
        *items = unpacked.itemCount();
    error = Error();
    return true;
}

bool pack(const std::filesystem::path &folder, const std::filesystem::path &target, Error &error, int *items,
          const Progress &progress)
{
    QString qsFolder;
    QString qsTarget;
    if (!pathText(folder, qsFolder, error) || !pathText(target, qsTarget, error))
        return false;
    if (!QFileInfo(qsFolder).isDir()) {
        error = errorWith(Failed, QStringLiteral("ERROR: %1 is not a folder").arg(qsFolder), ErrorKind::File);
        return false;
    }
    zr_fw fw;
    zr_image_folder packed;
    const int result = packed.pack(qsFolder, fw);
    if (result != 0) {
        error = folderError(packed, result);
        return false;
    }
    if (!writeImage(fw, QString(), qsTarget, progress, error))
        return false;
    if (items)
        *items = packed.itemCount();
    error = Error();
    return true;
}

} // namespace zrfw
