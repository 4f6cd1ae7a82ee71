// The add-file tool run as a process: exact output and exit status for each
// command line, the output file left alone on every failure, and on success
// a new image that reads back with the added item last.
#include "infuse_fixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace infuse_fixture;

namespace {

// What a successful run must have added; type -1 for a run that fails.
struct Added
{
    int type = -1;
    QString name;
    QByteArray data;
    // Set for runs with -noenc: the item's bytes must then stand unscrambled in the image.
    bool plain = false;
    QString replaced;         // an item of this type and name is taken out first
    QByteArray versionInfo;   // the version item "v_" + name comes before the new item
    // The three reserve fields stay at zero and empty except in the rows of type 50, and
    // checkOutputImage() compares them in all successful rows.
    quint32 reserveAddress = 0;
    quint32 reserveSize = 0;
    QString reserveName;
    // The image the run starts from. It must match the -fw argument of the row, since the expected
    // items are read from it.
    QString input = QStringLiteral("in.fw");
};

// Compared with the whole output of a run without arguments, so each tab and line break counts.
// The program name is taken from the built path, which keeps the text right where the file has an
// extension.
QString usage()
{
    const QString program = QFileInfo(QStringLiteral(ZR_INFUSE_PATH)).fileName();
    return QStringLiteral("\n") + QStringLiteral("%1 - FW文件信息增加工具\n").arg(program)
        + QStringLiteral("使用方法：\n")
        + QStringLiteral("\t %1  <-fw input_fw_file> <-out out_fw_file> <-noenc> <-add file> [-type file_type]\n")
              .arg(program)
        + QStringLiteral("\t -fw    指定要添加信息的FW文件\n") + QStringLiteral("\t -out   输出文件\n")
        + QStringLiteral("\t -noenc 新增的文件不加密\n") + QStringLiteral("\t -add   要添加到FW里面的文件\n")
        + QStringLiteral("\t -type  添加的文件类型\n");
}

const QString MissingFw = failure(QStringLiteral("错误：请通过-fw参数指定fw文件路径。"));
const QString MissingOut = failure(QStringLiteral("错误：请通过-out参数指定输出的fw文件。"));
const QString BadName = failure(QStringLiteral("错误：请通过-name参数指定在FW文件中名字。"));
const QString BadAdd = failure(QStringLiteral("错误：-add参数错误"));
const QString BadType = failure(QStringLiteral("错误：请通过-type参数指定文件类型。"));
const QString BadReserveAddr = failure(QStringLiteral("错误：请通过-reserve_addr参数指定预留区地址。"));
const QString BadReserveSize = failure(QStringLiteral("错误：请通过-reserve_size参数指定预留区大小。"));
const QString BadReserveName = failure(QStringLiteral("错误：-reserve_name参数错误"));
const QString TypeTooSmall = failure(QStringLiteral("错误：-add指定的文件类型必须大于100"));
const QString TypeTooLarge = failure(QStringLiteral("错误：-add指定的文件类型必须小于255"));
// The text has a line break of its own and failure() adds another, so the output ends in an empty
// line. The same holds for Duplicate and replaceMissing().
const QString FwTooNew = failure(QStringLiteral("错误：fw文件格式比工具新，请使用最新版本工具.\n"));
const QString Duplicate = failure(QStringLiteral("错误：fw文件中已经存在要添加的文件.\n"));

// A warning and not an end: in the rows it stands in front of whatever the command prints next.
QString unknownOption(const QString &key) { return failure(QStringLiteral("警告：未知参数:%1").arg(key)); }
QString addMissing(const QString &path) { return failure(QStringLiteral("错误：-add指定的文件不存在:\n%1").arg(path)); }
QString fwMissing(const QString &path) { return failure(QStringLiteral("错误：FW文件不存在:\n%1").arg(path)); }
// Used when the name comes from the -add file itself; nameTooLong() is the text for a name given
// by -name.
QString addNameTooLong(const QString &name)
{
    return failure(QStringLiteral("错误：-add指定的文件名长度不能超过16个字符:%1").arg(name));
}
QString nameTooLong(const QString &name)
{
    return failure(QStringLiteral("错误：-name指定的名字长度不能超过16个字符:%1").arg(name));
}
QString replaceMissing(const QString &name) { return failure(QStringLiteral("错误：%1不存在，不能替换\n").arg(name)); }

// The data defaults to the contents of add.bin, so a row that adds a file with other contents must
// pass its own.
Added item(int type, const QString &name, const QByteArray &data = addData())
{
    Added added;
    added.type = type;
    added.name = name;
    added.data = data;
    return added;
}

// Reads the output back and holds it against the input's items plus what
// the run added.
void checkOutputImage(const QString &dir, const Added &added)
{
    // QCOMPARE and QVERIFY2 leave only the function they stand in. A failure here therefore does
    // not stop the caller, which is why run() makes this its last step.
    zr_fw input;
    QCOMPARE(input.unpackage(readFile(QDir(dir).filePath(added.input))), 0);
    // The expected list is built in the order the output must have: the input's items as they
    // were, less a replaced one, then a version item if there is one, then the new item.
    QList<ZR_PACKAGE_FILE_ITEM> expected = input.fileItems();
    if (!added.replaced.isEmpty()) {
        int at = -1;
        for (int i = 0; i < expected.size() && at < 0; ++i) {
            if (expected.at(i).type == added.type && expected.at(i).name == added.replaced)
                at = i;
        }
        // Catches a row whose replaced item is not in its input image, before removeAt() is given
        // -1.
        QVERIFY2(at >= 0, "the fixture has no item to replace");
        expected.removeAt(at);
    }
    if (!added.versionInfo.isEmpty()) {
        ZR_PACKAGE_FILE_ITEM version;
        version.type = 56;
        // The full name is expected here, which suits names of up to 14 bytes: "v_container.bin"
        // has 15 of the 16 allowed. Longer names are cut, which
        // longNameVersionItemReplacedOnReadd() covers.
        version.name = QStringLiteral("v_") + added.name;
        version.data = added.versionInfo;
        expected.append(version);
    }
    ZR_PACKAGE_FILE_ITEM newItem;
    // Added keeps the type as an int so that -1 can mark a failing run. run() has returned for
    // those before this point, so the value fits the narrower type.
    newItem.type = quint8(added.type);
    newItem.name = added.name;
    newItem.data = added.data;
    newItem.reserveAddress = added.reserveAddress;
    newItem.reserveSize = added.reserveSize;
    newItem.reserveName = added.reserveName;
    expected.append(newItem);

    const QByteArray image = readFile(QDir(dir).filePath("out.fw"));
    zr_fw output;
    QCOMPARE(output.unpackage(image), 0);
    const QList<ZR_PACKAGE_FILE_ITEM> &items = output.fileItems();
    // Comparing the sizes first keeps at(i) within both lists in the loop. The offset is not among
    // the compared fields, as the items made here have none.
    QCOMPARE(items.size(), expected.size());
    for (int i = 0; i < items.size(); ++i) {
        const ZR_PACKAGE_FILE_ITEM &got = items.at(i);
        const ZR_PACKAGE_FILE_ITEM &want = expected.at(i);
        QCOMPARE(int(got.type), int(want.type));
        QCOMPARE(got.name, want.name);
        QCOMPARE(got.data, want.data);
        QCOMPARE(got.attribute, want.attribute);
        QCOMPARE(got.reserveAddress, want.reserveAddress);
        QCOMPARE(got.reserveSize, want.reserveSize);
        QCOMPARE(got.reserveName, want.reserveName);
    }
    // Adding a file must leave the extended items alone, in number, order and data.
    QCOMPARE(output.extendedItems().size(), input.extendedItems().size());
    for (int i = 0; i < output.extendedItems().size(); ++i)
        QCOMPARE(output.extendedItems().at(i).data, input.extendedItems().at(i).data);

    // The new item is stored plain exactly when asked: its bytes in the file
    // are then its data, otherwise they are scrambled.
    const ZR_PACKAGE_FILE_ITEM &last = items.last();
    // value() gives false for a key the map does not hold, so an item that is not listed counts as
    // scrambled.
    QCOMPARE(output.noScrambleMap().value(ZR_FILE_ITEM_KEY(last)), added.plain);
    // An empty item is left out because an empty slice equals its data however it is stored, which
    // would look plain every time.
    if (!last.data.isEmpty())
        QCOMPARE(image.mid(int(last.offset), last.data.size()) == last.data, added.plain);
}

} // namespace

// Lets Added be a column of the test table. It has to stand at global scope, outside the unnamed
// namespace, and after the type is complete.
Q_DECLARE_METATYPE(Added)

class tst_infuse_command : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void traceLog_data();
    void traceLog();
    void longNameVersionItemReplacedOnReadd();
    void outputSyncedBeforeRename();
};

// A row holds the arguments after the program name, the command's own result, the exact standard
// output and what was added. The result is the command's number, such as -19; run() turns it into
// an exit status.
void tst_infuse_command::run_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("output");
    QTest::addColumn<Added>("added");

    const QStringList base = {"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin"};
    // The default Added has type -1, which makes run() check that the old output file is
    // untouched.
    auto fails = [](const char *name, const QStringList &args, int result, const QString &output) {
        QTest::newRow(name) << args << result << output << Added();
    };
    // A successful run prints its warnings first and the saved message last, and its result is 0.
    auto succeeds = [](const char *name, const QStringList &args, const Added &added,
                       const QString &warnings = QString()) {
        QTest::newRow(name) << args << 0 << warnings + saved("out.fw") << added;
    };

    // Usage and the required options.
    fails("program path only: usage", {}, -1, usage());
    // One empty argument is not the same as none: the command goes past the usage text and fails
    // on the absent -fw.
    fails("program path and one empty argument", {""}, -19, MissingFw);
    // For the path options the result tells the cases apart while the text stays the same: -19
    // when the option is absent, -20 when it has no value, -23 when it has more than one.
    fails("-fw absent", {"-out", "out.fw", "-add", "add.bin"}, -19, MissingFw);
    // The word after -fw is an option, so it is not taken as the value.
    fails("-fw without value", {"-fw", "-out", "out.fw", "-add", "add.bin"}, -20, MissingFw);
    // base.mid(2) drops the leading "-fw in.fw". The last -fw counts even though it is empty, so
    // the good value given earlier does not help.
    fails("-fw repeated, last without value", QStringList{"-fw", "in.fw"} + base.mid(2) + QStringList{"-fw"}, -20,
          MissingFw);
    // bad.fw is not a valid image, so the run can succeed only if the second -fw wins.
    succeeds("-fw repeated: the last one counts", QStringList{"-fw", "bad.fw"} + base, item(251, "add.bin"));
    fails("-fw with two values", QStringList{"-fw", "in.fw", "bad.fw"} + base.mid(2), -23, MissingFw);
    fails("-out absent", {"-fw", "in.fw", "-add", "add.bin"}, -19, MissingOut);
    fails("-out without value", {"-fw", "in.fw", "-out", "-add", "add.bin"}, -20, MissingOut);
    fails("-out with two values", {"-fw", "in.fw", "-out", "a.fw", "b.fw", "-add", "add.bin"}, -23, MissingOut);
    fails("-name without value", base + QStringList{"-name"}, -20, BadName);
    fails("-name with two values", base + QStringList{"-name", "a", "b"}, -23, BadName);
    fails("-add absent", {"-fw", "in.fw", "-out", "out.fw"}, -19, BadAdd);
    fails("-add without value", {"-fw", "in.fw", "-out", "out.fw", "-add"}, -20, BadAdd);
    // White space is a value, so the result is not -20; it is turned down later with -1 and the
    // same text.
    fails("-add of white space only", {"-fw", "in.fw", "-out", "out.fw", "-add", "   "}, -1, BadAdd);
    fails("-type without value", base + QStringList{"-type"}, -20, BadType);
    fails("-type abc", base + QStringList{"-type", "abc"}, -20, BadType);
    fails("-type with two values", base + QStringList{"-type", "100", "101"}, -23, BadType);

    // Type range.
    fails("-type 99", base + QStringList{"-type", "99"}, -1, TypeTooSmall);
    fails("-type 0", base + QStringList{"-type", "0"}, -1, TypeTooSmall);
    fails("-type 255", base + QStringList{"-type", "255"}, -1, TypeTooLarge);
    // The K suffix multiplies by 1024, so 1K is a valid number that is out of range and not a bad
    // one like abc.
    fails("-type 1K", base + QStringList{"-type", "1K"}, -1, TypeTooLarge);
    succeeds("-type absent gives 251", base, item(251, "add.bin"));
    // 100 and 254 are the ends of the accepted range: 99 and 255, tested above, are refused.
    succeeds("-type 100", base + QStringList{"-type", "100"}, item(100, "add.bin"));
    succeeds("-type 254", base + QStringList{"-type", "254"}, item(254, "add.bin"));
    // 52 is accepted although it lies below 100, and so is 50 once its reserve options are given.
    succeeds("-type 52", base + QStringList{"-type", "52"}, item(52, "add.bin"));
    // A leading zero means octal: 1 * 64 + 4 * 8 + 4 = 100.
    succeeds("-type 0144 is octal 100", base + QStringList{"-type", "0144"}, item(100, "add.bin"));

    // Reserved area.
    fails("type 50 without reserve options", base + QStringList{"-type", "50"}, -1, BadReserveAddr);
    // An address of 0 is treated like a missing one and gives -1, while text that is not a number
    // gives -20.
    fails("type 50, -reserve_addr 0", base + QStringList{"-type", "50", "-reserve_addr", "0"}, -1, BadReserveAddr);
    fails("type 50, -reserve_addr abc", base + QStringList{"-type", "50", "-reserve_addr", "abc"}, -20,
          BadReserveAddr);
    fails("type 50 without -reserve_size", base + QStringList{"-type", "50", "-reserve_addr", "0x1000"}, -1,
          BadReserveSize);
    // Only the name is missing here, so the rows built on it reach the last of the three checks:
    // address, size, name. 0x1000 and 4K are both 4096.
    const QStringList area = base + QStringList{"-type", "50", "-reserve_addr", "0x1000", "-reserve_size", "4K"};
    fails("type 50 without -reserve_name", area, -19, BadReserveName);
    fails("type 50, -reserve_name without value", area + QStringList{"-reserve_name"}, -20, BadReserveName);
    // The limit is 12 and is counted in UTF-8 bytes: 13 ASCII characters are too long, and so are
    // 5 Chinese ones at 3 bytes each, 15 in all. Four of them make exactly 12 and pass.
    fails("type 50, -reserve_name of 13 bytes", area + QStringList{"-reserve_name", "thirteen_char"}, -1,
          BadReserveName);
    fails("type 50, -reserve_name of 5 chars, 15 bytes", area + QStringList{"-reserve_name", "预留区名字"}, -1,
          BadReserveName);
    {
        // One object serves three rows: each row stores a copy, so later changes do not reach the
        // rows already added. The plain flag is set last because it stays set.
        Added reserve = item(50, "add.bin");
        reserve.reserveAddress = 0x1000;
        reserve.reserveSize = 4096;
        reserve.reserveName = "x";
        succeeds("type 50 with all reserve options", area + QStringList{"-reserve_name", "x"}, reserve);
        reserve.reserveName = "twelve_chars";
        succeeds("type 50, -reserve_name of 12 bytes", area + QStringList{"-reserve_name", "twelve_chars"}, reserve);
        reserve.reserveName = "预留区名";
        reserve.plain = true;
        succeeds("type 50, -noenc, -reserve_name of 4 chars, 12 bytes",
                 area + QStringList{"-reserve_name", "预留区名", "-noenc"}, reserve);
    }

    // Unknown options warn and the command goes on.
    succeeds("-reserve_addr with type 100 is unknown", base + QStringList{"-type", "100", "-reserve_addr", "5"},
             item(100, "add.bin"), unknownOption("-reserve_addr"));
    // Option names are case-sensitive, so -FW is unknown. It stands last on the command line, yet
    // its warning comes before the missing file is reported.
    fails("unknown option, then a missing file", {"-fw", "in.fw", "-out", "out.fw", "-add", "missing.bin", "-FW"},
          -1, unknownOption("-FW") + addMissing("missing.bin"));

    // Names.
    succeeds("-name of 16 characters", base + QStringList{"-name", "sixteen_chars_xy"}, item(251, "sixteen_chars_xy"));
    fails("-name of 17 characters", base + QStringList{"-name", "seventeen_chars_x"}, -1,
          nameTooLong("seventeen_chars_x"));
    succeeds("-add file name of 16 characters", {"-fw", "in.fw", "-out", "out.fw", "-add", FileName16},
             item(251, FileName16));
    fails("-add file name of 17 characters", {"-fw", "in.fw", "-out", "out.fw", "-add", FileName17}, -1,
          addNameTooLong(FileName17));
    // Six Chinese characters at 3 bytes and ".bin" make 22 bytes. The 16 of the name limit are
    // therefore UTF-8 bytes, and a name of only 10 characters can be too long.
    fails("-add file name of 10 chars, 22 UTF-8 bytes",
          {"-fw", "in.fw", "-out", "out.fw", "-add", longUtf8FileName()}, -1, addNameTooLong(longUtf8FileName()));
    succeeds("-add file name of 6 chars, 10 UTF-8 bytes",
             {"-fw", "in.fw", "-out", "out.fw", "-add", shortUtf8FileName()}, item(251, shortUtf8FileName()));
    // Five characters of 3 bytes and one of 1 make 16, which just fits; one more letter in the
    // next row makes 17.
    succeeds("-name of 16 UTF-8 bytes", base + QStringList{"-name", "固件固件固a"}, item(251, "固件固件固a"));
    fails("-name of 6 chars, 17 UTF-8 bytes", base + QStringList{"-name", "固件固件固ab"}, -1,
          nameTooLong("固件固件固ab"));

    // Input files.
    fails("-add and -fw both missing: -add first",
          {"-fw", "missing.fw", "-out", "out.fw", "-add", "missing.bin"}, -1, addMissing("missing.bin"));
    fails("-fw missing", {"-fw", "missing.fw", "-out", "out.fw", "-add", "add.bin"}, -1, fwMissing("missing.fw"));
    // The argument has a "./" in front, but this message shows only the file name. The messages
    // for missing files show the path as given.
    fails("-add file empty: message shows the file name",
          {"-fw", "in.fw", "-out", "out.fw", "-add", "./empty.dat"}, -1, addFileEmpty("empty.dat"));
    fails("-fw not an FW file", {"-fw", "bad.fw", "-out", "out.fw", "-add", "add.bin"}, -1, fwBadFormat());
    // The checksums and size of this image are valid, so its header version is the one thing left
    // to refuse.
    fails("-fw an FW file of a newer format", {"-fw", "new.fw", "-out", "out.fw", "-add", "add.bin"}, -1, FwTooNew);

    // Existing items and replacement.
    fails("item of the same type and name exists", base + QStringList{"-type", "100", "-name", "app.bin"}, -32,
          Duplicate);
    {
        Added replace = item(100, "app.bin");
        replace.replaced = "app.bin";
        succeeds("-overwrite type 100 replaces the item, new one last",
                 base + QStringList{"-type", "100", "-name", "app.bin", "-overwrite"}, replace);
    }
    // Asking to overwrite does not fall back to adding: without a matching item the run fails with
    // -19.
    fails("-overwrite type 100 without an item to replace",
          base + QStringList{"-type", "100", "-name", "nothere.bin", "-overwrite"}, -19, replaceMissing("nothere.bin"));
    // For type 251 the option has no effect: a missing item does not stop the run here, and in the
    // next row an existing one still counts as a duplicate.
    succeeds("-overwrite with type 251 is ignored", base + QStringList{"-overwrite", "-name", "nothere.bin"},
             item(251, "nothere.bin"));
    fails("-overwrite with type 251 and the item exists",
          {"-fw", "in251.fw", "-out", "out.fw", "-add", "add.bin", "-overwrite"}, -32, Duplicate);
    {
        Added replace = item(52, "res52.bin");
        replace.replaced = "res52.bin";
        // Has to name the image given by -fw, because in.fw holds no item res52.bin to take out of
        // the expected list.
        replace.input = "in52.fw";
        succeeds("-overwrite type 52 replaces the item, new one last",
                 {"-fw", "in52.fw", "-out", "out.fw", "-add", "add.bin", "-type", "52", "-name", "res52.bin",
                  "-overwrite"},
                 replace);
    }

    // Container and scrambling.
    {
        // The new item holds the payload taken out of the container, not the container file's own
        // bytes; the version information becomes a separate item.
        Added fromContainer = item(251, "container.bin", containerPayload());
        fromContainer.versionInfo = containerVersionInfo();
        succeeds("container: version item before the payload item",
                 {"-fw", "in.fw", "-out", "out.fw", "-add", "container.bin"}, fromContainer);
    }
    {
        Added plain = item(100, "add.bin");
        plain.plain = true;
        succeeds("-noenc stores the item plain", base + QStringList{"-type", "100", "-noenc"}, plain);
    }
}

void tst_infuse_command::run()
{
    QFETCH(QStringList, args);
    QFETCH(int, result);
    QFETCH(QString, output);
    QFETCH(Added, added);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    // Taken before the run. out.fw is already there from populate(), so even a successful run must
    // leave the list of names unchanged.
    const QStringList before = listing(dir.path());

    const Run run = runInfuse(dir.path(), args);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.output, output);
    QCOMPARE(run.errors, QByteArray()); // every message goes to standard output
    QCOMPARE(run.exitCode, exitStatus(result));
    // Nothing else appears in the directory: no temporary file, no log.
    QCOMPARE(listing(dir.path()), before);

    // The old contents must survive in full, not merely a file of that name.
    if (added.type < 0) {
        QCOMPARE(readFile(dir.filePath("out.fw")), previousOutput());
        return;
    }
    checkOutputImage(dir.path(), added);
}

void tst_infuse_command::traceLog_data()
{
    QTest::addColumn<QString>("value"); // of ZR_TRACE_LOG; a null string: not set
    QTest::addColumn<bool>("trace");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("result");

    const QStringList ok = {"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin"};
    QTest::newRow("on, success") << "1" << true << ok << 0;
    QTest::newRow("on, usage") << "1" << true << QStringList() << -1;
    // A null string leaves the variable unset. The last row uses an empty string that is not null,
    // so there the variable is set but has no value.
    QTest::newRow("off, success") << QString() << false << ok << 0;
    QTest::newRow("0 is off") << "0" << false << ok << 0;
    QTest::newRow("an empty value is off") << "" << false << ok << 0;
}

void tst_infuse_command::traceLog()
{
    QFETCH(QString, value);
    QFETCH(bool, trace);
    QFETCH(QStringList, args);
    QFETCH(int, result);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    RunOptions options;
    if (!value.isNull())
        options.environment.insert(QStringLiteral("ZR_TRACE_LOG"), value);
    // The user's environment holds the service's settings: no secret of
    // theirs may reach the log (or the screen).
    const QMap<QString, QString> secrets{{"ZR_SERVICE_API_KEY", "KEY-7f3a9c"},
                                         {"ZR_SERVICE_API_SECRET", "SECRET-51d0e2"},
                                         {"ZR_SERVICE_CUSTOMER_ID", "CUSTOMER-8b46aa"},
                                         {"ZR_SERVICE_CIPHER_KEY", "0x6b2d"},
                                         {"ZR_SERVICE_CONTACT_EMAIL", "owner-c19e@example.test"}};
    // These go in with the other variables of the row, so the tool really has them in its
    // environment when it runs.
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        options.environment.insert(it.key(), it.value());
    const Run run = runInfuse(dir.path(), args, options);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.exitCode, exitStatus(result));

    // The log has a relative name and the tool runs in dir, so that is where it must appear, and
    // only when tracing is on.
    const QString logPath = dir.filePath("trace_log.txt");
    QCOMPARE(QFileInfo::exists(logPath), trace);
    // readFile() gives nothing for a missing log, so the search also works in the rows where
    // tracing is off. Letter case is ignored so that a number printed in upper-case hex is found
    // too.
    const QString shown = run.output + QString::fromUtf8(run.errors) + QString::fromUtf8(readFile(logPath));
    for (const QString &secret : secrets)
        QVERIFY2(!shown.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
    if (!trace)
        return;
    const QString log = QString::fromUtf8(readFile(logPath));
    // The entry record is expected near the start of the log and the return record near its end,
    // so a failure prints only that part.
    QVERIFY2(log.contains("---> ZR_Infuse::do_main function enter"), qPrintable(log.left(2000)));
    QVERIFY2(log.contains(QStringLiteral("<--- ZR_Infuse::do_main returns %1 in ").arg(result)),
             qPrintable(log.right(2000)));
}

// The output reaches the disk before it takes the old file's place, so a
// crash or power loss leaves the old file or the whole new one: strace
// shows the temporary file's last write, its sync, and then the rename.
void tst_infuse_command::outputSyncedBeforeRename()
{
#ifndef Q_OS_LINUX
    QSKIP("Linux only: strace watches the tool's system calls");
#else
    const QString strace = QStandardPaths::findExecutable("strace");
    // A missing strace fails the test instead of skipping it, so the check cannot silently drop
    // out.
    QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/install-deps.sh installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    const QString log = dir.filePath("strace.txt");
    RunOptions options;
    // -f also follows child processes and threads and puts a process id in front of the calls,
    // which the pattern below relies on. -o keeps the trace out of the tool's own output, which is
    // compared exactly.
    options.under = QStringList{strace, "-f", "-qq", "-o", log, "-e",
                                "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,sendfile,"
                                "copy_file_range,splice,ftruncate,fallocate,fsync,fdatasync,rename,renameat,renameat2"};
    // The leak checker cannot run under a tracer (sanitizer builds).
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // Options already set are kept, with the new one joined on by a colon; with none set, no colon
    // is written.
    options.environment.insert("ASAN_OPTIONS", QString::fromLocal8Bit(asan.isEmpty() ? asan : asan + ':') + "detect_leaks=0");
    const Run run = runInfuse(dir.path(), {"-fw", "in.fw", "-out", "out.fw", "-add", "add.bin"}, options);
    QVERIFY2(run.finished, run.errors.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, saved("out.fw"));

    // "PID name(arguments) = result", one call a line.
    const QRegularExpression call(QStringLiteral("^\\d+ +(\\w+)\\((.*)\\) += (-?\\d+)"));
    int output = -1;    // the descriptor of the file being written
    int lastWrite = -1; // line numbers
    int synced = -1;
    int renamed = -1;
    const QList<QByteArray> lines = readFile(log).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Lines that are not a finished call with a numeric result, such as signals, do not match
        // and are passed over.
        const QRegularExpressionMatch m = call.match(QString::fromUtf8(lines.at(i)));
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        // Written data may contain the separator too and split into extra pieces. The descriptor
        // is therefore read from the front and the rename target from the last piece.
        const QStringList args = m.captured(2).split(QStringLiteral(", "));
        const int result = m.captured(3).toInt();
        // A newly created file restarts the watch, so the last one created before the rename is
        // what gets judged. Its earlier marks are dropped because a descriptor number can be used
        // again after a close.
        if (name == QLatin1String("openat") && renamed < 0 && result >= 0
            && (m.captured(2).contains(QLatin1String("O_CREAT")) || m.captured(2).contains(QLatin1String("O_TMPFILE")))) {
            output = result;
            lastWrite = synced = -1;
        } else if (output >= 0 && renamed < 0) {
            const QString fd = QString::number(output);
            // The write calls have the target descriptor as their first argument, while
            // copy_file_range and splice have it third, after the source and its offset.
            const bool written = ((name.startsWith(QLatin1String("write")) || name.startsWith(QLatin1String("pwrite"))
                                   || name == QLatin1String("sendfile") || name == QLatin1String("ftruncate")
                                   || name == QLatin1String("fallocate"))
                                  && args.value(0) == fd)
                                 || ((name == QLatin1String("copy_file_range") || name == QLatin1String("splice"))
                                     && args.value(2) == fd);
            // Lines are noted by index and later ones overwrite earlier ones, so lastWrite and
            // synced end up at the last such call. A sync counts only when it returned 0.
            if (written)
                lastWrite = i;
            else if ((name == QLatin1String("fsync") || name == QLatin1String("fdatasync")) && args.value(0) == fd
                     && result == 0)
                synced = i;
            else if (name.startsWith(QLatin1String("rename")) && args.last().endsWith(QLatin1String("out.fw\"")))
                renamed = i;
        }
    }
    QVERIFY2(output >= 0, "no output file was created");
    QVERIFY2(renamed >= 0, "the output was not renamed into place");
    QVERIFY2(lastWrite >= 0, "nothing was written to the output file");
    // With the last write at 10, the sync must lie between it and the rename: 11 and 12 pass, a
    // sync at 9 does not. A sync that was not seen stays at -1 and fails here too.
    QVERIFY2(synced > lastWrite && synced < renamed,
             qPrintable(QStringLiteral("last write at line %1, sync at line %2, rename at line %3 of %4")
                            .arg(lastWrite + 1).arg(synced + 1).arg(renamed + 1).arg(log)));
    QCOMPARE(readFile(dir.filePath("out.fw")).isEmpty(), false);
#endif
}

// main needs only the class declaration, so the last test can be defined below it.
QTEST_GUILESS_MAIN(tst_infuse_command)
// "v_" + a 16-character name does not fit the 16-byte name field. Adding
// the same container again must replace the version item stored under the
// cut name, not add a second one next to it.
void tst_infuse_command::longNameVersionItemReplacedOnReadd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(populate(dir.path()));
    // Exactly 16 characters, the longest name allowed. With "v_" in front it has 18, so the last
    // two are cut and "v_app_update_v2." remains.
    const QString name = QStringLiteral("app_update_v2.bi");
    // The second run reads once.fw, which this one writes, so the order of the two is fixed. Type
    // 100 is used because -overwrite has no effect on type 251.
    const QStringList first = {"-fw", "in.fw", "-out", "once.fw", "-add", "container.bin", "-type", "100", "-name", name};
    const QStringList again = {"-fw", "once.fw", "-out", "twice.fw", "-add", "container.bin", "-type", "100",
                               "-name", name, "-overwrite"};
    for (const QStringList &args : {first, again}) {
        const Run run = runInfuse(dir.path(), args);
        QVERIFY2(run.finished, run.errors.constData());
        QCOMPARE(run.exitCode, 0);
    }

    zr_fw output;
    QCOMPARE(output.unpackage(readFile(dir.filePath("twice.fw"))), 0);
    QStringList versionItems;
    for (const ZR_PACKAGE_FILE_ITEM &item : output.fileItems()) {
        // Matches on the start of the name, so a second version item stored under a slightly
        // different cut would show up in the list as well.
        if (item.type == 56 && item.name.startsWith(QLatin1String("v_app_update")))
            versionItems << item.name;
    }
    QCOMPARE(versionItems, QStringList{QStringLiteral("v_app_update_v2.")});
    const QList<ZR_PACKAGE_FILE_ITEM> &items = output.fileItems();
    // Replacing takes the old pair out and puts the new one at the end, with the version item
    // directly before its payload.
    QCOMPARE(items.last().name, name);
    QCOMPARE(items.at(items.size() - 2).name, QStringLiteral("v_app_update_v2."));
    QCOMPARE(items.at(items.size() - 2).data, containerVersionInfo());
}

#include "tst_infuse_command.moc"
