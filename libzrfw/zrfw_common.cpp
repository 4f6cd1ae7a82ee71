/*
 * Converts between the library's standard C++ values and the Qt-based engine's, and turns the
 * engine's failures into Error values. openImage chains the steps of opening: path to text, a test
 * that the file opens, then the engine's own reading. writeImage lays the image out before it
 * writes it. Each of these steps returns false with error filled at the first failure, and the two
 * chains hand back a cleared error on success.
 */
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_fw_head_table.h"
#include "zr_image_listing.h"
#include "zr_view_io.h"
#include "zrfw_name_codec.h"

#include <QFile>
#include <QFileInfo>

namespace zrfw::detail {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::vector<uint8_t> bytesOf(const QByteArray &bytes)
{
    // Each char becomes an unsigned byte, so a stored 0xFF arrives as 255 even where char is
    // signed.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool pathText(const std::filesystem::path &path, QString &text, Error &error)
{
#ifdef _WIN32
    // Windows names are UTF-16, as QString holds them.
    (void)error;
    text = QString::fromStdWString(path.native());
    return true;
#else
    // The codec has to be in place before decodeName and encodeName use it.
    carryFileNameBytes();
    const QByteArray native = QByteArray::fromStdString(path.native());
    text = QFile::decodeName(native);
    // Encoding the text again must give back the path's own bytes; a byte that decoding replaced
    // comes back different and is refused.
    if (QFile::encodeName(text) == native)
        return true;
    error = errorWith(Failed, QStringLiteral("ERROR: The file name %1 cannot be carried in this locale")
                                  .arg(zr_view_io::printable(text)));
    return false;
#endif
}

std::filesystem::path nativePath(const QString &text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    carryFileNameBytes();
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

// Takes the failed check and the text from fw as it stands at the call, so call it before fw does
// other work.
Error errorOf(const zr_fw &fw, const QString &qsPath, int code)
{
    ZR_IMAGE_REPORT report;
    report.path = qsPath;
    report.result = code;
    report.failure = fw.readFailure();
    report.message = fw.errorText();
    Error error;
    error.code = code;
    if (report.failure.check != ZR_FW_CHECK::None)
        error.check = zr_fw_head_table::checkName(report.failure.check);
    error.headIndex = report.failure.headIndex;
    error.message = utf8(zr_image_listing::verdict(report));
    // A file that could not be read, not checked, is the file's failure.
    error.kind = report.failure.check == ZR_FW_CHECK::ReadError || report.failure.check == ZR_FW_CHECK::None
                     ? ErrorKind::File
                     : ErrorKind::Image;
    return error;
}

Error errorWith(int code, const QString &qsMessage, ErrorKind kind)
{
    Error error;
    error.code = code;
    // Without a kind the code decides: 2 or -4 gives File, -19 NotFound, -1 Request.
    if (kind == ErrorKind::None)
        kind = code > 0 || code == ShortWrite ? ErrorKind::File : code == Missing ? ErrorKind::NotFound : ErrorKind::Request;
    error.kind = kind;
    error.message = utf8(qsMessage);
    return error;
}

bool openInput(const QString &qsPath, Error &error)
{
    error = Error();
    // A missing path or a folder gives Failed; a file that is there but does not open gives Qt's
    // error number instead.
    if (!QFileInfo(qsPath).isFile()) {
        error = errorWith(Failed, QStringLiteral("ERROR: %1 is not a file").arg(qsPath), ErrorKind::File);
        return false;
    }
    // Opened only as a test: it closes on return, and the engine opens the path itself.
    QFile file(qsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = errorWith(int(file.error()), QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, file.errorString()),
                          ErrorKind::File);
        return false;
    }
    return true;
}

bool openImage(const std::filesystem::path &path, zr_fw &fw, QString &qsPath, Error &error)
{
    if (!pathText(path, qsPath, error) || !openInput(qsPath, error))
        return false;
    const int result = fw.openImage(qsPath);
    if (result != 0) {
        error = errorOf(fw, qsPath, result);
        return false;
    }
    error = Error();
    return true;
}

bool writeImage(zr_fw &fw, const QString &qsSource, const QString &qsTarget, const Progress &progress, Error &error)
{
    int result = fw.package();
    if (result != 0) {
        error = errorWith(result, fw.errorText());
        return false;
    }
    if (progress)
        fw.setProgress([&progress](qint64 done, qint64 total) { progress(uint64_t(done), uint64_t(total)); });
    result = fw.outputFwFile(qsTarget);
    // The callback refers to the caller's progress, so it is removed on success and failure alike
    // before that reference can dangle.
    fw.setProgress(nullptr);
    if (result != 0) {
        // A check recorded in fw means that the source's data failed while it was copied, so the
        // source is named; otherwise the failure belongs to the output.
        error = fw.readFailure().check != ZR_FW_CHECK::None ? errorOf(fw, qsSource, result)
                                                             : errorWith(result, fw.errorText(), ErrorKind::File);
        return false;
    }
    error = Error();
    return true;
}

} // namespace zrfw::detail
