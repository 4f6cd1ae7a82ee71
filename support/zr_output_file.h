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
// it was and the temporary file is removed. The replacement keeps the old
// file's mode bits (read-only and set-id included, where the system allows);
// owner and hard links are not kept, since the file is a new one.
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

    // Whole buffer through the same rules: 0, the Qt file error number when
    // the output cannot be opened, -4 when it cannot be written whole. The
    // error text, when asked for, is errorString().
    static int writeWhole(const QString &qsPath, const QByteArray &qbaData, QString *qsError);

private:
    enum class Mode { Closed, Replace, InPlace };

    bool fail(int i32Code, int nativeError);
    bool failWith(int i32Code, const QString &qsText);
    bool openReplacing(const QString &qsTarget, quint32 u32Mode);
    bool openInPlace(zr_platform::FileHandle newHandle, int nativeError);
    void closeHandle();

    QString qsPath;
    bool toStandardOutput = false;
    Mode mode = Mode::Closed;
    zr_platform::FileHandle handle = zr_platform::InvalidFileHandle;
    QString qsTargetPath; // the file the temporary file replaces (links resolved)
    QString qsTempPath;
    quint32 u32KeptMode = 0;
    qint64 i64Written = 0;
    int i32Error = 0;
    QString qsReason;
    QByteArray qbaCopyBuffer; // reused by copyFrom when the system cannot copy
};
