#include "fw_test_image.h"
#include "zr_fw.h"
#include "zr_test_process.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace fw_test_image;

// Writing the image to a file: all or nothing.
class tst_fw_output_file : public QObject
{
    Q_OBJECT

private slots:
    void writesWholeImage_data();
    void writesWholeImage();
    void missingDirectory();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void heldTargetKeepsOldFile();
    void deviceWrittenInPlace();
};

static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void tst_fw_output_file::writesWholeImage_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::newRow("new file") << QByteArray();
    QTest::newRow("replaces a longer file") << QByteArray(100000, 'x');
}

void tst_fw_output_file::writesWholeImage()
{
    QFETCH(QByteArray, existing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.fw"));
    if (!existing.isEmpty())
        QVERIFY(writeAll(path, existing));
    zr_fw fw;
    addMixedItems(fw);
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.outputFwFile(path), 0);
    QCOMPARE(readAll(path), fw.image());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.fw"});

    // After reading alone, the input image is written back unchanged.
    zr_fw reader;
    QCOMPARE(reader.unpackage(readAll(path)), 0);
    const QString copy = dir.filePath(QStringLiteral("copy.fw"));
    QCOMPARE(reader.outputFwFile(copy), 0);
    QCOMPARE(readAll(copy), fw.image());
}

// "-out /dev/null" checks a run without keeping its output; run as root,
// a file renamed over the device would replace the device node itself.
// The nodes are made in the test's own folder, never the system's.
void tst_fw_output_file::deviceWrittenInPlace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
#ifdef Q_OS_WIN
    // Windows' null device has a reserved name in every folder.
    zr_fw fw;
    QCOMPARE(fw.package(), 0);
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const int toNul = fw.outputFwFile(QStringLiteral("NUL"));
    const int toNulInFolder = fw.outputFwFile(dir.filePath(QStringLiteral("nul")));
    QDir::setCurrent(saved);
    QCOMPARE(toNul, 0);
    QCOMPARE(toNulInFolder, 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
#else
    if (::geteuid() != 0)
        QSKIP("making device nodes needs root");
    const QString null = dir.filePath(QStringLiteral("null"));
    const QString full = dir.filePath(QStringLiteral("full"));
    QCOMPARE(::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    QCOMPARE(::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    zr_fw fw;
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.outputFwFile(null), 0);
    QVERIFY(QFileInfo::exists(null));
    QVERIFY(!QFileInfo(null).isFile());
    QCOMPARE(fw.outputFwFile(full), -4);
    QVERIFY(!QFileInfo(full).isFile());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 2);
#endif
}

void tst_fw_output_file::missingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Markers in the path stay as they are in the text.
    const QString path = dir.filePath(QStringLiteral("missing%1/out%2.fw"));
    zr_fw fw;
    QCOMPARE(fw.package(), 0);
    const int result = fw.outputFwFile(path);
    QVERIFY(result > 0);
    QCOMPARE(fw.errorCode(), result);
    const QString expectedStart =
        QStringLiteral("ERROR: Failed to create file( %1 ), error code=%2, error string=").arg(path, QString::number(result));
    QVERIFY2(fw.errorText().startsWith(expectedStart), qPrintable(fw.errorText()));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void tst_fw_output_file::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<zr_test_process::Disposition>("fileSizeSignal"); // SIGXFSZ in the writing process
    // At its default, as a user's shell gives it; ignored, as a parent may hand it down.
    QTest::newRow("file-size limit, SIGXFSZ at its default") << zr_test_process::Disposition::Default;
    QTest::newRow("file-size limit, SIGXFSZ ignored") << zr_test_process::Disposition::Ignored;
}

void tst_fw_output_file::failedWriteKeepsOldFile()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: a file-size limit in a forked child makes the write fail");
#else
    QFETCH(zr_test_process::Disposition, fileSizeSignal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.fw"));
    const QByteArray old(1000, 'o');
    QVERIFY(writeAll(path, old));

    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("big"), pattern(64 * 1024, 1), 0);
    QCOMPARE(fw.package(), 0);

    // A file-size limit below the image makes the write fail in a child
    // process; the child reports what outputFwFile said through its status.
    zr_test_process::Options options;
    options.fileSizeLimit = 16 * 1024;
    options.fileSizeSignal = fileSizeSignal;
    const zr_test_process::Result child = zr_test_process::runForked([&] {
        const int result = fw.outputFwFile(path);
        const QString expected = QStringLiteral("ERROR: Failed to write file( %1 ), write bytes(").arg(path);
        const bool ok = result == -4 && fw.errorCode() == -4 && fw.errorText().startsWith(expected)
                        && fw.errorText().endsWith(QStringLiteral("!=data bytes(%1)").arg(fw.image().size()));
        return ok ? 0 : 1;
    }, options);
    QVERIFY2(child.exited(), child.reason());
    QCOMPARE(child.exitCode, 0);

    QCOMPARE(readAll(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"out.fw"});
#endif
}

// On Windows a file that another program holds open without delete sharing
// cannot be replaced: the write fails late, at the rename, and must still
// leave the old file whole and no temporary file beside it.
void tst_fw_output_file::heldTargetKeepsOldFile()
{
#ifndef Q_OS_WIN
    QSKIP("Windows only: POSIX replaces a file that others hold open");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.fw"));
    const QByteArray old(1000, 'o');
    QVERIFY(writeAll(path, old));
    const HANDLE holder = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);

    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("big"), pattern(64 * 1024, 1), 0);
    QCOMPARE(fw.package(), 0);
    const int result = fw.outputFwFile(path);
    CloseHandle(holder);

    QVERIFY2(result != 0, qPrintable(fw.errorText()));
    QCOMPARE(fw.errorCode(), result);
    QCOMPARE(readAll(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"out.fw"});
#endif
}

QTEST_GUILESS_MAIN(tst_fw_output_file)
#include "tst_fw_output_file.moc"
