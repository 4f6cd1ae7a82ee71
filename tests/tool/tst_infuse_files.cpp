// The add-file tool against failing files: output that cannot be written or
// is cut short, unreadable inputs, the output written over the input, and
// inputs too large to hold in memory. Each failure shows one message, ends
// with its code and leaves the files as they were.
#include "fw_sparse_image.h"
#include "infuse_fixture.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace infuse_fixture;

namespace {

enum class Setup { None, LargeAddFile, UnreadableFw, UnreadableAdd, LinkLoop };
enum class InputAfter { Unchanged, NewImage };

// What the tool must write for in.fw plus add.bin as item 251, scrambled,
// made by the tests' own encoder: the new item follows the ordinary items,
// the extended items follow it.
QByteArray expectedImage(const QByteArray &addBytes)
{
    const fw_test_image::Options options;
    fw_reference::Image image;
    image.key = options.key;
    image.chipName = options.chipName.toUtf8();
    image.magicField = options.magic.toUtf8().leftJustified(6, '\0', true);
    image.version = options.version;
    image.alignment = options.alignment;
    fw_reference::Item added;
    added.type = 251;
    added.name = "add.bin";
    added.data = addBytes;
    bool placed = false;
    for (const fw_reference::Item &item : fw_test_image::mixedItems()) {
        if (fw_reference::isExtended(item.type) && !placed) {
            image.items.append(added);
            placed = true;
        }
        image.items.append(item);
    }
    return image.build();
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(InputAfter)

class tst_infuse_files : public QObject
{
    Q_OBJECT

private slots:
    void faults_data();
    void faults();
    void inputTooLarge_data();
    void inputTooLarge();
    void addFromStream_data();
    void addFromStream();
    void packageTooSmallIsRefused();
    void packageTooLargeIsRefused();
    void inputChangedDuringRun_data();
    void inputChangedDuringRun();
};

void tst_infuse_files::faults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<qint64>("fileSizeLimit");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("output");
    QTest::addColumn<InputAfter>("inputAfter");
    // Standard error: one line with the system's reason, beside the
    // message on standard output that callers parse.
    QTest::addColumn<QString>("errors");

    const QStringList in = {"-fw", "in.fw"};
    const QStringList add = {"-add", "add.bin"};
    const QStringList out = {"-out", "out.fw"};
    const auto none = Setup::None;
    const auto unchanged = InputAfter::Unchanged;

    // An image that fits the write buffer fails only when it is flushed; a
    // larger one fails in the write itself.
    QTest::newRow("file-size limit: small image fails on flush")
        << in + out + add << none << qint64(1024) << -4 << saveFailed(-4) << unchanged
        << QString("zr_infuse: out.fw: File too large\n");
    QTest::newRow("file-size limit: large image fails while written")
        << in + out + QStringList{"-add", "large.bin"} << Setup::LargeAddFile << qint64(65536) << -4 << saveFailed(-4)
        << unchanged
        << QString("zr_infuse: out.fw: File too large\n");
    QTest::newRow("output directory is a regular file")
        << in + QStringList{"-out", "add.bin/out.fw"} + add << none << qint64(-1) << 5 << saveFailed(5) << unchanged
        << QString("zr_infuse: add.bin/out.fw: Not a directory\n");
    QTest::newRow("output directory missing")
        << in + QStringList{"-out", "nodir/out.fw"} + add << none << qint64(-1) << 5 << saveFailed(5) << unchanged
        << QString("zr_infuse: nodir/out.fw: No such file or directory\n");
    QTest::newRow("output path is a directory")
        << in + QStringList{"-out", "subdir"} + add << none << qint64(-1) << 5 << saveFailed(5) << unchanged
        << QString("zr_infuse: subdir: Is a directory\n");
    QTest::newRow("-fw is a directory")
        << QStringList{"-fw", "subdir"} + out + add << none << qint64(-1) << -1 << fwBadFormat() << unchanged
        << QString("zr_infuse: subdir: file to open is a directory\n");
    QTest::newRow("-fw unreadable")
        << in + out + add << Setup::UnreadableFw << qint64(-1) << -1 << fwBadFormat() << unchanged
        << QString("zr_infuse: in.fw: Permission denied\n");
    QTest::newRow("-fw behind a link loop")
        << QStringList{"-fw", "loop.fw"} + out + add << Setup::LinkLoop << qint64(-1) << -1
        << failure(QStringLiteral("错误：FW文件不存在:\nloop.fw")) << unchanged
        << QString("zr_infuse: loop.fw: Too many levels of symbolic links\n");
    QTest::newRow("-add unreadable")
        << in + out + add << Setup::UnreadableAdd << qint64(-1) << -1 << addFileEmpty("add.bin") << unchanged
        << QString("zr_infuse: add.bin: Permission denied\n");
    QTest::newRow("-add is a directory")
        << in + out + QStringList{"-add", "subdir"} << none << qint64(-1) << -1 << addFileEmpty("subdir") << unchanged
        << QString("zr_infuse: subdir: file to open is a directory\n");
    QTest::newRow("output over the input, write cut short")
        << in + QStringList{"-out", "in.fw"} + add << none << qint64(1024) << -4 << saveFailed(-4) << unchanged
        << QString("zr_infuse: in.fw: File too large\n");
    // The input is read to its end and closed before the new image takes
    // its name: Windows, too, replaces it then.
    QTest::newRow("output over the input")
        << in + QStringList{"-out", "in.fw"} + add << none << qint64(-1) << 0 << saved("in.fw")
        << InputAfter::NewImage
        << QString("");
}

void tst_infuse_files::faults()
{
    QFETCH(QStringList, args);
    QFETCH(Setup, setup);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(int, result);
    QFETCH(QString, output);
    QFETCH(InputAfter, inputAfter);
    QFETCH(QString, errors);
#ifndef Q_OS_UNIX
    if (fileSizeLimit >= 0)
        QSKIP("POSIX only: the cap on the size of files a child writes is setrlimit's");
    if (setup == Setup::UnreadableFw || setup == Setup::UnreadableAdd)
        QSKIP("POSIX only: Windows permissions cannot take read access away from the owner");
    if (setup == Setup::LinkLoop)
        QSKIP("POSIX only: a symbolic link that leads to itself");
#endif

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    QByteArray addBytes = addData();
    if (setup == Setup::LargeAddFile) {
        addBytes = fw_test_image::pattern(512 * 1024, 46);
        QVERIFY(writeFile(dir.filePath("large.bin"), addBytes));
    }
    if (setup == Setup::LinkLoop)
        QVERIFY(QFile::link(QStringLiteral("loop.fw"), dir.filePath("loop.fw")));
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    const QString unreadable = setup == Setup::UnreadableAdd ? QStringLiteral("add.bin") : QStringLiteral("in.fw");
    if (setup == Setup::UnreadableFw || setup == Setup::UnreadableAdd) {
        QVERIFY(QFile::setPermissions(dir.filePath(unreadable), QFileDevice::Permissions()));
        // Root reads a file whatever its permissions: the tool runs as nobody.
        options.asNobody = unprivileged_user::isRoot();
        if (options.asNobody)
            QVERIFY(unprivileged_user::handOver(dir.path()));
    }
    const QStringList before = listing(dir.path());

    const Run run = runInfuse(dir.path(), args, options);
    if (setup == Setup::UnreadableFw || setup == Setup::UnreadableAdd)
        QVERIFY(QFile::setPermissions(dir.filePath(unreadable), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.output, output);
    const QString shown = QString::fromUtf8(run.errors);
#ifdef Q_OS_WIN
    // The reason is the system's own text, in the system's language: the
    // line must name the file and give some reason.
    const QString where = errors.left(errors.lastIndexOf(QLatin1String(": ")) + 2);
    QVERIFY2(errors.isEmpty() ? shown.isEmpty()
                              : shown.startsWith(where) && shown.size() > where.size() + 1 && shown.endsWith('\n'),
             qPrintable(shown));
#else
    QCOMPARE(shown, errors);
#endif
    QCOMPARE(run.exitCode, exitStatus(result));

    // No temporary file is left behind, the output elsewhere is untouched,
    // and the input is either as it was or a complete new image.
    QCOMPARE(listing(dir.path()), before);
    QCOMPARE(readFile(dir.filePath("out.fw")), previousOutput());
    if (inputAfter == InputAfter::Unchanged) {
        QCOMPARE(readFile(dir.filePath("in.fw")), inputImage());
    } else {
        const QByteArray expected = expectedImage(addBytes);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readFile(dir.filePath("in.fw")), expected);
    }
}

void tst_infuse_files::inputTooLarge_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors"); // a pattern

    const qint64 GiB = qint64(1) << 30;
    // A file to add is never held in memory: only the image's own limit
    // refuses it, before anything is read (tst_infuse_memory adds files of
    // some GiB).
    const QString imageTooLarge = QStringLiteral("错误：重新FW文件失败，错误号：-1\n\n");
    const QString tooLarge = QStringLiteral("^zr_infuse: out\\.fw: Package too large: \\d+ bytes in \\d+ file heads, "
                                            "the format holds at most 4294967295 bytes in 65535 file heads\n$");
    // Just below the limit, which the rest of the image then passes; and a
    // size whose low 32 bits alone would look small.
    QTest::newRow("-add, 4 GiB - 64") << "-add" << 4 * GiB - 64 << imageTooLarge << tooLarge;
    QTest::newRow("-add, 4 GiB + 600") << "-add" << 4 * GiB + 600 << imageTooLarge << tooLarge;
    QTest::newRow("-fw, 2 GiB - 1") << "-fw" << 2 * GiB - 1 << fwBadFormat() << "^$";
    QTest::newRow("-fw, 3 GiB") << "-fw" << 3 * GiB << fwBadFormat() << "^$";
    QTest::newRow("-fw, 4 GiB + 600") << "-fw" << 4 * GiB + 600 << fwBadFormat() << "^$";
}

void tst_infuse_files::inputTooLarge()
{
    QFETCH(QString, option);
    QFETCH(qint64, size);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    {
        // Sparse: the size costs no disk space.
        QFile huge(dir.filePath("huge.bin"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        if (!huge.resize(size))
            QSKIP("the file system cannot hold a sparse file this large");
    }
    QStringList args = {"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin"};
    args[args.indexOf(option) + 1] = QStringLiteral("huge.bin");

    RunOptions options;
#if defined(Q_OS_UNIX) && !defined(__SANITIZE_ADDRESS__)
    // Far less memory than the file needs: the tool must refuse it without
    // trying to hold it. (AddressSanitizer needs a vast address space.)
    // Windows has no such limit to set; a 32-bit build has little more.
    options.addressSpaceLimit = qint64(1) << 30;
#endif
    const Run run = runInfuse(dir.path(), args, options);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.output, output);
    QVERIFY2(QRegularExpression(errors).match(QString::fromUtf8(run.errors)).hasMatch(), run.errors.constData());
    QCOMPARE(run.exitCode, exitStatus(-1));
    QCOMPARE(readFile(dir.filePath("out.fw")), previousOutput());
}

void tst_infuse_files::addFromStream_data()
{
    // Run by a shell, as a user's command line does: the content arrives
    // through a pipe or a FIFO, whose size reads as 0, in more than one
    // pipe buffer.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("addPath");
    QTest::newRow("pipe on standard input") << "cat stream.bin | \"$0\" \"$@\"" << "/dev/stdin";
    QTest::newRow("FIFO") << "mkfifo add.fifo && { cat stream.bin > add.fifo & } && exec \"$0\" \"$@\""
                          << "add.fifo";
}

void tst_infuse_files::addFromStream()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX only: pipes and FIFOs through a POSIX shell");
#endif
    QFETCH(QString, script);
    QFETCH(QString, addPath);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    const QByteArray content = fw_test_image::pattern(300000, 7);
    QVERIFY(writeFile(dir.filePath("stream.bin"), content));

    RunOptions options;
    options.under = QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script};
    const Run run = runInfuse(dir.path(), {"-fw", "in.fw", "-out", "out.fw", "-add", addPath, "-name", "add.bin"},
                              options);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.errors, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(readFile(dir.filePath("out.fw")) == expectedImage(content));
}

void tst_infuse_files::packageTooSmallIsRefused()
{
    // Alignment 0 and little data: replacing the large item would give an
    // image shorter than any reader accepts, so nothing is written.
    fw_reference::Image image;
    image.alignment = 0;
    fw_reference::Item empty;
    empty.type = 130;
    empty.name = "e";
    image.items.append(empty);
    fw_reference::Item large;
    large.type = 52;
    large.name = ".jq";
    large.data = fw_test_image::pattern(20000, 3);
    image.items.append(large);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    QVERIFY(writeFile(dir.filePath("small.fw"), image.build()));
    QVERIFY(writeFile(dir.filePath("add32.bin"), fw_test_image::pattern(32, 4)));
    const Run run = runInfuse(dir.path(), {"-fw", "small.fw", "-out", "out.fw", "-add", "add32.bin", "-type", "52",
                                           "-overwrite", "-name", ".jq"});
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.output, QStringLiteral("错误：重新FW文件失败，错误号：-1\n\n"));
    QCOMPARE(run.errors,
             QByteArray("zr_infuse: out.fw: Package too small: 400 bytes, a valid image has at least 512 bytes\n"));
    QCOMPARE(run.exitCode, exitStatus(-1));
    QCOMPARE(readFile(dir.filePath("out.fw")), previousOutput());
}

void tst_infuse_files::packageTooLargeIsRefused()
{
    // An image of 4 GiB - 64, sparse on disk: 1000 bytes more do not fit
    // the format's 32-bit positions. Only the heads are read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    QVERIFY(fw_sparse_image::writeSparseImage(dir.filePath("big.fw"), 0x1234, 4294967232 - 512 - 64));
    QVERIFY(writeFile(dir.filePath("add1000.bin"), fw_test_image::pattern(1000, 4)));
    const Run run = runInfuse(dir.path(), {"-fw", "big.fw", "-out", "out.fw", "-add", "add1000.bin"});
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.output, QStringLiteral("错误：重新FW文件失败，错误号：-1\n\n"));
    QCOMPARE(run.errors, QByteArray("zr_infuse: out.fw: Package too large: 4294968256 bytes in 3 file heads, the "
                                    "format holds at most 4294967295 bytes in 65535 file heads\n"));
    QCOMPARE(run.exitCode, exitStatus(-1));
    QCOMPARE(readFile(dir.filePath("out.fw")), previousOutput());
}

void tst_infuse_files::inputChangedDuringRun_data()
{
    QTest::addColumn<bool>("byRename");
    QTest::newRow("good and damaged copies renamed over -fw in turn") << true;
    QTest::newRow("a block of -fw rewritten in place") << false;
}

// While the tool runs, -fw keeps changing between a valid image and one with
// a damaged item of the same size. Whatever the tool read, it either refuses
// the image or writes one whose every CRC holds: never a committed output
// that a reader refuses.
void tst_infuse_files::inputChangedDuringRun()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX only: hard links and writes at an offset beside a running process");
#else
    QFETCH(bool, byRename);
    fw_reference::Image image;
    for (int i = 0; i < 3; ++i) {
        fw_reference::Item item;
        item.type = quint8(120 + i);
        item.name = QByteArray("big") + QByteArray::number(i);
        item.data = fw_test_image::pattern(16 * 1024 * 1024, i + 1);
        item.plain = i == 1; // a copied item and scrambled ones
        image.items.append(item);
    }
    const QByteArray good = image.build();
    // A 64 KiB block in the middle of the second item, changed.
    const qint64 blockAt = image.dataStart() + 16 * 1024 * 1024 + 8 * 1024 * 1024;
    QByteArray block = good.mid(int(blockAt), 65536);
    for (char &c : block)
        c = char(~c);
    QByteArray damaged = good;
    damaged.replace(int(blockAt), block.size(), block);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    const QString in = dir.filePath("in.fw");
    QVERIFY(writeFile(dir.filePath("good.fw"), good));
    QVERIFY(writeFile(dir.filePath("damaged.fw"), damaged));
    const QByteArray goodBlock = good.mid(int(blockAt), 65536);

    int committed = 0;
    for (int run = 0; run < 5; ++run) {
        QVERIFY(writeFile(in, good));
        QFile::remove(dir.filePath("out.fw"));
        std::atomic<bool> stop{false};
        std::thread changer([&] {
            const QByteArray inName = QFile::encodeName(in);
            const QByteArray next = QFile::encodeName(dir.filePath("next.fw"));
            bool flip = false;
            while (!stop.load()) {
                flip = !flip;
                if (byRename) {
                    const QByteArray from = QFile::encodeName(dir.filePath(flip ? "damaged.fw" : "good.fw"));
                    ::unlink(next.constData());
                    if (::link(from.constData(), next.constData()) == 0)
                        ::rename(next.constData(), inName.constData());
                } else {
                    const int fd = ::open(inName.constData(), O_WRONLY);
                    if (fd >= 0) {
                        const QByteArray &bytes = flip ? block : goodBlock;
                        (void)!::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(blockAt));
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const Run result = runInfuse(dir.path(), {"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin"});
        stop = true;
        changer.join();
        QVERIFY2(result.finished, result.errors.constData());
        if (result.exitCode == 0) {
            ++committed;
            zr_fw reader;
            QCOMPARE(reader.unpackage(readFile(dir.filePath("out.fw"))), 0);
        } else {
            QCOMPARE(result.exitCode, exitStatus(-1));
            QCOMPARE(result.output, fwBadFormat());
            QVERIFY(!QFileInfo::exists(dir.filePath("out.fw")));
        }
    }
    qDebug("%d of 5 runs committed a valid image", committed);
#endif
}

QTEST_GUILESS_MAIN(tst_infuse_files)
#include "tst_infuse_files.moc"
