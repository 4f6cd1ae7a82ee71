#include "zrfw/zrfw.h"
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_image_edit.h"

namespace zrfw {

using namespace detail;

bool edit(const std::filesystem::path &source, const std::filesystem::path &target, const std::string &edits,
          const std::filesystem::path &base, const std::filesystem::path &root, Error &error, EditCounts *counts,
          const Progress &progress)
{
    QString qsSource;
    QString qsTarget;
    QString qsBase;
    QString qsRoot;
    if (!pathText(target, qsTarget, error) || !pathText(base, qsBase, error)
        || (!root.empty() && !pathText(root, qsRoot, error)))
        return false;
    // Everything is read and every edit applied to the model before the
    // output is opened, as the viewer's edit does: a failing step writes nothing.
    zr_fw fw;
    zr_image_edit editor(fw);
    editor.setOutput(qsTarget);
    if (!openImage(source, fw, qsSource, error))
        return false;
    int result = editor.applyEdits(QByteArray::fromStdString(edits), QString(), qsBase, qsRoot);
    if (result != 0) {
        error = errorWith(result, editor.errorText());
        return false;
    }
    result = fw.package();
    if (result != 0) {
        error = errorWith(result, fw.errorText());
        return false;
    }
    if (progress)
        fw.setProgress([&progress](qint64 done, qint64 total) { progress(uint64_t(done), uint64_t(total)); });
    result = fw.outputFwFile(qsTarget);
    fw.setProgress(nullptr);
    if (result != 0) {
        error = fw.readFailure().check != ZR_FW_CHECK::None ? errorOf(fw, qsSource, result)
                                                             : errorWith(result, fw.errorText());
        return false;
    }
    if (counts)
        *counts = EditCounts{editor.removedCount(), editor.replacedCount(), editor.addedCount()};
    error = Error();
    return true;
}

} // namespace zrfw
