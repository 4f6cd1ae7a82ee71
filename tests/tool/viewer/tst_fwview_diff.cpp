#include "console_text.h"
#include "fw_reference.h"
#include "fw_test_image.h"
#include "zr_test_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// zr_fwview diff run as a process over pairs of images that the tests' own
// encoder made, outputs compared whole.

namespace {

using fw_reference::pattern;

const quint16 Key = 0x1234;

struct Run
{
    bool exited = false;
    int code = zr_test_process::NoExitCode;
    QString output; // standard output
    QString errors; // standard error
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Run diff(const QString &dir, const QStringList &arguments)
{
    zr_test_process::Options options;
    options.workingDirectory = dir;
    const zr_test_process::Result result =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), QStringList{"diff"} + arguments, options);
    if (!result.exited())
        qWarning("%s", result.reason());
    return {result.exited(), result.exitCode, result.output(), result.errors()};
}

fw_reference::Image baseImage()
{
    fw_reference::Image image;
    image.key = Key;
    image.items = fw_test_image::mixedItems();
    return image;
}

// Head positions of the mixed items.
enum Row {
    Boot = 0,       // type 0
    Partial = 1,    // type 1, run of 40
    Nvram = 5,      // type 50
    App = 8,        // type 100, scrambled
    Plain = 9,      // type 101, plain
    Ext60 = 12,     // type 60
};

template <typename Edit>
QByteArray edited(Edit edit)
{
    fw_reference::Image image = baseImage();
    edit(image);
    return image.build();
}

// The mixed image with a stored data byte of app.bin flipped.
QByteArray damagedImage()
{
    QByteArray image = baseImage().build();
    const int at = int(fw_reference::get32(fw_reference::plainHead(image, Key, App), 0x08)) + 10;
    image[at] = char(image.at(at) ^ 0x01);
    return image;
}

// The mixed image under a header of the given version whose alignment field
// then holds field; the data starts at 512 whatever the field says.
QByteArray withHeader(quint16 version, quint16 field)
{
    fw_reference::Image image = baseImage();
    image.version = version;
    return fw_reference::editHeader(image.build(), Key,
                                    [field](QByteArray &header) { fw_reference::put16(header, 0x0C, field); });
}

// Terminal columns of a line: the CJK ideographs, kana, hangul and
// fullwidth forms the rows below use take two.
int displayColumns(const QString &line)
{
    int columns = 0;
    for (const QChar c : line) {
        const ushort u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF)
                          || (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF)
                          || (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
        columns += wide ? 2 : 1;
    }
    return columns;
}

// The two "A:"/"B:" lines that open every text output.
QString sides(const QByteArray &a, int itemsA, const QByteArray &b, int itemsB)
{
    return QStringLiteral("A: a.fw (%1 items, %2 bytes)\nB: b.fw (%3 items, %4 bytes)\n")
        .arg(itemsA)
        .arg(a.size())
        .arg(itemsB)
        .arg(b.size());
}

// Data of the same length as data whose stored bytes (plain, 0xFF padding
// to 32) have the same CRC: the heads cannot tell them apart.
QByteArray sameCrcOtherData(const QByteArray &data)
{
    const int stored = (data.size() + 31) / 32 * 32;
    auto crcOf = [stored](const QByteArray &bytes) {
        return fw_reference::crc16(bytes + QByteArray(stored - bytes.size(), '\xFF'));
    };
    const quint16 wanted = crcOf(data);
    QByteArray other = data;
    other[0] = char(other.at(0) ^ 0x01);
    for (int value = 0; value < 0x10000; ++value) {
        other[1] = char(value & 0xFF);
        other[2] = char(value >> 8);
        if (crcOf(other) == wanted)
            return other;
    }
    return QByteArray();
}

} // namespace

class tst_fwview_diff : public QObject
{
    Q_OBJECT

private slots:
    void reportsEachKindOfChange_data();
    void reportsEachKindOfChange();
    void printsJson();
    void failsWithStatusTwo_data();
    void failsWithStatusTwo();
};

void tst_fwview_diff::reportsEachKindOfChange_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // after the "A:"/"B:" lines
    // How --json says the data of the first item listed that both hold was
    // found equal or not: "crc" and "size" read no data.
    QTest::addColumn<QString>("dataCheck");

    const QByteArray base = baseImage().build();
    QTest::newRow("same image") << base << base << 0 << "Same: the same header and 14 items\n" << "";

    // Data of the same length, CRC different: the heads decide, nothing is read.
    QTest::newRow("data, same size")
        << base << edited([](fw_reference::Image &image) { image.items[App].data[500] = 'x'; }) << 1
        << "Status  Type Name      A B Changes\n"
           "changed  100 \"app.bin\" 8 8 data crc\n"
           "Different: 1 changed, 13 the same\n"
        << "crc";
    // A CRC-16 that matches proves nothing: the bytes are compared.
    const QByteArray collision = sameCrcOtherData(baseImage().items.at(Plain).data);
    QVERIFY(!collision.isEmpty());
    QTest::newRow("data, same CRC")
        << base << edited([&](fw_reference::Image &image) { image.items[Plain].data = collision; }) << 1
        << "Status  Type Name        A B Changes\n"
           "changed  101 \"plain.bin\" 9 9 data\n"
           "Different: 1 changed, 13 the same\n"
        << "stored-bytes";
    QTest::newRow("size")
        << base << edited([](fw_reference::Image &image) { image.items[App].data += pattern(100, 1); }) << 1
        << "Status  Type Name      A B Changes\n"
           "changed  100 \"app.bin\" 8 8 data size stored crc\n"
           "Different: 1 changed, 13 the same\n"
        << "size";
    // The same data stored scrambled: only the stored bytes differ; the
    // data is compared unscrambled.
    QTest::newRow("plain to scrambled, CRC only")
        << base << edited([](fw_reference::Image &image) { image.items[Plain].plain = false; }) << 1
        << "Status  Type Name        A B Changes\n"
           "changed  101 \"plain.bin\" 9 9 crc scramble\n"
           "Different: 1 changed, 13 the same\n"
        << "unscrambled-data";
    QTest::newRow("type-1 run length")
        << base << edited([](fw_reference::Image &image) { image.items[Partial].runLength = 64; }) << 1
        << "Status  Type Name          A B Changes\n"
           "changed    1 \"partial.bin\" 1 1 crc scramble\n"
           "Different: 1 changed, 13 the same\n"
        << "unscrambled-data";
    QTest::newRow("reserve fields")
        << base << edited([](fw_reference::Image &image) { image.items[Nvram].reserveName = "nv_other"; }) << 1
        << "Status  Type Name    A B Changes\n"
           "changed   50 \"nvram\" 5 5 reserve\n"
           "Different: 1 changed, 13 the same\n"
        << "stored-bytes";
    QTest::newRow("extended parameters and text")
        << base << edited([](fw_reference::Image &image) {
               image.items[Ext60].parameters[3] = 7;
               image.items[Ext60].text = "other text";
           })
        << 1
        << "Status  Type Name         A  B Changes\n"
           "changed   60 \"ext60.bin\" 12 12 params text\n"
           "Different: 1 changed, 13 the same\n"
        << "stored-bytes";
    // Everything after the new item moves down one row, in the same order:
    // nothing counts as moved. The offset-keyed item is stored anew at its
    // new offset.
    QTest::newRow("added in front")
        << base << edited([](fw_reference::Image &image) {
               fw_reference::Item added;
               added.type = 130;
               added.name = "new.bin";
               added.data = pattern(64, 3);
               image.items.prepend(added);
           })
        << 1
        << "Status  Type Name       A B Changes\n"
           "added    130 \"new.bin\"  - 0\n"
           "changed    0 \"boot.bin\" 0 1 crc\n"
           "Different: 1 changed, 1 added, 13 the same\n"
        << "unscrambled-data";
    QTest::newRow("removed")
        << base << edited([](fw_reference::Image &image) { image.items.removeAt(Plain); }) << 1
        << "Status  Type Name        A B Changes\n"
           "removed  101 \"plain.bin\" 9 -\n"
           "Different: 1 removed, 13 the same\n"
        << "";
    // One item taken to the end is the one that moved, not all it passed.
    QTest::newRow("moved")
        << base << edited([](fw_reference::Image &image) { image.items.move(App, 11); }) << 1
        << "Status  Type Name      A  B Changes\n"
           "moved    100 \"app.bin\" 8 11 place\n"
           "Different: 1 moved, 13 the same\n"
        << "stored-bytes";
    // Key, chip, version, alignment and magic; the key and the new layout
    // store every scrambled item anew, with the same data.
    QTest::newRow("header fields")
        << base << edited([](fw_reference::Image &image) {
               image.key = 0x4321;
               image.chipName = "OTHERCHIP";
               image.version = 3;
               image.alignment = 4096;
               image.magicField = QByteArray("ZRFW\0\0", 6);
           })
        << 1
        << "Header:\n"
           "  package key  0x1234 -> 0x4321\n"
           "  chip name    \"TESTCHIP\" -> \"OTHERCHIP\"\n"
           "  version      4 -> 3\n"
           "  alignment    512 -> 4096\n"
           "  magic        \"ZR_FW\" -> \"ZRFW\"\n"
           "Status  Type Name                A  B Changes\n"
           "changed    0 \"boot.bin\"          0  0 crc\n"
           "changed    1 \"partial.bin\"       1  1 crc\n"
           "changed   32 \"whole20.bin\"       2  2 crc\n"
           "changed   33 \"whole21.bin\"       3  3 crc\n"
           "changed   34 \"whole22.bin\"       4  4 crc\n"
           "changed   50 \"nvram\"             5  5 crc\n"
           "changed  100 \"app.bin\"           8  8 crc\n"
           "changed  200 \"sixteen_chars_ab\" 11 11 crc\n"
           "Different: 5 header fields, 8 changed, 6 the same\n"
        << "unscrambled-data";

    // Only the fields the reader takes count: the alignment field from
    // version 3 on; an older header's data start follows the default.
    QTest::newRow("version 2, alignment fields apart")
        << withHeader(2, 0) << withHeader(2, 819) << 0 << "Same: the same header and 14 items\n" << "";
    QTest::newRow("version 2 against 3 with the default alignment")
        << withHeader(2, 819) << edited([](fw_reference::Image &image) { image.version = 3; }) << 1
        << "Header:\n"
           "  version      2 -> 3\n"
           "Different: 1 header field, 14 the same\n"
        << "";
    QTest::newRow("version 2 against 3 with another alignment")
        << withHeader(2, 4096) << edited([](fw_reference::Image &image) {
               image.version = 3;
               image.alignment = 4096;
           })
        << 1
        << "Header:\n"
           "  version      2 -> 3\n"
           "  alignment    512 -> 4096\n"
           "Status  Type Name       A B Changes\n"
           "changed    0 \"boot.bin\" 0 0 crc\n"
           "Different: 2 header fields, 1 changed, 13 the same\n"
        << "unscrambled-data";

    // Chinese text takes two columns a character: cut and padded by
    // columns, never through a character.
    QTest::newRow("chip names in Chinese, cut")
        << edited([](fw_reference::Image &image) { image.chipName = "x一二三四五六七八九十甲乙丙丁戊"; })
        << edited([](fw_reference::Image &image) { image.chipName = "子丑寅卯辰巳午未申酉戌亥甲乙丙丁"; }) << 1
        << "Header:\n"
           "  chip name    \"x一二三四五六七八九十甲乙... -> \"子丑寅卯辰巳午未申酉戌亥甲...\n"
           "Different: 1 header field, 14 the same\n"
        << "";
    auto named = [](const QByteArray &first, const QByteArray &second, quint8 seed) {
        fw_reference::Image image;
        image.key = Key;
        fw_reference::Item one;
        one.name = first;
        one.data = pattern(40, seed);
        fw_reference::Item two = one;
        two.name = second;
        image.items = {one, two};
        return image.build();
    };
    QTest::newRow("item names in Chinese")
        << named("配置.bin", "a.bin", 1) << named("配置.bin", "a.bin", 2) << 1
        << "Status  Type Name       A B Changes\n"
           "changed  100 \"配置.bin\" 0 0 data crc\n"
           "changed  100 \"a.bin\"    1 1 data crc\n"
           "Different: 2 changed, 0 the same\n"
        << "crc";

    // Every change a reserve item can have, under a name of control
    // characters: shown escaped, cut to keep the line within 80 columns.
    auto reserveImage = [](bool after, const QByteArray &name) {
        fw_reference::Image image;
        image.key = Key;
        fw_reference::Item x;
        x.name = "x.bin";
        x.data = pattern(40, 1);
        fw_reference::Item y = x;
        y.type = 101;
        y.name = "y.bin";
        fw_reference::Item r;
        r.type = 50;
        r.name = name;
        r.data = pattern(after ? 100 : 40, 2);
        r.plain = !after;
        r.reserveAddress = after ? 0x2000 : 0x1000;
        image.items = after ? QList<fw_reference::Item>{r, x, y} : QList<fw_reference::Item>{x, y, r};
        return image.build();
    };
    const QByteArray controls = "\x01\x02\x03\x04\x05\x06\x07\x08" "abcdefgh";
    QTest::newRow("every change, name cut")
        << reserveImage(false, controls) << reserveImage(true, controls) << 1
        << "Status  Type Name                A B Changes\n"
           "changed   50 \"\\x01\\x02\\x03\\x...\" 2 0 data size stored crc scramble reserve place\n"
           "Different: 1 changed, 2 the same\n"
        << "size";
    // A wide character that would cross the cut is left out whole; a blank
    // fills its column.
    const QByteArray mixed = "\x01\x02" "a中文名字b";
    QTest::newRow("every change, Chinese name cut")
        << reserveImage(false, mixed) << reserveImage(true, mixed) << 1
        << "Status  Type Name                A B Changes\n"
           "changed   50 \"\\x01\\x02a中文...\"  2 0 data size stored crc scramble reserve place\n"
           "Different: 1 changed, 2 the same\n"
        << "size";

    // Two items of one type and name are matched in their order.
    auto twice = [](const QByteArray &second) {
        fw_reference::Image image;
        image.key = Key;
        fw_reference::Item first;
        first.name = "dup.bin";
        first.data = pattern(40, 1);
        fw_reference::Item other = first;
        other.data = second;
        image.items = {first, other};
        return image.build();
    };
    QTest::newRow("second of two with one name")
        << twice(pattern(40, 2)) << twice(pattern(40, 3)) << 1
        << "Status  Type Name      A B Changes\n"
           "changed  100 \"dup.bin\" 1 1 data crc\n"
           "Different: 1 changed, 1 the same\n"
        << "crc";

    // Another writer: heads indexed from 7, the key bytes drawn otherwise,
    // the magic padded with 0xFF, and a run that starts inside the data.
    // Against the same items written the plain way, only the run differs.
    // Data of runs that start on a block, or lie in one slice, is compared
    // slice by slice; that of a longer run inside a block by digest.
    auto otherWriter = [](bool quirks, quint32 runOffset) {
        fw_reference::Image image = baseImage();
        image.magicField = QByteArray("ZRFW\0\0", 6);
        if (quirks) {
            image.indexBase = 7;
            image.keyData = fw_reference::encodeKey(Key, 0x0101);
            image.magicField = QByteArray("ZRFW\xFF\xFF", 6);
            image.items[App].scrambleOffset = runOffset;
            image.items[App].scrambleSize = 64;
        }
        return image.build();
    };
    for (quint32 runOffset : {32u, 16u}) {
        QTest::addRow("another writer, run at %u", runOffset)
            << otherWriter(true, runOffset) << otherWriter(false, 0) << 1
            << "Status  Type Name      A B Changes\n"
               "changed  100 \"app.bin\" 8 8 crc scramble\n"
               "Different: 1 changed, 13 the same\n"
            << "unscrambled-data";
        // Data that differs inside and after the run.
        for (int at : {40, 600}) {
            fw_reference::Image changed = baseImage();
            changed.magicField = QByteArray("ZRFW\0\0", 6);
            changed.items[App].data[at] = char(changed.items.at(App).data.at(at) ^ 0x40);
            QTest::addRow("another writer, run at %u, data byte %d", runOffset, at)
                << otherWriter(true, runOffset) << changed.build() << 1
                << "Status  Type Name      A B Changes\n"
                   "changed  100 \"app.bin\" 8 8 data crc scramble\n"
                   "Different: 1 changed, 13 the same\n"
                << "unscrambled-data";
        }
    }
    auto bigItem = [](bool quirks, int changedAt) {
        fw_reference::Image image;
        image.key = Key;
        fw_reference::Item big;
        big.name = "big.bin";
        big.data = pattern(300000, 5);
        if (changedAt >= 0)
            big.data[changedAt] = char(big.data.at(changedAt) ^ 0x01);
        if (quirks) {
            big.scrambleOffset = 16;
            big.scrambleSize = 300000 - 32;
        }
        image.items = {big};
        return image.build();
    };
    QTest::newRow("another writer, long run at 16")
        << bigItem(true, -1) << bigItem(false, -1) << 1
        << "Status  Type Name      A B Changes\n"
           "changed  100 \"big.bin\" 0 0 crc scramble\n"
           "Different: 1 changed, 0 the same\n"
        << "unscrambled-data";
    QTest::newRow("another writer, long run at 16, data byte 270000")
        << bigItem(true, -1) << bigItem(false, 270000) << 1
        << "Status  Type Name      A B Changes\n"
           "changed  100 \"big.bin\" 0 0 data crc scramble\n"
           "Different: 1 changed, 0 the same\n"
        << "unscrambled-data";
    QTest::newRow("another writer, the same") << otherWriter(true, 32) << otherWriter(true, 32) << 0
                                              << "Same: the same header and 14 items\n" << "";
}

void tst_fwview_diff::reportsEachKindOfChange()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QString, dataCheck);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.fw"), a));
    QVERIFY(writeFile(dir.filePath("b.fw"), b));
    const int itemsA = fw_test_image::headCount(a, Key) - 1;
    const int itemsB = fw_test_image::headCount(b, fw_reference::decodeKey(b.right(64).left(32))) - 1;

    const Run run = diff(dir.path(), {"a.fw", "b.fw"});
    QVERIFY(run.exited);
    QCOMPARE(run.output, sides(a, itemsA, b, itemsB) + output);
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.code, code);
    for (const QString &line : run.output.split(QLatin1Char('\n')))
        QVERIFY2(displayColumns(line) <= 80 || line.startsWith("A: ") || line.startsWith("B: "), qPrintable(line));

    const Run json = diff(dir.path(), {"a.fw", "b.fw", "--json"});
    QVERIFY(json.exited);
    QCOMPARE(json.code, code);
    QCOMPARE(json.errors, QString());
    const QJsonObject root = QJsonDocument::fromJson(json.output.toUtf8()).object();
    QCOMPARE(root.value("schemaVersion").toInt(), 1);
    QCOMPARE(root.value("same").toBool(), code == 0);
    QString firstCheck;
    for (const QJsonValue &item : root.value("items").toArray()) {
        if (item.toObject().contains("dataCheck")) {
            firstCheck = item.toObject().value("dataCheck").toString();
            break;
        }
    }
    QCOMPARE(firstCheck, dataCheck);
}

void tst_fwview_diff::printsJson()
{
    // One of each status, and a name stored in bytes that are no UTF-8.
    auto item = [](quint8 type, const QByteArray &name, const QByteArray &data) {
        fw_reference::Item i;
        i.type = type;
        i.name = name;
        i.data = data;
        return i;
    };
    fw_reference::Image imageA;
    imageA.key = Key;
    imageA.items = {item(100, "keep.bin", pattern(40, 1)), item(101, "conf\xe9g", pattern(50, 2)),
                    item(102, "gone.bin", pattern(60, 3)), item(103, "moved.bin", pattern(70, 4))};
    fw_reference::Image imageB = imageA;
    imageB.items[1].data = pattern(51, 2);
    imageB.items.removeAt(2);
    imageB.items.move(2, 0);
    imageB.items.append(item(104, "new.bin", QByteArray()));
    const QByteArray a = imageA.build();
    const QByteArray b = imageB.build();
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.fw"), a));
    QVERIFY(writeFile(dir.filePath("b.fw"), b));

    auto side = [](const QByteArray &image, int index, int size) {
        const QByteArray head = fw_reference::plainHead(image, Key, index);
        QJsonObject object;
        object.insert("index", index);
        object.insert("size", size);
        object.insert("storedSize", (size + 31) / 32 * 32);
        object.insert("dataCrc", fw_reference::get16(head, 0x04));
        object.insert("scrambleOffset", 0);
        object.insert("scrambleSize", (size + 31) / 32 * 32);
        object.insert("plain", size == 0);
        return object;
    };
    auto entry = [](const char *status, int type, const QString &name, const QJsonValue &indexA,
                    const QJsonValue &indexB, const QStringList &changes) {
        QJsonObject object;
        object.insert("status", status);
        object.insert("type", type);
        object.insert("name", name);
        object.insert("occurrence", 1);
        object.insert("indexA", indexA);
        object.insert("indexB", indexB);
        object.insert("changes", QJsonArray::fromStringList(changes));
        return object;
    };
    QJsonObject moved = entry("moved", 103, "moved.bin", 3, 0, {"place"});
    moved.insert("dataCheck", "stored-bytes");
    moved.insert("a", side(a, 3, 70));
    moved.insert("b", side(b, 0, 70));
    QJsonObject changed = entry("changed", 101, QString::fromUtf8("conf\xe9g"), 1, 2, {"data", "size", "crc"});
    changed.insert("nameHex", "636f6e66e967");
    changed.insert("dataCheck", "size");
    changed.insert("a", side(a, 1, 50));
    changed.insert("b", side(b, 2, 51));
    QJsonObject removed = entry("removed", 102, "gone.bin", 2, QJsonValue(), {});
    removed.insert("a", side(a, 2, 60));
    QJsonObject added = entry("added", 104, "new.bin", QJsonValue(), 3, {});
    added.insert("b", side(b, 3, 0));

    QJsonObject expected;
    expected.insert("schemaVersion", 1);
    expected.insert("command", "diff");
    expected.insert("same", false);
    expected.insert("a", QJsonObject{{"file", "a.fw"}, {"fileSize", a.size()}, {"items", 4}});
    expected.insert("b", QJsonObject{{"file", "b.fw"}, {"fileSize", b.size()}, {"items", 4}});
    expected.insert("header", QJsonObject());
    expected.insert("items", QJsonArray{moved, changed, removed, added});
    expected.insert("summary", QJsonObject{{"headerFields", 0}, {"same", 1}, {"changed", 1}, {"moved", 1},
                                           {"added", 1}, {"removed", 1}});
    // The fields every document of the viewer carries: the result, as the
    // exit status gives it.
    expected.insert("ok", false);
    expected.insert("code", 1);
    expected.insert("message", "");

    const Run run = diff(dir.path(), {"--json", "a.fw", "b.fw"});
    QVERIFY(run.exited);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.errors, QString());
    // Non-ASCII goes out as \u escapes.
    QString text = QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented));
    text.replace(QChar(0xFFFD), QStringLiteral("\\ufffd"));
    QCOMPARE(run.output, text);
}

void tst_fwview_diff::failsWithStatusTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errors");

    // A stored data byte of app.bin flipped: verify's verdict, and no output.
    const QByteArray head = fw_reference::plainHead(baseImage().build(), Key, App);
    const int offset = int(fw_reference::get32(head, 0x08));
    const int stored = int(fw_reference::get32(head, 0x10));
    const QString crcs = QStringLiteral("stored 0x%1, computed 0x%2")
                             .arg(fw_reference::get16(head, 0x04), 4, 16, QLatin1Char('0'))
                             .arg(fw_reference::crc16(damagedImage().mid(offset, stored)), 4, 16, QLatin1Char('0'));
    QTest::newRow("invalid B") << QStringList{"good.fw", "damaged.fw"}
                               << "FAILED: damaged.fw: ERROR: Data CRC of file head 8 (type 100, app.bin) does not "
                                  "match: " + crcs + " [check data-crc, code -1]\n";
    QTest::newRow("invalid A, --json") << QStringList{"damaged.fw", "good.fw", "--json"}
                                       << "FAILED: damaged.fw: ERROR: Data CRC of file head 8 (type 100, app.bin) "
                                          "does not match: " + crcs + " [check data-crc, code -1]\n";
    QTest::newRow("no such file") << QStringList{"good.fw", "none.fw"} << "ERROR: none.fw is not a file\n";
    QTest::newRow("one image") << QStringList{"good.fw"} << "ERROR: Missing argument <B> (see \"zr_fwview help\")\n";
    QTest::newRow("unknown option") << QStringList{"good.fw", "good.fw", "--frob"}
                                    << "ERROR: Unknown option 'frob'. (see \"zr_fwview help\")\n";
}

void tst_fwview_diff::failsWithStatusTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errors);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("good.fw"), baseImage().build()));
    QVERIFY(writeFile(dir.filePath("damaged.fw"), damagedImage()));

    const Run run = diff(dir.path(), arguments);
    QVERIFY(run.exited);
    QCOMPARE(run.errors, errors);
    QCOMPARE(run.code, 2);
    if (!arguments.contains("--json")) {
        QCOMPARE(run.output, QString());
        return;
    }
    // With --json the one document says what failed.
    const QJsonObject root = QJsonDocument::fromJson(run.output.toUtf8()).object();
    QCOMPARE(root.value("command").toString(), QStringLiteral("diff"));
    QCOMPARE(root.value("ok").toBool(true), false);
    QCOMPARE(root.value("code").toInt(), 2);
    QCOMPARE(root.value("message").toString() + "\n", errors);
}

QTEST_GUILESS_MAIN(tst_fwview_diff)
#include "tst_fwview_diff.moc"
