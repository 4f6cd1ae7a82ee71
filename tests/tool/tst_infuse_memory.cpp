// The add-file tool's memory does not grow with the file it adds: a file of
// several GiB, from a regular file or through a pipe, is added by a child
// whose address space is limited far below that size. The output is read
// back in full: the item has the file's size and its bytes, and its CRC
// matches.
#include "infuse_fixture.h"
#include "zr_fw_sink.h"

#include <QtTest>

using namespace infuse_fixture;

namespace {

// Counts what it is given and checks that every byte is zero.
class ZeroCheckSink : public ZR_FW_SINK
{
public:
    bool write(const char *data, qint64 length) override
    {
        for (qint64 i = 0; i < length; ++i) {
            if (data[i] != 0) {
                nonZero = true;
                return false;
            }
        }
        count += length;
        return true;
    }
    bool writeAt(qint64, const char *, qint64) override { return false; }
    // One pass: the caller checks the result before it trusts the count.
    bool seekable() const override { return true; }

    qint64 count = 0;
    bool nonZero = false;
};

} // namespace

class tst_infuse_memory : public QObject
{
    Q_OBJECT

private slots:
    void largeAddUnderAddressSpaceLimit_data();
    void largeAddUnderAddressSpaceLimit();
};

void tst_infuse_memory::largeAddUnderAddressSpaceLimit_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("addPath");
    QTest::addColumn<qint64>("size");

    const qint64 GiB = qint64(1) << 30;
    // Past what a 32-bit process could ever hold, and not a multiple of the
    // padding, so the last block is padded.
    QTest::newRow("sparse regular file, 3 GiB + 5") << QString() << "big.bin" << 3 * GiB + 5;
    // A pipe cannot be read twice: it is copied beside the output first.
    QTest::newRow("pipe, 1.5 GiB + 3") << QStringLiteral("cat big.bin | \"$0\" \"$@\"") << "/dev/stdin"
                                        << GiB + GiB / 2 + 3;
}

void tst_infuse_memory::largeAddUnderAddressSpaceLimit()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX only: the address-space limit is set with setrlimit(), the pipe made by a POSIX shell");
#endif
    QFETCH(QString, script);
    QFETCH(QString, addPath);
    QFETCH(qint64, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    {
        QFile big(dir.filePath("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        if (!big.resize(size))
            QSKIP("the file system cannot hold a sparse file this large");
    }
    const QStringList before = listing(dir.path());

    RunOptions options;
    options.timeoutMs = 600000; // some GiB are read and written, on a shared machine
#ifndef __SANITIZE_ADDRESS__
    // A small fraction of the file: the tool gets by with a few slices.
    // (AddressSanitizer needs a vast address space: there the run only
    // shows that the output is right.)
    options.addressSpaceLimit = qint64(512) << 20;
#endif
    if (!script.isEmpty())
        options.under = QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script};
    const Run run = runInfuse(dir.path(), {"-fw", "in.fw", "-out", "out.fw", "-add", addPath, "-name", "big.bin"},
                              options);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.errors, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // Nothing is left beside the output, the copy of the pipe included.
    QCOMPARE(listing(dir.path()), before);

    zr_fw fw;
    QCOMPARE(fw.openImage(dir.filePath("out.fw")), 0);
    const zr_fw::ItemPlace place = fw.placeOfItem(251, QStringLiteral("big.bin"));
    QVERIFY(place.isValid());
    QCOMPARE(qint64(fw.itemAt(place).stored.size), size);
    // Descrambled and checked against the item's CRC as it is read.
    ZeroCheckSink sink;
    QCOMPARE(fw.extractItem(251, QStringLiteral("big.bin"), sink), 0);
    QVERIFY(!sink.nonZero);
    QCOMPARE(sink.count, size);
    // Every item of the input is still there, and the new one.
    zr_fw in;
    QCOMPARE(in.openImage(dir.filePath("in.fw")), 0);
    QCOMPARE(fw.fileItemCount(), in.fileItemCount() + 1);
    QCOMPARE(fw.extendedItemCount(), in.extendedItemCount());
}

QTEST_GUILESS_MAIN(tst_infuse_memory)
#include "tst_infuse_memory.moc"
