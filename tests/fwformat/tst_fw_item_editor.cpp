/*
 * Edits the item list of a zr_fw and checks the list, the map of plain items and the images packed
 * from it. An item is identified by its type and its name, and many tests write the list as
 * "type:name" strings so that one comparison covers both content and order. Tests on whole images
 * read one with unpackage(), edit it, call package() and then inspect the result, either field by
 * field or through a second reader. The last test runs thousands of random edits and compares the
 * look-ups with a plain walk of the lists after each step.
 */
#include "fw_test_image.h"
#include "zr_fw.h"

#include <QtTest>

#include <functional>

using namespace fw_test_image;

// Editing the item list and the no-scramble map between reading and writing.
class tst_fw_item_editor : public QObject
{
    Q_OBJECT

private slots:
    // Each test makes its own object, so no list or map is carried from one test or data row to
    // another.
    void addFileItem_data();
    void addFileItem();
    void addReserveFileItem();
    void removeFileItem_data();
    void removeFileItem();
    void setFileItemReplaces_data();
    void setFileItemReplaces();
    void setFileItemTailNameKeepsPlace();
    void setFileItemRecordsResult();
    void plainVersionItemStaysPlain();
    void removeThenAddGoesLast_data();
    void removeThenAddGoesLast();
    void baseClassDefaults();

    // names stored in bytes that are no UTF-8
    void rawNameBytesAreTheKey_data();
    void rawNameBytesAreTheKey();
    void rawNamesPackApart();

    // each item read keeps its own plain or scrambled state
    void readItemsKeepTheirState_data();
    void readItemsKeepTheirState();

    // look-ups stay right however the list was edited
    void lookUpsFollowEdits();
};

// Lists the items in list order, so comparing two results also catches an item that is present but
// in the wrong place.
static QStringList keysOf(const zr_fw &fw)
{
    QStringList keys;
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems())
        keys << QStringLiteral("%1:%2").arg(item.type).arg(item.name);
    return keys;
}

// Builds a list from "type:name" strings. Each item's data is its own key text, such as "56:v_x",
// so a test that replaces the data can tell the new bytes from the old.
static void fill(zr_fw &fw, const QStringList &keys)
{
    for (const QString &key : keys) {
        // Splits at the first colon and keeps the rest untouched, so a name may end in a space, as
        // one row below needs.
        const int colon = key.indexOf(QLatin1Char(':'));
        ZR_PACKAGE_FILE_ITEM item;
        item.type = quint8(key.left(colon).toInt());
        item.name = key.mid(colon + 1);
        item.data = key.toUtf8();
        QCOMPARE(fw.addFileItem(item), 0);
    }
}

void tst_fw_item_editor::addFileItem_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("after");
    // Each item already there shares one half of the key with the new one: the first has its name
    // under another type, the second its type with a name in other case. Neither counts as the
    // same item.
    QTest::newRow("type and case distinguish")
        << QStringList{"101:a.bin", "100:A.BIN"} << 100 << "a.bin" << 0
        << QStringList{"101:a.bin", "100:A.BIN", "100:a.bin"};
    QTest::newRow("same pair exists") << QStringList{"100:a.bin", "101:b"} << 100 << "a.bin" << -32
                                      << QStringList{"100:a.bin", "101:b"};
    // The type arrives as an int and is cut to 8 bits before the look-up: 356 is 256 + 100, so it
    // meets the item of type 100 and is refused with -32.
    QTest::newRow("only low 8 bits of type") << QStringList{"100:a.bin"} << 356 << "a.bin" << -32
                                             << QStringList{"100:a.bin"};
    QTest::newRow("no trimming") << QStringList{"100:a.bin"} << 100 << "a.bin " << 0
                                 << QStringList{"100:a.bin", "100:a.bin "};
    QTest::newRow("empty list") << QStringList() << 251 << "x" << 0 << QStringList{"251:x"};
}

void tst_fw_item_editor::addFileItem()
{
    QFETCH(QStringList, before);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, expected);
    QFETCH(QStringList, after);
    zr_fw fw;
    fill(fw, before);
    // Refusal must leave the list as it was, which the comparison with the expected list shows for
    // the -32 rows.
    QCOMPARE(fw.addFileItem(type, name, QByteArrayLiteral("new"), 7), expected);
    QCOMPARE(keysOf(fw), after);
    if (expected == 0) {
        const ZR_PACKAGE_FILE_ITEM &added = fw.fileItems().last();
        QCOMPARE(added.data, QByteArrayLiteral("new"));
        QCOMPARE(added.attribute, 7u);
        QCOMPARE(added.offset, 0u);
        QCOMPARE(added.reserveAddress, 0u);
    }
}

void tst_fw_item_editor::addReserveFileItem()
{
    zr_fw fw;
    QCOMPARE(fw.addReserveFileItem(QStringLiteral("nv"), QByteArrayLiteral("d"), QStringLiteral("area"), 0x1000, 0x200), 0);
    const ZR_PACKAGE_FILE_ITEM item = fw.fileItems().at(0);
    QCOMPARE(item.type, quint8(50));
    QCOMPARE(item.reserveAddress, 0x1000u);
    QCOMPARE(item.reserveSize, 0x200u);
    QCOMPARE(item.reserveName, QStringLiteral("area"));
    QCOMPARE(item.attribute, 0u);
    // The area name, address and size are no part of the key. The same item name is refused with
    // -32 although the area differs, and the first record keeps its own area.
    QCOMPARE(fw.addReserveFileItem(QStringLiteral("nv"), QByteArray(), QStringLiteral("other"), 1, 2), -32);
    QCOMPARE(fw.fileItems().size(), 1);
    QCOMPARE(fw.fileItems().at(0).reserveName, QStringLiteral("area"));
}

void tst_fw_item_editor::removeFileItem_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("middle") << QStringList{"1:a", "2:b", "3:c"} << 2 << "b" << 0 << QStringList{"1:a", "3:c"};
    // Names are compared with case, so "A" does not find "a" and the call returns -19.
    QTest::newRow("missing") << QStringList{"1:a"} << 1 << "A" << -19 << QStringList{"1:a"};
    QTest::newRow("empty list") << QStringList() << 1 << "a" << -19 << QStringList();
}

void tst_fw_item_editor::removeFileItem()
{
    QFETCH(QStringList, before);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, expected);
    QFETCH(QStringList, after);
    zr_fw fw;
    fill(fw, before);
    // The rule may be set for a pair that is not in the list, as in the last two rows. It belongs
    // to the key and not to the item, so it is still in the map after the removal.
    fw.setFileItemNoEnc(type, name, true);
    QCOMPARE(fw.removeFileItem(quint8(type), name), expected);
    QCOMPARE(keysOf(fw), after);
    QVERIFY(fw.noScrambleMap().contains(ZR_FILE_ITEM_KEY(quint8(type), name))); // map untouched
}

void tst_fw_item_editor::setFileItemReplaces_data()
{
    QTest::addColumn<bool>("atFront");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // The item to be set starts at index 1, so moving it to the end or to the front both change
    // the order and a replacement in place would be noticed.
    const QStringList five{"100:a", "56:v_x", "101:b", "102:c", "103:d"};
    QTest::newRow("at end") << false << five << QStringList{"100:a", "101:b", "102:c", "103:d", "56:v_x"};
    QTest::newRow("at front") << true << five << QStringList{"56:v_x", "100:a", "101:b", "102:c", "103:d"};
    QTest::newRow("new item at end") << false << QStringList{"100:a"} << QStringList{"100:a", "56:v_x"};
    QTest::newRow("new item at front") << true << QStringList{"100:a"} << QStringList{"56:v_x", "100:a"};
}

void tst_fw_item_editor::setFileItemReplaces()
{
    QFETCH(bool, atFront);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    zr_fw fw;
    fill(fw, before);
    // The result is 0 whether an old item was replaced or a new one added.
    QCOMPARE(fw.setFileItem(56, QStringLiteral("v_x"), QByteArrayLiteral("2.0"), 0, atFront), 0);
    QCOMPARE(keysOf(fw), after);
    const int at = after.indexOf(QStringLiteral("56:v_x"));
    QCOMPARE(fw.fileItems().at(at).data, QByteArrayLiteral("2.0"));
}

void tst_fw_item_editor::setFileItemTailNameKeepsPlace()
{
    zr_fw fw;
    fill(fw, {"100:a", "7:tail.bin", "101:b"});
    // With atFront false another item would move to the end, but one named tail.bin keeps its
    // index, here 1, and just gets the new data.
    QCOMPARE(fw.setFileItem(7, QStringLiteral("tail.bin"), QByteArrayLiteral("new"), 0, false), 0);
    // The parentheses keep the preprocessor from splitting the braced list at its commas into
    // further macro arguments.
    QCOMPARE(keysOf(fw), (QStringList{"100:a", "7:tail.bin", "101:b"}));
    QCOMPARE(fw.fileItems().at(1).data, QByteArrayLiteral("new"));
    // The real tail type is replaced like any other item.
    fill(fw, {"255:tail.bin"});
    // With type 255 the same name does move to the front. The list then has four items, the three
    // from before and the one just filled in, so setting it has not added another.
    QCOMPARE(fw.setFileItem(255, QStringLiteral("tail.bin"), QByteArray(), 0, true), 0);
    QCOMPARE(keysOf(fw).first(), QStringLiteral("255:tail.bin"));
    QCOMPARE(fw.fileItems().size(), 4);
}

void tst_fw_item_editor::setFileItemRecordsResult()
{
    zr_fw fw;
    // A value that setFileItem() does not return is put in first, so the 0 read afterwards must
    // have been stored by that call.
    fw.setErrorCode(-99);
    ZR_PACKAGE_FILE_ITEM item;
    item.type = 100;
    QCOMPARE(fw.setFileItem(item, false), 0);
    QCOMPARE(fw.errorCode(), 0);
}

void tst_fw_item_editor::plainVersionItemStaysPlain()
{
    // The mixed image stores its version item (56, v_app.bin) plain.
    Options options;
    const QByteArray image = buildMixedImage(options);
    zr_fw fw;
    QCOMPARE(fw.unpackage(image), 0);
    // Reading fills the map from the image: true stands for an item stored plain, false for a
    // scrambled one.
    QCOMPARE(fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(56, QStringLiteral("v_app.bin"))), true);
    QCOMPARE(fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(100, QStringLiteral("app.bin"))), false);
    const QByteArray version = QByteArrayLiteral("9.9.9");
    // Nothing is said here about scrambling. The replaced item must take its plain state from the
    // map entry that reading made.
    fw.setFileItem(56, QStringLiteral("v_app.bin"), version, 0, false);
    QCOMPARE(fw.package(), 0);
    // Setting the item with atFront false moved it to the end of the ordinary items. Their heads
    // are written in list order ahead of the extended ones, so its head has the number of its list
    // index.
    const int last = fw.fileItems().size() - 1;
    const QByteArray head = plainHead(fw.image(), options.key, last);
    QCOMPARE(zr_fw_layout::readText(head, zr_fw_layout::HeadNameOffset, 16), QStringLiteral("v_app.bin"));
    // A scramble size of 0 marks an item stored plain, and the text must then stand readable at
    // its offset in the image.
    QCOMPARE(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadScrambleSizeOffset), 0u);
    const int offset = int(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadOffsetOffset));
    QCOMPARE(fw.image().mid(offset, version.size()), version);
}

void tst_fw_item_editor::removeThenAddGoesLast_data()
{
    QTest::addColumn<bool>("noEncrypt");
    QTest::newRow("plain") << true;
    QTest::newRow("scrambled") << false;
}

void tst_fw_item_editor::removeThenAddGoesLast()
{
    QFETCH(bool, noEncrypt);
    Options options;
    zr_fw fw;
    QCOMPARE(fw.unpackage(buildMixedImage(options)), 0);
    const QByteArray data = pattern(300, 77);
    QCOMPARE(fw.removeFileItem(100, QStringLiteral("app.bin")), 0);
    QCOMPARE(fw.addFileItem(100, QStringLiteral("app.bin"), data, 0), 0);
    // Reading recorded app.bin as scrambled, and removing it does not clear that. The rule is set
    // again after the item is added, and the later call decides: the "plain" row turns the state
    // around.
    QCOMPARE(fw.setFileItemNoEnc(100, QStringLiteral("app.bin"), noEncrypt), 0);
    QCOMPARE(keysOf(fw).last(), QStringLiteral("100:app.bin"));
    QCOMPARE(fw.package(), 0);

    const int last = fw.fileItems().size() - 1;
    const QByteArray head = plainHead(fw.image(), options.key, last);
    // The scramble size covers padding too, so 300 bytes give 320. The exact length is not lost,
    // as the reader below gets back the 300 bytes.
    QCOMPARE(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadScrambleSizeOffset), noEncrypt ? 0u : 320u);
    const int offset = int(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadOffsetOffset));
    // Compares the truth of the match with the flag, so the scrambled row also fails if the data
    // can be found in clear in the image.
    QCOMPARE(fw.image().mid(offset, 300) == data, noEncrypt);

    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().last().data, data);
    // The extended items still follow all ordinary ones.
    QCOMPARE(reader.extendedItems().size(), 2);
}

void tst_fw_item_editor::baseClassDefaults()
{
    ZR_PACKAGE_FORMAT_COMMON base;
    // The base class has no format of its own: packing and unpacking both return -30, and
    // packageData() gives an error text in place of an image.
    QCOMPARE(base.package(), -30);
    QCOMPARE(base.unpackage(QByteArray(1024, '\0')), -30);
    QCOMPARE(base.packageData(), QByteArrayLiteral("ERR_NOTSUPPORT"));
    QCOMPARE(base.packageKey(), zr_fw_layout::DefaultPackageKey);
    // The spy has to exist before the message is sent, as it records signals only from its
    // construction on.
    QSignalSpy spy(&base, &ZR_PACKAGE_FORMAT_COMMON::sendOutputMessage);
    base.sendOutputLineMessage(QStringLiteral("hello"));
    QCOMPARE(spy.size(), 1);
    // The line form adds the newline itself before it emits the signal.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("hello\n"));
}

// ---- names stored in bytes that are no UTF-8 -----------------------------------

// A record named by raw bytes, as a manifest or the reader gives it.
static ZR_PACKAGE_FILE_ITEM rawNamed(quint8 type, const QByteArray &nameBytes, const QByteArray &data)
{
    ZR_PACKAGE_FILE_ITEM item;
    item.type = type;
    // Decoding loses information here: the single byte ff becomes U+FFFD in the text. The bytes
    // are kept beside it so that the item can still be told from others with the same text.
    item.name = QString::fromUtf8(nameBytes);
    item.nameBytes = nameBytes;
    item.data = data;
    return item;
}

void tst_fw_item_editor::rawNameBytesAreTheKey_data()
{
    // ff and fe both decode to U+FFFD; each step runs on a list that holds
    // (200, ff) and (200, fe) added through the record form.
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("after"); // type:name bytes in hex
    const QStringList both{"200:ff", "200:fe"};
    QTest::newRow("same bytes again") << "add ff" << -32 << both;
    QTest::newRow("other type") << "add 201:ff" << 0 << QStringList{"200:ff", "200:fe", "201:ff"};
    // Adding by text makes a key from the UTF-8 form of U+FFFD, ef bf bd, which neither stored
    // item has. So the text is accepted as a third item, and removing by the same text finds
    // nothing and returns -19.
    QTest::newRow("the text they decode to") << "add text" << 0
                                             << QStringList{"200:ff", "200:fe", "200:efbfbd"};
    QTest::newRow("remove by that text") << "remove text" << -19 << both;
    QTest::newRow("set fe replaces fe only") << "set fe" << 0 << QStringList{"200:ff", "200:fe"};
    QTest::newRow("set fe at front") << "set fe front" << 0 << QStringList{"200:fe", "200:ff"};
    QTest::newRow("renamed record is a new item") << "add ff renamed" << 0
                                                  << QStringList{"200:ff", "200:fe", "200:6e6577"};
}

void tst_fw_item_editor::rawNameBytesAreTheKey()
{
    QFETCH(QString, step);
    QFETCH(int, expected);
    QFETCH(QStringList, after);
    const QByteArray ff("\xff");
    const QByteArray fe("\xfe");
    zr_fw fw;
    QCOMPARE(fw.addFileItem(rawNamed(200, ff, "one")), 0);
    QCOMPARE(fw.addFileItem(rawNamed(200, fe, "two")), 0);
    QVERIFY(ZR_FILE_ITEM_KEY(rawNamed(200, fe, QByteArray())).matches(fw.itemRecords().at(1)));
    QVERIFY(!ZR_FILE_ITEM_KEY(rawNamed(200, ff, QByteArray())).matches(fw.itemRecords().at(1)));
    // The record's text is equal to this key's name, yet they must not match, because the record's
    // bytes are ff and the key's are ef bf bd.
    QVERIFY(!ZR_FILE_ITEM_KEY(200, QString(QChar(0xFFFD))).matches(fw.itemRecords().at(0)));

    const QString text(QChar(0xFFFD));
    int result = 0;
    // The strings must be spelled as in the data table. A step that fits no branch edits nothing
    // and leaves the result at 0.
    if (step == "add ff") {
        result = fw.addFileItem(rawNamed(200, ff, "three"));
    } else if (step == "add 201:ff") {
        result = fw.addFileItem(rawNamed(201, ff, "three"));
    } else if (step == "add text") {
        result = fw.addFileItem(200, text, "three", 0);
    } else if (step == "remove text") {
        result = fw.removeFileItem(200, text);
    } else if (step == "set fe" || step == "set fe front") {
        result = fw.setFileItem(rawNamed(200, fe, "three"), step.endsWith("front"));
    } else if (step == "add ff renamed") {
        ZR_PACKAGE_FILE_ITEM renamed = rawNamed(200, ff, "three");
        renamed.name = QStringLiteral("new"); // the bytes no longer give the text: the text counts
        result = fw.addFileItem(renamed);
    }
    QCOMPARE(result, expected);
    QStringList keys;
    // Shows the bytes of the key and not those of the record. For the renamed record they differ:
    // its nameBytes is still ff, but the key is made from the text "new" and prints as 6e6577.
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.itemRecords())
        keys << QStringLiteral("%1:%2").arg(item.type).arg(QString::fromLatin1(ZR_FILE_ITEM_KEY(item).nameBytes.toHex()));
    QCOMPARE(keys, after);
    if (step.startsWith("set fe"))
        QCOMPARE(fw.itemRecords().at(after.indexOf("200:fe")).data, QByteArray("three"));
}

void tst_fw_item_editor::rawNamesPackApart()
{
    // As the viewer's pack adds a manifest's items: each with its bytes and
    // its own plain flag. Both are written under their own bytes, one
    // plain, and read back as two items.
    zr_fw fw;
    fw_test_image::applyOptions(fw, Options());
    const ZR_PACKAGE_FILE_ITEM ff = rawNamed(200, QByteArray("\xff"), pattern(40, 1));
    const ZR_PACKAGE_FILE_ITEM fe = rawNamed(200, QByteArray("\xfe"), pattern(50, 2));
    QCOMPARE(fw.addFileItem(ff), 0);
    fw.setFileItemNoEnc(ff, true);
    QCOMPARE(fw.addFileItem(fe), 0);
    fw.setFileItemNoEnc(fe, false);
    // Two entries show that the map goes by bytes as well. Keyed by the decoded text, the second
    // rule would have overwritten the first and both items would be stored alike.
    QCOMPARE(fw.noScrambleMap().size(), 2);
    QCOMPARE(fw.package(), 0);

    const fw_reference::ReadImage read = fw_reference::readStrict(fw.image());
    QVERIFY2(read.ok(), read.refusal.constData());
    // The reference reader reports one entry more than the two that were added, while unpackage()
    // below counts just the two.
    QCOMPARE(read.items.size(), 3);
    QCOMPARE(read.items.at(0).name, QByteArray("\xff"));
    QCOMPARE(read.items.at(0).scrambleSize, 0u);
    QCOMPARE(read.items.at(0).data, pattern(40, 1));
    QCOMPARE(read.items.at(1).name, QByteArray("\xfe"));
    // The 50 bytes are padded to 64 for scrambling, while the data read back has its true length
    // again.
    QCOMPARE(read.items.at(1).scrambleSize, 64u);
    QCOMPARE(read.items.at(1).data, pattern(50, 2));

    zr_fw again;
    QCOMPARE(again.unpackage(fw.image()), 0);
    QCOMPARE(again.fileItemCount(), 2);
    QCOMPARE(again.noScrambleMap().value(ZR_FILE_ITEM_KEY(again.itemRecords().at(0))), true);
    QCOMPARE(again.noScrambleMap().value(ZR_FILE_ITEM_KEY(again.itemRecords().at(1))), false);
    // Looking up by the record's key must give the second item, although both names decode to the
    // same text.
    QCOMPARE(again.placeOfItem(ZR_FILE_ITEM_KEY(fe)).listIndex, 1);
}

// ---- each item read keeps its own plain or scrambled state ------------------

void tst_fw_item_editor::readItemsKeepTheirState_data()
{
    // The image holds, in this order: dup (seed 1), dup (seed 2), third
    // (seed 3, scrambled), other (seed 4, plain); of the two items of type
    // 100 named dup the first is plain unless plainFirst is false, then
    // the second is. Expected: the output's items as name:seed:state, seed
    // 9 being new data.
    QTest::addColumn<bool>("plainFirst");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("rebuilt") << true << "none"
                             << QStringList{"dup:1:plain", "dup:2:scrambled", "third:3:scrambled", "other:4:plain"};
    // Removing another item must not disturb the two dups, whose states differ under one name. A
    // single rule for the name could not hold both, so each item read has to carry its own.
    QTest::newRow("third removed") << true << "remove row 2"
                                   << QStringList{"dup:1:plain", "dup:2:scrambled", "other:4:plain"};
    QTest::newRow("third removed, scrambled first")
        << false << "remove row 2" << QStringList{"dup:1:scrambled", "dup:2:plain", "other:4:plain"};
    QTest::newRow("first dup removed by name") << true << "remove dup"
                                               << QStringList{"dup:2:scrambled", "third:3:scrambled", "other:4:plain"};
    QTest::newRow("plain dup replaced, state kept")
        << true << "replace row 0" << QStringList{"dup:9:plain", "dup:2:scrambled", "third:3:scrambled", "other:4:plain"};
    QTest::newRow("scrambled dup replaced, state kept")
        << false << "replace row 0"
        << QStringList{"dup:9:scrambled", "dup:2:plain", "third:3:scrambled", "other:4:plain"};
    QTest::newRow("one dup made plain") << true << "record row 1 plain"
                                        << QStringList{"dup:1:plain", "dup:2:plain", "third:3:scrambled", "other:4:plain"};
    QTest::newRow("one dup made scrambled")
        << true << "record row 0 scrambled"
        << QStringList{"dup:1:scrambled", "dup:2:scrambled", "third:3:scrambled", "other:4:plain"};
    // Setting the rule by type and name overrides the states that were read, for both items called
    // dup.
    QTest::newRow("name rule plain") << true << "name plain"
                                     << QStringList{"dup:1:plain", "dup:2:plain", "third:3:scrambled", "other:4:plain"};
    QTest::newRow("name rule scrambled")
        << true << "name scrambled" << QStringList{"dup:1:scrambled", "dup:2:scrambled", "third:3:scrambled", "other:4:scrambled"};
    // setFileItem replaces the first dup; the new record follows the rule
    // of the name, which the later head (scrambled) set when it was read.
    QTest::newRow("first dup set anew") << true << "set dup"
                                        << QStringList{"dup:2:scrambled", "third:3:scrambled", "other:4:plain", "dup:9:scrambled"};
    QTest::newRow("first dup set anew, scrambled first")
        << false << "set dup" << QStringList{"dup:2:plain", "third:3:scrambled", "other:4:plain", "dup:9:plain"};
}

void tst_fw_item_editor::readItemsKeepTheirState()
{
    QFETCH(bool, plainFirst);
    QFETCH(QString, step);
    QFETCH(QStringList, expected);
    // The length depends on the seed as well as the content, from 30 bytes for seed 1 to 60 for
    // seed 4, so data can be traced back to its item later.
    auto item = [](quint8 type, const QByteArray &name, quint8 seed, bool plain) {
        fw_reference::Item i;
        i.type = type;
        i.name = name;
        i.data = pattern(20 + 10 * seed, seed);
        i.plain = plain;
        return i;
    };
    fw_reference::Image image;
    // The second dup has the opposite state of the first, so in both variants one is plain and one
    // scrambled.
    image.items = {item(100, "dup", 1, plainFirst), item(100, "dup", 2, !plainFirst), item(101, "third", 3, false),
                   item(102, "other", 4, true)};
    const QByteArray input = image.build();
    // The length follows the same formula for seed 9: 20 + 90 = 110.
    const QByteArray newData = pattern(110, 9);

    zr_fw fw;
    QCOMPARE(fw.unpackage(input), 0);
    if (step == "remove row 2") {
        // A row is the number of an item's head in the image as it was read, counted from 0, so
        // row 2 is the item called third. Going by place avoids the question which of two equal
        // names is meant.
        fw.removeItemAt(fw.placeOfRow(2));
    } else if (step == "remove dup") {
        // Removal by name takes the first match and stops there, so the dup with seed 2 remains.
        QCOMPARE(fw.removeFileItem(100, QStringLiteral("dup")), 0);
    } else if (step == "replace row 0") {
        // Replacing by place keeps the item's position and its plain or scrambled state; only the
        // data changes.
        fw.replaceDataAt(fw.placeOfRow(0), newData);
    } else if (step.startsWith("record row")) {
        // As the viewer's replace with --plain or --scrambled does.
        const zr_fw::ItemPlace place = fw.placeOfRow(step.at(11).digitValue());
        // The record is copied, because it is still used after replaceDataAt() has changed the
        // list.
        const ZR_PACKAGE_FILE_ITEM record = fw.fileItems().at(place.listIndex);
        fw.replaceDataAt(place, record.data);
        fw.setFileItemNoEnc(record, step.endsWith("plain"));
    } else if (step == "name plain" || step == "name scrambled") {
        fw.setFileItemNoEnc(100, QStringLiteral("dup"), step == "name plain");
        if (step == "name scrambled")
            fw.setFileItemNoEnc(102, QStringLiteral("other"), false);
    } else if (step == "set dup") {
        fw.setFileItem(100, QStringLiteral("dup"), newData, 0, false);
    }
    QCOMPARE(fw.package(), 0);
    // Reading and packing with no edit between must give back the same bytes, with the mixed
    // states of the two dups included.
    if (step == "none")
        QVERIFY(fw.image() == input);

    const fw_reference::ReadImage read = fw_reference::readStrict(fw.image());
    QVERIFY2(read.ok(), read.refusal.constData());
    QStringList actual;
    for (const fw_reference::ReadItem &out : read.items) {
        // The entry of type 0xFF is left out, as the expected lists do not name it.
        if (out.type == 0xFF)
            continue;
        // Stays 0 if the data matches none of the known patterns, so damaged data shows up in the
        // comparison as seed 0.
        int seed = 0;
        for (quint8 s : {1, 2, 3, 4, 9}) {
            if (out.data == (s == 9 ? newData : pattern(20 + 10 * s, s)))
                seed = s;
        }
        actual << QStringLiteral("%1:%2:%3")
                      .arg(QString::fromUtf8(out.name), QString::number(seed),
                           out.scrambleSize == 0 ? QStringLiteral("plain") : QStringLiteral("scrambled"));
    }
    QCOMPARE(actual, expected);
}

// ---- look-ups stay right however the list was edited -------------------------

void tst_fw_item_editor::lookUpsFollowEdits()
{
    // Long random runs of every edit, each followed by a check of every
    // look-up against a plain walk of the list: the index behind them must
    // follow each insertion at either end and each removal anywhere, also
    // across the points where it packs its slots anew.
    fw_reference::Image image;
    for (int i = 0; i < 60; ++i) {
        fw_reference::Item item;
        // Each name four or five times under its type, and among them
        // extended items (type 60), which are held in a list of their own.
        item.type = quint8(i % 5 == 4 ? 60 : 100 + i % 2);
        item.name = "r" + QByteArray::number(i % 7);
        item.data = pattern(i + 1, quint8(i));
        item.plain = i % 3 == 0;
        image.items.append(item);
    }
    const QByteArray input = image.build();
    zr_fw fw;
    QCOMPARE(fw.unpackage(input), 0);

    // The fixed start value makes each run perform the same edits, so a step number in a failure
    // message can be reached again.
    quint32 state = 12345;
    auto next = [&state](int range) {
        // Unsigned arithmetic wraps modulo 2^32. The high half is used because the low bits of
        // such a generator repeat after a short period. The range must be above 0, as it is the
        // divisor; callers check a count before passing it.
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % quint32(range));
    };
    // The numbers 0 to 35 give 18 different keys, nine of type 60 and nine of types 100 to 102.
    // Number 5 gives 102:r5 and number 3 gives 60:r3. The image has no type 102 and no name r7 or
    // r8, so keys that are not there are looked up too.
    auto keyOf = [&](int n) {
        return ZR_FILE_ITEM_KEY(quint8(n % 4 == 3 ? 60 : 100 + n % 3), QStringLiteral("r%1").arg(n % 9));
    };
    // Where a walk finds it: ordinary items first, then extended ones.
    auto walk = [&](const std::function<bool(const ZR_PACKAGE_FILE_ITEM *, const ZR_PACKAGE_EXT_ITEM *)> &wanted) {
        const QList<ZR_PACKAGE_FILE_ITEM> &items = fw.itemRecords();
        for (int i = 0; i < items.size(); ++i) {
            if (wanted(&items.at(i), nullptr))
                return QStringLiteral("item %1").arg(i);
        }
        const QList<ZR_PACKAGE_EXT_ITEM> &extended = fw.extendedItemRecords();
        for (int i = 0; i < extended.size(); ++i) {
            if (wanted(nullptr, &extended.at(i)))
                return QStringLiteral("extended %1").arg(i);
        }
        return QStringLiteral("none");
    };
    // Puts a place into the same words as walk(), so the two results can be compared as strings.
    auto describe = [](const zr_fw::ItemPlace &place) {
        if (!place.isValid())
            return QStringLiteral("none");
        return QStringLiteral("%1 %2").arg(place.extended ? "extended" : "item").arg(place.listIndex);
    };
    // Returns an empty string if all look-ups agree, else the first difference. QVERIFY and
    // QCOMPARE cannot be used in here, since they leave with a bare return and this lambda returns
    // a string.
    auto check = [&](int step) {
        for (int n = 0; n < 36; ++n) {
            const ZR_FILE_ITEM_KEY key = keyOf(n);
            const QString expected = walk([&](const ZR_PACKAGE_FILE_ITEM *item, const ZR_PACKAGE_EXT_ITEM *ext) {
                return item ? key.matches(*item) : ZR_FILE_ITEM_KEY(*ext) == key;
            });
            const QString found = describe(fw.placeOfItem(key.type, key.name));
            if (found != expected)
                return QStringLiteral("step %1: %2:%3 found at %4, lies at %5")
                    .arg(step).arg(key.type).arg(key.name, found, expected);
        }
        // Goes one past the last item put into the image. A row whose item has been removed must
        // be reported as none, and the others must be found wherever their item has moved to.
        for (int row = 0; row <= image.items.size(); ++row) {
            const QString expected = walk([&](const ZR_PACKAGE_FILE_ITEM *item, const ZR_PACKAGE_EXT_ITEM *ext) {
                return (item ? item->stored.headIndex : ext->stored.headIndex) == row;
            });
            const QString found = describe(fw.placeOfRow(row));
            if (found != expected)
                return QStringLiteral("step %1: row %2 found at %3, lies at %4").arg(step).arg(row).arg(found, expected);
        }
        return QString();
    };

    for (int step = 0; step < 5000; ++step) {
        // The key is drawn in each step, even if the chosen edit has no use for it. Adding or
        // removing a draw shifts all later edits.
        const ZR_FILE_ITEM_KEY key = keyOf(next(36));
        switch (next(8)) {
        case 0:
            // Results are ignored in this and the next two cases: a refused edit is as good a step
            // as one that works, since the look-ups are checked after either.
            fw.addFileItem(key.type, key.name, QByteArray("a"), 0);
            break;
        case 1:
            fw.removeFileItem(key.type, key.name);
            break;
        case 2:
            fw.setFileItem(key.type, key.name, QByteArray("s"), 0, next(2) == 0);
            break;
        case 3:
            if (fw.fileItemCount() > 0)
                fw.removeItemAt({false, next(fw.fileItemCount())});
            break;
        case 4: {
            // Rows go by the image that was read, so the item may be gone by now and the place
            // invalid. It may also lie in the extended list.
            const zr_fw::ItemPlace place = fw.placeOfRow(next(image.items.size()));
            if (place.isValid())
                fw.removeItemAt(place);
            break;
        }
        case 5:
            // Now and then everything goes, or the image is read again.
            if (next(40) == 0) {
                // Empties the ordinary list from the front, which moves the index of each
                // remaining item at every removal. This comes up in about one step of 320, and the
                // extended items stay.
                while (fw.fileItemCount() > 0)
                    fw.removeItemAt({false, 0});
            } else if (next(40) == 0) {
                // Reads into an object that has already been edited, so the look-ups must then fit
                // the newly read list and not the one before.
                QCOMPARE(fw.unpackage(input), 0);
            }
            break;
        case 7:
            if (fw.extendedItemCount() > 0)
                fw.removeItemAt({true, next(fw.extendedItemCount())});
            break;
        case 6: {
            // The rule of a name reaches every item of that name, read or not.
            fw.setFileItemNoEnc(key.type, key.name, next(2) == 0);
            for (const ZR_PACKAGE_FILE_ITEM &item : fw.itemRecords()) {
                if (key.matches(item))
                    QVERIFY2(item.storage == ZR_PACKAGE_FILE_ITEM::Storage::ByName, qPrintable(QString::number(step)));
            }
            break;
        }
        }
        // Checking after each single edit names the step that broke a look-up, not a later one
        // where the damage happened to show.
        const QString wrong = check(step);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

// A QCoreApplication is enough here as well; the signal spied on above is delivered by a direct
// call and needs no running event loop.
QTEST_GUILESS_MAIN(tst_fw_item_editor)
#include "tst_fw_item_editor.moc"
