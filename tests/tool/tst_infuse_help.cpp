// --help and --version of the add-file tool, run as a process: they answer
// on standard output with exit status 0 wherever they stand on the command
// line, and the command does not run.
#include "console_text.h"
#include "translation_catalogue.h"
#include "zr_test_process.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs the built tool in a fresh folder once per table row and checks what it answers to a help or
// version request. Each row gives the command line, the locale, texts the output must hold and
// texts it must not. The test function writes small input files, starts the tool there, then
// compares exit status and output and looks for an output file that should not exist.
class tst_infuse_help : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

// Qt Test calls this before answers() and then runs answers() once for each row. Values must be
// streamed in the order of the columns, and the column names and types must match the QFETCH
// lines.
void tst_infuse_help::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected"); // texts the output holds
    QTest::addColumn<QStringList>("absent");   // texts it must not hold

    // A language that is not Chinese. Qt on Windows ignores LANG=C.UTF-8 and
    // asks the system instead.
#ifdef Q_OS_WIN
    const QString neutral = QStringLiteral("en_GB.UTF-8");
#else
    const QString neutral = QStringLiteral("C.UTF-8");
#endif
    // The exit code line shows the modulo rule: -19 becomes 256 - 19 = 237.
    const QStringList english{"\nzr_infuse - add a file to an FW image\nUsage:\n",
                              "\t -name  name of the item in the FW file, at most 16 characters;\n",
                              "\t -overwrite ", "\t -reserve_addr ", "\t -reserve_size ", "\t -reserve_name ",
                              "default 251", "Exit codes", "\t -19 (237)  "};
    QTest::newRow("help") << QStringList{"--help"} << "en_US.UTF-8" << english << QStringList{"<-noenc>"};
    QTest::newRow("-h after options") << QStringList{"-fw", "in.fw", "-out", "out.fw", "-h"} << neutral << english
                                      << QStringList();
    QTest::newRow("help wins over an unknown option")
        << QStringList{"-bogus", "1", "--help"} << neutral << english << QStringList{"警告", "-bogus"};
    // In a Chinese locale every text is the committed catalogue's.
    auto chinese = [](const char *source) { return translation_catalogue::chinese("ZR_Infuse", QString::fromUtf8(source)); };
    // The absent list holds English originals of translated texts, so a help text that is only
    // partly translated fails too.
    QTest::newRow("help, Chinese system")
        << QStringList{"--help"} << "zh_CN.UTF-8"
        << QStringList{"\n" + chinese("%1 - add a file to an FW image\n").arg("zr_infuse") + chinese("Usage:\n"),
                       chinese("\t -fw    the FW file to add the file to\n"), chinese("\t -out   output file\n"),
                       chinese("\t -noenc do not scramble the added file\n"), chinese("\t -add   file to add to the FW file\n"),
                       chinese("\t -type  type of the added file\n"),
                       chinese("\t -reserve_name name of the reserved area, at most 12 bytes (type 50 only, required there)\n"),
                       chinese("Exit codes (exit status = code modulo 256):\n"),
                       chinese("\t -19 (237)  a required option is absent; the item to replace does not exist\n")}
        << QStringList{"Exit codes", "default 251", "Usage"};
    // The line break belongs to the expected text: without it, a longer version number that merely
    // starts with ZR_VERSION would match as well.
    QTest::newRow("version") << QStringList{"--version"} << neutral << QStringList{"zr_infuse " ZR_VERSION "\n"}
                             << QStringList{"Usage"};
    QTest::newRow("-v after a whole command")
        << QStringList{"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin", "-v"} << neutral
        << QStringList{"zr_infuse " ZR_VERSION "\n"} << QStringList{"错误"};
    QTest::newRow("the first of the two wins")
        << QStringList{"--version", "--help"} << neutral << QStringList{"zr_infuse " ZR_VERSION "\n"}
        << QStringList{"Usage"};
}

void tst_infuse_help::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The rows name their files relative to this folder, so in.fw and add.bin exist when the tool
    // starts.
    QFile input(dir.filePath("in.fw"));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write("not an image");
    input.close();
    QFile add(dir.filePath("add.bin"));
    QVERIFY(add.open(QIODevice::WriteOnly));
    add.write("data");
    add.close();

    zr_test_process::Options options;
    // These variables take precedence over LANG; if one were inherited from the caller, the row's
    // locale would have no effect.
    options.environment.remove("LC_ALL");
    options.environment.remove("LC_MESSAGES");
    options.environment.remove("LANGUAGE");
    options.environment.insert("LANG", lang);
    options.workingDirectory = dir.path();
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_INFUSE_PATH), arguments, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);
    const QString output = run.output();
    // The texts name the program as it was started ("zr_infuse.exe" on Windows).
    const QString program = QFileInfo(QStringLiteral(ZR_INFUSE_PATH)).fileName();
    // Each text is a copy because it is rewritten: "\nzr_infuse - add" becomes "\nzr_infuse.exe -
    // add" on Windows. The trailing blank limits the replacement to the name as a whole word.
    for (QString text : expected) {
        text.replace(QLatin1String("zr_infuse "), program + QLatin1Char(' '));
        QVERIFY2(output.contains(text), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(text, output)));
    }
    for (const QString &text : absent)
        QVERIFY2(!output.contains(text), qPrintable(QStringLiteral("unexpected \"%1\" in:\n%2").arg(text, output)));
    // This carries weight for the rows that pass -out out.fw; the others never name that file.
    QVERIFY(!QFileInfo::exists(dir.filePath("out.fw")));
}

QTEST_GUILESS_MAIN(tst_infuse_help)
#include "tst_infuse_help.moc"
