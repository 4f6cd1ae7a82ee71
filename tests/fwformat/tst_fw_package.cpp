/*
 * Pins down the byte layout of a firmware image and the way it is read back. Most tests fill a
 * zr_fw with items, call package(), and then decode single header, head and tail fields out of
 * image() with the fw_test_image helpers, so the writer is not judged by its own reader alone. A
 * second zr_fw then takes the bytes through unpackage() and its items are compared with the
 * originals. Other tests change finished images and check what the reader accepts, refuses and
 * reports. Every test builds its own objects, so none depends on the order in which they run.
 */
#include "fw_refusals.h"
#include "fw_test_image.h"
#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_key.h"

#include <QtTest>

using namespace zr_fw_layout;
using namespace fw_test_image;

// Lets Options travel as a column of test data through QVariant. It has to stand at global scope,
// ahead of the addColumn<Options>() and QFETCH that use it.
Q_DECLARE_METATYPE(fw_test_image::Options)

// Reader and writer of FW images: the layout the writer produces, round
// trips through the reader, and every way the reader refuses bad bytes.
class tst_fw_package : public QObject
{
    Q_OBJECT

private slots:
    // layout
    void padding_data();
    // Qt Test pairs this slot with padding_data() by name alone: the data slot runs first, then
    // this one runs once per row. Renaming one of such a pair without the other breaks the link.
    void padding();
    void dataStartFollowsAlignment_data();
    void dataStartFollowsAlignment();
    void dataStartFollowsVersion_data();
    void dataStartFollowsVersion();
    void misplacedDataRefusedByStrictReading();
    void emptyItemHasZeroHead();
    void headerAndTailDescribeImage();
    void versionTwoWritesNoAlignment();
    void offsetKeyedBlocks();
    void partialRunKeepsRestPlain();
    void partialRunLongerThanStoredBytes();
    void tailItemMadeAfresh();
    void packageIsRepeatable();
    void tooManyHeadsRefused();
    void freshObjectPackagesValidImage();

    // round trips
    void roundTrip_data();
    void roundTrip();
    void textFieldsCutAtCharacterBoundary_data();
    void textFieldsCutAtCharacterBoundary();
    void magicPaddedWithFF();
    void duplicateHeadsBothRead();

    // reader failures
    void readerRefuses_data();
    void readerRefuses();
    void readerRefusesEveryByteACrcCovers();
};

// Gives the place of the first item with this type and name, or -1. With duplicates in the list
// the later ones are not seen, which duplicateHeadsBothRead() relies on when it expects 0.
static int itemIndex(const zr_fw &fw, quint8 type, const QString &name)
{
    for (int i = 0; i < fw.fileItems().size(); ++i) {
        if (fw.fileItems().at(i).type == type && fw.fileItems().at(i).name == name)
            return i;
    }
    return -1;
}

// ---- layout -----------------------------------------------------------------

void tst_fw_package::padding_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("storedSize");
    QTest::newRow("1") << 1 << 32;
    QTest::newRow("31") << 31 << 32;
    QTest::newRow("32 needs none") << 32 << 32;
    // Stored sizes are rounded up to a multiple of 32, so 33 bytes take two blocks: 64 - 33 = 31
    // bytes of padding.
    QTest::newRow("33 gets 31") << 33 << 64;
    QTest::newRow("64") << 64 << 64;
}

void tst_fw_package::padding()
{
    QFETCH(int, size);
    QFETCH(int, storedSize);
    zr_fw fw;
    const QByteArray data = pattern(size, 1);
    QCOMPARE(fw.addFileItem(100, QStringLiteral("p.bin"), data, 0), 0);
    // Stored plain so that the padding can be seen as 0xFF in the image. In a scrambled item the
    // padding is scrambled along with the data, as offsetKeyedBlocks() shows.
    fw.setFileItemNoEnc(100, QStringLiteral("p.bin"), true);
    QCOMPARE(fw.package(), 0);
    const QByteArray head = plainHead(fw.image(), fw.packageKey(), 0);
    QCOMPARE(int(readLE<quint32>(head, HeadSizeOffset)), size);
    QCOMPARE(int(readLE<quint32>(head, HeadStoredSizeOffset)), storedSize);
    QCOMPARE(readLE<quint32>(head, HeadScrambleSizeOffset), 0u);
    const int offset = int(readLE<quint32>(head, HeadOffsetOffset));
    // Stored plain: the data itself, then 0xFF.
    QCOMPARE(fw.image().mid(offset, storedSize), data + QByteArray(storedSize - size, '\xFF'));
    // The CRC in the head runs over the stored bytes, padding included, not over the item's own
    // size. For the 33-byte row it covers 64 bytes.
    QCOMPARE(readLE<quint16>(head, HeadDataCrcOffset), zr_crypto::crc16(fw.image().mid(offset, storedSize)));
}

void tst_fw_package::dataStartFollowsAlignment_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("dataStart");
    // 3 items + tail = 4 heads; the table ends at 64 + 320 = 384.
    QTest::newRow("512") << 512 << 512;
    // An alignment of 0 means no rounding at all, so it must not reach a division or modulo in the
    // writer's calculation.
    QTest::newRow("0 = directly after table") << 0 << 384;
    // 384 = 3 * 128 is already on the boundary, so no further step is added.
    QTest::newRow("128 divides 384") << 128 << 384;
    QTest::newRow("0x2000") << 0x2000 << 0x2000;
}

void tst_fw_package::dataStartFollowsAlignment()
{
    QFETCH(int, alignment);
    QFETCH(int, dataStart);
    zr_fw fw;
    fw.setAlignment(quint16(alignment));
    for (int i = 0; i < 3; ++i)
        fw.addFileItem(100 + i, QStringLiteral("f%1").arg(i), pattern(40, quint8(i)), 0);
    QCOMPARE(fw.package(), 0);
    const QByteArray &image = fw.image();
    QCOMPARE(headCount(image, fw.packageKey()), 4);
    QCOMPARE(int(readLE<quint32>(plainHead(image, fw.packageKey(), 0), HeadOffsetOffset)), dataStart);
    // The header states the alignment as it was given, even where it changes nothing, as with 0
    // and 128.
    QCOMPARE(int(readLE<quint16>(plainHeader(image, fw.packageKey()), HeaderAlignmentOffset)), alignment);
    // The gap between the table and the first item is filled with 0xFF. For the rows that start at
    // 384 the gap is empty and both sides are empty arrays.
    QCOMPARE(image.mid(384, dataStart - 384), QByteArray(dataStart - 384, '\xFF'));
}

void tst_fw_package::dataStartFollowsVersion_data()
{
    // The mixed items: 15 heads, the table ends at 64 + 1200 = 1264. Before
    // version 3 the header carries no alignment (its field is 0) and the
    // data starts on a multiple of 512, whatever alignment the object was
    // given; that alignment stays the object's, for a later version 3.
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("dataStart");
    QTest::addColumn<int>("field");
    // 1264 rounded up to a multiple of 512 is 3 * 512 = 1536; the 4096 that was given affects
    // neither the position nor the header field.
    QTest::newRow("version 2, 4096 given") << 2 << 4096 << 1536 << 0;
    QTest::newRow("version 2, 0 given") << 2 << 0 << 1536 << 0;
    QTest::newRow("version 2, 512") << 2 << 512 << 1536 << 0;
    QTest::newRow("version 1, 0x2000 given") << 1 << 0x2000 << 1536 << 0;
    QTest::newRow("version 0, 64 given") << 0 << 64 << 1536 << 0;
    QTest::newRow("version 3, 4096") << 3 << 4096 << 4096 << 4096;
    // From version 3 on an alignment of 0 is taken literally: the data follows the table at 1264
    // instead of falling back to 512.
    QTest::newRow("version 3, 0") << 3 << 0 << 1264 << 0;
    QTest::newRow("version 4, 4096") << 4 << 4096 << 4096 << 4096;
}

void tst_fw_package::dataStartFollowsVersion()
{
    QFETCH(int, version);
    QFETCH(int, alignment);
    QFETCH(int, dataStart);
    QFETCH(int, field);
    Options options;
    options.version = quint16(version);
    options.alignment = quint16(alignment);
    zr_fw fw;
    applyOptions(fw, options);
    addMixedItems(fw);
    QCOMPARE(fw.package(), 0);
    // alignment() is the value the caller set and package() leaves it alone; dataAlignment() is
    // the one that really places the data. They differ whenever a version below 3 meets a value
    // other than 512.
    QCOMPARE(fw.alignment(), quint16(alignment));
    QCOMPARE(int(fw.dataAlignment()), version >= 3 ? alignment : 512);
    const QByteArray image = fw.image();

    // The strict reader derives where data should start from the version and the alignment field.
    // That catches a misplaced item which zr_fw would read without complaint, because it follows
    // the offsets in the heads.
    const fw_reference::ReadImage read = fw_reference::readStrict(image);
    QVERIFY2(read.ok(), read.refusal.constData());
    QCOMPARE(int(read.version), version);
    QCOMPARE(int(read.alignmentField), field);
    QCOMPARE(int(read.dataStart), dataStart);
    QCOMPARE(int(read.items.first().offset), dataStart);
    // The tests' own encoder lays the same model out byte for byte.
    QVERIFY(image == buildMixedImage(options));

    // Read back and rebuilt unchanged: the same bytes.
    zr_fw reader;
    // This reader starts with its own alignment of 512. For versions below 3 it never learns the
    // writer's value, yet the rebuilt bytes match because those versions place data by 512 anyway.
    QCOMPARE(reader.unpackage(image), 0);
    QCOMPARE(int(reader.version()), version);
    QCOMPARE(reader.fileItems().size(), fw.fileItems().size());
    for (int i = 0; i < fw.fileItems().size(); ++i)
        QCOMPARE(reader.fileItems().at(i).data, fw.fileItems().at(i).data);
    QCOMPARE(reader.package(), 0);
    QVERIFY(reader.image() == image);
}

void tst_fw_package::misplacedDataRefusedByStrictReading()
{
    // A version-2 header over data placed by a version-3 alignment of 4096:
    // the reader takes each item where its head points, but a reader that
    // holds the layout to the version looks for the data at 1536.
    Options options;
    options.version = 3;
    options.alignment = 4096;
    // Both fields have to change together: version 2 goes with an alignment field of 0. The data
    // itself stays at 4096, which is the mismatch wanted here.
    const QByteArray image = editHeader(buildMixedImage(options), options.key, [](QByteArray &header) {
        writeLE<quint16>(header, HeaderVersionOffset, 2);
        writeLE<quint16>(header, HeaderAlignmentOffset, 0);
    });
    zr_fw fw;
    // Accepted, since every head still points at its data and the scrambling depends on the offset
    // where the data lies, not on the version.
    QCOMPARE(fw.unpackage(image), 0);
    const fw_reference::ReadImage read = fw_reference::readStrict(image);
    QCOMPARE(read.refusal, QByteArray("data of head 0 at 4096, expected at 1536"));
    // Rebuilt, the data moves to where version 2 puts it.
    QCOMPARE(fw.package(), 0);
    const fw_reference::ReadImage rebuilt = fw_reference::readStrict(fw.image());
    QVERIFY2(rebuilt.ok(), rebuilt.refusal.constData());
    QCOMPARE(rebuilt.dataStart, qint64(1536));
}

void tst_fw_package::emptyItemHasZeroHead()
{
    zr_fw fw;
    fw.addFileItem(120, QStringLiteral("a"), QByteArray(), 0);
    // This item asks for a scrambled run of 100 bytes. With no data there is nothing to scramble,
    // so the run in its head must come out as 0 like that of the others.
    fw.addFileItem(1, QStringLiteral("b"), QByteArray(), 100);
    fw.addFileItem(0, QStringLiteral("c"), QByteArray(), 0);
    QCOMPARE(fw.package(), 0);
    for (int i = 0; i < 3; ++i) {
        const QByteArray head = plainHead(fw.image(), fw.packageKey(), i);
        QCOMPARE(readLE<quint32>(head, HeadSizeOffset), 0u);
        QCOMPARE(readLE<quint32>(head, HeadStoredSizeOffset), 0u);
        QCOMPARE(readLE<quint32>(head, HeadScrambleSizeOffset), 0u);
        // An empty item's data CRC is 0, the value the CRC has before any byte is fed in.
        QCOMPARE(readLE<quint16>(head, HeadDataCrcOffset), quint16(0));
    }
    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().size(), 3);
    // The reader marks an item as unscrambled when its head has a scramble size of 0, so an empty
    // item reads back as plain although nobody asked for that.
    QVERIFY(reader.noScrambleMap().value(ZR_FILE_ITEM_KEY(120, QStringLiteral("a"))));
}

void tst_fw_package::headerAndTailDescribeImage()
{
    const Options options;
    const QByteArray image = buildMixedImage(options);
    const QByteArray header = plainHeader(image, options.key);
    QCOMPARE(qint64(readLE<quint32>(header, HeaderImageSizeOffset)), qint64(image.size()));
    // The header CRC is taken over the plain header, while the table CRC further down is taken
    // over the heads as they lie in the image. A writer must therefore finish the table's stored
    // form before it can fill in the header.
    QCOMPARE(readLE<quint16>(header, HeaderCrcOffset),
             zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset, HeaderCrcCoveredSize));
    QCOMPARE(readText(header, HeaderChipNameOffset, HeaderChipNameSize), options.chipName);
    QCOMPARE(readLE<quint16>(header, HeaderVersionOffset), options.version);

    const int n = headCount(image, options.key);
    QCOMPARE(readLE<quint16>(header, HeaderTableCrcOffset), zr_crypto::crc16(image.constData() + HeaderSize, n * FileHeadSize));

    const QByteArray tail = image.right(TailSize);
    QCOMPARE(tail.mid(TailMarkerOffset, TailMarkerSize), QByteArray::fromHex("139265367342"));
    // The length is passed explicitly because the field is 6 bytes and its last one is a NUL,
    // which a plain string literal would drop from the comparison.
    QCOMPARE(tail.mid(TailMagicOffset, TailMagicSize), QByteArray("ZR_FW\0", 6));
    QCOMPARE(readLE<quint16>(tail, TailKeyCrcOffset), zr_crypto::crc16(tail.constData(), TailKeyDataSize));
    // The package key can be recovered from the tail alone, so a reader has to decode the tail
    // before it can make sense of the header and the heads. The key data has a CRC of its own,
    // checked just above.
    QCOMPARE(zr_key::byteArrayDataToKey(tail.constData(), TailKeyDataSize), options.key);
    // The bytes of the tail that carry no field are zero, here and from 0x36 to the end of its 64
    // bytes.
    QCOMPARE(tail.mid(0x28, 8), QByteArray(8, '\0'));
    QCOMPARE(tail.mid(0x36, 10), QByteArray(10, '\0'));

    // The last head is the tail item, and the tail record is its data.
    const QByteArray tailHead = plainHead(image, options.key, n - 1);
    QCOMPARE(quint8(tailHead.at(HeadTypeOffset)), TypeTail);
    QCOMPARE(readText(tailHead, HeadNameOffset, HeadNameSize), QStringLiteral("tail.bin"));
    // The tail is described by a head like any item, but its place is fixed: the last 64 bytes of
    // the image, wherever the items end.
    QCOMPARE(qint64(readLE<quint32>(tailHead, HeadOffsetOffset)), qint64(image.size() - TailSize));
    QCOMPARE(readLE<quint32>(tailHead, HeadSizeOffset), 64u);
    QCOMPARE(readLE<quint32>(tailHead, HeadStoredSizeOffset), 64u);
    QCOMPARE(readLE<quint16>(tailHead, HeadDataCrcOffset), zr_crypto::crc16(tail));

    // Heads carry fresh indexes; extended items come after all ordinary ones.
    for (int i = 0; i < n; ++i)
        QCOMPARE(int(readLE<quint16>(plainHead(image, options.key, i), HeadIndexOffset)), i);
    // With n = 15 the ordinary items take heads 0 to 11, the two extended items heads 12 and 13,
    // and the tail head 14.
    QCOMPARE(quint8(plainHead(image, options.key, n - 3).at(0)), quint8(60));
    QCOMPARE(quint8(plainHead(image, options.key, n - 2).at(0)), quint8(65));
}

void tst_fw_package::versionTwoWritesNoAlignment()
{
    Options options;
    options.version = 2;
    const QByteArray image = buildMixedImage(options);
    QCOMPARE(readLE<quint16>(plainHeader(image, options.key), HeaderVersionOffset), quint16(2));
    QCOMPARE(readLE<quint16>(plainHeader(image, options.key), HeaderAlignmentOffset), quint16(0));

    // A version-2 header carries no alignment: the reader keeps its own
    // (512) and the rebuilt image is aligned to it but still says version 2.
    zr_fw fw;
    fw.setAlignment(0x2000);
    QCOMPARE(fw.unpackage(image), 0);
    QCOMPARE(fw.version(), quint16(2));
    QCOMPARE(fw.alignment(), quint16(0x2000));
    // An object nobody configured shows the default alignment after the same read. Because 512 is
    // also what version 2 places data by, packaging it again gives the input back byte for byte.
    zr_fw fresh;
    QCOMPARE(fresh.unpackage(image), 0);
    QCOMPARE(fresh.alignment(), quint16(512));
    QCOMPARE(fresh.package(), 0);
    QCOMPARE(fresh.image(), image);
    // 15 heads end the table at 1264.
    QCOMPARE(readLE<quint32>(plainHead(fresh.image(), options.key, 0), HeadOffsetOffset), 1536u);
}

void tst_fw_package::offsetKeyedBlocks()
{
    // Alignment 0x2000 puts the first item at offset 0x2000.
    zr_fw fw;
    fw.setPackageKey(0x1357);
    fw.setAlignment(0x2000);
    const QByteArray data = pattern(100, 42);
    fw.addFileItem(0, QStringLiteral("boot"), data, 0);
    QCOMPARE(fw.package(), 0);
    const QByteArray head = plainHead(fw.image(), 0x1357, 0);
    QCOMPARE(readLE<quint32>(head, HeadOffsetOffset), 0x2000u);
    // The scrambled run is the stored size, 128, and not the 100 bytes of data: the 28 bytes of
    // padding are scrambled too.
    QCOMPARE(readLE<quint32>(head, HeadScrambleSizeOffset), 128u);
    QByteArray expected = data + QByteArray(28, '\xFF');
    // The block key is the package key XOR the block's image offset divided by 4. Offset 0x2000
    // gives 0x800, and each further 32 bytes add 8: 0x1357 ^ 0x800 = 0x1B57 for the first block,
    // 0x1357 ^ 0x808 = 0x1B5F for the second. An item that moves in the image must therefore be
    // scrambled anew.
    for (int block = 0; block < 4; ++block) {
        // Block keys key ^ 0x800, key ^ 0x808, key ^ 0x810, ...
        zr_crypto::cd03_crc_encode(quint16(0x1357 ^ (0x800 + 8 * block)), expected.data() + 32 * block, 32, 0);
    }
    QCOMPARE(fw.image().mid(0x2000, 128).toHex(), expected.toHex());

    // The same bytes read at another offset do not descramble to the data.
    QByteArray moved(fw.image().mid(0x2000, 128));
    zr_crypto::cd03_crc_encode(0x1357, moved.data(), 0x400, moved.size(), zr_crypto::BlockForm);
    QVERIFY(moved.left(100) != data);

    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().at(0).data, data);
}

void tst_fw_package::partialRunKeepsRestPlain()
{
    zr_fw fw;
    const QByteArray data = pattern(200, 3);
    fw.addFileItem(1, QStringLiteral("part"), data, 40);
    QCOMPARE(fw.package(), 0);
    const QByteArray head = plainHead(fw.image(), fw.packageKey(), 0);
    // For this item the last argument of addFileItem() is the length of the scrambled run, counted
    // from the start of the item; the rest of the stored bytes stay as they are.
    QCOMPARE(readLE<quint32>(head, HeadScrambleSizeOffset), 40u);
    QCOMPARE(readLE<quint32>(head, HeadScrambleOffsetOffset), 0u);
    const int offset = int(readLE<quint32>(head, HeadOffsetOffset));
    QVERIFY(fw.image().mid(offset, 40) != data.left(40));
    // Bytes 40 to 199 of the item, compared right up to the end of the data. The padding that
    // brings 200 to 224 stored bytes is not looked at.
    QCOMPARE(fw.image().mid(offset + 40, 160), data.mid(40));

    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().at(0).data, data);
    // The reader fills the attribute from the scramble size in the head, which is what lets a
    // rebuild produce the same run again.
    QCOMPARE(reader.fileItems().at(0).attribute, 40u);
    QCOMPARE(reader.noScrambleMap().value(ZR_FILE_ITEM_KEY(1, QStringLiteral("part"))), false);
}

void tst_fw_package::partialRunLongerThanStoredBytes()
{
    zr_fw fw;
    const QByteArray data = pattern(50, 3);
    fw.addFileItem(1, QStringLiteral("part"), data, 100000);
    QCOMPARE(fw.package(), 0);
    // The run stops at the stored bytes (64), which the reader accepts.
    QCOMPARE(readLE<quint32>(plainHead(fw.image(), fw.packageKey(), 0), HeadScrambleSizeOffset), 64u);
    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().at(0).data, data);
    // The 100000 asked for is not kept anywhere in the image. What comes back is the run really
    // used, min(100000, 64) = 64.
    QCOMPARE(reader.fileItems().at(0).attribute, 64u);
}

void tst_fw_package::tailItemMadeAfresh()
{
    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("a"), pattern(10, 1), 0);
    // A tail handed in by the caller must not end up as an ordinary item. After package() it is
    // gone from fileItems(), and the table holds one tail head, at index 1, behind the single real
    // item.
    fw.setFileItem(255, QStringLiteral("tail.bin"), pattern(64, 2), 0, false);
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.fileItems().size(), 1);
    QCOMPARE(headCount(fw.image(), fw.packageKey()), 2);
    QCOMPARE(findHead(fw.image(), fw.packageKey(), 255), 1);
}

void tst_fw_package::packageIsRepeatable()
{
    zr_fw fw;
    addMixedItems(fw);
    QCOMPARE(fw.package(), 0);
    const QByteArray first = fw.image();
    // A second call must start from the items' plain data again. If package() scrambled that data
    // in place or left the tail in the item list, the two images would differ.
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.image(), first);
}

void tst_fw_package::tooManyHeadsRefused()
{
    // 65535 extended items + tail = 65536 heads: the 16-bit count cannot say so.
    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("a"), pattern(10, 1), 0);
    QCOMPARE(fw.package(), 0);
    // Kept so that the failed call can be shown to leave the last good image in place.
    const QByteArray before = fw.image();
    QList<ZR_PACKAGE_EXT_ITEM> many;
    ZR_PACKAGE_EXT_ITEM ext;
    ext.type = 60;
    // 65534 extended items, the one ordinary item and the tail add up to 65536 heads, one more
    // than 16 bits can count.
    for (int i = 0; i < 0xFFFF - 1; ++i)
        many.append(ext);
    fw.setExtendedItems(many);
    QCOMPARE(fw.package(), -1);
    QVERIFY(fw.errorText().startsWith(QLatin1String("ERROR: Package too large")));
    QCOMPARE(fw.image(), before);

    // One fewer fits exactly.
    many.removeLast();
    fw.setExtendedItems(many);
    QCOMPARE(fw.package(), 0);
    QCOMPARE(headCount(fw.image(), fw.packageKey()), 0xFFFF);
    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    // 0xFFFF heads less the ordinary item and the tail leave 65533 extended items.
    QCOMPARE(reader.extendedItems().size(), 0xFFFF - 2);
}

void tst_fw_package::freshObjectPackagesValidImage()
{
    zr_fw fw;
    QCOMPARE(fw.package(), 0);
    // No items still means one head, that of the tail: the table ends at 64 + 80 = 144, the data
    // start is rounded up to 512, and the 64-byte tail follows there.
    QCOMPARE(fw.image().size(), 512 + 64);
    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.packageKey(), DefaultPackageKey);
    QCOMPARE(reader.magic(), QStringLiteral("ZR_FW"));
    QVERIFY(reader.fileItems().isEmpty());
}

// ---- round trips --------------------------------------------------------------

void tst_fw_package::roundTrip_data()
{
    QTest::addColumn<Options>("options");
    // The same object is changed from row to row, so each row inherits whatever the earlier ones
    // set. The magic, for example, stays ZRFW from the row that sets it onwards, and inserting or
    // moving a row changes the ones below it.
    Options o;
    QTest::newRow("defaults") << o;
    o.key = 0;
    QTest::newRow("key 0") << o;
    o.key = 0xFFFF;
    o.alignment = 0;
    QTest::newRow("key FFFF, alignment 0") << o;
    o.key = 0x8001;
    o.alignment = 4096;
    o.chipName = QStringLiteral("RV350P");
    QTest::newRow("RV350P") << o;
    o.chipName = QStringLiteral("rv350p");
    o.magic = QStringLiteral("ZRFW");
    QTest::newRow("rv350p, ZRFW") << o;
    o.chipName = QStringLiteral("Rv350P");
    o.version = 3;
    QTest::newRow("Rv350P, version 3") << o;
    // One letter more than the chip name that gets special treatment: the comparison must be for
    // the whole name, not for its beginning.
    o.chipName = QStringLiteral("RV350PX");
    o.version = 0;
    o.alignment = 512; // an old header carries none; the reader assumes 512
    QTest::newRow("RV350PX is another chip, version 0") << o;
    // Fills the 48-byte field completely, so no NUL ends the text and the reader has to stop at
    // the end of the field.
    o.chipName = QString(48, QLatin1Char('c'));
    QTest::newRow("48-char chip name") << o;
    o.version = 2;
    o.alignment = 4096; // written as version 2 lays data out: from 512 on
    QTest::newRow("version 2, alignment 4096 given") << o;
}

void tst_fw_package::roundTrip()
{
    QFETCH(Options, options);
    zr_fw writer;
    applyOptions(writer, options);
    addMixedItems(writer);
    QCOMPARE(writer.package(), 0);
    const QByteArray image = writer.image();
    const fw_reference::ReadImage strict = fw_reference::readStrict(image);
    QVERIFY2(strict.ok(), strict.refusal.constData());

    zr_fw reader;
    QCOMPARE(reader.unpackage(image), 0);
    QCOMPARE(reader.packageKey(), options.key);
    QCOMPARE(reader.magic(), options.magic);
    QCOMPARE(reader.chipName(), options.chipName);
    QCOMPARE(reader.version(), options.version);
    // Older headers carry no alignment, so the reader can only report its own. The last row shows
    // the difference: 4096 is given with version 2 and the reader stays at 512.
    if (options.version >= FirstVersionWithAlignment)
        QCOMPARE(reader.alignment(), options.alignment);
    QCOMPARE(reader.image(), image);

    QCOMPARE(reader.fileItems().size(), writer.fileItems().size());
    for (int i = 0; i < writer.fileItems().size(); ++i) {
        const ZR_PACKAGE_FILE_ITEM &w = writer.fileItems().at(i);
        const ZR_PACKAGE_FILE_ITEM &r = reader.fileItems().at(i);
        QCOMPARE(r.type, w.type);
        QCOMPARE(r.name, w.name);
        QCOMPARE(r.data, w.data);
        QCOMPARE(r.attribute, w.attribute);
        QCOMPARE(r.reserveAddress, w.reserveAddress);
        QCOMPARE(r.reserveSize, w.reserveSize);
        QCOMPARE(r.reserveName, w.reserveName);
        const QByteArray head = plainHead(image, options.key, i);
        QCOMPARE(r.offset, readLE<quint32>(head, HeadOffsetOffset));
        QCOMPARE(r.storedSize, readLE<quint32>(head, HeadStoredSizeOffset));

        // Plain exactly where the writer stored it plain.
        const quint32 scrambleSize = readLE<quint32>(head, HeadScrambleSizeOffset);
        QCOMPARE(reader.noScrambleMap().value(ZR_FILE_ITEM_KEY(r.type, r.name)), scrambleSize == 0);
        const bool plainChip = options.chipName.compare(QLatin1String("RV350P"), Qt::CaseInsensitive) == 0;
        // For these types the chip decides: they are stored plain on RV350P, in any letter case,
        // and scrambled on other chips. Empty items are left out because their scramble size is 0
        // on every chip.
        if (isChipRuleType(r.type) && !r.data.isEmpty())
            QCOMPARE(scrambleSize == 0, plainChip);
    }
    // The map is keyed by type and name, so it has one entry per item only because no two of the
    // mixed items share both.
    QCOMPARE(reader.noScrambleMap().size(), reader.fileItems().size());

    QCOMPARE(reader.extendedItems().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const ZR_PACKAGE_EXT_ITEM &w = writer.extendedItems().at(i);
        const ZR_PACKAGE_EXT_ITEM &r = reader.extendedItems().at(i);
        QCOMPARE(r.type, w.type);
        QCOMPARE(r.name, w.name);
        QCOMPARE(r.data, w.data);
        QCOMPARE(r.size, quint64(w.data.size()));
        QCOMPARE(r.parameter1, w.parameter1);
        QCOMPARE(r.parameter2, w.parameter2);
        QCOMPARE(r.parameter3, w.parameter3);
        QCOMPARE(r.parameter4, w.parameter4);
        QCOMPARE(r.text, w.text);
        QCOMPARE(image.mid(int(r.offset), int(r.size)), w.data); // stored plain
    }

    // Read and written again unchanged: the same bytes.
    QCOMPARE(reader.package(), 0);
    QCOMPARE(reader.image(), image);
}

void tst_fw_package::textFieldsCutAtCharacterBoundary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedName");     // 16 bytes
    QTest::addColumn<QString>("expectedTwelve");   // reserve name and ext text, 12 bytes
    QTest::addColumn<QByteArray>("expectedNameField");
    const QString greek = QStringLiteral("αβγδεζηθι");
    const QString cjk = QStringLiteral("中文名字测试六");
    const QString emoji = QStringLiteral("😀😀😀😀😀");
    // A text that fills its field exactly has no terminator, so 16 characters must come back whole
    // without running on into the next field.
    QTest::newRow("16 ASCII, no NUL") << QStringLiteral("abcdefghijklmnop") << QStringLiteral("abcdefghijklmnop")
                                      << QStringLiteral("abcdefghijkl") << QByteArray("abcdefghijklmnop");
    QTest::newRow("3 chars, 13 NUL") << QStringLiteral("abc") << QStringLiteral("abc") << QStringLiteral("abc")
                                     << QByteArray("abc") + QByteArray(13, '\0');
    QTest::newRow("17 ASCII cut") << QStringLiteral("abcdefghijklmnopq") << QStringLiteral("abcdefghijklmnop")
                                  << QStringLiteral("abcdefghijkl") << QByteArray("abcdefghijklmnop");
    QTest::newRow("2-byte chars") << greek << greek.left(8) << greek.left(6) << greek.left(8).toUtf8();
    // The leading one-byte letter shifts the two-byte ones: 1 + 7 * 2 = 15 bytes fit in 16 and an
    // eighth letter would be split, so a NUL takes the last byte. In 12 bytes, 1 + 5 * 2 = 11 fit.
    QTest::newRow("2-byte chars, odd start") << QStringLiteral("a") + greek << QStringLiteral("a") + greek.left(7)
                                             << QStringLiteral("a") + greek.left(5)
                                             << (QStringLiteral("a") + greek.left(7)).toUtf8() + QByteArray(1, '\0');
    QTest::newRow("3-byte chars") << cjk << cjk.left(5) << cjk.left(4) << cjk.left(5).toUtf8() + QByteArray(1, '\0');
    // Each of these characters takes two QChars and four bytes in UTF-8, so left(8) is four
    // characters in 16 bytes and left(6) is three in 12. A cut counted in QChars could split a
    // surrogate pair.
    QTest::newRow("4-byte chars") << emoji << emoji.left(8) << emoji.left(6) << emoji.left(8).toUtf8();
}

void tst_fw_package::textFieldsCutAtCharacterBoundary()
{
    QFETCH(QString, text);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedTwelve);
    QFETCH(QByteArray, expectedNameField);
    zr_fw fw;
    // Repeated so that most of the texts overrun the 48 bytes of the chip name as well; "abc"
    // gives 12 bytes and fits.
    fw.setChipName(text.repeated(4));
    fw.addFileItem(100, text, pattern(5, 1), 0);
    fw.addReserveFileItem(QStringLiteral("r"), QByteArray(), text, 1, 2);
    ZR_PACKAGE_EXT_ITEM ext;
    ext.type = 65;
    ext.name = text;
    ext.text = text;
    fw.setExtendedItems({ext});
    QCOMPARE(fw.package(), 0);
    QCOMPARE(plainHead(fw.image(), fw.packageKey(), 0).mid(HeadNameOffset, HeadNameSize), expectedNameField);

    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QCOMPARE(reader.fileItems().at(0).name, expectedName);
    QCOMPARE(reader.fileItems().at(1).reserveName, expectedTwelve);
    QCOMPARE(reader.extendedItems().at(0).name, expectedName);
    QCOMPARE(reader.extendedItems().at(0).text, expectedTwelve);
    // Chip name: whole characters only, as many as fit in 48 bytes.
    const QString chip = reader.chipName();
    QVERIFY(text.repeated(4).startsWith(chip));
    QVERIFY(chip.toUtf8().size() <= 48);
    // A text that was cut must have been cut as late as possible. A UTF-8 character has at most 4
    // bytes, so at least 45 of the 48 bytes are in use.
    if (chip != text.repeated(4))
        QVERIFY(chip.toUtf8().size() > 48 - 4);
}

void tst_fw_package::magicPaddedWithFF()
{
    Options options;
    options.magic = QStringLiteral("ZRFW");
    QByteArray image = buildMixedImage(options);
    const int tailAt = image.size() - TailSize;
    // ZRFW fills 4 of the 6 bytes of the field; the other two are set to 0xFF in place of the NULs
    // the writer puts there.
    image[tailAt + TailMagicOffset + 4] = '\xFF';
    image[tailAt + TailMagicOffset + 5] = '\xFF';
    const int tailHead = headCount(image, options.key) - 1;
    // The tail record is the data of the last head, so changing it invalidates the data CRC in
    // that head. Without the new value the reader would refuse the image before the magic matters.
    const quint16 crc = zr_crypto::crc16(image.right(TailSize));
    image = editHead(image, options.key, tailHead, [crc](QByteArray &head) {
        writeLE<quint16>(head, HeadDataCrcOffset, crc);
    });
    zr_fw fw;
    QCOMPARE(fw.unpackage(image), 0);
    QCOMPARE(fw.magic(), QStringLiteral("ZRFW"));
    // The reader normalises the padding in the tail it keeps, so packaging again writes NULs and
    // not the 0xFF it was given.
    QCOMPARE(fw.tailInfo().mid(TailMagicOffset, TailMagicSize), QByteArray("ZRFW\0\0", 6));
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.image().right(TailSize).mid(TailMagicOffset, TailMagicSize), QByteArray("ZRFW\0\0", 6));
}

void tst_fw_package::duplicateHeadsBothRead()
{
    zr_fw fw;
    fw.addFileItem(100, QStringLiteral("dup"), pattern(10, 1), 0);
    fw.addFileItem(100, QStringLiteral("dup2"), pattern(20, 2), 0);
    fw.setFileItemNoEnc(100, QStringLiteral("dup2"), true);
    QCOMPARE(fw.package(), 0);
    // Rename the second head to the first one's name.
    const QByteArray image = editHead(fw.image(), fw.packageKey(), 1, [](QByteArray &head) {
        writeText(head, HeadNameOffset, HeadNameSize, QStringLiteral("dup"));
    });
    zr_fw reader;
    QCOMPARE(reader.unpackage(image), 0);
    QCOMPARE(reader.fileItems().size(), 2);
    QCOMPARE(reader.fileItems().at(0).data, pattern(10, 1));
    QCOMPARE(reader.fileItems().at(1).data, pattern(20, 2));
    // Two items but one entry, since both have the same type and name. The second was stored
    // plain, and the value true shows that the later head overwrites the earlier one.
    QCOMPARE(reader.noScrambleMap().size(), 1);
    QCOMPARE(reader.noScrambleMap().value(ZR_FILE_ITEM_KEY(100, QStringLiteral("dup"))), true); // the later head

    // removeFileItem takes only the first of the two.
    QCOMPARE(reader.removeFileItem(100, QStringLiteral("dup")), 0);
    QCOMPARE(reader.fileItems().size(), 1);
    QCOMPARE(reader.fileItems().at(0).data, pattern(20, 2));
    QCOMPARE(itemIndex(reader, 100, QStringLiteral("dup")), 0);
}

// ---- reader failures -----------------------------------------------------------

void tst_fw_package::readerRefuses_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("check");
    QTest::addColumn<QByteArray>("checkName");
    QTest::addColumn<int>("headIndex");
    // Cases come from a shared list, so a new kind of refusal is added there and gets its row
    // here. The check is passed as an int, which a test column can carry without registering the
    // enum.
    for (const fw_refusals::Refusal &r : fw_refusals::all())
        QTest::newRow(r.name.constData()) << r.bytes << r.code << int(r.check) << r.checkName << r.headIndex;
}

void tst_fw_package::readerRefuses()
{
    QFETCH(QByteArray, image);
    QFETCH(int, expected);
    QFETCH(int, check);
    QFETCH(QByteArray, checkName);
    QFETCH(int, headIndex);
    const QByteArray untouched = image;
    zr_fw fw;
    QCOMPARE(fw.unpackage(image), expected);
    // The caller's bytes must be unchanged after the call, whether or not the image was accepted:
    // unpackage() has to decode in copies of its own.
    QCOMPARE(image, untouched);
    const ZR_FW_READ_FAILURE &failure = fw.readFailure();
    QCOMPARE(int(failure.check), check);
    QCOMPARE(QByteArray(zr_fw_head_table::checkName(failure.check)), checkName);
    QCOMPARE(failure.headIndex, headIndex);
    // A refusal need not belong to a head, and a damaged count can lead past the heads of the
    // model. Only for an index within the model are there a type and a name to compare.
    if (headIndex >= 0 && headIndex < fw_refusals::model().headCount()) {
        QCOMPARE(failure.type, fw_refusals::headType(headIndex));
        QCOMPARE(failure.name, fw_refusals::headName(headIndex));
    }
    if (expected != 0) {
        QCOMPARE(fw.errorCode(), expected);
        QVERIFY(fw.errorText().startsWith(QLatin1String("ERROR: ")));
    }
}

void tst_fw_package::readerRefusesEveryByteACrcCovers()
{
    // Every byte of an image lies under a CRC except the filler between the
    // table and the data start: any change to a covered byte is refused,
    // and a change to the filler is not noticed. Run under ASan, no change
    // may make the reader touch memory outside its buffers either.
    const QByteArray image = fw_refusals::image();
    // A 64-byte header and 80 bytes for each head, the tail's included, end the table; the filler
    // runs from there up to the data start.
    const int fillerStart = 64 + 80 * fw_refusals::model().headCount();
    const int dataStart = int(fw_refusals::model().dataStart());
    QVERIFY(fillerStart < dataStart);
    for (int at = 0; at < image.size(); ++at) {
        const bool filler = at >= fillerStart && at < dataStart;
        // Lowest bit, highest bit and all bits of the byte. None of the masks is zero, so the byte
        // really changes each time, and each change is tried on a new copy of the image.
        for (const char mask : {char(0x01), char(0x80), char(0xFF)}) {
            QByteArray bytes = image;
            bytes[at] = char(bytes.at(at) ^ mask);
            zr_fw fw;
            const int result = fw.unpackage(bytes);
            // A change in the filler must give 0 and any other exactly -1, so a different error
            // code counts as a failure too. QFAIL leaves the function at the first wrong byte and
            // reports its position, the mask and the check that answered.
            if (filler ? result != 0 : result != -1)
                QFAIL(qPrintable(QStringLiteral("byte %1 ^ 0x%2: result %3, check %4")
                                     .arg(at)
                                     .arg(uchar(mask), 2, 16, QLatin1Char('0'))
                                     .arg(result)
                                     .arg(QLatin1String(zr_fw_head_table::checkName(fw.readFailure().check)))));
        }
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_fw_package)
#include "tst_fw_package.moc"
