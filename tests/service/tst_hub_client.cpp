#include "test_https_server.h"
#include "test_tls_material.h"
#include "zr_hub_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

const int kWaitMs = 15000;

const char kTimePath[] = "/api/v1/time";
const char kListPath[] = "/api/v1/files";
const char kUploadPath[] = "/api/v1/upload";
const char kVerifyPath[] = "/api/v1/user/verify";
const char kUpdatePath[] = "/api/v1/user/password";
const char kCallPath[] = "/rpc/reboot";

const char kNetworkMessage[] = "ERROR: Failed to connect to server, please check if the network is available";
const char kLatestToolMessage[] = "ERROR: Failed to connect to server, please use the latest tool";

CannedReply json(const QByteArray &body, int delayMs = 0)
{
    CannedReply reply;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

class tst_hub_client : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void serverTime_data();
    void serverTime();
    void fileListToken_data();
    void fileListToken();
    void fileListReply_data();
    void fileListReply();
    void signedRequest_data();
    void signedRequest();
    void signedReply_data();
    void signedReply();
    void tls_data();
    void tls();
    void download_data();
    void download();
    void workerThreadWakesWaiters();
    void cipherTexts();
    void settingsFromIniAndEnvironment();

private:
    std::unique_ptr<ZR_hubClient> makeClient() const;
    // Sends one request of kind and returns the reply signal's arguments.
    QList<QVariant> sendSigned(ZR_hubClient &client, const QString &kind);

    TestTlsMaterial material;
    std::unique_ptr<TestServerHost> host;
};

void tst_hub_client::initTestCase()
{
    const QString error = material.generate();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    host.reset(new TestServerHost(material.serverConfiguration()));
}

void tst_hub_client::cleanupTestCase()
{
    host.reset();
}

void tst_hub_client::init()
{
    host->server()->clearRequests();
}

std::unique_ptr<ZR_hubClient> tst_hub_client::makeClient() const
{
    return std::unique_ptr<ZR_hubClient>(new ZR_hubClient(material.clientSettings(host->baseAddress())));
}

void tst_hub_client::serverTime_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("serverMs");

    QTest::newRow("seconds") << QByteArray("{\"data\":1700000000}") << 0 << 0 << QString() << qint64(1700000000000);
    QTest::newRow("fraction") << QByteArray("{\"data\":2.5}") << 0 << 0 << QString() << qint64(2500);
    QTest::newRow("string counts as 0") << QByteArray("{\"data\":\"17\"}") << 0 << 0 << QString() << qint64(0);
    QTest::newRow("slow reply, half interval") << QByteArray("{\"data\":1000}") << 301 << 0 << QString() << qint64(1000000);
    QTest::newRow("huge number counts as 0") << QByteArray("{\"data\":1e300}") << 0 << 0 << QString() << qint64(0);
    QTest::newRow("stops at zero byte") << QByteArray("{\"data\":3}\0garbage", 18) << 0 << 0 << QString() << qint64(3000);
    QTest::newRow("empty body") << QByteArray() << 0 << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("not json") << QByteArray("time=5") << 0 << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("empty object") << QByteArray("{}") << 0 << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("array") << QByteArray("[1,2]") << 0 << -51 << "ERROR: No time reply" << qint64(0);
}

void tst_hub_client::serverTime()
{
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(qint64, serverMs);

    host->server()->setReply(kTimePath, json(body, delayMs));
    auto client = makeClient();
    QSignalSpy reply(client.get(), &ZR_hubClient::serverTimeReply);
    client->quertServerTime();
    QVERIFY(reply.wait(kWaitMs));
    QCOMPARE(reply.first().at(0).toInt(), code);
    QCOMPARE(reply.first().at(1).toString(), message);
    QCOMPARE(client->errorCode(), code);

    const qint64 sent = client->requestSendTime();
    const qint64 received = client->replyReceiveTime();
    if (code != 0) {
        QCOMPARE(client->clockOffset(), qint64(0));  // a failure keeps the old offset
        return;
    }
    QVERIFY(received - sent >= delayMs);
    QCOMPARE(client->clockOffset(), serverMs - sent - (received - sent) / 2);
}

void tst_hub_client::fileListToken_data()
{
    QTest::addColumn<bool>("withServerTime");
    QTest::newRow("before any server time") << false;
    QTest::newRow("with the server's clock") << true;
}

void tst_hub_client::fileListToken()
{
    QFETCH(bool, withServerTime);

    auto client = makeClient();
    qint64 offset = 0;
    if (withServerTime) {
        const qint64 serverSeconds = QDateTime::currentSecsSinceEpoch() + 86400;
        host->server()->setReply(kTimePath, json("{\"data\":" + QByteArray::number(serverSeconds) + "}"));
        QSignalSpy timeReply(client.get(), &ZR_hubClient::serverTimeReply);
        client->quertServerTime();
        QVERIFY(timeReply.wait(kWaitMs));
        offset = client->clockOffset();
        QVERIFY(offset != 0);
    }

    host->server()->setReply(kListPath, json("{\"data\":[]}"));
    QSignalSpy listReply(client.get(), &ZR_hubClient::fileListReply);
    const qint64 before = ZR_hubClient::localClockMs() + offset;
    client->queryServerFileList(client->customerId(), QStringLiteral("prod_win"));
    QVERIFY(listReply.wait(kWaitMs));
    const qint64 after = ZR_hubClient::localClockMs() + offset;

    const QList<ReceivedRequest> requests = host->server()->requests();
    QCOMPARE(requests.size(), withServerTime ? 2 : 1);
    const ReceivedRequest &request = requests.last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray(kListPath));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));

    const QString body = QString::fromUtf8(request.body);
    QVERIFY2(body.startsWith("a=") && body.endsWith("&n=prod_win"), qPrintable(body));
    const QString token = body.mid(2, body.size() - 2 - int(strlen("&n=prod_win")));
    const QString digest = token.left(64);
    const QString rHex = token.mid(64, 4);
    const QString tsHex = token.mid(68);
    bool ok = false;
    const qint64 ts = tsHex.toLongLong(&ok, 16);
    QVERIFY(ok);
    QCOMPARE(tsHex, QString::number(ts, 16));  // lower case, no leading zeros
    QCOMPARE(token.size(), 64 + 4 + tsHex.size());
    QVERIFY(ts >= before && ts <= after);
    QCOMPARE(rHex, rHex.toLower());
    const int r = rHex.toInt(&ok, 16);
    QVERIFY(ok && r <= 0x7FFF);
    QCOMPARE(digest, sha256(client->customerId() + rHex + tsHex));
    // r is the first draw after seeding with the low 32 bits of ts.
    std::srand(static_cast<unsigned>(quint64(ts) & 0xFFFFFFFFu));
    QCOMPARE(std::rand() & 0x7FFF, r);
}

void tst_hub_client::fileListReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("keptVersion");

    const QByteArray older = "{\"version\":\"1.0\",\"uptime\":\"2024-01-01T00:00:00Z\"}";
    const QByteArray middle = "{\"version\":\"1.1\",\"uptime\":\"2024-02-01T00:00:00Z\"}";
    const QByteArray newer = "{\"version\":\"1.2\",\"uptime\":\"2024-03-01T00:00:00Z\",\"size\":12,"
                             "\"checksum\":\"ab\",\"readme\":\"fixes\",\"link\":\"/p/1.2\"}";
    QTest::newRow("ascending ends newest first")
        << QByteArray("{\"data\":[" + older + "," + middle + "," + newer + "]}") << 0 << QString() << "1.2";
    QTest::newRow("descending stays") << QByteArray("{\"data\":[" + newer + "," + middle + "," + older + "]}") << 0
                                      << QString() << "1.2";
    QTest::newRow("empty array") << QByteArray("{\"data\":[]}") << 0 << QString() << QString();
    QTest::newRow("data not an array") << QByteArray("{\"data\":{}}") << -19 << "ERROR: No file on server" << "base";
    QTest::newRow("no data") << QByteArray("{\"code\":0}") << -19 << "ERROR: No file on server" << "base";
    QTest::newRow("not json") << QByteArray("<html>") << -19 << "ERROR: No file on server" << "base";
}

void tst_hub_client::fileListReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, keptVersion);

    auto client = makeClient();
    QSignalSpy reply(client.get(), &ZR_hubClient::fileListReply);
    // A list from an earlier reply, which a failed one must leave in place.
    host->server()->setReply(kListPath, json("{\"data\":[{\"version\":\"base\",\"uptime\":\"2023-01-01T00:00:00Z\"}]}"));
    client->queryServerFileList("id", "prod_win");
    QVERIFY(reply.wait(kWaitMs));
    QCOMPARE(client->fileList().size(), 1);

    host->server()->setReply(kListPath, json(body));
    client->queryServerFileList("id", "prod_win");
    QVERIFY(reply.wait(kWaitMs));
    QCOMPARE(reply.last().at(0).toInt(), code);
    QCOMPARE(reply.last().at(1).toString(), message);

    const QList<ZR_FILE_LIST_ITEM> files = client->fileList();
    if (keptVersion.isEmpty()) {
        QVERIFY(files.isEmpty());
        return;
    }
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().qsVersion, keptVersion);
    if (keptVersion == "1.2") {
        const ZR_FILE_LIST_ITEM &item = files.first();
        QCOMPARE(item.i32Size, 12);
        QCOMPARE(item.qsChecksum, QString("ab"));
        QCOMPARE(item.qsItemReadMe, QString("fixes"));
        QCOMPARE(item.qsLink, QString("/p/1.2"));
        QCOMPARE(item.i64UpTime, QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
        QVERIFY(!item.qsUpTime.isEmpty());
    }
}

QList<QVariant> tst_hub_client::sendSigned(ZR_hubClient &client, const QString &kind)
{
    std::unique_ptr<QSignalSpy> spy;
    if (kind == "upload") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::dataUploadingReply));
        client.uploadData(QStringLiteral("read me"), QStringLiteral("dump.bin"), QByteArray("\x00\x01\xFFraw", 6));
    } else if (kind == "call") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::invokeServerCallReply));
        client.invokeServerCall(QString::fromLatin1(kCallPath), QStringLiteral("now=1"));
    } else if (kind == "verify") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::verifyUserPasswordReply));
        client.verifyUserPassword(QStringLiteral("alice"), QStringLiteral("pw1"));
    } else {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::updateUserPasswordReply));
        client.updateUserPassword(QStringLiteral("alice"), QStringLiteral("pw1"), QStringLiteral("pw2"));
    }
    if (!spy->wait(kWaitMs) || spy->size() != 1)
        return {};
    return spy->first();
}

void tst_hub_client::signedRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("path");
    // name|content type|body, after the three signature parts
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("upload") << "upload" << QByteArray(kUploadPath)
                            << QStringList{"readme|text|read me", "email|text|fw-team@example.test",
                                           "file\"; filename=\"dump.bin|binary|\x01"};
    QTest::newRow("remote call") << "call" << QByteArray(kCallPath) << QStringList{"args|text|now=1"};
    QTest::newRow("password check") << "verify" << QByteArray(kVerifyPath)
                                    << QStringList{"name|text|alice", "pass|text|pw1"};
    QTest::newRow("password change") << "update" << QByteArray(kUpdatePath)
                                     << QStringList{"name|text|alice", "pass|text|pw1", "new_pass|text|pw2"};
}

void tst_hub_client::signedRequest()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, parts);

    host->server()->setReply(path, json("{\"data\":\"ok\",\"code\":0}"));
    auto client = makeClient();
    QSignalSpy progress(client.get(), &ZR_hubClient::dataUploadProgress);
    const qint64 before = ZR_hubClient::localClockMs() / 1000;
    const QList<QVariant> reply = sendSigned(*client, kind);
    const qint64 after = ZR_hubClient::localClockMs() / 1000;
    QCOMPARE(reply.value(0).toInt(), 0);

    const QList<ReceivedRequest> requests = host->server()->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().path, path);
    QVERIFY(requests.first().headers.value("content-type").startsWith("multipart/form-data"));

    const QList<ReceivedPart> received = requests.first().parts();
    QCOMPARE(received.size(), 3 + parts.size());
    const QStringList signatureNames{"apikey", "verify", "ts"};
    for (int i = 0; i < received.size(); ++i) {
        const QStringList expected = i < 3 ? QStringList{signatureNames.at(i), "text", QString()}
                                           : parts.at(i - 3).split('|');
        QCOMPARE(received.at(i).headers.value("content-type"), expected.at(1).toUtf8());
        QCOMPARE(received.at(i).headers.value("content-disposition"),
                 QByteArray("form-data; name=\"" + expected.at(0).toUtf8() + "\""));
        if (i >= 3 && expected.at(0) != "file\"; filename=\"dump.bin")
            QCOMPARE(QString::fromUtf8(received.at(i).body), expected.at(2));
    }
    if (kind == "upload") {
        QCOMPARE(received.last().body, QByteArray("\x00\x01\xFFraw", 6));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), 100);
    }

    const QString apiKey = QString::fromUtf8(received.at(0).body);
    const QString ts = QString::fromUtf8(received.at(2).body);
    QCOMPARE(apiKey, QString("AB12-CD34EF56-GH78IJ90-KL12"));
    QVERIFY(ts.toLongLong() >= before && ts.toLongLong() <= after);
    QCOMPARE(QString::fromUtf8(received.at(1).body), sha256(apiKey + "s3cr3tS3CR3Ts3cr" + ts));
}

void tst_hub_client::signedReply_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<CannedReply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString uploaded = QString::fromUtf8("数据上传成功，请检查您的邮箱");
    QTest::newRow("upload ok") << "upload" << json("{\"data\":\"ok\"}") << 0 << uploaded;
    QTest::newRow("upload OK") << "upload" << json("{\"data\":\"OK\"}") << 0 << uploaded;
    QTest::newRow("upload refused") << "upload" << json("{\"data\":\"too big\"}") << -51 << "too big";
    QTest::newRow("upload without data") << "upload" << json("{}") << -51 << QString();
    QTest::newRow("upload null data") << "upload" << json("{\"data\":null}") << -51 << "ERROR: Unknow error";

    QTest::newRow("call ok") << "call" << json("{\"data\":\"ok\",\"code\":0,\"retcode\":7,\"output\":\"done\"}") << 0 << QString();
    QTest::newRow("call fail code 0") << "call" << json("{\"data\":\"fail\",\"code\":0}") << 0 << QString();
    QTest::newRow("call ok code 3") << "call" << json("{\"data\":\"ok\",\"code\":3}") << 0 << QString();
    QTest::newRow("call mismatch") << "call" << json("{\"data\":\"mismatch\",\"code\":1}") << -65 << "mismatch";
    QTest::newRow("call Mismatch") << "call" << json("{\"data\":\"Mismatch\",\"code\":1}") << -51 << "Mismatch";
    QTest::newRow("call both null") << "call" << json("{\"data\":null,\"code\":null}") << -51 << "ERROR: Unknow error";
    CannedReply missing;
    missing.status = 404;
    QTest::newRow("call not found") << "call" << missing << 203 << kLatestToolMessage;

    QTest::newRow("check ok") << "verify" << json("{\"data\":\"Ok\",\"code\":0}") << 0 << QString();
    QTest::newRow("check fail code 0") << "verify" << json("{\"data\":\"fail\",\"code\":0}") << -51 << "fail";
    QTest::newRow("check ok code 2") << "verify" << json("{\"data\":\"ok\",\"code\":2}") << -51 << "ok";
    QTest::newRow("check mismatch") << "verify" << json("{\"data\":\"mismatch\",\"code\":1}") << -65 << "mismatch";
    QTest::newRow("change ok") << "update" << json("{\"data\":\"ok\",\"code\":0}") << 0 << QString();
    QTest::newRow("change Mismatch") << "update" << json("{\"data\":\"Mismatch\",\"code\":1}") << -51 << "Mismatch";
    QTest::newRow("change null") << "update" << json("{\"data\":null,\"code\":null}") << -51 << "ERROR: Unknow error";
}

void tst_hub_client::signedReply()
{
    QFETCH(QString, kind);
    QFETCH(CannedReply, reply);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QHash<QString, QByteArray> paths{
        {"upload", kUploadPath}, {"call", kCallPath}, {"verify", kVerifyPath}, {"update", kUpdatePath}};
    host->server()->setReply(paths.value(kind), reply);
    auto client = makeClient();
    const QList<QVariant> arguments = sendSigned(*client, kind);
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments.at(0).toInt(), code);
    QCOMPARE(arguments.at(1).toString(), message);
    QCOMPARE(client->errorCode(), code);
    QCOMPARE(client->errorText(), message);
    if (QByteArray(QTest::currentDataTag()) == "call ok") {
        QCOMPARE(client->lastCallRetCode(), 7);
        QCOMPARE(client->lastCallOutput(), QString("done"));
    } else if (kind == "call" && code < 0 && message != "ERROR: Unknow error") {
        QCOMPARE(client->lastCallRetCode(), code);
    }
}

void tst_hub_client::tls_data()
{
    QTest::addColumn<bool>("rogueServer");
    QTest::addColumn<bool>("withClientCert");
    QTest::addColumn<bool>("testCaInDerSlot");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("trusted server, client certificate") << false << true << false << true;
    QTest::newRow("trusted CA from the DER slot") << false << true << true << true;
    QTest::newRow("server signed by another CA") << true << true << false << false;
    QTest::newRow("client without certificate") << false << false << false << false;
}

void tst_hub_client::tls()
{
    QFETCH(bool, rogueServer);
    QFETCH(bool, withClientCert);
    QFETCH(bool, testCaInDerSlot);
    QFETCH(bool, accepted);

    TestServerHost server(material.serverConfiguration(rogueServer));
    server.server()->setReply(kTimePath, json("{\"data\":5}"));
    ZR_hubClient client(material.clientSettings(
        server.baseAddress(), withClientCert,
        testCaInDerSlot ? TestTlsMaterial::CaSlots::TestCaDer : TestTlsMaterial::CaSlots::TestCaPem));
    QSignalSpy reply(&client, &ZR_hubClient::serverTimeReply);
    client.quertServerTime();
    QVERIFY(reply.wait(kWaitMs));
    if (accepted) {
        QCOMPARE(reply.first().at(0).toInt(), 0);
        QCOMPARE(server.server()->requests().size(), 1);
        return;
    }
    QVERIFY(reply.first().at(0).toInt() > 0);
    QCOMPARE(reply.first().at(1).toString(), QString(kNetworkMessage));
    QVERIFY(server.server()->requests().isEmpty());
}

void tst_hub_client::download_data()
{
    QTest::addColumn<CannedReply>("reply");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<int>("code");

    QByteArray content(200000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + (i >> 9));
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());

    CannedReply withTotal = json(content);
    CannedReply withoutTotal = json(content);
    withoutTotal.withLength = false;
    withoutTotal.split = true;
    CannedReply missing;
    missing.status = 404;

    QTest::newRow("with total") << withTotal << content.size() << md5 << 0;
    QTest::newRow("without total") << withoutTotal << content.size() << md5 << 0;
    QTest::newRow("upper-case checksum") << withTotal << content.size() << md5.toUpper() << 0;
    QTest::newRow("wrong size") << withTotal << content.size() + 1 << md5 << 205;
    QTest::newRow("wrong md5") << withTotal << content.size() << QString(md5).replace(0, 2, "00") << 205;
    QTest::newRow("not found") << missing << content.size() << md5 << 203;
}

void tst_hub_client::download()
{
    QFETCH(CannedReply, reply);
    QFETCH(int, size);
    QFETCH(QString, checksum);
    QFETCH(int, code);

    host->server()->setReply("/dl/builds/prod_2.0.exe", reply);
    auto client = makeClient();
    QSignalSpy progress(client.get(), &ZR_hubClient::fileDownloadProgress);
    QSignalSpy done(client.get(), &ZR_hubClient::fileDownloadDone);

    ZR_FILE_LIST_ITEM item;
    item.i32Size = size;
    item.qsChecksum = checksum;
    item.qsVersion = QStringLiteral("2.0");
    item.qsLink = QStringLiteral("/builds/prod_2.0.exe");
    client->getFirmwareFromServer(item);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.size(), 1);

    const ZR_FILE_LIST_ITEM result = done.first().at(1).value<ZR_FILE_LIST_ITEM>();
    QCOMPARE(done.first().at(0).toInt(), code);
    QCOMPARE(result.qsVersion, QString("2.0"));
    QCOMPARE(result.qbaFileData, code == 0 ? reply.body : QByteArray());
    QCOMPARE(client->currentDownloadItem().qbaFileData, result.qbaFileData);

    QVERIFY(!progress.isEmpty());
    bool between = false;
    for (const QList<QVariant> &report : progress) {
        QVERIFY(report.at(0).toUInt() <= 100);
        between = between || (report.at(0).toUInt() > 0 && report.at(0).toUInt() < 100);
    }
    if (QByteArray(QTest::currentDataTag()) == "without total")
        QVERIFY2(between, "percentages measured against the entry's size");
    QCOMPARE(progress.last().at(0).toUInt(), 100u);
    QCOMPARE(progress.last().at(1).toString(),
             code == 0 ? QString("Download the burner firmware successfully")
                       : QString("ERROR: Failed to download the burner firmware, please try again"));
}

void tst_hub_client::workerThreadWakesWaiters()
{
    // Like the shell: the client lives in a worker thread and is driven by
    // trigger signals; a thread waiting on the reply condition is woken.
    host->server()->setReply(kTimePath, json("{\"data\":5}"));
    QThread worker;
    auto *client = new ZR_hubClient(material.clientSettings(host->baseAddress()));
    client->moveToWorkerThread(&worker);
    worker.start();

    bool woken = false;
    {
        QMutexLocker locker(&client->replyMutex());
        emit client->doQuertServerTime();
        woken = client->replyWaitCondition().wait(&client->replyMutex(), kWaitMs);
    }
    worker.quit();
    QVERIFY(worker.wait(kWaitMs));
    QVERIFY(woken);
    QCOMPARE(client->errorCode(), 0);
    delete client;  // after its thread has finished, as the shell does
}

void tst_hub_client::cipherTexts()
{
    const quint16 key = 0x1234;
    const QString text = QString::fromUtf8("/keys/客户端-client.pem, longer than one 32-byte block");
    const QString stored = ZR_hubClient::encipherString(text, key);
    QVERIFY(!stored.contains("keys"));
    QCOMPARE(ZR_hubClient::decipherString(stored, key), text);
    // The plain text ends at the first zero byte.
    const QString withTail = QString::fromLatin1(
        ZR_hubClient::decipherBytes(QByteArray("abc\0tail", 8), key).toHex());
    QCOMPARE(ZR_hubClient::decipherString(withTail, key), QString("abc"));
}

void tst_hub_client::settingsFromIniAndEnvironment()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iniPath = dir.filePath("zr_service.ini");
    {
        QFile ini(iniPath);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[service]\nbase_address=https://updates.example.test\napi_key=FROM-INI\n"
                  "client_cert=tls/client.bin\ncipher_key=0x5A3C\n");
    }
    qputenv("ZR_SERVICE_API_KEY", "FROM-ENV");
    const ZR_SERVICE_SETTINGS settings = ZR_SERVICE_SETTINGS::load(iniPath);
    qunsetenv("ZR_SERVICE_API_KEY");

    QCOMPARE(settings.qsBaseAddress, QString("https://updates.example.test"));
    QCOMPARE(settings.qsApiKey, QString("FROM-ENV"));
    QCOMPARE(settings.qsClientCertPath, QDir(dir.path()).filePath("tls/client.bin"));
    QVERIFY(settings.bHasCipherKey);
    QCOMPARE(settings.u16CipherKey, quint16(0x5A3C));
    QVERIFY(settings.qsApiSecret.isEmpty());

    // Nothing configured: the client still comes up, and its requests fail in transport.
    ZR_hubClient client(ZR_SERVICE_SETTINGS::load(dir.filePath("missing.ini")));
    QSignalSpy reply(&client, &ZR_hubClient::serverTimeReply);
    client.quertServerTime();
    QVERIFY(reply.wait(kWaitMs));
    QVERIFY(reply.first().at(0).toInt() > 0);
}

QTEST_GUILESS_MAIN(tst_hub_client)
#include "tst_hub_client.moc"
