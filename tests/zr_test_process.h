#pragma once

// The one way the tests start a child: a program (zr_test_process::run) or,
// on POSIX, a function of the test itself in a forked child
// (zr_test_process::runForked). Either reports the same Result: whether the
// child started, whether it ended by a normal exit, its exit code as the
// parent sees it, and what it printed. A child that did not start, crashed or
// hung leaves Result::reason() set, so that a test states it in one line:
//
//     const zr_test_process::Result run = zr_test_process::run(program, arguments, options);
//     QVERIFY2(run.exited(), run.reason());
//     QCOMPARE(run.exitCode, console_text::exitCodeOf(-1));
//
// Exit codes: Windows hands the parent all 32 bits of a program's result, so
// a tool that returns -1 ends with -1 there; POSIX keeps the low 8 bits, so it
// ends with 255. exitCode is what the system reported; console_text::exitCodeOf
// turns a result into what to expect on the system at hand, and
// Result::exitedWith() compares with it. Compare the whole value: cutting it
// to 8 bits would let 255 pass for -1 on Windows.
//
// A child may run under a file-size limit (POSIX). Its SIGXFSZ disposition is
// set explicitly: Default is what a user's shell gives a program, Ignored is
// what some parents hand down. Test rows carry the disposition as a column,
// so that the tools are also tested as users start them.

#include "console_text.h"

#include <QByteArray>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <climits>
#include <functional>

#ifdef Q_OS_UNIX
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zr_test_process {

enum class Disposition { Default, Ignored };

// The exit code of a child that did not exit normally: no program's exit
// code (POSIX keeps 0 to 255; on Windows this value marks an exception).
constexpr int NoExitCode = INT_MIN;

inline const char *dispositionName(Disposition disposition)
{
    return disposition == Disposition::Ignored ? "ignored" : "default";
}

struct Options
{
    QString workingDirectory;                                                 // empty: the test's own
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // the child's whole environment
    QByteArray input;                   // the child's standard input, closed after it
    bool mergedChannels = false;        // standard error into standard output
    QString standardOutputFile;         // the child's standard output goes there (a file or device the test made)
    qint64 fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes, -1 for none (POSIX)
    Disposition fileSizeSignal = Disposition::Default; // SIGXFSZ in the child (POSIX)
    qint64 addressSpaceLimit = -1;      // RLIMIT_AS in bytes, -1 for none (POSIX)
    int timeoutMs = 120000;             // past it the child counts as hung and is killed
};

struct Result
{
    bool started = false;
    bool finished = false;  // ended within the time-out
    bool crashed = false;   // ended by a signal (POSIX) or an exception (Windows)
    int exitCode = NoExitCode; // as the system reports it: see the top of this file
    int signal = 0;         // POSIX: the signal that ended a crashed child
    QByteArray standardOutput;
    QByteArray standardError; // empty with mergedChannels
    QByteArray failure;       // why the child did not run to a normal exit; empty when it did

    bool exited() const { return failure.isEmpty(); }
    const char *reason() const { return exited() ? "the child exited normally" : failure.constData(); }
    // Ran to a normal exit with the code a program returning result ends with.
    bool exitedWith(int result) const { return exited() && exitCode == console_text::exitCodeOf(result); }
    // The low 8 bits, all that POSIX keeps of a result.
    int statusByte() const { return exitCode & 0xff; }
    // The outputs as text (system code page and CR LF on Windows, UTF-8 elsewhere).
    QString output() const { return console_text::decode(standardOutput); }
    QString errors() const { return console_text::decode(standardError); }
};

namespace detail {

#ifdef Q_OS_UNIX
// glibc types the resource as its own enum, other systems as int.
template <typename Resource>
inline void setLimit(Resource resource, qint64 value)
{
    struct rlimit limit;
    limit.rlim_cur = rlim_t(value);
    limit.rlim_max = rlim_t(value);
    ::setrlimit(resource, &limit);
}

// Runs in the child between fork and exec (or the test's function): only
// calls that are safe there.
inline void applyLimits(const Options &options)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = options.fileSizeSignal == Disposition::Ignored ? SIG_IGN : SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGXFSZ);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    if (options.fileSizeLimit >= 0)
        setLimit(RLIMIT_FSIZE, options.fileSizeLimit);
    if (options.addressSpaceLimit >= 0)
        setLimit(RLIMIT_AS, options.addressSpaceLimit);
}
#endif

class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(const Options &options) : options(options) {}

#ifdef Q_OS_UNIX
protected:
    void setupChildProcess() override { applyLimits(options); }
#endif

private:
    const Options &options;
};

inline QByteArray describe(const QString &program, const QStringList &arguments)
{
    QStringList words{program};
    words += arguments;
    return words.join(QLatin1Char(' ')).toLocal8Bit();
}

} // namespace detail

// Starts program with arguments and waits for its end. A start the system
// refused (it ran nothing of the program) is tried once more, as a loaded
// machine may refuse one now and then.
inline Result run(const QString &program, const QStringList &arguments, const Options &options = Options())
{
    Result result;
    const QByteArray command = detail::describe(program, arguments);
#ifndef Q_OS_UNIX
    if (options.fileSizeLimit >= 0 || options.addressSpaceLimit >= 0) {
        result.failure = command + ": not started: resource limits are POSIX only";
        return result;
    }
#endif
    detail::LimitedProcess process(options);
    process.setProcessEnvironment(options.environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(options.mergedChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (!options.standardOutputFile.isEmpty())
        process.setStandardOutputFile(options.standardOutputFile, QIODevice::Append);
    for (int attempt = 0; attempt < 2 && !result.started; ++attempt) {
        process.start(program, arguments);
        result.started = process.waitForStarted(options.timeoutMs);
        if (!result.started && attempt == 0)
            qWarning("%s: not started (%s), starting it again", command.constData(),
                     qPrintable(process.errorString()));
    }
    if (!result.started) {
        result.failure = command + ": not started: " + process.errorString().toLocal8Bit();
        return result;
    }
    if (!options.input.isEmpty())
        process.write(options.input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(options.timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    if (!result.finished) {
        result.failure = command + ": hung, killed after " + QByteArray::number(options.timeoutMs) + " ms";
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
#ifdef Q_OS_UNIX
        result.signal = process.exitCode(); // Qt reports the signal's number there
        result.failure = command + ": killed by signal " + QByteArray::number(result.signal) + " ("
                         + QByteArray(::strsignal(result.signal)) + ")";
#else
        result.failure = command + ": crashed with code 0x" + QByteArray::number(quint32(process.exitCode()), 16);
#endif
    } else {
        result.exitCode = process.exitCode();
    }
    if (!result.exited() && !result.standardError.isEmpty())
        result.failure += "; standard error: " + result.standardError.left(2000);
    return result;
}

#ifdef Q_OS_UNIX
// Runs function in a forked child under the options' limits and signal
// disposition (the other options do not apply: the child shares the test's
// outputs and folder). Its return value is the child's exit code. The child
// is a copy of this process, so it may test the project's own code as a
// program would run it; it ends with _exit, past no destructor of the copy.
inline Result runForked(const std::function<int()> &function, const Options &options = Options())
{
    Result result;
    const pid_t child = ::fork();
    if (child < 0) {
        result.failure = QByteArray("fork: ") + QByteArray(std::strerror(errno));
        return result;
    }
    if (child == 0) {
        detail::applyLimits(options);
        ::_exit(function());
    }
    result.started = true;
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; (ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited < options.timeoutMs; waited += 10)
        QThread::msleep(10);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        result.failure = "forked child: hung, killed after " + QByteArray::number(options.timeoutMs) + " ms";
        return result;
    }
    result.finished = true;
    if (ended < 0) {
        result.failure = QByteArray("waitpid: ") + QByteArray(std::strerror(errno));
    } else if (WIFSIGNALED(status)) {
        result.crashed = true;
        result.signal = WTERMSIG(status);
        result.failure = "forked child: killed by signal " + QByteArray::number(result.signal) + " ("
                         + QByteArray(::strsignal(result.signal)) + ")";
    } else {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}
#endif

} // namespace zr_test_process

// Test rows carry the disposition as a column.
Q_DECLARE_METATYPE(zr_test_process::Disposition)
