/*
 * Runs the viewer program as a separate process on images the tests encode themselves, and checks
 * its exit code, its output and the files it leaves behind. A test writes its input into a
 * temporary folder of its own and starts the viewer there, mostly through examine(), so relative
 * paths in the arguments and in messages refer to that folder. Expected contents come from
 * pattern(), called with the same length and seed as when the image was made. Round trips go
 * through unpack and pack and compare whole images, so a field lost on the way shows up as a
 * differing byte. Tests that need standard output apart from standard error call
 * zr_test_process::run() directly.
 */
#include "console_text.h"
#include "fv_reference.h"
#include "fw_refusals.h"
#include "fw_sparse_image.h"
#include "fw_test_image.h"
#include "translation_catalogue.h"
#include "zr_fw.h"
#include "zr_test_process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace fw_test_image;
using namespace zr_fw_layout;

namespace {

// Options here is the one from fw_test_image. Images from buildImage() thus use the same package
// key as a default buildMixedImage().
const quint16 Key = Options().key;

using console_text::exitCodeOf;

// What most tests need of a finished process. With both channels in one string, a message is found
// whichever of them it was written to.
struct Run
{
    int code = zr_test_process::NoExitCode; // as the system reports it: compare with exitCodeOf()
    QString output;                          // standard output and error, merged
};

// Runs the viewer in dir, in the suite's locale or with LANG set to lang. A
// run that did not start, hung or crashed has no exit code, so it fails any
// comparison; its reason is printed.
Run examine(const QString &dir, const QStringList &arguments, const QString &lang = QString())
{
    zr_test_process::Options options;
    options.workingDirectory = dir;
    if (!lang.isEmpty()) {
        // These variables take precedence over LANG, so any of them left in the environment could
        // override the requested language.
        options.environment.remove("LC_ALL");
        options.environment.remove("LC_MESSAGES");
        options.environment.remove("LANGUAGE");
        options.environment.insert("LANG", lang);
    }
    options.mergedChannels = true;
    const zr_test_process::Result result = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    if (!result.exited())
        qWarning("%s", result.reason());
    Run run;
    run.code = result.exitCode;
    run.output = result.output();
    return run;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too. The file is closed when the function returns, so the
    // viewer started next sees all the bytes.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one give the same result, so a test that expects empty data has
    // to check that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An image of these items, made by the tests' own encoder.
QByteArray buildImage(const QList<fw_reference::Item> &items, quint16 alignment = 512)
{
    fw_reference::Image image;
    image.key = Key;
    image.alignment = alignment;
    image.items = items;
    return image.build();
}

// Sets the fields every item needs; callers set the plain flag, reserve area or text afterwards.
// The name is stored as UTF-8, so names in other encodings must be assigned to the result
// directly.
fw_reference::Item item(quint8 type, const QString &name, const QByteArray &data)
{
    fw_reference::Item i;
    i.type = type;
    i.name = name.toUtf8();
    i.data = data;
    return i;
}

// A version-tagged container of a version entry and a payload.
QByteArray container(quint32 buildTime, const QByteArray &versionText, const QByteArray &payload)
{
    return fv_reference::withVersionAndPayload(payload, fv_reference::versionInfo(buildTime, versionText)).build();
}

} // namespace

class tst_fwview : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryHead();
    void listsJson();
    void verifyNamesTheFailedCheck_data();
    void verifyNamesTheFailedCheck();
    void extractsExactBytes_data();
    void extractsExactBytes();
    void unwrapsContainer();
    void writesToStandardOutput_data();
    void writesToStandardOutput();
    void unpackPackGivesIdenticalBytes_data();
    void unpackPackGivesIdenticalBytes();
    void packedEditIsRead();
    void packToStandardOutputUnderAddressSpaceLimit();
    void hostileItemNamesStayInFolder();
    void hostileManifestPathsRefused_data();
    void hostileManifestPathsRefused();
    void badInput_data();
    void badInput();
    void imageOfFourGiBMinus64();
};

void tst_fwview::listsEveryHead()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("mixed.fw"), buildMixedImage()));
    const Run run = examine(dir.path(), {"list", "mixed.fw"});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.output.contains("Chip name:    \"TESTCHIP\""), qPrintable(run.output));
    QVERIFY(run.output.contains("Head count:   15"));
    QVERIFY(run.output.contains("Magic:        \"ZR_FW\""));
    // Rows in table order, each with its CRC checked.
    int at = 0;
    for (const char *name : {"boot.bin", "partial.bin", "nvram", "calib", "app.bin", "ext60.bin", "tail.bin"}) {
        // The search starts at the previous hit, so the names must appear in this order. A name
        // that is not found gives -1 and fails the comparison below as well.
        const int next = run.output.indexOf(QStringLiteral("\"%1\"").arg(name), at);
        QVERIFY2(next > at, name);
        at = next;
    }
    // One " ok" for each of the 15 heads and two that do not depend on their number: the image
    // with 2 heads in imageOfFourGiBMinus64() is expected to show 2 + 2.
    QCOMPARE(run.output.count(" ok"), 15 + 2);
    QVERIFY(run.output.contains("0+40 "));  // the partial run of type 1
    QVERIFY(run.output.contains("reserve address=0x08010000 size=0x00004000 name=\"nv_area\""));
    // Parameters with the top bit set must be printed as unsigned numbers, so the second and
    // fourth would show a sign mistake.
    QVERIFY(run.output.contains("parameters=0x1,0x80000000,0x3,0xffffffff text=\"ext text\""));
    QVERIFY(run.output.contains("OK: mixed.fw: 15 file heads"));
}

void tst_fwview::listsJson()
{
    QTemporaryDir dir;
    const QByteArray image = buildMixedImage();
    QVERIFY(writeFile(dir.filePath("mixed.fw"), image));
    const Run run = examine(dir.path(), {"list", "mixed.fw", "--json"});
    QCOMPARE(run.code, 0);
    QJsonParseError error;
    // The merged output is parsed as a whole, so a message on either channel beside the JSON would
    // make this fail.
    const QJsonObject root = QJsonDocument::fromJson(run.output.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(root.value("accepted").toBool(), true);
    QCOMPARE(root.value("magic").toString(), QString("ZR_FW"));
    QCOMPARE(root.value("packageKey").toInt(), int(Key));
    const QJsonObject header = root.value("header").toObject();
    QCOMPARE(header.value("chipName").toString(), QString("TESTCHIP"));
    QCOMPARE(header.value("imageSize").toInt(), image.size());
    QCOMPARE(header.value("alignment").toInt(), 512);
    const QJsonArray heads = root.value("heads").toArray();
    QCOMPARE(heads.size(), 15);

    // Offsets as the tests' own decoder reads them; the first where the data
    // starts: the header and 15 heads (64 + 15 * 80 bytes) rounded up to 512.
    QCOMPARE(heads.at(0).toObject().value("offset").toInt(), 1536);
    for (int i = 0; i < heads.size(); ++i)
        QCOMPARE(heads.at(i).toObject().value("offset").toDouble(),
                 double(fw_reference::get32(fw_reference::plainHead(image, Key, i), 0x08)));
    for (const QJsonValue &value : heads) {
        const QJsonObject head = value.toObject();
        QVERIFY(head.value("dataCrcMatches").toBool());
        const QString name = head.value("name").toString();
        if (name == "partial.bin")
            QCOMPARE(head.value("scrambleSize").toInt(), 40);
        if (name == "plain.bin" || name == "v_app.bin")
            QVERIFY(head.value("plain").toBool());
        if (name == "app.bin")
            QVERIFY(!head.value("plain").toBool());
        if (name == "calib") {
            // 4294967295 does not fit an int, but a double holds every 32-bit value exactly.
            QCOMPARE(head.value("reserveAddress").toDouble(), double(0xFFFFFFFFu));
            QCOMPARE(head.value("reserveName").toString(), QString("twelve_chars"));
        }
        if (name == "ext60.bin") {
            QCOMPARE(head.value("parameters").toArray().at(1).toDouble(), double(0x80000000u));
            QCOMPARE(head.value("text").toString(), QString("ext text"));
        }
    }
}

void tst_fwview::verifyNamesTheFailedCheck_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("check");
    // Index of the head the verdict concerns, compared with "headIndex" in the JSON listing.
    QTest::addColumn<int>("headIndex");
    QTest::addColumn<QString>("detail");
    // In a Chinese locale the reason is the catalogue's text for this one.
    QTest::addColumn<QString>("chinese");

    // One image per check from the reader's table of damaged images.
    const int size = fw_refusals::image().size();
    const QString where = QStringLiteral("file head 0 (type 100, app.bin)");
    using translation_catalogue::chinese;
    // The catalogue is searched with the placeholders still in the text, and the numbers are
    // filled in afterwards: 511 and 512 for the first entry. Rows missing from this map get an
    // empty string, and the test then leaves out the run in Chinese.
    const QMap<QByteArray, QString> inChinese{
        {"511 bytes",
         chinese("zr_fw", "ERROR: No valid tail record: the image has %1 bytes, fewer than %2").arg(511).arg(512)},
        {"version 5", chinese("zr_fw", "ERROR: Image version %1 is newer than supported").arg(5)},
    };
    // The first part names a row of fw_refusals, which supplies the image, code, check and head
    // index. The second is a piece of text the English output must contain.
    const QList<QPair<QByteArray, QString>> rows{
        {"valid", "OK: image.fw"},
        {"511 bytes", "511 bytes"},
        {"truncated by 1", "no tail marker"},
        {"tail key CRC", "key CRC"},
        {"tail magic \"zr_fw\"", "\"zr_fw\""},
        {"stored header byte 16", "Header CRC"},
        {"16 bytes appended", QStringLiteral("file %1 bytes").arg(size + 16)},
        {"version 5", "version 5"},
        {"head count 0xFFFF", "65535 file heads"},
        {"table CRC", "table CRC"},
        {"head 0 (type 100): offset 0xFFFFFFFF", "File head 0 (type 100, app.bin) points outside"},
        {"head 0 (type 100): stored data byte", "Data CRC of " + where},
        {"head 0 (type 100): scramble offset past the data", where + " leaves its data"},
    };
    for (const auto &row : rows) {
        const fw_refusals::Refusal r = fw_refusals::row(row.first);
        // Without this check an empty image would only show later, as a verdict that does not
        // match the row.
        QVERIFY(!r.bytes.isEmpty());
        QTest::newRow(r.name.constData()) << r.bytes << r.code << QString::fromLatin1(r.checkName)
                                          << r.headIndex << row.second << inChinese.value(row.first);
    }
}

void tst_fwview::verifyNamesTheFailedCheck()
{
    QFETCH(QByteArray, image);
    QFETCH(int, code);
    QFETCH(QString, check);
    QFETCH(int, headIndex);
    QFETCH(QString, detail);
    QFETCH(QString, chinese);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), image));

    const Run verify = examine(dir.path(), {"verify", "image.fw"});
    // The exit status is the converted form of the reader's code, while the text below states the
    // code itself. Both are compared, each in its own form.
    QCOMPARE(verify.code, exitCodeOf(code));
    QVERIFY2(verify.output.contains(detail), qPrintable(verify.output));
    // The closing line break is part of the text, so nothing may follow the bracket on that line.
    const QString verdict = QStringLiteral(" [check %1, code %2]\n").arg(check).arg(code);
    if (code != 0)
        QVERIFY2(verify.output.contains(verdict), qPrintable(verify.output));
    if (!chinese.isEmpty()) {
        const Run inChinese = examine(dir.path(), {"verify", "image.fw"}, QStringLiteral("zh_CN.UTF-8"));
        QCOMPARE(inChinese.code, exitCodeOf(code));
        // The whole output is compared here, not a part of it. The prefix and the bracket with
        // check and code stay the same in each language, and only the reason between them is
        // translated.
        QCOMPARE(inChinese.output, QStringLiteral("FAILED: image.fw: ") + chinese + verdict);
    }

    // The listing reports the same verdict, and lists what it can.
    const Run list = examine(dir.path(), {"list", "image.fw", "--json"});
    // The JSON must be complete and readable even when the image is refused and the exit code is
    // not 0.
    QCOMPARE(list.code, exitCodeOf(code));
    const QJsonObject result = QJsonDocument::fromJson(list.output.toUtf8()).object().value("result").toObject();
    QCOMPARE(result.value("check").toString(), check);
    QCOMPARE(result.value("headIndex").toInt(), headIndex);
    QCOMPARE(result.value("code").toInt(), code);
}

void tst_fwview::extractsExactBytes_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // The lengths and seeds below must be those buildMixedImage() uses for the same items; a
    // change there has to be repeated here.
    const QByteArray mixed = buildMixedImage();
    QTest::newRow("type 0") << mixed << 0 << "boot.bin" << pattern(100, 1);
    QTest::newRow("type 1 partial run") << mixed << 1 << "partial.bin" << pattern(200, 2);
    QTest::newRow("type 0x20") << mixed << 0x20 << "whole20.bin" << pattern(33, 3);
    QTest::newRow("reserve area") << mixed << 50 << "nvram" << pattern(10, 6);
    QTest::newRow("plain item") << mixed << 101 << "plain.bin" << pattern(77, 8);
    QTest::newRow("scrambled item") << mixed << 100 << "app.bin" << pattern(1000, 7);
    // An unwritten file would also read as empty, which is why extractsExactBytes() checks for its
    // existence first.
    QTest::newRow("empty item") << mixed << 120 << "empty.bin" << QByteArray();
    QTest::newRow("extended item") << mixed << 65 << "ext65.bin" << pattern(96, 11);

    // Type 0 is keyed by its offset: put it at several.
    for (int lead : {0, 32, 4000}) {
        for (quint16 alignment : {quint16(0), quint16(512), quint16(4096)}) {
            // The seed is the length cut to 8 bits: 0, 32 and, for 4000, 160. Each lead therefore
            // has its own data, and a mix-up between them would be noticed.
            const QByteArray data = pattern(777, quint8(lead));
            QList<fw_reference::Item> items;
            if (lead > 0)
                items << item(100, "lead.bin", pattern(lead, 99));
            // Added after the lead item, whose bytes push this one to a later offset. With a lead
            // of 0 it is the only item.
            items << item(0, "keyed.bin", data);
            const QByteArray image = buildImage(items, alignment);
            QTest::addRow("type 0 after %d bytes, alignment %d", lead, alignment) << image << 0 << "keyed.bin" << data;
        }
    }
}

void tst_fwview::extractsExactBytes()
{
    QFETCH(QByteArray, image);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), image));
    const Run run = examine(dir.path(), {"extract", "image.fw", "--type", QString::number(type), "--name", name, "-o",
                                         "item.bin"});
    QVERIFY2(run.code == 0, qPrintable(run.output));
    // Needed for the row "empty item": readFile() cannot tell a missing file from an empty one.
    QVERIFY(QFileInfo::exists(dir.filePath("item.bin")));
    QCOMPARE(readFile(dir.filePath("item.bin")), expected);
}

void tst_fwview::unwrapsContainer()
{
    QTemporaryDir dir;
    const QByteArray payload = pattern(300, 42);
    // Seconds counted from the start of 2016 in UTC: 250000000 are 2893 days, 12 hours, 26 minutes
    // and 40 seconds, which gives 2023-12-03T12:26:40Z.
    const quint32 buildTime = 250000000;
    QVERIFY(writeFile(dir.filePath("wrapped.bin"), container(buildTime, "V2.0.1", payload)));
    const Run run = examine(dir.path(), {"unwrap", "wrapped.bin", "-o", "payload.bin", "--version-json", "v.json"});
    QVERIFY2(run.code == 0, qPrintable(run.output));
    QCOMPARE(readFile(dir.filePath("payload.bin")), payload);
    const QJsonObject version = QJsonDocument::fromJson(readFile(dir.filePath("v.json"))).object();
    QCOMPARE(version.value("versionText").toString(), QString("V2.0.1"));
    QCOMPARE(version.value("buildTime").toDouble(), double(buildTime));
    const QDateTime expected = QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC).addSecs(buildTime);
    // Compares points in time, so the JSON may write the date in another ISO form. The console
    // text in the next check must match to the letter.
    QCOMPARE(QDateTime::fromString(version.value("buildDate").toString(), Qt::ISODate), expected);
    QVERIFY(run.output.contains(expected.toString(Qt::ISODate)));

    // An ordinary file is not a container: nothing is written.
    QVERIFY(writeFile(dir.filePath("plain.bin"), payload));
    const Run plain = examine(dir.path(), {"unwrap", "plain.bin", "-o", "out.bin"});
    // The refusal comes before the output is created, so the file must not exist even as an empty
    // one.
    QCOMPARE(plain.code, exitCodeOf(-1));
    QVERIFY(plain.output.contains("not a valid version-tagged container"));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.bin")));

    // The payload is put in place only once the version file is written too.
    const Run half = examine(dir.path(), {"unwrap", "wrapped.bin", "-o", "again.bin", "--version-json", "no/v.json"});
    // There is no folder "no", so the version file cannot be opened. The exit code is then made
    // from Qt's own file error, not from one of the negative codes.
    QCOMPARE(half.code, exitCodeOf(int(QFileDevice::OpenError)));
    QVERIFY(!QFileInfo::exists(dir.filePath("again.bin")));
}

void tst_fwview::writesToStandardOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");   // standard output, exactly
    QTest::addColumn<QString>("message");   // on standard error

    // With "-" as the output, the data goes to standard output and the summary to standard error,
    // so the data can be compared byte for byte.
    QTest::newRow("extract") << QStringList{"extract", "image.fw", "--type", "100", "--name", "app.bin", "-o", "-"}
                             << 0 << pattern(1000, 7) << "Extracted type 100 \"app.bin\" (1000 bytes) to standard output";
    QTest::newRow("unwrap") << QStringList{"unwrap", "wrapped.bin", "-o", "-"} << 0 << pattern(300, 42)
                            << "Payload: 300 bytes to standard output";
    // A link in the test's folder to the process's own descriptor: a writer
    // that wrongly replaced its target could not touch a system node.
#ifdef Q_OS_LINUX
    QTest::newRow("extract to a link to /proc/self/fd/1")
        << QStringList{"extract", "image.fw", "--type", "100", "--name", "app.bin", "-o", "stdout.link"} << 0
        << pattern(1000, 7) << "Extracted type 100 \"app.bin\" (1000 bytes) to stdout.link";
#endif
    // A failed run must leave standard output empty, or a program reading from the pipe would take
    // the text for data.
    QTest::newRow("extract, no such item")
        << QStringList{"extract", "image.fw", "--type", "100", "--name", "none", "-o", "-"} << -19 << QByteArray()
        << "no item of type 100 named \"none\"";
    // Two outputs on one stream could not be told apart again, so the pair is refused before a
    // single byte is written.
    QTest::newRow("unwrap, both outputs") << QStringList{"unwrap", "wrapped.bin", "-o", "-", "--version-json", "-"}
                                          << -20 << QByteArray() << "Only one output can go to standard output";
}

void tst_fwview::writesToStandardOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), buildMixedImage()));
    QVERIFY(writeFile(dir.filePath("wrapped.bin"), container(250000000, "V2.0.1", pattern(300, 42))));
#ifdef Q_OS_LINUX
    // The link is resolved by the process that opens it, so in the viewer it leads to the viewer's
    // own standard output and not to that of the test.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/1"), dir.filePath("stdout.link")));
#endif

    // The channels are left unmerged, unlike in examine(), because data and message are compared
    // separately.
    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    const zr_test_process::Result run = zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, exitCodeOf(code));
    QCOMPARE(run.standardOutput, data);
    const QString errors = run.errors();
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // "-" must be understood as a stream and never become a file of that name.
    QVERIFY(!QFileInfo::exists(dir.filePath("-")));
}

void tst_fwview::unpackPackGivesIdenticalBytes_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("shuffled"); // the manifest's items listed in reverse, each keeping its "order"
    QTest::newRow("mixed") << buildMixedImage() << false;
    // Same image, but its manifest is reversed before packing. Only the "order" fields can then
    // bring the items back into place.
    QTest::newRow("mixed, manifest listed in reverse") << buildMixedImage() << true;
    // Before version 3 the header carries no alignment: the reader and the
    // writer use 512.
    Options old;
    old.version = 2;
    old.magic = "ZRFW";
    QTest::newRow("version 2, ZRFW") << buildMixedImage(old) << false;
    Options unaligned;
    unaligned.version = 3;
    // A version 3 header does have the field, and here it holds 0. Since whole images are
    // compared, writing 512 in its place would fail.
    unaligned.alignment = 0;
    QTest::newRow("version 3, no alignment") << buildMixedImage(unaligned) << false;
    Options plainChip;
    plainChip.chipName = "rv350p";
    // The pack command takes no key, so a key other than the default one has to travel with the
    // unpacked folder.
    plainChip.key = 0xBEEF;
    QTest::newRow("plain chip, other key") << buildMixedImage(plainChip) << false;
    QTest::newRow("no items") << buildImage({}) << false;
    // Names and texts stored in bytes that are no UTF-8 (another encoding)
    // come back byte for byte, not as the replacement characters shown.
    fw_reference::Item scrambled = item(100, QString(), pattern(700, 1));
    scrambled.name = "conf\xe9g.ini";
    fw_reference::Item plain = item(101, QString(), pattern(90, 2));
    plain.name = "plain\xe8";
    plain.plain = true;
    fw_reference::Item reserve = item(50, QString(), pattern(64, 3));
    reserve.name = "res\xff";
    reserve.reserveAddress = 0x1000;
    reserve.reserveSize = 0x2000;
    // Names of reserve areas, and the text of extended items below, must come back byte for byte
    // just like item names.
    reserve.reserveName = "r\xe9s";
    fw_reference::Item extended = item(60, QString(), pattern(100, 4));
    extended.name = "ext\xe9";
    extended.text = "t\xe9xt";
    QTest::newRow("names in another encoding") << buildImage({scrambled, plain, reserve, extended}) << false;
}

void tst_fwview::unpackPackGivesIdenticalBytes()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, shuffled);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), image));
    const Run unpack = examine(dir.path(), {"unpack", "image.fw", "folder"});
    QVERIFY2(unpack.code == 0, qPrintable(unpack.output));
    if (shuffled) {
        // Pack follows each item's "order", not the place it is listed at.
        QJsonObject manifest = QJsonDocument::fromJson(readFile(dir.filePath("folder/manifest.json"))).object();
        const QJsonArray items = manifest.value("items").toArray();
        // With fewer items the reversal would hardly change anything. The next check makes sure
        // the field this row relies on is there at all.
        QVERIFY(items.size() > 2);
        QVERIFY(items.first().toObject().contains("order"));
        QJsonArray reversed;
        for (int i = items.size() - 1; i >= 0; --i)
            reversed.append(items.at(i));
        // Replaces only the list of items; the other fields stay as unpack wrote them, "rebuild"
        // among them, which is checked at the end.
        manifest.insert("items", reversed);
        QVERIFY(QFile::remove(dir.filePath("folder/manifest.json")));
        QVERIFY(writeFile(dir.filePath("folder/manifest.json"), QJsonDocument(manifest).toJson()));
    }
    const Run pack = examine(dir.path(), {"pack", "folder", "-o", "again.fw"});
    QVERIFY2(pack.code == 0, qPrintable(pack.output));
    // Compares the complete file, so header, table, padding and tail must come back as well as the
    // data of the items.
    QCOMPARE(readFile(dir.filePath("again.fw")), image);

    // The manifest names the command that rebuilds the image, beside the original.
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(dir.filePath("folder/manifest.json"))).object();
    // The paths are absolute although the run was given relative ones, so the command works from
    // any folder. The suggested output has a name of its own and does not replace the original
    // image.
    QCOMPARE(manifest.value("rebuild").toString(),
             QStringLiteral("zr_fwview pack %1 -o %2").arg(QDir(dir.path()).filePath("folder"),
                                                            QDir(dir.path()).filePath("image.repacked.fw")));
}

void tst_fwview::packedEditIsRead()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), buildMixedImage()));
    QCOMPARE(examine(dir.path(), {"unpack", "image.fw", "folder"}).code, 0);
    // Replace the offset-keyed item with data of another length: everything after it moves.
    const QByteArray replacement = pattern(5000, 77);
    // Data files are named after the item's position in three digits, its type and its name,
    // followed by ".bin".
    QVERIFY(writeFile(dir.filePath("folder/000_0_boot.bin.bin"), replacement));
    QCOMPARE(examine(dir.path(), {"pack", "folder", "-o", "edited.fw"}).code, 0);

    // The packed image is read in this process by the reader class itself, so the check does not
    // rest on the viewer reading back its own output.
    zr_fw fw;
    QCOMPARE(fw.unpackage(readFile(dir.filePath("edited.fw"))), 0);
    QCOMPARE(fw.fileItems().at(0).data, replacement);
    // app.bin was not edited but lies behind the longer item. It must still decode to its old data
    // at its new offset.
    QCOMPARE(fw.fileItems().at(8).data, pattern(1000, 7));
    QCOMPARE(fw.extendedItems().at(0).parameter2, 0x80000000u);
}

void tst_fwview::packToStandardOutputUnderAddressSpaceLimit()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX only: the address-space limit is set with setrlimit()");
#endif
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), buildMixedImage()));
    QCOMPARE(examine(dir.path(), {"unpack", "image.fw", "folder"}).code, 0);
    // One item larger than the limit below: the image cannot be held whole.
    const qint64 size = qint64(700) << 20;
    {
        QFile big(dir.filePath("folder/000_0_boot.bin.bin"));
        // ReadWrite opens the existing file without emptying it, and resize() then extends it with
        // zeros. The block around this closes the file before the viewer reads it.
        QVERIFY(big.open(QIODevice::ReadWrite));
        if (!big.resize(size))
            QSKIP("the file system cannot hold a sparse file this large");
    }
    QVERIFY(writeFile(dir.filePath("packed.fw"), QByteArray()));

    zr_test_process::Options options;
    options.workingDirectory = dir.path();
    // Standard output is sent into this file, which is read back below to check the summary.
    options.standardOutputFile = dir.filePath("packed.fw");
    // Ten minutes.
    options.timeoutMs = 600000; // some hundred MiB are read and written, on a shared machine
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer needs a vast address space: there the run only
    // shows that the summary is right.)
    options.addressSpaceLimit = qint64(512) << 20;
#endif
    const zr_test_process::Result run =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), {"pack", "folder", "-o", "-"}, options);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, 0);

    // The summary states the size and digest of the very bytes written.
    QFile packed(dir.filePath("packed.fw"));
    QVERIFY(packed.open(QIODevice::ReadOnly));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Reads the file to its end in pieces, so the test does not hold the whole image in memory
    // either.
    QVERIFY(digest.addData(&packed));
    // Header, table and the other items come on top of the large one, so the image must be larger
    // than that item alone.
    QVERIFY(packed.size() > size);
    const QString summary = QStringLiteral("items into standard output (%1 bytes, SHA-256 %2)")
                                .arg(QString::number(packed.size()), QString::fromLatin1(digest.result().toHex()));
    QVERIFY2(run.errors().contains(summary), qPrintable(run.errors()));
}

void tst_fwview::hostileItemNamesStayInFolder()
{
    QTemporaryDir dir;
    // "/proc/self/cwd/x" is absolute but leads into the test's own folder.
    const QStringList names{"../../evil", "/proc/self/cwd/x", "..", "a/b\\c", "\x1b[2Jclear", ""};
    // The types run from 100 to 105 in the order of the names, so both position and type can be
    // recognised in the file names checked below.
    QList<fw_reference::Item> items;
    for (int i = 0; i < names.size(); ++i)
        items << item(quint8(100 + i), names.at(i), pattern(40, quint8(i)));
    const QByteArray image = buildImage(items);
    QVERIFY(writeFile(dir.filePath("image.fw"), image));
    // One level between the temporary folder and the target: "../../evil" taken literally from
    // deep/folder would land in the temporary folder, where the listings below would show it.
    QVERIFY(QDir(dir.path()).mkdir("deep"));
    const QString folder = QDir(dir.path()).filePath("deep/folder");
    const Run run = examine(dir.path(), {"unpack", "image.fw", folder});
    QVERIFY2(run.code == 0, qPrintable(run.output));

    // Only the data files and the manifest, all directly in the folder.
    const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // One data file for each item and the manifest. Two names mapped to the same file would make
    // the number too small.
    QCOMPARE(files.size(), names.size() + 1);
    QCOMPARE(QDir(QDir(dir.path()).filePath("deep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"folder"});
    // Any file that escaped by two levels, or through the current folder, would appear here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"deep", "image.fw"}));
    // Slashes become underscores while the dots stay, which is harmless once the name is a single
    // path component.
    QVERIFY(files.contains("000_100_.._.._evil.bin"));
    // The last name is empty, so a fixed word takes its place behind position 5 and type 105.
    QVERIFY(files.contains("005_105_unnamed.bin"));

    // Names are kept exactly in the manifest, and the image comes back.
    QCOMPARE(examine(dir.path(), {"pack", folder, "-o", "again.fw"}).code, 0);
    QCOMPARE(readFile(dir.filePath("again.fw")), image);

    // The terminal never receives the name's control characters.
    const Run list = examine(dir.path(), {"list", "image.fw"});
    QVERIFY(!list.output.contains(QChar(0x1b)));
    // The escape character is shown as the four characters \x1b, so the name stays readable
    // without acting on the terminal.
    QVERIFY(list.output.contains("\\x1b[2Jclear"));
}

void tst_fwview::hostileManifestPathsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << "../outside.bin";
    // Not a path but a marker: the temporary folder is not known while the table is built, so the
    // test replaces it with the real absolute path.
    QTest::newRow("absolute") << "OUTSIDE_ABSOLUTE";
    // Starts inside the folder and leaves it after one step down and two up, so looking at the
    // beginning of the path is not enough.
    QTest::newRow("climbs back out") << "sub/../../outside.bin";
#ifndef Q_OS_WIN // a link made there is a shortcut file, which is just a file
    // The path itself looks like any file in the folder; only following the link shows where it
    // leads.
    QTest::newRow("link out") << "link.bin";
#endif
    // Refused on every system, even where a backslash is an ordinary character in a file name.
    QTest::newRow("backslash") << "..\\outside.bin";
    QTest::newRow("the folder itself") << ".";
}

void tst_fwview::hostileManifestPathsRefused()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), buildMixedImage()));
    QCOMPARE(examine(dir.path(), {"unpack", "image.fw", "folder"}).code, 0);
    const QString outside = dir.filePath("outside.bin");
    // The target really exists, so the refusal must come from where it lies and not from a file
    // that cannot be found.
    QVERIFY(writeFile(outside, "secret"));
    QVERIFY(QFile::link(outside, dir.filePath("folder/link.bin")));
    // Needed for the row "climbs back out", whose path passes through this folder.
    QVERIFY(QDir(dir.filePath("folder")).mkdir("sub"));
    if (path == "OUTSIDE_ABSOLUTE")
        path = outside;

    const QString manifestPath = dir.filePath("folder/manifest.json");
    QJsonObject manifest = QJsonDocument::fromJson(readFile(manifestPath)).object();
    QJsonArray items = manifest.value("items").toArray();
    // The Qt JSON classes return copies, so the changed item has to be put back into the array and
    // the array into the manifest. The index 3 returns in the expected message as items[3].
    QJsonObject item = items.at(3).toObject();
    item.insert("file", path);
    items.replace(3, item);
    manifest.insert("items", items);
    QVERIFY(writeFile(manifestPath, QJsonDocument(manifest).toJson()));

    const Run run = examine(dir.path(), {"pack", "folder", "-o", "out.fw"});
    QCOMPARE(run.code, exitCodeOf(-1));
    QVERIFY2(run.output.contains("items[3].file: ") && run.output.contains("outside the folder"),
             qPrintable(run.output));
    // The items before the fourth are in order, yet no partly packed image may be left behind.
    QVERIFY(!QFileInfo::exists(dir.filePath("out.fw")));
}

void tst_fwview::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Relative to the test's folder; an empty string means the row has no output to look for.
    QTest::addColumn<QString>("untouched"); // an output path that must not appear

    // No arguments at all count as a mistake: the usage text appears, but with -1. Asking for help
    // gives 0.
    QTest::newRow("no command") << QStringList{} << -1 << "Usage:" << "";
    QTest::newRow("unknown command") << QStringList{"frob"} << -1 << "Unknown command \"frob\"" << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit codes:" << "";
    QTest::newRow("help of a command") << QStringList{"list", "image.fw", "--help"} << 0
                                       << "Usage: zr_fwview list <image> [--json]" << "";
    // The image is missing and the type is not a number, yet help is shown with 0 and nothing is
    // extracted.
    QTest::newRow("help wins over bad options") << QStringList{"extract", "--type", "abc", "-h", "-o", "x.bin"} << 0
                                                << "Usage: zr_fwview extract" << "x.bin";
    QTest::newRow("version anywhere") << QStringList{"pack", "sub", "-o", "x.fw", "--version"} << 0
                                      << "zr_fwview " ZR_VERSION << "x.fw";
    QTest::newRow("missing image") << QStringList{"verify", "nothing.fw"} << -1 << "nothing.fw is not a file" << "";
    QTest::newRow("folder as image") << QStringList{"list", "sub"} << -1 << "sub is not a file" << "";
    // -19 stands for something required that is absent: an argument here, an option or an item in
    // rows below.
    QTest::newRow("missing argument") << QStringList{"unpack", "image.fw"} << -19 << "Missing argument <folder>" << "";
    QTest::newRow("extra argument") << QStringList{"verify", "image.fw", "x"} << -1 << "Unexpected argument" << "";
    QTest::newRow("unknown option") << QStringList{"verify", "image.fw", "--frob"} << -1 << "Unknown option" << "";
    QTest::newRow("extract without type") << QStringList{"extract", "image.fw", "--name", "app.bin", "-o", "x.bin"}
                                          << -19 << "--type is missing" << "x.bin";
    QTest::newRow("type not a number") << QStringList{"extract", "image.fw", "--type", "abc", "--name", "app.bin", "-o",
                                                      "x.bin"}
                                       << -20 << "--type must be a number" << "x.bin";
    // 256 is the first value that does not fit the 8-bit type. It must be refused, not cut down to
    // 0.
    QTest::newRow("type out of range") << QStringList{"extract", "image.fw", "--type", "256", "--name", "app.bin", "-o",
                                                      "x.bin"}
                                       << -20 << "--type must be a number" << "x.bin";
    // A repeated option is refused here, while in ZR_ARGSPARSE the last one given wins.
    QTest::newRow("type twice") << QStringList{"extract", "image.fw", "--type", "100", "--type", "101", "--name",
                                               "app.bin", "-o", "x.bin"}
                                << -23 << "--type is given more than once" << "x.bin";
    // Differs from the existing app.bin only in the case of one letter, so item names are matched
    // exactly.
    QTest::newRow("no such item") << QStringList{"extract", "image.fw", "--type", "100", "--name", "App.bin", "-o",
                                                 "x.bin"}
                                  << -19 << "no item of type 100 named \"App.bin\"" << "x.bin";
    // Looks for the folder itself: the viewer must not create missing folders on the way to its
    // output.
    QTest::newRow("output folder missing") << QStringList{"extract", "image.fw", "--type", "100", "--name", "app.bin",
                                                          "-o", "nodir/x.bin"}
                                           << int(QFileDevice::OpenError) << "Cannot create nodir/x.bin" << "nodir";
    QTest::newRow("pack without manifest") << QStringList{"pack", "sub", "-o", "x.fw"} << -1 << "No manifest.json"
                                           << "x.fw";
    QTest::newRow("pack a file") << QStringList{"pack", "image.fw", "-o", "x.fw"} << -1 << "is not a folder" << "x.fw";
    QTest::newRow("manifest not JSON") << QStringList{"pack", "broken", "-o", "x.fw"} << -1 << "manifest.json: not valid JSON at line 1"
                                       << "x.fw";
    QTest::newRow("manifest newer") << QStringList{"pack", "newer", "-o", "x.fw"} << -50 << "newer than 1" << "x.fw";
    QTest::newRow("duplicate item") << QStringList{"pack", "duplicate", "-o", "x.fw"} << -32
                                    << "another item has type 100 and name \"app.bin\"" << "x.fw";
    QTest::newRow("bad field") << QStringList{"pack", "badfield", "-o", "x.fw"} << -1
                               << "items[2].type: 256 is not from 0 to 255" << "x.fw";
    // The name has 17 characters, one more than the field holds. It is refused rather than
    // shortened.
    QTest::newRow("long name") << QStringList{"pack", "longname", "-o", "x.fw"} << -1
                               << "items[2].name: \"seventeen_chars_x\" is longer than 16 bytes" << "x.fw";
}

void tst_fwview::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, untouched);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("image.fw"), buildMixedImage()));
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // Unpacked once as the source for the damaged folders below. All of them are made for every
    // row, although a row uses one at most.
    QCOMPARE(examine(dir.path(), {"unpack", "image.fw", "good"}).code, 0);
    const QJsonObject good = QJsonDocument::fromJson(readFile(dir.filePath("good/manifest.json"))).object();

    // Folders with one thing wrong in their manifest.
    auto folderWith = [&](const QString &name, const QByteArray &manifest) {
        QVERIFY(QDir(dir.path()).mkdir(name));
        // The data files are copied unchanged, so the manifest is the only thing that can cause
        // the refusal.
        for (const QString &file : QDir(dir.filePath("good")).entryList(QDir::Files))
            QVERIFY(QFile::copy(dir.filePath("good/" + file), dir.filePath(name + "/" + file)));
        QFile::remove(dir.filePath(name + "/manifest.json"));
        QVERIFY(writeFile(dir.filePath(name + "/manifest.json"), manifest));
    };
    auto editItem = [&](int index, const QString &key, const QJsonValue &value) {
        // Starts from the good manifest each time, so changes from one call never reach the next.
        QJsonObject manifest = good;
        QJsonArray items = manifest.value("items").toArray();
        QJsonObject item = items.at(index).toObject();
        item.insert(key, value);
        items.replace(index, item);
        manifest.insert("items", items);
        return QJsonDocument(manifest).toJson();
    };
    folderWith("broken", "{ \"format\": ");
    QJsonObject newer = good;
    newer.insert("formatVersion", 2);
    folderWith("newer", QJsonDocument(newer).toJson());
    // Item 9 is plain.bin. It gets type 100 and then the name app.bin, which makes it a double of
    // that item. The quotes in the search text keep its "file" entry, where the name is only a
    // part, from being changed too.
    folderWith("duplicate", editItem(9, "type", 100).replace("\"plain.bin\"", "\"app.bin\""));
    folderWith("badfield", editItem(2, "type", 256));
    folderWith("longname", editItem(2, "name", "seventeen_chars_x"));

    const Run run = examine(dir.path(), arguments);
    QCOMPARE(run.code, exitCodeOf(code));
    QVERIFY2(run.output.contains(message), qPrintable(run.output));
    // A refused or help-only run must leave no output behind, not even an empty file.
    if (!untouched.isEmpty())
        QVERIFY(!QFileInfo::exists(dir.filePath(untouched)));
}

// The largest image the format holds, sparse on disk: read in slices, not
// held, so a byte array's 2 GiB limit does not matter.
void tst_fwview::imageOfFourGiBMinus64()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 2^32 - 64, more than an int holds, so sizes have to be kept in 64 bits or as unsigned
    // numbers.
    const qint64 imageSize = 4294967232;
    // The last argument is the length of the data. In front of it, the header and 2 heads take 64
    // + 2 * 80 = 224 bytes, rounded up to 512, and 64 bytes follow it, which leaves 4294966656.
    QVERIFY(fw_sparse_image::writeSparseImage(dir.filePath("big.fw"), Key, imageSize - 512 - 64));
    const Run verify = examine(dir.path(), {"verify", "big.fw"});
    // Compared before the exit code, so that a failure shows what the viewer said. This line
    // counts one item, while the listing below counts 2 file heads.
    QCOMPARE(verify.output, QStringLiteral("OK: big.fw: 1 items, 0 extended items, 4294967232 bytes\n"));
    QCOMPARE(verify.code, exitCodeOf(0));
    const Run list = examine(dir.path(), {"list", "big.fw"});
    QCOMPARE(list.code, exitCodeOf(0));
    QVERIFY2(list.output.contains("OK: big.fw: 2 file heads, 4294967232 bytes"), qPrintable(list.output));
    QCOMPARE(list.output.count(" ok"), 2 + 2);
}

QTEST_GUILESS_MAIN(tst_fwview)
#include "tst_fwview.moc"
