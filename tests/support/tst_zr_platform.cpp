// Pseudo consoles (Windows 10 1809 and later, and wine) let the console
// tests give a child a real console without a window.
#ifdef _WIN32
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
#endif

#include "zr_file.h"
#include "zr_platform_console.h"
#include "zr_platform_file.h"
#include "zr_platform_memory.h"
#include "zr_platform_output.h"
#include "zr_platform_thread.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// Address ranges of this process's mappings inside [from, to) that carry
// the huge-page advice ("hg" in their VmFlags).
QList<QPair<quintptr, quintptr>> advisedRanges(quintptr from, quintptr to)
{
    QList<QPair<quintptr, quintptr>> ranges;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return ranges;
    quintptr begin = 0, end = 0;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool ok1 = false, ok2 = false;
            const quintptr b = line.left(dash).toULongLong(&ok1, 16);
            const quintptr e = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) {
                begin = b;
                end = e;
            }
        } else if (line.startsWith("VmFlags:") && line.split(' ').contains("hg") && begin < to && end > from) {
            ranges.append(qMakePair(qMax(begin, from), qMin(end, to)));
        }
    }
    return ranges;
}
#endif

// Closes a native handle when the test leaves, whichever way.
struct HandleGuard
{
    explicit HandleGuard(zr_platform::FileHandle h) : handle(h) {}
    ~HandleGuard()
    {
        if (handle != zr_platform::InvalidFileHandle)
            zr_platform::closeFile(handle);
    }
    HandleGuard(const HandleGuard &) = delete;
    HandleGuard &operator=(const HandleGuard &) = delete;
    zr_platform::FileHandle handle;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

#ifdef Q_OS_WIN
struct ConsoleRun
{
    bool started = false;
    DWORD exitCode = 0;
    QByteArray output; // what the console showed, as UTF-8 text (see screenText)
};

// The text a pseudo console's output stream draws. The stream is terminal
// sequences around UTF-8; a console host may draw a blank as "move the
// cursor right" and hide the cursor around every character, so the
// sequences are interpreted as far as text goes: a cursor move right gives
// blanks, a cursor placement starts a line, the rest is dropped.
QByteArray screenText(const QByteArray &stream)
{
    static const QRegularExpression sequence(QStringLiteral("\x1b\\[([?0-9;]*)([A-Za-z@])|\x1b\\][^\x07]*\x07"));
    const QString raw = QString::fromUtf8(stream);
    QString text;
    int at = 0;
    QRegularExpressionMatchIterator it = sequence.globalMatch(raw);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += raw.midRef(at, match.capturedStart() - at);
        at = match.capturedEnd();
        const QString command = match.captured(2);
        if (command == QLatin1String("C"))
            text += QString(qMax(1, match.captured(1).toInt()), QLatin1Char(' '));
        else if (command == QLatin1String("H"))
            text += QLatin1Char('\n');
    }
    text += raw.midRef(at);
    return text.toUtf8();
}

// Runs a command line as the first process of a fresh pseudo console and
// collects everything the console shows until the process has ended.
ConsoleRun runInPseudoConsole(const QString &commandLine)
{
    ConsoleRun run;
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inheritable, 0) || !CreatePipe(&outputRead, &outputWrite, &inheritable, 0))
        return run;
    HPCON console = nullptr;
    if (FAILED(CreatePseudoConsole(COORD{200, 50}, inputRead, outputWrite, 0, &console)))
        return run;
    // The console blocks when its output pipe is full: drain it all along.
    std::thread reader([&run, outputRead] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(outputRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.output.append(buffer, int(got));
    });

    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    QByteArray attributeStorage(int(attributeSize), '\0');
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process = {};
    std::wstring command = commandLine.toStdWString();
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)
        && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                                     nullptr, nullptr)
        && CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &startup.StartupInfo, &process)) {
        run.started = true;
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    DeleteProcThreadAttributeList(attributes);
    ClosePseudoConsole(console); // ends the output stream
    CloseHandle(outputWrite);
    CloseHandle(inputRead);
    reader.join();
    CloseHandle(outputRead);
    CloseHandle(inputWrite);
    run.output = screenText(run.output);
    return run;
}

QString quotedNative(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

// Runs the console child helper in attach mode as a grandchild: the helper
// in detached mode gives it no console of its own, so the console it finds
// is the one of its parent's.
QString childAttachCommand(const QString &reportPath)
{
    return quotedNative(ZR_CONSOLE_CHILD_PATH) + QStringLiteral(" detached ") + quotedNative(ZR_CONSOLE_CHILD_PATH)
        + QStringLiteral(" attach ") + quotedNative(reportPath);
}
#endif

} // namespace

class tst_zr_platform : public QObject
{
    Q_OBJECT

private slots:
    void attachParentConsoleLeavesStreamsAlone();
    void attachWithoutParentConsole();
    void attachToParentConsole();
    void toolWritesToParentConsole();
    void threadIdIsPerThread();
    void adviseLargeBuffer_data();
    void adviseLargeBuffer();
    void offsetsBeyond32Bits_data();
    void offsetsBeyond32Bits();
    void countBeyond32BitsIsNotWrapped();
    void fileNames_data();
    void fileNames();
#ifndef Q_OS_WIN
    void standardStreamNames_data();
    void standardStreamNames();
#endif
    void shareModes_data();
    void shareModes();
    void sharedHandleKeepsOthersOut();
};

void tst_zr_platform::attachParentConsoleLeavesStreamsAlone()
{
    const int in = fileno(stdin);
    const int out = fileno(stdout);
    const int err = fileno(stderr);

#ifndef Q_OS_WIN
    // Standard output leads into a pipe of the test's own, as it would lead
    // into a user's pipe or file: after the call, output still arrives there.
    int pipeEnds[2] = {-1, -1};
    QCOMPARE(::pipe(pipeEnds), 0);
    fflush(stdout);
    const int savedOut = ::dup(out);
    QVERIFY(savedOut >= 0);
    QCOMPARE(::dup2(pipeEnds[1], out), out);
    ::close(pipeEnds[1]);
    auto restore = qScopeGuard([&] {
        fflush(stdout);
        ::dup2(savedOut, out);
        ::close(savedOut);
        ::close(pipeEnds[0]);
    });
#endif

    // A POSIX process already has its parent's terminal; a Windows test run
    // either has a console already or a parent without one. Either way
    // nothing is attached and the streams stay as they are.
    QVERIFY(!zr_platform::attachParentConsole());

    QCOMPARE(fileno(stdin), in);
    QCOMPARE(fileno(stdout), out);
    QCOMPARE(fileno(stderr), err);
#ifndef Q_OS_WIN
    const char marker[] = "still the caller's stream\n";
    QCOMPARE(std::fputs(marker, stdout) >= 0, true);
    QCOMPARE(fflush(stdout), 0);
    char received[sizeof marker] = {};
    QCOMPARE(::read(pipeEnds[0], received, sizeof marker - 1), ssize_t(sizeof marker - 1));
    QCOMPARE(QByteArray(received), QByteArray(marker));
#endif
}

void tst_zr_platform::attachWithoutParentConsole()
{
#ifdef Q_OS_WIN
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("report.txt"));

    // The helper runs detached from this process, so it has no console, and
    // neither has its own detached child.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring command = childAttachCommand(report).toStdWString();
    QVERIFY(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                           &process));
    QCOMPARE(WaitForSingleObject(process.hProcess, 60000), DWORD(WAIT_OBJECT_0));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    QCOMPARE(exitCode, DWORD(0));
    const QByteArray found = contentOf(report);
    QVERIFY2(found.startsWith("attached=0 "), found.constData());
    // No console: the detached streams are left as they were.
    const QList<QByteArray> fields = found.split(' ');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(2).mid(6), fields.at(1).mid(7));
    QCOMPARE(fields.at(3), QByteArray("wide=0"));
#else
    QSKIP("Windows only: a POSIX process inherits its terminal, there is no console to attach");
#endif
}

void tst_zr_platform::attachToParentConsole()
{
#ifdef Q_OS_WIN
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("report.txt"));

    const ConsoleRun run = runInPseudoConsole(childAttachCommand(report));
    QVERIFY(run.started);
    QCOMPARE(run.exitCode, DWORD(0));
    const QByteArray found = contentOf(report);
    QVERIFY2(found.startsWith("attached=1 "), found.constData());
    // Detached streams (no descriptor) are reopened on the console...
    QVERIFY2(found.contains(" before=-2,-2,-2 "), found.constData());
    QVERIFY2(found.contains(" after=0,1,2 "), found.constData());
    QVERIFY2(found.endsWith(" wide=1"), found.constData());
    // ...and what the grandchild writes shows in its grandparent's console,
    // bytes through stdout and Unicode through the wide API.
    QVERIFY2(run.output.contains("zr_console_child: marker on stdout"), run.output.constData());
    QVERIFY2(run.output.contains(QStringLiteral("控制台中文").toUtf8()), run.output.constData());
#else
    QSKIP("Windows only: a POSIX process inherits its terminal, there is no console to attach");
#endif
}

void tst_zr_platform::toolWritesToParentConsole()
{
#ifdef Q_OS_WIN
    // The tool started without a console by a console program: its Chinese
    // usage text reaches that console.
    const QString command = quotedNative(ZR_CONSOLE_CHILD_PATH) + QStringLiteral(" detached ")
        + quotedNative(ZR_INFUSE_PATH);
    const ConsoleRun run = runInPseudoConsole(command);
    QVERIFY(run.started);
    QVERIFY2(run.output.contains(QStringLiteral("使用方法：").toUtf8()), run.output.constData());
    QVERIFY2(run.output.contains(QStringLiteral("-fw    指定要添加信息的FW文件").toUtf8()), run.output.constData());
#else
    QSKIP("Windows only: a POSIX process inherits its terminal, there is no console to attach");
#endif
}

void tst_zr_platform::threadIdIsPerThread()
{
    const qint32 mainId = zr_platform::currentThreadId();
#ifdef Q_OS_WIN
    // Qt's own id of a thread is the Windows thread id.
    QCOMPARE(quintptr(QThread::currentThreadId()), quintptr(quint32(mainId)));
#else
    QCOMPARE(mainId, qint32(::getpid())); // the main thread's id is the process id on Linux
#endif
    QCOMPARE(zr_platform::currentThreadId(), mainId);

    qint32 workerId = 0;
    QScopedPointer<QThread> worker(QThread::create([&workerId] { workerId = zr_platform::currentThreadId(); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY(workerId > 0);
    QVERIFY(workerId != mainId);
}

void tst_zr_platform::adviseLargeBuffer_data()
{
    // The buffer within a 16 MiB mapping that starts on a huge-page
    // boundary, and the range that gets the advice: the small pages the
    // buffer lies on, so that a buffer malloc mapped on its own stays one
    // mapping (advice on part of a mapping splits it).
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("advisedFrom"); // -1: none
    QTest::addColumn<int>("advisedTo");

#ifdef Q_OS_LINUX
    const int MiB = 1024 * 1024;
    const int page = int(::sysconf(_SC_PAGESIZE));
    QTest::newRow("whole pages") << 2 * MiB << 8 * MiB << 2 * MiB << 10 * MiB;
    QTest::newRow("malloc header before the data") << 40 << 9 * MiB << 0 << 9 * MiB + page;
    QTest::newRow("ends inside pages") << MiB + 1 << 4 * MiB + page << MiB << 5 * MiB + 2 * page;
    QTest::newRow("below the minimum") << 2 * MiB << 2 * MiB - 1 << -1 << -1;
#else
    QTest::newRow("not Linux") << 0 << 0 << -1 << -1;
#endif
}

void tst_zr_platform::adviseLargeBuffer()
{
#ifdef Q_OS_LINUX
    QFETCH(int, start);
    QFETCH(int, size);
    QFETCH(int, advisedFrom);
    QFETCH(int, advisedTo);

    const quintptr MiB = 1024 * 1024;
    const size_t span = 18 * MiB;
    void *mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(mapping != MAP_FAILED);
    const quintptr base = (reinterpret_cast<quintptr>(mapping) + 2 * MiB - 1) & ~(2 * MiB - 1);

    const bool advised = zr_platform::adviseLargeBuffer(reinterpret_cast<char *>(base + start), size_t(size));
    const auto ranges = advisedRanges(base, base + 16 * MiB);
    ::munmap(mapping, span);

    if (advisedFrom < 0) {
        QVERIFY(!advised);
        QVERIFY(ranges.isEmpty());
        return;
    }
    if (!advised)
        QSKIP("the kernel takes no huge-page advice");
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.first().first, base + advisedFrom);
    QCOMPARE(ranges.first().second, base + advisedTo);
#else
    QSKIP("Linux only: huge-page advice is a Linux madvise hint; elsewhere no advice is given");
#endif
}

void tst_zr_platform::offsetsBeyond32Bits_data()
{
    // Windows moves the file pointer in two 32-bit halves; a low half of all
    // ones is also the call's failure value.
    QTest::addColumn<qint64>("position");
    QTest::newRow("just below 4 GiB") << Q_INT64_C(0xfffffffe);
    QTest::newRow("low half all ones") << Q_INT64_C(0xffffffff);
    QTest::newRow("4 GiB") << Q_INT64_C(0x100000000);
    QTest::newRow("high half and low half all ones") << Q_INT64_C(0x1ffffffff);
    QTest::newRow("past 8 GiB") << Q_INT64_C(0x200000005);
}

void tst_zr_platform::offsetsBeyond32Bits()
{
    QFETCH(qint64, position);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HandleGuard file(zr_platform::openFile(dir.filePath(QStringLiteral("sparse.bin")),
                                           zr_platform::FileAccess::CreateReadWrite, zr_platform::FileSharing::None));
    QVERIFY(file.handle != zr_platform::InvalidFileHandle);

    QVERIFY(zr_platform::seekFile(file.handle, position));
    if (zr_platform::writeFile(file.handle, "x", 1) != 1)
        QSKIP("the file system cannot hold a sparse file this large");
    QCOMPARE(zr_platform::fileSize(file.handle), position + 1);

    QVERIFY(zr_platform::seekFile(file.handle, 0));
    QVERIFY(zr_platform::seekFile(file.handle, position));
    char byte = 0;
    QCOMPARE(zr_platform::readFile(file.handle, &byte, 1), qint64(1));
    QCOMPARE(byte, 'x');

    QVERIFY(zr_platform::resizeFile(file.handle, position + Q_INT64_C(0x100000000)));
    QCOMPARE(zr_platform::fileSize(file.handle), position + Q_INT64_C(0x100000000));
    QVERIFY(zr_platform::resizeFile(file.handle, position));
    QCOMPARE(zr_platform::fileSize(file.handle), position);
}

void tst_zr_platform::countBeyond32BitsIsNotWrapped()
{
#if QT_POINTER_SIZE == 8
    // A count above 4 GiB cut to its low 32 bits would ask for 4 bytes
    // here; it must ask for at least what the file holds.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("small.bin"));
    {
        QFile fixture(path);
        QVERIFY(fixture.open(QIODevice::WriteOnly));
        QCOMPARE(fixture.write("sixteen bytes!!\n"), qint64(16));
    }
    HandleGuard file(zr_platform::openFile(path, zr_platform::FileAccess::Read, zr_platform::FileSharing::Read));
    QVERIFY(file.handle != zr_platform::InvalidFileHandle);

    // A buffer as large as the count, of which only the touched page is
    // ever backed by memory.
    const qint64 count = Q_INT64_C(0x100000004);
#ifdef Q_OS_WIN
    char *buffer = static_cast<char *>(VirtualAlloc(nullptr, SIZE_T(count), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    QVERIFY(buffer != nullptr);
    const auto release = qScopeGuard([buffer] { VirtualFree(buffer, 0, MEM_RELEASE); });
#else
    void *mapping = ::mmap(nullptr, size_t(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
    QVERIFY(mapping != MAP_FAILED);
    const auto release = qScopeGuard([mapping, count] { ::munmap(mapping, size_t(count)); });
    char *buffer = static_cast<char *>(mapping);
#endif
    QCOMPARE(zr_platform::readFile(file.handle, buffer, count), qint64(16));
    QCOMPARE(QByteArray(buffer, 16), QByteArray("sixteen bytes!!\n"));
#endif // a 32-bit process cannot hold such a buffer: the 64-bit build checks it
}

#ifndef Q_OS_WIN
void tst_zr_platform::standardStreamNames_data()
{
    // What a link in the test's own folder leads to, under a stand-in for
    // the system's root inside that folder ("root/"): the name is read from
    // the link, and nothing it names exists or is opened.
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("stream");

    QTest::newRow("dev/stdout") << QStringLiteral("root/dev/stdout") << 1;
    QTest::newRow("dev/stderr") << QStringLiteral("root/dev/stderr") << 2;
    QTest::newRow("dev/fd/1") << QStringLiteral("root/dev/fd/1") << 1;
    QTest::newRow("proc/self/fd/2") << QStringLiteral("root/proc/self/fd/2") << 2;
    QTest::newRow("nine digits") << QStringLiteral("root/dev/fd/123456789") << 123456789;
    QTest::newRow("ten digits") << QStringLiteral("root/dev/fd/1234567890") << -1;
    QTest::newRow("no number") << QStringLiteral("root/dev/fd/") << -1;
    QTest::newRow("more after the number") << QStringLiteral("root/dev/fd/1/x") << -1;
    QTest::newRow("sign") << QStringLiteral("root/dev/fd/+1") << -1;
    QTest::newRow("another script's digit") << QStringLiteral("root/dev/fd/\u0661") << -1;
    QTest::newRow("another process") << QStringLiteral("root/proc/1/fd/1") << -1;
    QTest::newRow("beside the root") << QStringLiteral("dev/fd/1") << -1;
    QTest::newRow("a plain file") << QStringLiteral("out.fw") << -1;
}

void tst_zr_platform::standardStreamNames()
{
    QFETCH(QString, target);
    QFETCH(int, stream);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("out.fw"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString link = dir.filePath("output.link");
    QVERIFY(QFile::link(dir.filePath(target), link));
    QCOMPARE(zr_platform::standardStreamOfPathUnder(link, dir.filePath("root/")), stream);
}
#endif

void tst_zr_platform::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nativeSeparators");

    QTest::newRow("Chinese name") << QString() << QStringLiteral("固件包_测试.bin") << false;
    QTest::newRow("Chinese folder and name") << QStringLiteral("输出") << QStringLiteral("新固件.fw") << false;
#ifdef Q_OS_WIN
    QTest::newRow("backslashes") << QStringLiteral("sub") << QStringLiteral("plain.bin") << true;
    QTest::newRow("backslashes, Chinese") << QStringLiteral("输出") << QStringLiteral("新固件.fw") << true;
#endif
}

void tst_zr_platform::fileNames()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, nativeSeparators);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString location = dir.path();
    if (!folder.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkdir(folder));
        location += QLatin1Char('/') + folder;
    }
    QString path = location + QLatin1Char('/') + name;
#ifdef Q_OS_WIN
    // The temporary folder lies on a drive: the path names its letter.
    QVERIFY2(QDir::isAbsolutePath(path) && path.at(1) == QLatin1Char(':'), qPrintable(path));
#endif
    if (nativeSeparators)
        path = QDir::toNativeSeparators(path);

    {
        HandleGuard file(zr_platform::openFile(path, zr_platform::FileAccess::CreateReadWrite,
                                               zr_platform::FileSharing::Read));
        QVERIFY2(file.handle != zr_platform::InvalidFileHandle, qPrintable(path));
        QCOMPARE(zr_platform::writeFile(file.handle, "content", 7), qint64(7));
    }
    // The folder lists exactly the name given, read back through Qt's own
    // file API, and the whole-file operations find it under both spellings.
    QCOMPARE(QDir(location).entryList(QDir::Files), QStringList(name));
    ZR_File file;
    QCOMPARE(file.readFile(path), QByteArray("content"));
    QCOMPARE(file.errorCode(), 0);
    QCOMPARE(file.writeFile(QByteArray("rewritten"), path, false), 0);
    QCOMPARE(contentOf(QDir::fromNativeSeparators(path)), QByteArray("rewritten"));
}

void tst_zr_platform::shareModes_data()
{
    QTest::addColumn<int>("firstOpen");
    QTest::addColumn<int>("firstShare");
    QTest::addColumn<int>("secondOpen");
    QTest::addColumn<int>("secondShare");
    QTest::addColumn<bool>("secondAllowed");

    const int read = int(ZR_File::OPEN_READ), readWrite = int(ZR_File::OPEN_READ_WRITE);
    const int none = int(ZR_File::SHARE_NONE), shareRead = int(ZR_File::SHARE_READ),
              shareReadWrite = int(ZR_File::SHARE_READ_WRITE);
    QTest::newRow("reader sharing nothing") << read << none << read << shareReadWrite << false;
    QTest::newRow("two readers sharing reading") << read << shareRead << read << shareRead << true;
    QTest::newRow("writer after a reader that shares only reading") << read << shareRead << readWrite << shareReadWrite
                                                                    << false;
    QTest::newRow("reader that shares writing after a writer") << readWrite << shareRead << read << shareReadWrite
                                                               << true;
    QTest::newRow("reader that shares only reading after a writer") << readWrite << shareRead << read << shareRead
                                                                    << false;
    QTest::newRow("two writers sharing everything") << readWrite << shareReadWrite << readWrite << shareReadWrite
                                                    << true;
    QTest::newRow("writer sharing nothing") << readWrite << none << read << shareReadWrite << false;
}

void tst_zr_platform::shareModes()
{
#ifdef Q_OS_WIN
    QFETCH(int, firstOpen);
    QFETCH(int, firstShare);
    QFETCH(int, secondOpen);
    QFETCH(int, secondShare);
    QFETCH(bool, secondAllowed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shared.bin"));
    QVERIFY(ZR_File().writeFile(QByteArray("data"), path, false) == 0);

    ZR_File first;
    QVERIFY2(first.openHandle(path, ZR_File::OpenFlags(firstOpen), ZR_File::ShareFlags(firstShare)),
             qPrintable(first.errorText()));
    ZR_File second;
    const bool opened = second.openHandle(path, ZR_File::OpenFlags(secondOpen), ZR_File::ShareFlags(secondShare));
    QCOMPARE(opened, secondAllowed);
    if (!secondAllowed) {
        QCOMPARE(second.errorCode(), qint32(ERROR_SHARING_VIOLATION));
        QCOMPARE(second.errorText(),
                 QStringLiteral("ERROR: Failed to open file(%1), error=%2").arg(path).arg(ERROR_SHARING_VIOLATION));
        QVERIFY(!second.hasHandle());
    } else {
        QCOMPARE(second.readAll(), QByteArray("data"));
    }
    // Once the first holder lets go, the same open succeeds.
    first.close();
    second.close();
    QVERIFY(second.openHandle(path, ZR_File::OpenFlags(secondOpen), ZR_File::ShareFlags(secondShare)));
#else
    QSKIP("Windows only: POSIX has no mandatory share modes, so the flags are accepted and ignored there");
#endif
}

void tst_zr_platform::sharedHandleKeepsOthersOut()
{
#ifdef Q_OS_WIN
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("held.bin"));

    ZR_File first;
    QVERIFY(first.openHandle(path, ZR_File::CREATE_READ_WRITE, ZR_File::SHARE_NONE));
    ZR_File second;
    QVERIFY(second.shareHandle(first));
    QFile outsider(path);
    QVERIFY(!outsider.open(QIODevice::ReadOnly)); // the share mode keeps everyone else out

    // The first holder's close leaves the handle with the second: still
    // usable, and still exclusive.
    QCOMPARE(first.write("from the first"), qint64(14));
    first.close();
    QVERIFY(!first.hasHandle());
    QVERIFY(second.hasHandle());
    QVERIFY(!outsider.open(QIODevice::ReadOnly));
    QVERIFY(second.seek(0));
    QCOMPARE(second.readAll(), QByteArray("from the first"));

    second.close();
    QVERIFY(outsider.open(QIODevice::ReadOnly));
    QCOMPARE(outsider.readAll(), QByteArray("from the first"));
#else
    QSKIP("Windows only: POSIX has no mandatory share modes to keep other openers out");
#endif
}

QTEST_GUILESS_MAIN(tst_zr_platform)
#include "tst_zr_platform.moc"
