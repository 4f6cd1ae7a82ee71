#pragma once

#include <QByteArray>
#include <QFile>
#include <QSharedPointer>
#include <QString>

class ZR_SpoolFile;

// The bytes of an FW image being read: a byte array in memory, or one open
// file read in slices through one reused buffer. The reader and the writer
// of a run both read through the same open file, never by its path again,
// so whatever replaces the path meanwhile cannot slip into the output.
// Items that are only carried through keep a reference to their source
// instead of a copy of their bytes. Not for use by two threads at once.
class ZR_FW_SOURCE
{
public:
    static QSharedPointer<ZR_FW_SOURCE> fromBytes(const QByteArray &qbaBytes);
    // Null, with the system's reason, when the file cannot be opened or is
    // not a regular file (a pipe cannot be read at the offsets an image
    // needs).
    static QSharedPointer<ZR_FW_SOURCE> fromFile(const QString &qsPath, QString *qsReason);
    // The copy of a stream that spool holds, read as a file: the copy goes
    // with the last reference to the source (and to spool). Null, with
    // the reason, when it cannot be opened.
    static QSharedPointer<ZR_FW_SOURCE> fromSpool(const QSharedPointer<ZR_SpoolFile> &spool, QString *qsReason);

    ZR_FW_SOURCE(const ZR_FW_SOURCE &) = delete;
    ZR_FW_SOURCE &operator=(const ZR_FW_SOURCE &) = delete;

    qint64 size() const { return i64Size; }
    bool isFile() const { return bIsFile; }
    // The path the file was opened by; never read again, only compared.
    const QString &path() const { return qsPath; }

    // length bytes from offset, valid until the next call; null when they do
    // not lie inside the source or cannot be read. A file is read through a
    // buffer that grows to the largest length asked for, so callers ask for
    // slices.
    const char *read(qint64 offset, qint64 length);
    // The same into the caller's buffer, without the reused one.
    bool readInto(qint64 offset, qint64 length, char *out);
    // Reads [offset, offset + length) in slices of at most SliceSize, in
    // order, calling visit(bytes, at, n) for each (at counts from offset).
    // False when a read fails or visit returns false.
    template <typename Visit>
    bool readSlices(qint64 offset, qint64 length, Visit visit)
    {
        for (qint64 at = 0; at < length; at += SliceSize) {
            const qint64 n = length - at < SliceSize ? length - at : SliceSize;
            const char *bytes = read(offset + at, n);
            if (!bytes || !visit(bytes, at, n))
                return false;
        }
        return true;
    }
    // The system's reason for the last failed read.
    const QString &errorString() const { return qsError; }

    // Closes the file: on Windows an open file cannot be replaced, and the
    // output may replace the very file that was read. Later reads fail.
    void release();

    // The largest slice the reader and the writer ask for at once: big
    // enough that calls cost nothing, small enough to stay in the cache.
    static constexpr qint64 SliceSize = 256 * 1024;

private:
    ZR_FW_SOURCE() = default;
    bool inside(qint64 offset, qint64 length);

    bool bIsFile = false;
    qint64 i64Size = 0;
    QByteArray qbaBytes;
    QString qsPath;
    // Before qFile: members go in reverse order, and the copy can be
    // removed only once the file is closed (Windows).
    QSharedPointer<ZR_SpoolFile> spooled;
    QFile qFile;
    QByteArray qbaBuffer;
    QString qsError;
};
