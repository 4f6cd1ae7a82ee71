#pragma once

#include <QString>
#include <QtGlobal>

// One output folder, made whole or not at all: the folder form of
// ZR_OutputFile.
//
// The folder is built under a hidden temporary name beside its place,
// private to the user while it fills, and renamed into place only once the
// caller commits: nothing planted at the place (a link with a file's name)
// is written through, and a failure, an end without commit(), or SIGTERM,
// SIGINT or SIGHUP meanwhile leaves nothing behind.
//
// The place must be missing or an empty folder. An empty folder is replaced
// by the new one, which takes over its mode, and its owner and group where
// the system allows (otherwise without set-id bits), as a replaced file does.
// A link, a file, a folder with content, the current folder or a mount point
// is refused, since none of them can be replaced this way. Files inside are
// made under the process's umask, as usual.
class ZR_OutputFolder
{
public:
    // Why open() refused the place, apart from the system's own failures.
    enum class Refusal {
        None,          // open() succeeded, or the system failed (reason())
        SymbolicLink,
        NotAFolder,
        NotEmpty,
        CannotReplace, // the current folder, a mount point (reason() says which)
    };

    explicit ZR_OutputFolder(const QString &qsPath);
    ~ZR_OutputFolder(); // discards a folder not committed

    ZR_OutputFolder(const ZR_OutputFolder &) = delete;
    ZR_OutputFolder &operator=(const ZR_OutputFolder &) = delete;

    // Checks the place and makes the temporary folder. False: refusal() says
    // whether the place was refused; reason() says why.
    bool open();

    // Where a file of the folder is written (with ZR_OutputFile) until commit().
    QString filePath(const QString &qsName) const;
    const QString &stagingPath() const { return qsStaging; }

    // Mode and owner, then the rename into place. False: reason() says why and
    // nothing is left.
    bool commit();
    void discard();

    // The place, cleaned ("a/./b/" is "a/b").
    const QString &path() const { return qsTarget; }
    Refusal refusal() const { return refused; }
    const QString &reason() const { return qsReason; }
    // "<path>: <reason>"
    QString errorString() const;

private:
    bool fail(Refusal why, const QString &qsText);
    bool failNative(int nativeError);

    QString qsTarget;
    QString qsStaging;
    int i32Guard = -1;
    bool outputBegun = false;
    bool bTargetExisted = false;
    quint32 u32OldMode = 0;
    quint32 u32OldOwner = 0;
    quint32 u32OldGroup = 0;
    Refusal refused = Refusal::None;
    QString qsReason;
};
