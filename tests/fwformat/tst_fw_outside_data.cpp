// Item data that lies in a file outside the image (a file to add, a
// container's entry): read only while the image is written, it gives the
// very image that the same bytes in memory give, and a file that changes
// after the layout was made fails the write instead of reaching the output.
#include "fv_reference.h"
#include "fw_test_image.h"
#include "zr_fv.h"
#include "zr_fw.h"
#include "zr_fw_source.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mixed image plus item 251 "add.bin" holding data, plain or not.
void addItem(zr_fw &fw, const ZR_ITEM_DATA &data, bool plain)
{
    QCOMPARE(fw.unpackage(fw_test_image::buildMixedImage()), 0);
    QCOMPARE(fw.addFileItem(251, QStringLiteral("add.bin"), QByteArray(), 0), 0);
    fw.replaceDataAt(zr_fw::ItemPlace{false, fw.fileItemCount() - 1}, data);
    fw.setFileItemNoEnc(251, QStringLiteral("add.bin"), plain);
    QCOMPARE(fw.package(), 0);
}

ZR_ITEM_DATA rangeOf(const QSharedPointer<ZR_FW_SOURCE> &source, qint64 offset, qint64 size)
{
    ZR_ITEM_DATA data;
    data.source = source;
    data.offset = quint64(offset);
    data.size = quint64(size);
    data.origin = QStringLiteral("add.bin");
    return data;
}

} // namespace

class tst_fw_outside_data : public QObject
{
    Q_OBJECT

private slots:
    void sameImageAsInMemory_data();
    void sameImageAsInMemory();
    void containerEntryInPlace();
    void fileChangedAfterLayout_data();
    void fileChangedAfterLayout();
    void fileChangedBetweenPassesToPipe();
};

void tst_fw_outside_data::sameImageAsInMemory_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<int>("lead"); // bytes of the file before the item's data
    // Whole blocks are copied as read when plain; a padded last block and
    // slices past the first go through the scrambler.
    QTest::newRow("plain, whole blocks") << 600 * 1024 << true << 0;
    QTest::newRow("plain, padded") << 600 * 1024 + 7 << true << 0;
    QTest::newRow("scrambled, padded") << 600 * 1024 + 7 << false << 0;
    QTest::newRow("scrambled, at an offset") << 300000 << false << 33;
    QTest::newRow("one byte") << 1 << false << 0;
}

void tst_fw_outside_data::sameImageAsInMemory()
{
    QFETCH(int, size);
    QFETCH(bool, plain);
    QFETCH(int, lead);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes = fw_test_image::pattern(size, 9);
    QVERIFY(writeFile(dir.filePath("add.bin"), fw_test_image::pattern(lead, 3) + bytes + "tail"));

    zr_fw inMemory;
    addItem(inMemory, bytes, plain);
    const QByteArray expected = inMemory.image();
    QVERIFY(!expected.isEmpty());

    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> source = ZR_FW_SOURCE::fromFile(dir.filePath("add.bin"), &reason);
    QVERIFY2(source, qPrintable(reason));
    zr_fw fromFile;
    addItem(fromFile, rangeOf(source, lead, size), plain);
    QCOMPARE(fromFile.outputFwFile(dir.filePath("out.fw")), 0);
    QCOMPARE(readFile(dir.filePath("out.fw")), expected);
    // Built in memory from the file as well.
    QCOMPARE(fromFile.image(), expected);
}

void tst_fw_outside_data::containerEntryInPlace()
{
    // The ranges found in a container file are its entries' bytes.
    const QByteArray payload = fw_test_image::pattern(70000, 11);
    const QByteArray container = fv_reference::withVersionAndPayload(payload).build();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("c.bin"), container));
    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> source = ZR_FW_SOURCE::fromFile(dir.filePath("c.bin"), &reason);
    QVERIFY2(source, qPrintable(reason));

    zr_fv inMemory;
    QCOMPARE(inMemory.parse(container), 0);
    zr_fv inFile;
    QCOMPARE(inFile.parse(*source), 0);
    const ZR_FV_RANGE &file = inFile.fileRange();
    const ZR_FV_RANGE &version = inFile.versionRange();
    QVERIFY(file.found && version.found);
    QCOMPARE(container.mid(int(file.offset), int(file.length)), inMemory.fileData());
    QCOMPARE(container.mid(int(version.offset), int(version.length)), inMemory.versionData());

    // Not a container: nothing found, as in memory.
    QVERIFY(writeFile(dir.filePath("plain.bin"), payload));
    const QSharedPointer<ZR_FW_SOURCE> plain = ZR_FW_SOURCE::fromFile(dir.filePath("plain.bin"), &reason);
    QVERIFY(plain);
    QCOMPARE(inFile.parse(*plain), -1);
    QVERIFY(!inFile.fileRange().found && !inFile.versionRange().found);
}

void tst_fw_outside_data::fileChangedAfterLayout_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("withCrc");
    QTest::addColumn<QString>("error"); // empty: the write succeeds with the bytes planned

    QTest::newRow("shrunk") << "shrink" << false << "ERROR: Cannot read add.bin: The file ended early";
    QTest::newRow("grown: only the size planned is taken") << "grow" << false << QString();
    QTest::newRow("changed under its CRC") << "flip" << true << "ERROR: add.bin changed while it was read";
}

void tst_fw_outside_data::fileChangedAfterLayout()
{
    QFETCH(QString, change);
    QFETCH(bool, withCrc);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("add.bin");
    const QByteArray bytes = fw_test_image::pattern(400000, 13);
    QVERIFY(writeFile(path, bytes));
    QVERIFY(writeFile(dir.filePath("out.fw"), "previous"));

    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> source = ZR_FW_SOURCE::fromFile(path, &reason);
    QVERIFY2(source, qPrintable(reason));
    ZR_ITEM_DATA data = rangeOf(source, 0, bytes.size());
    data.hasCrc = withCrc;
    data.crc = zr_crypto::crc16(bytes);
    zr_fw fw;
    addItem(fw, data, false);

    // The same open file, changed through another handle.
    QFile other(path);
    QVERIFY(other.open(QIODevice::ReadWrite));
    if (change == QLatin1String("shrink")) {
        QVERIFY(other.resize(bytes.size() / 2));
    } else if (change == QLatin1String("grow")) {
        QVERIFY(other.seek(bytes.size()));
        QVERIFY(other.write(fw_test_image::pattern(5000, 14)) == 5000);
    } else {
        QVERIFY(other.seek(bytes.size() - 100));
        QVERIFY(other.write(QByteArray(1, char(~bytes.at(bytes.size() - 100)))) == 1);
    }
    other.close();

    const int result = fw.outputFwFile(dir.filePath("out.fw"));
    if (error.isEmpty()) {
        QCOMPARE(result, 0);
        zr_fw expected;
        addItem(expected, bytes, false);
        QCOMPARE(readFile(dir.filePath("out.fw")), expected.image());
        return;
    }
    QCOMPARE(result, -1);
    QVERIFY(fw.outsideInputFailed());
    QCOMPARE(fw.errorText(), error);
    // Not the image read: no check of it failed.
    QCOMPARE(fw.readFailure().check, ZR_FW_CHECK::None);
    QCOMPARE(readFile(dir.filePath("out.fw")), QByteArray("previous"));
}

void tst_fw_outside_data::fileChangedBetweenPassesToPipe()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX only: the output is a FIFO");
#else
    // An output that cannot go back (a pipe) gets its table first, from a
    // pass that only computes the CRCs; a file that changes before the
    // second pass reads it fails the run rather than passing unnoticed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("add.bin");
    const QString fifo = dir.filePath("out.fifo");
    // Far more than the pipe and the read-ahead hold together, so the
    // writer cannot have read the changed byte before the reader changes it.
    const int size = 24 * 1024 * 1024;
    const QByteArray bytes = fw_test_image::pattern(size, 21);
    QVERIFY(writeFile(path, bytes));
    const char other = char(~bytes.at(size - 1));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> source = ZR_FW_SOURCE::fromFile(path, &reason);
    QVERIFY2(source, qPrintable(reason));
    zr_fw fw;
    addItem(fw, rangeOf(source, 0, size), true);

    bool changed = false;
    qint64 received = 0;
    std::thread reader([&]() {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
        if (fd < 0)
            return;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            if (received == 0) {
                QFile file(path);
                changed = file.open(QIODevice::ReadWrite) && file.seek(size - 1) && file.write(&other, 1) == 1;
            }
            received += n;
        }
        ::close(fd);
    });
    const int result = fw.outputFwFile(fifo);
    reader.join();
    QVERIFY(changed);
    QCOMPARE(result, -1);
    QVERIFY(fw.outsideInputFailed());
    QCOMPARE(fw.errorText(), QStringLiteral("ERROR: add.bin changed while it was read"));
    // What reached the pipe cannot be taken back; the failed run says so.
    QVERIFY(received > 0);
#endif
}

QTEST_GUILESS_MAIN(tst_fw_outside_data)
#include "tst_fw_outside_data.moc"
