// The shell seen from outside: what a tool built on it prints and with which
// exit code it ends, and the start-up integrity check of the executable.
#include "console_text.h"
#include "zr_console.h"
#include "zr_integrity_check.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using ByteEdit = std::function<void(QByteArray &)>;
Q_DECLARE_METATYPE(ByteEdit)

namespace {

struct Run
{
    int exitCode = 0;
    QByteArray qbaOut;
};

Run runProgram(const QString &qsProgram, const QStringList &qslArgs,
               const QString &qsLang = QString())
{
    QProcess process;
    if (!qsLang.isEmpty()) {
        // ctest sets LC_ALL for every test; the child must see only LANG.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        env.remove("LANGUAGE");
        env.insert("LANG", qsLang);
        process.setProcessEnvironment(env);
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(qsProgram, qslArgs);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        run.exitCode = -1000;
        return run;
    }
    run.exitCode = process.exitCode();
    run.qbaOut = console_text::utf8(process.readAllStandardOutput());
    return run;
}

Run runProbe(const QStringList &qslArgs, const QString &qsLang = QString())
{
    return runProgram(ZR_PROBE_PATH, qslArgs, qsLang);
}

// Copies an executable into dir, optionally changing its bytes on the way.
QString copyProgram(const QString &qsFrom, const QTemporaryDir &dir, const QString &qsName,
                    const ByteEdit &edit)
{
    QFile in(qsFrom);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QByteArray qbaBytes = in.readAll();
    if (edit)
        edit(qbaBytes);
    const QString qsPath = dir.filePath(qsName);
    QFile out(qsPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(qbaBytes) != qbaBytes.size())
        return QString();
    out.close();
    out.setPermissions(in.permissions());
    return qsPath;
}

// Flips one letter of a text that the loader never needs: the probe's own
// marker string, or the compiler's note in the executable.
void flipInertByte(QByteArray &qbaBytes)
{
    for (const char *target : {"ZR_PROBE_TAMPER_TARGET", "GCC: (", "clang version"}) {
        const int at = qbaBytes.lastIndexOf(target);
        if (at >= 0) {
            qbaBytes[at + 1] = char(qbaBytes[at + 1] ^ 0x20);
            return;
        }
    }
    qbaBytes.clear(); // no safe byte: the copy fails to write and the test says so
}

void removeTrailer(QByteArray &qbaBytes)
{
    qbaBytes.chop(zr_integrity::TrailerSize);
}

const QByteArray IntegrityMessageStart = "ERROR: The program file(";

} // namespace

class tst_ZR_ConsoleProcess : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeIsCommandResult_data();
    void exitCodeIsCommandResult();
    void lineMessageAddsOneLineFeed();
    void versionBanner_data();
    void versionBanner();
    void messagesBeforeChecksAreDropped();
    void argumentsReachTool();
    void translationFollowsSystemLanguage_data();
    void translationFollowsSystemLanguage();
    void tempDirPathsDifferAndAreRemoved();
    void integrityCheck_data();
    void integrityCheck();
    void integrityFailureTranslated();
};

void tst_ZR_ConsoleProcess::exitCodeIsCommandResult_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("positive") << 3;
}

void tst_ZR_ConsoleProcess::exitCodeIsCommandResult()
{
    QFETCH(int, code);
    const Run run = runProbe({"exit", QString::number(code)});
    QCOMPARE(run.exitCode, console_text::exitCodeOf(code));
    QCOMPARE(run.qbaOut, QByteArray());
}

void tst_ZR_ConsoleProcess::lineMessageAddsOneLineFeed()
{
    const Run run = runProbe({"line"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.qbaOut, QByteArray("abc\n\n"));
}

void tst_ZR_ConsoleProcess::versionBanner_data()
{
    QTest::addColumn<QString>("copyright");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray qbaStars(78, '*');
    QTest::newRow("no description, empty copyright")
        << QString() << QString()
        << QByteArrayList({qbaStars, "*", "*    Probe", "<built>", "*    ", "*", qbaStars});
    QTest::newRow("description")
        << QString("(c) Maker") << QString("Adds files")
        << QByteArrayList({qbaStars, "*", "*    Probe", "*    Adds files", "<built>",
                           "*    (c) Maker", "*", qbaStars});
}

void tst_ZR_ConsoleProcess::versionBanner()
{
    QFETCH(QString, copyright);
    QFETCH(QString, description);
    QFETCH(QByteArrayList, lines);

    const Run run = runProbe({"banner", copyright, description});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.qbaOut.endsWith('\n'));
    const QByteArrayList qbalOut = run.qbaOut.chopped(1).split('\n');
    QCOMPARE(qbalOut.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i] == "<built>") {
            // Compile date and time, e.g. "Mar 13 2024 - 09:52:31".
            const QRegularExpression re("^\\*    Built on [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} - "
                                        "[0-9]{2}:[0-9]{2}:[0-9]{2}$");
            QVERIFY2(re.match(QString::fromLatin1(qbalOut[i])).hasMatch(), qbalOut[i].constData());
        } else {
            QCOMPARE(qbalOut[i], lines[i]);
        }
    }
}

void tst_ZR_ConsoleProcess::messagesBeforeChecksAreDropped()
{
    const Run run = runProbe({"early"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.qbaOut, QByteArray("late\n"));
}

void tst_ZR_ConsoleProcess::argumentsReachTool()
{
    const QString qsChinese = QString::fromUtf8("固件 包.fw");
    const Run run = runProbe({"args", "-fw", qsChinese, ""}, "C.UTF-8");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.qbaOut), "-fw\n" + qsChinese + "\n\n");
}

void tst_ZR_ConsoleProcess::translationFollowsSystemLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("chinese") << "zh_CN.UTF-8"
                             << QString::fromUtf8("错误：读取文件数据失败，错误=5\n");
    QTest::newRow("english") << "en_US.UTF-8" << "ERROR: Failed to read file data, error=5\n";
    QTest::newRow("french") << "fr_FR.UTF-8" << "ERROR: Failed to read file data, error=5\n";
}

void tst_ZR_ConsoleProcess::translationFollowsSystemLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    const Run run = runProbe({"tr"}, lang);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.qbaOut), expected);
}

void tst_ZR_ConsoleProcess::tempDirPathsDifferAndAreRemoved()
{
    const Run first = runProbe({"tempdir"});
    const Run second = runProbe({"tempdir"});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(second.exitCode, 0);
    QVERIFY(first.qbaOut.endsWith('/'));
    QVERIFY(first.qbaOut != second.qbaOut);
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(first.qbaOut)));
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(second.qbaOut)));
}

void tst_ZR_ConsoleProcess::integrityCheck_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<ByteEdit>("edit");

    const ByteEdit untouched;
    QTest::newRow("probe untouched") << ZR_PROBE_PATH << false << untouched;
    QTest::newRow("probe byte flipped") << ZR_PROBE_PATH << true
                                        << ByteEdit(flipInertByte);
    QTest::newRow("probe trailer removed") << ZR_PROBE_PATH << true
                                           << ByteEdit(removeTrailer);
    QTest::newRow("tool untouched") << ZR_INFUSE_PATH << false << untouched;
    QTest::newRow("tool byte flipped") << ZR_INFUSE_PATH << true
                                       << ByteEdit(flipInertByte);
    QTest::newRow("tool trailer removed") << ZR_INFUSE_PATH << true
                                          << ByteEdit(removeTrailer);
}

void tst_ZR_ConsoleProcess::integrityCheck()
{
    QFETCH(QString, program);
    QFETCH(bool, tampered);
    QFETCH(ByteEdit, edit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString qsCopy = copyProgram(program, dir, "copy", edit);
    QVERIFY(!qsCopy.isEmpty());

    const Run run = runProgram(qsCopy, {});
    if (tampered) {
        QCOMPARE(run.exitCode, console_text::exitCodeOf(ZR_Console::IntegrityCheckFailedCode));
        QVERIFY2(run.qbaOut.startsWith(IntegrityMessageStart), run.qbaOut.constData());
        // One message, one line: the command did not run.
        QCOMPARE(run.qbaOut.count('\n'), 1);
    } else {
        QVERIFY(run.exitCode != console_text::exitCodeOf(ZR_Console::IntegrityCheckFailedCode));
        QVERIFY2(!run.qbaOut.contains(IntegrityMessageStart), run.qbaOut.constData());
    }
}

void tst_ZR_ConsoleProcess::integrityFailureTranslated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString qsCopy = copyProgram(ZR_PROBE_PATH, dir, "copy", flipInertByte);
    QVERIFY(!qsCopy.isEmpty());
    const Run run = runProgram(qsCopy, {}, "zh_CN.UTF-8");
    QCOMPARE(run.exitCode, console_text::exitCodeOf(ZR_Console::IntegrityCheckFailedCode));
    QVERIFY2(QString::fromUtf8(run.qbaOut).startsWith(QString::fromUtf8("错误：程序文件(")),
             run.qbaOut.constData());
}

QTEST_GUILESS_MAIN(tst_ZR_ConsoleProcess)
#include "tst_zr_console_process.moc"
