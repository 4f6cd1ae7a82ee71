#include "zr_platform_output_guard.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <dirent.h>
#endif

namespace zr_platform {

namespace {

// A guard is filled by the thread that writes and read by a signal handler
// in any thread, so it holds a fixed buffer and a lock-free state: the
// handler takes an Active guard by moving it to Removing, and a guard is
// only released from Active.
enum GuardState : int { Free, Filling, Active, Removing };

constexpr int GuardCount = 16; // two outputs of one command, plus files inside a folder being made
constexpr int GuardPathSize = 4096;

struct Guard
{
    std::atomic<int> state{Free};
    bool folder = false;
    char path[GuardPathSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free guards");

Guard guards[GuardCount];

const int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int TerminationSignalCount = int(sizeof TerminationSignals / sizeof TerminationSignals[0]);
// At their default these kill a writer without a word; ignored, the write
// that meets them fails with EFBIG or EPIPE.
const int WriteSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int WriteSignalCount = int(sizeof WriteSignals / sizeof WriteSignals[0]);

std::mutex setupMutex;
int openOutputs = 0;
struct sigaction savedTermination[TerminationSignalCount];
bool terminationHandled[TerminationSignalCount];
struct sigaction savedWrite[WriteSignalCount];

// Called from the signal handler: only calls that are safe there. A folder
// being made holds plain files only.
void removeFolder(const char *path)
{
#ifdef Q_OS_LINUX
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        alignas(8) char buffer[4096];
        // Removing entries while listing may skip some: list again until a
        // pass finds nothing left to remove.
        for (int pass = 0; pass < 8; ++pass) {
            bool removed = false;
            ::lseek(folder, 0, SEEK_SET);
            ssize_t got;
            while ((got = ::getdents64(folder, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < got;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                    at += entry->d_reclen;
                    const char *name = entry->d_name;
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                        continue;
                    if (::unlinkat(folder, name, 0) == 0)
                        removed = true;
                }
            }
            if (!removed)
                break;
        }
        ::close(folder);
    }
#endif
    // Elsewhere the system has no listing that is safe in a signal handler:
    // a folder that still holds files stays.
    ::rmdir(path);
}

void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    // Files first, then the folders that may hold them.
    for (const bool folders : {false, true}) {
        for (Guard &guard : guards) {
            if (guard.state.load(std::memory_order_acquire) != Active || guard.folder != folders)
                continue;
            int expected = Active;
            if (!guard.state.compare_exchange_strong(expected, Removing, std::memory_order_acq_rel))
                continue;
            if (guard.folder)
                removeFolder(guard.path);
            else
                ::unlink(guard.path);
        }
    }
    // Then what the signal would have done: the disposition from before the
    // output was opened, raised again once this handler unblocks it.
    for (int i = 0; i < TerminationSignalCount; ++i) {
        if (TerminationSignals[i] == signal)
            ::sigaction(signal, &savedTermination[i], nullptr);
    }
    ::raise(signal);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    errno = savedErrno;
}

} // namespace

void beginOutput()
{
    const std::lock_guard<std::mutex> lock(setupMutex);
    if (openOutputs++ > 0)
        return;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < WriteSignalCount; ++i)
        ::sigaction(WriteSignals[i], &ignore, &savedWrite[i]);

    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = onTerminationSignal;
    ::sigemptyset(&handler.sa_mask);
    for (const int signal : TerminationSignals)
        ::sigaddset(&handler.sa_mask, signal);
    handler.sa_flags = SA_RESTART;
    for (int i = 0; i < TerminationSignalCount; ++i) {
        ::sigaction(TerminationSignals[i], nullptr, &savedTermination[i]);
        // nohup and background jobs start a program with some of these
        // ignored; that choice stands.
        terminationHandled[i] = savedTermination[i].sa_handler != SIG_IGN;
        if (terminationHandled[i])
            ::sigaction(TerminationSignals[i], &handler, nullptr);
    }
}

void endOutput()
{
    const std::lock_guard<std::mutex> lock(setupMutex);
    if (openOutputs == 0 || --openOutputs > 0)
        return;
    for (int i = 0; i < TerminationSignalCount; ++i) {
        if (terminationHandled[i])
            ::sigaction(TerminationSignals[i], &savedTermination[i], nullptr);
    }
    for (int i = 0; i < WriteSignalCount; ++i)
        ::sigaction(WriteSignals[i], &savedWrite[i], nullptr);
}

int guardPath(const QString &path, bool folder)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (name.size() >= GuardPathSize)
        return -1;
    for (int i = 0; i < GuardCount; ++i) {
        Guard &guard = guards[i];
        int expected = Free;
        if (!guard.state.compare_exchange_strong(expected, Filling, std::memory_order_acq_rel))
            continue;
        std::memcpy(guard.path, name.constData(), size_t(name.size()) + 1);
        guard.folder = folder;
        guard.state.store(Active, std::memory_order_release);
        return i;
    }
    return -1;
}

void unguardPath(int guard)
{
    if (guard < 0 || guard >= GuardCount)
        return;
    // A guard that a handler is removing stays taken: the process is ending.
    int expected = Active;
    guards[guard].state.compare_exchange_strong(expected, Free, std::memory_order_acq_rel);
}

} // namespace zr_platform
