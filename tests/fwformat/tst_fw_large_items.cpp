/*
 * Checks that packing, unpacking and repacking firmware images with items of 64 KiB and more gives
 * the bytes that one scrambling call over the whole item gives. The writer and reader tests each
 * compute their reference with a single cd03_crc_encode call on a plain buffer, then compare
 * stored bytes, CRC and the data read back. The rebuild test instead compares two images made by
 * the same edits, one packed after its input was released and one under the row's buffer
 * ownership. Each test builds its own images, so they share no state and can run in any order.
 */
#include "fw_test_image.h"
#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QtTest>

using namespace zr_fw_layout;

// Items larger than the reader's and writer's working slices: each slice
// boundary must leave the bytes exactly as one pass over the whole item
// would, and a rebuilt image must not depend on whose buffer it was built in.
class tst_fw_large_items : public QObject
{
    Q_OBJECT

private slots:
    void writerStoresItemAsOnePass_data();
    void writerStoresItemAsOnePass();
    void readerDescramblesRunAtAnyOffset_data();
    void readerDescramblesRunAtAnyOffset();
    void rebuiltImageIndependentOfInputBuffer_data();
    void rebuiltImageIndependentOfInputBuffer();
};

namespace {

// Used to find and decode heads as well as to compute the expected scrambling, so it has to match
// the key that default Options give the image.
constexpr quint16 Key = 0x1234;
// Row sizes and offsets are built around multiples of this, 65536, to fall on a boundary or just
// beside it.
constexpr int Slice = 64 * 1024;

// Pads a copy of the data with filler up to a multiple of DataPadding, still unscrambled. The
// outer modulo makes a size that is already a multiple gain nothing instead of a whole extra
// block.
QByteArray storedOf(const QByteArray &data)
{
    QByteArray stored = data;
    stored.append(int((DataPadding - data.size() % DataPadding) % DataPadding), char(FillerByte));
    return stored;
}

// The item behind a head, read back from an image.
ZR_PACKAGE_FILE_ITEM itemOf(const zr_fw &fw, quint8 type, const QString &name)
{
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems()) {
        if (item.type == type && item.name == name)
            return item;
    }
    // No match gives a default-constructed item instead of a failure here, so it is the caller's
    // comparison of data that notices a missing item.
    return ZR_PACKAGE_FILE_ITEM();
}

} // namespace

void tst_fw_large_items::writerStoresItemAsOnePass_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("attribute");
    QTest::addColumn<bool>("plain");

    QTest::newRow("offset-keyed, three slices and a part") << 0 << 3 * Slice + 33 << 0u << false;
    QTest::newRow("whole 0x20, exactly one slice") << 0x20 << Slice << 0u << false;
    QTest::newRow("ordinary, one byte past a slice") << 120 << Slice + 1 << 0u << false;
    QTest::newRow("ordinary plain, padded tail slice") << 121 << 2 * Slice + 5 << 0u << true;
    // The run ends 70000 - 65536 = 4464 bytes into the item's second slice, and everything after
    // it must stay unscrambled.
    QTest::newRow("partial run ending inside a slice") << 1 << 200000 << 70000u << false;
    // For type 1 the attribute is the requested run length; this one exceeds the item and must be
    // cut to its padded size.
    QTest::newRow("partial run longer than the stored bytes") << 1 << 70001 << 0x7FFFFFFFu << false;
}

void tst_fw_large_items::writerStoresItemAsOnePass()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(quint32, attribute);
    QFETCH(bool, plain);

    zr_fw fw;
    fw_test_image::applyOptions(fw, fw_test_image::Options());
    // A small item first, so the large one starts at an offset that is not a slice boundary.
    fw.addFileItem(130, QStringLiteral("small.bin"), fw_test_image::pattern(77, 9), 0);
    const QByteArray data = fw_test_image::pattern(size, 3);
    fw.addFileItem(type, QStringLiteral("large.bin"), data, attribute);
    fw.setFileItemNoEnc(type, QStringLiteral("large.bin"), plain);
    QCOMPARE(fw.package(), 0);
    const QByteArray image = fw.image();

    // Searched by type, which works because no row uses 130, the type of the small item.
    const int index = fw_test_image::findHead(image, Key, quint8(type));
    QVERIFY(index >= 0);
    const QByteArray head = fw_test_image::plainHead(image, Key, index);
    const quint32 offset = readLE<quint32>(head, HeadOffsetOffset);
    const quint32 scrambleSize = readLE<quint32>(head, HeadScrambleSizeOffset);

    QByteArray expected = storedOf(data);
    // Plain items have no run, type 1 takes the attribute capped at the stored size, and other
    // types scramble all stored bytes, filler included.
    const quint32 expectedRun = plain ? 0 : type == 1 ? qMin<quint32>(attribute, quint32(expected.size())) : quint32(expected.size());
    QCOMPARE(scrambleSize, expectedRun);
    // Only type 0 mixes the item's offset in the image into the scrambling, which is why the
    // offset is read from the head first.
    zr_crypto::cd03_crc_encode(Key, expected.data(), type == 0 ? offset : 0, expectedRun, zr_crypto::BlockForm);
    QCOMPARE(readLE<quint32>(head, HeadStoredSizeOffset), quint32(expected.size()));
    QVERIFY(image.mid(int(offset), expected.size()) == expected);
    // The CRC covers the bytes as stored, after padding and scrambling, so it must be compared
    // after the encode call above.
    QCOMPARE(readLE<quint16>(head, HeadDataCrcOffset), zr_crypto::crc16(expected));

    zr_fw reader;
    QCOMPARE(reader.unpackage(image), 0);
    QVERIFY(itemOf(reader, quint8(type), QStringLiteral("large.bin")).data == data);
}

void tst_fw_large_items::readerDescramblesRunAtAnyOffset_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("scrambleOffset");
    QTest::addColumn<int>("scrambleSize");

    // The item has 200000 bytes, stored as 200000 (a multiple of 32).
    QTest::newRow("whole item") << 1 << 0 << 200000;
    QTest::newRow("run starting off the block grid") << 1 << 100 << 150000;
    // Covers 1 byte of the first slice, all 65536 of the second and 4463 of the third, 70000 in
    // total.
    QTest::newRow("run starting one byte before a slice") << 1 << Slice - 1 << 70000;
    QTest::newRow("offset-keyed run off the grid") << 0 << 45 << 3 * Slice;
    // Starts at 5 and ends exactly at byte 200000, the end of the stored data.
    QTest::newRow("offset-keyed run to the end") << 0 << 5 << 200000 - 5;
}

void tst_fw_large_items::readerDescramblesRunAtAnyOffset()
{
    QFETCH(int, type);
    QFETCH(int, scrambleOffset);
    QFETCH(int, scrambleSize);

    zr_fw fw;
    fw_test_image::applyOptions(fw, fw_test_image::Options());
    fw.addFileItem(130, QStringLiteral("small.bin"), fw_test_image::pattern(77, 9), 0);
    const QByteArray data = fw_test_image::pattern(200000, 4);
    fw.addFileItem(1, QStringLiteral("large.bin"), data, 0); // type 1 with no run: stored plain
    QCOMPARE(fw.package(), 0);
    // The non-const data() call below detaches this copy, so the scrambling does not touch the
    // image held by fw.
    QByteArray image = fw.image();
    const int index = fw_test_image::findHead(image, Key, 1);
    QVERIFY(index >= 0);
    const quint32 offset = readLE<quint32>(fw_test_image::plainHead(image, Key, index), HeadOffsetOffset);

    // Scramble the run in the file the way another writer might have, in one call.
    zr_crypto::cd03_crc_encode(Key, image.data() + offset + scrambleOffset, type == 0 ? offset : 0, scrambleSize,
                               zr_crypto::BlockForm);
    // Taken after scrambling, since the CRC is over stored bytes; data.size() is enough because
    // this item has no filler.
    const quint16 crc = zr_crypto::crc16(image.constData() + offset, data.size());
    image = fw_test_image::editHead(image, Key, index, [&](QByteArray &head) {
        // The item was packed as type 1 to keep it plain; rows with type 0 turn it into an
        // offset-keyed item only here, so the reader must use the offset when descrambling.
        writeLE<quint8>(head, HeadTypeOffset, quint8(type));
        writeLE<quint32>(head, HeadScrambleOffsetOffset, quint32(scrambleOffset));
        writeLE<quint32>(head, HeadScrambleSizeOffset, quint32(scrambleSize));
        writeLE<quint16>(head, HeadDataCrcOffset, crc);
    });

    zr_fw reader;
    QCOMPARE(reader.unpackage(image), 0);
    QVERIFY(itemOf(reader, quint8(type), QStringLiteral("large.bin")).data == data);
}

void tst_fw_large_items::rebuiltImageIndependentOfInputBuffer_data()
{
    QTest::addColumn<bool>("callerKeepsInput");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<bool>("shrinkModel");

    QTest::newRow("caller keeps the input") << true << false << false;
    QTest::newRow("object is the only holder") << false << false << false;
    QTest::newRow("input released before packing") << false << true << false;
    QTest::newRow("only holder, model shrinks to a fraction") << false << false << true;
}

void tst_fw_large_items::rebuiltImageIndependentOfInputBuffer()
{
    QFETCH(bool, callerKeepsInput);
    QFETCH(bool, releaseFirst);
    QFETCH(bool, shrinkModel);

    zr_fw source;
    fw_test_image::applyOptions(source, fw_test_image::Options());
    fw_test_image::addMixedItems(source);
    source.addFileItem(140, QStringLiteral("big.bin"), fw_test_image::pattern(5 * Slice + 3, 7), 0);
    QCOMPARE(source.package(), 0);
    const QByteArray input = source.image();
    // Built from pointer and size to force a deep copy. A plain assignment would share the buffer,
    // and a stray write into it would change both sides of the final comparison.
    const QByteArray inputCopy(input.constData(), input.size());

    const QByteArray added = fw_test_image::pattern(Slice + 17, 8);
    // Applied alike to both objects so that only buffer ownership differs between them. A failing
    // QCOMPARE in here leaves just the lambda, but the test is still recorded as failed.
    auto edit = [&](zr_fw &fw) {
        // Drops 5 * 65536 + 3 = 327683 bytes while 65553 are added, so the new image is far
        // smaller than the input.
        if (shrinkModel)
            QCOMPARE(fw.removeFileItem(140, QStringLiteral("big.bin")), 0);
        QCOMPARE(fw.addFileItem(120, QStringLiteral("added.bin"), added, 0), 0);
    };

    // The reference: the input dropped, so the image is built in a fresh buffer.
    zr_fw reference;
    QCOMPARE(reference.unpackage(inputCopy), 0);
    reference.releaseImage();
    edit(reference);
    QCOMPARE(reference.package(), 0);

    zr_fw fw;
    // Passing input leaves the test holding the same buffer, while the other branch passes a
    // temporary deep copy that the test gives up once the call ends.
    if (callerKeepsInput)
        QCOMPARE(fw.unpackage(input), 0);
    else
        QCOMPARE(fw.unpackage(QByteArray(input.constData(), input.size())), 0);
    if (releaseFirst)
        fw.releaseImage();
    edit(fw);
    QCOMPARE(fw.package(), 0);

    QVERIFY(fw.image() == reference.image());
    QVERIFY(input == inputCopy); // a buffer someone else holds is never written
    zr_fw reader;
    QCOMPARE(reader.unpackage(fw.image()), 0);
    QVERIFY(itemOf(reader, 120, QStringLiteral("added.bin")).data == added);
}

// The class is declared in a .cpp file, so its moc output has to be included below for the test
// slots to be found.
QTEST_GUILESS_MAIN(tst_fw_large_items)
#include "tst_fw_large_items.moc"
