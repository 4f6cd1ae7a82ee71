// The editor's own inputs, edit files and pack manifests, as someone who
// means harm writes them: each is refused whole, with the edit or item and
// the key it names, and nothing is written.
#include "console_text.h"
#include "fw_reference.h"
#include "fw_test_image.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

// Both fields come from one process run by runTool. The tests judge the tool only by these and by
// the files it leaves on disk.
struct Run
{
    int code = zr_test_process::NoExitCode;
    QString output; // standard output and error, merged
};

// Runs the tool as a separate process with dir as its working directory, so relative paths in the
// arguments start there. What is passed as input goes to its standard input.
Run runTool(const QString &dir, const QStringList &arguments, const QByteArray &input = {})
{
    zr_test_process::Options options;
    options.workingDirectory = dir;
    // Merging lets a test that counts lines or looks at how the output starts see what the tool
    // writes to either channel.
    options.mergedChannels = true;
    options.input = input;
    const zr_test_process::Result result = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    // A run that did not exit is only warned about here. The result is still returned, so the
    // caller's own checks on code and output decide the test.
    if (!result.exited())
        qWarning("%s", result.reason());
    return {result.exitCode, result.output()};
}

// Succeeds only when every byte was accepted. The file closes as the function returns, so buffered
// bytes are flushed before a tool run that reads them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets these three fields and leaves the others at their defaults. The name is a C string, so it
// ends at its first NUL, but other raw bytes such as ff can be passed.
fw_reference::Item item(quint8 type, const char *name, const QByteArray &data)
{
    fw_reference::Item i;
    i.type = type;
    i.name = name;
    i.data = data;
    return i;
}

// The rows below rely on this order: index 0 is 100:app.bin and index 1 is 120:cfg.ini. Changing
// the items changes what those selectors mean.
QByteArray inputImage()
{
    fw_reference::Image image;
    image.items = {item(100, "app.bin", fw_test_image::pattern(100, 1)), item(120, "cfg.ini", "name=value\n")};
    return image.build();
}

// An edit file of one edit.
QByteArray edits(const char *edit)
{
    // The edit is pasted in as text and not parsed, so malformed JSON or a value of the wrong kind
    // reaches the tool unchanged. For example, edits("[1]") makes the first entry an array. An
    // error in the edit is therefore reported under edits[0].
    return QByteArray(R"({"schemaVersion": 1, "edits": [)") + edit + "]}";
}

// A manifest of one item, whose fields the row gives; top-level fields may
// be replaced or added.
QByteArray manifest(const char *itemFields, const char *top = nullptr)
{
    // A given top replaces all five default fields and is not merged with them, so it must repeat
    // those it wants to keep. It ends without a comma, because the next line adds one before
    // "items".
    const QByteArray header = top ? QByteArray(top)
                                  : QByteArray(R"("packageKey": 4660, "magic": "ZRFW", "chipName": "chip", )"
                                               R"("version": 3, "alignment": 0)");
    return QByteArray(R"({"format": "zr_fwview folder", "formatVersion": 1, )") + header + R"(, "items": [{)"
           + itemFields + "}]}";
}

// A folder "work" that holds the image, the files an edit may read and the
// edit file; "outside.bin" lies beside it, outside.
struct Workspace
{
    // The folder goes away with the Workspace. As each test row makes its own, an out.fw from an
    // earlier row cannot upset a later check that none exists.
    QTemporaryDir dir;
    QString work;

    // Stops at the first step that fails. The folder work has to be made before the files and
    // dir.d that go into it; dir.d is there for the rows that name a folder where a file is
    // wanted.
    bool make()
    {
        work = dir.filePath(QStringLiteral("work"));
        return dir.isValid() && QDir(dir.path()).mkdir(QStringLiteral("work"))
               && writeFile(dir.filePath(QStringLiteral("outside.bin")), "outside\n")
               && writeFile(work + QStringLiteral("/in.fw"), inputImage())
               && writeFile(work + QStringLiteral("/add.bin"), "added\n")
               && writeFile(work + QStringLiteral("/a.bin"), fw_test_image::pattern(400, 2))
               && QDir(work).mkdir(QStringLiteral("dir.d"));
    }
    // The rows are built before any temporary folder exists, so they write $OUTSIDE and the test
    // puts in the real path here. Qt gives it with forward slashes, which need no escaping inside
    // a JSON string.
    QByteArray withPaths(QByteArray text) const
    {
        return text.replace("$OUTSIDE", QDir(dir.path()).absoluteFilePath(QStringLiteral("outside.bin")).toUtf8());
    }
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data at its end; the
// other slots run once. The tests share no state: each builds its own Workspace and starts the
// tool itself.
class tst_fwview_inputs : public QObject
{
    Q_OBJECT

private slots:
    void editFileRefusals_data();
    void editFileRefusals();
    void manifestRefusals_data();
    void manifestRefusals();
    void editPathsInsideRoot_data();
    void editPathsInsideRoot();
    void standardInputServesOnce();
    void headLimitBeforeAnyData();
    void packTooLargeBeforeReading();
    void rawNameBytes();
};

void tst_fwview_inputs::editFileRefusals_data()
{
    QTest::addColumn<QByteArray>("editFile");
    // Not the process's exit code itself: the test passes it through console_text::exitCodeOf
    // before comparing. Refused content is -1 here, a newer schema version -50 and a missing file
    // 5.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("named"); // what the one line names: the edit, the key, why

    // Ends with a comma, so the row must add at least one more field. It has no name, which lets
    // rows give one of their own without repeating the key.
    const char *add = R"("op": "add", "file": "add.bin", "type": 200, )";
    // The joined text is a temporary that lives until the whole expression ends, so the pointer
    // stays valid while edits copies from it.
    auto addWith = [&](const char *rest) { return edits((QByteArray("{") + add + rest + "}").constData()); };
    // Already has a type and a name, so a row adds only the reserve fields under test.
    const char *reserve = R"("op": "add", "file": "add.bin", "type": 50, "name": "r", )";
    auto reserveWith = [&](const char *rest) { return edits((QByteArray("{") + reserve + rest + "}").constData()); };

    // Texts that the name field cannot hold as given.
    QTest::newRow("NUL in a name") << addWith(R"("name": "a\u0000b")") << -1 << "edits[0].name: contains a NUL";
    QTest::newRow("NUL in a reserve name")
        << reserveWith(R"("reserveAddress": 4096, "reserveSize": 4096, "reserveName": "n\u0000")") << -1
        << "edits[0].reserveName: contains a NUL";
    // The part before the NUL is the selector of a real item, so a tool that cut the text there
    // would remove app.bin.
    QTest::newRow("NUL in a selector") << edits(R"({"op": "remove", "item": "100:app.bin\u0000x"})") << -1
                                       << "edits[0].item: contains a NUL";
    QTest::newRow("lone surrogate") << addWith(R"("name": "\ud800x")") << -1 << "not valid JSON at line 1";
    // This is an ordinary string and not a raw one, so that \xff puts the byte itself into the
    // file. That byte occurs nowhere in valid UTF-8.
    QTest::newRow("bytes that are no UTF-8") << addWith("\"name\": \"a\xff\"") << -1 << "not valid JSON at line 1";

    // Types and ranges: nothing is rounded, cut or wrapped.
    QTest::newRow("address past 32 bits")
        << reserveWith(R"("reserveAddress": 4294967297, "reserveSize": 4096, "reserveName": "n")") << -1
        << "edits[0].reserveAddress: 4294967297 is past 32 bits";
    // Wrapped to 32 bits, -1 would become 4294967295, the highest address allowed. In the row
    // above, 4294967297 would wrap to 1.
    QTest::newRow("negative address")
        << reserveWith(R"("reserveAddress": -1, "reserveSize": 4096, "reserveName": "n")") << -1
        << "edits[0].reserveAddress: -1 is not from 0 to 4294967295";
    QTest::newRow("fractional size")
        << reserveWith(R"("reserveAddress": 4096, "reserveSize": 1.9, "reserveName": "n")") << -1
        << "edits[0].reserveSize: 1.9 is not an integer";
    QTest::newRow("size 0") << reserveWith(R"("reserveAddress": 4096, "reserveSize": 0, "reserveName": "n")") << -1
                            << "edits[0].reserveSize: must not be 0";
    QTest::newRow("reserve name missing") << reserveWith(R"("reserveAddress": 4096, "reserveSize": 4096)") << -1
                                          << "edits[0].reserveName: is missing";
    // The size is a good one, so only the type can be the reason for refusal.
    QTest::newRow("reserve fields on type 200") << addWith(R"("name": "x", "reserveSize": 4096)") << -1
                                                << "edits[0].reserveSize: is for type 50 only";
    // Cut to 1, this would remove cfg.ini, an item nobody named.
    QTest::newRow("fractional row") << edits(R"({"op": "remove", "index": 1.6})") << -1
                                    << "edits[0].index: 1.6 is not an integer";
    QTest::newRow("row as text") << edits(R"({"op": "remove", "index": "1"})") << -1
                                 << "edits[0].index: must be an integer, not a string";
    // Rows count from 0 and an image holds at most 65535 heads, so 65534 is the last possible row.
    QTest::newRow("row past the table") << edits(R"({"op": "remove", "index": 65535})") << -1
                                        << "edits[0].index: 65535 is not from 0 to 65534";
    // Cut to 100 or rounded to 101, it would be an accepted type.
    QTest::newRow("fractional type") << edits(R"({"op": "add", "file": "add.bin", "type": 100.6})") << -1
                                     << "edits[0].type: 100.6 is not an integer";
    // In one byte 456 would wrap to 456 - 256 = 200, an accepted type.
    QTest::newRow("type past 255") << edits(R"({"op": "add", "file": "add.bin", "type": 456})") << -1
                                   << "edits[0].type: 456 is not from 0 to 255";
    // An edit file is refused here for what the text says, not for being text. Read as octal, 0310
    // is 3 * 64 + 8 = 200, which would pass as a type.
    QTest::newRow("type as octal text") << edits(R"({"op": "add", "file": "add.bin", "type": "0310"})") << -1
                                        << "edits[0].type: \"0310\" is not a type";
    QTest::newRow("type text with blanks") << edits(R"({"op": "add", "file": "add.bin", "type": " 200"})") << -1
                                           << "edits[0].type: \" 200\" is not a type";
    // One below the range that starts at 100, so it tests the edge.
    QTest::newRow("type out of the rules") << edits(R"({"op": "add", "file": "add.bin", "type": 99})") << -1
                                           << "edits[0].type: 99 is not 50, 52 or 100 to 254";
    QTest::newRow("flag as text") << addWith(R"("noenc": "true")") << -1
                                  << "edits[0].noenc: must be true or false, not a string";
    QTest::newRow("flag as number") << addWith(R"("noenc": 1)") << -1
                                    << "edits[0].noenc: must be true or false, not a number";
    QTest::newRow("name as number") << addWith(R"("name": 123)") << -1
                                    << "edits[0].name: must be a string, not a number";
    QTest::newRow("empty name") << addWith(R"("name": "")") << -1 << "edits[0].name: is empty";
    // Blanks alone count as empty, with the same message as the row above.
    QTest::newRow("blank name") << addWith(R"("name": "  ")") << -1 << "edits[0].name: is empty";
    QTest::newRow("name of 17 bytes") << addWith(R"("name": "seventeen_chars_x")") << -1
                                      << "edits[0].name: \"seventeen_chars_x\" does not fit";
    QTest::newRow("scrambling unknown")
        << edits(R"({"op": "replace", "index": 0, "data": "add.bin", "scrambling": "fast"})") << -1
        << "edits[0].scrambling: \"fast\" is not keep, plain or scrambled";

    // Keys: none unknown, none twice, one selector.
    QTest::newRow("unknown key") << addWith(R"("scramble": "plain")") << -1 << "edits[0]: unknown key \"scramble\"";
    QTest::newRow("unknown key at the top") << QByteArray(R"({"schemaVersion": 1, "edits": [], "dryRun": true})")
                                            << -1 << "the document: unknown key \"dryRun\"";
    // A parser that keeps the last of two equal keys would remove index 1 without a word.
    QTest::newRow("a key twice") << edits(R"({"op": "remove", "index": 0, "index": 1})") << -1
                                 << "the key \"index\" appears twice";
    // The two selectors disagree on purpose: the item is row 0 and the index is row 1, so obeying
    // either one would ignore the other.
    QTest::newRow("two selectors") << edits(R"({"op": "remove", "item": "100:app.bin", "index": 1})") << -1
                                   << "edits[0].index: an edit selects by \"item\" or by \"index\", not both";
    QTest::newRow("no selector") << edits(R"({"op": "remove"})") << -1 << "edits[0].item: is missing";
    QTest::newRow("unknown op") << edits(R"({"op": "rename", "index": 0})") << -1
                                << "edits[0].op: \"rename\" is not remove, replace or add";
    QTest::newRow("edit not an object") << edits("[1]") << -1 << "edits[0]: must be an object, not an array";
    QTest::newRow("edits not an array") << QByteArray(R"({"schemaVersion": 1, "edits": {}})") << -1
                                        << "edits: must be an array, not an object";
    QTest::newRow("version as text") << QByteArray(R"({"schemaVersion": "1", "edits": []})") << -1
                                     << "schemaVersion: must be an integer, not a string";
    // The unknown key "more" must not be what gets reported: a newer version may have keys this
    // one does not know, so the version is judged first and has a code of its own.
    QTest::newRow("newer version") << QByteArray(R"({"schemaVersion": 2, "edits": [], "more": 1})") << -50
                                   << "schemaVersion 2 is newer than supported (1)";
    // The brackets are never closed, but the depth limit has to answer first. A parser that
    // recurses without a limit could run out of stack on this.
    QTest::newRow("nested too deep") << QByteArray(100000, '[') << -1 << "nested deeper than 32 levels";

    // Paths stay inside the edit file's folder.
    QTest::newRow("climbs out") << edits(R"({"op": "add", "file": "../outside.bin", "type": 200})") << -1
                                << "edits[0].file: ../outside.bin lies outside";
    // The path differs from run to run, so the row checks only the field it is reported under.
    QTest::newRow("absolute, outside") << edits(R"({"op": "add", "file": "$OUTSIDE", "type": 200})") << -1
                                       << "edits[0].file: ";
    QTest::newRow("replace data outside") << edits(R"({"op": "replace", "index": 0, "data": "../outside.bin"})")
                                          << -1 << "edits[0].data: ../outside.bin lies outside";
    QTest::newRow("the folder itself") << edits(R"({"op": "add", "file": ".", "type": 200})") << -1
                                       << "edits[0].file: . names a folder, not a file";
    QTest::newRow("a folder inside") << edits(R"({"op": "replace", "index": 0, "data": "dir.d"})") << -1
                                     << "edits[0].data: dir.d names a folder, not a file";
    // The path lies inside the folder, so the refusal comes from the file itself and has another
    // code than a path that leads out. The reason after the last colon is left open.
    QTest::newRow("missing file") << edits(R"({"op": "add", "file": "none.bin", "type": 200})") << 5
                                  << "edits[0].file: none.bin: ";
    // The first edit is valid by itself. Since the test wants no out.fw, this row shows that one
    // bad edit stops the whole list.
    QTest::newRow("the second edit is wrong, the first is not applied")
        << QByteArray(R"({"schemaVersion": 1, "edits": [{"op": "remove", "index": 0},
                         {"op": "add", "file": "add.bin", "type": 200, "overwrite": "yes"}]})")
        << -1 << "edits[1].overwrite: must be true or false";
}

// Each row writes its text as edits.json and runs one edit on a good image, so the edit file is
// the only thing that can be refused.
void tst_fwview_inputs::editFileRefusals()
{
    QFETCH(QByteArray, editFile);
    QFETCH(int, code);
    QFETCH(QString, named);
    Workspace space;
    QVERIFY(space.make());
    QVERIFY(writeFile(space.work + "/edits.json", space.withPaths(editFile)));
    const Run run = runTool(space.work, {"edit", "in.fw", "-o", "out.fw", "edits.json"});
    QVERIFY2(run.output.startsWith("ERROR: edits.json: ") && run.output.contains(named), qPrintable(run.output));
    // Exactly one line: a second message, or a progress line before the error, would fail here.
    QCOMPARE(run.output.count('\n'), 1);
    QCOMPARE(run.code, console_text::exitCodeOf(code));
    QVERIFY(!QFileInfo::exists(space.work + "/out.fw"));
}

void tst_fwview_inputs::manifestRefusals_data()
{
    QTest::addColumn<QByteArray>("manifestText");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("named");

    // A complete, valid item without a comma at its end, since with puts one before the field it
    // adds. It can also stand alone in manifest(base).
    const char *base = R"("order": 0, "type": 200, "name": "a", "file": "a.bin")";
    auto with = [&](const char *rest) { return manifest((QByteArray(base) + ", " + rest).constData()); };
    // Leaves out chipName so that each row supplies it, along with any extra field at the top
    // level.
    const char *top = R"("packageKey": 4660, "magic": "ZRFW", "version": 3, "alignment": 0, )";
    auto topWith = [&](const char *rest) { return manifest(base, (QByteArray(top) + rest).constData()); };

    // The control row: it shows that the base item and the default header pack as they are, so a
    // row that adds one field to them is refused for that field.
    QTest::newRow("accepted as written") << manifest(base) << 0 << "Packed 1 items";
    QTest::newRow("NUL in a name") << manifest(R"("order": 0, "type": 200, "name": "a\u0000b", "file": "a.bin")")
                                   << -1 << "items[0].name: contains a NUL";
    QTest::newRow("NUL in the chip name") << topWith(R"("chipName": "c\u0000d")") << -1
                                          << "chipName: contains a NUL";
    QTest::newRow("NUL in a reserve name")
        << manifest(R"("order": 0, "type": 50, "name": "r", "file": "a.bin", "reserveAddress": 4096,
                       "reserveSize": 4096, "reserveName": "n\u0000")")
        << -1 << "items[0].reserveName: contains a NUL";
    QTest::newRow("NUL in a text") << manifest(R"("order": 0, "type": 60, "name": "e", "file": "a.bin",
                                                  "text": "t\u0000")")
                                   << -1 << "items[0].text: contains a NUL";
    QTest::newRow("lone surrogate") << manifest(R"("order": 0, "type": 200, "name": "\udc00", "file": "a.bin")")
                                    << -1 << "not valid JSON at line 1";
    QTest::newRow("fractional order") << manifest(R"("order": 0.5, "type": 200, "name": "a", "file": "a.bin")")
                                      << -1 << "items[0].order: 0.5 is not an integer";
    // Unlike an edit file, a manifest takes no text as a type, not even the digits of a valid one.
    QTest::newRow("type as text") << manifest(R"("order": 0, "type": "200", "name": "a", "file": "a.bin")") << -1
                                  << "items[0].type: must be an integer, not a string";
    QTest::newRow("plain as text") << with(R"("plain": "true")") << -1
                                   << "items[0].plain: must be true or false, not a string";
    // 4294967296 is 2 to the power of 32, the first value that does not fit; it would wrap to 0.
    QTest::newRow("attribute past 32 bits") << with(R"("attribute": 4294967296)") << -1
                                            << "items[0].attribute: 4294967296 is past 32 bits";
    // The first three values are good, so the index 3 in the message shows that the exact entry is
    // named.
    QTest::newRow("parameter past 32 bits")
        << manifest(R"("order": 0, "type": 60, "name": "e", "file": "a.bin", "parameters": [1, 2, 3, 4294967296])")
        << -1 << "items[0].parameters[3]: 4294967296 is past 32 bits";
    QTest::newRow("three parameters")
        << manifest(R"("order": 0, "type": 60, "name": "e", "file": "a.bin", "parameters": [1, 2, 3])") << -1
        << "items[0].parameters: must list 4 integers";
    QTest::newRow("reserve field on type 200") << with(R"("reserveAddress": 4096)") << -1
                                               << "items[0].reserveAddress: is a field of types 50 and 68 only";
    QTest::newRow("plain on an extended item")
        << manifest(R"("order": 0, "type": 60, "name": "e", "file": "a.bin", "plain": true)") << -1
        << "items[0].plain: is no field of an extended item";
    QTest::newRow("hex not in pairs") << with(R"("nameHex": "6")") << -1
                                      << "items[0].nameHex: must be pairs of hex digits";
    QTest::newRow("unknown key") << with(R"("scramble": "plain")") << -1 << "items[0]: unknown key \"scramble\"";
    QTest::newRow("unknown key at the top") << topWith(R"("chipName": "chip", "signed": false)") << -1
                                            << "the document: unknown key \"signed\"";
    // The base item already has type 200, so this adds the key a second time.
    QTest::newRow("a key twice") << with(R"("type": 201)") << -1 << "the key \"type\" appears twice";
    // One past the largest 16-bit value; it would wrap to 0.
    QTest::newRow("package key past 16 bits")
        << manifest(base, R"("packageKey": 65536, "magic": "ZRFW", "chipName": "c", "version": 3, "alignment": 0)")
        << -1 << "packageKey: 65536 is not from 0 to 65535";
    // Equal to 2 in value but refused for how it is written, and the message repeats the 2.0 of
    // the file.
    QTest::newRow("version 2.0")
        << manifest(base, R"("packageKey": 1, "magic": "ZRFW", "chipName": "c", "version": 2.0, "alignment": 0)")
        << -1 << "version: 2.0 is not an integer";
    // Written out in full because manifest() always makes items an array.
    QTest::newRow("items not an array")
        << QByteArray(R"({"format": "zr_fwview folder", "formatVersion": 1, "packageKey": 1, "magic": "ZRFW",
                          "chipName": "c", "version": 3, "alignment": 0, "items": {}})")
        << -1 << "items: must be an array, not an object";
    // The other top-level fields are absent too, yet the format version is what must be reported.
    QTest::newRow("format version as text")
        << QByteArray(R"({"format": "zr_fwview folder", "formatVersion": "1"})") << -1
        << "formatVersion: must be an integer, not a string";
}

// Here the tool runs one level up and gets the folder by name, so errors start with
// work/manifest.json and out.fw would land beside the folder, not in it.
void tst_fwview_inputs::manifestRefusals()
{
    QFETCH(QByteArray, manifestText);
    QFETCH(int, code);
    QFETCH(QString, named);
    Workspace space;
    QVERIFY(space.make());
    QVERIFY(writeFile(space.work + "/manifest.json", manifestText));
    const Run run = runTool(space.dir.path(), {"pack", "work", "-o", "out.fw"});
    QVERIFY2(run.output.contains(named), qPrintable(run.output));
    QCOMPARE(run.code, console_text::exitCodeOf(code));
    // Only the control row ends here; the checks below describe a refusal.
    if (code == 0)
        return;
    // The path may be shown with the system's own separators or with forward slashes; both are
    // accepted.
    QVERIFY2(run.output.startsWith(QDir::toNativeSeparators("ERROR: work/manifest.json: ")) || run.output.startsWith("ERROR: work/manifest.json: "),
             qPrintable(run.output));
    QCOMPARE(run.output.count('\n'), 1);
    QVERIFY(!QFileInfo::exists(space.dir.filePath("out.fw")));
}

void tst_fwview_inputs::editPathsInsideRoot_data()
{
    QTest::addColumn<QByteArray>("editFile");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");

    // The same edit is used in two rows, so only --root can make the difference between refusal
    // and success. The path still starts from the edit file's folder: taken from the root,
    // ../outside.bin would lead out again.
    const QByteArray climb = edits(R"({"op": "add", "file": "../outside.bin", "type": 200, "name": "o"})");
    QTest::newRow("outside, refused") << climb << QStringList() << -1;
    QTest::newRow("outside, inside --root") << climb << QStringList{"--root", ".."} << 0;
    // --root takes the place of the edit file's folder and does not add to it: add.bin lies beside
    // the edit file, but not under sub.
    QTest::newRow("inside, outside --root")
        << edits(R"({"op": "add", "file": "add.bin", "type": 200})") << QStringList{"--root", "sub"} << -1;
#ifndef Q_OS_WIN
    // A link inside the folder that leads out counts as outside.
    QTest::newRow("link out") << edits(R"({"op": "add", "file": "link.bin", "type": 200})") << QStringList() << -1;
    // The link's target lies within the wider root, so the same link is accepted here.
    QTest::newRow("link out, inside --root") << edits(R"({"op": "add", "file": "link.bin", "type": 200})")
                                             << QStringList{"--root", ".."} << 0;
#endif
}

void tst_fwview_inputs::editPathsInsideRoot()
{
    QFETCH(QByteArray, editFile);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    Workspace space;
    QVERIFY(space.make());
    // Exists for the row with --root sub, so that the root is a real folder and the refusal is
    // about add.bin.
    QVERIFY(QDir(space.work).mkdir("sub"));
    QVERIFY(writeFile(space.work + "/edits.json", editFile));
#ifndef Q_OS_WIN
    // A relative target is resolved from the folder of the link, so this leads to outside.bin
    // beside work, while the name link.bin looks as if it were inside.
    QVERIFY(QFile::link("../outside.bin", space.work + "/link.bin"));
#endif
    // "--root .." names the folder that holds outside.bin.
    const Run run = runTool(space.work, QStringList{"edit", "in.fw", "-o", "out.fw", "edits.json"} + options);
    QCOMPARE(run.code, console_text::exitCodeOf(code));
    // Checks both directions: an accepted edit must write the image and a refused one must not.
    QCOMPARE(QFileInfo::exists(space.work + "/out.fw"), code == 0);
    if (code != 0)
        QVERIFY2(run.output.contains("lies outside"), qPrintable(run.output));
}

void tst_fwview_inputs::standardInputServesOnce()
{
    // The edit file comes from standard input; a replacement that reads it
    // again would take 0 bytes as the item's data.
    Workspace space;
    QVERIFY(space.make());
    // The last argument "-" takes the edit file from standard input, and the edit's own "-" asks
    // for the same stream again.
    const Run run = runTool(space.work, {"edit", "in.fw", "-o", "out.fw", "-"},
                            edits(R"({"op": "replace", "index": 0, "data": "-"})"));
    QCOMPARE(run.code, console_text::exitCodeOf(-1));
    QVERIFY2(run.output.contains("edits[0].data: standard input serves once"), qPrintable(run.output));
    QVERIFY(!QFileInfo::exists(space.work + "/out.fw"));
}

void tst_fwview_inputs::headLimitBeforeAnyData()
{
    // 70,000 additions cannot fit 65,535 heads: refused as the edits are
    // read. The file to add is a FIFO nobody writes to, so a run that read
    // any data would never end.
    Workspace space;
    QVERIFY(space.make());
    // Without a FIFO, on Windows, the test uses an ordinary file and checks only the refusal and
    // its message.
    QString file = QStringLiteral("add.bin");
#ifndef Q_OS_WIN
    file = QStringLiteral("never.fifo");
    // Opening a FIFO for reading blocks until a writer opens it, which makes any early read show
    // up as a hang.
    QVERIFY(mkfifo(QFile::encodeName(space.work + "/" + file).constData(), 0600) == 0);
#endif
    QByteArray text = R"({"schemaVersion": 1, "edits": [)";
    // Each name is different, n0 to n69999, so a clash of names cannot be the reason for refusal.
    // The comma goes before every entry but the first.
    for (int i = 0; i < 70000; ++i)
        text += QStringLiteral(R"(%1{"op": "add", "file": "%2", "type": 200, "name": "n%3"})")
                    .arg(i ? "," : "", file, QString::number(i))
                    .toUtf8();
    text += "]}";
    QVERIFY(writeFile(space.work + "/edits.json", text));
    const Run run = runTool(space.work, {"edit", "in.fw", "-o", "out.fw", "edits.json"});
    QCOMPARE(run.code, console_text::exitCodeOf(-1));
    // Indexes start at 0, so this is the 65,533rd addition. The refusal names the edit that goes
    // past the limit, not the last one in the list.
    QVERIFY2(run.output.contains("edits[65532]: the image would hold more than 65535 file heads"),
             qPrintable(run.output));
    QVERIFY(!QFileInfo::exists(space.work + "/out.fw"));
}

void tst_fwview_inputs::packTooLargeBeforeReading()
{
    // Five item files of 1 GiB (sparse) are past what an image holds: the
    // sizes are summed before any file is read.
    Workspace space;
    QVERIFY(space.make());
    QByteArray items;
    for (int i = 0; i < 5; ++i) {
        QFile big(space.work + QStringLiteral("/big%1.bin").arg(i));
        // resize sets the length without writing any data, so the sizes are real to the tool while
        // the test itself writes no gigabytes.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
        items += QStringLiteral(R"(%1{"order": %2, "type": 200, "name": "big%2", "file": "big%2.bin"})")
                     .arg(i ? "," : "", QString::number(i))
                     .toUtf8();
    }
    QVERIFY(writeFile(space.work + "/manifest.json",
                      QByteArray(R"({"format": "zr_fwview folder", "formatVersion": 1, "packageKey": 1,
                                     "magic": "ZRFW", "chipName": "c", "version": 3, "alignment": 0, "items": [)")
                          + items + "]}"));
    const Run run = runTool(space.dir.path(), {"pack", "work", "-o", "out.fw"});
    QCOMPARE(run.code, console_text::exitCodeOf(-1));
    // 5 * 1073741824 is 5368709120. A sum kept in 32 bits would wrap to 1073741824 and look small
    // enough, so the full number in the message also shows that the sum is wide enough.
    QVERIFY2(run.output.contains("the item files hold 5368709120 bytes, more than an image of at most 4294967295"),
             qPrintable(run.output));
    QVERIFY(!QFileInfo::exists(space.dir.filePath("out.fw")));
}

void tst_fwview_inputs::rawNameBytes()
{
    // Two items of one type named by the raw bytes ff and fe, which are no
    // UTF-8: both show as U+FFFD, but they are two items. A row selects its
    // own, and the folder that unpack writes packs back to the same image.
    Workspace space;
    QVERIFY(space.make());
    fw_reference::Image image;
    // The data differs as well as the name, so the extracted bytes tell which of the two items was
    // taken.
    image.items = {item(200, "\xff", fw_test_image::pattern(300, 1)), item(200, "\xfe", fw_test_image::pattern(200, 2))};
    const QByteArray bytes = image.build();
    QVERIFY(writeFile(space.work + "/raw.fw", bytes));

    // Selected by row, because the two names look the same when shown.
    Run run = runTool(space.work, {"extract", "raw.fw", "--index", "1", "-o", "second.bin"});
    QCOMPARE(run.code, 0);
    QFile second(space.work + "/second.bin");
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), fw_test_image::pattern(200, 2));

    run = runTool(space.work, {"unpack", "raw.fw", "folder"});
    QCOMPARE(run.code, 0);
    // Packing reads only the folder that unpack wrote, so the name bytes must have survived in it
    // for the images to match.
    run = runTool(space.work, {"pack", "folder", "-o", "again.fw"});
    QVERIFY2(run.code == 0, qPrintable(run.output));
    QFile again(space.work + "/again.fw");
    QVERIFY(again.open(QIODevice::ReadOnly));
    // Compares the whole image, so a change in names, order, data or header fields would fail
    // here.
    QVERIFY(again.readAll() == bytes);
}

// Runs the tests without a GUI application, so no display is needed. The .moc include below
// belongs here because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_fwview_inputs)
#include "tst_fwview_inputs.moc"
