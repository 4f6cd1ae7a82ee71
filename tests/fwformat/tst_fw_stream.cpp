#include "fw_reference.h"
#include "fw_sparse_image.h"
#include "fw_test_image.h"
#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_fw_slice_reader.h"
#include "zr_fw_source.h"
#include "zr_key.h"

#include <QtTest>

#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace zr_fw_layout;
using fw_test_image::Options;
using fw_test_image::pattern;

Q_DECLARE_METATYPE(fw_test_image::Options)

// The image written from a file, slice by slice with unchanged items copied
// as stored, must be byte for byte the image the writer makes from the
// items' plain data; the input's data CRCs are still checked before an
// output is claimed; and images past what a byte array holds stream too.
class tst_fw_stream : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsFromPlainData_data();
    void sameBytesAsFromPlainData();
    void lateFaultLeavesOutputAlone_data();
    void lateFaultLeavesOutputAlone();
    void inputChangedAfterOpen_data();
    void inputChangedAfterOpen();
    void verifyReadsWhatIsThere_data();
    void verifyReadsWhatIsThere();
    void untouchedNamesKeepTheirBytes();
    void namesAlikeAsTextKeepTheirScrambling();
    void imageAboveTwoGiB();
    void imageAboveFourGiBRefused();
    void sliceReaderHandsOutPlannedBytes_data();
    void sliceReaderHandsOutPlannedBytes();
    void sliceReaderFailsAtTheSliceThatFails_data();
    void sliceReaderFailsAtTheSliceThatFails();
};

namespace {

enum Edit { NoEdit, AddItem, AddManyItems, RemoveFirst, ReadBytesThenAdd };

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void applyEdit(zr_fw &fw, int edit)
{
    switch (edit) {
    case NoEdit:
        break;
    case ReadBytesThenAdd:
        fw.fileItems();
        fw.extendedItems();
        Q_FALLTHROUGH();
    case AddItem:
        fw.addFileItem(120, QStringLiteral("added.bin"), pattern(5000, 40), 0);
        break;
    case AddManyItems:
        // Enough heads to push the data start to the next alignment step,
        // so every offset-keyed item is scrambled anew.
        for (int i = 0; i < 8; ++i)
            fw.addFileItem(130 + i, QStringLiteral("more%1.bin").arg(i), pattern(100 + i, quint8(50 + i)), 0);
        break;
    case RemoveFirst:
        fw.removeFileItem(fw.fileItems().first().type, fw.fileItems().first().name);
        break;
    }
}

// Every item handed back as a caller's record: nothing can be copied as
// stored, so the writer builds each item from its plain data.
QByteArray rebuiltFromPlainData(const QByteArray &image, int edit)
{
    zr_fw fw;
    if (fw.unpackage(image) != 0)
        return QByteArray();
    const QList<ZR_PACKAGE_FILE_ITEM> items = fw.fileItems();
    for (const ZR_PACKAGE_FILE_ITEM &item : items)
        fw.setFileItem(item, false); // taken out and appended: the order stays
    fw.setExtendedItems(fw.extendedItems());
    applyEdit(fw, edit);
    return fw.package() == 0 ? fw.image() : QByteArray();
}

// An image written by another tool: a scrambled run that starts inside
// the item, and padding that is not 0xFF.
QByteArray foreignLayoutImage()
{
    const Options options;
    QByteArray image = fw_test_image::buildMixedImage(options);
    const int partial = fw_test_image::findHead(image, options.key, 1);
    image = fw_test_image::editHead(image, options.key, partial, [](QByteArray &head) {
        writeLE<quint32>(head, HeadScrambleOffsetOffset, 8);
        writeLE<quint32>(head, HeadScrambleSizeOffset, 40);
    });
    const int plain = fw_test_image::findHead(image, options.key, 101);
    const QByteArray head = fw_test_image::plainHead(image, options.key, plain);
    const int offset = int(readLE<quint32>(head, HeadOffsetOffset));
    const int size = int(readLE<quint32>(head, HeadSizeOffset));
    const int storedSize = int(readLE<quint32>(head, HeadStoredSizeOffset));
    image[offset + size] = '\0';
    const quint16 crc = zr_crypto::crc16(image.constData() + offset, storedSize);
    return fw_test_image::editHead(image, options.key, plain,
                                   [crc](QByteArray &h) { writeLE<quint16>(h, HeadDataCrcOffset, crc); });
}

// Reads a FIFO to its end on a thread of its own, as a consumer would.
class FifoReader
{
public:
    virtual ~FifoReader() { finish(); }
    void start(const QString &path)
    {
        thread = std::thread([this, path] {
            QFile fifo(path);
            if (!fifo.open(QIODevice::ReadOnly))
                return;
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (qint64 n; (n = fifo.read(buffer.data(), buffer.size())) > 0;)
                consume(buffer.constData(), n);
        });
    }
    void finish()
    {
        if (thread.joinable())
            thread.join();
    }
    QByteArray bytes;

protected:
    virtual void consume(const char *data, qint64 n) { bytes.append(data, int(n)); }

private:
    std::thread thread;
};

} // namespace

void tst_fw_stream::sameBytesAsFromPlainData_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("edit");

    Options plainChip;
    plainChip.chipName = QStringLiteral("rv350p");
    Options noAlignment;
    noAlignment.alignment = 0;
    Options version2;
    version2.version = 2;
    Options keyZero;
    keyZero.key = 0;

    const QByteArray mixed = fw_test_image::buildMixedImage(Options());
    QTest::newRow("unchanged") << mixed << int(NoEdit);
    QTest::newRow("one item added") << mixed << int(AddItem);
    QTest::newRow("data start moves") << mixed << int(AddManyItems);
    QTest::newRow("first item removed") << mixed << int(RemoveFirst);
    QTest::newRow("bytes read before the edit") << mixed << int(ReadBytesThenAdd);
    QTest::newRow("plain chip") << fw_test_image::buildMixedImage(plainChip) << int(AddItem);
    QTest::newRow("no alignment, every offset moves") << fw_test_image::buildMixedImage(noAlignment) << int(AddItem);
    QTest::newRow("version 2") << fw_test_image::buildMixedImage(version2) << int(AddManyItems);
    QTest::newRow("key 0") << fw_test_image::buildMixedImage(keyZero) << int(RemoveFirst);
    QTest::newRow("foreign layout") << foreignLayoutImage() << int(AddItem);
}

void tst_fw_stream::sameBytesAsFromPlainData()
{
    QFETCH(QByteArray, image);
    QFETCH(int, edit);
    const QByteArray expected = rebuiltFromPlainData(image, edit);
    QVERIFY(!expected.isEmpty());

    zr_fw inMemory;
    QCOMPARE(inMemory.unpackage(image), 0);
    applyEdit(inMemory, edit);
    QCOMPARE(inMemory.package(), 0);
    QVERIFY(inMemory.image() == expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.fw"));
    QVERIFY(writeAll(input, image));
    zr_fw streamed;
    QCOMPARE(streamed.openImage(input), 0);
    applyEdit(streamed, edit);
    QCOMPARE(streamed.package(), 0);
    QCOMPARE(streamed.outputFwFile(dir.filePath(QStringLiteral("out.fw"))), 0);
    QVERIFY(readAll(dir.filePath(QStringLiteral("out.fw"))) == expected);
    QVERIFY(streamed.packageData() == expected);

#ifdef Q_OS_UNIX
    // A pipe cannot be rewound: the header and table go first.
    const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    FifoReader reader;
    reader.start(fifo);
    QCOMPARE(streamed.outputFwFile(fifo), 0);
    reader.finish();
    QVERIFY(reader.bytes == expected);
#endif
}

void tst_fw_stream::lateFaultLeavesOutputAlone_data()
{
    QTest::addColumn<bool>("toFifo");
    QTest::newRow("existing file") << false;
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << true;
#endif
}

void tst_fw_stream::lateFaultLeavesOutputAlone()
{
    QFETCH(bool, toFifo);
    const Options options;
    QByteArray image = fw_test_image::buildMixedImage(options);
    // The last item in the table before the tail.
    const int last = fw_test_image::headCount(image, options.key) - 2;
    const QByteArray head = fw_test_image::plainHead(image, options.key, last);
    const int offset = int(readLE<quint32>(head, HeadOffsetOffset));
    image[offset] = char(image.at(offset) ^ 0x01);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.fw"));
    QVERIFY(writeAll(input, image));
    zr_fw fw;
    QCOMPARE(fw.openImage(input), 0); // the heads are sound; the data is checked later
    fw.addFileItem(120, QStringLiteral("added.bin"), pattern(100, 1), 0);
    QCOMPARE(fw.package(), 0);

    if (!toFifo) {
        const QString output = dir.filePath(QStringLiteral("out.fw"));
        QVERIFY(writeAll(output, "old content"));
        QCOMPARE(fw.outputFwFile(output), -1);
        QCOMPARE(readAll(output), QByteArray("old content"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    } else {
#ifdef Q_OS_UNIX
        const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        FifoReader reader;
        reader.start(fifo);
        QCOMPARE(fw.outputFwFile(fifo), -1);
        reader.finish();
        QVERIFY(reader.bytes.isEmpty()); // nothing went out before the fault was found
#endif
    }
    QCOMPARE(fw.readFailure().check, ZR_FW_CHECK::DataCrc);
    QCOMPARE(fw.readFailure().headIndex, last);
}

void tst_fw_stream::inputChangedAfterOpen_data()
{
    // What happens to the path between openImage() and the write.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("result");
    QTest::newRow("another image renamed over it") << "rename" << 0;
    QTest::newRow("an item's byte changed in place") << "item" << -1;
    QTest::newRow("a tail byte changed in place") << "tail" << -1;
}

// The image is read through the file opened, never by its path again, and
// each byte written is checked as written: a replaced path changes nothing,
// bytes changed in place are refused.
void tst_fw_stream::inputChangedAfterOpen()
{
    QFETCH(QString, change);
    QFETCH(int, result);
    const Options options;
    const QByteArray image = fw_test_image::buildMixedImage(options);
    zr_fw inMemory;
    QCOMPARE(inMemory.unpackage(image), 0);
    applyEdit(inMemory, AddItem);
    QCOMPARE(inMemory.package(), 0);
    const QByteArray expected = inMemory.image();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.fw"));
    const QString output = dir.filePath(QStringLiteral("out.fw"));
    QVERIFY(writeAll(input, image));
    QVERIFY(writeAll(output, "old content"));
    zr_fw fw;
    QCOMPARE(fw.openImage(input), 0);
    applyEdit(fw, AddItem);
    QCOMPARE(fw.package(), 0);

    if (change == QLatin1String("rename")) {
        const QString other = dir.filePath(QStringLiteral("other.fw"));
        QVERIFY(writeAll(other, fw_test_image::buildMixedImage(Options()).replace(600, 1, "\x5a")));
#ifdef Q_OS_WIN
        // The open input shares no delete access: Windows keeps it in place.
        QVERIFY(!QFile::remove(input));
        QVERIFY(!QFile::rename(other, input));
#else
        QVERIFY(QFile::remove(input));
        QVERIFY(QFile::rename(other, input));
#endif
    } else {
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray first = fw_test_image::plainHead(image, options.key, 0);
        const qint64 at = change == QLatin1String("tail") ? image.size() - 8
                                                          : qint64(readLE<quint32>(first, HeadOffsetOffset)) + 3;
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(QByteArray(1, char(image.at(int(at)) ^ 0x10))), qint64(1));
    }
    QCOMPARE(fw.outputFwFile(output), result);
    if (result == 0) {
        QVERIFY(readAll(output) == expected);
    } else {
        QCOMPARE(readAll(output), QByteArray("old content"));
        QCOMPARE(fw.readFailure().check, ZR_FW_CHECK::DataCrc);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
}

void tst_fw_stream::verifyReadsWhatIsThere_data()
{
    QTest::addColumn<int>("bigItem"); // bytes of an item added to the image; enough to be read ahead
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("check"); // ZR_FW_CHECK expected of the head last in the file
    for (int big : {0, 6 * 1024 * 1024 + 3}) {
        const QByteArray size = big ? "read ahead" : "small";
        QTest::newRow(size + ", sound") << big << "none" << int(ZR_FW_CHECK::None);
        QTest::newRow(size + ", a byte changed") << big << "flip" << int(ZR_FW_CHECK::DataCrc);
        QTest::newRow(size + ", cut short") << big << "cut" << int(ZR_FW_CHECK::ReadError);
    }
}

// verifyData() after the file changed under the open image: the head whose
// bytes are no longer there or no longer match is the one named.
void tst_fw_stream::verifyReadsWhatIsThere()
{
    QFETCH(int, bigItem);
    QFETCH(QString, change);
    QFETCH(int, check);
    zr_fw built;
    QCOMPARE(built.unpackage(fw_test_image::buildMixedImage()), 0);
    if (bigItem)
        QCOMPARE(built.addFileItem(120, QStringLiteral("big.bin"), pattern(bigItem, 5), 0), 0);
    QCOMPARE(built.package(), 0);
    const QByteArray image = built.image();
    // The head whose data lies last in the file.
    const quint16 key = built.packageKey();
    int last = -1;
    qint64 lastOffset = -1;
    for (int i = 0; i < fw_test_image::headCount(image, key); ++i) {
        const QByteArray head = fw_test_image::plainHead(image, key, i);
        const qint64 offset = readLE<quint32>(head, HeadOffsetOffset);
        if (readLE<quint32>(head, HeadStoredSizeOffset) > 4 && offset > lastOffset) {
            last = i;
            lastOffset = offset;
        }
    }
    QVERIFY(last >= 0);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.fw"));
    QVERIFY(writeAll(input, image));
    zr_fw fw;
    QCOMPARE(fw.openImage(input), 0);
    QFile file(input);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (change == QLatin1String("flip")) {
        QVERIFY(file.seek(lastOffset + 2));
        QCOMPARE(file.write(QByteArray(1, char(image.at(int(lastOffset + 2)) ^ 0x04))), qint64(1));
    } else if (change == QLatin1String("cut")) {
        QVERIFY(file.resize(lastOffset + 2));
    }
    file.close();

    const int result = fw.verifyData();
    QCOMPARE(int(fw.readFailure().check), check);
    if (check == int(ZR_FW_CHECK::None)) {
        QCOMPARE(result, 0);
        return;
    }
    QCOMPARE(result, -1);
    QCOMPARE(fw.readFailure().headIndex, last);
    if (check == int(ZR_FW_CHECK::ReadError))
        QVERIFY2(fw.errorText().startsWith(QStringLiteral("ERROR: Cannot read the image: ")), qPrintable(fw.errorText()));
}

void tst_fw_stream::untouchedNamesKeepTheirBytes()
{
    // Names written on a system with another code page: not UTF-8.
    const QByteArray name = QByteArray::fromHex("b9ccbcfe2e62696e");
    const QByteArray reserveName = QByteArray::fromHex("c7f8d3f2");
    zr_fw source;
    fw_test_image::applyOptions(source, Options());
    ZR_PACKAGE_FILE_ITEM legacy;
    legacy.type = 120;
    legacy.name = QString::fromUtf8(name);
    legacy.nameBytes = name;
    legacy.data = pattern(40, 2);
    QCOMPARE(source.addFileItem(legacy), 0);
    source.addReserveFileItem(QStringLiteral("nv"), pattern(8, 3), QString::fromUtf8(reserveName), 0x1000, 0x100);
    QCOMPARE(source.package(), 0);
    QByteArray image = source.image();
    const int reserve = fw_test_image::findHead(image, Options().key, TypeReserve);
    image = fw_test_image::editHead(image, Options().key, reserve, [&](QByteArray &head) {
        head.replace(HeadReserveNameOffset, HeadReserveNameSize,
                     reserveName + QByteArray(HeadReserveNameSize - reserveName.size(), '\0'));
    });

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAll(dir.filePath(QStringLiteral("in.fw")), image));
    zr_fw fw;
    QCOMPARE(fw.openImage(dir.filePath(QStringLiteral("in.fw"))), 0);
    // Look-ups go by the bytes the name field holds: the record with those
    // bytes is the item, the text they decode to (U+FFFD in places) names
    // another.
    QCOMPARE(fw.addFileItem(legacy), -32);
    QVERIFY(fw.placeOfItem(ZR_FILE_ITEM_KEY(legacy)).isValid());
    QVERIFY(!fw.placeOfItem(120, QString::fromUtf8(name)).isValid());
    QCOMPARE(fw.removeFileItem(120, QString::fromUtf8(name)), -19);
    QCOMPARE(fw.addFileItem(121, QStringLiteral("new.bin"), QByteArrayLiteral("x"), 0), 0);
    QCOMPARE(fw.package(), 0);
    QCOMPARE(fw.outputFwFile(dir.filePath(QStringLiteral("out.fw"))), 0);

    const QByteArray output = readAll(dir.filePath(QStringLiteral("out.fw")));
    const QByteArray legacyHead = fw_test_image::plainHead(output, Options().key, 0);
    QCOMPARE(legacyHead.mid(HeadNameOffset, HeadNameSize), name + QByteArray(HeadNameSize - name.size(), '\0'));
    const QByteArray reserveHead = fw_test_image::plainHead(output, Options().key, 1);
    QCOMPARE(reserveHead.mid(HeadReserveNameOffset, reserveName.size()), reserveName);
    // A renamed item is written under its new name.
    zr_fw renamed;
    QCOMPARE(renamed.unpackage(output), 0);
    ZR_PACKAGE_FILE_ITEM item = renamed.fileItems().at(0);
    item.name = QStringLiteral("plain.bin");
    renamed.setFileItem(item, true);
    const zr_fw::ItemPlace old = renamed.placeOfItem(ZR_FILE_ITEM_KEY(legacy));
    QCOMPARE(old.listIndex, 1);
    renamed.removeItemAt(old);
    QCOMPARE(renamed.package(), 0);
    QCOMPARE(fw_test_image::plainHead(renamed.image(), Options().key, 0).mid(HeadNameOffset, 9),
             QByteArray("plain.bin"));
}

namespace {

// Keeps what a check of a streamed multi-GiB image needs: the start, the
// end, the CRC of the bytes between them and the count.
class ImageDigest : public FifoReader
{
public:
    explicit ImageDigest(qint64 zeroEnd) : i64ZeroEnd(zeroEnd) {}
    ~ImageDigest() override { finish(); }
    QByteArray first;
    QByteArray end;
    quint16 zeroCrc = 0;
    qint64 count = 0;

protected:
    void consume(const char *data, qint64 n) override
    {
        if (first.size() < 512)
            first.append(data, int(qMin<qint64>(n, 512 - first.size())));
        const qint64 zeroFrom = qMax<qint64>(count, 512) - count;
        const qint64 zeroTo = qMin<qint64>(count + n, i64ZeroEnd) - count;
        if (zeroFrom < zeroTo)
            zeroCrc = zr_crypto::crc16(data + zeroFrom, zeroTo - zeroFrom, zeroCrc);
        end.append(data, int(n));
        end = end.right(4096);
        count += n;
    }

private:
    qint64 i64ZeroEnd;
};

} // namespace

void tst_fw_stream::namesAlikeAsTextKeepTheirScrambling()
{
    // Both names decode to "dup\uFFFD"; one item is scrambled, the other plain.
    fw_reference::Image image;
    fw_reference::Item scrambled;
    scrambled.type = 120;
    scrambled.name = QByteArray("dup\xe9");
    scrambled.data = pattern(100, 1);
    fw_reference::Item plain = scrambled;
    plain.name = QByteArray("dup\xe8");
    plain.data = pattern(100, 2);
    plain.plain = true;
    image.items = {scrambled, plain};
    const QByteArray bytes = image.build();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAll(dir.filePath(QStringLiteral("in.fw")), bytes));
    zr_fw fw;
    QCOMPARE(fw.openImage(dir.filePath(QStringLiteral("in.fw"))), 0);
    QCOMPARE(fw.package(), 0);
    QVERIFY(fw.image() == bytes);
}

void tst_fw_stream::imageAboveTwoGiB()
{
    // Streamed, never held: a 32-bit build reads and writes it as well.
    const quint16 key = 0x4321;
    const qint64 zeroItemSize = (qint64(1) << 31) + 0x10000; // past what a byte array holds
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("big.fw"));
    QVERIFY(fw_sparse_image::writeSparseImage(input, key, zeroItemSize));

    zr_fw fw;
    QCOMPARE(fw.openImage(input), 0);
    const QByteArray added = pattern(1000, 5);
    QCOMPARE(fw.addFileItem(120, QStringLiteral("small.bin"), added, 0), 0);
    fw.setFileItemNoEnc(120, QStringLiteral("small.bin"), true);
    QCOMPARE(fw.package(), 0);

#ifndef Q_OS_UNIX
    // The null device takes the image, so the test writes nothing to disk;
    // the reading side (64-bit offsets, the CRC over 2 GiB) is what runs here.
    QCOMPARE(fw.outputFwFile(QStringLiteral("NUL")), 0);
#else
    // A pipe takes the image, so the test writes nothing to disk.
    const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const qint64 zeroEnd = 512 + zeroItemSize;
    ImageDigest digest(zeroEnd);
    digest.start(fifo);
    QCOMPARE(fw.outputFwFile(fifo), 0);
    digest.finish();

    const qint64 expectedSize = zeroEnd + 1024 + TailSize;
    QCOMPARE(digest.count, expectedSize);
    QCOMPARE(digest.zeroCrc, quint16(0));
    QCOMPARE(readLE<quint32>(fw_test_image::plainHeader(digest.first, key), HeaderImageSizeOffset),
             quint32(expectedSize));
    QCOMPARE(fw_test_image::headCount(digest.first, key), 3);
    const QByteArray smallHead = fw_test_image::plainHead(digest.first, key, 1);
    QCOMPARE(qint64(readLE<quint32>(smallHead, HeadOffsetOffset)), zeroEnd);
    const QByteArray stored = digest.end.mid(digest.end.size() - TailSize - 1024, 1024);
    QCOMPARE(stored.left(added.size()), added);
    QCOMPARE(readLE<quint16>(smallHead, HeadDataCrcOffset), zr_crypto::crc16(stored));
    QCOMPARE(digest.end.right(TailSize).mid(TailMarkerOffset, TailMarkerSize),
             QByteArray(reinterpret_cast<const char *>(TailMarker), TailMarkerSize));
#endif
}

void tst_fw_stream::imageAboveFourGiBRefused()
{
    // A sound small image at both ends of a file the 32-bit header size
    // cannot describe: refused by the size check, without reading between.
    const Options options;
    const QByteArray image = fw_test_image::buildMixedImage(options);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.fw"));
    QFile file(path);
    const qint64 size = (qint64(1) << 32) + image.size();
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size() && file.resize(size)
            && file.seek(size - TailSize) && file.write(image.right(TailSize)) == TailSize);
    file.close();

    zr_fw fw;
    QCOMPARE(fw.openImage(path), -1);
    QCOMPARE(fw.readFailure().check, ZR_FW_CHECK::ImageSize);
}

// Slices as "<source><offset>+<length>" separated by spaces; source a and b
// are files of 3 MiB, m a byte array of 4 KiB.
void tst_fw_stream::sliceReaderHandsOutPlannedBytes_data()
{
    QTest::addColumn<QString>("plan");
    auto run = [](char source, qint64 from, qint64 step, int count, qint64 gap) {
        QStringList slices;
        for (int i = 0; i < count; ++i)
            slices << QStringLiteral("%1%2+%3").arg(QLatin1Char(source)).arg(from + i * (step + gap)).arg(step);
        return slices.join(QLatin1Char(' '));
    };
    const qint64 mib = 1024 * 1024;
    QVector<QPair<QString, QString>> rows;
    rows << qMakePair(QStringLiteral("slices in a row"),
                      run('a', 0, 256 * 1024, 12, 0));
    rows << qMakePair(QStringLiteral("slices off round offsets"),
                      run('a', 7, 300001, 10, 0));
    rows << qMakePair(QStringLiteral("gaps between slices"),
                      QStringLiteral("a2000+100 a%1+100 a%2+100 a%3+100")
                          .arg(2100 + 64 * 1024)
                          .arg(2200 + 128 * 1024 + 1)
                          .arg(mib - 50));
    rows << qMakePair(
        QStringLiteral("backwards and repeated"),
        QStringLiteral("a1000000+1000 a0+1000 a0+1000 a999999+2"));
    rows << qMakePair(QStringLiteral("one long slice"),
                      QStringLiteral("a5+%1 a%2+10")
                          .arg(mib + mib / 2)
                          .arg(mib + mib / 2 + 5));
    rows << qMakePair(
        QStringLiteral("two files taking turns"),
        QStringLiteral(
            "a0+262144 b0+262144 a262144+262144 b262144+262144 a524288+9"));
    rows << qMakePair(
        QStringLiteral("memory between file slices"),
        QStringLiteral("a0+1000 m0+1000 a1000+1000 m5+10 m15+20 a2000+5"));
    rows << qMakePair(QStringLiteral("more slices than are read ahead"),
                      run('a', 3, 100 * 1024, 16, 70 * 1024));
    rows << qMakePair(
        QStringLiteral("empty slices"),
        QStringLiteral("a0+0 a0+10 a10+0 m0+0 b%1+0").arg(3 * mib));
    // A small plan is read in the caller's thread, a large one ahead on a
    // second thread: every row runs both ways, the second time behind 6 MiB
    // of slices.
    const QString large = QStringLiteral("a0+%1 b0+%1 ").arg(3 * mib);
    for (const auto &row : qAsConst(rows)) {
      QTest::newRow(qPrintable(row.first)) << row.second;
      QTest::newRow(qPrintable(row.first + QStringLiteral(", read ahead")))
          << large + row.second;
    }
}

// Every slice comes out with the bytes at its place, whatever the reader
// reads ahead of it.
void tst_fw_stream::sliceReaderHandsOutPlannedBytes()
{
    QFETCH(QString, plan);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytesA = pattern(3 * 1024 * 1024, 11);
    const QByteArray bytesB = pattern(3 * 1024 * 1024, 29);
    const QByteArray bytesM = pattern(4096, 47);
    QVERIFY(writeAll(dir.filePath(QStringLiteral("a")), bytesA));
    QVERIFY(writeAll(dir.filePath(QStringLiteral("b")), bytesB));
    QString reason;
    const QSharedPointer<ZR_FW_SOURCE> a = ZR_FW_SOURCE::fromFile(dir.filePath(QStringLiteral("a")), &reason);
    const QSharedPointer<ZR_FW_SOURCE> b = ZR_FW_SOURCE::fromFile(dir.filePath(QStringLiteral("b")), &reason);
    const QSharedPointer<ZR_FW_SOURCE> m = ZR_FW_SOURCE::fromBytes(bytesM);
    QVERIFY2(a && b, qPrintable(reason));

    QVector<ZR_FW_SLICE_READER::Slice> slices;
    QVector<const QByteArray *> contents;
    for (const QString &text : plan.split(QLatin1Char(' '))) {
        const int plus = text.indexOf(QLatin1Char('+'));
        const char name = text.at(0).toLatin1();
        ZR_FW_SOURCE *source = name == 'a' ? a.data() : name == 'b' ? b.data() : m.data();
        slices.append({source, text.mid(1, plus - 1).toLongLong(), text.mid(plus + 1).toLongLong()});
        contents.append(name == 'a' ? &bytesA : name == 'b' ? &bytesB : &bytesM);
    }
    ZR_FW_SLICE_READER reader(slices);
    for (int i = 0; i < slices.size(); ++i) {
        const ZR_FW_SLICE_READER::Slice &slice = slices.at(i);
        const char *bytes = reader.next(slice.source, slice.offset, slice.length);
        QVERIFY2(bytes, qPrintable(reader.errorString()));
        QVERIFY2(QByteArray(bytes, int(slice.length)) == contents.at(i)->mid(int(slice.offset), int(slice.length)),
                 qPrintable(QStringLiteral("slice %1").arg(i)));
    }
    QVERIFY(!reader.next(a.data(), 0, 1)); // past the plan
}

// A file that shrank after the plan was made: the slices before its end
// still come through, and the one that reaches past it is the one that
// fails, whether the plan is read in the caller's thread or ahead.
void tst_fw_stream::sliceReaderFailsAtTheSliceThatFails_data() {
  QTest::addColumn<int>("planned");
  QTest::newRow("small plan") << 4;
  QTest::newRow("plan read ahead") << 32;
}

void tst_fw_stream::sliceReaderFailsAtTheSliceThatFails()
{
  QFETCH(int, planned);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const qint64 slice = 256 * 1024;
  const QByteArray bytes = pattern(int(2 * slice + 1000), 5);
  const QString path = dir.filePath(QStringLiteral("short"));
  QVERIFY(writeAll(path, bytes));
  QString reason;
  const QSharedPointer<ZR_FW_SOURCE> source =
      ZR_FW_SOURCE::fromFile(path, &reason);
  QVERIFY2(source, qPrintable(reason));
  // Planned as if the file were longer: it shrank.
  QVector<ZR_FW_SLICE_READER::Slice> slices;
  for (qint64 at = 0; at < planned * slice; at += slice)
    slices.append({source.data(), at, slice});
  ZR_FW_SLICE_READER reader(slices);
  for (int i = 0; i < 2; ++i) {
    const char *got = reader.next(source.data(), i * slice, slice);
    QVERIFY2(got, qPrintable(reader.errorString()));
    QVERIFY(QByteArray(got, int(slice)) ==
            bytes.mid(int(i * slice), int(slice)));
    }
    QVERIFY(!reader.next(source.data(), 2 * slice, slice));
    QVERIFY(!reader.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(tst_fw_stream)

#include "tst_fw_stream.moc"
