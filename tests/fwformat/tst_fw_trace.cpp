/*
 * Runs a small package through writing and reading with tracing switched on, inside a temporary
 * directory, then searches the resulting trace_log.txt for the expected records. The current
 * directory decides where the log lands, so it is changed before tracing starts and put back once
 * the log has been read.
 */
#include "fw_test_image.h"
#include "zr_fw.h"
#include "zr_trace.h"

#include <QtTest>

// The package operations report to the trace log under their own names
// and with the return kind each one promises.
class tst_fw_trace : public QObject
{
    Q_OBJECT

private slots:
    void recordsNamesAndReturns();
};

void tst_fw_trace::recordsNamesAndReturns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    zrTrace().setTraceEnabled(true);

    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("a"), fw_test_image::pattern(40, 1), 0);
    fw.setFileItem(56, QStringLiteral("v_a"), QByteArrayLiteral("1"), 0, false);
    fw.package();
    zr_fw reader;
    reader.unpackage(fw.image());
    reader.fileItems(); // item bytes are descrambled when first asked for
    // Ten zero bytes are a failing input: they produce the records where hasTailInfo returns 0 and
    // unpackage returns -1.
    reader.unpackage(QByteArray(10, '\0'));

    zrTrace().setTraceEnabled(false);
    QFile log(dir.filePath(QStringLiteral("trace_log.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Restored ahead of the record checks, because a failed QVERIFY leaves the function at once.
    QVERIFY(QDir::setCurrent(oldCurrent));

    // Return records stop after "in " so that the text following it, which can differ between
    // runs, is not compared.
    const QStringList expected{
        "---> ZR_PACKAGE_FORMAT_COMMON::addFileItem function enter",
        "<--- ZR_PACKAGE_FORMAT_COMMON::addFileItem returns 0 in ",
        "---> ZR_PACKAGE_FORMAT_COMMON::setFileItem function enter",
        "---> zr_fw::setFileItem function enter",
        "<--- zr_fw::setFileItem returns 0 in ",
        "<--- ZR_PACKAGE_FORMAT_COMMON::setFileItem returns 0 in ",
        "---> zr_fw::package function enter",
        "---> zr_key::keyToByteArrayData function enter",
        "<--- zr_key::keyToByteArrayData returns var in ",
        "---> ZR_PACKAGE_FORMAT_COMMON::encrypt function enter",
        "<--- ZR_PACKAGE_FORMAT_COMMON::encrypt returns 0 in ",
        "<--- zr_fw::generateFilesHead returns 0 in ",
        "---> zr_fw::unpackage function enter",
        "---> zr_fw::hasTailInfo function enter",
        "---> ZR_PACKAGE_FORMAT_COMMON::hasTailInfo function enter",
        "<--- ZR_PACKAGE_FORMAT_COMMON::hasTailInfo returns 1 in ",
        "<--- zr_fw::hasTailInfo returns 1 in ",
        "<--- ZR_PACKAGE_FORMAT_COMMON::decrypt returns 0 in ",
        "<--- zr_fw::unpackage returns 0 in ",
        "<--- ZR_PACKAGE_FORMAT_COMMON::hasTailInfo returns 0 in ",
        "<--- zr_fw::unpackage returns -1 in ",
    };
    // This is a substring search, so neither the order nor the number of records is checked.
    for (const QString &record : expected)
        QVERIFY2(text.contains(record), qPrintable(record));
    // package writes only its entry record.
    QVERIFY(!text.contains(QLatin1String("zr_fw::package returns")));
    // Adding and setting items must not go through removeFileItem.
    QVERIFY(!text.contains(QLatin1String("removeFileItem")));
}

QTEST_GUILESS_MAIN(tst_fw_trace)
#include "tst_fw_trace.moc"
