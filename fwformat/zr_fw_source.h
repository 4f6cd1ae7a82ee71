#pragma once

#include <QByteArray>
#include <QFile>
#include <QSharedPointer>
#include <QString>

// The bytes of an FW image being read: a byte array in memory, or a file
// that is read in slices through one reused buffer. Items that are only
// carried through keep a reference to their source instead of a copy of
// their bytes. Not for use by two threads at once: a second thread opens
// its own with another().
class ZR_FW_SOURCE
{
public:
    static QSharedPointer<ZR_FW_SOURCE> fromBytes(const QByteArray &qbaBytes);
    // Null, with the system's reason, when the file cannot be opened.
    static QSharedPointer<ZR_FW_SOURCE> fromFile(const QString &qsPath, QString *qsReason);
    // The same bytes through a handle of its own. Null when the file cannot
    // be opened again or no longer has the same size.
    QSharedPointer<ZR_FW_SOURCE> another() const;

    ZR_FW_SOURCE(const ZR_FW_SOURCE &) = delete;
    ZR_FW_SOURCE &operator=(const ZR_FW_SOURCE &) = delete;

    qint64 size() const { return i64Size; }
    bool isFile() const { return bIsFile; }
    // The open file of the file form, for copies that bypass this process.
    QFile &file() { return qFile; }

    // length bytes from offset, valid until the next call; null when they do
    // not lie inside the source or cannot be read. A file is read through a
    // buffer that grows to the largest length asked for, so callers ask for
    // slices.
    const char *read(qint64 offset, qint64 length);
    // The system's reason for the last failed read.
    const QString &errorString() const { return qsError; }

    // The largest slice the reader and the writer ask for at once: big
    // enough that calls cost nothing, small enough to stay in the cache.
    static constexpr qint64 SliceSize = 256 * 1024;

private:
    ZR_FW_SOURCE() = default;

    bool bIsFile = false;
    qint64 i64Size = 0;
    QByteArray qbaBytes;
    QString qsPath;
    QFile qFile;
    QByteArray qbaBuffer;
    QString qsError;
};
