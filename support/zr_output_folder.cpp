/*
 * Builds a folder's content in a staging folder beside its place and renames it there in one step.
 * open() vets the place, notes the mode, owner and group of an empty folder found there, and makes
 * the staging folder; callers then write to the paths filePath() gives, and commit() applies the
 * mode and renames. A non-empty qsStaging is what marks the folder as open. discard() is the
 * shared clean-up, run by the destructor, on failures and after a successful rename.
 */
#include "zr_output_folder.h"

#include "zr_output_file.h"
#include "zr_platform_output.h"
#include "zr_platform_output_guard.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Tries at a free random name before giving up.
constexpr int NameAttempts = 100;

} // namespace

ZR_OutputFolder::ZR_OutputFolder(const QString &qsPath)
    : qsTarget(QDir::cleanPath(qsPath))
{
}

ZR_OutputFolder::~ZR_OutputFolder()
{
    discard();
}

QString ZR_OutputFolder::errorString() const
{
    return QStringLiteral("%1: %2").arg(qsTarget, qsReason);
}

bool ZR_OutputFolder::fail(Refusal why, const QString &qsText)
{
    refused = why;
    qsReason = qsText;
    return false;
}

bool ZR_OutputFolder::failNative(int nativeError)
{
    return fail(Refusal::None, zr_platform::errorText(nativeError));
}

bool ZR_OutputFolder::open()
{
    // Lets open() be called again: staging left from an earlier call is removed before its name is
    // overwritten.
    discard();
    refused = Refusal::None;
    qsReason.clear();

    zr_platform::NodeInfo node;
    if (!zr_platform::inspectPath(qsTarget, &node))
        return failNative(zr_platform::lastFileError());
    switch (node.kind) {
    case zr_platform::NodeKind::SymbolicLink:
        return fail(Refusal::SymbolicLink, QStringLiteral("a symbolic link"));
    case zr_platform::NodeKind::RegularFile:
    case zr_platform::NodeKind::Other:
        return fail(Refusal::NotAFolder, QStringLiteral("not a folder"));
    case zr_platform::NodeKind::Missing:
        bTargetExisted = false;
        break;
    case zr_platform::NodeKind::Directory: {
        // A rename cannot put a folder in place of these; the system would
        // only say "busy" or "invalid argument" once every file is written.
        const QString name = QFileInfo(qsTarget).fileName();
        // cleanPath() turns "a/.." into ".", which the name test catches; the canonical paths
        // catch other spellings, such as the absolute path.
        if (name == QLatin1String(".") || name == QLatin1String("..")
            || QFileInfo(qsTarget).canonicalFilePath() == QDir::current().canonicalPath())
            return fail(Refusal::CannotReplace, QStringLiteral("the current folder"));
        quint64 device = 0;
        quint64 file = 0;
        quint64 parentDevice = 0;
        quint64 parentFile = 0;
        // The name is empty for the root "/". Otherwise a device number unlike the parent's marks
        // a mount point, and a folder that is its own parent is a root.
        if (name.isEmpty()
            || (zr_platform::fileIdentity(qsTarget, &device, &file)
                && zr_platform::fileIdentity(QFileInfo(qsTarget).path(), &parentDevice, &parentFile)
                && (device != parentDevice || file == parentFile)))
            return fail(Refusal::CannotReplace, QStringLiteral("a mount point"));
        // Hidden and System are needed so that dot files, sockets and broken links count as
        // content too.
        if (!QDir(qsTarget).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
            return fail(Refusal::NotEmpty, QStringLiteral("not empty"));
        bTargetExisted = true;
        u32OldMode = node.mode;
        u32OldOwner = node.owner;
        u32OldGroup = node.group;
        break;
    }
    }

    const QString above = QFileInfo(qsTarget).path();
    if (!QDir().mkpath(above))
        return fail(Refusal::None, QStringLiteral("Cannot create the folder above it"));
    zr_platform::beginOutput();
    // From here on each failure has to pass through discard(), which pairs this with endOutput().
    outputBegun = true;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QString name = ZR_OutputFile::temporaryPath(qsTarget, QStringLiteral("unpack"));
        // Guarded before it exists: a signal at any moment removes it.
        i32Guard = zr_platform::guardPath(name, true);
        if (zr_platform::createPrivateDirectory(name)) {
            qsStaging = name;
            return true;
        }
        // Read first, since the calls below may overwrite the system's last error.
        const int error = zr_platform::lastFileError();
        // The name may belong to someone else, so a signal must no longer remove it.
        zr_platform::unguardPath(i32Guard);
        i32Guard = -1;
        zr_platform::NodeInfo taken;
        // Only a name that is taken is worth another try.
        if (!zr_platform::inspectPath(name, &taken) || taken.kind == zr_platform::NodeKind::Missing) {
            discard();
            return failNative(error);
        }
    }
    discard();
    return fail(Refusal::None, QStringLiteral("No free temporary folder name"));
}

QString ZR_OutputFolder::filePath(const QString &qsName) const
{
    return qsStaging + QLatin1Char('/') + qsName;
}

bool ZR_OutputFolder::commit()
{
    if (qsStaging.isEmpty())
        return fail(Refusal::None, QStringLiteral("Folder not open"));
    quint32 mode = zr_platform::defaultDirectoryMode();
    if (bTargetExisted) {
        // The empty folder's owner, group and mode stay, as far as the system
        // allows: a private folder must not turn public.
        zr_platform::setPathOwner(qsStaging, u32OldOwner, u32OldGroup);
        // Ownership is read back to learn what really took effect; an old mode of 2750 keeps its
        // set-group-ID bit only if owner and group both match.
        zr_platform::NodeInfo made;
        const bool kept = zr_platform::inspectPath(qsStaging, &made) && made.owner == u32OldOwner
                          && made.group == u32OldGroup;
        mode = ZR_OutputFile::keptMode(u32OldMode, kept);
    }
    // Set after the owner, because changing the owner can clear set-id bits.
    zr_platform::setPathMode(qsStaging, mode);
#ifdef Q_OS_WIN
    // A rename does not replace a folder there, not even an empty one.
    if (bTargetExisted)
        QDir().rmdir(qsTarget);
#endif
    if (!zr_platform::replaceFile(qsStaging, qsTarget)) {
        const int error = zr_platform::lastFileError();
        discard();
        return failNative(error);
    }
    // Emptied first, so that discard() only drops the guard and ends the output.
    qsStaging.clear();
    discard();
    return true;
}

void ZR_OutputFolder::discard()
{
    // Removed while still guarded, so a signal midway still cleans up. Repeated calls find nothing
    // left to remove.
    if (!qsStaging.isEmpty())
        QDir(qsStaging).removeRecursively();
    qsStaging.clear();
    zr_platform::unguardPath(i32Guard);
    i32Guard = -1;
    if (outputBegun)
        zr_platform::endOutput();
    outputBegun = false;
}
