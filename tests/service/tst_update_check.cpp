/*
 * Runs ZR_UpdateCheck end to end against a local HTTPS server with canned replies, and tests its
 * version text filter on its own. Each row of decision() takes the same path: prepare a program
 * directory, set the three replies, connect a ZR_hubClient in a worker thread to the check in the
 * test thread, then compare the printed line, the download requests and the files on disk with the
 * row. All rows share one server, so init() empties its request log before each. The worker has to
 * end before the client is deleted.
 */
#include "test_https_server.h"
#include "test_tls_material.h"
#include "zr_hub_client.h"
#include "zr_update_check.h"
#include "zr_test_time.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Longest wait for settled() and for the worker's end. It is ten times the 1500 given to the
// client limits in decision(), so a request that runs into its limit can still settle in time.
const int kWaitMs = zrTestTimeMs(15000);
const char kTimePath[] = "/api/v1/time";
const char kListPath[] = "/api/v1/files";
const char kDownloadPath[] = "/dl/builds/latest";

CannedReply json(const QByteArray &body)
{
    CannedReply reply;
    reply.body = body;
    return reply;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class tst_update_check : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void decision_data();
    void decision();
    void versionText_data();
    void versionText();

private:
    TestTlsMaterial material;
    std::unique_ptr<TestServerHost> host;
};

void tst_update_check::initTestCase()
{
    // A failed load ends the run here: Qt Test calls no test function after a failing
    // initTestCase(), so the tests can use host without a null check.
    const QString error = material.load();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    host.reset(new TestServerHost(material.serverConfiguration()));
}

void tst_update_check::cleanupTestCase()
{
    host.reset();
}

void tst_update_check::init()
{
    host->server()->clearRequests();
}

void tst_update_check::decision_data()
{
    QTest::addColumn<QString>("productName");
    QTest::addColumn<bool>("ownChecksumIsEntry");
    QTest::addColumn<qint64>("upTimeAfterStartMs");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("existing");      // none, same, other, no-directory
    QTest::addColumn<QString>("serverFault");   // none, time, list, download
    QTest::addColumn<QString>("line");          // expected printed line, empty for none
    QTest::addColumn<bool>("written");          // the new file holds the build afterwards
    QTest::addColumn<bool>("downloadRequested");
    QTest::addColumn<bool>("upperCaseChecksum");  // the list gives the checksum in upper case

    const QString downloaded = "A new version of the program has been downloaded successfully,\nplease use it(prod_2.0.exe)";
    const QString present = "A new version of the program already exists in the program directory,\nplease use it(prod_2.0.exe)";
    // Qt Test matches each streamed value against its column type, so this has to be a qint64, as
    // does the zero in the row uploaded at start.
    const qint64 hour = 3600 * 1000;

    QTest::newRow("newer build is downloaded") << "prod" << false << hour << "2.0" << "none" << "none" << downloaded << true << true << false;
    QTest::newRow("same checksum as own") << "prod" << true << hour << "2.0" << "none" << "none" << QString() << false << false << false;
    QTest::newRow("uploaded before start") << "prod" << false << -hour << "2.0" << "none" << "none" << QString() << false << false << false;
    // Equal times count as not newer: an upload must be later than the start to be fetched.
    QTest::newRow("uploaded at start") << "prod" << false << qint64(0) << "2.0" << "none" << "none" << QString() << false << false << false;
    QTest::newRow("already in program directory") << "prod" << false << hour << "2.0" << "same" << "none" << present << true << false << false;
    QTest::newRow("other file of that name replaced") << "prod" << false << hour << "2.0" << "other" << "none" << downloaded << true << true << false;
    QTest::newRow("download fails its check") << "prod" << false << hour << "2.0" << "none" << "download" << QString() << false << true << false;
    QTest::newRow("write fails") << "prod" << false << hour << "2.0" << "no-directory" << "none" << QString() << false << true << false;
    QTest::newRow("server time fails") << "prod" << false << hour << "2.0" << "none" << "time" << QString() << false << false << false;
    QTest::newRow("file list without array") << "prod" << false << hour << "2.0" << "none" << "list" << QString() << false << false << false;
    QTest::newRow("no product name") << "" << false << hour << "2.0" << "none" << "none" << QString() << false << false << false;
    // A checksum that differs from the list only in letter case must still count as equal, or
    // these two rows would download the build again.
    QTest::newRow("upper-case checksum, already in program directory")
        << "prod" << false << hour << "2.0" << "same" << "none" << present << true << false << true;
    QTest::newRow("upper-case checksum, same as own")
        << "prod" << true << hour << "2.0" << "none" << "none" << QString() << false << false << true;
    // No request may follow from any of these versions, as the text becomes part of a file name:
    // "../x" would give prod_../x.exe. Percent encoding keeps the row names printable, so the last
    // one shows as 2.0%0A.
    for (const char *hostile : {"../x", "a/b", "..", "", "a\\b", ".hidden", "c:x", "2.0\n"})
        QTest::newRow(qPrintable("hostile version " + QString(hostile).toUtf8().toPercentEncoding()))
            << "prod" << false << hour << hostile << "none" << "none" << QString() << false << false << false;
}

void tst_update_check::decision()
{
    QFETCH(QString, productName);
    QFETCH(bool, ownChecksumIsEntry);
    QFETCH(qint64, upTimeAfterStartMs);
    QFETCH(QString, version);
    QFETCH(QString, existing);
    QFETCH(QString, serverFault);
    QFETCH(QString, line);
    QFETCH(bool, written);
    QFETCH(bool, downloadRequested);
    QFETCH(bool, upperCaseChecksum);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // One level below the temporary root, so a file written through ".." would still land inside
    // root and show up in the listing at the end.
    const QString programDir = root.filePath("bin");
    if (existing != "no-directory")
        QVERIFY(QDir(root.path()).mkdir("bin"));

    const QByteArray build = QByteArray("new build ").repeated(5000);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(build, QCryptographicHash::Md5).toHex());
    const QString fileName = productName + "_" + version + ".exe";
    if (existing == "same")
        QVERIFY(writeAll(programDir + "/" + fileName, build));
    else if (existing == "other")
        QVERIFY(writeAll(programDir + "/" + fileName, "an older build, longer than nothing"));

    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // The upload time keeps its milliseconds. Cut to whole seconds, an offset of 0 would usually
    // turn into an upload before the start, and the row for equal times would no longer test the
    // boundary.
    QJsonObject entry{{"size", build.size()},
                      {"checksum", upperCaseChecksum ? md5.toUpper() : md5},
                      {"version", version},
                      {"readme", "notes"},
                      {"uptime", QDateTime::fromMSecsSinceEpoch(startMs + upTimeAfterStartMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                      {"link", "/builds/latest"}};
    const QByteArray list = QJsonDocument(QJsonObject{{"data", QJsonArray{entry}}}).toJson(QJsonDocument::Compact);

    CannedReply missing;
    missing.status = 404;
    host->server()->setReply(kTimePath, serverFault == "time" ? missing : json("{\"data\":1700000000}"));
    // The list fault is well-formed JSON with a string where the array belongs, so it gets past
    // JSON parsing and is wrong only in its type.
    host->server()->setReply(kListPath, serverFault == "list" ? json("{\"data\":\"none\"}") : json(list));
    // The faulty download has the same length as the build, so its size matches the list and only
    // the checksum gives it away.
    host->server()->setReply(kDownloadPath, serverFault == "download" ? json(QByteArray(build.size(), 'x')) : json(build));

    // Wired as in the shell: client in its worker thread, check in this one.
    QThread worker;
    // Limits with room for a loaded machine, yet short enough to wait out
    // below: a late second report would come when one of them ends.
    ZR_SERVICE_SETTINGS settings = material.clientSettings(host->baseAddress());
    settings.i32RequestTimeoutMs = zrTestTimeMs(1500);
    settings.i32DownloadIdleTimeoutMs = zrTestTimeMs(1500);
    // No parent, since Qt cannot move an object with a parent to another thread. This function
    // owns it and deletes it below.
    auto *client = new ZR_hubClient(settings);
    ZR_UpdateCheck check(client);
    check.setProductName(productName);
    // Given in lower case even when the list has upper case. "0123" is too short to equal any MD5
    // text.
    check.setOwnChecksum(ownChecksumIsEntry ? md5 : QStringLiteral("0123"));
    check.setStartTimeMs(startMs);
    check.setProgramDirectory(programDir);
    connect(client, &ZR_hubClient::serverTimeReply, &check, &ZR_UpdateCheck::serverTimeReply);
    connect(client, &ZR_hubClient::fileListReply, &check, &ZR_UpdateCheck::fileListReply);
    connect(client, QOverload<qint32, ZR_FILE_LIST_ITEM>::of(&ZR_hubClient::fileDownloadDone), &check,
            &ZR_UpdateCheck::handleFileDownloadDone);
    client->moveToWorkerThread(&worker);
    worker.start();

    QSignalSpy settled(&check, &ZR_UpdateCheck::settled);
    QSignalSpy output(&check, &ZR_UpdateCheck::outputLine);
    QStringList order;  // the line must be out before the command can run
    connect(&check, &ZR_UpdateCheck::outputLine, this, [&order] { order << "line"; });
    connect(&check, &ZR_UpdateCheck::settled, this, [&order] { order << "settled"; });
    QVERIFY(check.isSettled());
    check.start();
    // start() must not settle before it returns, not even without a product name: wait() below
    // needs a signal that arrives after it is called.
    QVERIFY(!check.isSettled());
    QVERIFY(settled.wait(kWaitMs));
    QTest::qWait(zrTestTimeMs(2000));  // past the limits: room for anything that should not follow
    check.fileListReply(0, QString());  // a stray reply has no check to end
    worker.quit();
    QVERIFY(worker.wait(kWaitMs));
    // Deleted only after the worker has finished, so no other thread can still be running the
    // client's code.
    delete client;

    QCOMPARE(settled.size(), 1);
    QVERIFY(check.isSettled());
    QCOMPARE(output.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty()) {
        QCOMPARE(output.first().at(0).toString(), line);
        QCOMPARE(order, QStringList({"line", "settled"}));
    }

    int downloads = 0;
    // The comparison adds 1 for a match and 0 otherwise, so a repeated download fails the test as
    // much as a missing one.
    for (const ReceivedRequest &request : host->server()->requests())
        downloads += request.path == kDownloadPath;
    QCOMPARE(downloads, downloadRequested ? 1 : 0);

    // Nothing lands outside the program directory; inside it only the build.
    QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             existing == "no-directory" ? QStringList() : QStringList{"bin"});
    const QStringList files = QDir(programDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    if (written) {
        QCOMPARE(files, QStringList{fileName});
        QCOMPARE(readAll(programDir + "/" + fileName), build);
        QCOMPARE(check.errorCode(), 0);
    } else if (existing == "none") {
        // Covers the failed checksum as well: a rejected download leaves no file behind.
        QVERIFY(files.isEmpty());
    } else if (existing == "no-directory") {
        QVERIFY(check.errorCode() != 0);
    }
}

void tst_update_check::versionText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "2.0.13" << true;
    QTest::newRow("words") << "v2 beta-1" << true;
    QTest::newRow("inner dot pair") << "2..0" << false;
    QTest::newRow("tab") << "2.0\t" << false;
    // Made from a QChar because a literal "\0" would end at once and give an empty string, which
    // is another case.
    QTest::newRow("nul") << QString(QChar(0)) << false;
}

void tst_update_check::versionText()
{
    QFETCH(QString, version);
    QFETCH(bool, safe);
    QCOMPARE(ZR_UpdateCheck::isSafeVersionText(version), safe);
}

QTEST_GUILESS_MAIN(tst_update_check)
#include "tst_update_check.moc"
