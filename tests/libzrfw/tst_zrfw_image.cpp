// The library against the viewer: for every golden image the header, the
// items, the verdict and an item's bytes that zrfw gives are what
// `zr_fwview list --json`, `verify --json` and `extract` give.
#include "zrfw/zrfw.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A finished run of the viewer: its exit code with the sign restored, and its standard output.
struct ToolRun
{
    int code = 0;
    QByteArray out;
};

ToolRun runViewer(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZR_FWVIEW_PATH), arguments);
    ToolRun run;
    // A viewer that does not start or runs past 60 seconds gives -1000, which no real exit code
    // can equal, since those are narrowed to -128..127 below.
    if (!process.waitForFinished(60000))
        return {-1000, QByteArray()};
    run.out = process.readAllStandardOutput();
    run.code = qint8(process.exitCode() & 0xff); // exit codes are bytes: -1 comes back as 255
    return run;
}

QJsonObject jsonOf(const QStringList &arguments)
{
    // The exit code is dropped, because a refused image is still described in JSON. Output that
    // does not parse gives an empty object, whose fields then read as false, 0 or an empty string.
    return QJsonDocument::fromJson(runViewer(arguments).out).object();
}

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

QByteArray bytes(const std::vector<uint8_t> &v)
{
    // Copies the bytes, so the result may outlive the vector. The size goes through int, enough
    // for images below 2 GB.
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

QStringList goldenImages()
{
    // Bare file names in sorted order; callers add the directory themselves.
    return QDir(QStringLiteral(ZR_GOLDEN_DIR)).entryList({QStringLiteral("*.fw")}, QDir::Files, QDir::Name);
}

} // namespace

class tst_zrfw_image : public QObject
{
    Q_OBJECT

private slots:
    void itemsAsListed_data();
    void itemsAsListed();
    void verdictAsVerified_data();
    void verdictAsVerified();
    void readAndExtract();
    void refusals_data();
    void refusals();
};

void tst_zrfw_image::itemsAsListed_data()
{
    QTest::addColumn<QString>("path");
    // The file name is the row's tag, so a failure names the golden image at fault.
    for (const QString &name : goldenImages())
        QTest::newRow(qPrintable(name)) << QDir(QStringLiteral(ZR_GOLDEN_DIR)).filePath(name);
}

void tst_zrfw_image::itemsAsListed()
{
    QFETCH(QString, path);
    const QJsonObject listed = jsonOf({QStringLiteral("list"), QStringLiteral("--json"), path});
    zrfw::Error error;
    std::unique_ptr<zrfw::Image> image = zrfw::Image::open(path.toStdString(), error);
    // The viewer lists what the reader refuses as far as it goes; the
    // library refuses it, or accepts its heads and leaves the data to verify().
    if (!image) {
        // When open() refuses, the viewer must not have accepted the image either, and both must
        // give the same code. There are no items to compare after that.
        QVERIFY(!listed.value(QStringLiteral("accepted")).toBool());
        QCOMPARE(error.code, listed.value(QStringLiteral("result")).toObject().value(QStringLiteral("code")).toInt());
        return;
    }
    QVERIFY(!error);
    // Stands before verify(): it fixes that open() leaves the CRC of item data unchecked.
    for (const zrfw::Item &item : image->items())
        QVERIFY(!item.dataCrcChecked);
    // Runs before the rows are compared, since dataCrcMatches is among the fields checked there
    // and open() has not looked at the data yet.
    QCOMPARE(image->verify().ok, listed.value(QStringLiteral("accepted")).toBool());

    const QJsonObject header = listed.value(QStringLiteral("header")).toObject();
    const zrfw::Header &h = image->header();
    QCOMPARE(text(h.chipName), header.value(QStringLiteral("chipName")).toString());
    QCOMPARE(int(h.version), header.value(QStringLiteral("version")).toInt());
    QCOMPARE(int(h.alignment), header.value(QStringLiteral("alignment")).toInt());
    // JSON numbers are doubles, exact for whole numbers up to 2^53, while toInt() gives 0 for a
    // value that does not fit an int. A size of 2147483648 would be lost with toInt(), so sizes
    // and offsets are compared as doubles.
    QCOMPARE(double(h.imageSize), header.value(QStringLiteral("imageSize")).toDouble());
    QCOMPARE(int(h.headCount), header.value(QStringLiteral("headCount")).toInt());
    QCOMPARE(int(h.headerCrc), header.value(QStringLiteral("headerCrc")).toInt());
    QCOMPARE(h.headerCrcMatches, header.value(QStringLiteral("headerCrcMatches")).toBool());
    QCOMPARE(int(h.tableCrc), header.value(QStringLiteral("tableCrc")).toInt());
    QCOMPARE(h.tableCrcMatches, header.value(QStringLiteral("tableCrcMatches")).toBool());
    QCOMPARE(text(h.magic), listed.value(QStringLiteral("magic")).toString());
    QCOMPARE(int(h.packageKey), listed.value(QStringLiteral("packageKey")).toInt());
    QCOMPARE(double(image->fileSize()), listed.value(QStringLiteral("fileSize")).toDouble());

    const QJsonArray heads = listed.value(QStringLiteral("heads")).toArray();
    // Checked before the loop so that items().at(i) stays in range for each head the viewer lists.
    QCOMPARE(int(image->items().size()), heads.size());
    for (int i = 0; i < heads.size(); ++i) {
        const QJsonObject head = heads.at(i).toObject();
        const zrfw::Item &item = image->items().at(size_t(i));
        // Passed as the message of the checks below, because a plain comparison would not tell
        // which row of the table differs.
        const QByteArray row = "row " + QByteArray::number(i);
        QVERIFY2(item.row == head.value(QStringLiteral("index")).toInt(), row);
        QVERIFY2(int(item.type) == head.value(QStringLiteral("type")).toInt(), row);
        QVERIFY2(text(item.name) == head.value(QStringLiteral("name")).toString(), row);
        // Where the viewer adds nameHex, the raw name bytes are compared with it. Otherwise the
        // raw bytes must be just the text: c_str() ends at the first NUL, so a leftover byte after
        // the name makes the two differ.
        if (head.contains(QStringLiteral("nameHex")))
            QVERIFY2(bytes(item.nameBytes).toHex() == head.value(QStringLiteral("nameHex")).toString().toLatin1(), row);
        else
            QVERIFY2(bytes(item.nameBytes) == item.name.c_str(), row);
        QVERIFY2(double(item.offset) == head.value(QStringLiteral("offset")).toDouble(), row);
        QVERIFY2(double(item.size) == head.value(QStringLiteral("size")).toDouble(), row);
        QVERIFY2(double(item.storedSize) == head.value(QStringLiteral("storedSize")).toDouble(), row);
        QVERIFY2(double(item.scrambleOffset) == head.value(QStringLiteral("scrambleOffset")).toDouble(), row);
        QVERIFY2(double(item.scrambleSize) == head.value(QStringLiteral("scrambleSize")).toDouble(), row);
        QVERIFY2(item.plain == head.value(QStringLiteral("plain")).toBool(), row);
        QVERIFY2(int(item.dataCrc) == head.value(QStringLiteral("dataCrc")).toInt(), row);
        QVERIFY2(item.dataInside == head.value(QStringLiteral("dataInside")).toBool(), row);
        QVERIFY2(item.dataCrcMatches == head.value(QStringLiteral("dataCrcMatches")).toBool(), row);
        // The viewer marks a reserve item by the presence of the key, not by a flag, so contains()
        // is the counterpart of isReserve. The reserve fields are compared for such items alone.
        QVERIFY2(item.isReserve == head.contains(QStringLiteral("reserveAddress")), row);
        if (item.isReserve) {
            QVERIFY2(double(item.reserveAddress) == head.value(QStringLiteral("reserveAddress")).toDouble(), row);
            QVERIFY2(double(item.reserveSize) == head.value(QStringLiteral("reserveSize")).toDouble(), row);
            QVERIFY2(text(item.reserveName) == head.value(QStringLiteral("reserveName")).toString(), row);
        }
        // The same scheme for extended items: the "parameters" key is there exactly when
        // isExtended is set.
        QVERIFY2(item.isExtended == head.contains(QStringLiteral("parameters")), row);
        if (item.isExtended) {
            const QJsonArray parameters = head.value(QStringLiteral("parameters")).toArray();
            // Equal counts first, so that at(p) below cannot run past the library's list.
            QVERIFY2(int(item.parameters.size()) == parameters.size(), row);
            for (int p = 0; p < parameters.size(); ++p)
                QVERIFY2(double(item.parameters.at(size_t(p))) == parameters.at(p).toDouble(), row);
            QVERIFY2(text(item.text) == head.value(QStringLiteral("text")).toString(), row);
        }
    }
}

void tst_zrfw_image::verdictAsVerified_data()
{
    // Also declares the "path" column, so this call must come before the two extra rows.
    itemsAsListed_data();
    // Neither path leads to an image: one file does not exist, the other is a C header. The
    // library must report these failures with the viewer's code, checks and message, too.
    QTest::newRow("not there") << QStringLiteral(ZR_GOLDEN_DIR "/no-such.fw");
    QTest::newRow("not an image") << QStringLiteral(ZR_GOLDEN_DIR "/golden_images.h");
}

void tst_zrfw_image::verdictAsVerified()
{
    QFETCH(QString, path);
    const QJsonObject verified = jsonOf({QStringLiteral("verify"), QStringLiteral("--json"), path});
    // The free function takes a path and returns a verdict even when no image can be opened, which
    // Image::open() followed by verify() could not do.
    const zrfw::Verdict verdict = zrfw::verify(path.toStdString());
    QCOMPARE(verdict.ok, verified.value(QStringLiteral("ok")).toBool());
    QCOMPARE(verdict.failure.code, verified.value(QStringLiteral("code")).toInt());
    const QJsonArray checks = verified.value(QStringLiteral("checks")).toArray();
    // The lists must agree in length and order; the loop compares them position by position.
    QCOMPARE(int(verdict.checks.size()), checks.size());
    for (int i = 0; i < checks.size(); ++i) {
        QCOMPARE(text(verdict.checks.at(size_t(i)).check), checks.at(i)[QStringLiteral("check")].toString());
        QCOMPARE(text(verdict.checks.at(size_t(i)).result), checks.at(i)[QStringLiteral("result")].toString());
    }
    // An accepted image has no failure to compare, so the rest applies to refused ones.
    if (verdict.ok)
        return;
    const QJsonObject failure = verified.value(QStringLiteral("failure")).toObject();
    const QString check = failure.value(QStringLiteral("check")).toString();
    // The viewer writes "none" where no check is to blame, the library leaves the string empty;
    // the viewer's word is mapped to an empty string before comparing.
    QCOMPARE(text(verdict.failure.check), check == QLatin1String("none") ? QString() : check);
    QCOMPARE(verdict.failure.headIndex, failure.value(QStringLiteral("headIndex")).toInt());
    QCOMPARE(text(verdict.failure.message), verified.value(QStringLiteral("message")).toString());
}

void tst_zrfw_image::readAndExtract()
{
    const QString path = QStringLiteral(ZR_GOLDEN_DIR "/v4_align512_magic_zr_fw_all_kinds.fw");
    zrfw::Error error;
    std::unique_ptr<zrfw::Image> image = zrfw::Image::open(path.toStdString(), error);
    QVERIFY2(image, error.message.c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const zrfw::Item &item : image->items()) {
        const QByteArray row = "row " + QByteArray::number(item.row);
        // The same names are used for each row, so from the second extracted row on both tools
        // also have to replace a file that already exists.
        const QString viewerOut = dir.filePath(QStringLiteral("viewer.bin"));
        const ToolRun run = runViewer({QStringLiteral("extract"), path, QStringLiteral("--index"),
                                       QString::number(item.row), QStringLiteral("-o"), viewerOut});
        if (run.code == zrfw::Missing) {
            // A head that is no item (the tail's): neither gives bytes.
            QVERIFY2(image->read(item, error).empty() && error.code == zrfw::Missing, row);
            // A refused extract must not leave even an empty file at its target, which the next
            // line checks.
            QVERIFY2(!image->extract(item, dir.filePath(QStringLiteral("none.bin")).toStdString(), error), row);
            QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("none.bin"))), row);
            continue;
        }
        QVERIFY2(run.code == 0, row);
        QFile viewer(viewerOut);
        QVERIFY(viewer.open(QIODevice::ReadOnly));
        const QByteArray expected = viewer.readAll();

        const std::vector<uint8_t> data = image->read(item, error);
        // The error decides, not the length, as an item may have no bytes. `error` is shared by
        // the whole loop, so a successful read also has to clear what an earlier row left in it.
        QVERIFY2(!error, error.message.c_str());
        QVERIFY2(bytes(data) == expected, row);

        const std::string to = dir.filePath(QStringLiteral("lib.bin")).toStdString();
        // Each progress call overwrites the value, so what remains is the last report, and it must
        // equal the item's full length. Starting at 0 suits an empty item even if no call is made.
        uint64_t reported = 0;
        QVERIFY2(image->extract(item, to, error, [&](uint64_t done, uint64_t) { reported = done; }),
                 error.message.c_str());
        QFile extracted(QString::fromStdString(to));
        QVERIFY(extracted.open(QIODevice::ReadOnly));
        QVERIFY2(extracted.readAll() == expected, row);
        QVERIFY2(reported == uint64_t(expected.size()), row);
    }
}

void tst_zrfw_image::refusals_data()
{
    QTest::addColumn<QString>("image");
    // Both a description and a switch: refusals() compares this text to pick its action, and a
    // text it does not know falls through to the extract case. Change the two places together.
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("kind");
    QTest::newRow("data CRC") << "v4_align512_all_kinds_bad_data_crc.fw" << "read the damaged item" << -1 << "data-crc"
                              << int(zrfw::ErrorKind::Image);
    QTest::newRow("an item of another image") << "v4_align512_magic_zr_fw_all_kinds.fw" << "read a row past the table"
                                              << -19 << QString() << int(zrfw::ErrorKind::NotFound);
    QTest::newRow("output folder missing") // the file error
        << "v4_align512_magic_zr_fw_all_kinds.fw" << "extract into a missing folder" << 5 << QString()
        << int(zrfw::ErrorKind::File);
}

void tst_zrfw_image::refusals()
{
    QFETCH(QString, image);
    QFETCH(QString, what);
    QFETCH(int, code);
    QFETCH(QString, check);
    QFETCH(int, kind);
    zrfw::Error error;
    std::unique_ptr<zrfw::Image> opened =
        zrfw::Image::open(QDir(QStringLiteral(ZR_GOLDEN_DIR)).filePath(image).toStdString(), error);
    // The image with the bad data CRC has to open as well; its damage shows when the data is read.
    QVERIFY2(opened, error.message.c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    zrfw::Item item;
    // The verdict's headIndex locates the damaged item, so the test does not depend on which row
    // of the golden file was damaged.
    if (what == QLatin1String("read the damaged item")) {
        const zrfw::Verdict verdict = opened->verify();
        QVERIFY(!verdict.ok);
        item = opened->items().at(size_t(verdict.failure.headIndex));
    } else if (what == QLatin1String("read a row past the table")) {
        // A copy of the last item with its row moved one past the table. Its other fields still
        // describe real data, so the row number is what the library must refuse.
        item = opened->items().back();
        item.row += 1;
    } else {
        item = opened->items().front();
        // The folder "none" is not created beforehand. The item itself comes from an undamaged
        // image, which leaves the target path as the reason to fail.
        QVERIFY(!opened->extract(item, dir.filePath(QStringLiteral("none/out.bin")).toStdString(), error));
    }
    // The extract case has its error already; the other two get theirs from this read, which must
    // return no bytes along with it.
    if (what != QLatin1String("extract into a missing folder")) {
        const std::vector<uint8_t> data = opened->read(item, error);
        QVERIFY(data.empty());
    }
    QVERIFY(bool(error));
    QCOMPARE(error.code, code);
    QCOMPARE(text(error.check), check);
    QCOMPARE(int(error.kind), kind);
    QVERIFY(!error.message.empty());
    // Lists folders as well as files: a refusal may leave neither a partial output nor a newly
    // made "none" folder.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(tst_zrfw_image)
#include "tst_zrfw_image.moc"
