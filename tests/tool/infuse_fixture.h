#pragma once

// The add-file tool seen from outside: a working directory of input files,
// a runner that starts the built tool there, and read-back helpers.
// Shared by the command tests.

#include "console_text.h"
#include "fv_reference.h"
#include "fw_test_image.h"
#include "unprivileged_user.h"
#include "zr_crypto.h"
#include "zr_fv.h"
#include "zr_fw.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace infuse_fixture {

// ---- Files of the working directory ----

inline const QByteArray &previousOutput()
{
    static const QByteArray bytes("previous output file: must survive every failed run\n");
    return bytes;
}

inline QByteArray addData() { return fw_test_image::pattern(3000, 42); }
inline QByteArray containerPayload() { return fw_test_image::pattern(2000, 43); }

// Version information of a container: build time (seconds since
// 2016-01-01 UTC, late enough to be accepted), then the version text.
inline QByteArray containerVersionInfo()
{
    QByteArray info(4, '\0');
    qToLittleEndian<quint32>(250000000u, info.data());
    info += "V2.7.1 release";
    info += QByteArray(2, '\0');
    return info;
}

// A version-tagged container with a version entry and a payload entry.
inline QByteArray container(const QByteArray &versionInfo, const QByteArray &payload)
{
    return fv_reference::withVersionAndPayload(payload, versionInfo).build();
}

inline QByteArray inputImage()
{
    static const QByteArray image = fw_test_image::buildMixedImage();
    return image;
}

// The mixed image plus an item of the default type 251 named "add.bin".
inline QByteArray inputImageWith251()
{
    zr_fw fw;
    fw_test_image::applyOptions(fw, fw_test_image::Options());
    fw_test_image::addMixedItems(fw);
    fw.addFileItem(251, QStringLiteral("add.bin"), fw_test_image::pattern(64, 44), 0);
    fw.package();
    return fw.image();
}

// The mixed image under header version 5, every CRC and the size valid.
inline QByteArray newerFormatImage()
{
    const quint16 key = fw_test_image::Options().key;
    return fw_test_image::editHeader(inputImage(), key, [](QByteArray &header) {
        zr_fw_layout::writeLE<quint16>(header, zr_fw_layout::HeaderVersionOffset, 5);
    });
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names of exactly 16 and 17 characters, and multi-byte names.
const char *const FileName16 = "file_sixteen.bin";
const char *const FileName17 = "file_17_chars.bin";
inline QString longUtf8FileName() { return QStringLiteral("固件文件名字.bin"); } // 10 chars, 22 bytes
inline QString shortUtf8FileName() { return QStringLiteral("固件.bin"); }          // 6 chars, 10 bytes

// Fills dir with the input files every run may use. Returns false when a
// file could not be made.
inline bool populate(const QString &dir)
{
    const QDir d(dir);
    return writeFile(d.filePath("in.fw"), inputImage()) && writeFile(d.filePath("in251.fw"), inputImageWith251())
        && writeFile(d.filePath("new.fw"), newerFormatImage())
        && writeFile(d.filePath("bad.fw"), fw_test_image::pattern(4096, 45))
        && writeFile(d.filePath("add.bin"), addData()) && writeFile(d.filePath("empty.dat"), QByteArray())
        && writeFile(d.filePath(FileName16), addData()) && writeFile(d.filePath(FileName17), addData())
        && writeFile(d.filePath(longUtf8FileName()), addData())
        && writeFile(d.filePath(shortUtf8FileName()), addData())
        && writeFile(d.filePath("container.bin"), container(containerVersionInfo(), containerPayload()))
        && writeFile(d.filePath("out.fw"), previousOutput()) && d.mkpath("subdir");
}

inline QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// ---- Running the tool ----

struct RunOptions
{
    bool trace = false;          // ZR_TRACE_LOG=1 in the child's environment
    qint64 fileSizeLimit = -1;   // RLIMIT_FSIZE of the child, -1 for none
    qint64 addressSpaceLimit = -1; // RLIMIT_AS of the child, -1 for none
    bool asNobody = false;       // a copy of the tool runs as nobody (workDir handed over to it)
};

struct Run
{
    bool finished = false;
    int exitCode = -1; // low 8 bits, as the system reports it
    QString output;    // standard output, decoded as UTF-8
    QByteArray errors;
};

// A QProcess that can cap the size of files its child writes and the
// memory it may map. SIGXFSZ is ignored in the child, so a write past the
// cap fails instead of killing it.
class LimitedProcess : public QProcess
{
public:
    qint64 fileSizeLimit = -1;
    qint64 addressSpaceLimit = -1;

#ifdef Q_OS_UNIX
protected:
    void setupChildProcess() override
    {
        if (fileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            setLimit(RLIMIT_FSIZE, fileSizeLimit);
        }
        if (addressSpaceLimit >= 0)
            setLimit(RLIMIT_AS, addressSpaceLimit);
    }

private:
    // glibc types the resource as its own enum, other systems as int.
    template <typename Resource>
    static void setLimit(Resource resource, qint64 value)
    {
        struct rlimit limit;
        limit.rlim_cur = rlim_t(value);
        limit.rlim_max = rlim_t(value);
        ::setrlimit(resource, &limit);
    }
#endif // Windows has no such caps: the cases that need them say so
};

inline Run runInfuse(const QString &workDir, const QStringList &args, const RunOptions &options = RunOptions())
{
    LimitedProcess process;
    process.fileSizeLimit = options.fileSizeLimit;
    process.addressSpaceLimit = options.addressSpaceLimit;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    env.remove("ZR_TRACE_LOG");
    if (options.trace)
        env.insert("ZR_TRACE_LOG", "1");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QTemporaryDir toolDir;
    if (options.asNobody) {
        // The build folder need not be readable by nobody: it runs a copy.
        const QString copy = unprivileged_user::copyProgram(QStringLiteral(ZR_INFUSE_PATH), toolDir.path());
        unprivileged_user::handOver(toolDir.path());
        process.start(QStringLiteral("setpriv"), unprivileged_user::asNobody(copy, args));
    } else {
        process.start(QStringLiteral(ZR_INFUSE_PATH), args);
    }
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        run.errors = console_text::utf8(process.readAllStandardError());
        return run;
    }
    run.finished = true;
    run.exitCode = process.exitCode();
    run.output = console_text::decode(process.readAllStandardOutput());
    run.errors = console_text::utf8(process.readAllStandardError());
    return run;
}

// The exit status the system reports for a command result.
inline int exitStatus(int result) { return console_text::exitCodeOf(result); }

// ---- The tool's texts, as a user sees them ----

inline QString failure(const QString &message) { return message + QLatin1Char('\n'); }
inline QString fwBadFormat() { return failure(QStringLiteral("错误：fw文件格式错误，请选择正确的FW文件.\n")); }
inline QString saveFailed(int code)
{
    return failure(QStringLiteral("错误：保存FW文件失败，错误号：%1\n").arg(code));
}
inline QString addFileEmpty(const QString &name)
{
    return failure(QStringLiteral("错误：-add指定的文件内容为空：%1").arg(name));
}
inline QString saved(const QString &path)
{
    return failure(QStringLiteral("重新生成FW文件成功，文件保存在：\n%1\n").arg(path));
}

} // namespace infuse_fixture
