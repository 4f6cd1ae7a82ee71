#include "test_https_server.h"
#include "test_tls_material.h"
#include "zr_hub_client.h"
#include "zr_hub_file_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <limits>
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

// The fixed moment the known answers are worked out for:
// 2023-11-14 22:13:20 UTC, in ms since 1970.
const qint64 kUtcMs = Q_INT64_C(1700000000000);

// Sets (or, with a null value, removes) an environment variable for one
// test; the old value comes back with it.
class EnvScope
{
public:
    EnvScope(const char *name, const QByteArray &value)
        : varName(name)
        , hadValue(qEnvironmentVariableIsSet(name))
        , oldValue(qgetenv(name))
    {
        set(value.isNull() ? nullptr : &value);
    }
    ~EnvScope() { set(hadValue ? &oldValue : nullptr); }

private:
    void set(const QByteArray *value)
    {
        if (value)
            qputenv(varName, *value);
        else
            qunsetenv(varName);
        if (qstrcmp(varName, "TZ") == 0)
            tzset();
    }
    const char *varName;
    bool hadValue;
    QByteArray oldValue;
};

// A zone as TZ names it for this system's C runtime. The Windows runtime
// knows no zone names, only offsets (with the US daylight saving rules).
QByteArray runtimeZone(const QByteArray &zone)
{
#ifdef Q_OS_WIN
    if (zone == "UTC")
        return "UTC0";
    if (zone == "Asia/Shanghai")
        return "CST-8";
    if (zone == "America/New_York")
        return "EST5EDT";
#endif
    return zone;
}

// The process's time zone for one test (none given: as it is).
struct ZoneScope
{
    explicit ZoneScope(const QByteArray &zone)
        : scope("TZ", zone.isEmpty() ? qgetenv("TZ") : runtimeZone(zone))
    {
    }
    EnvScope scope;
};

QByteArray downloadContent()
{
    QByteArray content(200000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + (i >> 9));
    return content;
}

// A clock the test sets by hand.
struct FixedClock
{
    qint64 utcMs = kUtcMs;
    ZR_hubClient::UtcClock reader() { return [this] { return utcMs; }; }
};

} // namespace

class tst_hub_client : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void localClock_data();
    void localClock();
    void serverTime_data();
    void serverTime();
    void stalledServer_data();
    void stalledServer();
    void slowUploadOutlastsTheLimit();
    void fileListToken_data();
    void fileListToken();
    void refusedValues_data();
    void refusedValues();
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
    void settingsValues_data();
    void settingsValues();
    void settingsLocation_data();
    void settingsLocation();
    void settingsFromIniAndEnvironment();
    void settingsRefuseOtherSchemes_data();
    void settingsRefuseOtherSchemes();

private:
    std::unique_ptr<ZR_hubClient> makeClient() const;
    std::unique_ptr<ZR_hubClient> makeClient(const ZR_SERVICE_SETTINGS &settings) const;
    // Sends one request of kind and returns the reply signal's arguments.
    QList<QVariant> sendSigned(ZR_hubClient &client, const QString &kind);

    TestTlsMaterial material;
    std::unique_ptr<TestServerHost> host;
};

void tst_hub_client::initTestCase()
{
    // Registered a second time in Shanghai's zone: make sure that zone is
    // really in force, or that run would only repeat the first.
    if (qEnvironmentVariableIsSet("ZR_TEST_UTC_OFFSET"))
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(kUtcMs, Qt::LocalTime).offsetFromUtc(),
                 qEnvironmentVariableIntValue("ZR_TEST_UTC_OFFSET"));
    const QString error = material.load();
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
    return makeClient(material.clientSettings(host->baseAddress()));
}

std::unique_ptr<ZR_hubClient> tst_hub_client::makeClient(const ZR_SERVICE_SETTINGS &settings) const
{
    return std::unique_ptr<ZR_hubClient>(new ZR_hubClient(settings));
}

void tst_hub_client::localClock_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("utcMs");
    QTest::addColumn<qint64>("localMs");

    // East of Greenwich the reading is smaller than the UTC count.
    QTest::newRow("UTC") << QByteArray("UTC") << kUtcMs << kUtcMs;
    QTest::newRow("Shanghai, +8 h") << QByteArray("Asia/Shanghai") << kUtcMs << Q_INT64_C(1699971200000);
    QTest::newRow("New York winter, -5 h") << QByteArray("America/New_York") << kUtcMs << Q_INT64_C(1700018000000);
    // 2023-07-01 12:00 UTC, daylight saving time.
    QTest::newRow("New York summer, -4 h") << QByteArray("America/New_York") << Q_INT64_C(1688212800000)
                                           << Q_INT64_C(1688227200000);
}

void tst_hub_client::localClock()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, utcMs);
    QFETCH(qint64, localMs);
#ifdef Q_OS_WIN
    if (qstrcmp(QTest::currentDataTag(), "New York summer, -4 h") == 0)
        QSKIP("POSIX only: wine's C runtime keeps standard time for a daylight saving zone set in TZ");
#endif
    ZoneScope scope(zone);
    QCOMPARE(ZR_hubClient::localClockMs(utcMs), localMs);
}

void tst_hub_client::serverTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("offset");

    // Sent at kUtcMs, received 301 ms later: the half interval is 150 ms.
    // Offset = server ms - local send reading - 150.
    QTest::newRow("seconds") << QByteArray("UTC") << QByteArray("{\"data\":1700000100}") << 0 << QString()
                             << qint64(99850);
    QTest::newRow("seconds, Shanghai") << QByteArray("Asia/Shanghai") << QByteArray("{\"data\":1700000100}") << 0
                                       << QString() << qint64(28899850);
    QTest::newRow("fraction") << QByteArray("UTC") << QByteArray("{\"data\":1700000100.5}") << 0 << QString()
                              << qint64(100350);
    QTest::newRow("string counts as 0") << QByteArray("UTC") << QByteArray("{\"data\":\"17\"}") << 0 << QString()
                                        << Q_INT64_C(-1700000000150);
    QTest::newRow("huge number counts as 0") << QByteArray("UTC") << QByteArray("{\"data\":1e300}") << 0 << QString()
                                             << Q_INT64_C(-1700000000150);
    QTest::newRow("stops at zero byte") << QByteArray("UTC") << QByteArray("{\"data\":1700000100}\0garbage", 27) << 0
                                        << QString() << qint64(99850);
    QTest::newRow("empty body") << QByteArray("UTC") << QByteArray() << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("not json") << QByteArray("UTC") << QByteArray("time=5") << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("empty object") << QByteArray("UTC") << QByteArray("{}") << -51 << "ERROR: No time reply" << qint64(0);
    QTest::newRow("array") << QByteArray("UTC") << QByteArray("[1,2]") << -51 << "ERROR: No time reply" << qint64(0);
}

void tst_hub_client::serverTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(qint64, offset);

    ZoneScope scope(zone);
    host->server()->setReply(kTimePath, json(body));
    auto client = makeClient();
    FixedClock clock;
    client->setUtcClock(clock.reader());
    QSignalSpy reply(client.get(), &ZR_hubClient::serverTimeReply);
    client->quertServerTime();
    clock.utcMs = kUtcMs + 301;  // the reply is handled in the wait below
    QVERIFY(reply.wait(kWaitMs));
    QCOMPARE(reply.first().at(0).toInt(), code);
    QCOMPARE(reply.first().at(1).toString(), message);
    QCOMPARE(client->errorCode(), code);
    QCOMPARE(client->requestSendTime(), ZR_hubClient::localClockMs(kUtcMs));
    // A failure keeps the old offset (0 here).
    QCOMPARE(client->clockOffset(), offset);
}

void tst_hub_client::stalledServer_data()
{
    QTest::addColumn<QString>("stall");  // request: answers nothing; handshake: a TCP port that never speaks TLS
    QTest::addColumn<QString>("kind");   // time, call

    QTest::newRow("request never answered") << "request" << "time";
    QTest::newRow("handshake never answered") << "handshake" << "time";
    QTest::newRow("signed request never answered") << "request" << "call";
}

void tst_hub_client::stalledServer()
{
    QFETCH(QString, stall);
    QFETCH(QString, kind);

    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    CannedReply never;
    never.stall = true;
    host->server()->setReply(kind == "time" ? kTimePath : kCallPath, never);
    ZR_SERVICE_SETTINGS settings = material.clientSettings(
        stall == "request" ? host->baseAddress() : QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
    // Room for connect, handshake and request on a loaded machine: the
    // request must reach the server before the limit ends it.
    settings.i32RequestTimeoutMs = 2000;
    auto client = makeClient(settings);

    // Ends like a network failure, once.
    QList<QVariant> reply;
    if (kind == "time") {
        QSignalSpy spy(client.get(), &ZR_hubClient::serverTimeReply);
        client->quertServerTime();
        QVERIFY(spy.wait(kWaitMs));
        // A second report would come from a timer still running: wait past the limit once more.
        QTest::qWait(settings.i32RequestTimeoutMs + 500);
        QCOMPARE(spy.size(), 1);
        reply = spy.first();
    } else {
        reply = sendSigned(*client, kind);
    }
    QVERIFY(reply.value(0).toInt() > 0);
    QCOMPARE(reply.value(1).toString(), QString(kNetworkMessage));
    if (stall == "request")
        QCOMPARE(host->server()->requests().size(), 1);
    else
        QVERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(0));
}

// Sending an upload's body restarts the request's time limit: an upload
// that takes several times the limit, its body moving all along, succeeds.
void tst_hub_client::slowUploadOutlastsTheLimit()
{
    host->server()->setReply(kUploadPath, json("{\"data\":\"ok\",\"code\":0}"));
    // The server takes 256 KiB every 50 ms, so the body takes seconds to go
    // out; what the system buffers between the two (a few MiB) drains well
    // within the limit once the last byte is sent.
    host->server()->setReadThrottle(256 * 1024, 50);
    const auto unthrottle = qScopeGuard([this] { host->server()->setReadThrottle(0, 0); });
    ZR_SERVICE_SETTINGS settings = material.clientSettings(host->baseAddress());
    settings.i32RequestTimeoutMs = 3000;
    auto client = makeClient(settings);
    const QByteArray body = QByteArray("0123456789abcdef").repeated(3 * 512 * 1024); // 24 MiB

    QSignalSpy reply(client.get(), &ZR_hubClient::dataUploadingReply);
    QElapsedTimer clock;
    clock.start();
    client->uploadData(QStringLiteral("read me"), QStringLiteral("big.bin"), body);
    QVERIFY(reply.wait(kWaitMs * 4));
    const qint64 took = clock.elapsed();
    QCOMPARE(reply.first().at(0).toInt(), 0);
    // Only an upload that outlasted the limit shows that its progress restarted it.
    QVERIFY2(took > settings.i32RequestTimeoutMs, qPrintable(QStringLiteral("the upload took %1 ms").arg(took)));
    const QList<ReceivedRequest> requests = host->server()->requests();
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().parts().last().body == body);
}

void tst_hub_client::fileListToken_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("withServerTime");
    QTest::addColumn<QByteArray>("body");

    // Clock at kUtcMs + 999. r is the C runtime's first draw after seeding
    // with the low 32 bits of ts; token = SHA-256(customer id + r + ts) + r + ts.
#ifdef Q_OS_WIN
    const QByteArray beforeUtc = "65630de43221b3997bf5c0ceb1612df7831fdad5a85abb56a20f56391377940e44d418bcfe56be7";
    const QByteArray beforeShanghai = "25ebb03a18bcb96654796662f4e7ef65946e38b258e41cb89da61ba6f22935b8332b18bce2df7e7";
    const QByteArray withServer = "86dbedb10a1bd0edc39ded0b20c211ca40a9cbc7c486dc0640154152677a66d23e8818bcfe6f1f1";
#else
    const QByteArray beforeUtc = "f0aadde4a1061a84acb92c8bc47c3155eb2d0837b42f57bb5d9da0de48b191e87c7118bcfe56be7";
    const QByteArray beforeShanghai = "f019ce12292a0fe955e52d2cd5aa61d9453009312bb9ce8db848d900c506d74a7b2918bce2df7e7";
    const QByteArray withServer = "55e5b11adb96f4fd9685373a48e52a69f1c1348201efea31b7a464d0e2fcf4a30fdf18bcfe6f1f1";
#endif
    // ts = local reading: 1700000000999 (0x18bcfe56be7) in UTC, 1699971200999 (0x18bce2df7e7) in Shanghai.
    QTest::newRow("before any server time, UTC") << QByteArray("UTC") << false << "a=" + beforeUtc + "&n=prod_win";
    QTest::newRow("before any server time, Shanghai") << QByteArray("Asia/Shanghai") << false
                                                      << "a=" + beforeShanghai + "&n=prod_win";
    // With the server's clock (server time 1700000100 s) the zone drops
    // out: ts = 1700000100849 (0x18bcfe6f1f1) in both.
    QTest::newRow("with the server's clock, UTC") << QByteArray("UTC") << true << "a=" + withServer + "&n=prod_win";
    QTest::newRow("with the server's clock, Shanghai") << QByteArray("Asia/Shanghai") << true
                                                       << "a=" + withServer + "&n=prod_win";
}

void tst_hub_client::fileListToken()
{
    QFETCH(QByteArray, zone);
    QFETCH(bool, withServerTime);
    QFETCH(QByteArray, body);

    ZoneScope scope(zone);
    auto client = makeClient();
    FixedClock clock;
    client->setUtcClock(clock.reader());
    if (withServerTime) {
        host->server()->setReply(kTimePath, json("{\"data\":1700000100}"));
        QSignalSpy timeReply(client.get(), &ZR_hubClient::serverTimeReply);
        client->quertServerTime();
        clock.utcMs = kUtcMs + 301;
        QVERIFY(timeReply.wait(kWaitMs));
    }

    host->server()->setReply(kListPath, json("{\"data\":[]}"));
    QSignalSpy listReply(client.get(), &ZR_hubClient::fileListReply);
    clock.utcMs = kUtcMs + 999;
    client->queryServerFileList(client->customerId(), QStringLiteral("prod_win"));
    QVERIFY(listReply.wait(kWaitMs));

    const QList<ReceivedRequest> requests = host->server()->requests();
    QCOMPARE(requests.size(), withServerTime ? 2 : 1);
    const ReceivedRequest &request = requests.last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray(kListPath));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.body, body);
}

void tst_hub_client::refusedValues_data()
{
    QTest::addColumn<QString>("kind");   // list: the file name of the file list; upload: the upload's file name
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");

    for (const char *c : {"&", "=", "+", "%"})
        QTest::newRow(qPrintable(QString("product name with '%1'").arg(c))) << "list" << QString("a%1b_win").arg(c) << true;
    QTest::newRow("product name, ordinary") << "list" << QString::fromUtf8("产品 v2.(x)_win") << false;
    QTest::newRow("file name with '\"'") << "upload" << "a\".bin" << true;
    QTest::newRow("file name with CR") << "upload" << "a\r.bin" << true;
    QTest::newRow("file name with LF") << "upload" << "a\nX-Injected: 1.bin" << true;
    QTest::newRow("file name, ordinary") << "upload" << QString::fromUtf8("dump 1;a=b&c 数据.bin") << false;
}

void tst_hub_client::refusedValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, refused);

    host->server()->setReply(kListPath, json("{\"data\":[]}"));
    host->server()->setReply(kUploadPath, json("{\"data\":\"ok\"}"));
    auto client = makeClient();
    std::unique_ptr<QSignalSpy> spy;
    if (kind == "list") {
        spy.reset(new QSignalSpy(client.get(), &ZR_hubClient::fileListReply));
        client->queryServerFileList("id", value);
    } else {
        spy.reset(new QSignalSpy(client.get(), &ZR_hubClient::dataUploadingReply));
        client->uploadData("read me", value, "data");
    }
    QVERIFY(!spy->isEmpty() || spy->wait(kWaitMs));
    QCOMPARE(spy->size(), 1);
    const QList<ReceivedRequest> requests = host->server()->requests();
    if (refused) {
        QCOMPARE(spy->first().at(0).toInt(), int(ZR_hubClient::BadRequestCode));
        QCOMPARE(spy->first().at(1).toString(), QString(kNetworkMessage));
        QVERIFY(requests.isEmpty());
        return;
    }
    QCOMPARE(spy->first().at(0).toInt(), 0);
    QCOMPARE(requests.size(), 1);
    if (kind == "list") {
        QVERIFY(requests.first().body.endsWith("&n=" + value.toUtf8()));
    } else {
        const QList<ReceivedPart> parts = requests.first().parts();
        QCOMPARE(parts.size(), 6);
        QCOMPARE(parts.last().headers.value("content-disposition"),
                 "form-data; name=\"file\"; filename=\"" + value.toUtf8() + "\"");
    }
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
    QTest::addColumn<QByteArray>("zone");
    // Clock at kUtcMs + 999: ts = whole seconds of the local reading;
    // verify = SHA-256(API key + API secret + ts).
    QTest::addColumn<QByteArray>("ts");
    QTest::addColumn<QByteArray>("verify");

    const QByteArray utcTs = "1700000000";
    const QByteArray utcVerify = "cf6e8233a583539451bd90a897c55c7c7598dddca5831103e7041c268fa0f32d";
    QTest::newRow("upload") << "upload" << QByteArray(kUploadPath)
                            << QStringList{"readme|text|read me", "email|text|fw-team@example.test",
                                           "file\"; filename=\"dump.bin|binary|\x01"}
                            << QByteArray("UTC") << utcTs << utcVerify;
    QTest::newRow("remote call") << "call" << QByteArray(kCallPath) << QStringList{"args|text|now=1"}
                                 << QByteArray("UTC") << utcTs << utcVerify;
    QTest::newRow("password check, Shanghai")
        << "verify" << QByteArray(kVerifyPath) << QStringList{"name|text|alice", "pass|text|pw1"}
        << QByteArray("Asia/Shanghai") << QByteArray("1699971200")
        << QByteArray("8120f939b66697e2fa836f36873cdfb45adfe8699f8feec40d3efa78396653c0");
    QTest::newRow("password change") << "update" << QByteArray(kUpdatePath)
                                     << QStringList{"name|text|alice", "pass|text|pw1", "new_pass|text|pw2"}
                                     << QByteArray("UTC") << utcTs << utcVerify;
}

void tst_hub_client::signedRequest()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, parts);
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, ts);
    QFETCH(QByteArray, verify);

    ZoneScope scope(zone);
    host->server()->setReply(path, json("{\"data\":\"ok\",\"code\":0}"));
    auto client = makeClient();
    FixedClock clock;
    clock.utcMs = kUtcMs + 999;
    client->setUtcClock(clock.reader());
    QSignalSpy progress(client.get(), &ZR_hubClient::dataUploadProgress);
    const QList<QVariant> reply = sendSigned(*client, kind);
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

    QCOMPARE(received.at(0).body, QByteArray("AB12-CD34EF56-GH78IJ90-KL12"));
    QCOMPARE(received.at(1).body, verify);
    QCOMPARE(received.at(2).body, ts);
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
    QTest::addColumn<int>("serverCert");  // TestTlsMaterial::ServerCert
    QTest::addColumn<int>("clientCert");  // TestTlsMaterial::ClientCert
    QTest::addColumn<bool>("testCaInDerSlot");
    QTest::addColumn<bool>("accepted");

    using Server = TestTlsMaterial::ServerCert;
    using Client = TestTlsMaterial::ClientCert;
    QTest::newRow("trusted server, client certificate") << int(Server::Trusted) << int(Client::Trusted) << false << true;
    QTest::newRow("trusted CA from the DER slot") << int(Server::Trusted) << int(Client::Trusted) << true << true;
    QTest::newRow("server signed by another CA") << int(Server::Rogue) << int(Client::Trusted) << false << false;
    QTest::newRow("server certificate for another host name")
        << int(Server::OtherHost) << int(Client::Trusted) << false << false;
    QTest::newRow("client without certificate") << int(Server::Trusted) << int(Client::None) << false << false;
    QTest::newRow("client certificate from an untrusted CA")
        << int(Server::Trusted) << int(Client::Untrusted) << false << false;
}

void tst_hub_client::tls()
{
    QFETCH(int, serverCert);
    QFETCH(int, clientCert);
    QFETCH(bool, testCaInDerSlot);
    QFETCH(bool, accepted);

    TestServerHost server(material.serverConfiguration(TestTlsMaterial::ServerCert(serverCert)));
    server.server()->setReply(kTimePath, json("{\"data\":5}"));
    ZR_SERVICE_SETTINGS settings = material.clientSettings(
        server.baseAddress(), TestTlsMaterial::ClientCert(clientCert),
        testCaInDerSlot ? TestTlsMaterial::CaSlots::TestCaDer : TestTlsMaterial::CaSlots::TestCaPem);
    // A server that refuses the client's certificate drops the connection
    // after the handshake. Where the client never learns of that (wine's
    // sockets, now and then), its own request time limit ends the request.
    settings.i32RequestTimeoutMs = kWaitMs / 3;
    ZR_hubClient client(settings);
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
    // {base} and {port} stand for the test server's; the link goes after the prefix.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("link");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("requestsSeen");

    const QByteArray content = downloadContent();
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());

    CannedReply withTotal = json(content);
    CannedReply withoutTotal = json(content);
    withoutTotal.withLength = false;
    withoutTotal.split = true;
    CannedReply missing;
    missing.status = 404;
    CannedReply endless = json(content);  // 64 MiB of it unless the client stops reading
    endless.streamBytes = 64 * 1024 * 1024;
    CannedReply stalled;
    stalled.stall = true;
    auto redirect = [](const QByteArray &to) {
        CannedReply reply;
        reply.status = 302;
        reply.location = to;
        return reply;
    };

    const QString base = "{base}";
    const QString link = "/builds/prod_2.0.exe";
    const qint64 max = 256 * 1024 * 1024;
    const int off = ZR_hubFileClient::OffServiceCode;
    QTest::newRow("with total") << withTotal << content.size() << md5 << 0 << base << "/dl" << link << max << 1;
    QTest::newRow("without total") << withoutTotal << content.size() << md5 << 0 << base << "/dl" << link << max << 1;
    QTest::newRow("upper-case checksum") << withTotal << content.size() << md5.toUpper() << 0 << base << "/dl" << link << max << 1;
    QTest::newRow("wrong size") << withTotal << content.size() + 1 << md5 << 205 << base << "/dl" << link << max << 1;
    QTest::newRow("wrong md5") << withTotal << content.size() << QString(md5).replace(0, 2, "00") << 205 << base
                               << "/dl" << link << max << 1;
    QTest::newRow("not found") << missing << content.size() << md5 << 203 << base << "/dl" << link << max << 1;
    QTest::newRow("body longer than announced") << endless << content.size() << md5 << 205 << base << "/dl" << link
                                                << max << 1;
    QTest::newRow("body past the configured maximum") << endless << std::numeric_limits<int>::max() << md5 << 205
                                                      << base << "/dl" << link << qint64(1024 * 1024) << 1;
    QTest::newRow("server stops sending") << stalled << content.size() << md5 << int(QNetworkReply::OperationCanceledError)
                                          << base << "/dl" << link << max << 1;
    // Text after a base address without a path can name another host.
    QTest::newRow("link to another host") << withTotal << content.size() << md5 << off << base << ""
                                          << "@localhost:{port}/dl/builds/prod_2.0.exe" << max << 0;
    QTest::newRow("link to plain HTTP") << withTotal << content.size() << md5 << off << "http://127.0.0.1:{port}"
                                        << "/dl" << link << max << 0;
    QTest::newRow("redirect on the service") << redirect("/dl/builds/moved.exe") << content.size() << md5 << 0
                                             << base << "/dl" << link << max << 2;
    QTest::newRow("redirect to another host") << redirect("https://localhost:{port}/dl/builds/moved.exe")
                                              << content.size() << md5 << off << base << "/dl" << link << max << 1;
    QTest::newRow("redirect to plain HTTP") << redirect("http://127.0.0.1:{port}/dl/builds/moved.exe")
                                            << content.size() << md5 << off << base << "/dl" << link << max << 1;
}

void tst_hub_client::download()
{
    QFETCH(CannedReply, reply);
    QFETCH(int, size);
    QFETCH(QString, checksum);
    QFETCH(int, code);
    QFETCH(QString, base);
    QFETCH(QString, prefix);
    QFETCH(QString, link);
    QFETCH(qint64, maxBytes);
    QFETCH(int, requestsSeen);

    const QString port = host->baseAddress().section(':', -1);
    auto fill = [&](QString text) {
        return text.replace("{base}", host->baseAddress()).replace("{port}", port);
    };
    reply.location = fill(QString::fromUtf8(reply.location)).toUtf8();
    host->server()->setReply("/dl/builds/prod_2.0.exe", reply);
    host->server()->setReply("/dl/builds/moved.exe", json(downloadContent()));

    ZR_SERVICE_SETTINGS settings = material.clientSettings(fill(base));
    settings.qsDownloadPrefix = prefix;
    settings.i64DownloadMaxBytes = maxBytes;
    // Ten times the server's pauses, which no row may take for a stall
    // (the stalled row waits it out).
    settings.i32DownloadIdleTimeoutMs = 4000;
    auto client = makeClient(settings);
    QSignalSpy progress(client.get(), &ZR_hubClient::fileDownloadProgress);
    QSignalSpy done(client.get(), &ZR_hubClient::fileDownloadDone);

    ZR_FILE_LIST_ITEM item;
    item.i32Size = size;
    item.qsChecksum = checksum;
    item.qsVersion = QStringLiteral("2.0");
    item.qsLink = fill(link);
    client->getFirmwareFromServer(item);
    QVERIFY(!done.isEmpty() || done.wait(kWaitMs));
    QCOMPARE(done.size(), 1);

    const ZR_FILE_LIST_ITEM result = done.first().at(1).value<ZR_FILE_LIST_ITEM>();
    QCOMPARE(done.first().at(0).toInt(), code);
    QCOMPARE(result.qsVersion, QString("2.0"));
    QCOMPARE(result.qbaFileData.size(), code == 0 ? size : 0);
    QCOMPARE(client->currentDownloadItem().qbaFileData, result.qbaFileData);
    QCOMPARE(host->server()->requests().size(), requestsSeen);
    // Reading stops at the limit: the server never gets to send it all.
    QCOMPARE(host->server()->completedStreams(), 0);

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

void tst_hub_client::settingsValues_data()
{
    QTest::addColumn<QByteArray>("written");  // after "api_secret=" in the file
    QTest::addColumn<QString>("value");

    QTest::newRow("comma") << QByteArray("ab,cd") << "ab,cd";
    QTest::newRow("semicolon") << QByteArray("abc;def") << "abc;def";
    QTest::newRow("backslashes") << QByteArray("C:\\certs\\new\\client.pem") << "C:\\certs\\new\\client.pem";
    QTest::newRow("inner quotes") << QByteArray("a\"b\"c") << "a\"b\"c";
    QTest::newRow("equals signs") << QByteArray("a=b==") << "a=b==";
    QTest::newRow("hash and at-sign") << QByteArray("#x @ByteArray(y) %U0041") << "#x @ByteArray(y) %U0041";
    QTest::newRow("non-ASCII") << QByteArray("密钥,ü;é") << QString::fromUtf8("密钥,ü;é");
    QTest::newRow("blanks around dropped") << QByteArray(" \t ab cd  ") << "ab cd";
    QTest::newRow("quotes keep blanks") << QByteArray("\"  ab, cd  \"") << "  ab, cd  ";
    QTest::newRow("quotes around quotes") << QByteArray("\"\"x\"\"") << "\"x\"";
    QTest::newRow("CRLF line end") << QByteArray("ab;cd\r") << "ab;cd";
    QTest::newRow("empty") << QByteArray("") << QString();
}

void tst_hub_client::settingsValues()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iniPath = dir.filePath("zr_service.ini");
    QFile ini(iniPath);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("\xEF\xBB\xBF; comment\n[other]\napi_secret=not this one\n[service]\napi_key = K,1\napi_secret=" + written
              + "\n[after]\napi_secret=nor this one\n");
    ini.close();
    EnvScope secret("ZR_SERVICE_API_SECRET", QByteArray());
    EnvScope key("ZR_SERVICE_API_KEY", QByteArray());
    const ZR_SERVICE_SETTINGS settings = ZR_SERVICE_SETTINGS::load(iniPath);
    QCOMPARE(settings.qsApiSecret, value);
    QCOMPARE(settings.qsApiKey, QString("K,1"));
}

void tst_hub_client::settingsLocation_data()
{
    // Candidate files: named (ZR_SERVICE_CONFIG), user (XDG_CONFIG_HOME),
    // system1 and system2 (XDG_CONFIG_DIRS), program (next to the program).
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("environment");  // ZR_SERVICE_BASE_ADDRESS set
    QTest::addColumn<QString>("used");      // its base_address, "" for none

    const QStringList all{"named", "user", "system1", "system2", "program"};
    QTest::newRow("named file first") << all << false << "named";
    QTest::newRow("then the user's folder") << QStringList{"user", "system1", "system2", "program"} << false << "user";
    QTest::newRow("then the system's folders") << QStringList{"system1", "system2", "program"} << false << "system1";
    QTest::newRow("second system folder") << QStringList{"system2", "program"} << false << "system2";
    QTest::newRow("then next to the program") << QStringList{"program"} << false << "program";
    QTest::newRow("named but missing") << QStringList{"user", "program"} << false << "user";
    QTest::newRow("none") << QStringList() << false << "";
    QTest::newRow("environment wins") << all << true << "environment";
}

void tst_hub_client::settingsLocation()
{
    QFETCH(QStringList, present);
    QFETCH(bool, environment);
    QFETCH(QString, used);
#ifdef Q_OS_WIN
    if (used == "user" || used.startsWith("system"))
        QSKIP("POSIX only: XDG_CONFIG_HOME and XDG_CONFIG_DIRS place the user's and system's folders");
#endif

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString name : {"named", "user", "system1", "system2", "program"}) {
        QVERIFY(QDir(dir.path()).mkpath(name));
        if (!present.contains(name))
            continue;
        QFile ini(dir.filePath(name + "/zr_service.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[service]\nbase_address=https://" + name.toUtf8() + ".test\nca_cert=tls/ca.bin\n");
    }
    // Never the real user's or system's folders.
    EnvScope home("XDG_CONFIG_HOME", dir.filePath("user").toUtf8());
    EnvScope system("XDG_CONFIG_DIRS", (dir.filePath("system1") + ':' + dir.filePath("system2")).toUtf8());
    EnvScope named("ZR_SERVICE_CONFIG", dir.filePath("named/zr_service.ini").toUtf8());
    EnvScope address("ZR_SERVICE_BASE_ADDRESS", environment ? QByteArray("https://environment.test") : QByteArray());

    const QString path = ZR_SERVICE_SETTINGS::iniPath(dir.filePath("program"));
    const ZR_SERVICE_SETTINGS settings = ZR_SERVICE_SETTINGS::load(path);
    QCOMPARE(settings.qsBaseAddress, used.isEmpty() ? QString() : "https://" + used + ".test");
    // Relative paths resolve against the folder of the file in use (the
    // program's when there is none).
    const QString folder = environment ? QString("named") : used.isEmpty() ? QString("program") : used;
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(dir.filePath(folder)).absolutePath());
    if (!used.isEmpty())
        QCOMPARE(settings.qsCaCertPath, QDir(dir.filePath(folder)).absoluteFilePath("tls/ca.bin"));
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
                  "client_cert=tls/client.bin\ncipher_key=0x5A3C\nrequest_timeout_ms=1500\n"
                  "download_idle_timeout_ms=-3\ndownload_max_bytes=4096\n");
    }
    ZR_SERVICE_SETTINGS settings;
    {
        EnvScope key("ZR_SERVICE_API_KEY", "FROM-ENV");
        EnvScope timeout("ZR_SERVICE_REQUEST_TIMEOUT_MS", "2500");
        settings = ZR_SERVICE_SETTINGS::load(iniPath);
    }

    QCOMPARE(settings.qsBaseAddress, QString("https://updates.example.test"));
    QCOMPARE(settings.qsApiKey, QString("FROM-ENV"));
    QCOMPARE(settings.qsClientCertPath, QDir(dir.path()).filePath("tls/client.bin"));
    QVERIFY(settings.bHasCipherKey);
    QCOMPARE(settings.u16CipherKey, quint16(0x5A3C));
    QVERIFY(settings.qsApiSecret.isEmpty());
    QCOMPARE(settings.i32RequestTimeoutMs, 2500);
    QCOMPARE(settings.i32DownloadIdleTimeoutMs, 30000);  // not a positive number: the default stays
    QCOMPARE(settings.i64DownloadMaxBytes, qint64(4096));

    // The key has 16 bits: a larger value is refused, not cut to its low bits.
    for (const char *value : {"0xFFFF", "65535", "0x10000", "65536", "0x15A3C", "4294967296"}) {
        EnvScope cipher("ZR_SERVICE_CIPHER_KEY", value);
        const ZR_SERVICE_SETTINGS keyed = ZR_SERVICE_SETTINGS::load(iniPath);
        const bool fits = QByteArray(value) == "0xFFFF" || QByteArray(value) == "65535";
        QVERIFY2(keyed.bHasCipherKey == fits, value);
        if (fits)
            QCOMPARE(keyed.u16CipherKey, quint16(0xFFFF));
    }

    // Nothing configured: the client still comes up, and its requests fail in transport.
    ZR_hubClient client(ZR_SERVICE_SETTINGS::load(dir.filePath("missing.ini")));
    QSignalSpy reply(&client, &ZR_hubClient::serverTimeReply);
    client.quertServerTime();
    QVERIFY(reply.wait(kWaitMs));
    QVERIFY(reply.first().at(0).toInt() > 0);
}

void tst_hub_client::settingsRefuseOtherSchemes_data()
{
    QTest::addColumn<QByteArray>("address"); // "PORT" stands for a listening port on 127.0.0.1
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("shown");   // the address as the error quotes it

    QTest::newRow("https") << QByteArray("https://127.0.0.1:PORT") << true << QByteArray();
    QTest::newRow("HTTPS in capitals") << QByteArray("HTTPS://127.0.0.1:PORT") << true << QByteArray();
    QTest::newRow("http") << QByteArray("http://127.0.0.1:PORT") << false << QByteArray("http://127.0.0.1:PORT");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:PORT") << false << QByteArray("ftp://127.0.0.1:PORT");
    QTest::newRow("no scheme") << QByteArray("127.0.0.1:PORT") << false << QByteArray("127.0.0.1:PORT");
    QTest::newRow("https without a host") << QByteArray("https:/api") << false << QByteArray("https:/api");
    // A password in the address is a secret like the key: the error leaves it out.
    QTest::newRow("http with a user and password") << QByteArray("http://fw:PASSWORD-IN-THE-CLEAR@127.0.0.1:PORT/a@b")
                                                   << false << QByteArray("http://127.0.0.1:PORT/a@b");
    QTest::newRow("no scheme, with a user and password") << QByteArray("fw:PASSWORD-IN-THE-CLEAR@127.0.0.1:PORT")
                                                         << false << QByteArray("127.0.0.1:PORT");
}

namespace {

// Sends one request of kind (time, list, upload, call, verify, update,
// download) with a client whose settings were refused; returns the code
// and the message it failed with (a download's: that of its last progress
// report), or nothing when it did not end once.
QList<QVariant> sendRefused(ZR_hubClient &client, const QString &kind, const QString &target)
{
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<QSignalSpy> progress;
    if (kind == "time") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::serverTimeReply));
        client.quertServerTime();
    } else if (kind == "list") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::fileListReply));
        client.queryServerFileList(client.customerId(), QStringLiteral("prod_win"));
    } else if (kind == "upload") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::dataUploadingReply));
        client.uploadData(QStringLiteral("read me"), QStringLiteral("dump.bin"), QByteArray("data"));
    } else if (kind == "call") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::invokeServerCallReply));
        client.invokeServerCall(target, QStringLiteral("now=1"));
    } else if (kind == "verify") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::verifyUserPasswordReply));
        client.verifyUserPassword(QStringLiteral("alice"), QStringLiteral("pw1"));
    } else if (kind == "update") {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::updateUserPasswordReply));
        client.updateUserPassword(QStringLiteral("alice"), QStringLiteral("pw1"), QStringLiteral("pw2"));
    } else {
        spy.reset(new QSignalSpy(&client, &ZR_hubClient::fileDownloadDone));
        progress.reset(new QSignalSpy(&client, &ZR_hubClient::fileDownloadProgress));
        ZR_FILE_LIST_ITEM item;
        item.i32Size = 4;
        item.qsLink = target;
        client.getFirmwareFromServer(item);
    }
    if ((spy->isEmpty() && !spy->wait(kWaitMs)) || spy->size() != 1)
        return {};
    if (!progress)
        return spy->first();
    if (progress->isEmpty() || progress->last().at(0).toUInt() != 100)
        return {};
    return {spy->first().at(0), progress->last().at(1)};
}

} // namespace

// Over any scheme but https every request would carry the API key in the
// clear: such an address is refused when the settings are read, and the
// client sends nothing, not even a connection. Each request fails with the
// transport code it always had and with the reason as its text.
void tst_hub_client::settingsRefuseOtherSchemes()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, taken);
    QFETCH(QByteArray, shown);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    address.replace("PORT", QByteArray::number(listener.serverPort()));
    shown.replace("PORT", QByteArray::number(listener.serverPort()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iniPath = dir.filePath("zr_service.ini");
    {
        QFile ini(iniPath);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[service]\nbase_address=" + address + "\napi_key=KEY-IN-THE-CLEAR\n"
                  "api_secret=SECRET-IN-THE-CLEAR\ncustomer_id=CUSTOMER-IN-THE-CLEAR\n");
    }
    EnvScope environment("ZR_SERVICE_BASE_ADDRESS", QByteArray());
    const ZR_SERVICE_SETTINGS settings = ZR_SERVICE_SETTINGS::load(iniPath);
    if (taken) {
        QCOMPARE(settings.qsBaseAddress, QString::fromLatin1(address));
        QCOMPARE(settings.qsError, QString());
        return;
    }
    QCOMPARE(settings.qsBaseAddress, QString());
    QCOMPARE(settings.qsError,
             QStringLiteral("ERROR: The service's base address must be https://host[:port], not \"%1\": nothing is "
                            "sent over any other scheme")
                 .arg(QString::fromLatin1(shown)));
    for (const char *secret : {"KEY-IN-THE-CLEAR", "SECRET-IN-THE-CLEAR", "CUSTOMER-IN-THE-CLEAR", "PASSWORD"})
        QVERIFY2(!settings.qsError.contains(QLatin1String(secret)), secret);

    // The remote call and the download are also given a whole address of
    // the test server, which the emptied base address cannot stop alone.
    const QString onTestServer = host->baseAddress() + QLatin1String(kCallPath);
    const int transport = QNetworkReply::ProtocolUnknownError;
    const QList<QPair<QString, int>> kinds{{"time", transport},   {"list", transport},   {"upload", transport},
                                           {"call", transport},   {"verify", transport}, {"update", transport},
                                           {"download", ZR_hubFileClient::OffServiceCode}};
    ZR_hubClient client(settings);
    QSignalSpy connected(&listener, &QTcpServer::newConnection);
    for (const auto &kind : kinds) {
        client.clearError();
        const QList<QVariant> reply = sendRefused(client, kind.first, onTestServer);
        QVERIFY2(reply.size() == 2, qPrintable(kind.first));
        QCOMPARE(reply.at(0).toInt(), kind.second);
        QCOMPARE(reply.at(1).toString(), settings.qsError);
        QCOMPARE(client.errorCode(), kind.second);
        QCOMPARE(client.errorText(), settings.qsError);
    }
    // Past the replies, a late connection or request would still show.
    QVERIFY(!connected.wait(1000));
    QVERIFY(!listener.hasPendingConnections());
    QVERIFY(host->server()->requests().isEmpty());
}

QTEST_GUILESS_MAIN(tst_hub_client)
#include "tst_hub_client.moc"
