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
#include "zr_test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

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

// The mixed image plus an item of type 52 named "res52.bin".
inline QByteArray inputImageWith52()
{
    zr_fw fw;
    fw_test_image::applyOptions(fw, fw_test_image::Options());
    fw_test_image::addMixedItems(fw);
    fw.addFileItem(52, QStringLiteral("res52.bin"), fw_test_image::pattern(80, 47), 0);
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
        && writeFile(d.filePath("in52.fw"), inputImageWith52())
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
    bool trace = false;            // ZR_TRACE_LOG=1 in the child's environment (environment may say otherwise)
    qint64 fileSizeLimit = -1;     // RLIMIT_FSIZE of the child, -1 for none
    // SIGXFSZ as the child gets it: at its default, as from a user's shell,
    // unless a row says otherwise.
    zr_test_process::Disposition fileSizeSignal = zr_test_process::Disposition::Default;
    qint64 addressSpaceLimit = -1; // RLIMIT_AS of the child, -1 for none
    bool asNobody = false;         // a copy of the tool runs as nobody (workDir handed over to it)
    QString lang;                  // LANG of the child in place of the suite's LC_ALL, if set
    QMap<QString, QString> environment; // further variables of the child
    QStringList under;             // a program and its arguments that run the tool (strace ...)
    int timeoutMs = 120000;        // past it the child counts as hung
};

struct Run
{
    bool finished = false; // ran to a normal exit; otherwise errors says why
    int exitCode = zr_test_process::NoExitCode; // in full, as the system reports it
    QString output;        // standard output, decoded
    QByteArray errors;     // standard error, as UTF-8
};

// The tool's texts name the program as it was started, "zr_infuse.exe" on Windows.
inline QString programName() { return QFileInfo(QStringLiteral(ZR_INFUSE_PATH)).fileName(); }

inline Run runInfuse(const QString &workDir, const QStringList &args, const RunOptions &options = RunOptions())
{
    zr_test_process::Options child;
    child.fileSizeLimit = options.fileSizeLimit;
    child.fileSizeSignal = options.fileSizeSignal;
    child.addressSpaceLimit = options.addressSpaceLimit;
    child.timeoutMs = options.timeoutMs;
    child.environment.insert("LC_ALL", "C.UTF-8");
    if (!options.lang.isEmpty()) {
        child.environment.remove("LC_ALL");
        child.environment.remove("LC_MESSAGES");
        child.environment.remove("LANGUAGE");
        child.environment.insert("LANG", options.lang);
    }
    child.environment.remove("ZR_TRACE_LOG");
    if (options.trace)
        child.environment.insert("ZR_TRACE_LOG", "1");
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        child.environment.insert(it.key(), it.value());
    child.workingDirectory = workDir;
    QTemporaryDir toolDir;
    zr_test_process::Result result;
    if (options.asNobody) {
        // The build folder need not be readable by nobody: it runs a copy.
        const QString copy = unprivileged_user::copyProgram(QStringLiteral(ZR_INFUSE_PATH), toolDir.path());
        unprivileged_user::handOver(toolDir.path());
        result = zr_test_process::run(QStringLiteral("setpriv"), unprivileged_user::asNobody(copy, args), child);
    } else if (!options.under.isEmpty()) {
        result = zr_test_process::run(options.under.first(),
                                      options.under.mid(1) + QStringList{QStringLiteral(ZR_INFUSE_PATH)} + args, child);
    } else {
        result = zr_test_process::run(QStringLiteral(ZR_INFUSE_PATH), args, child);
    }
    Run run;
    run.finished = result.exited();
    run.exitCode = result.exitCode;
    run.output = result.output();
    run.errors = run.finished ? result.errors().toUtf8() : QByteArray(result.reason());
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
