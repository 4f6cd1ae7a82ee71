#pragma once

#include "zr_error.h"
#include "zr_platform_file.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QFile>
#include <QString>

// A QFile with an error record and whole-file helpers. It can also hold a
// native file handle, shared between holders by a reference count; while
// one is attached, the low-level device operations go straight to it and
// failures record the native error number with an English text.
class ZR_File : public QFile, public zr_error
{
    Q_OBJECT

public:
    enum OpenFlags { OPEN_READ = 1, OPEN_READ_WRITE = 2, CREATE_READ_WRITE = 3 };
    Q_ENUM(OpenFlags)
    enum ShareFlags { SHARE_NONE = 0, SHARE_READ = 1, SHARE_READ_WRITE = 2 };
    Q_ENUM(ShareFlags)

    explicit ZR_File(QObject *parent = nullptr);
    ~ZR_File() override;

    // Whole-file operations. Each sets the error code (0 on success); the
    // error text changes only on failure.
    QByteArray readFile(const QString &fileName);
    int writeFile(const QByteArray &data, const QString &fileName, bool relativeToAppDir);
    QByteArray readFromDevice(QFile *device);
    int writeToDevice(const QByteArray &data, QFile *device);

    // Input that may have no size: pipes, FIFOs, kernel files, standard
    // input. openStandardInput() opens file on standard input in binary
    // mode on every system; readToEnd() reads an open device to its end,
    // giving TooLarge (no data; reason says how much was read, for the
    // caller's message) past maxSize bytes and Failed with the device's
    // reason on a read error.
    enum class StreamRead { Ok, TooLarge, Failed };
    static bool openStandardInput(QFile &file);
    static StreamRead readToEnd(QIODevice &device, qint64 maxSize, QByteArray &data, QString &reason);

    // Opens fileName as a native handle and attaches it with a shared count
    // of 1; the device is then open (read-only for OPEN_READ, read-write
    // otherwise). CREATE_READ_WRITE creates a missing file and keeps an
    // existing one. On POSIX systems the share flags are ignored.
    bool openHandle(const QString &fileName, OpenFlags openFlags, ShareFlags shareFlags);
    // Makes this closed file another holder of holder's handle (the count
    // goes up by one), open in the same mode. The handle is closed when the
    // last holder closes or is destroyed. Not for a holder that another
    // thread is closing at the same moment.
    bool shareHandle(const ZR_File &holder);
    bool hasHandle() const;

    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool resize(qint64 newSize) override;
    // QFileDevice's versions ask its file engine, which a handle does not have.
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 readLineData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    int recordWriteFailure(const QString &fileName, qint64 written, qint64 length);
    bool attachHandle(zr_platform::FileHandle newHandle, QAtomicInt *count, const QString &fileName,
                      OpenMode mode);
    void releaseHandle();

    zr_platform::FileHandle handle = zr_platform::InvalidFileHandle;
    QAtomicInt *sharedCount = nullptr;
};

// A stream that can be read only once and only in order (a pipe, a FIFO,
// standard input, a kernel file that reports no size), copied to its end
// into a temporary file so that it can be read at offsets and twice. The
// copy has no name where the file system allows it (O_TMPFILE); elsewhere
// it has a hidden name beside the output (ZR_OutputFile::temporaryPath()),
// which goes as soon as the copy is open for reading where the system
// allows that (POSIX), otherwise when this object goes, and which the
// signal guard removes if the process is stopped first.
class ZR_SpoolFile
{
public:
    ZR_SpoolFile() = default;
    ~ZR_SpoolFile();
    ZR_SpoolFile(const ZR_SpoolFile &) = delete;
    ZR_SpoolFile &operator=(const ZR_SpoolFile &) = delete;

    enum class Result { Ok, TooLarge, Failed };
    // Copies input to its end into a new file beside qsTarget (a file
    // path; only its folder is used). TooLarge past maxSize bytes (reason
    // says how many were read, for the caller's message); Failed with the
    // system's reason when the input cannot be read or the copy written.
    Result spool(QIODevice &input, const QString &qsTarget, qint64 maxSize, QString &reason);
    qint64 size() const { return i64Size; }
    // The path that opens the copy for reading, while this object lives.
    QString readPath() const;
    // Tells that the copy is open for reading: its name is no longer needed.
    void opened();

private:
    void finish();

    zr_platform::FileHandle handle = zr_platform::InvalidFileHandle;
    QString qsName; // empty while the copy has none
    int i32Guard = -1;
    qint64 i64Size = 0;
};
