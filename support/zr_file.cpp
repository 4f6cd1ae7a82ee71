#include "zr_file.h"

#include "zr_output_file.h"
#include "zr_platform_console.h"
#include "zr_platform_memory.h"
#include "zr_platform_output.h"
#include "zr_platform_output_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <limits>
#include <new>

namespace {

// The largest content a QByteArray holds, less its header; larger files are
// refused without allocating anything.
constexpr qint64 MaxReadSize = std::numeric_limits<int>::max() - 64;

// Writes all of data at the device's position and pushes it out of the
// device's buffer; returns the bytes written, -1 when the write or the flush
// failed.
qint64 writeAndFlush(const QByteArray &data, QFileDevice *device)
{
    qint64 written = device->write(data);
    // A buffered file accepts small writes into memory; a full disk only shows
    // when the bytes go out, so push them out before reporting success.
    if (written == data.size() && !(device->openMode() & QIODevice::Unbuffered) && !device->flush())
        written = -1;
    return written;
}

} // namespace

ZR_File::ZR_File(QObject *parent)
    : QFile(parent)
{
}

ZR_File::~ZR_File()
{
    // Without a handle QFile's destructor closes the file.
    if (hasHandle())
        releaseHandle();
}

QByteArray ZR_File::readFile(const QString &fileName)
{
    i32ErrorCode = 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(file.error(), file.errorString());
        return QByteArray();
    }
    QByteArray data = readFromDevice(&file);
    file.close();
    return data;
}

QByteArray ZR_File::readFromDevice(QFile *device)
{
    i32ErrorCode = 0;
    device->seek(0);
    const qint64 size = device->size();
    QByteArray data;
    if (size == 0) {
        // Files that report no size (pipes, kernel files) may still have
        // content; read them to their end.
        data = device->readAll();
    } else if (size > 0 && size <= MaxReadSize) {
        // One buffer of the file's size, advised before its first write: on
        // large files the first touch of fresh pages is most of the cost.
        try {
            data = QByteArray(int(size), Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            data = QByteArray();
        }
        qint64 got = 0;
        if (!data.isEmpty()) {
            zr_platform::adviseLargeBuffer(data.data(), size_t(size));
            while (got < size) {
                const qint64 n = device->read(data.data() + got, size - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        data.truncate(int(got));
    }
    if (data.size() != device->size()) {
        setError(-3, tr("ERROR: Failed to read data from file(%1), file size=%2, length of data=%3")
                         .arg(device->fileName(), QString::number(device->size()),
                              QString::number(data.size())));
        return QByteArray();
    }
    return data;
}

bool ZR_File::openStandardInput(QFile &file)
{
    zr_platform::useBinaryStandardInput();
    // The file number, not the stdio stream: on Windows Qt takes a read
    // after a stream's end as an error, so the read that sees the end of a
    // pipe would fail.
    return file.open(0, QIODevice::ReadOnly);
}

ZR_File::StreamRead ZR_File::readToEnd(QIODevice &device, qint64 maxSize, QByteArray &data, QString &reason)
{
    constexpr qint64 Chunk = 1024 * 1024;
    constexpr qint64 FirstStep = 4096;
    data.clear();
    // The first read fits what the device says it holds (one more byte
    // finds its end), and each next one doubles up to a chunk: many small
    // files cost no fresh megabyte each.
    const qint64 known = device.isSequential() ? -1 : device.size() - device.pos();
    qint64 step = qBound<qint64>(FirstStep, known + 1, Chunk);
    for (;;) {
        if (data.size() > maxSize - step) {
            reason = QStringLiteral("more than %1 bytes").arg(data.size());
            data.clear();
            return StreamRead::TooLarge;
        }
        const int at = data.size();
        data.resize(at + int(step));
        const qint64 n = device.read(data.data() + at, step);
        if (n < 0) {
            reason = device.errorString();
            data.clear();
            return StreamRead::Failed;
        }
        data.resize(at + int(n));
        if (n == 0) // a blocking read gives nothing only at the end
            break;
        step = qMin(step * 2, Chunk);
    }
    data.squeeze();
    return StreamRead::Ok;
}

int ZR_File::writeToDevice(const QByteArray &data, QFile *device)
{
    i32ErrorCode = 0;
    const qint64 written = writeAndFlush(data, device);
    if (written != data.size())
        return recordWriteFailure(device->fileName(), written, data.size());
    return 0;
}

int ZR_File::recordWriteFailure(const QString &fileName, qint64 written, qint64 length)
{
    return setError(-4, tr("ERROR: Failed to write data to file(%1), bytes of written=%2, length of data=%3")
                            .arg(fileName, QString::number(written), QString::number(length)));
}

int ZR_File::writeFile(const QByteArray &data, const QString &fileName, bool relativeToAppDir)
{
    QString path = fileName;
    if (relativeToAppDir && QDir::isRelativePath(fileName))
        path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;

    // Whole or not at all: the update check replaces program files this way.
    ZR_OutputFile output(path);
    const int result = output.writeWhole(data);
    if (result == 0) {
        i32ErrorCode = 0;
        return 0;
    }
    if (result != -4) {
        setError(result, output.reason());
        return -6;
    }
    return recordWriteFailure(path, -1, data.size());
}

bool ZR_File::openHandle(const QString &fileName, OpenFlags openFlags, ShareFlags shareFlags)
{
    if (isOpen()) {
        setError(QFileDevice::OpenError, tr("ERROR: File(%1) is already open").arg(this->fileName()));
        return false;
    }

    zr_platform::FileAccess access;
    OpenMode mode = QIODevice::ReadWrite;
    switch (openFlags) {
    case OPEN_READ:
        access = zr_platform::FileAccess::Read;
        mode = QIODevice::ReadOnly;
        break;
    case OPEN_READ_WRITE:
        access = zr_platform::FileAccess::ReadWrite;
        break;
    case CREATE_READ_WRITE:
        access = zr_platform::FileAccess::CreateReadWrite;
        break;
    default:
        setError(QFileDevice::OpenError, tr("ERROR: Invalid open flags=%1").arg(int(openFlags)));
        return false;
    }

    zr_platform::FileSharing sharing;
    switch (shareFlags) {
    case SHARE_NONE:
        sharing = zr_platform::FileSharing::None;
        break;
    case SHARE_READ:
        sharing = zr_platform::FileSharing::Read;
        break;
    case SHARE_READ_WRITE:
        sharing = zr_platform::FileSharing::ReadWrite;
        break;
    default:
        setError(QFileDevice::OpenError, tr("ERROR: Invalid share flags=%1").arg(int(shareFlags)));
        return false;
    }

    const zr_platform::FileHandle newHandle = zr_platform::openFile(fileName, access, sharing);
    if (newHandle == zr_platform::InvalidFileHandle) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, tr("ERROR: Failed to open file(%1), error=%2").arg(fileName, QString::number(nativeError)));
        return false;
    }
    i32ErrorCode = 0;
    return attachHandle(newHandle, new QAtomicInt(1), fileName, mode);
}

bool ZR_File::shareHandle(const ZR_File &holder)
{
    if (isOpen()) {
        setError(QFileDevice::OpenError, tr("ERROR: File(%1) is already open").arg(fileName()));
        return false;
    }
    if (!holder.hasHandle()) {
        setError(QFileDevice::OpenError, tr("ERROR: No file handle to share"));
        return false;
    }
    i32ErrorCode = 0;
    holder.sharedCount->ref();
    return attachHandle(holder.handle, holder.sharedCount, holder.fileName(),
                        holder.openMode() & QIODevice::ReadWrite);
}

bool ZR_File::attachHandle(zr_platform::FileHandle newHandle, QAtomicInt *count, const QString &fileName,
                           OpenMode mode)
{
    setFileName(fileName); // for error texts; the handle, not the name, is used from here on
    handle = newHandle;
    sharedCount = count;
    // Unbuffered: QIODevice's read buffer would run ahead of the native file
    // pointer, and every read and write must reach readData/writeData.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void ZR_File::releaseHandle()
{
    // This holder lets go of the handle whether or not it is the last one, so
    // a second close() cannot take a count that belongs to another holder.
    const zr_platform::FileHandle oldHandle = handle;
    QAtomicInt *count = sharedCount;
    handle = zr_platform::InvalidFileHandle;
    sharedCount = nullptr;
    if (!count->deref()) {
        zr_platform::closeFile(oldHandle);
        delete count;
    }
    QIODevice::close();
}

bool ZR_File::hasHandle() const
{
    return handle != zr_platform::InvalidFileHandle;
}

bool ZR_File::open(OpenMode mode)
{
    return QFile::open(mode);
}

void ZR_File::close()
{
    if (hasHandle())
        releaseHandle();
    else
        QFile::close();
}

qint64 ZR_File::pos() const
{
    return QFile::pos();
}

qint64 ZR_File::size() const
{
    if (hasHandle())
        return zr_platform::fileSize(handle);
    return QFile::size();
}

bool ZR_File::seek(qint64 pos)
{
    if (!hasHandle())
        return QFile::seek(pos);
    if (!zr_platform::seekFile(handle, pos)) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, tr("ERROR: Failed to seek file, error=%1").arg(nativeError));
        return false;
    }
    return QIODevice::seek(pos);
}

bool ZR_File::atEnd() const
{
    if (hasHandle())
        return QIODevice::atEnd();
    return QFile::atEnd();
}

qint64 ZR_File::readData(char *data, qint64 maxlen)
{
    if (!hasHandle())
        return QFile::readData(data, maxlen);
    const qint64 bytesRead = zr_platform::readFile(handle, data, maxlen);
    if (bytesRead < 0) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, tr("ERROR: Failed to read file data, error=%1").arg(nativeError));
        return -1;
    }
    return bytesRead;
}

qint64 ZR_File::readLineData(char *data, qint64 maxlen)
{
    if (hasHandle())
        return QIODevice::readLineData(data, maxlen);
    return QFile::readLineData(data, maxlen);
}

qint64 ZR_File::writeData(const char *data, qint64 len)
{
    if (!hasHandle())
        return QFile::writeData(data, len);
    const qint64 bytesWritten = zr_platform::writeFile(handle, data, len);
    if (bytesWritten < 0) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, tr("ERROR: Failed to write data to file, error=%1").arg(nativeError));
        return -1;
    }
    return bytesWritten;
}

bool ZR_File::resize(qint64 newSize)
{
    if (!hasHandle())
        return QFile::resize(newSize);

    const QString failureText = tr("ERROR: Failed to resize file size, error=%1");
    if (!zr_platform::resizeFile(handle, newSize)) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, failureText.arg(nativeError));
        return false;
    }
    const qint64 actualSize = zr_platform::fileSize(handle);
    if (actualSize < 0) {
        const int nativeError = zr_platform::lastFileError();
        setError(nativeError, failureText.arg(nativeError));
        return false;
    }
    if (actualSize != newSize) {
        setError(-51, failureText.arg(-51));
        return false;
    }
    // Move the native file pointer as well as the device position: left past
    // the new end, the next write would land there and leave a hole.
    if (newSize < QIODevice::pos() && !seek(newSize))
        return false;
    return true;
}

ZR_SpoolFile::~ZR_SpoolFile()
{
    finish();
}

void ZR_SpoolFile::finish()
{
    if (handle != zr_platform::InvalidFileHandle) {
        zr_platform::closeFile(handle);
        handle = zr_platform::InvalidFileHandle;
    }
    if (!qsName.isEmpty()) {
        zr_platform::removeFile(qsName);
        qsName.clear();
    }
    if (i32Guard >= 0) {
        zr_platform::unguardPath(i32Guard);
        i32Guard = -1;
    }
}

ZR_SpoolFile::Result ZR_SpoolFile::spool(QIODevice &input, const QString &qsTarget, qint64 maxSize, QString &reason)
{
    finish();
    i64Size = 0;
    handle = zr_platform::createUnnamed(QFileInfo(qsTarget).absolutePath());
    if (handle == zr_platform::InvalidFileHandle) {
        constexpr int NameAttempts = 16;
        for (int attempt = 0; attempt < NameAttempts && handle == zr_platform::InvalidFileHandle; ++attempt) {
            const QString name = ZR_OutputFile::temporaryPath(qsTarget, QStringLiteral("spool"));
            // Guarded before it exists: a signal never leaves it behind.
            i32Guard = zr_platform::guardPath(name, false);
            handle = zr_platform::createExclusive(name);
            if (handle != zr_platform::InvalidFileHandle) {
                qsName = name;
                break;
            }
            const int error = zr_platform::lastFileError();
            zr_platform::unguardPath(i32Guard);
            i32Guard = -1;
            zr_platform::NodeInfo taken;
            if (!zr_platform::inspectPath(name, &taken) || taken.kind == zr_platform::NodeKind::Missing) {
                reason = zr_platform::errorText(error);
                return Result::Failed;
            }
        }
        if (handle == zr_platform::InvalidFileHandle) {
            reason = QStringLiteral("No free temporary file name");
            return Result::Failed;
        }
    }
    constexpr qint64 Chunk = 1024 * 1024;
    QByteArray buffer(int(Chunk), Qt::Uninitialized);
    for (;;) {
        const qint64 n = input.read(buffer.data(), Chunk);
        if (n < 0) {
            reason = input.errorString();
            finish();
            return Result::Failed;
        }
        if (n == 0) // a blocking read gives nothing only at the end
            break;
        if (n > maxSize - i64Size) {
            reason = QStringLiteral("more than %1 bytes").arg(maxSize);
            finish();
            return Result::TooLarge;
        }
        if (zr_platform::writeFile(handle, buffer.constData(), n) != n) {
            reason = zr_platform::errorText(zr_platform::lastFileError());
            finish();
            return Result::Failed;
        }
        i64Size += n;
    }
    // A named copy is opened again by its name, which Windows allows only
    // once this handle is closed; an unnamed one lives only through it.
    if (!qsName.isEmpty()) {
        zr_platform::closeFile(handle);
        handle = zr_platform::InvalidFileHandle;
    }
    return Result::Ok;
}

QString ZR_SpoolFile::readPath() const
{
    // An unnamed file is reached through its descriptor's entry, which
    // createUnnamed() makes sure of.
    if (qsName.isEmpty() && handle != zr_platform::InvalidFileHandle)
        return QStringLiteral("/proc/self/fd/%1").arg(qint64(handle));
    return qsName;
}

void ZR_SpoolFile::opened()
{
    if (handle != zr_platform::InvalidFileHandle) {
        zr_platform::closeFile(handle);
        handle = zr_platform::InvalidFileHandle;
    }
    // Removing an open file fails on Windows; it goes in finish() then.
    if (!qsName.isEmpty() && zr_platform::removeFile(qsName)) {
        qsName.clear();
        zr_platform::unguardPath(i32Guard);
        i32Guard = -1;
    }
}
