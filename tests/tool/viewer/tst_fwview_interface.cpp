// The viewer as scripts drive it: every command's exit code as the README
// lists it, exactly one JSON document on standard output with --json on any
// path, standard output that cannot be written, empty paths, and file names
// that are not text in the locale's encoding.
#include "console_text.h"
#include "fw_reference.h"
#include "fw_test_image.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// Opening for writing truncates an existing file, and a short write counts as failure. The file is
// closed when the function returns, so the bytes are there before a caller starts the tool.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets just the type, name and data; the other fields of the reference item keep their defaults.
fw_reference::Item item(quint8 type, const char *name, const QByteArray &data)
{
    fw_reference::Item i;
    i.type = type;
    i.name = name;
    i.data = data;
    return i;
}

// Rows 0 and 1, the tail at row 2.
QByteArray inputImage(int seed = 1)
{
    // The seed reaches only the 300 bytes of app.bin. Images built with seeds 1 and 2 therefore
    // hold the same cfg.ini and differ in row 0, which gives the diff rows their "different" case.
    fw_reference::Image image;
    image.items = {item(100, "app.bin", fw_test_image::pattern(300, seed)), item(120, "cfg.ini", "name=value\n")};
    return image.build();
}

// Json demands one complete JSON object, Empty demands zero bytes, and Text asks only that the
// output does not start with a brace. A refusal that prints nothing on standard output thus passes
// as Text too.
enum class Out { Json, Empty, Text };

} // namespace

// QFETCH and addColumn carry the enum in a QVariant, which needs this registration. It specialises
// a Qt template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Out)

class tst_fwview_interface : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: it calls the _data slot first, then the slot without the
    // suffix once for each row, so the two names must stay paired.
    void commands_data();
    void commands();
    void standardOutputFull_data();
    void standardOutputFull();
    void namesThatAreNoText_data();
    void namesThatAreNoText();
    void imageToStandardOutput_data();
    void imageToStandardOutput();
};

void tst_fwview_interface::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code"); // the tool's result; diff's statuses as they are
    QTest::addColumn<Out>("out");  // what standard output holds

    // Appended with +, which binds tighter than <<, so each argument list is complete before it
    // goes into the row.
    const QStringList o = {"-o", "out.fw"};
    QTest::newRow("list") << QStringList{"list", "in.fw"} << 0 << Out::Text;
    QTest::newRow("list --json") << QStringList{"list", "in.fw", "--json"} << 0 << Out::Json;
    QTest::newRow("--json before the command") << QStringList{"--json", "list", "in.fw"} << 0 << Out::Json;
    // A failure must still produce its JSON document, so these rows cover errors met while reading
    // the image as well as errors in the command line itself.
    QTest::newRow("list of a missing file, --json") << QStringList{"list", "missing.fw", "--json"} << -1 << Out::Json;
    QTest::newRow("list without an image, --json") << QStringList{"list", "--json"} << -19 << Out::Json;
    QTest::newRow("unknown option, --json") << QStringList{"verify", "in.fw", "--bogus", "--json"} << -1 << Out::Json;
    QTest::newRow("unknown command, --json") << QStringList{"--json", "bogus"} << -1 << Out::Json;
    QTest::newRow("help, --json") << QStringList{"help", "--json"} << 0 << Out::Json;
    QTest::newRow("verify") << QStringList{"verify", "in.fw"} << 0 << Out::Text;
    QTest::newRow("verify, damaged, --json") << QStringList{"verify", "damaged.fw", "--json"} << -1 << Out::Json;
    QTest::newRow("remove, --json") << QStringList{"remove", "in.fw", "--index", "0", "--json"} + o << 0 << Out::Json;
    QTest::newRow("remove, no such row, --json")
        << QStringList{"remove", "in.fw", "--index", "5", "--json"} + o << -19 << Out::Json;
    // Row 2 exists but is the tail, so the refusal is -1; the row above asks for index 5, which
    // does not exist, and gets -19.
    QTest::newRow("replace of the tail row")
        << QStringList{"replace", "in.fw", "--index", "2", "--data", "new.bin"} + o << -1 << Out::Text;
    QTest::newRow("replace, --index twice")
        << QStringList{"replace", "in.fw", "--index", "0", "--index", "1", "--data", "new.bin"} + o << -23
        << Out::Text;
    QTest::newRow("replace, --item and --index")
        << QStringList{"replace", "in.fw", "--item", "100:app.bin", "--index", "1", "--data", "new.bin"} + o << -1
        << Out::Text;
    // The list already holds "-o a.fw" and o adds "-o out.fw", which makes the option appear
    // twice. A repeated option ends with -23, as the repeated --index does.
    QTest::newRow("replace, -o twice")
        << QStringList{"replace", "in.fw", "--index", "0", "--data", "new.bin", "-o", "a.fw"} + o << -23 << Out::Text;
    QTest::newRow("replace, no data file")
        << QStringList{"replace", "in.fw", "--index", "0", "--data", "none.bin"} + o << 5 << Out::Text;
    QTest::newRow("extract, --index twice")
        << QStringList{"extract", "in.fw", "--index", "0", "--index", "1", "-o", "x.bin"} << -23 << Out::Text;
    QTest::newRow("extract, not a number") << QStringList{"extract", "in.fw", "--index", "x", "-o", "x.bin"} << -20
                                           << Out::Text;
    // Row 1 is the text item, so standard output holds "name=value" and not a report.
    QTest::newRow("extract, -o -") << QStringList{"extract", "in.fw", "--index", "1", "-o", "-"} << 0 << Out::Text;
    QTest::newRow("unpack into an empty path") << QStringList{"unpack", "in.fw", ""} << -1 << Out::Text;
    QTest::newRow("remove, empty output path") << QStringList{"remove", "in.fw", "--index", "0", "-o", ""} << -20
                                               << Out::Text;
    QTest::newRow("pack of no folder") << QStringList{"pack", "nothing"} + o << -1 << Out::Text;
    // The options stand between the image and the edit file here, so the row also needs positional
    // arguments to be recognised after an option.
    QTest::newRow("edit, newer edit file") << QStringList{"edit", "in.fw"} + o + QStringList{"newer.json"} << -50
                                           << Out::Text;
    // diff has statuses of its own: 0 for equal images, 1 for different ones and 2 when it could
    // not compare, be it for a missing file or for bad usage.
    QTest::newRow("diff, the same") << QStringList{"diff", "in.fw", "in.fw"} << 0 << Out::Text;
    QTest::newRow("diff, different") << QStringList{"diff", "in.fw", "other.fw"} << 1 << Out::Text;
    QTest::newRow("diff, missing, --json") << QStringList{"diff", "in.fw", "missing.fw", "--json"} << 2 << Out::Json;
    QTest::newRow("diff, same, --json") << QStringList{"diff", "in.fw", "in.fw", "--json"} << 0 << Out::Json;
    QTest::newRow("diff, bad usage") << QStringList{"diff", "in.fw"} << 2 << Out::Empty;
}

void tst_fwview_interface::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(Out, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray damaged = inputImage();
    // Flipping the lowest bit always changes the byte and leaves the image's length as it was, so
    // verify can find the damage only from the content. The position is counted from the end and
    // needs an image of at least 200 bytes.
    damaged[damaged.size() - 200] = char(damaged.at(damaged.size() - 200) ^ 1);
    QVERIFY(writeFile(dir.filePath("in.fw"), inputImage()));
    QVERIFY(writeFile(dir.filePath("other.fw"), inputImage(2)));
    QVERIFY(writeFile(dir.filePath("damaged.fw"), damaged));
    QVERIFY(writeFile(dir.filePath("new.bin"), "new data\n"));
    // The edit list is empty, so only the schema version can cause the refusal;
    // imageToStandardOutput() has version 1 accepted.
    QVERIFY(writeFile(dir.filePath("newer.json"), R"({"schemaVersion": 2, "edits": []})"));

    zr_test_process::Options options;
    // The rows use bare file names, which resolve in this folder; whatever a command writes there
    // goes away with it.
    options.workingDirectory = dir.path();
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    // Checked before the exit code, which is only a placeholder when the child did not start,
    // crashed or hung.
    QVERIFY2(run.exited(), run.reason());
    // Searched in the whole list because --json may come before the command.
    const bool diff = arguments.contains("diff");
    // A result of -19 arrives as 237 on POSIX, which keeps the low 8 bits, and as -19 on Windows.
    // The statuses of diff are compared unchanged.
    QCOMPARE(run.exitCode, diff ? code : console_text::exitCodeOf(code));
    // Qt's own warnings never reach the user.
    QVERIFY2(!run.standardError.contains("QDir") && !run.standardError.contains("QFile"), run.standardError.constData());
    switch (out) {
    case Out::Empty:
        QCOMPARE(run.standardOutput, QByteArray());
        break;
    case Out::Text:
        QVERIFY(!run.standardOutput.trimmed().startsWith('{'));
        break;
    case Out::Json: {
        QJsonParseError error;
        // The parser reports an error for anything but white space after the document, so a second
        // document or a stray line of text fails here.
        const QJsonDocument document = QJsonDocument::fromJson(run.standardOutput, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), run.standardOutput.constData());
        const QJsonObject root = document.object();
        QCOMPARE(root.value("schemaVersion").toInt(), 1);
        QVERIFY(root.value("command").isString());
        QCOMPARE(root.value("ok").toBool(), code == 0);
        // The document carries the full result even where the exit code is cut: -19 here, 237 as
        // the POSIX exit code.
        QCOMPARE(root.value("code").toInt(), code);
        QVERIFY(root.value("message").isString());
        QVERIFY(!run.standardError.trimmed().startsWith('{'));
        break;
    }
    }
}

void tst_fwview_interface::standardOutputFull_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::newRow("verify") << QStringList{"verify", "in.fw"} << -4;
    QTest::newRow("list --json") << QStringList{"list", "in.fw", "--json"} << -4;
    // The image itself goes to out.fw, so what cannot be written is the JSON report; in the
    // extract row it is the item's data.
    QTest::newRow("remove --json") << QStringList{"remove", "in.fw", "--index", "0", "-o", "out.fw", "--json"} << -4;
    QTest::newRow("extract -o -") << QStringList{"extract", "in.fw", "--index", "0", "-o", "-"} << -4;
    QTest::newRow("diff") << QStringList{"diff", "in.fw", "other.fw"} << 2;
}

void tst_fwview_interface::standardOutputFull()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: a device that is always full");
#else
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    if (::geteuid() != 0)
        QSKIP("root only: makes its own full device node");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("in.fw"), inputImage()));
    QVERIFY(writeFile(dir.filePath("other.fw"), inputImage(2)));
    // A device node like the system's full device, inside the test's own folder.
    const QByteArray full = QFile::encodeName(dir.filePath("full"));
    // Opening the node succeeds and writing to it fails for lack of space, so the tool meets the
    // error only once it writes. Creating a device node needs root, hence the skip above.
    QVERIFY2(::mknod(full.constData(), S_IFCHR | 0600, makedev(1, 7)) == 0, std::strerror(errno));
    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    // run() opens this in append mode. Nothing comes back in standardOutput, so the checks below
    // rely on the exit code and standard error.
    options.standardOutputFile = dir.filePath("full");
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    QVERIFY2(run.exited(), run.reason());
    // Looking at the first argument is enough here, as each row starts with its command.
    QCOMPARE(run.exitCode, arguments.first() == "diff" ? code : console_text::exitCodeOf(code));
    QVERIFY2(run.standardError.contains("standard output: No space left on device"), run.standardError.constData());
#endif
}

void tst_fwview_interface::namesThatAreNoText_data()
{
    // Byte arrays, since a QString could not hold these names unchanged.
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("shown"); // the name as the refusal shows it
    QTest::newRow("verify a name in Latin-1") << QByteArrayList{"verify", "caf\xe9.fw"} << QByteArray("caf\\xe9.fw");
    QTest::newRow("an output name of a lone byte")
        << QByteArrayList{"remove", "in.fw", "--index", "0", "-o", "out\xff.fw"} << QByteArray("out\\xff.fw");
    QTest::newRow("an output name of another lone byte")
        << QByteArrayList{"remove", "in.fw", "--index", "0", "-o", "out\xfe.fw"} << QByteArray("out\\xfe.fw");
}

void tst_fwview_interface::namesThatAreNoText()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: Windows names are wide text");
#else
    // A name in bytes that are no UTF-8 cannot be carried through the
    // locale's encoding: it is refused before anything is read or written,
    // and no file under another name appears.
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("in.fw"), inputImage()));
    // Built from bytes and created with open(), because QFile would encode the name. The file
    // holds a valid image: a missing file also ends with -1, so verify must not be able to fail
    // for that reason.
    const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.fw";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    const QByteArray image = inputImage();
    QVERIFY(::write(fd, image.constData(), size_t(image.size())) == image.size());
    ::close(fd);
    // The raw bytes reach the tool through the shell: QProcess would pass
    // them through the locale's encoding.
    QString script = QStringLiteral("exec \"$0\"");
    // Each byte becomes a backslash, a zero and three octal digits, the form printf's %b decodes:
    // "v" (0x76) gives \0166 and the byte 0xe9 gives \0351. Going through uchar keeps bytes above
    // 0x7f from turning into large numbers where char is signed.
    for (const QByteArray &argument : arguments) {
        QString octal;
        for (const char c : argument)
            octal += QStringLiteral("\\0%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
        // The double quotes keep the decoded bytes one argument. Command substitution drops
        // trailing newlines, so an argument must not end in one.
        script += QStringLiteral(" \"$(printf '%b' '%1')\"").arg(octal);
    }
    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    // The refusal is then found in standardOutput, whichever stream the tool used.
    options.mergedChannels = true;
    // The word after the script becomes $0, so the tool's path needs no quoting inside it. exec
    // replaces the shell, which makes the exit code the tool's own.
    const zr_test_process::Result run =
        zr_test_process::run(QStringLiteral("/bin/sh"), {"-c", script, QStringLiteral(ZR_FWVIEW_PATH)}, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(-1));
    QVERIFY2(run.standardOutput.contains(shown), run.standardOutput.constData());
    // Listed by the system: Qt cannot name a file that is no text either.
    QByteArrayList left;
    // If the folder cannot be opened, the list stays empty and the comparison below fails.
    if (DIR *folder = ::opendir(QFile::encodeName(dir.path()).constData())) {
        while (const dirent *entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                left.append(entry->d_name);
        }
        ::closedir(folder);
    }
    ::unlink(latin1.constData()); // QTemporaryDir cannot remove it
    // readdir() promises no order, so the names are sorted to match the expected list.
    std::sort(left.begin(), left.end());
    // Both input files must remain and nothing may join them: an output written under the raw or
    // an altered name would show up as a third entry.
    QCOMPARE(left, (QByteArrayList{"caf\xe9.fw", "in.fw"}));
#endif
}

void tst_fwview_interface::imageToStandardOutput_data()
{
    // "-o -" sends the image to standard output, the same bytes as into a
    // file, and the command's line to standard error; a file named "-" is
    // written as "./-".
    QTest::addColumn<QStringList>("command"); // without -o
    QTest::newRow("remove") << QStringList{"remove", "in.fw", "--index", "0"};
    QTest::newRow("replace") << QStringList{"replace", "in.fw", "--index", "1", "--data", "new.bin"};
    QTest::newRow("edit") << QStringList{"edit", "in.fw", "edits.json"};
    QTest::newRow("pack") << QStringList{"pack", "folder"};
}

void tst_fwview_interface::imageToStandardOutput()
{
    QFETCH(QStringList, command);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("in.fw"), inputImage()));
    QVERIFY(writeFile(dir.filePath("new.bin"), "new data\n"));
    QVERIFY(writeFile(dir.filePath("edits.json"), R"({"schemaVersion": 1, "edits": [{"op": "remove", "index": 1}]})"));
    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    // Runs for every row, though only pack reads the folder.
    const zr_test_process::Result unpack =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), {"unpack", "in.fw", "folder"}, options);
    QVERIFY2(unpack.exitedWith(0), unpack.reason());

    // This run gives the reference bytes. The piped run repeats the same command on the same
    // inputs, so the output has to be the same from one run to the next.
    const zr_test_process::Result toFile =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), command + QStringList{"-o", "./-"}, options);
    QVERIFY2(toFile.exitedWith(0), toFile.standardOutput.constData());
    QFile named(dir.filePath("-"));
    QVERIFY(named.open(QIODevice::ReadOnly));
    const QByteArray expected = named.readAll();
    // Keeps two empty or cut-off outputs from passing as equal.
    QVERIFY(expected.size() > 512);

    const zr_test_process::Result piped =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), command + QStringList{"-o", "-"}, options);
    QVERIFY2(piped.exitedWith(0), piped.standardError.constData());
    // The whole stream is compared, so a report line mixed into the image would fail; that line is
    // looked for on standard error instead.
    QVERIFY(piped.standardOutput == expected);
    QVERIFY(piped.standardError.contains("standard output"));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_fwview_interface)
#include "tst_fwview_interface.moc"
