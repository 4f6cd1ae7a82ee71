// The shell inside this process: start-up chain, exit requests, temporary
// directory, arguments and translators. Each test builds its own
// application object and runs its event loop.
#include "zr_console.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopedPointer>
#include <QTest>

#include <cstdlib>

namespace {

// Records the order in which the shell calls the tool's hooks.
class ProbeConsole : public ZR_Console
{
public:
    using ZR_Console::ZR_Console;
    using ZR_Console::checksPassed;
    using ZR_Console::reserveTempDirPath;
    using ZR_Console::tempDirPath;
    using ZR_Console::createTempDir;
    using ZR_Console::translationFiles;
    using ZR_Console::translators;
    using ZR_Console::installTranslators;

    QStringList calls;
    int toolResult = 0;
    std::function<void(ProbeConsole *)> command;

protected:
    void aboutToRunCommand() override
    {
        calls << QString("aboutToRunCommand checksPassed=%1").arg(checksPassed);
    }
    void runCommand() override
    {
        calls << "runCommand";
        if (command)
            command(this);
        else
            ZR_Console::runCommand();
    }
    int toolMain() override
    {
        calls << "toolMain";
        return toolResult;
    }
    void translatorsChanged() override { calls << "translatorsChanged"; }
};

// Arguments for one application object; argc must outlive it.
struct Args
{
    explicit Args(const QList<QByteArray> &qbaArgs = {"tst_zr_console"})
        : storage(qbaArgs)
    {
        for (QByteArray &qbaArg : storage)
            pointers.append(qbaArg.data());
        pointers.append(nullptr);
        argc = storage.size();
    }
    QList<QByteArray> storage;
    QVector<char *> pointers;
    int argc = 0;
    char **argv() { return pointers.data(); }
};

} // namespace

class tst_ZR_Console : public QObject
{
    Q_OBJECT

private slots:
    void startupChainRunsCommandOnce();
    void toolMainDefaultIsMinus30();
    void exitWithCodeIsQueued();
    void tempDirPathRule();
    void tempDirPathSkipsExistingPath();
    void tempDirPathKeepsBase();
    void teardownRemovesTempDir();
    void teardownLeavesWhatOthersPlanted_data();
    void teardownLeavesWhatOthersPlanted();
    void argumentsCaptured();
    void translatorsFollowLanguage_data();
    void translatorsFollowLanguage();
    void unloadableTranslationStillInstalled();
};

void tst_ZR_Console::startupChainRunsCommandOnce()
{
    Args args;
    ProbeConsole app(args.argc, args.argv());
    app.toolResult = 5;
    app.calls.clear(); // construction's translatorsChanged
    QVERIFY(!app.checksPassed);
    QCOMPARE(app.exec(), 5);
    QCOMPARE(app.calls, QStringList({"aboutToRunCommand checksPassed=1", "runCommand", "toolMain"}));
}

void tst_ZR_Console::toolMainDefaultIsMinus30()
{
    Args args;
    ZR_Console app(args.argc, args.argv());
    QCOMPARE(app.exec(), -30);
}

void tst_ZR_Console::exitWithCodeIsQueued()
{
    Args args;
    ProbeConsole app(args.argc, args.argv());
    bool postedBeforeRan = false;
    app.command = [&](ProbeConsole *pApp) {
        // Posted before the request: it runs only if the loop goes on
        // after this event, i.e. if the exit request is queued.
        QMetaObject::invokeMethod(pApp, [&] { postedBeforeRan = true; }, Qt::QueuedConnection);
        emit pApp->exitWithCode(7);
    };
    QCOMPARE(app.exec(), 7);
    QVERIFY(postedBeforeRan);
}

void tst_ZR_Console::tempDirPathRule()
{
    Args args;
    ProbeConsole app(args.argc, args.argv());
    const QString qsPrefix =
        QString("%1/%2_").arg(QDir::tempPath(), QString::number(QCoreApplication::applicationPid()));
    QVERIFY2(app.tempDirPath.startsWith(qsPrefix), qPrintable(app.tempDirPath));
    QVERIFY(app.tempDirPath.endsWith("_0/"));
    QVERIFY(!QFileInfo::exists(app.tempDirPath));
    // The shell only reserves the path.
    app.exec();
    QVERIFY(!QFileInfo::exists(app.tempDirPath));
}

void tst_ZR_Console::tempDirPathSkipsExistingPath()
{
    Args args;
    ProbeConsole app(args.argc, args.argv());
    srand(4711);
    const QString qsFirst = ProbeConsole::reserveTempDirPath();
    QVERIFY(qsFirst.endsWith("_0/"));
    QVERIFY(QDir().mkpath(qsFirst));

    srand(4711); // the same random number again: the path exists now
    const QString qsSecond = ProbeConsole::reserveTempDirPath();
    QDir(qsFirst).removeRecursively();
    QVERIFY(qsSecond.endsWith("_1/"));
    QVERIFY(qsSecond != qsFirst);
}

// A temporary folder whose name holds place markers stays as it is: the
// process id must not land inside it.
void tst_ZR_Console::tempDirPathKeepsBase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath("tmp%2x%1");
    QVERIFY(QDir().mkpath(base));
    // The variables the system's temporary folder comes from.
#ifdef Q_OS_WIN
    const QList<QByteArray> names{"TMP", "TEMP"};
#else
    const QList<QByteArray> names{"TMPDIR"};
#endif
    QList<QByteArray> saved;
    for (const QByteArray &name : names) {
        saved << qgetenv(name.constData());
        qputenv(name.constData(), QFile::encodeName(QDir::toNativeSeparators(base)));
    }
    const QString reserved = ProbeConsole::reserveTempDirPath();
    for (int i = 0; i < names.size(); ++i) {
        if (saved.at(i).isNull())
            qunsetenv(names.at(i).constData());
        else
            qputenv(names.at(i).constData(), saved.at(i));
    }
    const QString prefix = base + "/" + QString::number(QCoreApplication::applicationPid()) + "_";
    QVERIFY2(reserved.startsWith(prefix), qPrintable(reserved));
}

void tst_ZR_Console::teardownRemovesTempDir()
{
    Args args;
    QString qsTempDir;
    {
        ProbeConsole app(args.argc, args.argv());
        qsTempDir = app.tempDirPath;
        app.command = [](ProbeConsole *pApp) {
            QVERIFY(pApp->createTempDir());
#ifndef Q_OS_WIN // there it inherits the access list of the user's own temporary folder
            QCOMPARE(QFileInfo(pApp->tempDirPath).permissions() & 0x0077, QFileDevice::Permissions());
#endif
            QDir().mkpath(pApp->tempDirPath + "a/b");
            QFile file(pApp->tempDirPath + "a/b/c.txt");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("data");
            QCoreApplication::exit(0);
        };
        QCOMPARE(app.exec(), 0);
        QVERIFY(QFileInfo::exists(qsTempDir + "a/b/c.txt"));
    }
    QVERIFY(!QFileInfo::exists(qsTempDir));
}

// The reserved path is easy to guess; another local user may plant a link
// or a file there before the tool ends. Teardown removes only a directory
// the program made, never through a link, and does not wait on the rest.
void tst_ZR_Console::teardownLeavesWhatOthersPlanted_data()
{
    QTest::addColumn<QString>("planted");
#ifndef Q_OS_WIN // a link made there is a shortcut file, covered by "file"
    QTest::newRow("link to someone's folder") << "link";
#endif
    QTest::newRow("file") << "file";
    QTest::newRow("folder") << "folder";
}

void tst_ZR_Console::teardownLeavesWhatOthersPlanted()
{
    QFETCH(QString, planted);
    QTemporaryDir victim;
    QVERIFY(victim.isValid());
    const QString victimFile = victim.filePath("precious.txt");
    QFile file(victimFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("keep"), qint64(4));
    file.close();

    Args args;
    QString qsTempDir;
    QElapsedTimer timer;
    {
        ProbeConsole app(args.argc, args.argv());
        qsTempDir = app.tempDirPath;
        const QString qsPlant = qsTempDir.chopped(1);
        if (planted == "link")
            QVERIFY(QFile::link(victim.path(), qsPlant));
        else if (planted == "file")
            QVERIFY(QFile(qsPlant).open(QIODevice::WriteOnly));
        else
            QVERIFY(QDir().mkpath(qsTempDir + "inner"));
        bool created = true;
        app.command = [&created](ProbeConsole *pApp) {
            created = pApp->createTempDir(); // refuses the planted path
            QCoreApplication::exit(0);
        };
        QCOMPARE(app.exec(), 0);
        QVERIFY(!created);
        timer.start();
    }
    // Ten seconds of retries would show as a wait of ten seconds; a
    // generous bound tells "no retries" from "retried".
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    const QString qsPlant = qsTempDir.chopped(1);
    QVERIFY(QFileInfo(qsPlant).exists());
    QCOMPARE(QFileInfo(qsPlant).isSymLink(), planted == "link");
    QFile kept(victimFile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
    if (planted == "folder")
        QVERIFY(QFileInfo::exists(qsTempDir + "inner"));
    QFile::remove(qsPlant);
    QDir(qsPlant).removeRecursively();
}

void tst_ZR_Console::argumentsCaptured()
{
    // ctest runs the tests with a UTF-8 locale, so the local 8-bit codec
    // is UTF-8 here.
    const QString qsChinese = QString::fromUtf8("固件包.fw");
    Args args({"prog", "-fw", qsChinese.toLocal8Bit(), "", "-noenc"});
    ProbeConsole app(args.argc, args.argv());
    QCOMPARE(app.localArguments(), QStringList({"prog", "-fw", qsChinese, "", "-noenc"}));
}

void tst_ZR_Console::translatorsFollowLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("translatorCount");
    QTest::addColumn<QString>("text");

    const char *source = "ERROR: Failed to read file data, error=%1";
    QTest::newRow("chinese") << QLocale(QLocale::Chinese, QLocale::China) << 1
                             << QString::fromUtf8("错误：读取文件数据失败，错误=%1");
    QTest::newRow("english") << QLocale(QLocale::English, QLocale::UnitedStates) << 0
                             << QString(source);
    QTest::newRow("german") << QLocale(QLocale::German, QLocale::Germany) << 0
                            << QString(source);
}

void tst_ZR_Console::translatorsFollowLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(int, translatorCount);
    QFETCH(QString, text);

    const QLocale previous;
    QLocale::setDefault(locale);
    Args args;
    {
        ProbeConsole app(args.argc, args.argv());
        QCOMPARE(app.translationFiles, QStringList({":/qm/framework_chinese.qm"}));
        QCOMPARE(app.translators.size(), translatorCount);
        QCOMPARE(QCoreApplication::translate("ZR_File", "ERROR: Failed to read file data, error=%1"),
                 text);
    }
    QLocale::setDefault(previous);
}

void tst_ZR_Console::unloadableTranslationStillInstalled()
{
    Args args;
    ProbeConsole app(args.argc, args.argv());
    app.translationFiles = QStringList({":/qm/missing.qm", ":/qm/framework_chinese.qm"});
    app.calls.clear();
    app.installTranslators();
    QCOMPARE(app.translators.size(), 2);
    QCOMPARE(app.calls, QStringList({"translatorsChanged"}));
    // Reinstalling replaces the translators instead of adding to them.
    app.installTranslators();
    QCOMPARE(app.translators.size(), 2);
}

QTEST_APPLESS_MAIN(tst_ZR_Console)
#include "tst_zr_console.moc"
