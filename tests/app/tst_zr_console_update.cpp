// The shell's side of the update check: a check that is in flight holds the
// command back until it settles, and the command then runs exactly once.
// Also: the tool itself, run normally, never contacts the update service
// and does not even load the network or TLS libraries.
#include "fw_test_image.h"
#include "test_https_server.h"
#include "test_tls_material.h"
#include "zr_console.h"
#include "zr_test_process.h"
#include "zr_update_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const int kWaitMs = 15000;

struct Args
{
    Args()
    {
        storage = {"tst_zr_console_update"};
        pointers = {storage[0].data(), nullptr};
    }
    QList<QByteArray> storage;
    QVector<char *> pointers;
    int argc = 1;
};

// Sets (or, with a null value, removes) environment variables for one
// test; the old values come back with it.
class EnvScope
{
public:
    void set(const char *name, const QByteArray &value)
    {
        if (!saved.contains(name))
            saved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvScope()
    {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

    // The shell's client reads its settings from the environment.
    void setService(const ZR_SERVICE_SETTINGS &settings)
    {
        set("ZR_SERVICE_BASE_ADDRESS", settings.qsBaseAddress.toUtf8());
        set("ZR_SERVICE_API_KEY", settings.qsApiKey.toUtf8());
        set("ZR_SERVICE_API_SECRET", settings.qsApiSecret.toUtf8());
        set("ZR_SERVICE_CUSTOMER_ID", settings.qsCustomerId.toUtf8());
        set("ZR_SERVICE_DOWNLOAD_PREFIX", settings.qsDownloadPrefix.toUtf8());
        set("ZR_SERVICE_CLIENT_CERT", settings.qsClientCertPath.toUtf8());
        set("ZR_SERVICE_CLIENT_KEY", settings.qsClientKeyPath.toUtf8());
        set("ZR_SERVICE_CA_CERT", settings.qsCaCertPath.toUtf8());
        set("ZR_SERVICE_CA_CERT_DER", settings.qsCaCertDerPath.toUtf8());
        set("ZR_SERVICE_CIPHER_KEY", QByteArray::number(settings.u16CipherKey));
    }

private:
    QMap<QByteArray, QByteArray> saved;
};

// A tool that uses the update check, as such a tool would: it sets the
// check's inputs after construction and then starts the check.
class CheckingConsole : public ZR_Console
{
public:
    CheckingConsole(int &argc, char **argv, const QString &qsProgramDir = QString())
        : ZR_Console(argc, argv)
    {
        if (!qsProgramDir.isEmpty() && updateServiceObject())
            updateServiceObject()->setProgramDirectory(qsProgramDir);
        connect(this, &ZR_Console::sendOutputMessage, this, [this](const QString &qsText) { events << qsText; });
    }

    enum Start { StartCheck, StartAndSettleEarly, SettleTwice };
    void begin(Start start = StartCheck)
    {
        if (start == SettleTwice) {
            // No request: the check's settled signal arrives twice.
            updateSettled = false;
            QObject *check = updateServiceObject()->checkObject();
            QMetaObject::invokeMethod(check, "settled", Qt::QueuedConnection);
            QMetaObject::invokeMethod(check, "settled", Qt::QueuedConnection);
            return;
        }
        startUpdateCheck();
        if (start == StartAndSettleEarly) {
            // A failed server-time reply before the start-up chain has run.
            QMetaObject::invokeMethod(updateServiceObject()->checkObject(), "serverTimeReply",
                                      Qt::DirectConnection, Q_ARG(qint32, 99), Q_ARG(QString, QString()));
        }
    }

    void setInputs(const QString &qsProduct, const QString &qsOwnChecksum, qint64 i64StartMs)
    {
        updateProductName = qsProduct;
        ownChecksum = qsOwnChecksum;
        startTimeMs = i64StartMs;
    }

    int commandRuns = 0;
    QStringList events;  // printed texts and "command", in order

protected:
    void runCommand() override
    {
        ++commandRuns;
        events << "command";
        setError(-5, QStringLiteral("the command's own step"));
        QCoreApplication::exit(40 + commandRuns);
    }
};

QByteArray build()
{
    return QByteArray("new build ").repeated(5000);
}

} // namespace

class tst_ZR_ConsoleUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settledCheckRunsCommandOnce_data();
    void settledCheckRunsCommandOnce();
    void checkAgainstTheService();
    void toolStartsLean();

private:
    QTemporaryDir configDir;
    TestTlsMaterial material;
};

void tst_ZR_ConsoleUpdate::initTestCase()
{
    // No service configured unless a test says so; never the real user's
    // or system's settings.
    QVERIFY(configDir.isValid());
    qputenv("XDG_CONFIG_HOME", configDir.filePath("user").toUtf8());
    qputenv("XDG_CONFIG_DIRS", configDir.filePath("system").toUtf8());
    qunsetenv("ZR_SERVICE_CONFIG");
    qunsetenv("ZR_SERVICE_BASE_ADDRESS");
    const QString error = material.load();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ZR_ConsoleUpdate::settledCheckRunsCommandOnce_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("silentServer");  // the service accepts the connection and never answers

    QTest::newRow("check settles after the start-up checks") << int(CheckingConsole::StartCheck) << false;
    QTest::newRow("check settles before the start-up checks") << int(CheckingConsole::StartAndSettleEarly) << false;
    QTest::newRow("server never answers") << int(CheckingConsole::StartCheck) << true;
    QTest::newRow("settled a second time") << int(CheckingConsole::SettleTwice) << false;
}

void tst_ZR_ConsoleUpdate::settledCheckRunsCommandOnce()
{
    QFETCH(int, start);
    QFETCH(bool, silentServer);

    // Servers after the application object: they need its event loop.
    Args args;
    CheckingConsole app(args.argc, args.pointers.data());
    QTcpServer silent;
    EnvScope env;
    if (silentServer) {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        env.set("ZR_SERVICE_BASE_ADDRESS", QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        env.set("ZR_SERVICE_REQUEST_TIMEOUT_MS", "300");
    }
    app.begin(CheckingConsole::Start(start));
    QCOMPARE(app.exec(), 41);
    QCOMPARE(app.commandRuns, 1);
    // A late reply, or a second settling, must not run the command again:
    // wait well past the request time-out.
    QTest::qWait(1000);
    QCOMPARE(app.commandRuns, 1);
    if (silentServer)
        QVERIFY(silent.hasPendingConnections());
}

void tst_ZR_ConsoleUpdate::checkAgainstTheService()
{
    // The whole check against the TLS test server: the inputs set after
    // construction count, the new build is written, its line is out before
    // the command runs, and the command's own code stays in the record.
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    Args args;
    CheckingConsole app(args.argc, args.pointers.data(), programDir.path());
    TestServerHost host(material.serverConfiguration());
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(build(), QCryptographicHash::Md5).toHex());
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject entry{{"size", build().size()},
                            {"checksum", md5},
                            {"version", "2.0"},
                            {"uptime", QDateTime::fromMSecsSinceEpoch(startMs + 3600000, Qt::UTC).toString(Qt::ISODate)},
                            {"link", "/builds/latest"}};
    CannedReply list;
    list.body = QJsonDocument(QJsonObject{{"data", QJsonArray{entry}}}).toJson(QJsonDocument::Compact);
    CannedReply time;
    time.body = "{\"data\":1700000000}";
    CannedReply download;
    download.body = build();
    host.server()->setReply("/api/v1/time", time);
    host.server()->setReply("/api/v1/files", list);
    host.server()->setReply("/dl/builds/latest", download);

    EnvScope env;
    env.setService(material.clientSettings(host.baseAddress()));
    app.setInputs("prod", "0123", startMs);  // after construction: read when the check starts
    app.begin();
    QCOMPARE(app.exec(), 41);
    QCOMPARE(app.commandRuns, 1);

    const QList<ReceivedRequest> requests = host.server()->requests();
    QCOMPARE(requests.size(), 3);
    QVERIFY2(requests.at(1).body.endsWith("&n=prod_win"), requests.at(1).body.constData());
    QFile written(programDir.filePath("prod_2.0.exe"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), build());
    QCOMPARE(app.events, QStringList({"A new version of the program has been downloaded successfully,\n"
                                      "please use it(prod_2.0.exe)\n",
                                      "command"}));
    QCOMPARE(app.errorCode(), -5);
    QCOMPARE(app.errorText(), QString("the command's own step"));
}

void tst_ZR_ConsoleUpdate::toolStartsLean()
{
    // The service is configured and reachable on loopback; a normal run of
    // the tool on a real image must still leave it alone: no socket, no
    // TLS library.
#ifndef Q_OS_LINUX
    QSKIP("Linux only: strace watches the tool's system calls");
#endif
    const QString strace = QStandardPaths::findExecutable("strace");
    QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/install-deps.sh installs it)");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile image(dir.filePath("in.fw"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QVERIFY(image.write(fw_test_image::buildMixedImage()) > 0);
    image.close();
    QFile add(dir.filePath("add.bin"));
    QVERIFY(add.open(QIODevice::WriteOnly));
    QVERIFY(add.write(fw_test_image::pattern(1000, 7)) == 1000);
    add.close();

    // The settings are there to be found, first and second in the order of
    // search, and hold an address that a run reading them would act on.
    const QByteArray settings = QStringLiteral("[service]\nbase_address=https://127.0.0.1:%1\n")
                                    .arg(server.serverPort()).toUtf8();
    QVERIFY(QDir(dir.path()).mkpath("config"));
    for (const QString &name : {QStringLiteral("zr_service.ini"), QStringLiteral("config/zr_service.ini")}) {
        QFile ini(dir.filePath(name));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QVERIFY(ini.write(settings) == settings.size());
    }

    zr_test_process::Options options;
    QProcessEnvironment &env = options.environment;
    env.insert("ZR_SERVICE_BASE_ADDRESS", QString("https://127.0.0.1:%1").arg(server.serverPort()));
    env.insert("ZR_SERVICE_CONFIG", dir.filePath("zr_service.ini"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    // The leak checker cannot run under a tracer (sanitizer builds); leaks
    // are the other tests' business.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') + "detect_leaks=0");
    options.workingDirectory = dir.path();
    const QString trace = dir.filePath("trace.txt");
    const zr_test_process::Result tool = zr_test_process::run(
        strace, {"-f", "-qq", "-o", trace, "-e", "trace=socket,connect,openat,open", ZR_INFUSE_PATH, "-fw", "in.fw",
                 "-out", "out.fw", "-add", "add.bin"},
        options);
    QVERIFY2(tool.exited(), tool.reason());
    QVERIFY2(tool.exitCode == 0, tool.standardError.constData());
    QVERIFY(QFile::exists(dir.filePath("out.fw")));

    QFile log(trace);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() > 5);  // the trace did record the run
    for (const QByteArray &line : lines) {
        QVERIFY2(!line.contains(" socket(") && !line.contains(" connect("), line.constData());
        QVERIFY2(!line.contains("libssl") && !line.contains("libcrypto.so"), line.constData());
        QVERIFY2(!line.contains("bearer"), line.constData());
        // Nor the network module, nor the service module that links it.
        QVERIFY2(!line.contains("libQt5Network") && !line.contains("zr_service."), line.constData());
        QVERIFY2(!line.contains("zr_service.ini"), line.constData()); // the settings are not even opened
    }
    QVERIFY(!server.waitForNewConnection(300));
}

QTEST_GUILESS_MAIN(tst_ZR_ConsoleUpdate)
#include "tst_zr_console_update.moc"
