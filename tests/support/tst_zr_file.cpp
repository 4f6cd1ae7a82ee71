/*
 * Tests ZR_File in its two modes: whole-file reads and writes, and a QFile interface over a native
 * handle that several objects can share. init() gives each row an empty temporary directory,
 * fixtures are written with a plain QFile, and contentOf() reads files back the same way, so
 * ZR_File is not measured against itself there. Where the error comes from Qt, a plain QFile
 * attempt at the same operation supplies the expected code and text. Faults are produced with
 * sparse files, procfs entries, a device node and a child process under a file-size limit; tests
 * whose platform or user cannot provide these are skipped.
 */
#include "zr_file.h"
#include "zr_test_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using zr_test_process::Disposition;

// The i / 251 term shifts the pattern, so 64 KiB pieces that were swapped or read twice do not
// compare equal: byte 0 is 0, while byte 65536 is (458752 + 261) & 0xff = 5. The largest size
// used, a little over 5 MiB, keeps i * 7 far below the int limit.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The macros return from this helper only: after a failure the test is marked as failed, yet the
// caller runs on. The file is closed on return, so callers can open it at once.
void writeFixture(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The marker tells a file that cannot be opened from an empty one. writeFileFailureKeepsOldFile()
// uses the same text as the old content of a file that did not exist.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// How many native handles this process holds on a file: counted on Linux;
// on Windows 0 or 1, since an open that shares nothing succeeds only when
// no handle is left.
int handlesOn(const QString &file)
{
#ifdef Q_OS_WIN
    // Sharing mode 0 makes the open fail with a sharing violation while another handle exists. Any
    // other error gives -1, which matches neither count the tests expect.
    const HANDLE probe = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(file).utf16()), GENERIC_READ,
                                     0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
    CloseHandle(probe);
    return 0;
#else
    // The links in /proc/self/fd hold resolved paths, so a temporary directory reached through a
    // symbolic link would otherwise not match.
    const QString target = QFileInfo(file).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        count += QFile::symLinkTarget(fds.filePath(fd)) == target ? 1 : 0;
    return count;
#endif
}

// The native error numbers the handle mode reports.
#ifdef Q_OS_WIN
const int NoSuchFile = ERROR_FILE_NOT_FOUND;
const int NoSuchFolder = ERROR_PATH_NOT_FOUND;
const int IsFolder = ERROR_ACCESS_DENIED;
const int BadSeek = ERROR_NEGATIVE_SEEK;
#else
// POSIX has one number for a missing file and a missing folder, where Windows tells them apart.
const int NoSuchFile = ENOENT;
const int NoSuchFolder = ENOENT;
// open() itself accepts a directory for reading, so openHandle() has to refuse it and supply this
// number.
const int IsFolder = EISDIR;
const int BadSeek = EINVAL;
#endif

bool writableByUs(const QString &path)
{
    QFile probe(path);
    return probe.open(QIODevice::ReadWrite);
}

} // namespace

// A device that takes no data ("disk full"), made in the test's own folder:
// the system's own is never written.
#ifdef Q_OS_WIN
#define MAKE_FULL_DEVICE(path) QSKIP("POSIX only: a character device that reports a full disk")
#else
// A macro rather than a function, since QSKIP and QCOMPARE return from the function they stand in:
// in a helper they would leave the test running without its device. The do-while makes it one
// statement that takes a semicolon.
#define MAKE_FULL_DEVICE(path)                                                                       \
    do {                                                                                             \
        if (::geteuid() != 0)                                                                        \
            QSKIP("making a device node needs root");                                                \
        QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);     \
    } while (false)
#endif

class tst_zr_file : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void metaObjectNames();

    // Whole-file operations.
    void readFile_data();
    void readFile();
    void readFileMissing();
    void readFileTooLargeToHold();
    void readFromDeviceRereadsFromStart();
    void readFromDeviceSizeMismatch();
    void writeFilePlacement_data();
    void writeFilePlacement();
    void writeFileTruncatesLongerFile();
    void writeFileMissingDirectory();
    void writeFileDiskFull_data();
    void writeFileDiskFull();
    void writeFileFailureKeepsOldFile_data();
    void writeFileFailureKeepsOldFile();
    void writeToDeviceNotWritable();
    void textsKeepFileNames_data();
    void textsKeepFileNames();

    // Handle mode.
    void openHandle_data();
    void openHandle();
    void openHandleFailure_data();
    void openHandleFailure();
    void openHandleWhileOpen();
    void handleReadWriteSeek();
    void handleResize();
    void handleResizeFailure_data();
    void handleResizeFailure();
    void handleResizeDoesNotStick();
    void handleSeekFailure();
    void handleReadFailure();
    void handleWriteFailure();
    void sharedHandleLastHolderCloses();
    void sharedHandleDestructorReleases();
    void shareHandleRefused();

private:
    // Needs tmp, so the _data functions cannot use it: Qt Test calls them before init(). That is
    // why writeFilePlacement_data() works with placeholders.
    QString path(const QString &name) const { return tmp->filePath(name); }

    QScopedPointer<QTemporaryDir> tmp;
};

void tst_zr_file::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
}

void tst_zr_file::metaObjectNames()
{
    ZR_File file;
    QCOMPARE(file.metaObject()->className(), "ZR_File");
    // The inner cast moves to the zr_error part, whose address may differ from that of the whole
    // object, before the address is compared as void *.
    QCOMPARE(file.qt_metacast("zr_error"), static_cast<void *>(static_cast<zr_error *>(&file)));
    const QMetaEnum openFlags = QMetaEnum::fromType<ZR_File::OpenFlags>();
    QCOMPARE(openFlags.keyToValue("CREATE_READ_WRITE"), 3);
    QCOMPARE(QMetaEnum::fromType<ZR_File::ShareFlags>().keyToValue("SHARE_READ_WRITE"), 2);
}

void tst_zr_file::readFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("one byte") << QByteArray(1, '\0');
    QTest::newRow("binary, larger than a read chunk") << patternBytes(300 * 1024 + 3);
    QTest::newRow("large, advised for huge pages") << patternBytes(5 * 1024 * 1024 + 17);
}

void tst_zr_file::readFile()
{
    QFETCH(QByteArray, content);
    writeFixture(path("in.bin"), content);

    ZR_File file;
    // Plants an old error: the read has to set the code back to 0, which is how a caller tells an
    // empty file from a failure.
    file.setError(-99, QStringLiteral("earlier failure"));
    const QByteArray data = file.readFile(path("in.bin"));

    QCOMPARE(data, content);
    QCOMPARE(file.errorCode(), 0);
    QCOMPARE(file.errorText(), QStringLiteral("earlier failure")); // success leaves the text
    QVERIFY(!file.isOpen());
}

void tst_zr_file::readFileMissing()
{
    const QString missing = path("missing.bin");
    QFile reference(missing);
    QVERIFY(!reference.open(QIODevice::ReadOnly));

    ZR_File file;
    const QByteArray data = file.readFile(missing);

    QVERIFY(data.isEmpty());
    QVERIFY(file.errorCode() > 0);
    QCOMPARE(file.errorCode(), qint32(reference.error()));
    QCOMPARE(file.errorText(), reference.errorString());
}

// 3 GiB is 3221225472 bytes, more than the largest 32-bit signed number, 2147483647. The error
// text has to give the file size unaltered and a data length of 0, since nothing was read.
void tst_zr_file::readFileTooLargeToHold()
{
    // A sparse file past what a byte array holds: refused before any buffer
    // is allocated for it.
    const qint64 size = qint64(3) * 1024 * 1024 * 1024;
    {
        QFile sparse(path("huge.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        if (!sparse.resize(size))
            QSKIP("needs a file system with sparse files");
    }

    ZR_File file;
    const QByteArray data = file.readFile(path("huge.bin"));

    QVERIFY(data.isEmpty());
    QCOMPARE(file.errorCode(), -3);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to read data from file(%1), file size=%2, length of data=0")
                                   .arg(path("huge.bin"), QString::number(size)));
}

void tst_zr_file::readFromDeviceRereadsFromStart()
{
    const QByteArray content = patternBytes(5000);
    writeFixture(path("in.bin"), content);
    QFile device(path("in.bin"));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.readAll(), content);
    QVERIFY(device.atEnd());

    ZR_File file;
    // The device stands at its end, so readFromDevice() has to go back to position 0 itself, or it
    // would return nothing.
    QCOMPARE(file.readFromDevice(&device), content);
    QCOMPARE(file.errorCode(), 0);
}

void tst_zr_file::readFromDeviceSizeMismatch()
{
    // Kernel-generated files report size 0 yet have content to read.
#ifndef Q_OS_LINUX
    QSKIP("Linux only: needs a procfs file that reports size 0");
#endif
    QFile device(QStringLiteral("/proc/self/status"));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(0));

    ZR_File file;
    const QByteArray data = file.readFromDevice(&device);

    // The bytes that were read are dropped, not returned: a length that differs from the size
    // counts as a failure, with the same -3 as a file that is too large.
    QVERIFY(data.isEmpty());
    QCOMPARE(file.errorCode(), -3);
    const QRegularExpression text(QStringLiteral(
        "^ERROR: Failed to read data from file\\(/proc/self/status\\), file size=0, length of data=[1-9][0-9]*$"));
    QVERIFY2(text.match(file.errorText()).hasMatch(), qPrintable(file.errorText()));
}

void tst_zr_file::writeFilePlacement_data()
{
    QTest::addColumn<bool>("relativeToAppDir");
    // {tmp}: the temp dir; {fromApp}: the temp dir as a path relative to the
    // program's dir; {cwd}: the current dir used for the call, inside the temp dir.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("relative name, current dir") << false << "out.bin" << "{cwd}/out.bin";
    QTest::newRow("relative name, program dir") << true << "{fromApp}/app/out.bin" << "{tmp}/app/out.bin";
    QTest::newRow("absolute name, flag set") << true << "{tmp}/abs/out.bin" << "{tmp}/abs/out.bin";
    QTest::newRow("absolute name, flag clear") << false << "{tmp}/abs/out.bin" << "{tmp}/abs/out.bin";
}

void tst_zr_file::writeFilePlacement()
{
    QFETCH(bool, relativeToAppDir);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    // The current dir lies deeper than the program dir, so that a name
    // relative to the program dir would lead nowhere if resolved against it.
    const QString fromApp = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(tmp->path());
    // Gets one level more than the ".." count of fromApp. With two of them cwd ends in /d/d/d, so
    // climbing two levels stops at its first d, where the rest of the path does not exist.
    QString cwd = path("cwd");
    for (int i = 0; i <= fromApp.count(QLatin1String("..")); ++i)
        cwd += QLatin1String("/d");
    QVERIFY(QDir().mkpath(cwd));
    QVERIFY(QDir().mkpath(path("app")));
    QVERIFY(QDir().mkpath(path("abs")));
    for (QString *text : {&name, &expected})
        text->replace(QLatin1String("{fromApp}"), fromApp)
            .replace(QLatin1String("{tmp}"), tmp->path())
            .replace(QLatin1String("{cwd}"), cwd);

    // The current directory belongs to the whole process. It is put back before the first
    // comparison, as a failing QCOMPARE would return and leave the change for later tests.
    const QString savedCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd));
    ZR_File file;
    // 8 + 1 + 5 = 14 bytes. Without the length the array would end at the NUL, and the test would
    // miss a write that stops there.
    const QByteArray content("firmware\0bytes", 14);
    const int result = file.writeFile(content, name, relativeToAppDir);
    QDir::setCurrent(savedCwd);

    QCOMPARE(result, 0);
    QCOMPARE(file.errorCode(), 0);
    QCOMPARE(contentOf(expected), content);
}

void tst_zr_file::writeFileTruncatesLongerFile()
{
    writeFixture(path("out.bin"), patternBytes(4096));

    ZR_File file;
    QCOMPARE(file.writeFile(QByteArray("short"), path("out.bin"), false), 0);
    QCOMPARE(contentOf(path("out.bin")), QByteArray("short"));

    QCOMPARE(file.writeFile(QByteArray(), path("out.bin"), false), 0);
    QCOMPARE(QFileInfo(path("out.bin")).size(), qint64(0));
    QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"out.bin"});
}

void tst_zr_file::writeFileMissingDirectory()
{
    const QString target = path("no/such/dir/out.bin");
    QFile reference(target);
    QVERIFY(!reference.open(QIODevice::ReadWrite | QIODevice::Truncate));

    ZR_File file;
    // -6 stands for a failed open and comes only from the return value; a failed write, tested
    // below, gives -4 in both places.
    QCOMPARE(file.writeFile(QByteArray("data"), target, false), -6);
    QCOMPARE(file.errorCode(), qint32(reference.error())); // the QFile error, not -6
    QVERIFY(file.errorCode() > 0);
    QCOMPARE(file.errorText(), reference.errorString());
    QVERIFY(!QFileInfo::exists(target));
}

void tst_zr_file::writeFileDiskFull_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("small write, held in the file buffer") << 10;
    QTest::newRow("large write, straight to the disk") << 1024 * 1024;
}

// Both sizes have to end in the same error. A small write seems to succeed at first and fails only
// on flushing, so writeFile() must check the flush too and then report -1 as written.
void tst_zr_file::writeFileDiskFull()
{
    QFETCH(int, size);
    const QString full = path("full");
    MAKE_FULL_DEVICE(full);
    // A mount that forbids device nodes can let mknod() succeed and then refuse the open. The
    // write would then fail for another reason than a full disk.
    QVERIFY(writableByUs(full));

    ZR_File file;
    QCOMPARE(file.writeFile(patternBytes(size), full, false), -4);
    QCOMPARE(file.errorCode(), -4);
    QCOMPARE(file.errorText(),
             QStringLiteral("ERROR: Failed to write data to file(%1), bytes of written=-1, length of data=%2")
                 .arg(full, QString::number(size)));
    // The node must still be a device: writeFile() may not put a regular file in its place.
    QVERIFY(!QFileInfo(full).isFile());
}

void tst_zr_file::writeFileFailureKeepsOldFile_data()
{
    QTest::addColumn<QByteArray>("old"); // "<missing>": no file before the write
    QTest::addColumn<int>("size");
    QTest::addColumn<Disposition>("fileSizeSignal"); // SIGXFSZ in the writing process

    // SIGXFSZ at its default is what a user's shell gives a program; a
    // parent may also hand it down ignored.
    const QByteArray old = patternBytes(3000);
    const Disposition atDefault = Disposition::Default;
    QTest::newRow("small write, fails when flushed") << old << 8 * 1024 << atDefault;
    QTest::newRow("large write, fails on the way") << old << 1024 * 1024 << atDefault;
    QTest::newRow("no file before") << QByteArray("<missing>") << 1024 * 1024 << atDefault;
    QTest::newRow("large write, SIGXFSZ ignored") << old << 1024 * 1024 << Disposition::Ignored;
}

void tst_zr_file::writeFileFailureKeepsOldFile()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: a file-size limit in a forked child makes the write fail");
#else
    QFETCH(QByteArray, old);
    QFETCH(int, size);
    QFETCH(Disposition, fileSizeSignal);
    const QString target = path("dir/program.bin");
    QVERIFY(QDir().mkpath(path("dir")));
    if (old != "<missing>")
        writeFixture(target, old);

    // A file-size limit below the data makes the write fail in a child
    // process, which reports what writeFile said through its exit status.
    zr_test_process::Options options;
    // Below the smallest size in the rows, 8192, so every write hits the limit.
    options.fileSizeLimit = 4096;
    options.fileSizeSignal = fileSizeSignal;
    // The limit applies to a whole process, so it is set in a child. The checks are folded into an
    // exit code, because a QCOMPARE there would record a failure in the child's copy of the test
    // only.
    const zr_test_process::Result child = zr_test_process::runForked([&] {
        ZR_File file;
        const int result = file.writeFile(patternBytes(size), target, false);
        // The count of bytes written is left open, as it depends on where the write failed; only
        // the text around it is compared.
        const QString expected = QStringLiteral("ERROR: Failed to write data to file(%1), bytes of written=").arg(target);
        const bool ok = result == -4 && file.errorCode() == -4 && file.errorText().startsWith(expected)
                        && file.errorText().endsWith(QStringLiteral(", length of data=%1").arg(size));
        return ok ? 0 : 1;
    }, options);
    // By default SIGXFSZ ends a process that writes past its limit. A normal exit therefore shows
    // that writeFile() gets an error back instead of the program being killed.
    QVERIFY2(child.exited(), child.reason());
    QCOMPARE(child.exitCode, 0);

    // The old content must be whole, so a failed write may not leave the target cut short or half
    // written. Without an old file both sides are "<missing>".
    QCOMPARE(contentOf(target), old);
    const QStringList left = QDir(path("dir")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(left, old == "<missing>" ? QStringList() : QStringList{"program.bin"});
#endif
}

void tst_zr_file::writeToDeviceNotWritable()
{
    writeFixture(path("ro.bin"), QByteArray("keep"));
    QFile device(path("ro.bin"));
    QVERIFY(device.open(QIODevice::ReadOnly));

    ZR_File file;
    // The expected warning must be announced before the call that causes it. If no such warning
    // comes, the test fails as well.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open for writing|ReadOnly device"));
    QCOMPARE(file.writeToDevice(QByteArray("abc"), &device), -4);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to write data to file(%1), bytes of written=-1, length of data=3")
                                   .arg(path("ro.bin")));
    QCOMPARE(contentOf(path("ro.bin")), QByteArray("keep"));
}

// A name is filled into a text as it is: a "%1" in it must not take the
// values meant for the text's own later places.
void tst_zr_file::textsKeepFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("place marker") << "a%1b";
    // Filled in one value after another, this name would take the size: "file(%2_%3), file
    // size=%2" with 7 becomes "file(7_%3), file size=7".
    QTest::newRow("later place markers") << "%2_%3";
    QTest::newRow("localised marker") << "x%L1y";
    QTest::newRow("percent sign") << "50%";
}

// Provokes one error each in reading, writing and opening, so three texts with a file name are
// covered. The expected ones are joined with + because arg() could show the very effect under
// test.
void tst_zr_file::textsKeepFileNames()
{
    QFETCH(QString, name);
    const QString file = path(name);

    QFile(file).open(QIODevice::WriteOnly);
    QVERIFY(QFile(file).resize(qint64(3) * 1024 * 1024 * 1024));
    ZR_File reader;
    QVERIFY(reader.readFile(file).isEmpty());
    QCOMPARE(reader.errorText(), QStringLiteral("ERROR: Failed to read data from file(") + file
                                     + QStringLiteral("), file size=3221225472, length of data=0"));

    QFile device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    ZR_File writer;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open for writing|ReadOnly device"));
    QCOMPARE(writer.writeToDevice(QByteArray("abc"), &device), -4);
    QCOMPARE(writer.errorText(), QStringLiteral("ERROR: Failed to write data to file(") + file
                                     + QStringLiteral("), bytes of written=-1, length of data=3"));

    ZR_File handle;
    const QString missing = path(name + QStringLiteral(".missing"));
    QVERIFY(!handle.openHandle(missing, ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    QCOMPARE(handle.errorText(), QStringLiteral("ERROR: Failed to open file(") + missing
                                     + QStringLiteral("), error=") + QString::number(NoSuchFile));
}

void tst_zr_file::openHandle_data()
{
    QTest::addColumn<int>("openFlags");
    QTest::addColumn<int>("shareFlags");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QByteArray>("expectedContent");

    const QByteArray fixture("existing content");
    QTest::newRow("read, existing file") << int(ZR_File::OPEN_READ) << int(ZR_File::SHARE_READ) << true
                                         << int(QIODevice::ReadOnly) << fixture;
    QTest::newRow("read-write, existing file") << int(ZR_File::OPEN_READ_WRITE) << int(ZR_File::SHARE_NONE) << true
                                               << int(QIODevice::ReadWrite) << fixture;
    QTest::newRow("create, missing file") << int(ZR_File::CREATE_READ_WRITE) << int(ZR_File::SHARE_READ_WRITE) << false
                                          << int(QIODevice::ReadWrite) << QByteArray();
    // CREATE_READ_WRITE makes a missing file but does not truncate an existing one, so the old
    // content is still expected.
    QTest::newRow("create, existing file kept") << int(ZR_File::CREATE_READ_WRITE) << int(ZR_File::SHARE_NONE) << true
                                                << int(QIODevice::ReadWrite) << fixture;
}

void tst_zr_file::openHandle()
{
    QFETCH(int, openFlags);
    QFETCH(int, shareFlags);
    QFETCH(bool, exists);
    QFETCH(int, expectedMode);
    QFETCH(QByteArray, expectedContent);
    if (exists)
        writeFixture(path("h.bin"), expectedContent);

    ZR_File file;
    QVERIFY2(file.openHandle(path("h.bin"), ZR_File::OpenFlags(openFlags), ZR_File::ShareFlags(shareFlags)),
             qPrintable(file.errorText()));
    QCOMPARE(file.errorCode(), 0);
    QVERIFY(file.hasHandle());
    QVERIFY(file.isOpen());
    // The mask leaves out other mode bits, such as Unbuffered, that may be set as well.
    QCOMPARE(int(file.openMode() & QIODevice::ReadWrite), expectedMode);
    QCOMPARE(file.fileName(), path("h.bin"));
    QCOMPARE(file.size(), qint64(expectedContent.size()));
    QCOMPARE(file.readAll(), expectedContent);
    QVERIFY(file.atEnd());

    file.close();
    QVERIFY(!file.hasHandle());
    QVERIFY(!file.isOpen());
    QCOMPARE(contentOf(path("h.bin")), expectedContent);
}

void tst_zr_file::openHandleFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("openFlags");
    QTest::addColumn<int>("expectedCode");

    QTest::newRow("missing file, read") << "missing.bin" << int(ZR_File::OPEN_READ) << NoSuchFile;
    QTest::newRow("missing file, read-write") << "missing.bin" << int(ZR_File::OPEN_READ_WRITE) << NoSuchFile;
    QTest::newRow("missing directory, create") << "no/dir/new.bin" << int(ZR_File::CREATE_READ_WRITE) << NoSuchFolder;
    QTest::newRow("directory") << "." << int(ZR_File::OPEN_READ) << IsFolder;
}

void tst_zr_file::openHandleFailure()
{
    QFETCH(QString, name);
    QFETCH(int, openFlags);
    QFETCH(int, expectedCode);

    ZR_File file;
    QVERIFY(!file.openHandle(path(name), ZR_File::OpenFlags(openFlags), ZR_File::SHARE_READ));
    QCOMPARE(file.errorCode(), expectedCode);
    QCOMPARE(file.errorText(),
             QStringLiteral("ERROR: Failed to open file(%1), error=%2").arg(path(name), QString::number(expectedCode)));
    QVERIFY(!file.hasHandle());
    QVERIFY(!file.isOpen());
}

void tst_zr_file::openHandleWhileOpen()
{
    writeFixture(path("h.bin"), QByteArray("x"));
    ZR_File file;
    QVERIFY(file.openHandle(path("h.bin"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    // The refusal must come before anything is replaced: an overwritten handle would be lost
    // without being closed, and the first file could not be read any more.
    QVERIFY(!file.openHandle(path("h.bin"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    QCOMPARE(file.errorCode(), qint32(QFileDevice::OpenError));
    QVERIFY(file.hasHandle()); // the first handle stays usable
    QCOMPARE(file.readAll(), QByteArray("x"));
}

void tst_zr_file::handleReadWriteSeek()
{
    ZR_File file;
    QVERIFY(file.openHandle(path("h.bin"), ZR_File::CREATE_READ_WRITE, ZR_File::SHARE_NONE));

    QCOMPARE(file.write("line one\nline two\n"), qint64(18));
    QCOMPARE(file.pos(), qint64(18));
    QCOMPARE(file.size(), qint64(18));

    QVERIFY(file.seek(5));
    QCOMPARE(file.pos(), qint64(5));
    QCOMPARE(file.read(3), QByteArray("one"));
    QCOMPARE(file.pos(), qint64(8));

    QVERIFY(file.seek(0));
    QCOMPARE(file.readLine(), QByteArray("line one\n"));
    QCOMPARE(file.readLine(), QByteArray("line two\n"));
    QVERIFY(file.atEnd());

    // Overwrite in place, then write past the end.
    QVERIFY(file.seek(5));
    // Reading has just reached the end at 18, yet the write has to land at 5, so no old read
    // position may be used for it.
    QCOMPARE(file.write("ONE"), qint64(3));
    // Position 20 lies past the end at 18. The write leaves bytes 18 and 19 as zeros and makes the
    // size 21.
    QVERIFY(file.seek(20));
    QCOMPARE(file.write("!"), qint64(1));
    QCOMPARE(file.size(), qint64(21));

    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), QByteArray("line ONE\nline two\n\0\0!", 21));
    file.close();
    QCOMPARE(contentOf(path("h.bin")), QByteArray("line ONE\nline two\n\0\0!", 21));
}

void tst_zr_file::handleResize()
{
    ZR_File file;
    QVERIFY(file.openHandle(path("h.bin"), ZR_File::CREATE_READ_WRITE, ZR_File::SHARE_NONE));
    QCOMPARE(file.write("0123456789"), qint64(10));

    // Growing fills with zeros and leaves the position alone.
    QVERIFY(file.resize(12));
    QCOMPARE(file.size(), qint64(12));
    QCOMPARE(file.pos(), qint64(10));

    // Shrinking below the position pulls it back, and the next write lands at
    // the new end rather than where the old position was.
    QVERIFY(file.resize(4));
    QCOMPARE(file.size(), qint64(4));
    QCOMPARE(file.pos(), qint64(4));
    // Had the position stayed at 10, this would give "0123", six zeros and "XY", 12 bytes instead
    // of 6.
    QCOMPARE(file.write("XY"), qint64(2));
    QCOMPARE(file.size(), qint64(6));
    file.close();
    QCOMPARE(contentOf(path("h.bin")), QByteArray("0123XY"));
}

void tst_zr_file::handleResizeFailure_data()
{
    QTest::addColumn<int>("openFlags");
    QTest::addColumn<qint64>("newSize");

    QTest::newRow("negative size") << int(ZR_File::OPEN_READ_WRITE) << qint64(-1);
    QTest::newRow("read-only handle") << int(ZR_File::OPEN_READ) << qint64(2);
}

// Only the sign of the code is checked, as the number depends on the platform; the text has to
// carry the same number. The 7 bytes of "content" must remain in both rows.
void tst_zr_file::handleResizeFailure()
{
    QFETCH(int, openFlags);
    QFETCH(qint64, newSize);
    writeFixture(path("h.bin"), QByteArray("content"));

    ZR_File file;
    QVERIFY(file.openHandle(path("h.bin"), ZR_File::OpenFlags(openFlags), ZR_File::SHARE_NONE));
    QVERIFY(!file.resize(newSize));
    QVERIFY(file.errorCode() > 0);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to resize file size, error=%1").arg(file.errorCode()));
    QCOMPARE(file.size(), qint64(7));
}

void tst_zr_file::handleResizeDoesNotStick()
{
    // procfs accepts a truncation of this file but its size stays 0.
#ifndef Q_OS_LINUX
    QSKIP("Linux only: needs a procfs file whose size stays 0");
#endif
    const QString procFile = QStringLiteral("/proc/self/oom_score_adj");
    ZR_File file;
    QVERIFY(file.openHandle(procFile, ZR_File::OPEN_READ_WRITE, ZR_File::SHARE_READ_WRITE));

    // The system call reports success, so only a look at the size afterwards reveals that 5 was
    // not reached. With no native error to pass on, the class gives its own negative code.
    QVERIFY(!file.resize(5));
    QCOMPARE(file.errorCode(), -51);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to resize file size, error=-51"));
}

void tst_zr_file::handleSeekFailure()
{
    writeFixture(path("h.bin"), QByteArray("content"));
    ZR_File file;
    QVERIFY(file.openHandle(path("h.bin"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    QVERIFY(file.seek(3));

    // A refused seek must leave the position alone: from 3, the next 4 bytes of "content" are
    // "tent".
    QVERIFY(!file.seek(-1));
    QCOMPARE(file.errorCode(), BadSeek);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to seek file, error=%1").arg(BadSeek));
    QCOMPARE(file.pos(), qint64(3));
    QCOMPARE(file.read(4), QByteArray("tent"));
}

void tst_zr_file::handleReadFailure()
{
    // Reading this process's memory at address 0 fails with EIO.
#ifndef Q_OS_LINUX
    QSKIP("Linux only: reads /proc/self/mem at an unmapped address");
#endif
    ZR_File file;
    QVERIFY(file.openHandle(QStringLiteral("/proc/self/mem"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));

    char buffer[16];
    // The result is -1 and not 0, which a caller would take for the end of the data.
    QCOMPARE(file.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(file.errorCode(), EIO);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to read file data, error=%1").arg(EIO));
}

void tst_zr_file::handleWriteFailure()
{
    const QString full = path("full");
    MAKE_FULL_DEVICE(full);
    ZR_File file;
    QVERIFY(file.openHandle(full, ZR_File::OPEN_READ_WRITE, ZR_File::SHARE_READ_WRITE));

    // In handle mode the failure shows in write() itself, with the native number, and not as the
    // -4 that writeFile() returns.
    QCOMPARE(file.write("data"), qint64(-1));
    QCOMPARE(file.errorCode(), ENOSPC);
    QCOMPARE(file.errorText(), QStringLiteral("ERROR: Failed to write data to file, error=%1").arg(ENOSPC));
}

void tst_zr_file::sharedHandleLastHolderCloses()
{
    writeFixture(path("h.bin"), QByteArray("shared bytes"));

    ZR_File first;
    ZR_File second;
    QVERIFY(first.openHandle(path("h.bin"), ZR_File::OPEN_READ_WRITE, ZR_File::SHARE_READ));
    // Sharing adds a holder to the one native handle, without opening the file again. The mode and
    // name are taken over from the first object.
    QVERIFY(second.shareHandle(first));
    QCOMPARE(second.errorCode(), 0);
    QVERIFY(second.hasHandle());
    QCOMPARE(int(second.openMode() & QIODevice::ReadWrite), int(QIODevice::ReadWrite));
    QCOMPARE(second.fileName(), first.fileName());
    QCOMPARE(handlesOn(path("h.bin")), 1); // one native handle, two holders

    first.close();
    QVERIFY(!first.hasHandle());
    QVERIFY(!first.isOpen());
    first.close(); // a second close must not take the other holder's count
    QCOMPARE(handlesOn(path("h.bin")), 1);

    // The object that opened the file is closed by now, so this shows that the handle belongs to
    // its holders together and not to the opener.
    QVERIFY(second.seek(0));
    QCOMPARE(second.readAll(), QByteArray("shared bytes"));
    QCOMPARE(second.size(), qint64(12));

    second.close();
    QVERIFY(!second.hasHandle());
    QVERIFY(!second.isOpen());
    // With the last holder gone the count falls to 0, and only now is the native handle closed.
    QCOMPARE(handlesOn(path("h.bin")), 0);
}

void tst_zr_file::sharedHandleDestructorReleases()
{
    writeFixture(path("h.bin"), QByteArray("abc"));

    QScopedPointer<ZR_File> first(new ZR_File);
    QVERIFY(first->openHandle(path("h.bin"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    {
        // Goes out of scope without close(), so its destructor has to give up the share and leave
        // the handle open for first.
        ZR_File second;
        QVERIFY(second.shareHandle(*first));
        QCOMPARE(int(second.openMode() & QIODevice::ReadWrite), int(QIODevice::ReadOnly));
    }
    QCOMPARE(handlesOn(path("h.bin")), 1);
    QCOMPARE(first->readAll(), QByteArray("abc"));

    // Deletes the last holder, also without close(); the handle would leak if the destructor did
    // not close it.
    first.reset();
    QCOMPARE(handlesOn(path("h.bin")), 0);
}

void tst_zr_file::shareHandleRefused()
{
    writeFixture(path("h.bin"), QByteArray("abc"));
    ZR_File withoutHandle;
    ZR_File target;
    QVERIFY(!target.shareHandle(withoutHandle));
    QCOMPARE(target.errorCode(), qint32(QFileDevice::OpenError));
    QVERIFY(!target.isOpen());

    ZR_File holder;
    QVERIFY(holder.openHandle(path("h.bin"), ZR_File::OPEN_READ, ZR_File::SHARE_READ));
    // Sharing with itself would count one object as two holders, and a single close would then
    // leave the handle open.
    QVERIFY(!holder.shareHandle(holder)); // already open
    // An open QFile of the usual kind must be refused too, and it stays readable afterwards.
    // hasHandle() remains false, since the file was not opened in handle mode.
    target.setFileName(path("h.bin"));
    QVERIFY(target.open(QIODevice::ReadOnly)); // an ordinary open QFile
    QVERIFY(!target.shareHandle(holder));
    QVERIFY(!target.hasHandle());
    QCOMPARE(target.readAll(), QByteArray("abc"));
}

QTEST_GUILESS_MAIN(tst_zr_file)
#include "tst_zr_file.moc"
