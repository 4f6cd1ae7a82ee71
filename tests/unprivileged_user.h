#pragma once

// Cases that need an unprivileged user (a file it may not read, a folder it
// may not write) run as one when the suite runs as root, instead of being
// skipped: the case runs again in a child process as nobody through setpriv.
// The child works on copies inside a folder handed over to nobody, since the
// build folder need not be readable by it.

#include "zr_test_process.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace unprivileged_user {

inline bool isRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false; // Windows has no user that permissions leave unbound in this way
#endif
}

// Gives the folder and everything in it to nobody:nogroup.
inline bool handOver(const QString &path)
{
#ifdef Q_OS_UNIX
    const struct passwd *user = ::getpwnam("nobody");
    const struct group *group = ::getgrnam("nogroup");
    if (!user || !group)
        return false;
    const uid_t uid = user->pw_uid;
    const gid_t gid = group->gr_gid;
    bool ok = ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok &= ::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0;
    return ok;
#else
    Q_UNUSED(path)
    return false; // no such user to hand files to
#endif
}

// Copies an executable into folder (to be handed over) and returns the copy's path.
inline QString copyProgram(const QString &program, const QString &folder)
{
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    QFile::remove(copy);
    if (!QFile::copy(program, copy))
        return QString();
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return copy;
}

// setpriv arguments that run program as nobody:nogroup with no other groups.
inline QStringList asNobody(const QString &program, const QStringList &arguments)
{
    return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program}
        + arguments;
}

struct ChildRun
{
    bool passed = false;
    QString output;
};

// Runs test function function (row tag row, may be empty) of this test
// program again, as nobody, in a folder of its own inside workFolder; it
// passes only when the child ran the case and it passed there.
inline ChildRun rerunAsNobody(const QString &workFolder, const QString &function, const QString &row)
{
    ChildRun result;
    const QString home = QDir(workFolder).filePath(QStringLiteral("nobody"));
    if (!QDir().mkpath(home))
        return result;
    const QString program = copyProgram(QCoreApplication::applicationFilePath(), home);
    if (program.isEmpty() || !handOver(home))
        return result;
    QFile::setPermissions(workFolder, QFile::permissions(workFolder) | QFileDevice::ExeOther);

    const QString testCase = row.isEmpty() ? function : function + QLatin1Char(':') + row;
    zr_test_process::Options options;
    options.environment.insert(QStringLiteral("HOME"), home);
    options.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    options.workingDirectory = home;
    options.mergedChannels = true;
    const zr_test_process::Result run =
        zr_test_process::run(QStringLiteral("setpriv"), asNobody(program, {testCase}), options);
    result.output = run.exited() ? run.output() : QString::fromLocal8Bit(run.reason()) + QLatin1Char('\n') + run.output();
    const QRegularExpression pass(QStringLiteral("^PASS   : \\w+::%1\\(%2\\)$")
                                      .arg(QRegularExpression::escape(function), QRegularExpression::escape(row)),
                                  QRegularExpression::MultilineOption);
    result.passed = run.exitedWith(0) && pass.match(result.output).hasMatch();
    return result;
}

} // namespace unprivileged_user
