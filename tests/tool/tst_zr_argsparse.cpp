/*
 * Checks how a ZR_ARGSPARSE built from an argument list hands out options, and what a read leaves
 * behind in the leftovers and in the last error. The table in readOption_data() feeds
 * readOption(), which builds a new parser for each row, makes one read and compares its result,
 * its output, the leftover keys and the error code and text. The other slots cover what a single
 * read cannot show: a null output, reads made in turn, an error kept across a later success, the
 * trace file and the order of the leftovers. Reads take keys out of the parser, so
 * getUnparsedArgs() means "unknown options" only after the known keys have been read.
 */
#include "zr_argsparse.h"
#include "zr_trace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Neither default appears among the arguments of the rows, so an output equal to one of them can
// only be the fallback.
const QString kDefaultText = QStringLiteral("dflt");
const quint32 kDefaultNumber = 7;

// Takes the list by value, so the caller's list keeps its order. Used wherever the order of the
// leftovers is not what is being tested.
QStringList sorted(QStringList qsl)
{
    qsl.sort();
    return qsl;
}

} // namespace

class tst_ZR_ARGSPARSE : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before readOption() and runs that slot once for each row added here.
    void readOption_data();
    void readOption();
    void nullOutputPointer();
    void successKeepsLastError();
    void commandLineReadInTurn();
    void traceRecordsOfGetArgString();
    void leftoversInCommandLineOrder();
};

// One read on a freshly parsed argument list. "value" is the output as text:
// the string, the list joined with "|", the number in decimal or the flag as 1/0.
void tst_ZR_ARGSPARSE::readOption_data()
{
    QTest::addColumn<QStringList>("args");
    // Selects the call made by readOption(). "uint" and "attached" both end in getArgUint32() and
    // differ only in its last argument.
    QTest::addColumn<QString>("op"); // string, list, flag, uint, attached
    QTest::addColumn<QString>("key");
    // Reaches only the two number reads; the other rows carry 0 as a filler.
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("leftover");
    // The error the parser remembers, which need not equal the result: an absent key returns -19
    // but records nothing, and a bad number returns -20 but records -23.
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("errText");

    const QString prog = QStringLiteral("C:/tools/infuse.exe");
    const QString needMore = QStringLiteral("ERROR: %1 need more params");
    const QString moreParams = QStringLiteral("WARNING: more params to %1");
    const QString invalid = QStringLiteral("ERROR: Invalid param to %1");
    const QString dflt = kDefaultText;
    const QString dnum = QString::number(kDefaultNumber);

    // Parsing and text values.
    QTest::newRow("only program path") << QStringList{prog} << "string" << "-fw" << 0 << -19 << dflt
                                       << QStringList{} << 0 << QString();
    // With -20 the key is not consumed, so "-fw" stays in the leftovers beside "-out", which was
    // never read.
    QTest::newRow("key last without value") << QStringList{prog, "-out", "o.fw", "-fw"} << "string" << "-fw" << 0
                                            << -20 << dflt << QStringList{"-fw", "-out"} << -20
                                            << needMore.arg("-fw");
    // Too many values do consume the key, unlike too few: -23 comes with empty leftovers.
    QTest::newRow("two values consumed") << QStringList{prog, "-fw", "a", "b"} << "string" << "-fw" << 0 << -23 << dflt
                                         << QStringList{} << -23 << moreParams.arg("-fw");
    QTest::newRow("repeated key, last wins") << QStringList{prog, "-fw", "a", "-fw", "b"} << "string" << "-fw" << 0
                                             << 0 << "b" << QStringList{} << 0 << QString();
    // The second "-fw" replaces the first together with its value, so "a" is lost and the key
    // counts as having none.
    QTest::newRow("repeated key, last empty wins") << QStringList{prog, "-fw", "a", "-fw"} << "string" << "-fw" << 0
                                                   << -20 << dflt << QStringList{"-fw"} << -20 << needMore.arg("-fw");
    // Words before the first key belong to no key. That is also why the program path never shows
    // up as a leftover.
    QTest::newRow("stray word ignored") << QStringList{"x", "-fw", "a"} << "string" << "-fw" << 0 << 0 << "a"
                                        << QStringList{} << 0 << QString();
    // A leading dash starts a new key, so "-5" cannot be the value of "-type" and becomes a
    // leftover itself.
    QTest::newRow("dash value is a key") << QStringList{prog, "-type", "-5"} << "string" << "-type" << 0 << -20 << dflt
                                         << QStringList{"-5", "-type"} << -20 << needMore.arg("-type");
    // The empty string is gone before values are collected, so "-add" has no value at all, which
    // is an error.
    QTest::newRow("empty argument dropped") << QStringList{prog, "-add", "", "-type", "5"} << "string" << "-add" << 0
                                            << -20 << dflt << QStringList{"-add", "-type"} << -20
                                            << needMore.arg("-add");
    QTest::newRow("value trimmed") << QStringList{prog, "-fw", " a.bin "} << "string" << "-fw" << 0 << 0 << "a.bin"
                                   << QStringList{} << 0 << QString();
    // Three spaces are not an empty argument: they are kept as a value and trimmed only on
    // reading, so the read succeeds with "".
    QTest::newRow("spaces-only value is empty") << QStringList{prog, "-fw", "   "} << "string" << "-fw" << 0 << 0
                                                << QString("") << QStringList{} << 0 << QString();
    // The dash test looks at the untrimmed text. Trimming first would turn this value into a key,
    // as in the row "dash value is a key".
    QTest::newRow("dash after spaces is a value") << QStringList{prog, "-name", "  -5"} << "string" << "-name" << 0
                                                  << 0 << "-5" << QStringList{} << 0 << QString();
    QTest::newRow("key case-sensitive") << QStringList{prog, "-FW", "a"} << "string" << "-fw" << 0 << -19 << dflt
                                        << QStringList{"-FW"} << 0 << QString();
    QTest::newRow("double dash is another key") << QStringList{prog, "--fw", "a"} << "string" << "-fw" << 0 << -19
                                                << dflt << QStringList{"--fw"} << 0 << QString();

    // Lists: an absent key leaves the output alone; an empty one is copied.
    QTest::newRow("list") << QStringList{prog, "-f", "a", "b", "-g"} << "list" << "-f" << 0 << 0 << "a|b"
                          << QStringList{"-g"} << 0 << QString();
    // "untouched" is what readOption() puts in the list before the call.
    QTest::newRow("list absent") << QStringList{prog, "-g"} << "list" << "-f" << 0 << -19 << "untouched"
                                 << QStringList{"-g"} << 0 << QString();
    // The preset text is gone although the call returns -20: the empty list is copied out before
    // the error is reported to the caller.
    QTest::newRow("list without values") << QStringList{prog, "-f"} << "list" << "-f" << 0 << -20 << QString("")
                                         << QStringList{"-f"} << -20 << needMore.arg("-f");

    // Flags.
    QTest::newRow("flag discards its values") << QStringList{prog, "-noenc", "yes"} << "flag" << "-noenc" << 0 << 1
                                              << "1" << QStringList{} << 0 << QString();
    QTest::newRow("flag absent") << QStringList{prog, "-fw", "a"} << "flag" << "-noenc" << 0 << 0 << "0"
                                 << QStringList{"-fw"} << 0 << QString();

    // Numbers, base 0 unless stated.
    const struct
    {
        const char *name;
        const char *text;
        // Base 0 lets the prefix decide: "0144" is octal and gives 100, while base 10 reads the
        // same text as 144.
        int base;
        int result;
        // K multiplies by 1024 and M by 1048576, and the product must fit 32 bits. 4194303K is
        // 4294966272 and fits; 4194304K is 4294967296 and does not. 4097M cut to 32 bits would be
        // 1048576, a believable number, so the range has to be checked before narrowing. Failing
        // rows expect the default.
        quint32 value;
    } numbers[] = {
        {"decimal", "100", 0, 0, 100},
        {"hex", "0x64", 0, 0, 100},
        {"hex upper prefix", "0X64", 0, 0, 100},
        {"octal", "0144", 0, 0, 100},
        {"K", "4K", 0, 0, 4096},
        {"M", "1M", 0, 0, 1048576},
        {"K wins over M", "2KM", 0, 0, 2048},
        {"K in front", "K4", 0, 0, 4096},
        {"hex with K", "0x10K", 0, 0, 16384},
        {"largest", "4294967295", 0, 0, 4294967295u},
        {"largest M", "4095M", 0, 0, 4293918720u},
        {"largest K", "4194303K", 0, 0, 4294966272u},
        {"base 16", "ff", 16, 0, 255},
        {"base 10 leading zero", "0144", 10, 0, 144},
        {"lower-case unit", "12k", 0, -20, kDefaultNumber},
        {"not a number", "abc", 0, -20, kDefaultNumber},
        {"unit alone", "K", 0, -20, kDefaultNumber},
        {"above 32 bits", "4294967296", 0, -20, kDefaultNumber},
        {"M product wraps to 0", "4096M", 0, -20, kDefaultNumber},
        {"M product wraps to 1 MiB", "4097M", 0, -20, kDefaultNumber},
        {"K product overflows", "4194304K", 0, -20, kDefaultNumber},
        {"bad digit for base", "0x1G", 0, -20, kDefaultNumber},
    };
    for (const auto &n : numbers) {
        // Good or bad, the number's key is consumed. A bad one returns -20 while the parser
        // records -23 with the "Invalid param" text.
        const bool ok = n.result == 0;
        QTest::newRow(qPrintable(QStringLiteral("number %1").arg(QLatin1String(n.name))))
            << QStringList{prog, "-type", QLatin1String(n.text)} << "uint" << "-type" << n.base << n.result
            << QString::number(n.value) << QStringList{} << (ok ? 0 : -23)
            << (ok ? QString() : invalid.arg("-type"));
    }
    // A missing number is no failure: the default comes back with 0, where getArgString() would
    // return -19.
    QTest::newRow("number absent") << QStringList{prog, "-fw", "a"} << "uint" << "-type" << 0 << 0 << dnum
                                   << QStringList{"-fw"} << 0 << QString();
    // A value of blanks only is treated like a missing number, not like a bad one.
    QTest::newRow("number empty value") << QStringList{prog, "-type", " "} << "uint" << "-type" << 0 << 0 << dnum
                                        << QStringList{} << 0 << QString();
    QTest::newRow("number without value") << QStringList{prog, "-type"} << "uint" << "-type" << 0 << -20 << dnum
                                          << QStringList{"-type"} << -20 << needMore.arg("-type");
    QTest::newRow("number with two values") << QStringList{prog, "-type", "1", "2"} << "uint" << "-type" << 0 << -23
                                            << dnum << QStringList{} << -23 << moreParams.arg("-type");

    // Numbers glued to their key.
    QTest::newRow("attached") << QStringList{prog, "-reserve_size4K", "-fw", "a"} << "attached" << "-reserve_size" << 0
                              << 0 << "4096" << QStringList{"-fw"} << 0 << QString();
    QTest::newRow("attached drops values") << QStringList{prog, "-reserve_addr0x100", "junk"} << "attached"
                                           << "-reserve_addr" << 0 << 0 << "256" << QStringList{} << 0 << QString();
    QTest::newRow("attached absent") << QStringList{prog, "-fw", "a"} << "attached" << "-reserve_size" << 0 << 0
                                     << dnum << QStringList{"-fw"} << 0 << QString();
    // With nothing glued on, the default applies and the key is consumed without an error. Read as
    // a separate value, a bare key gives -20.
    QTest::newRow("attached bare key consumed") << QStringList{prog, "-reserve_size"} << "attached" << "-reserve_size"
                                                << 0 << 0 << dnum << QStringList{} << 0 << QString();
    QTest::newRow("attached invalid") << QStringList{prog, "-reserve_sizeX"} << "attached" << "-reserve_size" << 0
                                      << -20 << dnum << QStringList{} << -23 << invalid.arg("-reserve_size");
    // 4096 * 1048576 is 4294967296, one more than a quint32 holds.
    QTest::newRow("attached overflow") << QStringList{prog, "-reserve_size4096M"} << "attached" << "-reserve_size" << 0
                                       << -20 << dnum << QStringList{} << -23 << invalid.arg("-reserve_size");
}

void tst_ZR_ARGSPARSE::readOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, op);
    QFETCH(QString, key);
    QFETCH(int, base);
    QFETCH(int, result);
    QFETCH(QString, value);
    QFETCH(QStringList, leftover);
    QFETCH(int, errCode);
    QFETCH(QString, errText);

    // One parser for each row: both the leftovers and the remembered error build up over the reads
    // made on a parser.
    ZR_ARGSPARSE parser(args);
    int gotResult = 0;
    QString gotValue;
    if (op == "string") {
        gotResult = parser.getArgString(key, gotValue, kDefaultText);
    } else if (op == "list") {
        QStringList values{QStringLiteral("untouched")};
        gotResult = parser.getArgStringList(key, values);
        gotValue = values.join(QLatin1Char('|'));
    } else if (op == "flag") {
        gotResult = parser.getAloneArg(key) ? 1 : 0;
        gotValue = QString::number(gotResult);
    } else {
        // A preset that is neither the default nor an expected value, so rows that expect the
        // default prove it was really written.
        quint32 number = 0xDEADBEEF;
        gotResult = parser.getArgUint32(key, &number, kDefaultNumber, base, op == "attached");
        gotValue = QString::number(number);
    }

    QCOMPARE(gotResult, result);
    QCOMPARE(gotValue, value);
    QCOMPARE(sorted(parser.getUnparsedArgs()), sorted(leftover));
    QCOMPARE(parser.errorCode(), errCode);
    QCOMPARE(parser.errorText(), errText);
}

void tst_ZR_ARGSPARSE::nullOutputPointer()
{
    ZR_ARGSPARSE parser({"prog", "-type", "5"});
    // The call is refused before the key is looked up: nothing is recorded as an error and "-type"
    // can still be read.
    QCOMPARE(parser.getArgUint32("-type", nullptr, 1, 0, false), -1);
    QCOMPARE(parser.errorCode(), 0);
    QVERIFY(parser.exists("-type"));
}

void tst_ZR_ARGSPARSE::successKeepsLastError()
{
    ZR_ARGSPARSE parser({"prog", "-fw", "-out", "o.fw"});
    QString value;
    QCOMPARE(parser.getArgString("-fw", value), -20);
    QCOMPARE(parser.getArgString("-out", value), 0);
    QCOMPARE(value, QStringLiteral("o.fw"));
    // A success does not clear an earlier failure. A caller must judge each read by its return
    // value; errorCode() tells only about the last one that failed.
    QCOMPARE(parser.errorCode(), -20);
    QCOMPARE(parser.errorText(), QStringLiteral("ERROR: -fw need more params"));
}

// The way the add-file command reads its options: every known key once, then
// the leftovers are the unknown options.
void tst_ZR_ARGSPARSE::commandLineReadInTurn()
{
    ZR_ARGSPARSE parser({"infuse.exe", "-fw", "in.fw", "-out", "out.fw", "-add", "a.bin", "-type", "0x70", "-noenc",
                         "-reserve_size64K", "-bogus", "1", "-Name", "n"});
    QString fw, out, add, name;
    quint32 type = 251, size = 0;
    QCOMPARE(parser.getArgString("-fw", fw), 0);
    QCOMPARE(parser.getArgString("-out", out), 0);
    QCOMPARE(parser.getArgString("-add", add), 0);
    // "-Name" on the command line does not match "-name", so the default is used, and the -19
    // leaves errorCode() at 0 for the check at the end.
    QCOMPARE(parser.getArgString("-name", name, "default"), -19);
    QCOMPARE(parser.getArgUint32("-type", &type, 251, 0, false), 0);
    QCOMPARE(parser.getArgUint32("-reserve_size", &size, 0, 0, true), 0);
    QVERIFY(parser.getAloneArg("-noenc"));
    QVERIFY(!parser.getAloneArg("-overwrite"));

    QCOMPARE(fw, QStringLiteral("in.fw"));
    QCOMPARE(out, QStringLiteral("out.fw"));
    QCOMPARE(add, QStringLiteral("a.bin"));
    QCOMPARE(name, QStringLiteral("default"));
    QCOMPARE(type, 0x70u);
    QCOMPARE(size, 65536u);
    // Only keys are listed, not their values "n" and "1". "-Name" sorts first because upper-case
    // letters come before lower-case ones.
    QCOMPARE(sorted(parser.getUnparsedArgs()), QStringList({"-Name", "-bogus"}));
    QCOMPARE(parser.errorCode(), 0);
}

void tst_ZR_ARGSPARSE::traceRecordsOfGetArgString()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // The trace goes to trace_log.txt in the current folder, so the test moves into a temporary
    // one first.
    QVERIFY(QDir::setCurrent(dir.path()));

    ZR_ARGSPARSE parser({"prog", "-fw", "a.fw"});
    QString value;
    // Tracing is on for this one call only, which makes its entry the first record in the file and
    // its return the last.
    zrTrace().setTraceEnabled(true);
    const int result = parser.getArgString("-fw", value);
    zrTrace().setTraceEnabled(false);
    // Restored before the next check, because a failing QCOMPARE leaves the function at once and
    // later tests would run in a deleted folder.
    QDir::setCurrent(previous);
    QCOMPARE(result, 0);

    QFile log(dir.filePath("trace_log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The file is opened without text mode, so the CR LF ends are still there to split at.
    // Skipping empty parts drops the piece after the last one.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), qPrintable(text));
    QVERIFY2(lines.first().startsWith(QStringLiteral("---> ZR_ARGSPARSE::getArgString function enter tid:0x")),
             qPrintable(lines.first()));
    // Duration, thread id and time change from run to run, so only their form is checked.
    const QRegularExpression returnRecord(
        QStringLiteral("^<--- ZR_ARGSPARSE::getArgString returns 0 in \\d+ tid:0x[0-9a-f]+ time:-?\\d+$"));
    QVERIFY2(returnRecord.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    // The nested reads sit one tab deeper.
    QVERIFY(text.contains(QStringLiteral("\t---> ZR_ARGSPARSE::getArgStringList function enter")));
}

// Warnings about unknown options follow the command line, run after run;
// a glued number matches the first such key typed.
void tst_ZR_ARGSPARSE::leftoversInCommandLineOrder()
{
    // "-beta" is typed twice but is expected once, at its first place, ahead of "-alpha". "-size8"
    // is taken by the glued read and "-size4" remains.
    ZR_ARGSPARSE parser({"prog", "-zeta", "1", "-beta", "-size8", "-alpha", "x", "-size4", "-beta", "2", "-known"});
    QVERIFY(parser.getAloneArg("-known"));
    quint32 u32Size = 0;
    QCOMPARE(parser.getArgUint32("-size", &u32Size, 0, 0, true), 0);
    QCOMPARE(u32Size, 8u);
    QCOMPARE(parser.getUnparsedArgs(), QStringList({"-zeta", "-beta", "-alpha", "-size4"}));
}

QTEST_GUILESS_MAIN(tst_ZR_ARGSPARSE)
#include "tst_zr_argsparse.moc"
