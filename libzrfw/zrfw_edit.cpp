#include "zrfw/zrfw.h"
#include "zrfw_common.h"

#include "zr_fw.h"
#include "zr_image_edit.h"

#include <nlohmann/json.hpp>

#include "zr_view_io.h"

#include <QFile>
#include <QFileInfo>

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
    const int result = editor.applyEdits(QByteArray::fromStdString(edits), QString(), qsBase, qsRoot);
    if (result != 0) {
        error = errorWith(result, editor.errorText());
        return false;
    }
    if (!writeImage(fw, qsSource, qsTarget, progress, error))
        return false;
    if (counts)
        *counts = EditCounts{editor.removedCount(), editor.replacedCount(), editor.addedCount()};
    error = Error();
    return true;
}

bool add(const std::filesystem::path &source, const std::filesystem::path &target, const AddOptions &options,
         Error &error, const Progress &progress)
{
    // One add step of an edit list: the edit file's reader checks the
    // options by the add-file command's rules, and the step adds the file
    // as zr_infuse does. The file is named from its own folder, and any
    // folder may hold it: the caller named it, no recipe from elsewhere.
    QString qsFile;
    if (!pathText(options.file, qsFile, error))
        return false;
    const QFileInfo file(qsFile);
    // The step names the file in JSON text, which holds UTF-8 only.
    if (QFile::encodeName(file.fileName()) != file.fileName().toUtf8()) {
        error = errorWith(Failed, QStringLiteral("ERROR: The file name %1 is not UTF-8 text, which an add step needs")
                                      .arg(zr_view_io::printable(file.fileName())));
        return false;
    }
    nlohmann::json step = {{"op", "add"},
                           {"file", file.fileName().toStdString()},
                           {"type", options.type},
                           {"name", options.name.empty() ? file.fileName().toStdString() : options.name},
                           {"noenc", options.noEncrypt}};
    if (options.overwrite)
        step["overwrite"] = true;
    if (options.type == 50) {
        step["reserveAddress"] = options.reserveAddress;
        step["reserveSize"] = options.reserveSize;
        step["reserveName"] = options.reserveName;
    }
    const nlohmann::json document = {{"schemaVersion", 1}, {"edits", nlohmann::json::array({step})}};
    std::string text;
    try {
        text = document.dump();
    } catch (const nlohmann::json::exception &) {
        error = errorWith(Failed, QStringLiteral("ERROR: the name or the reserved area's name is not UTF-8 text"));
        return false;
    }
    const std::filesystem::path folder = nativePath(file.absolutePath());
    return edit(source, target, text, folder, folder.root_path(), error, nullptr, progress);
}

} // namespace zrfw
