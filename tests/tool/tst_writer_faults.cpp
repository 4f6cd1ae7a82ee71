// Every command that writes a file, run as a process against outputs that
// can go wrong: a full file system, a file-size limit, a device, FIFOs,
// links, read-only files and folders, a folder in the way, set-id files of
// another user, names of 255 bytes, termination signals as the output is
// written, planted links in unpack's folder, the current folder and a mount
// point, two outputs on one file, and inputs of pack that cannot be read.
// Each row states the exit status (or the signal that ends the tool), that a
// failure prints no success line, what standard error says, which node may
// change (every other node stays as it was, byte for byte, with its mode and
// owner) and so that no temporary file or folder is left.
//
// The tools start as users start them: no signal ignored, SIGXFSZ at its
// default unless a row says otherwise; a case that root would pass runs as
// nobody through setpriv. Devices, FIFOs and tmpfs mounts are made inside
// the test's own folder.
#include "infuse_fixture.h"
#include "zr_test_process.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace infuse_fixture;
using zr_test_process::Disposition;

namespace {

enum class Writer {
    Infuse,      // zr_infuse -out
    Extract,     // zr_fwview extract -o
    Unwrap,      // zr_fwview unwrap -o
    VersionJson, // zr_fwview unwrap --version-json (the payload goes to standard output)
    Pack,        // zr_fwview pack -o
    Unpack,      // zr_fwview unpack <folder>
};

enum class Fault {
    None,              // a plain new output (long names, trimmed names)
    FullFileSystem,    // a full tmpfs
    FileSizeLimit,     // RLIMIT_FSIZE below the output's size
    Device,
    Fifo,              // a reader that takes everything
    ClosedPipe,        // a reader that leaves after a few bytes
    Link,
    DanglingLink,
    LinkLoop,
    ReadOnlyFile,      // as an unprivileged user
    ReadOnlyFileRoot,  // as root: rewritten, read-only mode kept
    ReadOnlyFolder,    // as an unprivileged user
    Directory,
    SetIdOfOtherUser,  // root replaces nobody's set-id program
    SetIdAsOtherUser,  // nobody replaces root's set-id program in its own folder
    Signal,            // a termination signal as the output is synced
    SignalAtName,      // SIGTERM as the finished unnamed file gets its name
    Trimmed,           // -out with blanks around the name
    PlantedLinks,      // unpack only
    EmptyFolder,       // unpack only: a private folder of another user
    CurrentFolder,     // unpack only: "."
    MountPoint,        // unpack only
    SameFile,          // unwrap: --version-json names -o's file in another spelling
    SameFileLink,      // unwrap: --version-json names a link to -o's file
    UnreadableItem,    // pack: an item file nobody may read
    UnreadableManifest, // pack: a manifest nobody may read
    FifoItem,          // pack: an item file that is a FIFO
};

struct Case
{
    Writer writer = Writer::Infuse;
    Fault fault = Fault::None;
    int result = 0;        // the command's result, when it ends normally
    int signal = 0;        // else the signal that ends it
    QString changed;       // the one node that may change: "", "node" (the output) or "target"
    QString name = QStringLiteral("node"); // the output's name in out/
    QString errors;        // what standard error holds; empty: nothing
    QString message;       // what the tool's own lines hold, besides the success line
    QByteArray nodeState;  // how the changed node's snapshot starts
    Disposition fileSizeSignal = Disposition::Default;
};

const int BigItemSize = 200 * 1024;
const QByteArray OldBytes("old output, to be kept\n");
const int OpenError = 5; // Qt's open error: the output cannot be created

QString successMarker(Writer writer)
{
    switch (writer) {
    case Writer::Infuse: return QStringLiteral("重新生成FW文件成功");
    case Writer::Extract: return QStringLiteral("Extracted type");
    case Writer::Unwrap:
    case Writer::VersionJson: return QStringLiteral("Payload:");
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
    case Writer::VersionJson: return {"unwrap", "big.fv", "-o", "-", "--version-json", out};
    case Writer::Pack: return {"pack", "src", "-o", out};
    case Writer::Unpack: return {"unpack", "in.fw", out};
    }
    return {};
}

QString writerName(Writer writer)
{
    switch (writer) {
    case Writer::Infuse: return QStringLiteral("-out");
    case Writer::Extract: return QStringLiteral("extract");
    case Writer::Unwrap: return QStringLiteral("unwrap");
    case Writer::VersionJson: return QStringLiteral("--version-json");
    case Writer::Pack: return QStringLiteral("pack");
    case Writer::Unpack: return QStringLiteral("unpack");
    }
    return QString();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray ownerText(uid_t uid, gid_t gid)
{
    return " owner " + QByteArray::number(uint(uid)) + ":" + QByteArray::number(uint(gid));
}

uid_t nobodyUser()
{
    const struct passwd *user = ::getpwnam("nobody");
    return user ? user->pw_uid : uid_t(-1);
}

gid_t nobodyGroup()
{
    const struct group *group = ::getgrnam("nogroup");
    return group ? group->gr_gid : gid_t(-1);
}

// What lies in a folder tree, node by node, without following links:
// "file mode M owner U:G:<bytes>", "link:<text>", "dir mode M owner U:G",
// "fifo", "chr", "other".
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> nodes;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        struct stat st;
        if (::lstat(encoded(path).constData(), &st) != 0)
            continue;
        const QByteArray mode = " mode " + QByteArray::number(st.st_mode & 07777, 8) + ownerText(st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode))
            nodes[name] = "file" + mode + ":" + readFile(path);
        else if (S_ISLNK(st.st_mode))
            nodes[name] = "link:" + encoded(QFile::symLinkTarget(path)) + " "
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
    const zr_test_process::Result result = zr_test_process::run(program, arguments);
    if (!result.exitedWith(0))
        qWarning("%s %s: %s%s", qPrintable(program), qPrintable(arguments.join(' ')),
                 result.exited() ? "failed: " : result.reason(), result.standardError.constData());
    return result.exitedWith(0);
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

// Fills the file system that holds folder to the last byte.
bool fill(const QString &folder)
{
    const int fd = ::open(encoded(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    for (int size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    }
    return ::close(fd) == 0;
}

// Whether the file system under folder has unnamed temporary files, so the
// output gets its name only once complete.
bool hasUnnamedFiles(const QString &folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(encoded(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "TERM";
    case SIGINT: return "INT";
    case SIGHUP: return "HUP";
    }
    return "?";
}

} // namespace

Q_DECLARE_METATYPE(Case)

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
    zr_test_process::Result runWriter(const Case &c, const QString &workFolder, const QStringList &arguments,
                                      bool asNobody, qint64 fileSizeLimit, const QString &traceFile);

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
    const QByteArray container = fv_reference::withVersionAndPayload(fw_test_image::pattern(BigItemSize, 11),
                                                                     fv_reference::versionInfo(250000000u, "V9.8.7"))
                                     .build();
    if (!writeFile(QDir(folder).filePath("big.fv"), container))
        return false;
    return run(QStringLiteral(ZR_FWVIEW_PATH), {"unpack", QDir(folder).filePath("in.fw"), QDir(folder).filePath("src")});
}

void tst_writer_faults::initTestCase()
{
    // Children inherit ignored signals: the suite may have been started with
    // some (nohup, a background job), users' shells start the tools without.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            ::signal(signal, SIG_DFL);
    }
    QVERIFY(reference.isValid());
    QVERIFY(makeInputs(reference.path()));
    for (Writer writer : {Writer::Infuse, Writer::Extract, Writer::Unwrap, Writer::VersionJson, Writer::Pack}) {
        Case plain;
        plain.writer = writer;
        const QString out = QStringLiteral("ref%1").arg(int(writer));
        const zr_test_process::Result result =
            runWriter(plain, reference.path(), argumentsFor(writer, out), false, -1, QString());
        QVERIFY2(result.exitedWith(0), result.exited() ? result.standardOutput.constData() : result.reason());
        referenceOutput[int(writer)] = readFile(reference.filePath(out));
        QVERIFY(referenceOutput[int(writer)].size() >= (writer == Writer::VersionJson ? 100 : BigItemSize));
    }
    QVERIFY(referenceOutput[int(Writer::VersionJson)].contains("V9.8.7"));
}

zr_test_process::Result tst_writer_faults::runWriter(const Case &c, const QString &workFolder,
                                                     const QStringList &arguments, bool asNobody,
                                                     qint64 fileSizeLimit, const QString &traceFile)
{
    const QString tool = c.writer == Writer::Infuse ? QStringLiteral(ZR_INFUSE_PATH) : QStringLiteral(ZR_FWVIEW_PATH);
    zr_test_process::Options options;
    options.workingDirectory = workFolder;
    options.fileSizeLimit = fileSizeLimit;
    options.fileSizeSignal = c.fileSizeSignal;
    options.timeoutMs = 60000;
    QTemporaryDir toolFolder;
    if (asNobody) {
        // The build folder need not be readable by nobody: it runs a copy.
        ::chmod(encoded(toolFolder.path()).constData(), 0755);
        const QString copy = unprivileged_user::copyProgram(tool, toolFolder.path());
        ::chmod(encoded(copy).constData(), 0755);
        return zr_test_process::run(QStringLiteral("setpriv"), unprivileged_user::asNobody(copy, arguments), options);
    }
    if (c.signal == 0)
        return zr_test_process::run(tool, arguments, options);

    // strace sends the signal at a chosen system call, so it lands exactly
    // there: as the output is synced (complete, not yet in place), or as the
    // finished unnamed file gets its temporary name. unpack is signalled at
    // its third file, with files in its temporary folder.
    const QString call = c.fault == Fault::SignalAtName ? QStringLiteral("linkat") : QStringLiteral("fsync");
    const QString when = c.writer == Writer::Unpack ? QStringLiteral("3") : QStringLiteral("1");
    const QString inject = QStringLiteral("inject=%1:signal=%2:when=%3").arg(call, QLatin1String(signalName(c.signal)), when);
    return zr_test_process::run(QStandardPaths::findExecutable(QStringLiteral("strace")),
                                QStringList{"-f", "-qq", "-o", traceFile, "-e", "trace=" + call, "-e", inject, tool}
                                    + arguments,
                                options);
}

void tst_writer_faults::faults_data()
{
    QTest::addColumn<Case>("c");

    const bool root = unprivileged_user::isRoot();
    const QByteArray nobody = ownerText(nobodyUser(), nobodyGroup());
    const QByteArray me = ownerText(::geteuid(), ::getegid());
    const QString longName(255, QLatin1Char('n'));
    auto row = [](const QString &name, Case c) { QTest::newRow(qPrintable(writerName(c.writer) + ": " + name)) << c; };
    auto make = [](Writer writer, Fault fault, int result, const QString &changed = QString(),
                   const QString &errors = QString()) {
        Case c;
        c.writer = writer;
        c.fault = fault;
        c.result = result;
        c.changed = changed;
        c.errors = errors;
        return c;
    };

    for (const Writer w : {Writer::Infuse, Writer::Extract, Writer::Unwrap, Writer::VersionJson, Writer::Pack}) {
        row("full file system", make(w, Fault::FullFileSystem, -4, "", "out/node: No space left on device"));
        Case limit = make(w, Fault::FileSizeLimit, -4, "", "out/node: File too large");
        row("file-size limit", limit);
        limit.fileSizeSignal = Disposition::Ignored;
        row("file-size limit, SIGXFSZ ignored", limit);
        if (root)
            row("null device", make(w, Fault::Device, 0));
        row("FIFO with a reader", make(w, Fault::Fifo, 0));
        // The version information fits a pipe's buffer: it is never cut.
        if (w != Writer::VersionJson)
            row("FIFO whose reader leaves", make(w, Fault::ClosedPipe, -4, "", "out/node: Broken pipe"));
        row("link", make(w, Fault::Link, 0, "target"));
        row("dangling link", make(w, Fault::DanglingLink, 0, "target"));
        row("link loop", make(w, Fault::LinkLoop, OpenError, "", "out/node"));
        row("read-only file", make(w, Fault::ReadOnlyFile, OpenError, "", "out/node"));
        if (root) {
            Case kept = make(w, Fault::ReadOnlyFileRoot, 0, "node");
            kept.nodeState = "file mode 444" + ownerText(0, 0);
            row("read-only file, root", kept);
            Case setId = make(w, Fault::SetIdOfOtherUser, 0, "node");
            setId.nodeState = "file mode 4755" + nobody;
            row("set-id program of another user, root writes", setId);
            setId = make(w, Fault::SetIdAsOtherUser, 0, "node");
            setId.nodeState = "file mode 777" + nobody;
            row("set-id program of root, nobody writes", setId);
        }
        row("read-only folder", make(w, Fault::ReadOnlyFolder, OpenError, "", "out/node"));
        row("output is a folder", make(w, Fault::Directory, OpenError, "", "out/node"));
        Case longOutput = make(w, Fault::None, 0, "node");
        longOutput.name = longName;
        row("name of 255 bytes", longOutput);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            Case killed = make(w, Fault::Signal, 0);
            killed.signal = signal;
            row(QStringLiteral("SIG%1 as the output is synced").arg(signalName(signal)), killed);
        }
        if (hasUnnamedFiles(QDir::tempPath())) {
            Case named = make(w, Fault::SignalAtName, 0);
            named.signal = SIGTERM;
            row("SIGTERM as the finished file gets its name", named);
        }
    }

    const Writer u = Writer::Unpack;
    row("full file system", make(u, Fault::FullFileSystem, -4, "", "No space left on device"));
    Case limit = make(u, Fault::FileSizeLimit, -4, "", "File too large");
    row("file-size limit", limit);
    limit.fileSizeSignal = Disposition::Ignored;
    row("file-size limit, SIGXFSZ ignored", limit);
    row("link to an empty folder", make(u, Fault::Link, -1));
    row("dangling link", make(u, Fault::DanglingLink, -1));
    row("link loop", make(u, Fault::LinkLoop, -1));
    row("a file in the way", make(u, Fault::ReadOnlyFile, -1));
    row("read-only folder", make(u, Fault::ReadOnlyFolder, OpenError, "", "out/node"));
    row("folder with content", make(u, Fault::Directory, -1));
    row("folder with planted links", make(u, Fault::PlantedLinks, -1));
    Case empty = make(u, Fault::EmptyFolder, 0, "node");
    empty.nodeState = "dir mode 2700" + (root ? nobody : me);
    row(root ? "private empty folder of another user" : "private empty folder", empty);
    Case longFolder = make(u, Fault::None, 0, "node");
    longFolder.name = longName;
    row("name of 255 bytes", longFolder);
    Case current = make(u, Fault::CurrentFolder, -1);
    current.message = QStringLiteral("ERROR: . is the current folder, which unpack cannot replace");
    row("the current folder", current);
    Case mountPoint = make(u, Fault::MountPoint, -1);
    mountPoint.message = QStringLiteral("ERROR: out/node is a mount point, which unpack cannot replace");
    row("a mount point", mountPoint);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Case killed = make(u, Fault::Signal, 0);
        killed.signal = signal;
        row(QStringLiteral("SIG%1 as a file of the folder is synced").arg(signalName(signal)), killed);
    }

    Case same = make(Writer::Unwrap, Fault::SameFile, -20);
    same.message = QStringLiteral("ERROR: -o and --version-json name the same file");
    row("--version-json names the same file", same);
    same.fault = Fault::SameFileLink;
    row("--version-json names a link to the same file", same);

    Case trimmed = make(Writer::Infuse, Fault::Trimmed, 0, "node");
    trimmed.message = QStringLiteral("文件保存在：\nout/node\n");
    row("blanks around the name", trimmed);

    Case unreadable = make(Writer::Pack, Fault::UnreadableItem, OpenError, "", ": Permission denied");
    unreadable.message = QStringLiteral("ERROR: Cannot read ");
    row("item file that may not be read", unreadable);
    unreadable.fault = Fault::UnreadableManifest;
    unreadable.errors = QStringLiteral("src/manifest.json: Permission denied");
    unreadable.message = QStringLiteral("ERROR: Cannot read src/manifest.json: Permission denied");
    row("manifest that may not be read", unreadable);
    Case fifoItem = make(Writer::Pack, Fault::FifoItem, -1);
    fifoItem.message = QStringLiteral(" is not a regular file");
    row("item file that is a FIFO", fifoItem);
}

void tst_writer_faults::faults()
{
    QFETCH(Case, c);
    const bool root = unprivileged_user::isRoot();

    // base/work holds the inputs and, in work/out, the output's surroundings;
    // base/outside is what a link may lead to.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(::chmod(encoded(base.path()).constData(), 0755) == 0);
    const QString work = base.filePath("work");
    const QString outside = base.filePath("outside");
    QVERIFY(QDir().mkpath(work + "/out") && QDir().mkpath(outside));
    QVERIFY(makeInputs(work));
    QVERIFY(writeFile(outside + "/secret", "outside the folder\n"));
    const QString outDir = work + "/out";
    const QString outNode = "out/" + c.name;
    const QString node = outDir + "/" + c.name;
    const Writer writer = c.writer;

    QString runFolder = work;
    QStringList arguments = argumentsFor(writer, outNode);
    bool asNobody = false;
    qint64 fileSizeLimit = -1;
    Mount mount;
    QProcess reader;
    // Files of the helpers lie outside the tree under watch.
    QTemporaryDir helperDir;
    const QString received = helperDir.filePath("received");
    switch (c.fault) {
    case Fault::None:
        break;
    case Fault::FullFileSystem:
        if (!root)
            QSKIP("root only: a full file system is a tmpfs mount of the test's own, and only root may mount");
        QVERIFY2(run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", outDir}),
                 "root could not mount a tmpfs: the full file system case cannot run");
        mount.point = outDir;
        if (writer != Writer::Unpack)
            QVERIFY(writeFile(node, OldBytes));
        QVERIFY(fill(outDir));
        break;
    case Fault::FileSizeLimit:
        // Below every output, the version information's too.
        fileSizeLimit = 100;
        if (writer != Writer::Unpack)
            QVERIFY(writeFile(node, OldBytes));
        break;
    case Fault::Device:
        QCOMPARE(::mknod(encoded(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        break;
    case Fault::Fifo:
    case Fault::ClosedPipe:
        QCOMPARE(::mkfifo(encoded(node).constData(), 0600), 0);
        // A file, not a pipe to this process, which reads nothing while it waits.
        reader.setStandardOutputFile(received);
        if (c.fault == Fault::Fifo)
            reader.start(QStringLiteral("cat"), {node});
        else
            reader.start(QStringLiteral("head"), {"-c", "1", node});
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
        asNobody = root && c.fault == Fault::ReadOnlyFile && writer != Writer::Unpack;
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
    case Fault::SetIdOfOtherUser:
        QVERIFY(writeFile(node, OldBytes));
        QCOMPARE(::chown(encoded(node).constData(), nobodyUser(), nobodyGroup()), 0);
        QCOMPARE(::chmod(encoded(node).constData(), 04755), 0);
        break;
    case Fault::SetIdAsOtherUser:
        QVERIFY(writeFile(node, OldBytes));
        asNobody = true;
        break;
    case Fault::Signal:
    case Fault::SignalAtName:
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty(),
                 "strace is needed (scripts/install-deps.sh installs it)");
        if (writer != Writer::Unpack)
            QVERIFY(writeFile(node, OldBytes));
        break;
    case Fault::Trimmed:
        arguments = argumentsFor(writer, "  " + outNode + " ");
        break;
    case Fault::PlantedLinks:
        QVERIFY(QDir().mkpath(node));
        QVERIFY(QFile::link(outside + "/secret", node + "/000_1_cfg.ini.bin"));
        QVERIFY(QFile::link(outside, node + "/sub"));
        break;
    case Fault::EmptyFolder:
        QVERIFY(QDir().mkpath(node));
        if (root)
            QCOMPARE(::chown(encoded(node).constData(), nobodyUser(), nobodyGroup()), 0);
        QCOMPARE(::chmod(encoded(node).constData(), 02700), 0);
        break;
    case Fault::CurrentFolder:
        QVERIFY(QDir().mkpath(node));
        runFolder = node;
        arguments = QStringList{"unpack", work + "/in.fw", "."};
        break;
    case Fault::MountPoint:
        if (!root)
            QSKIP("root only: a mount point is a tmpfs mount of the test's own, and only root may mount");
        QVERIFY(QDir().mkpath(node));
        QVERIFY2(run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", node}),
                 "root could not mount a tmpfs: the mount point case cannot run");
        mount.point = node;
        break;
    case Fault::SameFile:
        QVERIFY(writeFile(node, OldBytes));
        arguments << "--version-json" << "./" + outNode;
        break;
    case Fault::SameFileLink:
        QVERIFY(QFile::link(c.name, outDir + "/other"));
        arguments << "--version-json" << "out/other";
        break;
    case Fault::UnreadableItem:
    case Fault::UnreadableManifest: {
        const QStringList items = QDir(work + "/src").entryList({"*.bin"}, QDir::Files, QDir::Name);
        QVERIFY(!items.isEmpty());
        const QString file = work + "/src/" + (c.fault == Fault::UnreadableItem ? items.first() : "manifest.json");
        asNobody = root;
        if (asNobody)
            QVERIFY(unprivileged_user::handOver(work));
        QCOMPARE(::chmod(encoded(file).constData(), 0), 0);
        break;
    }
    case Fault::FifoItem: {
        const QStringList items = QDir(work + "/src").entryList({"*.bin"}, QDir::Files, QDir::Name);
        QVERIFY(!items.isEmpty());
        const QString file = work + "/src/" + items.last();
        QVERIFY(QFile::remove(file));
        QCOMPARE(::mkfifo(encoded(file).constData(), 0600), 0);
        break;
    }
    }
    if (asNobody && c.fault != Fault::UnreadableItem && c.fault != Fault::UnreadableManifest)
        QVERIFY(unprivileged_user::handOver(work));
    if (c.fault == Fault::SetIdAsOtherUser) {
        // root's program, open to all, in a folder of nobody's.
        QCOMPARE(::chown(encoded(node).constData(), 0, 0), 0);
        QCOMPARE(::chmod(encoded(node).constData(), 04777), 0);
    }

    const QMap<QString, QByteArray> before = snapshot(base.path());
    const zr_test_process::Result result =
        runWriter(c, runFolder, arguments, asNobody, fileSizeLimit, helperDir.filePath("trace"));
    if (reader.state() != QProcess::NotRunning && !reader.waitForFinished(30000))
        reader.kill();
    const QMap<QString, QByteArray> after = snapshot(base.path());
    ::chmod(encoded(outDir).constData(), 0755);

    const QString output = QString::fromUtf8(result.standardOutput);
    const QString errors = QString::fromUtf8(result.standardError);
    // With the payload on standard output the tool's lines go to standard error.
    const QString lines = writer == Writer::VersionJson ? errors : output;
    if (c.signal != 0) {
        QVERIFY2(result.crashed && result.signal == c.signal, result.reason());
    } else {
        QVERIFY2(result.exited(), result.reason());
        QCOMPARE(result.exitCode, console_text::exitCodeOf(c.result));
    }
    const bool success = lines.contains(successMarker(writer));
    QVERIFY2(success == (c.result == 0 && c.signal == 0), qPrintable(lines));
    if (!c.message.isEmpty())
        QVERIFY2(lines.contains(c.message), qPrintable(lines));
    if (!c.errors.isEmpty())
        QVERIFY2(errors.contains(c.errors), qPrintable(errors));
    else if (writer != Writer::VersionJson)
        QCOMPARE(errors, QString()); // success, or a refusal of the tool's own: nothing on standard error

    // Every node stays as it was, but the one the writer was asked to write;
    // temporary files and folders would show up as new nodes.
    QMap<QString, QByteArray> expected = before;
    QMap<QString, QByteArray> actual = after;
    if (!c.changed.isEmpty()) {
        const QString path = "work/out/" + (c.changed == QLatin1String("target") ? QStringLiteral("target") : c.name);
        QVERIFY2(actual.contains(path), qPrintable(path));
        const QByteArray got = actual.take(path);
        expected.remove(path);
        if (writer == Writer::Unpack) {
            QVERIFY2(got.startsWith("dir"), got.constData());
            QVERIFY(actual.contains(path + "/manifest.json"));
            for (const QString &name : actual.keys()) {
                if (name.startsWith(path + "/"))
                    actual.remove(name);
            }
        } else {
            QVERIFY2(got.endsWith(":" + referenceOutput.value(int(writer))), got.left(60).constData());
        }
        if (!c.nodeState.isEmpty())
            QVERIFY2(got.startsWith(c.nodeState), got.left(60).constData());
    }
    QCOMPARE(actual.keys(), expected.keys());
    for (const QString &name : expected.keys())
        QVERIFY2(actual.value(name) == expected.value(name), qPrintable(name));

    if (c.fault == Fault::Fifo)
        QCOMPARE(readFile(received), referenceOutput.value(int(writer)));
}

QTEST_GUILESS_MAIN(tst_writer_faults)
#include "tst_writer_faults.moc"
