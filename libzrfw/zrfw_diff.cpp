#include "zrfw/zrfw.h"
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_image_diff.h"

#include <QJsonDocument>

namespace zrfw {

using namespace detail;

bool diff(const std::filesystem::path &a, const std::filesystem::path &b, Diff &result, Error &error,
          const Progress &progress)
{
    // The heads of both first, then the data checks of both and the
    // comparison as one piece of work, as the viewer's diff does.
    zr_fw fwA;
    zr_fw fwB;
    QString qsA;
    QString qsB;
    if (!openImage(a, fwA, qsA, error) || !openImage(b, fwB, qsB, error))
        return false;
    ZR_IMAGE_DIFF found;
    QString verdict;
    zr_image_diff::Progress report;
    if (progress)
        report = [&progress](qint64 done, qint64 total) { progress(uint64_t(done), uint64_t(total)); };
    const int code = zr_image_diff::checkAndCompare(fwA, qsA, fwB, qsB, found, verdict, report);
    if (code != 0) {
        error = errorWith(Failed, verdict, ErrorKind::Image);
        // The image whose check failed names the check.
        for (const zr_fw *fw : {&fwA, &fwB}) {
            if (fw->readFailure().check != ZR_FW_CHECK::None) {
                error.check = zr_fw_head_table::checkName(fw->readFailure().check);
                error.headIndex = fw->readFailure().headIndex;
                break;
            }
        }
        return false;
    }
    result.same = found.same();
    result.json = QJsonDocument(zr_image_diff::json(found)).toJson(QJsonDocument::Compact).toStdString();
    error = Error();
    return true;
}

} // namespace zrfw
