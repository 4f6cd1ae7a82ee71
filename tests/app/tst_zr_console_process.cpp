// The shell seen from outside: what a tool built on it prints and with which
// exit code it ends, and the start-up integrity check of the executable.
#include "console_text.h"
#include "zr_console.h"
#include "zr_integrity_check.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using ByteEdit = std::function<void(QByteArray &)>;
// Lets QTest carry a std::function in a data column, so that a row can name the change to make to
// a copied file. An empty one means no change.
Q_DECLARE_METATYPE(ByteEdit)

namespace {

using zr_test_process::Result;

// Runs a program to its end and returns its exit code and output. An empty qsLang leaves the
// environment as the default options have it; otherwise the child sees qsLang as its language.
Result runProgram(const QString &qsProgram, const QStringList &qslArgs, const QString &qsLang = QString())
{
    zr_test_process::Options options;
    if (!qsLang.isEmpty()) {
        // ctest sets LC_ALL for every test; the child must see only LANG.
        options.environment.remove("LC_ALL");
        // These two also take precedence over LANG when the message language is chosen, so one
        // left set could hide the language under test.
        options.environment.remove("LC_MESSAGES");
        options.environment.remove("LANGUAGE");
        options.environment.insert("LANG", qsLang);
    }
    return zr_test_process::run(qsProgram, qslArgs, options);
}

Result runProbe(const QStringList &qslArgs, const QString &qsLang = QString())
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
    // The whole file is held in memory, so an edit may change its length as well as its bytes. The
    // source file itself is only read.
    QByteArray qbaBytes = in.readAll();
    if (edit)
        edit(qbaBytes);
    const QString qsPath = dir.filePath(qsName);
    QFile out(qsPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(qbaBytes) != qbaBytes.size())
        return QString();
    // Writes out what is still buffered and ends the write access: Linux refuses to execute a file
    // that is open for writing.
    out.close();
    // A newly created file has no execute permission on POSIX, so the copy could not be started
    // without those of the source.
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
            // Changes the second character of the text found, which keeps the file's length.
            // Flipping bit 0x20 switches the case of an ASCII letter: the R of "ZR_PROBE" (0x52)
            // becomes r (0x72).
            qbaBytes[at + 1] = char(qbaBytes[at + 1] ^ 0x20);
            return;
        }
    }
    qbaBytes.clear(); // no safe byte: the copy fails to write and the test says so
}

void removeTrailer(QByteArray &qbaBytes)
{
    // The trailer is the last TrailerSize bytes of the file, so cutting the end leaves the
    // program's own bytes as they were.
    qbaBytes.chop(zr_integrity::TrailerSize);
}

// Just the part before the file name, which differs from run to run. It is the English text, so a
// test that expects it relies on the child not running in Chinese.
const QByteArray IntegrityMessageStart = "ERROR: The program file(";
const QByteArray ToolUsage = "FW文件信息增加工具\n使用方法：\n";

} // namespace

// Each test starts a child process and judges it by what it prints and how it ends. They check
// exited() before the exit code, so that a child that did not end normally is reported with its
// reason and not as a wrong number.
class tst_ZR_ConsoleProcess : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeIsCommandResult_data();
    void exitCodeIsCommandResult();
    void lineMessageAddsOneLineFeed_data();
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
    void serviceModuleChecked_data();
    void serviceModuleChecked();
};

void tst_ZR_ConsoleProcess::exitCodeIsCommandResult_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("zero") << 0;
    // POSIX hands the parent just the low eight bits of an exit status, so -5 arrives there as
    // 251. Expected codes therefore go through console_text::exitCodeOf().
    QTest::newRow("negative") << -5;
    QTest::newRow("positive") << 3;
}

void tst_ZR_ConsoleProcess::exitCodeIsCommandResult()
{
    QFETCH(int, code);
    const Result run = runProbe({"exit", QString::number(code)});
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(code));
    QCOMPARE(run.output().toUtf8(), QByteArray());
}

void tst_ZR_ConsoleProcess::lineMessageAddsOneLineFeed_data()
{
    QTest::addColumn<bool>("raw");           // the bytes as written, line ends and all
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text") << false << QByteArray("abc\n\n");
#ifdef Q_OS_WIN
    // Windows programs end lines in a pipe with CR LF, one pair per line:
    // no bare LF, no CR CR LF from a line end that was added twice.
    QTest::newRow("raw bytes, CR LF") << true << QByteArray("abc\r\n\r\n");
#endif
}

void tst_ZR_ConsoleProcess::lineMessageAddsOneLineFeed()
{
    QFETCH(bool, raw);
    QFETCH(QByteArray, expected);
    const Result run = runProbe({"line"});
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    // The raw row compares the bytes of the pipe, the other one the decoded text, which has plain
    // line feeds on Windows too. That is why one expected text serves both platforms.
    QCOMPARE(raw ? run.standardOutput : run.output().toUtf8(), expected);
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

    const Result run = runProbe({"banner", copyright, description});
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output().toUtf8().endsWith('\n'));
    // Without the last line feed removed, split() would give an extra empty element and the line
    // count would be one too high.
    const QByteArrayList qbalOut = run.output().toUtf8().chopped(1).split('\n');
    QCOMPARE(qbalOut.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // The day may begin with a space, since __DATE__ pads it to two characters: "Mar  3 2024"
        // must match as well as "Mar 13 2024".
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
    const Result run = runProbe({"early"});
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    // Compares the complete output, so anything printed before the checks passed would fail the
    // test, while "late" shows that messages do get through afterwards.
    QCOMPARE(run.output().toUtf8(), QByteArray("late\n"));
}

void tst_ZR_ConsoleProcess::argumentsReachTool()
{
    const QString qsChinese = QString::fromUtf8("固件 包.fw");
    // Covers a name with a space and non-ASCII letters, and an empty last argument, which must
    // arrive too: it gives the lone line feed at the end of the expected text. The UTF-8 locale
    // lets the child decode the name.
    const Result run = runProbe({"args", "-fw", qsChinese, ""}, "C.UTF-8");
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output(), "-fw\n" + qsChinese + "\n\n");
}

void tst_ZR_ConsoleProcess::translationFollowsSystemLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("chinese") << "zh_CN.UTF-8"
                             << QString::fromUtf8("错误：读取文件数据失败，错误=5\n");
    QTest::newRow("english") << "en_US.UTF-8" << "ERROR: Failed to read file data, error=5\n";
    // A language without a catalogue falls back to the source text, so French gives the English
    // message.
    QTest::newRow("french") << "fr_FR.UTF-8" << "ERROR: Failed to read file data, error=5\n";
}

void tst_ZR_ConsoleProcess::translationFollowsSystemLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    const Result run = runProbe({"tr"}, lang);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output(), expected);
}

void tst_ZR_ConsoleProcess::tempDirPathsDifferAndAreRemoved()
{
    const Result first = runProbe({"tempdir"});
    const Result second = runProbe({"tempdir"});
    QVERIFY2(first.exited(), first.reason());
    QCOMPARE(first.exitCode, 0);
    QVERIFY2(second.exited(), second.reason());
    QCOMPARE(second.exitCode, 0);
    // Also rules out empty output, for which the check that the path no longer exists would pass
    // without proving anything.
    QVERIFY(first.output().endsWith('/'));
    QVERIFY(first.output() != second.output());
    QVERIFY(!QFileInfo::exists(first.output()));
    QVERIFY(!QFileInfo::exists(second.output()));
}

void tst_ZR_ConsoleProcess::integrityCheck_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<ByteEdit>("edit");
    QTest::addColumn<int>("result");       // what the copy returns
    QTest::addColumn<QByteArray>("output"); // text its output holds

    // Untouched, the probe prints its marker and the tool its usage (no
    // arguments): either shows that the command itself ran.
    const ByteEdit untouched;
    // The code a refused start ends with. It is compared after exitCodeOf(), like the tool's -1
    // below.
    const int refused = ZR_Console::IntegrityCheckFailedCode;
    QTest::newRow("probe untouched") << ZR_PROBE_PATH << untouched << 0 << QByteArray("ZR_PROBE_TAMPER_TARGET\n");
    // The column holds a ByteEdit, and QTest wants exactly that type in the row, so the plain
    // function has to be wrapped.
    QTest::newRow("probe byte flipped") << ZR_PROBE_PATH << ByteEdit(flipInertByte) << refused
                                        << IntegrityMessageStart;
    QTest::newRow("probe trailer removed") << ZR_PROBE_PATH << ByteEdit(removeTrailer) << refused
                                           << IntegrityMessageStart;
    QTest::newRow("tool untouched") << ZR_INFUSE_PATH << untouched << -1 << ToolUsage;
    QTest::newRow("tool byte flipped") << ZR_INFUSE_PATH << ByteEdit(flipInertByte) << refused
                                       << IntegrityMessageStart;
    QTest::newRow("tool trailer removed") << ZR_INFUSE_PATH << ByteEdit(removeTrailer) << refused
                                          << IntegrityMessageStart;
}

void tst_ZR_ConsoleProcess::integrityCheck()
{
    QFETCH(QString, program);
    QFETCH(ByteEdit, edit);
    QFETCH(int, result);
    QFETCH(QByteArray, output);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Works on a copy in a directory of its own, so the built program stays intact for the other
    // rows and tests.
    const QString qsCopy = copyProgram(program, dir, "copy", edit);
    QVERIFY(!qsCopy.isEmpty());

    const Result run = runProgram(qsCopy, {});
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(result));
    const QByteArray qbaOut = run.output().toUtf8();
    QVERIFY2(qbaOut.contains(output), qbaOut.constData());
    if (result == ZR_Console::IntegrityCheckFailedCode)
        QCOMPARE(qbaOut.count('\n'), 1); // one message, one line: the command did not run
    else
        QVERIFY2(!qbaOut.contains(IntegrityMessageStart), qbaOut.constData());
}

void tst_ZR_ConsoleProcess::integrityFailureTranslated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString qsCopy = copyProgram(ZR_PROBE_PATH, dir, "copy", flipInertByte);
    QVERIFY(!qsCopy.isEmpty());
    // The refusal itself must come out in Chinese, so the translators have to be installed before
    // the integrity check reports.
    const Result run = runProgram(qsCopy, {}, "zh_CN.UTF-8");
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(ZR_Console::IntegrityCheckFailedCode));
    QVERIFY2(run.output().startsWith(QString::fromUtf8("错误：程序文件(")),
             run.output().toUtf8().constData());
}

void tst_ZR_ConsoleProcess::serviceModuleChecked_data()
{
    QTest::addColumn<QString>("mode");     // "service" starts an update check
    QTest::addColumn<bool>("hasModule");
    QTest::addColumn<ByteEdit>("edit");    // of the module
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("output");

    const int refused = ZR_Console::IntegrityCheckFailedCode;
    // Damage is done to the module alone; the program beside it is an unchanged copy. The last two
    // rows differ just in the mode: without a module, "service" is refused while "line" runs as
    // usual.
    QTest::newRow("check, module untouched") << "service" << true << ByteEdit() << 0 << QByteArray("checked\n");
    QTest::newRow("check, module byte flipped") << "service" << true << ByteEdit(flipInertByte) << refused
                                                << IntegrityMessageStart;
    QTest::newRow("check, module trailer removed") << "service" << true << ByteEdit(removeTrailer) << refused
                                                   << IntegrityMessageStart;
    QTest::newRow("check, no module") << "service" << false << ByteEdit() << refused << IntegrityMessageStart;
    QTest::newRow("no check, no module") << "line" << false << ByteEdit() << 0 << QByteArray("abc\n\n");
}

void tst_ZR_ConsoleProcess::serviceModuleChecked()
{
    // The service lives in a module beside the program, where the install
    // rules put it; it is part of the program and checked as its file is,
    // but only a run that starts an update check needs it.
#ifndef ZR_SERVICE_MODULE_PATH
    QSKIP("POSIX only: Windows links the service into the program");
#else
    QFETCH(QString, mode);
    QFETCH(bool, hasModule);
    QFETCH(ByteEdit, edit);
    QFETCH(int, result);
    QFETCH(QByteArray, output);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // copyProgram() creates no directories, so the one for the program must exist first.
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    const QString qsProgram = copyProgram(ZR_PROBE_PATH, dir, "bin/probe", ByteEdit());
    QVERIFY(!qsProgram.isEmpty());
    // The macro must be a string literal, as it is joined to "bin/" at compile time. cleanPath()
    // resolves any "..": a value such as "../lib/x" would give "lib/x" below the temporary
    // directory.
    const QString qsModule = QDir::cleanPath(dir.filePath("bin/" ZR_SERVICE_MODULE_FROM_BINDIR));
    if (hasModule) {
        QVERIFY(QDir().mkpath(QFileInfo(qsModule).path()));
        // copyProgram() takes a name relative to dir, so the absolute module path is turned back
        // into one.
        QVERIFY(!copyProgram(ZR_SERVICE_MODULE_PATH, dir, QDir(dir.path()).relativeFilePath(qsModule), edit)
                     .isEmpty());
    }

    zr_test_process::Options options;
    // No service settings are found: the check's request fails at once.
    options.environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    options.environment.insert("XDG_CONFIG_DIRS", dir.filePath("config"));
    options.environment.insert("ZR_SERVICE_CONFIG", dir.filePath("none.ini"));
    const Result run = zr_test_process::run(qsProgram, {mode}, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(result));
    const QByteArray qbaOut = run.output().toUtf8();
    QVERIFY2(qbaOut.contains(output), qbaOut.constData());
    if (result == ZR_Console::IntegrityCheckFailedCode) {
        QCOMPARE(qbaOut.count('\n'), 1);
        // A damaged program gives the same exit code and the same start of the message. The file
        // name shows that it was the module that was refused.
        QVERIFY2(qbaOut.contains(QFileInfo(qsModule).fileName().toUtf8()), qbaOut.constData());
    }
#endif
}

QTEST_GUILESS_MAIN(tst_ZR_ConsoleProcess)
#include "tst_zr_console_process.moc"
