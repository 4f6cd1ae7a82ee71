// Damaged FW images and containers, one field at a time, fed to the built
// command: an image is refused with the command's code and message, the
// output file already there stays as it was and no temporary file is left;
// a damaged container is added as an ordinary file.

#include "hardening_fixtures.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_key.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using namespace hardening_fixtures;
using namespace zr_fw_layout;

namespace {

enum class Outcome {
    BadFormat, // exit 255, the wrong-format message
    NewerFormat, // exit 255, the newer-format message
    AddedAsFile, // exit 0, the bytes added whole, no version item
    AddedFromContainer, // exit 0, the payload added with its version item
};

const char *const InputName = "in.fw";
const char *const OutputName = "out.fw";
const char *const AddName = "upd.bin";
const QByteArray PreviousOutput = QByteArrayLiteral("previous output, must survive a refusal\n");

QByteArray flipped(QByteArray bytes, int position)
{
    bytes[position] = char(bytes.at(position) ^ 0x5A);
    return bytes;
}

void addRow(const QByteArray &name, const QByteArray &fw, const QByteArray &add, Outcome outcome)
{
    QTest::newRow(name.constData()) << fw << add << int(outcome);
}

QByteArray addedFile()
{
    return fw_test_image::pattern(40, 77);
}

struct Field
{
    const char *name;
    int offset;
};

} // namespace

class tst_malformed_input : public QObject
{
    Q_OBJECT

private slots:
    void infuse_data();
    void infuse();

private:
    void addImageRows();
    void addContainerRows();
};

void tst_malformed_input::addImageRows()
{
    const QByteArray image = smallImage();
    const quint16 key = ImageKey;
    const int headCount = fw_test_image::headCount(image, key);
    const QByteArray add = addedFile();
    auto bad
        = [&](const QByteArray &name, const QByteArray &fw) { addRow("image: " + name, fw, add, Outcome::BadFormat); };
    auto header
        = [&](const std::function<void(QByteArray &)> &edit) { return fw_test_image::editHeader(image, key, edit); };
    auto head = [&](int i, const std::function<void(QByteArray &)> &edit) {
        return fw_test_image::editHead(image, key, i, edit);
    };

    // Any stored header byte changed: the header CRC.
    const Field headerFields[] = {{"header CRC", HeaderCrcOffset}, {"table CRC", HeaderTableCrcOffset},
        {"image size", HeaderImageSizeOffset}, {"head count", HeaderHeadCountOffset}, {"version", HeaderVersionOffset},
        {"alignment", HeaderAlignmentOffset}, {"reserved", 0x0E}, {"chip name", HeaderChipNameOffset},
        {"chip name end", HeaderSize - 1}};
    for (const Field &field : headerFields)
        bad(QByteArray("stored header byte: ") + field.name, flipped(image, field.offset));

    // Header fields with the header CRC made valid again.
    bad("image size + 1", header([](QByteArray &h) { writeLE<quint32>(h, HeaderImageSizeOffset, 801); }));
    bad("image size - 1", header([](QByteArray &h) { writeLE<quint32>(h, HeaderImageSizeOffset, 799); }));
    bad("image size 0", header([](QByteArray &h) { writeLE<quint32>(h, HeaderImageSizeOffset, 0); }));
    bad("image size 0xFFFFFFFF",
        header([](QByteArray &h) { writeLE<quint32>(h, HeaderImageSizeOffset, 0xFFFFFFFFu); }));
    bad("head count 0, table CRC kept", header([](QByteArray &h) { writeLE<quint16>(h, HeaderHeadCountOffset, 0); }));
    bad("head count + 1, table CRC kept",
        header([&](QByteArray &h) { writeLE<quint16>(h, HeaderHeadCountOffset, quint16(headCount + 1)); }));
    {
        // The extra record is filler; with its CRC valid it still points nowhere.
        const quint16 crc = zr_crypto::crc16(image.constData() + HeaderSize, qint64(headCount + 1) * FileHeadSize);
        bad("head count + 1, table CRC valid", header([&](QByteArray &h) {
            writeLE<quint16>(h, HeaderHeadCountOffset, quint16(headCount + 1));
            writeLE<quint16>(h, HeaderTableCrcOffset, crc);
        }));
    }
    bad("table reaches past the end", header([](QByteArray &h) {
        writeLE<quint16>(h, HeaderHeadCountOffset, quint16((800 - HeaderSize) / FileHeadSize + 1));
    }));
    bad("head count 0xFFFF", header([](QByteArray &h) { writeLE<quint16>(h, HeaderHeadCountOffset, 0xFFFF); }));
    bad("table CRC", header([](QByteArray &h) {
        writeLE<quint16>(h, HeaderTableCrcOffset, readLE<quint16>(h, HeaderTableCrcOffset) ^ 1);
    }));
    bad("version 5 with a wrong size", header([](QByteArray &h) {
        writeLE<quint16>(h, HeaderVersionOffset, 5);
        writeLE<quint32>(h, HeaderImageSizeOffset, 801);
    }));
    addRow("image: version 5", header([](QByteArray &h) { writeLE<quint16>(h, HeaderVersionOffset, 5); }), add,
        Outcome::NewerFormat);
    addRow("image: version 0xFFFF", header([](QByteArray &h) { writeLE<quint16>(h, HeaderVersionOffset, 0xFFFF); }),
        add, Outcome::NewerFormat);

    // Any stored file-head byte changed: the table CRC.
    const Field headFields[] = {{"type", HeadTypeOffset}, {"reserved", 0x01}, {"index", HeadIndexOffset},
        {"data CRC", HeadDataCrcOffset}, {"reserved 2", 0x06}, {"offset", HeadOffsetOffset}, {"size", HeadSizeOffset},
        {"stored size", HeadStoredSizeOffset}, {"scramble offset", HeadScrambleOffsetOffset},
        {"scramble size", HeadScrambleSizeOffset}, {"type area", HeadTypeAreaOffset},
        {"offset high", HeadOffsetHighOffset}, {"size high", HeadSizeHighOffset}, {"name", HeadNameOffset}};
    // Field k in head k mod N, so every field and every head is hit once.
    for (int k = 0; k < int(sizeof(headFields) / sizeof(headFields[0])); ++k) {
        const int i = k % headCount;
        bad(QByteArray("head ") + QByteArray::number(i) + " stored byte: " + headFields[k].name,
            flipped(image, HeaderSize + i * FileHeadSize + headFields[k].offset));
    }

    // File-head fields with every CRC made valid again.
    for (int i = 0; i < headCount; ++i) {
        const QByteArray plain = fw_test_image::plainHead(image, key, i);
        const quint8 type = quint8(plain.at(HeadTypeOffset));
        const quint32 stored = readLE<quint32>(plain, HeadStoredSizeOffset);
        const QByteArray prefix = "head " + QByteArray::number(i) + " (type " + QByteArray::number(type) + "): ";
        bad(prefix + "data CRC", head(i, [](QByteArray &h) {
            writeLE<quint16>(h, HeadDataCrcOffset, readLE<quint16>(h, HeadDataCrcOffset) ^ 1);
        }));
        bad(prefix + "offset at the end", head(i, [](QByteArray &h) { writeLE<quint32>(h, HeadOffsetOffset, 800); }));
        bad(prefix + "offset 0xFFFFFFFF",
            head(i, [](QByteArray &h) { writeLE<quint32>(h, HeadOffsetOffset, 0xFFFFFFFFu); }));
        bad(prefix + "offset + 32", head(i, [](QByteArray &h) {
            writeLE<quint32>(h, HeadOffsetOffset, readLE<quint32>(h, HeadOffsetOffset) + 32);
        }));
        bad(prefix + "size above stored size",
            head(i, [stored](QByteArray &h) { writeLE<quint32>(h, HeadSizeOffset, stored + 1); }));
        bad(prefix + "stored size + 32",
            head(i, [stored](QByteArray &h) { writeLE<quint32>(h, HeadStoredSizeOffset, stored + 32); }));
        bad(prefix + "stored size 0xFFFFFFFF",
            head(i, [](QByteArray &h) { writeLE<quint32>(h, HeadStoredSizeOffset, 0xFFFFFFFFu); }));
        // 0xFFFFFFE0 + 0x40 wraps to 0x20 in 32 bits.
        bad(prefix + "offset + stored size wrap 32 bits", head(i, [](QByteArray &h) {
            writeLE<quint32>(h, HeadOffsetOffset, 0xFFFFFFE0u);
            writeLE<quint32>(h, HeadStoredSizeOffset, 0x40);
        }));
        if (isExtendedType(type) || type == TypeTail)
            bad(prefix + "offset high half",
                head(i, [](QByteArray &h) { writeLE<quint32>(h, HeadOffsetHighOffset, 1); }));
        if (isExtendedType(type))
            bad(prefix + "size high half", head(i, [](QByteArray &h) { writeLE<quint32>(h, HeadSizeHighOffset, 1); }));
        if (!isExtendedType(type) && type != TypeTail) {
            bad(prefix + "scramble size past the data",
                head(i, [stored](QByteArray &h) { writeLE<quint32>(h, HeadScrambleSizeOffset, stored + 1); }));
            bad(prefix + "scramble offset past the data", head(i, [stored](QByteArray &h) {
                writeLE<quint32>(h, HeadScrambleOffsetOffset, stored);
                writeLE<quint32>(h, HeadScrambleSizeOffset, 1);
            }));
            bad(prefix + "scramble offset 0xFFFFFFFF", head(i, [](QByteArray &h) {
                writeLE<quint32>(h, HeadScrambleOffsetOffset, 0xFFFFFFFFu);
                writeLE<quint32>(h, HeadScrambleSizeOffset, 1);
            }));
            bad(prefix + "scramble offset + size wrap 32 bits", head(i, [](QByteArray &h) {
                writeLE<quint32>(h, HeadScrambleOffsetOffset, 0xFFFFFFE0u);
                writeLE<quint32>(h, HeadScrambleSizeOffset, 0x40);
            }));
        }
    }

    // The tail record.
    const int tail = image.size() - TailSize;
    for (int i = 0; i < TailMarkerSize; ++i)
        bad("tail marker byte " + QByteArray::number(i), flipped(image, tail + TailMarkerOffset + i));
    bad("tail key CRC", flipped(image, tail + TailKeyCrcOffset));
    bad("tail key data", flipped(image, tail + TailKeyDataOffset + 5));
    {
        // Another key with a valid key CRC: nothing descrambles any more.
        QByteArray otherKey = image;
        otherKey.replace(tail, TailKeyDataSize, zr_key::keyToByteArrayData(key ^ 0x0101, 1));
        writeLE<quint16>(
            otherKey, tail + TailKeyCrcOffset, zr_crypto::crc16(otherKey.constData() + tail, TailKeyDataSize));
        bad("tail key replaced, key CRC valid", otherKey);
    }
    auto withMagic = [&](const QByteArray &magic) {
        QByteArray bytes = image;
        bytes.replace(tail + TailMagicOffset, TailMagicSize, magic.leftJustified(TailMagicSize, '\0', true));
        return bytes;
    };
    bad("tail magic zr_fw", withMagic("zr_fw"));
    bad("tail magic ZR_FX", withMagic("ZR_FX"));
    bad("tail magic empty", withMagic(QByteArray()));
    bad("tail magic ZRFWX", withMagic("ZRFWX"));
    bad("tail reserved byte", flipped(image, tail + 0x28));

    // Cut short and lengthened.
    for (int length = 0; length < image.size(); length += 16)
        bad("truncated to " + QByteArray::number(length), image.left(length));
    bad("truncated by 1", image.left(image.size() - 1));
    bad("1 byte appended", image + QByteArray(1, '\0'));
    bad("16 bytes appended", image + QByteArray(16, '\xFF'));
    bad("tail appended again", image + image.right(TailSize));
    bad("4 KiB appended", image + QByteArray(4096, '\0'));
}

void tst_malformed_input::addContainerRows()
{
    const QByteArray image = smallImage();
    const QByteArray container = smallContainer();
    auto asFile = [&](const QByteArray &name, const QByteArray &bytes) {
        addRow("container: " + name, image, bytes, Outcome::AddedAsFile);
    };
    auto header = [&](const std::function<void(QByteArray &)> &edit) { return editContainerHeader(container, edit); };
    auto entry
        = [&](int n, const std::function<void(QByteArray &)> &edit) { return editContainerEntry(container, n, edit); };
    auto put32 = [](QByteArray &record, int offset, quint32 value) {
        qToLittleEndian<quint32>(value, record.data() + offset);
    };

    addRow("container: valid", image, container, Outcome::AddedFromContainer);
    addRow("container: plain file", image, addedFile(), Outcome::AddedAsFile);

    const Field headerFields[] = {{"magic", ZR_FV_HEADER::MagicOffset}, {"header CRC", ZR_FV_HEADER::HeaderCrcOffset},
        {"entries CRC", ZR_FV_HEADER::EntriesCrcOffset}, {"total size", ZR_FV_HEADER::TotalSizeOffset},
        {"entry count", ZR_FV_HEADER::EntryCountOffset}, {"version", ZR_FV_HEADER::VersionOffset}, {"reserved", 0x12}};
    for (const Field &field : headerFields)
        asFile(QByteArray("stored header byte: ") + field.name, flipped(container, field.offset));
    const Field entryFields[] = {{"type", ZR_FV_ENTRY::TypeOffset}, {"flags", ZR_FV_ENTRY::FlagsOffset},
        {"data CRC", ZR_FV_ENTRY::DataCrcOffset}, {"offset", ZR_FV_ENTRY::DataOffsetOffset},
        {"length", ZR_FV_ENTRY::LengthOffset}, {"index", ZR_FV_ENTRY::IndexOffset}, {"name", ZR_FV_ENTRY::NameOffset}};
    for (int k = 0; k < int(sizeof(entryFields) / sizeof(entryFields[0])); ++k) {
        const int n = k % 3;
        asFile("entry " + QByteArray::number(n) + " stored byte: " + entryFields[k].name,
            flipped(container, ZR_FV_HEADER::Size + n * ZR_FV_ENTRY::Size + entryFields[k].offset));
    }
    const int dataStart = ZR_FV_HEADER::Size + 3 * ZR_FV_ENTRY::Size;
    asFile("version data byte", flipped(container, dataStart + 1));
    asFile("payload byte", flipped(container, dataStart + 16 + 3));
    asFile("value byte", flipped(container, container.size() - 1));

    asFile("magic ZRFX", header([](QByteArray &h) { h.replace(0, 4, "ZRFX"); }));
    asFile("version 5",
        header([](QByteArray &h) { qToLittleEndian<quint16>(5, h.data() + ZR_FV_HEADER::VersionOffset); }));
    const quint32 size = quint32(container.size());
    asFile("total size + 1", header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::TotalSizeOffset, size + 1); }));
    asFile("total size - 1", header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::TotalSizeOffset, size - 1); }));
    asFile(
        "total size 0xFFFFFFFF", header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::TotalSizeOffset, 0xFFFFFFFFu); }));
    asFile("entry count + 1", header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::EntryCountOffset, 4); }));
    asFile("entry count past the end", header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::EntryCountOffset, 100); }));
    // 0x08000001 records of 32 bytes wrap to 32 bytes in 32 bits.
    asFile("entry count wraps 32 bits",
        header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::EntryCountOffset, 0x08000001u); }));
    asFile("entry count 0xFFFFFFFF",
        header([&](QByteArray &h) { put32(h, ZR_FV_HEADER::EntryCountOffset, 0xFFFFFFFFu); }));
    asFile("entries CRC", header([](QByteArray &h) {
        h[ZR_FV_HEADER::EntriesCrcOffset] = char(h.at(ZR_FV_HEADER::EntriesCrcOffset) ^ 1);
    }));

    for (int n = 0; n < 3; ++n) {
        const QByteArray prefix = "entry " + QByteArray::number(n) + ": ";
        asFile(prefix + "data CRC", entry(n, [](QByteArray &r) {
            r[ZR_FV_ENTRY::DataCrcOffset] = char(r.at(ZR_FV_ENTRY::DataCrcOffset) ^ 1);
        }));
        asFile(prefix + "offset at the end",
            entry(n, [&](QByteArray &r) { put32(r, ZR_FV_ENTRY::DataOffsetOffset, size); }));
        asFile(prefix + "offset 0xFFFFFFFF",
            entry(n, [&](QByteArray &r) { put32(r, ZR_FV_ENTRY::DataOffsetOffset, 0xFFFFFFFFu); }));
        asFile(prefix + "length past the end",
            entry(n, [&](QByteArray &r) { put32(r, ZR_FV_ENTRY::LengthOffset, size); }));
        asFile(prefix + "offset + length wrap 32 bits", entry(n, [&](QByteArray &r) {
            put32(r, ZR_FV_ENTRY::DataOffsetOffset, 0xFFFFFFF0u);
            put32(r, ZR_FV_ENTRY::LengthOffset, 0x20);
        }));
    }
    asFile("version entry of 15 bytes",
        buildContainer({{ZR_FV_ENTRY::TypeVersionInfo, versionInfo(ValidBuildTime).left(15), QByteArray()},
            {ZR_FV_ENTRY::TypePayload, containerPayload(), QByteArray()}}));
    asFile("build time 190453858",
        buildContainer({{ZR_FV_ENTRY::TypeVersionInfo, versionInfo(ZR_FV_ENTRY::MinExclusiveBuildTime), QByteArray()},
            {ZR_FV_ENTRY::TypePayload, containerPayload(), QByteArray()}}));
    asFile("value entry of 3 bytes",
        buildContainer({{ZR_FV_ENTRY::TypePayload, containerPayload(), QByteArray()},
            {ZR_FV_ENTRY::TypeValue32, QByteArray(3, '\x01'), QByteArray()}}));

    // An empty file is another error of the command; cuts start at 16.
    for (int length = 16; length < container.size(); length += 16)
        asFile("truncated to " + QByteArray::number(length), container.left(length));
    asFile("truncated by 1", container.left(container.size() - 1));
    asFile("1 byte appended", container + QByteArray(1, '\0'));
    asFile("16 bytes appended", container + QByteArray(16, '\0'));
}

void tst_malformed_input::infuse_data()
{
    QTest::addColumn<QByteArray>("fw");
    QTest::addColumn<QByteArray>("add");
    QTest::addColumn<int>("outcome");
    addImageRows();
    addContainerRows();
}

void tst_malformed_input::infuse()
{
    QFETCH(QByteArray, fw);
    QFETCH(QByteArray, add);
    QFETCH(int, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(InputName, fw));
    QVERIFY(write(AddName, add));
    QVERIFY(write(OutputName, PreviousOutput));
    const QString outPath = dir.filePath(QLatin1String(OutputName));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZR_INFUSE_PATH),
        {QStringLiteral("-fw"), dir.filePath(QLatin1String(InputName)), QStringLiteral("-out"), outPath,
            QStringLiteral("-add"), dir.filePath(QLatin1String(AddName))});
    QVERIFY2(process.waitForFinished(60000), "zr_infuse did not finish");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());

    // Nothing but the three files: no temporary file left behind.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QCOMPARE(files, (QStringList {QLatin1String(InputName), QLatin1String(OutputName), QLatin1String(AddName)}));

    QFile outFile(outPath);
    QVERIFY(outFile.open(QIODevice::ReadOnly));
    const QByteArray written = outFile.readAll();

    switch (Outcome(outcome)) {
    case Outcome::BadFormat:
    case Outcome::NewerFormat: {
        const QString message = Outcome(outcome) == Outcome::BadFormat
            ? QStringLiteral("错误：fw文件格式错误，请选择正确的FW文件.\n\n")
            : QStringLiteral("错误：fw文件格式比工具新，请使用最新版本工具.\n\n");
        QCOMPARE(output, message);
        QCOMPARE(process.exitCode(), 255);
        QCOMPARE(written, PreviousOutput);
        break;
    }
    case Outcome::AddedAsFile:
    case Outcome::AddedFromContainer: {
        QCOMPARE(output, QStringLiteral("重新生成FW文件成功，文件保存在：\n%1\n\n").arg(outPath));
        QCOMPARE(process.exitCode(), 0);
        zr_fw result;
        QCOMPARE(result.unpackage(written), 0);
        const QList<ZR_PACKAGE_FILE_ITEM> &items = result.fileItems();
        QVERIFY(!items.isEmpty());
        const ZR_PACKAGE_FILE_ITEM &added = items.last();
        QCOMPARE(int(added.type), 251);
        QCOMPARE(added.name, QLatin1String(AddName));
        int versionItems = 0;
        for (const ZR_PACKAGE_FILE_ITEM &item : items)
            versionItems += item.type == TypeVersion ? 1 : 0;
        if (Outcome(outcome) == Outcome::AddedAsFile) {
            QCOMPARE(added.data, add);
            QCOMPARE(versionItems, 0);
        } else {
            QCOMPARE(added.data, containerPayload());
            QCOMPARE(versionItems, 1);
            const ZR_PACKAGE_FILE_ITEM &version = items.at(items.size() - 2);
            QCOMPARE(int(version.type), int(TypeVersion));
            QCOMPARE(version.name, QStringLiteral("v_") + QLatin1String(AddName));
            QCOMPARE(version.data, versionInfo(ValidBuildTime));
        }
        break;
    }
    }
}

QTEST_GUILESS_MAIN(tst_malformed_input)
#include "tst_malformed_input.moc"
