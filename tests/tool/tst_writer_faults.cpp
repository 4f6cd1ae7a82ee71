// Every command that writes a file, run as a process against outputs that
// can go wrong: a full file system, a device, a FIFO, links, read-only
// files and folders, a folder in the way, planted links in unpack's folder.
// Each row states the exit status, that a failure prints no success line,
// which files may change (every other node stays as it was, byte for byte)
// and that no temporary file is left.
#include "infuse_fixture.h"
#include "zr_fv_writer.h"

#include <QDirIterator>
#include <QMap>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace infuse_fixture;

namespace {

enum class Writer { Infuse, Extract, Unwrap, Pack, Unpack };

enum class Fault {
    FullFileSystem,
    Device,
    Fifo,
    Link,
    DanglingLink,
    LinkLoop,
    ReadOnlyFile,      // as an unprivileged user
    ReadOnlyFileRoot,  // as root: rewritten, read-only mode kept
    ReadOnlyFolder,    // as an unprivileged user
    Directory,
    PlantedLinks,      // unpack only
    EmptyFolder,       // unpack only
};

const int BigItemSize = 200 * 1024;
const QByteArray OldBytes("old output, to be kept\n");

QString successMarker(Writer writer)
{
    switch (writer) {
    case Writer::Infuse: return QStringLiteral("重新生成FW文件成功");
    case Writer::Extract: return QStringLiteral("Extracted type");
    case Writer::Unwrap: return QStringLiteral("Payload:");
    case Writer::Pack: return QStringLiteral("Packed");
    case Writer::Unpack: return QStringLiteral("Unpacked");
    }
    return QString();
}

// The arguments that make writer put its output at out (relative to the
// work folder).
QStringList argumentsFor(Writer writer, const QString &out)
{
    switch (writer) {
    case Writer::Infuse: return {"-fw", "in.fw", "-out", out, "-add", "add.bin", "-type", "101"};
    case Writer::Extract: return {"extract", "in.fw", "--type", "100", "--name", "big.bin", "-o", out};
    case Writer::Unwrap: return {"unwrap", "big.fv", "-o", out};
    case Writer::Pack: return {"pack", "src", "-o", out};
    case Writer::Unpack: return {"unpack", "in.fw", out};
    }
    return {};
}

// What lies in a folder tree, node by node, without following links:
// "file:<bytes>", "link:<text>", "dir", "fifo", "chr", "other".
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> nodes;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QByteArray mode = " mode " + QByteArray::number(st.st_mode & 07777, 8);
        if (S_ISREG(st.st_mode))
            nodes[name] = "file" + mode + ":" + readFile(path);
        else if (S_ISLNK(st.st_mode))
            nodes[name] = "link:" + QFile::encodeName(QFile::symLinkTarget(path)) + " "
                          + QByteArray::number(int(QFileInfo(path).isSymLink()));
        else if (S_ISDIR(st.st_mode))
            nodes[name] = "dir" + mode;
        else if (S_ISFIFO(st.st_mode))
            nodes[name] = "fifo";
        else if (S_ISCHR(st.st_mode))
            nodes[name] = "chr";
        else
            nodes[name] = "other";
    }
    return nodes;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Unmounts what the test mounted, whichever way the test ends.
struct Mount
{
    QString point;
    ~Mount()
    {
        if (!point.isEmpty())
            run(QStringLiteral("umount"), {point});
    }
};

struct Outcome
{
    int status = -1;
    QString output;
    QString errors;
};

} // namespace

Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Fault)

class tst_writer_faults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();

private:
    // Puts the inputs of every writer into folder.
    bool makeInputs(const QString &folder);
    Outcome runWriter(Writer writer, const QString &workFolder, const QString &out, bool asNobody,
                      qint64 fileSizeLimit);

    QTemporaryDir reference;
    QMap<int, QByteArray> referenceOutput; // by writer: what it writes to a plain new file
};

bool tst_writer_faults::makeInputs(const QString &folder)
{
    zr_fw fw;
    if (fw.unpackage(inputImage()) != 0)
        return false;
    fw.addFileItem(100, QStringLiteral("big.bin"), fw_test_image::pattern(BigItemSize, 7), 0);
    if (fw.package() != 0 || !writeFile(QDir(folder).filePath("in.fw"), fw.image()))
        return false;
    if (!writeFile(QDir(folder).filePath("add.bin"), fw_test_image::pattern(BigItemSize, 9)))
        return false;
    ZR_FV_WRITE_ENTRY payload;
    payload.data = fw_test_image::pattern(BigItemSize, 11);
    const QByteArray container = zr_fv_writer::build({payload});
    if (container.isEmpty() || !writeFile(QDir(folder).filePath("big.fv"), container))
        return false;
    return run(QStringLiteral(ZR_FWVIEW_PATH), {"unpack", QDir(folder).filePath("in.fw"), QDir(folder).filePath("src")});
}

void tst_writer_faults::initTestCase()
{
    QVERIFY(reference.isValid());
    QVERIFY(makeInputs(reference.path()));
    for (Writer writer : {Writer::Infuse, Writer::Extract, Writer::Unwrap, Writer::Pack}) {
        const QString out = QStringLiteral("ref%1").arg(int(writer));
        const Outcome outcome = runWriter(writer, reference.path(), out, false, -1);
        QCOMPARE(outcome.status, 0);
        referenceOutput[int(writer)] = readFile(reference.filePath(out));
        QVERIFY(referenceOutput[int(writer)].size() >= BigItemSize);
    }
}

Outcome tst_writer_faults::runWriter(Writer writer, const QString &workFolder, const QString &out, bool asNobody,
                                     qint64 fileSizeLimit)
{
    const QString tool = writer == Writer::Infuse ? QStringLiteral(ZR_INFUSE_PATH) : QStringLiteral(ZR_FWVIEW_PATH);
    LimitedProcess process;
    process.fileSizeLimit = fileSizeLimit;
    process.setWorkingDirectory(workFolder);
    QTemporaryDir toolFolder;
    if (asNobody) {
        // The build folder need not be readable by nobody: it runs a copy.
        ::chmod(QFile::encodeName(toolFolder.path()).constData(), 0755);
        const QString copy = unprivileged_user::copyProgram(tool, toolFolder.path());
        ::chmod(QFile::encodeName(copy).constData(), 0755);
        process.start(QStringLiteral("setpriv"), unprivileged_user::asNobody(copy, argumentsFor(writer, out)));
    } else {
        process.start(tool, argumentsFor(writer, out));
    }
    Outcome outcome;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.status = process.exitCode();
    outcome.output = QString::fromUtf8(process.readAllStandardOutput());
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

void tst_writer_faults::faults_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("result");      // the command's result; the status is its low 8 bits
    QTest::addColumn<QString>("changed"); // the one node that may change, relative to "out/"

    const bool root = unprivileged_user::isRoot();
    const int openError = 5; // Qt's open error: the output cannot be created
    const QList<QPair<Writer, QString>> fileWriters{{Writer::Infuse, "-out"},
                                                    {Writer::Extract, "extract"},
                                                    {Writer::Unwrap, "unwrap"},
                                                    {Writer::Pack, "pack"}};
    for (const auto &w : fileWriters) {
        const QByteArray name = w.second.toUtf8();
        QTest::newRow(name + ": full file system") << w.first << Fault::FullFileSystem << -4 << "";
        if (root)
            QTest::newRow(name + ": null device") << w.first << Fault::Device << 0 << "";
        QTest::newRow(name + ": FIFO with a reader") << w.first << Fault::Fifo << 0 << "";
        QTest::newRow(name + ": link") << w.first << Fault::Link << 0 << "target";
        QTest::newRow(name + ": dangling link") << w.first << Fault::DanglingLink << 0 << "target";
        QTest::newRow(name + ": link loop") << w.first << Fault::LinkLoop << openError << "";
        QTest::newRow(name + ": read-only file") << w.first << Fault::ReadOnlyFile << openError << "";
        if (root)
            QTest::newRow(name + ": read-only file, root") << w.first << Fault::ReadOnlyFileRoot << 0 << "file";
        QTest::newRow(name + ": read-only folder") << w.first << Fault::ReadOnlyFolder << openError << "";
        QTest::newRow(name + ": output is a folder") << w.first << Fault::Directory << openError << "";
    }
    QTest::newRow("unpack: full file system") << Writer::Unpack << Fault::FullFileSystem << -4 << "";
    QTest::newRow("unpack: link to an empty folder") << Writer::Unpack << Fault::Link << -1 << "";
    QTest::newRow("unpack: dangling link") << Writer::Unpack << Fault::DanglingLink << -1 << "";
    QTest::newRow("unpack: link loop") << Writer::Unpack << Fault::LinkLoop << -1 << "";
    QTest::newRow("unpack: a file in the way") << Writer::Unpack << Fault::ReadOnlyFile << -1 << "";
    QTest::newRow("unpack: read-only folder") << Writer::Unpack << Fault::ReadOnlyFolder << openError << "";
    QTest::newRow("unpack: folder with content") << Writer::Unpack << Fault::Directory << -1 << "";
    QTest::newRow("unpack: folder with planted links") << Writer::Unpack << Fault::PlantedLinks << -1 << "";
    QTest::newRow("unpack: empty folder") << Writer::Unpack << Fault::EmptyFolder << 0 << "folder";
}

void tst_writer_faults::faults()
{
    QFETCH(Writer, writer);
    QFETCH(Fault, fault);
    QFETCH(int, result);
    QFETCH(QString, changed);
    const bool root = unprivileged_user::isRoot();

    // base/work holds the inputs and, in work/out, the output's surroundings;
    // base/outside is what a link may lead to.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString work = base.filePath("work");
    const QString outside = base.filePath("outside");
    QVERIFY(QDir().mkpath(work + "/out") && QDir().mkpath(outside));
    QVERIFY(makeInputs(work));
    QVERIFY(writeFile(outside + "/secret", "outside the folder\n"));
    const QString outDir = work + "/out";
    const char *const outNode = "out/node";
    QString node = outDir + "/node";
    auto encoded = [](const QString &path) { return QFile::encodeName(path); };

    bool asNobody = false;
    qint64 fileSizeLimit = -1;
    Mount mount;
    QProcess reader;
    // The reader's copy lies outside the tree under watch; a file, not a
    // pipe to this process, which reads nothing while it waits.
    QTemporaryDir readerDir;
    const QString received = readerDir.filePath("received");
    switch (fault) {
    case Fault::FullFileSystem:
        if (root && run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", outDir}))
            mount.point = outDir;
        else
            fileSizeLimit = 64 * 1024; // no mount allowed: a file-size limit stands in
        QVERIFY(writeFile(node, OldBytes));
        if (writer == Writer::Unpack)
            QVERIFY(QFile::remove(node));
        break;
    case Fault::Device:
        QCOMPARE(::mknod(encoded(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        break;
    case Fault::Fifo:
        QCOMPARE(::mkfifo(encoded(node).constData(), 0600), 0);
        reader.setStandardOutputFile(received);
        reader.start(QStringLiteral("cat"), {node});
        QVERIFY(reader.waitForStarted());
        break;
    case Fault::Link:
        if (writer == Writer::Unpack)
            QVERIFY(QDir().mkpath(outDir + "/target"));
        else
            QVERIFY(writeFile(outDir + "/target", OldBytes));
        QVERIFY(QFile::link("target", node));
        break;
    case Fault::DanglingLink:
        QVERIFY(QFile::link("target", node));
        break;
    case Fault::LinkLoop:
        QVERIFY(QFile::link("other", node));
        QVERIFY(QFile::link("node", outDir + "/other"));
        break;
    case Fault::ReadOnlyFile:
    case Fault::ReadOnlyFileRoot:
        QVERIFY(writeFile(node, OldBytes));
        QVERIFY(::chmod(encoded(node).constData(), 0444) == 0);
        asNobody = root && fault == Fault::ReadOnlyFile && writer != Writer::Unpack;
        break;
    case Fault::ReadOnlyFolder:
        QVERIFY(writeFile(node, OldBytes));
        QVERIFY(::chmod(encoded(outDir).constData(), 0555) == 0);
        asNobody = root;
        if (writer == Writer::Unpack) {
            QVERIFY(::chmod(encoded(outDir).constData(), 0755) == 0);
            QVERIFY(QFile::remove(node));
            QVERIFY(::chmod(encoded(outDir).constData(), 0555) == 0);
        }
        break;
    case Fault::Directory:
        QVERIFY(QDir().mkpath(node + "/inner"));
        QVERIFY(writeFile(node + "/inner/kept", OldBytes));
        break;
    case Fault::PlantedLinks:
        QVERIFY(QDir().mkpath(node));
        QVERIFY(QFile::link(outside + "/secret", node + "/000_1_cfg.ini.bin"));
        QVERIFY(QFile::link(outside, node + "/sub"));
        break;
    case Fault::EmptyFolder:
        QVERIFY(QDir().mkpath(node));
        break;
    }
    if (asNobody)
        QVERIFY(unprivileged_user::handOver(work));

    const QMap<QString, QByteArray> before = snapshot(base.path());
    const Outcome outcome = runWriter(writer, work, outNode, asNobody, fileSizeLimit);
    if (fault == Fault::Fifo && !reader.waitForFinished(30000))
        reader.kill();
    const QMap<QString, QByteArray> after = snapshot(base.path());
    ::chmod(encoded(outDir).constData(), 0755);

    QCOMPARE(outcome.status, result & 0xff);
    const bool success = outcome.output.contains(successMarker(writer));
    QVERIFY2(success == (result == 0), qPrintable(outcome.output));
    if (result == 0)
        QCOMPARE(outcome.errors, QString()); // nothing on standard error on success
    else if (result != -1) // a refusal of the tool's own says why on standard output alone
        QVERIFY2(outcome.errors.contains(QStringLiteral("out/node")), qPrintable(outcome.errors));

    // Every node stays as it was, but the one the writer was asked to write;
    // temporary files and folders would show up as new nodes.
    QMap<QString, QByteArray> expected = before;
    QMap<QString, QByteArray> actual = after;
    if (!changed.isEmpty()) {
        const QString path = changed == QLatin1String("target") ? QStringLiteral("work/out/target")
                                                                : QStringLiteral("work/out/node");
        QVERIFY2(actual.contains(path), qPrintable(path));
        const QByteArray got = actual.take(path);
        expected.remove(path);
        if (writer == Writer::Unpack) {
            QVERIFY(got.startsWith("dir"));
            QVERIFY(actual.contains("work/out/node/manifest.json"));
            for (const QString &name : actual.keys()) {
                if (name.startsWith("work/out/node/"))
                    actual.remove(name);
            }
        } else {
            QVERIFY2(got.endsWith(":" + referenceOutput.value(int(writer))), got.left(40).constData());
            if (fault == Fault::ReadOnlyFileRoot)
                QVERIFY(got.startsWith("file mode 444:"));
        }
    }
    QCOMPARE(actual.keys(), expected.keys());
    for (const QString &name : expected.keys())
        QVERIFY2(actual.value(name) == expected.value(name), qPrintable(name));

    if (fault == Fault::Fifo)
        QCOMPARE(readFile(received), referenceOutput.value(int(writer)));
}

QTEST_GUILESS_MAIN(tst_writer_faults)
#include "tst_writer_faults.moc"
