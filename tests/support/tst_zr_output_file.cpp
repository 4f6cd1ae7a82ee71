/*
 * Exercises ZR_OutputFile on real files in a fresh temporary folder and then inspects the disk:
 * content, permission bits, links and stray names. A test builds the starting state, opens the
 * output, writes, and then commits it, drops it or lets it fail. Listings of the folder show
 * whether a temporary file stayed behind. Cases that need a size limit or a deadly signal run in a
 * forked child, whose exit status carries the verdict back. FIFO targets get a forked reader that
 * must be running before the output is opened.
 */
#include "zr_output_file.h"
#include "zr_output_folder.h"
#include "zr_platform_output.h"
#include "unprivileged_user.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using zr_test_process::Disposition;

// An unreadable file gives "<missing>" instead of empty bytes, so a comparison can tell an absent
// file from an empty one. failedWriteKeepsOldFile uses that text as the expected content where no
// file existed.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// mode: the file's permission bits; on Windows only "no write bit" counts,
// as the read-only attribute.
bool writeAll(const QString &path, const QByteArray &bytes, int mode = 0644)
{
    QFile file(path);
    // QFile buffers, so a full count from write() only says the bytes were accepted; flush()
    // brings out an error from the system.
    if (!(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()))
        return false;
#ifdef Q_OS_WIN
    file.close();
    // 0644 & 0222 is 0200, so the file stays writable and the second call is skipped; 0444 & 0222
    // is 0, which makes the file read-only.
    return (mode & 0222) || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadUser);
#else
    // chmod ignores the umask, so the file gets exactly these bits. It follows the write because
    // writing as an ordinary user clears a set-user-id bit, and because a 0444 file could not then
    // be opened for writing.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
#endif
}

// Hidden brings in names with a leading dot, such as the temporary files; System brings in FIFOs,
// sockets and dangling links. The fixed sort order lets two listings be compared directly.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

#ifndef Q_OS_WIN
// stat follows links, so a link reports the mode of its target. The mask 07777 keeps the
// set-user-id bit that 0777 would drop; a failed stat gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// lstat looks at the link itself, so a dangling link counts too.
bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The text is stored as given and need not name anything that exists. Relative text is resolved
// from the folder of the link, not from the current folder.
bool symlinkAt(const QString &text, const QString &link)
{
    return ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(link).constData()) == 0;
}
#endif

// Multiplying by 13 alone would repeat every 256 bytes and hide a block copied from the wrong
// offset. The term i / 509 breaks that: bytes 1 MiB apart differ by 12 or 13 modulo 256.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xff);
    return bytes;
}

const QByteArray NewBytes("new content\n");
// Much longer than the 12 new bytes, so an old tail left behind by a write without truncation
// would show up in the comparison.
const QByteArray OldBytes(3000, 'o');

} // namespace

// The one way every writer puts a file on disk.
class tst_zr_output_file : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test through the name with _data added, so the two slots of a
    // pair must be renamed together.
    void replacesRegularFile_data();
    void replacesRegularFile();
    void refusesOutput_data();
    void refusesOutput();
    void writesInPlace_data();
    void writesInPlace();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void uncommittedOutputLeavesNoTrace_data();
    void uncommittedOutputLeavesNoTrace();
    void terminationSignalLeavesNoTrace_data();
    void terminationSignalLeavesNoTrace();
    void heldTargetKeepsOldFile();
    void writeAtAndCopyFrom_data();
    void writeAtAndCopyFrom();
};

// The setup strings are read by the test: "file 0600" carries the octal mode of the old file, the
// others name a branch there.
void tst_zr_output_file::replacesRegularFile_data()
{
    QTest::addColumn<QString>("setup");   // what lies at "out" before the write
    QTest::addColumn<QString>("written"); // the file whose content becomes new
    QTest::addColumn<int>("mode");        // its mode afterwards; -1: the default for new files

    QTest::newRow("new file") << "none" << "out" << -1;
    QTest::newRow("longer old file") << "file 0644" << "out" << 0644;
#ifndef Q_OS_WIN // no mode bits or links of this kind on Windows
    QTest::newRow("private file") << "file 0600" << "out" << 0600;
    QTest::newRow("program with set-user-id") << "file 04755" << "out" << 04755;
    QTest::newRow("link to a file") << "link" << "target" << 0640;
    QTest::newRow("link to a link in another folder") << "chain" << "sub/target" << 0640;
    QTest::newRow("dangling link") << "dangling" << "target" << -1;
    // A hard link to the old file keeps the old content: the output is a new file.
    QTest::newRow("file with a hard link") << "hard link" << "out" << 0644;
    if (::geteuid() == 0) {
        // Permission bits do not hold root back, so the file is replaced like any other and its
        // mode is carried over.
        QTest::newRow("read-only file, run by root") << "file 0444" << "out" << 0444;
        // Root keeps the old owner and group on the new file.
        QTest::newRow("another user's file with a hard link, run by root") << "hard link, nobody" << "out" << 0644;
    }
#endif
}

void tst_zr_output_file::replacesRegularFile()
{
    QFETCH(QString, setup);
    QFETCH(QString, written);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    // Cuts off "file " and reads the rest as octal, so "file 04755" gives 04755, set-user-id bit
    // included. The setup "none" matches no branch and leaves the folder without an old file.
    if (setup.startsWith(QLatin1String("file ")))
        QVERIFY(writeAll(out, OldBytes, setup.mid(5).toInt(nullptr, 8)));
#ifndef Q_OS_WIN
    else if (setup == QLatin1String("link")) {
        QVERIFY(writeAll(dir.filePath(QStringLiteral("target")), OldBytes, 0640));
        QVERIFY(symlinkAt(QStringLiteral("target"), out));
    } else if (setup == QLatin1String("chain")) {
        QVERIFY(writeAll(dir.filePath(QStringLiteral("sub/target")), OldBytes, 0640));
        // The text "target" counts from sub, so the chain runs out, sub/link, sub/target. A writer
        // that resolved it from the folder of out would miss the old file, and the check of
        // sub/target would fail.
        QVERIFY(symlinkAt(QStringLiteral("target"), dir.filePath(QStringLiteral("sub/link"))));
        QVERIFY(symlinkAt(QStringLiteral("sub/link"), out));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(symlinkAt(QStringLiteral("target"), out));
    }
    const QString linked = dir.filePath(QStringLiteral("linked"));
    struct stat old = {};
    if (setup.startsWith(QLatin1String("hard link"))) {
        QVERIFY(writeAll(out, OldBytes, 0644));
        if (setup.endsWith(QLatin1String("nobody")))
            QVERIFY(unprivileged_user::handOver(out));
        QCOMPARE(::link(QFile::encodeName(out).constData(), QFile::encodeName(linked).constData()), 0);
        // Taken after the hand-over, so that old holds the final owner, and before the write, so
        // that it holds the old inode.
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &old), 0);
    }
#endif
    // The write may create "out", and "target" through a dangling link, so these names are allowed
    // even when absent now. Duplicates do no harm because the list is only searched.
    const QStringList before = entries(dir.path()) << QStringLiteral("out") << QStringLiteral("target")
                                                   << QStringLiteral("linked");

    ZR_OutputFile output(out);
    QVERIFY2(output.open(), qPrintable(output.errorString()));
    QVERIFY(output.seekable());
    QVERIFY(output.write(NewBytes));
    QVERIFY2(output.commit(), qPrintable(output.errorString()));

    // The first read goes through the links, the second straight to the final file. Both must give
    // the new bytes, which shows that the link was followed.
    QCOMPARE(contentOf(out), NewBytes);
    QCOMPARE(contentOf(dir.filePath(written)), NewBytes);
#ifdef Q_OS_WIN
    Q_UNUSED(mode);
#else
    // A link must survive as a link instead of being replaced by a regular file.
    QCOMPARE(isLink(out), setup == QLatin1String("link") || setup == QLatin1String("chain")
                              || setup == QLatin1String("dangling"));
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Without an old file the mode follows the umask: with 022, 0666 & ~022 gives 0644.
    QCOMPARE(int(modeOf(dir.filePath(written))), mode >= 0 ? mode : int(0666 & ~mask));
    if (setup.startsWith(QLatin1String("hard link"))) {
        QCOMPARE(contentOf(linked), OldBytes);
        struct stat now = {};
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &now), 0);
        // The second name keeps the old inode in use, so its number cannot be given to the new
        // file and a difference proves a new file.
        QVERIFY(now.st_ino != old.st_ino);
        // The owner as built: root keeps the old one, anyone else owns what they write.
        const bool root = ::geteuid() == 0;
        QCOMPARE(now.st_uid, root ? old.st_uid : ::geteuid());
        QCOMPARE(now.st_gid, root ? old.st_gid : ::getegid());
        struct stat kept = {};
        QCOMPARE(::stat(QFile::encodeName(linked).constData(), &kept), 0);
        QCOMPARE(kept.st_ino, old.st_ino);
        QCOMPARE(kept.st_uid, old.st_uid);
    }
#endif
    // Nothing beside the target: no temporary file is left.
    for (const QString &name : entries(dir.path()))
        QVERIFY2(before.contains(name), qPrintable(name));
    // The chain row puts the target and a link here; a temporary file left beside the target would
    // be a third name.
    QVERIFY(entries(dir.filePath(QStringLiteral("sub"))).size() <= 2);
}

// The expected reasons are built from the system's own error texts at run time, so the rows hold
// under any message language.
void tst_zr_output_file::refusesOutput_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");

#ifdef Q_OS_WIN
    QTest::newRow("folder") << "folder" << zr_platform::errorText(ERROR_DIRECTORY);
    QTest::newRow("missing folder") << "missing" << zr_platform::errorText(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a file stands for a folder") << "file as folder" << zr_platform::errorText(ERROR_PATH_NOT_FOUND);
    // Windows keeps a read-only file from being replaced, whoever runs.
    QTest::newRow("read-only file") << "read-only" << zr_platform::errorText(ERROR_ACCESS_DENIED);
#else
    QTest::newRow("folder") << "folder" << QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("link loop") << "loop" << QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("missing folder") << "missing" << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("link into a missing folder") << "link to missing" << QString::fromLocal8Bit(std::strerror(ENOENT));
    // POSIX tells a path through a plain file (ENOTDIR) from one through an absent folder
    // (ENOENT); the Windows rows expect the same error for both.
    QTest::newRow("a file stands for a folder") << "file as folder" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("socket") << "socket" << QString::fromLocal8Bit(std::strerror(ENXIO));
#endif
}

// Each target is tried twice, through an object and through the static writeWhole, which must
// report the same code and text and leave the folder as it was.
void tst_zr_output_file::refusesOutput()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString out = dir.filePath(QStringLiteral("out"));
    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    } else if (setup == QLatin1String("missing")) {
        out = dir.filePath(QStringLiteral("no/out"));
    } else if (setup == QLatin1String("file as folder")) {
        QVERIFY(writeAll(dir.filePath(QStringLiteral("plain")), OldBytes));
        out = dir.filePath(QStringLiteral("plain/out"));
    } else if (setup == QLatin1String("read-only")) {
        QVERIFY(writeAll(out, OldBytes, 0444));
#ifndef Q_OS_WIN
    } else if (setup == QLatin1String("loop")) {
        // out points to b and b back to out, so following them never reaches a file.
        QVERIFY(symlinkAt(QStringLiteral("b"), out));
        QVERIFY(symlinkAt(QStringLiteral("out"), dir.filePath(QStringLiteral("b"))));
    } else if (setup == QLatin1String("link to missing")) {
        // The folder "no" does not exist, so the target cannot be created. This differs from the
        // dangling link in replacesRegularFile, whose folder exists and which is therefore filled.
        QVERIFY(symlinkAt(QStringLiteral("no/target"), out));
    } else if (setup == QLatin1String("socket")) {
        // A short relative name: socket paths are limited to about 100 bytes.
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "out");
        // bind creates the socket's name on disk, and closing the descriptor does not remove it,
        // so "out" remains as a socket.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        // Comes before the check of bound because a failing QVERIFY returns at once and would
        // leave later tests in the wrong folder.
        QDir::setCurrent(saved);
        QVERIFY(bound);
#endif
    }
    const QStringList before = entries(dir.path());

    ZR_OutputFile output(out);
    QVERIFY(!output.open());
    QCOMPARE(output.errorCode(), int(QFileDevice::OpenError));
    QCOMPARE(output.reason(), reason);
    QCOMPARE(output.errorString(), out + QStringLiteral(": ") + reason);
    // A commit after a failed open must fail as well and create nothing.
    QVERIFY(!output.commit());
    QCOMPARE(entries(dir.path()), before);

    QString text;
    QCOMPARE(ZR_OutputFile::writeWhole(out, NewBytes, &text), int(QFileDevice::OpenError));
    QCOMPARE(text, output.errorString());
    QCOMPARE(entries(dir.path()), before);
    if (setup == QLatin1String("read-only"))
        QCOMPARE(contentOf(out), OldBytes);
}

// Targets that take the bytes directly and must not be swapped for a new file; the test expects
// them to report that they are not seekable.
void tst_zr_output_file::writesInPlace_data()
{
    QTest::addColumn<QString>("setup");
#ifdef Q_OS_WIN
    QTest::newRow("NUL") << "NUL";
    QTest::newRow("nul in a folder") << "nul in folder";
#else
    QTest::newRow("FIFO with a reader") << "fifo";
    QTest::newRow("link to a FIFO") << "link to fifo";
    QTest::newRow("own stream opened for appending") << "stream";
    // Creating a device node takes root rights.
    if (::geteuid() == 0)
        QTest::newRow("null device") << "null device";
#endif
}

void tst_zr_output_file::writesInPlace()
{
    QFETCH(QString, setup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
#ifdef Q_OS_WIN
    // The reserved device name, bare or in any folder, is the null device.
    const QString out = setup == QLatin1String("NUL") ? QStringLiteral("NUL") : dir.filePath(QStringLiteral("nul"));
    ZR_OutputFile output(out);
    QVERIFY2(output.open(), qPrintable(output.errorString()));
    QVERIFY(!output.seekable());
    QVERIFY(output.write(NewBytes));
    QVERIFY2(output.commit(), qPrintable(output.errorString()));
    QCOMPARE(entries(dir.path()), QStringList());
    // For the bare name a temporary file would land in the current folder, so that one is searched
    // too.
    QCOMPARE(entries(QDir::currentPath()).filter(QStringLiteral(".tmp-")), QStringList());
#else
    const QString node = dir.filePath(QStringLiteral("node"));
    QString out = node;
    int appendFd = -1;
    pid_t reader = -1;
    int readerPipe[2] = {-1, -1};

    if (setup.contains(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(node).constData(), 0600), 0);
        if (setup == QLatin1String("link to fifo")) {
            out = dir.filePath(QStringLiteral("out"));
            QVERIFY(symlinkAt(QStringLiteral("node"), out));
        }
        // The reader hands what it got back through a pipe.
        QCOMPARE(::pipe(readerPipe), 0);
        // The reader is started before the output is opened, since a FIFO cannot be opened for
        // writing alone without a reader: the open waits, or fails if it is non-blocking.
        reader = fork();
        QVERIFY(reader >= 0);
        if (reader == 0) {
            ::close(readerPipe[0]);
            const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY);
            char buffer[256];
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                (void)!::write(readerPipe[1], buffer, size_t(got));
            // Leaves without unwinding, so the child's copy of dir does not delete the folder the
            // parent still uses, and without flushing output buffers copied from the parent.
            _exit(0);
        }
        ::close(readerPipe[1]);
    } else if (setup == QLatin1String("stream")) {
        QVERIFY(writeAll(node, OldBytes));
        appendFd = ::open(QFile::encodeName(node).constData(), O_WRONLY | O_APPEND);
        QVERIFY(appendFd >= 0);
        // Names the descriptor that is already open: with descriptor 5 the path is /dev/fd/5.
        out = QStringLiteral("/dev/fd/%1").arg(QString::number(appendFd));
    } else if (setup == QLatin1String("null device")) {
        QCOMPARE(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    ZR_OutputFile output(out);
    QVERIFY2(output.open(), qPrintable(output.errorString()));
    // Holds for the stream row as well, although a regular file lies behind the descriptor.
    QVERIFY(!output.seekable());
    QVERIFY(output.write(NewBytes));
    QVERIFY2(output.commit(), qPrintable(output.errorString()));

    if (reader > 0) {
        QByteArray got;
        char buffer[256];
        ssize_t n;
        // Ends once the child has exited, as the parent closed its own write end after the fork.
        // The child exits only when the FIFO has no writer left, so commit() must already have
        // closed it; output is still in scope here.
        while ((n = ::read(readerPipe[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, int(n));
        ::close(readerPipe[0]);
        int status = 0;
        QCOMPARE(::waitpid(reader, &status, 0), reader);
        QCOMPARE(got, NewBytes);
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(node).constData(), &st), 0);
        // The FIFO itself must still be there, not a regular file put in its place.
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (appendFd >= 0) {
        ::close(appendFd);
        // The stream's append mode holds: the old bytes stay in front.
        QCOMPARE(contentOf(node), OldBytes + NewBytes);
    } else {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(node).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }
    if (setup == QLatin1String("link to fifo"))
        QVERIFY(isLink(out));
    // The linked row holds the link and the FIFO, the others just the node.
    QCOMPARE(entries(dir.path()).size(), setup == QLatin1String("link to fifo") ? 2 : 1);
#endif
}

void tst_zr_output_file::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("size");
    QTest::addColumn<Disposition>("fileSizeSignal"); // SIGXFSZ in the writing process

    // SIGXFSZ at its default is what a user's shell gives the tools; a
    // parent may also hand it down ignored.
    const Disposition atDefault = Disposition::Default;
    // Both sizes exceed the 4096 byte limit set in the test. At its default SIGXFSZ ends the
    // process, so the writer has to survive it to report the error.
    QTest::newRow("file-size limit, small write") << "limit" << 8 * 1024 << atDefault;
    QTest::newRow("file-size limit, large write") << "limit" << 1024 * 1024 << atDefault;
    QTest::newRow("file-size limit, no old file") << "limit, new" << 1024 * 1024 << atDefault;
    QTest::newRow("file-size limit, large write, SIGXFSZ ignored") << "limit" << 1024 * 1024 << Disposition::Ignored;
#ifndef Q_OS_WIN
    if (::geteuid() == 0)
        QTest::newRow("full device") << "full device" << 4096 << atDefault;
#endif
}

void tst_zr_output_file::failedWriteKeepsOldFile()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: a file-size limit in a forked child, or a full device, makes the write fail");
#else
    QFETCH(QString, setup);
    QFETCH(int, size);
    QFETCH(Disposition, fileSizeSignal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    if (setup == QLatin1String("full device"))
        QCOMPARE(::mknod(QFile::encodeName(out).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    else if (setup == QLatin1String("limit"))
        QVERIFY(writeAll(out, OldBytes));
    const QStringList before = entries(dir.path());
    // Must match what contentOf returns for a file that cannot be opened.
    const QByteArray oldContent = setup == QLatin1String("limit") ? OldBytes : QByteArray("<missing>");

    // The limit applies to a child, which reports through its exit status.
    zr_test_process::Options options;
    if (setup.startsWith(QLatin1String("limit")))
        options.fileSizeLimit = 4096;
    options.fileSizeSignal = fileSizeSignal;
    // The lambda runs in the child, where a failed QVERIFY would not reach the parent's report, so
    // the results are gathered in ok and returned as the exit code.
    const zr_test_process::Result child = zr_test_process::runForked([&] {
        bool ok;
        {
            ZR_OutputFile output(out);
            ok = output.open();
            // The error may show up in write() or only in commit(); either one satisfies the test.
            ok = ok && !(output.write(pattern(size)) && output.commit());
            const int expectedError = setup == QLatin1String("full device") ? ENOSPC : EFBIG;
            ok = ok && output.errorCode() == -4
                 && output.errorString()
                        == out + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(expectedError));
        } // the failed output is discarded here
        // Stands outside the block so that the destructor of output has cleaned up before the
        // child ends and the parent lists the folder.
        return ok ? 0 : 1;
    }, options);
    QVERIFY2(child.exited(), child.reason());
    QCOMPARE(child.exitCode, 0);

    // Reading the full device yields zero bytes without end, so contentOf would not return.
    if (setup != QLatin1String("full device"))
        QCOMPARE(contentOf(out), oldContent);
    QCOMPARE(entries(dir.path()), before);
#endif
}

void tst_zr_output_file::uncommittedOutputLeavesNoTrace_data()
{
    QTest::addColumn<bool>("unnamed"); // unnamed temporary files allowed
    QTest::newRow("unnamed temporary file") << true;
    QTest::newRow("named temporary file") << false;
}

void tst_zr_output_file::uncommittedOutputLeavesNoTrace()
{
    QFETCH(bool, unnamed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(writeAll(out, OldBytes, 0640));
    // The setting is static and shared by the whole process. Restoring it in a destructor also
    // covers the early return of a failed check, which would otherwise change later tests.
    struct Restore {
        ~Restore() { ZR_OutputFile::setUnnamedTemporaries(true); }
    } restore;
    ZR_OutputFile::setUnnamedTemporaries(unnamed);
    // A file system without unnamed files gets a named one all the same.
    const zr_platform::FileHandle probe = zr_platform::createUnnamed(dir.path());
    // True only if unnamed files are both allowed and supported here; the probe asks the file
    // system that will hold the output.
    const bool hidden = unnamed && probe != zr_platform::InvalidFileHandle;
    if (probe != zr_platform::InvalidFileHandle)
        zr_platform::closeFile(probe);
    {
        // No commit follows: leaving the block must throw the new bytes away through the
        // destructor.
        ZR_OutputFile output(out);
        QVERIFY(output.open());
        QVERIFY(output.write(NewBytes));
        const QStringList during = entries(dir.path());
        if (hidden) {
            QCOMPARE(during, QStringList{"out"});
        } else {
            QCOMPARE(during.size(), 2); // the temporary file beside it, hidden
            // The dot sorts before the letter o, so the temporary file comes first in the listing.
            QVERIFY2(during.at(0).startsWith(".out.tmp-"), qPrintable(during.at(0)));
        }
    }
    QCOMPARE(contentOf(out), OldBytes);
    QCOMPARE(entries(dir.path()), QStringList{"out"});

    // The same outcome through discard(), checked while the object is still alive, so the
    // destructor cannot be what cleaned up.
    ZR_OutputFile output(out);
    QVERIFY(output.open());
    QVERIFY(output.write(NewBytes));
    output.discard();
    QCOMPARE(contentOf(out), OldBytes);
    QCOMPARE(entries(dir.path()), QStringList{"out"});
}

void tst_zr_output_file::terminationSignalLeavesNoTrace_data()
{
    QTest::addColumn<QString>("output"); // "unnamed file", "named file" or "folder"
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignored"); // the process was started with the signal ignored

#ifndef Q_OS_WIN
    for (const char *output : {"unnamed file", "named file", "folder"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, SIGTERM").arg(output))) << output << int(SIGTERM) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, SIGINT").arg(output))) << output << int(SIGINT) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, SIGHUP").arg(output))) << output << int(SIGHUP) << false;
    }
    // The situation of a program started under nohup: the signal must not stop it, and the output
    // has to be completed.
    QTest::newRow("named file, SIGHUP ignored from the start") << "named file" << int(SIGHUP) << true;
#endif
}

// A termination signal while an output is written removes what the output
// made and then ends the process as the signal would have; a signal the
// process was started with ignored stays ignored.
void tst_zr_output_file::terminationSignalLeavesNoTrace()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: Windows has no such signals");
#else
    QFETCH(QString, output);
    QFETCH(int, signal);
    QFETCH(bool, ignored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(writeAll(out, OldBytes, 0640));

    const zr_test_process::Result child = zr_test_process::runForked([&] {
        // As a user's shell starts a program: the test framework's own
        // handlers are not what a tool has.
        for (const int each : {SIGTERM, SIGINT, SIGHUP})
            std::signal(each, SIG_DFL);
        // Must follow the loop, which would set the signal back to its default.
        if (ignored)
            std::signal(signal, SIG_IGN);
        // Changes the child's copy of the setting only, so nothing needs restoring in the parent.
        ZR_OutputFile::setUnnamedTemporaries(output == QLatin1String("unnamed file"));
        if (output == QLatin1String("folder")) {
            // One file complete inside the folder, one being written.
            ZR_OutputFolder folder(dir.filePath(QStringLiteral("made")));
            ZR_OutputFile first(folder.filePath(QStringLiteral("first")));
            ZR_OutputFile second(folder.filePath(QStringLiteral("second")));
            // The folder has to be open before files are written in it. Exit code 2 means the
            // preparation failed, 1 that a commit failed after the signal, 0 that everything was
            // completed.
            if (!folder.open() || first.writeWhole(NewBytes) != 0 || !second.open() || !second.write(NewBytes))
                return 2;
            ::raise(signal);
            return second.commit() && folder.commit() ? 0 : 1;
        }
        ZR_OutputFile file(out);
        if (!file.open() || !file.write(NewBytes))
            return 2;
        ::raise(signal);
        return file.commit() ? 0 : 1;
    });
    if (ignored) {
        QVERIFY2(child.exitedWith(0), child.reason());
        QCOMPARE(contentOf(out), NewBytes);
    } else {
        // Death by the very signal is required, not a plain exit after cleaning up, so that a
        // parent process sees the true cause.
        QVERIFY2(child.crashed && child.signal == signal, child.exited() ? "the child ran on" : child.reason());
        QCOMPARE(contentOf(out), OldBytes);
    }
    // Covers the folder rows as well: "made" and both files in it must be gone.
    QCOMPARE(entries(dir.path()), QStringList{"out"});
#endif
}

// On Windows a file that another program holds open without delete sharing
// cannot be replaced: the failure comes at the commit, after every byte was
// written, and must still leave the old file whole and nothing beside it.
void tst_zr_output_file::heldTargetKeepsOldFile()
{
#ifndef Q_OS_WIN
    QSKIP("Windows only: POSIX replaces a file that others hold open");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(writeAll(out, OldBytes));
    const HANDLE holder = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(out).utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    ZR_OutputFile output(out);
    // Results are kept in variables until the handle is closed. A check failing earlier would
    // return with the file still held, and the temporary folder could not be removed.
    const bool opened = output.open();
    const bool written = opened && output.write(NewBytes);
    const bool committed = written && output.commit();
    CloseHandle(holder);

    QVERIFY2(opened && written, qPrintable(output.errorString()));
    QVERIFY(!committed);
    QVERIFY(output.errorString().startsWith(out + QStringLiteral(": ")));
    QCOMPARE(contentOf(out), OldBytes);
    QCOMPARE(entries(dir.path()), QStringList{"out"});
#endif
}

void tst_zr_output_file::writeAtAndCopyFrom_data()
{
    QTest::addColumn<bool>("toPipe"); // a FIFO takes no system copy: read and write
    QTest::newRow("regular file") << false;
#ifndef Q_OS_WIN
    QTest::newRow("FIFO") << true;
#endif
}

void tst_zr_output_file::writeAtAndCopyFrom()
{
    QFETCH(bool, toPipe);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString inputPath = dir.filePath(QStringLiteral("input"));
    // The extra 17 bytes leave a last block that is not full.
    const QByteArray input = pattern(3 * 1024 * 1024 + 17); // more than one copy buffer
    QVERIFY(writeAll(inputPath, input));
    QFile in(inputPath);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // A position other than 0 makes it visible if copyFrom moves it.
    QVERIFY(in.seek(5));

    const QString out = dir.filePath(QStringLiteral("out"));
#ifndef Q_OS_WIN
    pid_t reader = -1;
    // The child stores the data in a file because the parent reads nothing until it has finished
    // writing. Over 3 MiB sent back through a pipe would fill it, and both processes would wait
    // for each other.
    const QString received = dir.filePath(QStringLiteral("received"));
    if (toPipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
        reader = fork();
        QVERIFY(reader >= 0);
        if (reader == 0) {
            const int from = ::open(QFile::encodeName(out).constData(), O_RDONLY);
            const int to = ::open(QFile::encodeName(received).constData(), O_WRONLY | O_CREAT, 0600);
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(from, buffer, sizeof buffer)) > 0)
                (void)!::write(to, buffer, size_t(got));
            _exit(0);
        }
    }
#endif

    ZR_OutputFile output(out);
    QVERIFY(output.open());
    QCOMPARE(output.seekable(), !toPipe);
    QVERIFY(output.write(QByteArray(4, '\xff'))); // a header filled in later
    QVERIFY2(output.copyFrom(in, 100, input.size() - 100), qPrintable(output.errorString()));
    QVERIFY(output.copyFrom(in, 0, 10));
    QCOMPARE(in.pos(), qint64(5)); // the input's position is its caller's
    // Only 3 bytes remain from this offset, so a request for 4 must fail.
    QVERIFY(!output.copyFrom(in, input.size() - 3, 4)); // past the input's end
    QCOMPARE(output.errorCode(), -4);
    // The header can be overwritten at offset 0 in a regular file, while bytes sent into a FIFO
    // cannot be taken back, so writeAt has to refuse.
    if (!toPipe)
        QVERIFY(output.writeAt(0, "HEAD", 4));
    else
        QVERIFY(!output.writeAt(0, "HEAD", 4));
    // Succeeds although a copy failed before, and in the FIFO row a writeAt too: those errors do
    // not block the commit.
    QVERIFY(output.commit());

    QByteArray expected = (toPipe ? QByteArray(4, '\xff') : QByteArray("HEAD")) + input.mid(100) + input.left(10);
    // The failed copy went part way before it saw the end.
#ifndef Q_OS_WIN
    if (toPipe) {
        int status = 0;
        // Waiting first makes sure that the child has stored everything before the file is
        // compared.
        QCOMPARE(::waitpid(reader, &status, 0), reader);
        QCOMPARE(contentOf(received).left(expected.size()), expected);
        // Here out is a FIFO with no writer left, so reading it as below would block.
        return;
    }
#endif
    QCOMPARE(contentOf(out).left(expected.size()), expected);
}

// Runs without a graphical session. The moc file is included because the Q_OBJECT class is defined
// in this source file instead of a header.
QTEST_GUILESS_MAIN(tst_zr_output_file)
#include "tst_zr_output_file.moc"
