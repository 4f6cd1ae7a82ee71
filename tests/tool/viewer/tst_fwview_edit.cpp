// The viewer's editing commands (remove, replace, edit) run as a process
// over images made by the tests' own encoder; each expected image is made
// by that encoder too, from the edited list of items.
#include "fw_reference.h"
#include "fw_test_image.h"
#include "console_text.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a test needs to know of one finished process. runTool fills it by position, so the order of
// the fields matters.
struct Run
{
    // Starts as the value for no exit code, so a Run that was never filled in cannot pass for a
    // success with code 0.
    int code = zr_test_process::NoExitCode;
    QString output; // standard output and error, merged
};

// Runs program in dir and waits for its result. The working directory lets the tests pass bare
// file names such as in.fw, which then appear unchanged in the messages they compare.
Run runTool(const QString &program, const QString &dir, const QStringList &arguments, const QByteArray &input = {})
{
    zr_test_process::Options options;
    options.workingDirectory = dir;
    options.mergedChannels = true;
    options.input = input;
    const zr_test_process::Result result = zr_test_process::run(program, arguments, options);
    // The warning only logs the reason. The caller's comparison of the exit code has to fail the
    // test.
    if (!result.exited())
        qWarning("%s", result.reason());
    return {result.exitCode, result.output()};
}

// Replaces the file with exactly these bytes; without the Text flag nothing is translated. An
// empty array gives an empty file and true, which is what rows without an edit list get for
// edits.json. The file is closed on return, before any tool opens it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns an empty array when the file cannot be opened, the same as for an empty file. Compare
// the result with a non-empty image, or check first that the tool succeeded.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fills in the four common fields and leaves the others at the defaults of fw_reference::Item;
// inputItems sets the special ones afterwards. With plain false the item is scrambled, where its
// type leaves that choice open.
fw_reference::Item item(quint8 type, const char *name, const QByteArray &data, bool plain = false)
{
    fw_reference::Item i;
    i.type = type;
    i.name = name;
    i.data = data;
    i.plain = plain;
    return i;
}

// Rows 0 to 5 of list, the tail at row 6.
QList<fw_reference::Item> inputItems()
{
    // The run is shorter than the data, 64 of 200 bytes, so the tests can tell a kept run from one
    // that covers all the data.
    fw_reference::Item partial = item(1, "part.bin", fw_test_image::pattern(200, 3));
    partial.runLength = 64;
    // An item with no data of its own, just a reserved address range and its name.
    fw_reference::Item reserve = item(50, "nvram", QByteArray(), true);
    reserve.reserveAddress = 0x08010000;
    reserve.reserveSize = 0x4000;
    reserve.reserveName = "nv_area";
    // Has a parameter and a text besides its data, so replacing the data also shows whether those
    // two survive.
    fw_reference::Item ext = item(60, "ext.bin", fw_test_image::pattern(300, 5));
    ext.parameters[0] = 7;
    ext.text = "ext text";
    // The order here is the row numbering that --index uses in every table below, and the expected
    // images count on it too. Moving or inserting an item means changing those numbers.
    return {item(100, "app.bin", fw_test_image::pattern(100, 1)), item(120, "cfg.ini", "name=value\n", true), partial,
            item(0x20, "dsp.bin", fw_test_image::pattern(96, 4)), reserve, ext};
}

// Encodes the items with the image's other settings at their defaults. The list holds no tail;
// build adds it, which is why six items give a row 6.
QByteArray imageOf(const QList<fw_reference::Item> &items)
{
    fw_reference::Image image;
    image.items = items;
    return image.build();
}

// CR LF, a lone LF and 0x1A among them: a stream read in text mode would
// lose or change bytes.
const QByteArray NewData = fw_test_image::pattern(60, 9) + QByteArray("\r\n\x1a\n\x1a\r\x00\xff\r\n", 10);

} // namespace

// Qt Test calls each private slot without the _data suffix once per row of its _data partner. Each
// call works in its own temporary directory, so no row depends on what another has written.
class tst_fwview_edit : public QObject
{
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void refusals_data();
    void refusals();
    void addOnlyEditEqualsInfuse_data();
    void addOnlyEditEqualsInfuse();
    void jsonResults_data();
    void jsonResults();
};

void tst_fwview_edit::edits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("edits"); // edits.json, when the row uses it
    QTest::addColumn<QByteArray>("expected");

    const QList<fw_reference::Item> in = inputItems();
    // Builds the image expected after a removal. Rows are those of the unedited list: {1, 4} drops
    // cfg.ini and nvram, while removing row 1 first would turn row 4 into ext.bin. The tool must
    // therefore resolve all selectors against the input image.
    auto without = [&](std::initializer_list<int> rows) {
        QList<fw_reference::Item> items;
        for (int i = 0; i < in.size(); ++i) {
            if (std::find(rows.begin(), rows.end(), i) == rows.end())
                items.append(in.at(i));
        }
        return imageOf(items);
    };
    // Gives the items expected after a replacement. plain has three states: -1 keeps the item's
    // own, 0 makes it scrambled, 1 makes it plain. Type, name, place, run length, parameters and
    // text stay as they were, so the comparison fails if the tool loses one. The list is a copy,
    // so in stays intact for the next row.
    auto replaced = [&](int row, const QByteArray &data, int plain = -1) {
        QList<fw_reference::Item> items = in;
        items[row].data = data;
        if (plain >= 0)
            items[row].plain = plain == 1;
        return items;
    };
    const QStringList out = {"-o", "out.fw"};

    QTest::newRow("remove by type and name") << QStringList{"remove", "in.fw", "--item", "100:app.bin"} + out
                                             << QByteArray() << without({0});
    QTest::newRow("remove two by row") << QStringList{"remove", "in.fw", "--index", "1", "--index", "4"} + out
                                       << QByteArray() << without({1, 4});
    // 0x78 is 7 * 16 + 8 = 120, the type of cfg.ini, so a hexadecimal selector must find the same
    // item as the decimal one.
    QTest::newRow("remove a type in 0x form") << QStringList{"remove", "in.fw", "--item", "0x78:cfg.ini"} + out
                                              << QByteArray() << without({1});
    QTest::newRow("remove an extended item") << QStringList{"remove", "in.fw", "--index", "5"} + out << QByteArray()
                                             << without({5});
    QTest::newRow("replace keeps place and plain state")
        << QStringList{"replace", "in.fw", "--item", "120:cfg.ini", "--data", "new.bin"} + out << QByteArray()
        << imageOf(replaced(1, NewData));
    // Rows 0 and 1 start in opposite states, app.bin scrambled and cfg.ini plain, so this option
    // and the next one each have to change something.
    QTest::newRow("replace --plain") << QStringList{"replace", "in.fw", "--index", "0", "--data", "new.bin", "--plain"} + out
                                     << QByteArray() << imageOf(replaced(0, NewData, 1));
    QTest::newRow("replace --scrambled")
        << QStringList{"replace", "in.fw", "--index", "1", "--data", "new.bin", "--scrambled"} + out << QByteArray()
        << imageOf(replaced(1, NewData, 0));
    // A data name of "-" stands for standard input. The expected image is the one for new.bin, as
    // edits() feeds the same bytes through both.
    QTest::newRow("replace from standard input")
        << QStringList{"replace", "in.fw", "--index", "0", "--data", "-"} + out << QByteArray()
        << imageOf(replaced(0, NewData));
    {
        // The run keeps its length; 70 bytes are stored in 96.
        QTest::newRow("replace type 1 keeps its run")
            << QStringList{"replace", "in.fw", "--item", "1:part.bin", "--data", "new.bin"} + out << QByteArray()
            << imageOf(replaced(2, NewData));
        // Still has the old run of 64, which fits within the 70 new bytes. The two rows below
        // change just that field.
        QList<fw_reference::Item> items = replaced(2, NewData);
        // The run covers the stored length, 96, and not the 70 bytes of data.
        items[2].runLength = 96;
        QTest::newRow("replace type 1 --scrambled: the whole data")
            << QStringList{"replace", "in.fw", "--index", "2", "--data", "new.bin", "--scrambled"} + out
            << QByteArray() << imageOf(items);
        // A type 1 item is made plain by a run of zero; its plain flag stays false in the expected
        // list.
        items[2].runLength = 0;
        QTest::newRow("replace type 1 --plain") << QStringList{"replace", "in.fw", "--index", "2", "--data", "new.bin",
                                                               "--plain"} + out
                                                << QByteArray() << imageOf(items);
    }
    QTest::newRow("replace an extended item")
        << QStringList{"replace", "in.fw", "--item", "60:ext.bin", "--data", "new.bin"} + out << QByteArray()
        << imageOf(replaced(5, NewData));
    {
        // Repeats the three steps on the list. Without app.bin the rows are cfg.ini, part.bin,
        // dsp.bin, nvram, ext.bin, so inserting at 4 puts the new item before ext.bin: an added
        // ordinary item goes ahead of the extended one, not to the end. Type 130 is the 0x82 of
        // the edit list.
        QList<fw_reference::Item> items = replaced(1, NewData);
        items.removeAt(0);
        items.insert(4, item(130, "added.bin", "added\n", true));
        QTest::newRow("edit: remove, replace, add in one pass")
            << QStringList{"edit", "in.fw"} + out + QStringList{"edits.json"}
            << QByteArray(R"({"schemaVersion": 1, "edits": [
                   {"op": "remove", "index": 0},
                   {"op": "replace", "item": "120:cfg.ini", "data": "new.bin"},
                   {"op": "add", "file": "added.bin", "type": "0x82", "noenc": true}]})")
            << imageOf(items);
    }
}

void tst_fwview_edit::edits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, edits);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The same four files are written for every row, whether or not its arguments name them, so a
    // row can use any of them without setup of its own.
    QVERIFY(writeFile(dir.filePath("in.fw"), imageOf(inputItems())));
    QVERIFY(writeFile(dir.filePath("new.bin"), NewData));
    QVERIFY(writeFile(dir.filePath("added.bin"), "added\n"));
    QVERIFY(writeFile(dir.filePath("edits.json"), edits));
    // Every row gets NewData on standard input, though just the row with "--data -" asks for it.
    const Run run = runTool(QStringLiteral(ZR_FWVIEW_PATH), dir.path(), arguments, NewData);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.output.startsWith("Edited in.fw: "), qPrintable(run.output));
    // Compares whole files, so a change in any untouched item, offset or checksum fails the row as
    // well.
    QVERIFY(readFile(dir.filePath("out.fw")) == expected);
    // The tool's own check must also accept what it wrote, not just match the tests' encoder.
    const Run verify = runTool(QStringLiteral(ZR_FWVIEW_PATH), dir.path(), {"verify", "out.fw"});
    QCOMPARE(verify.code, 0);
}

void tst_fwview_edit::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("edits");
    QTest::addColumn<int>("code");
    // Takes the complete merged output, so an extra line fails the row. Qt Test turns the string
    // literals streamed here into QString; other columns need a value of exactly their declared
    // type, hence the explicit QByteArray().
    QTest::addColumn<QString>("output");

    const QStringList out = {"-o", "out.fw"};
    QTest::newRow("no such item") << QStringList{"remove", "in.fw", "--item", "100:none.bin"} + out << QByteArray()
                                  << -19 << "ERROR: --item 100:none.bin: no such item\n";
    QTest::newRow("no such row") << QStringList{"remove", "in.fw", "--index", "9"} + out << QByteArray() << -19
                                 << "ERROR: --index 9: no such item\n";
    // The six items take rows 0 to 5, so 6 exists but is protected, while 9 above is past the end.
    // The two cases have different codes, -1 and -19.
    QTest::newRow("the tail record") << QStringList{"remove", "in.fw", "--index", "6"} + out << QByteArray() << -1
                                     << "ERROR: --index 6: the tail record cannot be removed\n";
    QTest::newRow("the tail record by name") << QStringList{"remove", "in.fw", "--item", "255:tail.bin"} + out
                                             << QByteArray() << -1
                                             << "ERROR: --item 255:tail.bin: the tail record cannot be removed\n";
    // Both selectors lead to row 0. The error names the later one, which found the item already
    // taken.
    QTest::newRow("one item selected twice")
        << QStringList{"remove", "in.fw", "--index", "0", "--item", "100:app.bin"} + out << QByteArray() << -1
        << "ERROR: --item 100:app.bin: this item is selected twice\n";
    QTest::newRow("no selector") << QStringList{"remove", "in.fw"} + out << QByteArray() << -19
                                 << "ERROR: remove needs at least one --item or --index\n";
    QTest::newRow("not a selector") << QStringList{"remove", "in.fw", "--item", "app.bin"} + out << QByteArray()
                                    << -20
                                    << "ERROR: --item must be TYPE:NAME with TYPE from 0 to 255, not \"app.bin\"\n";
    // Row 3 was made with type 0x20, which the message prints in decimal as 32.
    QTest::newRow("chip rule type with --plain")
        << QStringList{"replace", "in.fw", "--index", "3", "--data", "new.bin", "--plain"} + out << QByteArray() << -1
        << "ERROR: --index 3: type 32 is scrambled or plain by the chip name, not by choice\n";
    QTest::newRow("extended item --scrambled")
        << QStringList{"replace", "in.fw", "--index", "5", "--data", "new.bin", "--scrambled"} + out << QByteArray()
        << -1 << "ERROR: --index 5: extended items are always stored plain\n";
    // Steps count from 0, so edits[1] is the add. Its name overrides the file name new.bin and
    // collides with cfg.ini, which the first step left in place. That step succeeded, yet there
    // must be no output file.
    QTest::newRow("edit: a later step fails, nothing is written")
        << QStringList{"edit", "in.fw"} + out + QStringList{"edits.json"}
        << QByteArray(R"({"schemaVersion": 1, "edits": [{"op": "remove", "index": 0},
                         {"op": "add", "file": "new.bin", "type": 120, "name": "cfg.ini"}]})")
        << -32 << "ERROR: edits.json: edits[1] (add): add 120:cfg.ini: an item with that type and name exists\n";
    QTest::newRow("edit: newer schema") << QStringList{"edit", "in.fw"} + out + QStringList{"edits.json"}
                                        << QByteArray(R"({"schemaVersion": 2, "edits": []})") << -50
                                        << "ERROR: edits.json: schemaVersion 2 is newer than supported (1)\n";
}

void tst_fwview_edit::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, edits);
    QFETCH(int, code);
    QFETCH(QString, output);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("in.fw"), imageOf(inputItems())));
    QVERIFY(writeFile(dir.filePath("new.bin"), NewData));
    QVERIFY(writeFile(dir.filePath("edits.json"), edits));
    const Run run = runTool(QStringLiteral(ZR_FWVIEW_PATH), dir.path(), arguments);
    QCOMPARE(run.output, output);
    // The table holds the tool's negative result codes. A process exit status cannot carry those
    // on every platform (POSIX keeps eight bits), so the expected value goes through the mapping
    // first.
    QCOMPARE(run.code, console_text::exitCodeOf(code));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.fw")));
}

void tst_fwview_edit::addOnlyEditEqualsInfuse_data()
{
    QTest::addColumn<QByteArray>("edits");
    // The options that ask zr_infuse for the same item as the edit list in the row. In the raw
    // string \t is a JSON escape and in the ordinary literal a C++ one, so both tools receive a
    // real tab.
    QTest::addColumn<QStringList>("infuseOptions");
    // A reserved area with -noenc.
    QTest::newRow("reserved area, plain") << QByteArray(R"({"schemaVersion": 1, "edits": [
        {"op": "add", "file": "add.bin", "type": 50, "name": "area", "noenc": true,
         "reserveAddress": 4096, "reserveSize": 8192, "reserveName": "nv2"}]})")
                                          << QStringList{"-type", "50", "-name", "area", "-noenc", "-reserve_addr",
                                                         "4096", "-reserve_size", "8192", "-reserve_name", "nv2"};
    // zr_infuse trims its option values; an edit file's names are taken
    // the same way.
    QTest::newRow("names with blanks at either end")
        << QByteArray(R"({"schemaVersion": 1, "edits": [
            {"op": "add", "file": "add.bin", "type": 50, "name": " spaced ",
             "reserveAddress": 4096, "reserveSize": 8192, "reserveName": " nv2\t"}]})")
        << QStringList{"-type", "50", "-name", " spaced ", "-reserve_addr", "4096", "-reserve_size", "8192",
                       "-reserve_name", " nv2\t"};
}

// Uses zr_infuse as the reference instead of the tests' encoder: adding one item through an edit
// list must give the same file, byte for byte. Both tools read the same in.fw and write to
// different names.
void tst_fwview_edit::addOnlyEditEqualsInfuse()
{
    QFETCH(QByteArray, edits);
    QFETCH(QStringList, infuseOptions);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("in.fw"), imageOf(inputItems())));
    QVERIFY(writeFile(dir.filePath("add.bin"), NewData));
    QVERIFY(writeFile(dir.filePath("edits.json"), edits));
    const Run edit = runTool(QStringLiteral(ZR_FWVIEW_PATH), dir.path(), {"edit", "in.fw", "-o", "edit.fw", "edits.json"});
    // Both exit codes are checked before the files are compared, because readFile returns an empty
    // array for a missing file and two missing outputs would be equal.
    QCOMPARE(edit.code, 0);
    const Run infuse = runTool(QStringLiteral(ZR_INFUSE_PATH), dir.path(),
                               QStringList{"-fw", "in.fw", "-out", "infuse.fw", "-add", "add.bin"} + infuseOptions);
    QCOMPARE(infuse.code, 0);
    QVERIFY(readFile(dir.filePath("edit.fw")) == readFile(dir.filePath("infuse.fw")));
}

void tst_fwview_edit::jsonResults_data()
{
    // With --json the document goes to standard output and the lines to
    // standard error; each document carries the one schema version.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("damageAt"); // a byte flipped in the input, -1 for none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("failedCheck");
    QTest::newRow("verify, accepted") << QStringList{"verify", "in.fw", "--json"} << -1 << 0 << QString();
    // Byte 20 lies in the header, so the failure is expected there, before the table and data
    // checks have run.
    QTest::newRow("verify, header CRC") << QStringList{"verify", "in.fw", "--json"} << 20 << -1 << "header-crc";
    // Seven heads end at byte 624: the data starts at 1024.
    QTest::newRow("verify, table CRC") << QStringList{"verify", "in.fw", "--json"} << 520 << -1 << "table-crc";
    // Three bytes into the data area, which leaves the header and table intact, so the last check
    // is the one to fail.
    QTest::newRow("verify, data CRC") << QStringList{"verify", "in.fw", "--json"} << 1027 << -1 << "data-crc";
    QTest::newRow("remove") << QStringList{"remove", "in.fw", "-o", "out.fw", "--index", "0", "--json"} << -1 << 0
                            << QString();
    QTest::newRow("remove, no such item")
        << QStringList{"remove", "in.fw", "-o", "out.fw", "--index", "9", "--json"} << -1 << -19 << QString();
}

void tst_fwview_edit::jsonResults()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, damageAt);
    QFETCH(int, code);
    QFETCH(QString, failedCheck);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The damage goes into an image that was valid, so the flipped bit is the sole reason for a
    // failed check. XOR with 0x40 changes the byte whatever its value. damageAt has to lie within
    // the image.
    QByteArray image = imageOf(inputItems());
    if (damageAt >= 0)
        image[damageAt] = char(image.at(damageAt) ^ 0x40);
    QVERIFY(writeFile(dir.filePath("in.fw"), image));
    // Calls the process helper directly, not runTool, which merges the channels and would mix the
    // tool's lines into the JSON text.
    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, console_text::exitCodeOf(code));
    QVERIFY(!run.standardError.isEmpty()); // the command's own line
    QJsonParseError error;
    // Parses all of standard output, so stray text around the document is a parse error too. A
    // failed parse gives an empty object, which is harmless until the next line reports it.
    const QJsonObject root = QJsonDocument::fromJson(run.standardOutput, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, run.standardOutput.constData());
    QCOMPARE(root.value("schemaVersion").toInt(), 1);
    QCOMPARE(root.value("command").toString(), arguments.first());
    QCOMPARE(root.value("ok").toBool(), code == 0);
    // The document carries the negative code itself, unlike the exit status, which was compared
    // after mapping.
    QCOMPARE(root.value("code").toInt(), code);
    if (arguments.first() != QLatin1String("verify"))
        return;
    // Every check in its order: passed up to the failed one, none after it.
    const QStringList order = {"image-too-short", "tail-marker", "tail-key-crc", "tail-magic", "header-crc",
                               "image-size", "version", "table-range", "table-crc", "head-range", "scramble-run",
                               "data-crc"};
    const QJsonArray checks = root.value("checks").toArray();
    // Compared before the loop, which visits the names in order and would not notice extra entries
    // at the end.
    QCOMPARE(checks.size(), order.size());
    QString expected = QStringLiteral("pass");
    for (int i = 0; i < order.size(); ++i) {
        const QJsonObject check = checks.at(i).toObject();
        QCOMPARE(check.value("check").toString(), order.at(i));
        // With header-crc, the fifth name, four checks must pass, one fail and the remaining seven
        // be not-run. An empty failedCheck matches no name, so all twelve must pass.
        if (order.at(i) == failedCheck) {
            QCOMPARE(check.value("result").toString(), QStringLiteral("fail"));
            expected = QStringLiteral("not-run");
            continue;
        }
        QCOMPARE(check.value("result").toString(), expected);
    }
    if (!failedCheck.isEmpty())
        QCOMPARE(root.value("failure").toObject().value("check").toString(), failedCheck);
}

// Runs without a GUI application object, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_fwview_edit)
#include "tst_fwview_edit.moc"
