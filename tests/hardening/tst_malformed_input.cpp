// Damaged FW images and containers, one field at a time, fed to the built
// command: an image is refused with the command's code and message, the
// output file already there stays as it was and no temporary file is left;
// a damaged container is added as an ordinary file.

#include "console_text.h"
#include "fv_reference.h"
#include "fw_refusals.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace zr_fw_layout;

namespace {

// Held as an int in the data table and cast back in infuse(). The first two values share one
// branch of its switch, where the old output must survive; the last two share the other, where the
// new output is read back.
enum class Outcome {
    BadFormat, // exit 255, the wrong-format message
    NewerFormat, // exit 255, the newer-format message
    AddedAsFile, // exit 0, the bytes added whole, no version item
    AddedFromContainer, // exit 0, the payload added with its version item
};

// The directory check in infuse() lists these three names sorted: in.fw, out.fw, upd.bin. A
// renamed file must keep its place in that order, or the expected list has to be reordered too.
const char *const InputName = "in.fw";
const char *const OutputName = "out.fw";
const char *const AddName = "upd.bin";
const QByteArray PreviousOutput = QByteArrayLiteral("previous output, must survive a refusal\n");

// Works on its own copy, so the caller's bytes stay intact for the next row. XOR with a non-zero
// value changes the byte whatever it held: 0x00 becomes 0x5A, 0x5A becomes 0x00. The position must
// lie inside the array.
QByteArray flipped(QByteArray bytes, int position)
{
    bytes[position] = char(bytes.at(position) ^ 0x5A);
    return bytes;
}

// The three values go in the order of the columns declared in infuse_data(): image, file to add,
// outcome.
void addRow(const QByteArray &name, const QByteArray &fw, const QByteArray &add, Outcome outcome)
{
    QTest::newRow(name.constData()) << fw << add << int(outcome);
}

QByteArray addedFile()
{
    return fw_reference::pattern(40, 77);
}

// Used both to build the container and to check the item that comes out of it, so it has to give
// the same bytes on each call.
QByteArray containerPayload()
{
    return fw_reference::pattern(45, 9);
}

// Version entry, payload, and a 32-bit value entry.
fv_reference::Container smallContainer()
{
    using namespace fv_reference;
    // The rows below address the entries by position: 0 is the version entry, 1 the payload, 2 the
    // value. Reordering them would change what those rows damage.
    Container c;
    c.entries = {entry(VersionInfo, versionInfo(GoodBuildTime)), entry(Payload, containerPayload()),
                 entry(Value32, QByteArray::fromHex("a5a5a5a5"))};
    return c;
}

// One named byte to damage; the offset counts from the start of the header or of an entry record,
// not from the start of the container.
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
    // The reader's table of damaged images: tst_fw_package asserts the
    // check of every row in process; here the command answers one image
    // of each check.
    const QByteArray add = addedFile();
    // Checks that already have a row. The first refusal listed for a check supplies its image and
    // later ones are skipped, which keeps the number of process runs down to one per check.
    QSet<int> checks;
    for (const fw_refusals::Refusal &r : fw_refusals::all()) {
        if (checks.contains(int(r.check)))
            continue;
        checks.insert(int(r.check));
        // A refusal code of 0 stands for an image the command still accepts, so the row expects a
        // normal add; -50 has a message of its own, and other codes share the wrong-format
        // message.
        const Outcome outcome = r.code == 0 ? Outcome::AddedAsFile
            : r.code == -50                 ? Outcome::NewerFormat
                                            : Outcome::BadFormat;
        addRow("image: " + r.name, r.bytes, add, outcome);
    }
}

void tst_malformed_input::addContainerRows()
{
    using namespace fv_reference;
    const QByteArray image = fw_refusals::image();
    const Container small = smallContainer();
    const QByteArray container = small.build();
    const quint32 size = quint32(container.size());
    // For container damage the image is the same undamaged one and the expected outcome is the
    // same, so these rows differ in the added bytes alone.
    auto asFile = [&](const QByteArray &name, const QByteArray &bytes) {
        addRow("container: " + name, image, bytes, Outcome::AddedAsFile);
    };
    // Edits a fresh copy of the small container and builds it again, so one row's change does not
    // reach the next. The edit comes before build(), unlike flipped(), which alters bytes already
    // built.
    auto changed = [&](const std::function<void(Container &)> &edit) {
        Container c = small;
        edit(c);
        return c.build();
    };

    // The control row: if containers stopped being recognized at all, the damaged rows would still
    // pass and this one would fail.
    addRow("container: valid", image, container, Outcome::AddedFromContainer);
    addRow("container: plain file", image, addedFile(), Outcome::AddedAsFile);

    // Any stored header or record byte changed: a CRC.
    const Field headerFields[] = {{"magic", 0x00}, {"header CRC", 0x04}, {"entries CRC", 0x06}, {"total size", 0x08},
        {"entry count", 0x0C}, {"version", 0x10}, {"reserved", 0x12}};
    for (const Field &field : headerFields)
        asFile(QByteArray("stored header byte: ") + field.name, flipped(container, field.offset));
    const Field entryFields[] = {{"type", 0x00}, {"flags", 0x01}, {"data CRC", 0x02}, {"offset", 0x04},
        {"length", 0x08}, {"index", 0x0C}, {"name", 0x10}};
    // Spreads the seven record fields over the three entries by k % 3. For "index", k is 5, so
    // entry 2 is hit at 32 + 32 * 2 + 0x0C = byte 108: a 32-byte header, two whole records, then
    // the field.
    for (int k = 0; k < int(sizeof(entryFields) / sizeof(entryFields[0])); ++k) {
        const int n = k % 3;
        asFile("entry " + QByteArray::number(n) + " stored byte: " + entryFields[k].name,
            flipped(container, 32 + 32 * n + entryFields[k].offset));
    }
    // Entry data begins after the 32-byte header and three 32-byte records, at byte 128. The
    // payload row counts on 16 bytes of version data before it and so hits byte 128 + 16 + 3 =
    // 147.
    const int dataStart = 32 + 3 * 32;
    asFile("version data byte", flipped(container, dataStart + 1));
    asFile("payload byte", flipped(container, dataStart + 16 + 3));
    asFile("value byte", flipped(container, container.size() - 1));

    // Fields with every CRC valid.
    asFile("magic ZRFX", changed([](Container &c) { c.magic = "ZRFX"; }));
    asFile("version 5", changed([](Container &c) { c.version = 5; }));
    // `size` is the length of the unedited container, so this row and the next miss the real
    // length by one byte on either side.
    asFile("total size + 1", changed([&](Container &c) { c.totalSize = size + 1; }));
    asFile("total size - 1", changed([&](Container &c) { c.totalSize = size - 1; }));
    asFile("total size 0xFFFFFFFF", changed([](Container &c) { c.totalSize = 0xFFFFFFFFu; }));
    // Changes the count in the header while the container still holds three records.
    asFile("entry count + 1", changed([](Container &c) { c.entryCount = 4; }));
    asFile("entry count past the end", changed([](Container &c) { c.entryCount = 100; }));
    // 0x08000001 records of 32 bytes wrap to 32 bytes in 32 bits.
    asFile("entry count wraps 32 bits", changed([](Container &c) { c.entryCount = 0x08000001u; }));
    asFile("entry count 0xFFFFFFFF", changed([](Container &c) { c.entryCount = 0xFFFFFFFFu; }));
    asFile("entries CRC", changed([](Container &c) { c.entriesCrcXor = 1; }));
    for (int n = 0; n < 3; ++n) {
        const QByteArray prefix = "entry " + QByteArray::number(n) + ": ";
        // Narrows changed() to entry n. The edit runs at once, inside the same loop pass, so
        // holding n by reference is fine.
        auto entryChanged = [&](const std::function<void(Entry &)> &edit) {
            return changed([&](Container &c) { edit(c.entries[n]); });
        };
        asFile(prefix + "data CRC", entryChanged([](Entry &e) { e.crcXor = 1; }));
        // An offset equal to the container's size points just past its last byte, the nearest
        // offset that is outside.
        asFile(prefix + "offset at the end", entryChanged([&](Entry &e) { e.offset = size; }));
        asFile(prefix + "offset 0xFFFFFFFF", entryChanged([](Entry &e) { e.offset = 0xFFFFFFFFu; }));
        asFile(prefix + "length past the end", entryChanged([&](Entry &e) { e.length = size; }));
        // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, an end that looks well inside the container; a
        // bounds check has to add in a wider type or compare without adding.
        asFile(prefix + "offset + length wrap 32 bits", entryChanged([](Entry &e) {
            e.offset = 0xFFFFFFF0u;
            e.length = 0x20;
        }));
    }
    // One byte less than the 16 that the payload offset above allows for the version data.
    asFile("version entry of 15 bytes",
        changed([](Container &c) { c.entries[0].data = versionInfo(GoodBuildTime).left(15); }));
    asFile("build time 190453858", changed([](Container &c) { c.entries[0].data = versionInfo(190453858u); }));
    asFile("value entry of 3 bytes", changed([](Container &c) { c.entries[2].data = QByteArray(3, '\x01'); }));

    // An empty file is another error of the command; cuts start at 16.
    for (int length = 16; length < container.size(); length += 16)
        asFile("truncated to " + QByteArray::number(length), container.left(length));
    // The loop above cuts at multiples of 16; this row adds the smallest cut, and the next two
    // cover a container longer than its total size says.
    asFile("truncated by 1", container.left(container.size() - 1));
    asFile("1 byte appended", container + QByteArray(1, '\0'));
    asFile("16 bytes appended", container + QByteArray(16, '\0'));
}

void tst_malformed_input::infuse_data()
{
    // Column types must match what addRow() streams in, which is why the outcome is an int here.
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

    // A new directory for each row, removed at the end of it, so one row's output cannot be taken
    // for another's.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A short write counts as a failure. The file is closed when the lambda returns, so the
    // command finds the bytes on disk.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(InputName, fw));
    QVERIFY(write(AddName, add));
    // Written before the run, so a refused row can show that the command left an existing output
    // alone rather than merely not creating one.
    QVERIFY(write(OutputName, PreviousOutput));
    const QString outPath = dir.filePath(QLatin1String(OutputName));

    zr_test_process::Options options;
    // The messages compared below are Chinese text; a fixed UTF-8 locale keeps their encoding
    // independent of the machine's settings.
    options.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_INFUSE_PATH),
        {QStringLiteral("-fw"), dir.filePath(QLatin1String(InputName)), QStringLiteral("-out"), outPath,
            QStringLiteral("-add"), dir.filePath(QLatin1String(AddName))}, options);
    // Comes before the exit code and the output are looked at: after a crash or a timeout neither
    // would mean anything.
    QVERIFY2(run.exited(), run.reason());
    const QString output = run.output();

    // Nothing but the three files: no temporary file left behind.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // QDir::Name sorts the listing, so the expected names stand in sorted order; QDir::Hidden
    // above brings in temporary files whose names start with a dot.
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
        // The whole output is compared, so an extra line printed next to the message fails the row
        // as well.
        QCOMPARE(output, message);
        QCOMPARE(run.exitCode, console_text::exitCodeOf(-1));
        QCOMPARE(written, PreviousOutput);
        break;
    }
    case Outcome::AddedAsFile:
    case Outcome::AddedFromContainer: {
        QCOMPARE(output, QStringLiteral("重新生成FW文件成功，文件保存在：\n%1\n\n").arg(outPath));
        QCOMPARE(run.exitCode, 0);
        // The output is read back with the package reader, so an image that was written but cannot
        // be parsed fails here even though the command reported success.
        zr_fw result;
        QCOMPARE(result.unpackage(written), 0);
        const QList<ZR_PACKAGE_FILE_ITEM> &items = result.fileItems();
        QVERIFY(!items.isEmpty());
        // An added file goes to the end of the table; from a container, its version item stands
        // right before it.
        const ZR_PACKAGE_FILE_ITEM &added = items.last();
        QCOMPARE(int(added.type), 251);
        QCOMPARE(added.name, QLatin1String(AddName));
        // Counted over the whole image, so the image used for these rows must have no version item
        // of its own.
        int versionItems = 0;
        for (const ZR_PACKAGE_FILE_ITEM &item : items)
            versionItems += item.type == TypeVersion ? 1 : 0;
        if (Outcome(outcome) == Outcome::AddedAsFile) {
            QCOMPARE(added.data, add);
            QCOMPARE(versionItems, 0);
        } else {
            QCOMPARE(added.data, containerPayload());
            QCOMPARE(versionItems, 1);
            // The count just checked shows that there is an item besides the added one, so size()
            // - 2 is a valid index.
            const ZR_PACKAGE_FILE_ITEM &version = items.at(items.size() - 2);
            QCOMPARE(int(version.type), int(TypeVersion));
            QCOMPARE(version.name, QStringLiteral("v_") + QLatin1String(AddName));
            QCOMPARE(version.data, fv_reference::versionInfo(fv_reference::GoodBuildTime));
        }
        break;
    }
    }
}

QTEST_GUILESS_MAIN(tst_malformed_input)
#include "tst_malformed_input.moc"
