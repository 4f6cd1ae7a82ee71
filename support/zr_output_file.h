#pragma once

#include "zr_platform_file.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// One output file, written whole or not at all.
//
// A regular file (or a missing one) is written to a temporary file beside
// it, which replaces it only once every byte is synced to disk; on any
// failure, or when the object goes without commit(), the old file stays as
// it was and the temporary file is removed. The temporary file has no name
// where the file system allows it (so even a killed process leaves none);
// elsewhere it has a hidden name that always fits beside the target, and
// SIGTERM, SIGINT and SIGHUP remove it before the process ends. While an
// output is open, a file-size limit or a pipe without a reader makes a
// write fail with the system's reason instead of killing the process
// (zr_platform_output_guard.h).
//
// The replacement keeps the old file's mode bits (read-only included).
// Where the system allows (as root) it also keeps the old owner and group;
// otherwise it is the writer's, and then it carries no set-user-ID or
// set-group-ID bit unless its owner and group equal the old file's. Hard
// links to the old file keep the old content: the file is a new one.
//
// A symbolic link stays a link: the file it leads to is written. A link
// loop, a directory, or a folder that cannot be written is an error.
//
// Devices, FIFOs, sockets and the process's own streams ("/dev/stdout",
// "/dev/fd/N") are written in place and never replaced: they have no
// content to keep, and a file renamed over them would replace the node.
class ZR_OutputFile
{
public:
    // Marks the constructor that writes to the process's standard output.
    struct StandardOutput {};

    explicit ZR_OutputFile(const QString &qsPath);
    explicit ZR_OutputFile(StandardOutput);
    ~ZR_OutputFile(); // discards an output not committed

    ZR_OutputFile(const ZR_OutputFile &) = delete;
    ZR_OutputFile &operator=(const ZR_OutputFile &) = delete;

    // False: errorCode() is the Qt file error number (QFileDevice::OpenError).
    bool open();

    // Appends the bytes. False: errorCode() is -4.
    bool write(const char *data, qint64 len);
    bool write(const QByteArray &data);

    // True for a regular file written beside its target, where writeAt()
    // may fill in bytes already appended (or leave a hole to be filled).
    bool seekable() const;
    bool writeAt(qint64 offset, const char *data, qint64 len);

    // Copies len bytes of an open input file, from inputOffset, to the end
    // of the output; inside the system where it allows, else through one
    // reused buffer. The input's own position is left alone where the
    // system can read at an offset. False: errorCode() is -4.
    bool copyFrom(QFileDevice &input, qint64 inputOffset, qint64 len);

    // Regular files: mode, sync, rename into place. In place: the bytes are
    // already handed over; the handle is closed. False: errorCode() is -4
    // and the old file is as it was.
    bool commit();

    // Drops what was written (a regular file's old content stays).
    void discard();

    bool isOpen() const { return handle != zr_platform::InvalidFileHandle; }
    const QString &path() const { return qsPath; }
    qint64 bytesWritten() const { return i64Written; }

    int errorCode() const { return i32Error; }
    // "<path>: <reason>"
    QString errorString() const;
    // The system's reason alone, such as "No space left on device".
    const QString &reason() const { return qsReason; }

    // The whole buffer opened, written and committed in one call: 0, the Qt
    // file error number when the output cannot be opened, -4 when it cannot
    // be written whole (reason() and bytesWritten() tell more). Every
    // whole-file write of the tools goes through here.
    int writeWhole(const QByteArray &qbaData);
    // The same for a path; the error text, when asked for, is errorString().
    static int writeWhole(const QString &qsPath, const QByteArray &qbaData, QString *qsError);

    // "-" and the names of the process's standard output ("/dev/stdout",
    // "/dev/fd/1" and links to them).
    static bool isStandardOutput(const QString &qsPath);
    // Whether two output paths lead to one file: the same standard stream,
    // the same existing file (through links or other spellings), or the
    // same name in the same folder.
    static bool sameFile(const QString &qsFirst, const QString &qsSecond);

    // A hidden name beside qsTarget, ".<name>.<tag>-<random>", whose name
    // part is cut short where needed so that it always fits the system's
    // 255-byte limit. The one maker of temporary names for outputs.
    static QString temporaryPath(const QString &qsTarget, const QString &qsTag);
    // The mode a replacement of a node with u32Mode gets: set-id bits only
    // when it has the old owner and group.
    static quint32 keptMode(quint32 u32Mode, bool bOwnerAndGroupKept);

    // Tests turn unnamed temporary files off to run the named kind on a file
    // system that has both.
    static void setUnnamedTemporaries(bool bAllowed);

private:
    enum class Mode { Closed, Replace, InPlace };

    bool fail(int i32Code, int nativeError);
    bool failWith(int i32Code, const QString &qsText);
    bool openTarget();
    bool openReplacing(const QString &qsTarget);
    bool openInPlace(zr_platform::FileHandle newHandle, int nativeError);
    bool keepOwnerAndMode();
    bool nameUnnamed(int *nativeError);
    void closeHandle();
    void endOutput();

    QString qsPath;
    bool toStandardOutput = false;
    bool outputBegun = false;  // the signal set-up of an open output is in force
    Mode mode = Mode::Closed;
    zr_platform::FileHandle handle = zr_platform::InvalidFileHandle;
    QString qsTargetPath; // the file the temporary file replaces (links resolved)
    QString qsTempPath;   // empty while the temporary file has no name
    int i32TempGuard = -1;
    bool bTargetExisted = false;
    quint32 u32OldMode = 0;
    quint32 u32OldOwner = 0;
    quint32 u32OldGroup = 0;
    qint64 i64Written = 0;
    int i32Error = 0;
    QString qsReason;
    QByteArray qbaCopyBuffer; // reused by copyFrom when the system cannot copy
};
