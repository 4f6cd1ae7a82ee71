// The shell's side of the update check: a check that is in flight holds the
// command back until it settles, and the command then runs exactly once.
// Also: the tool itself, run normally, never contacts the update service.
#include "zr_console.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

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

// A tool that starts an update check at construction, as a tool that uses
// the check would.
class CheckingConsole : public ZR_Console
{
public:
    CheckingConsole(int &argc, char **argv, bool settleEarly)
        : ZR_Console(argc, argv)
    {
        updateSettled = false;
        updateCheck.start();
        if (settleEarly) {
            // A failed server-time reply before the start-up chain has run.
            QMetaObject::invokeMethod(this, "serverTimeReply", Qt::DirectConnection,
                                      Q_ARG(qint32, 99), Q_ARG(QString, QString()));
        }
    }

    int commandRuns = 0;

protected:
    void runCommand() override
    {
        ++commandRuns;
        QCoreApplication::exit(40 + commandRuns);
    }
};

} // namespace

class tst_ZR_ConsoleUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settledCheckRunsCommandOnce_data();
    void settledCheckRunsCommandOnce();
    void toolNeverContactsTheService();
};

void tst_ZR_ConsoleUpdate::initTestCase()
{
    // No service configured: the server-time request fails in transport.
    qunsetenv("ZR_SERVICE_BASE_ADDRESS");
}

void tst_ZR_ConsoleUpdate::settledCheckRunsCommandOnce_data()
{
    QTest::addColumn<bool>("settleEarly");
    QTest::newRow("check settles after the start-up checks") << false;
    QTest::newRow("check settles before the start-up checks") << true;
}

void tst_ZR_ConsoleUpdate::settledCheckRunsCommandOnce()
{
    QFETCH(bool, settleEarly);
    Args args;
    CheckingConsole app(args.argc, args.pointers.data(), settleEarly);
    QCOMPARE(app.exec(), 41);
    QCOMPARE(app.commandRuns, 1);
    // A late reply of the failed request must not run the command again.
    QTest::qWait(200);
    QCOMPARE(app.commandRuns, 1);
}

void tst_ZR_ConsoleUpdate::toolNeverContactsTheService()
{
    // The service is configured and reachable on loopback; a normal run of
    // the tool must still leave it alone.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZR_SERVICE_BASE_ADDRESS", QString("https://127.0.0.1:%1").arg(server.serverPort()));
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    for (const QStringList &arguments : {QStringList(), QStringList{"-fw", "missing.fw", "-out", "o.fw", "-add", "a"}}) {
        tool.start(ZR_INFUSE_PATH, arguments);
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 255);
    }
    QVERIFY(!server.waitForNewConnection(300));
}

QTEST_GUILESS_MAIN(tst_ZR_ConsoleUpdate)
#include "tst_zr_console_update.moc"
