#include "fw_test_image.h"
#include "zr_fw.h"

#include <QtTest>

using namespace fw_test_image;

// Editing the item list and the no-scramble map between reading and writing.
class tst_fw_item_editor : public QObject
{
    Q_OBJECT

private slots:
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
};

static QStringList keysOf(const zr_fw &fw)
{
    QStringList keys;
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems())
        keys << QStringLiteral("%1:%2").arg(item.type).arg(item.name);
    return keys;
}

static void fill(zr_fw &fw, const QStringList &keys)
{
    for (const QString &key : keys) {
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
    QTest::newRow("type and case distinguish")
        << QStringList{"101:a.bin", "100:A.BIN"} << 100 << "a.bin" << 0
        << QStringList{"101:a.bin", "100:A.BIN", "100:a.bin"};
    QTest::newRow("same pair exists") << QStringList{"100:a.bin", "101:b"} << 100 << "a.bin" << -32
                                      << QStringList{"100:a.bin", "101:b"};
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
    QCOMPARE(fw.setFileItem(56, QStringLiteral("v_x"), QByteArrayLiteral("2.0"), 0, atFront), 0);
    QCOMPARE(keysOf(fw), after);
    const int at = after.indexOf(QStringLiteral("56:v_x"));
    QCOMPARE(fw.fileItems().at(at).data, QByteArrayLiteral("2.0"));
}

void tst_fw_item_editor::setFileItemTailNameKeepsPlace()
{
    zr_fw fw;
    fill(fw, {"100:a", "7:tail.bin", "101:b"});
    QCOMPARE(fw.setFileItem(7, QStringLiteral("tail.bin"), QByteArrayLiteral("new"), 0, false), 0);
    QCOMPARE(keysOf(fw), (QStringList{"100:a", "7:tail.bin", "101:b"}));
    QCOMPARE(fw.fileItems().at(1).data, QByteArrayLiteral("new"));
    // The real tail type is replaced like any other item.
    fill(fw, {"255:tail.bin"});
    QCOMPARE(fw.setFileItem(255, QStringLiteral("tail.bin"), QByteArray(), 0, true), 0);
    QCOMPARE(keysOf(fw).first(), QStringLiteral("255:tail.bin"));
    QCOMPARE(fw.fileItems().size(), 4);
}

void tst_fw_item_editor::setFileItemRecordsResult()
{
    zr_fw fw;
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
    QCOMPARE(fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(56, QStringLiteral("v_app.bin"))), true);
    QCOMPARE(fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(100, QStringLiteral("app.bin"))), false);
    const QByteArray version = QByteArrayLiteral("9.9.9");
    fw.setFileItem(56, QStringLiteral("v_app.bin"), version, 0, false);
    QCOMPARE(fw.package(), 0);
    const int last = fw.fileItems().size() - 1;
    const QByteArray head = plainHead(fw.image(), options.key, last);
    QCOMPARE(zr_fw_layout::readText(head, zr_fw_layout::HeadNameOffset, 16), QStringLiteral("v_app.bin"));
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
    QCOMPARE(fw.setFileItemNoEnc(100, QStringLiteral("app.bin"), noEncrypt), 0);
    QCOMPARE(keysOf(fw).last(), QStringLiteral("100:app.bin"));
    QCOMPARE(fw.package(), 0);

    const int last = fw.fileItems().size() - 1;
    const QByteArray head = plainHead(fw.image(), options.key, last);
    QCOMPARE(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadScrambleSizeOffset), noEncrypt ? 0u : 320u);
    const int offset = int(zr_fw_layout::readLE<quint32>(head, zr_fw_layout::HeadOffsetOffset));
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
    QCOMPARE(base.package(), -30);
    QCOMPARE(base.unpackage(QByteArray(1024, '\0')), -30);
    QCOMPARE(base.packageData(), QByteArrayLiteral("ERR_NOTSUPPORT"));
    QCOMPARE(base.packageKey(), zr_fw_layout::DefaultPackageKey);
    QSignalSpy spy(&base, &ZR_PACKAGE_FORMAT_COMMON::sendOutputMessage);
    base.sendOutputLineMessage(QStringLiteral("hello"));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("hello\n"));
}

QTEST_GUILESS_MAIN(tst_fw_item_editor)
#include "tst_fw_item_editor.moc"
