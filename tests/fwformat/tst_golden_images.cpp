// The committed golden images and containers (tests/fwformat/golden), made
// from the format description by the tests' own encoder, read with the
// project's reader field by field; and the project's writer, given the same
// model, makes the same bytes.

#include "fw_test_image.h"
#include "golden/golden_images.h"
#include "zr_fv.h"
#include "zr_fw.h"
#include "zr_fw_head_table.h"

#include <QFile>
#include <QtTest>

namespace {

using fw_reference::get16;
using fw_reference::get32;

// Gives an empty array when the file cannot be opened, so callers that need real content check for
// emptiness first.
QByteArray committed(const char *file)
{
    QFile f(QStringLiteral(ZR_GOLDEN_DIR "/") + QLatin1String(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Callers dereference the result directly, so the name has to be one listed in golden::images().
const golden::GoldenImage *findImage(const QByteArray &file)
{
    // The list is static because the returned pointer refers to an element of it and must outlive
    // the call.
    static const QList<golden::GoldenImage> all = golden::images();
    for (const golden::GoldenImage &g : all) {
        if (file == g.file)
            return &g;
    }
    return nullptr;
}

// The magic as a reader sees it: 0xFF after the text counts as NUL.
QByteArray magicText(QByteArray field)
{
    // Works backwards from the last of the six bytes and stops at the first that is not 0xFF, so A
    // B FF FF FF FF becomes "AB" while an FF in front of a text byte stays. Byte 0 is left alone.
    // The field must hold at least six bytes.
    for (int i = 5; i >= 1 && uchar(field.at(i)) == 0xFF; --i)
        field[i] = '\0';
    // The limit of 6 covers a magic that fills the field and has no NUL.
    return field.left(int(qstrnlen(field.constData(), 6)));
}

QString text(const QByteArray &utf8, int fieldSize)
{
    // The cut is made on the UTF-8 bytes before decoding, because the field size counts bytes, not
    // characters.
    return QString::fromUtf8(utf8.left(fieldSize));
}

// The model of a golden image, given to the project's writer.
void fillWriter(zr_fw &fw, const fw_reference::Image &image)
{
    // The model's indexBase is not handed over, so the writer numbers the heads on its own.
    fw.setPackageKey(image.key);
    fw.setChipName(QString::fromUtf8(image.chipName));
    fw.setMagic(QString::fromUtf8(magicText(image.magicField)));
    fw.setVersion(image.version);
    fw.setAlignment(image.alignment);
    fw_test_image::addItems(fw, image.items);
}

} // namespace

// QtTest runs the slots in declaration order, so the encoder is first pinned to hand-worked
// values, then the committed files are compared with what that encoder builds, and after that the
// project's reader and writer are measured against the same files and models. A failure in the
// first two slots therefore puts the later results in doubt. The slots ending in _data supply the
// rows for the slot of the same name.
class tst_golden_images : public QObject
{
    Q_OBJECT

private slots:
    void encoderKnownAnswers();
    void committedFilesMatchTheirDescriptions();
    void readerReadsEveryField_data();
    void readerReadsEveryField();
    void writerReproducesImage_data();
    void writerReproducesImage();
    void damagedImageRefusedByDataCrc();
    void containers_data();
    void containers();
};

// The encoder behind the golden files, against values worked out by hand.
void tst_golden_images::encoderKnownAnswers()
{
    // 0x31C3 is the well-known check value of the CRC with polynomial 0x1021 and start value 0;
    // the empty input below confirms the zero start.
    QCOMPARE(fw_reference::crc16(QByteArray("123456789")), quint16(0x31C3));
    QCOMPARE(fw_reference::crc16(QByteArray()), quint16(0));
    // Key 0x8000: 0x8000, 0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4.
    QByteArray stream(8, '\0');
    // Over zero data the output shows the key stream itself: the low byte of each key in the list.
    // The key shifts left by one and is XORed with 0x1021 when a set top bit falls out, so 0x8108
    // becomes 0x0210 ^ 0x1021 = 0x1231 and yields 31.
    fw_reference::scrambleRun(0x8000, stream.data(), stream.size(), 0);
    QCOMPARE(stream.toHex(), QByteArray("00214284083162c4"));
    // Address 0x400 turns key 0x8400 into 0x8000 for the same stream.
    QByteArray shifted(8, '\0');
    // The last argument is a byte offset, and the address is a quarter of it: 0x1000 / 4 = 0x400,
    // and 0x8400 ^ 0x400 = 0x8000.
    fw_reference::scrambleRun(0x8400, shifted.data(), shifted.size(), 0x1000);
    QCOMPARE(shifted, stream);
    // Block form from address 0: byte 32 starts a block keyed 0x8000 ^ 8.
    QByteArray blocks(33, '\0');
    // With 33 bytes the last one is the first of the second block: 32 / 4 = 8, 0x8000 ^ 8 =
    // 0x8008, low byte 08.
    fw_reference::scrambleBlocks(0x8000, blocks.data(), blocks.size(), 0);
    QCOMPARE(uchar(blocks.at(32)), uchar(0x08));
}

void tst_golden_images::committedFilesMatchTheirDescriptions()
{
    // The files are read as committed; they must still be what the
    // descriptions say (tests/fwformat/golden/make_golden regenerates them).
    for (const golden::GoldenImage &g : golden::images()) {
        // The damage is applied after building, so the checksums inside the image still belong to
        // the undamaged bytes. A negative damageAt marks an intact image.
        QByteArray expected = g.image.build();
        if (g.damageAt >= 0)
            expected[g.damageAt] = char(expected.at(g.damageAt) ^ 0x01);
        QVERIFY2(committed(g.file) == expected, g.file);
        // The offsets the encoder computes must agree with those listed beside the image, since
        // the reader test relies on the listed ones.
        QCOMPARE(g.image.offsets(), g.offsets);
    }
    for (const golden::GoldenContainer &g : golden::containers())
        QVERIFY2(committed(g.file) == g.container.build(), g.file);
}

void tst_golden_images::readerReadsEveryField_data()
{
    QTest::addColumn<QByteArray>("file");
    // Damaged images get no row here because the reader refuses them; they have their own test.
    for (const golden::GoldenImage &g : golden::images()) {
        if (g.damageAt < 0)
            QTest::newRow(g.file) << QByteArray(g.file);
    }
}

void tst_golden_images::readerReadsEveryField()
{
    QFETCH(QByteArray, file);
    const golden::GoldenImage &g = *findImage(file);
    const fw_reference::Image &model = g.image;
    const QByteArray bytes = committed(g.file);
    QVERIFY(!bytes.isEmpty());

    zr_fw fw;
    QCOMPARE(fw.unpackage(bytes), 0);
    QCOMPARE(fw.packageKey(), model.key);
    QCOMPARE(fw.magic(), QString::fromLatin1(magicText(model.magicField)));
    QCOMPARE(fw.chipName(), QString::fromUtf8(model.chipName));
    QCOMPARE(fw.version(), model.version);
    QCOMPARE(fw.alignment(), model.alignment); // version 2: the reader's own 512
    QCOMPARE(fw.image(), bytes);
    // The last 64 bytes are the tail. The reader reports its magic, six bytes at 0x30, with
    // trailing 0xFF turned into NUL, so the same change is made to the expected bytes before
    // comparing.
    QByteArray tail = bytes.right(64);
    tail.replace(0x30, 6, magicText(model.magicField).leftJustified(6, '\0'));
    QCOMPARE(fw.tailInfo().toHex(), tail.toHex());

    // The header and every head as the shared decoder sees them, against
    // the fields at their literal offsets.
    const QByteArray header = fw_reference::plainHeader(bytes, model.key);
    ZR_FW_HEADER_VIEW headerView;
    QVERIFY(zr_fw_head_table::readHeader(bytes, model.key, headerView));
    QCOMPARE(headerView.headerCrc, get16(header, 0x00));
    // The header checksum covers the decoded header without its own first two bytes, hence 62 of
    // 64.
    QCOMPARE(headerView.computedHeaderCrc, fw_reference::crc16(header.constData() + 2, 62));
    // Unlike the header checksum, this one is taken over the bytes as they stand in the file: 80
    // for each head, starting right after the header.
    QCOMPARE(headerView.tableCrc, fw_reference::crc16(bytes.constData() + 64, 80 * model.headCount()));
    QCOMPARE(qint64(headerView.imageSize), qint64(bytes.size()));
    QCOMPARE(int(headerView.headCount), model.headCount());
    QCOMPARE(headerView.version, model.version);
    // Below version 3 the header view reports alignment 0, even though the reader object supplies
    // a value of its own.
    QCOMPARE(headerView.alignment, quint16(model.version >= 3 ? model.alignment : 0));
    QCOMPARE(get16(header, 0x0E), quint16(0));
    QCOMPARE(headerView.chipName, QString::fromUtf8(model.chipName));
    // Filler up to the data start.
    const int tableEnd = 64 + 80 * model.headCount();
    // With three heads, for example, the table ends at 64 + 240 = 304; if the first data began at
    // 512, the 208 bytes between would all have to be 0xFF.
    QCOMPARE(bytes.mid(tableEnd, int(g.offsets.first()) - tableEnd), QByteArray(int(g.offsets.first()) - tableEnd, '\xFF'));

    // The reader splits the items into two lists while the head table mixes both kinds, so each
    // list needs its own position. This relies on both lists keeping table order.
    int ordinary = 0;
    int ext = 0;
    for (int i = 0; i < model.headCount(); ++i) {
        // The head after the last item describes the tail, which is not part of model.items; an
        // empty Item stands in so that no index runs past the end.
        const bool isTail = i == model.items.size();
        const fw_reference::Item item = isTail ? fw_reference::Item() : model.items.at(i);
        const quint8 type = isTail ? 0xFF : item.type;
        const QByteArray data = isTail ? bytes.right(64) : item.data;
        const quint32 offset = g.offsets.at(i);
        // Size of the data with its padding, as it occupies space in the file; the head carries
        // both this and the plain size.
        const quint32 stored = quint32(fw_reference::Image::storedSize(data.size()));
        // Number of bytes that are scrambled; 0 means the item is stored as plain data.
        const quint32 runSize = isTail ? 0 : model.scrambleSizeOf(item);
        ZR_FW_HEAD_VIEW view;
        QVERIFY(zr_fw_head_table::readHead(bytes, model.key, i, view));
        QCOMPARE(view.type, type);
        QCOMPARE(int(view.storedIndex), model.indexBase + i);
        // The data checksum is taken over the stored bytes, with scrambling and padding included,
        // so it can be verified without descrambling.
        QCOMPARE(view.dataCrc, fw_reference::crc16(bytes.constData() + offset, stored));
        QCOMPARE(view.offset, quint64(offset));
        QCOMPARE(view.size, quint64(data.size()));
        QCOMPARE(view.storedSize, quint64(stored));
        QCOMPARE(view.scrambleOffset, isTail ? 0u : item.scrambleOffset);
        QCOMPARE(view.scrambleSize, runSize);
        QCOMPARE(view.name, isTail ? QStringLiteral("tail.bin") : text(item.name, 16));
        if (fw_reference::isReserve(type)) {
            QCOMPARE(view.reserveAddress, item.reserveAddress);
            QCOMPARE(view.reserveSize, item.reserveSize);
            QCOMPARE(view.reserveName, text(item.reserveName, 12));
        }
        if (fw_reference::isExtended(type)) {
            for (int p = 0; p < 4; ++p)
                QCOMPARE(view.parameters[p], item.parameters[p]);
            QCOMPARE(view.text, text(item.text, 12));
        }
        // Padding: 0xFF where the run did not reach.
        if (runSize == 0)
            QCOMPARE(bytes.mid(int(offset), int(stored)), data + QByteArray(int(stored) - data.size(), '\xFF'));
        if (isTail)
            continue;

        if (fw_reference::isExtended(type)) {
            const ZR_PACKAGE_EXT_ITEM &read = fw.extendedItems().at(ext++);
            QCOMPARE(read.offset, quint64(offset));
            QCOMPARE(read.size, quint64(data.size()));
            QCOMPARE(read.type, type);
            QCOMPARE(read.name, text(item.name, 16));
            QCOMPARE(read.data, data);
            QCOMPARE(read.parameter1, item.parameters[0]);
            QCOMPARE(read.parameter2, item.parameters[1]);
            QCOMPARE(read.parameter3, item.parameters[2]);
            QCOMPARE(read.parameter4, item.parameters[3]);
            QCOMPARE(read.text, text(item.text, 12));
            continue;
        }
        // Tail and extended heads have already left the loop body, so what remains belongs to the
        // ordinary list.
        const ZR_PACKAGE_FILE_ITEM &read = fw.fileItems().at(ordinary++);
        QCOMPARE(read.offset, offset);
        QCOMPARE(read.storedSize, stored);
        QCOMPARE(read.type, type);
        // For type 1 the attribute repeats the scrambled length; for the other ordinary types it
        // must be 0.
        QCOMPARE(read.attribute, type == 1 ? runSize : 0u);
        QCOMPARE(read.name, text(item.name, 16));
        // These are the descrambled bytes, compared as hex so that a mismatch is readable in the
        // test output.
        QCOMPARE(read.data.toHex(), data.toHex());
        QCOMPARE(read.reserveAddress, fw_reference::isReserve(type) ? item.reserveAddress : 0u);
        QCOMPARE(read.reserveSize, fw_reference::isReserve(type) ? item.reserveSize : 0u);
        QCOMPARE(read.reserveName, fw_reference::isReserve(type) ? text(item.reserveName, 12) : QString());
        // The map is keyed by type and name, and true means the item was stored unscrambled. The
        // default of false lets a missing entry fail for an unscrambled item; for a scrambled one
        // the size check after the loop catches it.
        QCOMPARE(fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(type, read.name), false), runSize == 0);
    }
    // The loop looks up expected items, so surplus ones in the reader would go unnoticed without
    // these counts.
    QCOMPARE(fw.fileItems().size(), ordinary);
    QCOMPARE(fw.extendedItems().size(), ext);
    QCOMPARE(fw.noScrambleMap().size(), ordinary);
}

void tst_golden_images::writerReproducesImage_data()
{
    QTest::addColumn<QByteArray>("file");
    for (const golden::GoldenImage &g : golden::images()) {
        // Images without this flag are still covered by the reader test when they are undamaged.
        if (g.writerReproduces)
            QTest::newRow(g.file) << QByteArray(g.file);
    }
}

void tst_golden_images::writerReproducesImage()
{
    QFETCH(QByteArray, file);
    const golden::GoldenImage &g = *findImage(file);
    const QByteArray bytes = committed(g.file);
    QVERIFY(!bytes.isEmpty());

    zr_fw writer;
    fillWriter(writer, g.image);
    QCOMPARE(writer.package(), 0);
    QCOMPARE(writer.image().toHex(), bytes.toHex());

    // Read and written again unchanged: the same bytes.
    zr_fw reader;
    QCOMPARE(reader.unpackage(bytes), 0);
    // No item is asked for between reading and packaging, so package has to give the right bytes
    // even when the item data has not been requested yet.
    QCOMPARE(reader.package(), 0);
    QCOMPARE(reader.image().toHex(), bytes.toHex());
}

void tst_golden_images::damagedImageRefusedByDataCrc()
{
    // One flipped bit leaves the header and the heads readable, so reading gets as far as the data
    // checksum, and the failure record can give the index, type and name of the head concerned.
    const golden::GoldenImage &g = *findImage("v4_align512_all_kinds_bad_data_crc.fw");
    zr_fw fw;
    QCOMPARE(fw.unpackage(committed(g.file)), -1);
    QCOMPARE(int(fw.readFailure().check), int(ZR_FW_CHECK::DataCrc));
    QCOMPARE(fw.readFailure().headIndex, 5);
    QCOMPARE(int(fw.readFailure().type), 100);
    QCOMPARE(fw.readFailure().name, QStringLiteral("app.bin"));
}

void tst_golden_images::containers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("versionData");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("namedBlock"); // "cfg.ini"
    QTest::addColumn<bool>("hasValue");

    using namespace fv_reference;
    QTest::newRow("ZRFV, version 1, all entry kinds")
        << QByteArray("container_zrfv_v1_version_payload_named_value.fv") << 0
        << versionInfo(GoodBuildTime, "V2.0.1") << golden::pattern(45, 51) << QByteArray("block") << true;
    QTest::newRow("zero magic, version 4") << QByteArray("container_zero_magic_v4_payload_only.fv") << 0
                                           << QByteArray() << golden::pattern(33, 52) << QByteArray() << false;
    // A refused container must leave nothing behind, so the expected version data, payload and
    // block are all empty.
    QTest::newRow("build time too early") << QByteArray("container_bad_build_time.fv") << -1 << QByteArray()
                                          << QByteArray() << QByteArray() << false;
}

void tst_golden_images::containers()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    QFETCH(QByteArray, versionData);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, namedBlock);
    QFETCH(bool, hasValue);
    const QByteArray bytes = committed(file.constData());
    QVERIFY(!bytes.isEmpty());

    zr_fv container;
    QCOMPARE(container.parse(bytes), result);
    QCOMPARE(container.versionData(), versionData);
    QCOMPARE(container.fileData(), payload);
    QCOMPARE(container.namedBlocks().value(QStringLiteral("cfg.ini")), namedBlock);
    // The lookup above gives an empty array for a missing name as well, so the count is what
    // proves that no block was read.
    QCOMPARE(container.namedBlocks().size(), namedBlock.isEmpty() ? 0 : 1);
    QCOMPARE(container.hasValue32(), hasValue);
    // A container without a value reports 0, which is why hasValue32 is checked separately.
    QCOMPARE(container.value32(), hasValue ? 0xA5A5A5A5u : 0u);
    // On a container that cannot be parsed, extractFileData hands back its input unchanged instead
    // of an empty array.
    QCOMPARE(zr_fv::extractFileData(bytes), result == 0 ? payload : bytes);
}

QTEST_GUILESS_MAIN(tst_golden_images)
#include "tst_golden_images.moc"
