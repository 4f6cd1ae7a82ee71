#include "zr_fw_source.h"

#include "zr_file.h"

#include <cstring>

QSharedPointer<ZR_FW_SOURCE> ZR_FW_SOURCE::fromBytes(const QByteArray &qbaBytes)
{
    QSharedPointer<ZR_FW_SOURCE> source(new ZR_FW_SOURCE);
    source->qbaBytes = qbaBytes;
    source->i64Size = qbaBytes.size();
    return source;
}

QSharedPointer<ZR_FW_SOURCE> ZR_FW_SOURCE::fromFile(const QString &qsPath, QString *qsReason)
{
    QSharedPointer<ZR_FW_SOURCE> source(new ZR_FW_SOURCE);
    source->bIsFile = true;
    source->qsPath = qsPath;
    source->qFile.setFileName(qsPath);
    // Unbuffered: slices go straight into our buffer, without a second copy in Qt's.
    if (!source->qFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (qsReason)
            *qsReason = source->qFile.errorString();
        return {};
    }
    // A directory opens on some systems, and a device or pipe has no size
    // to check an image against: only a regular file is an image here.
    source->i64Size = source->qFile.size();
    if (source->qFile.isSequential()) {
        if (qsReason)
            *qsReason = QStringLiteral("Not a regular file");
        return {};
    }
    return source;
}

QSharedPointer<ZR_FW_SOURCE> ZR_FW_SOURCE::fromSpool(const QSharedPointer<ZR_SpoolFile> &spool, QString *qsReason)
{
    QSharedPointer<ZR_FW_SOURCE> source = fromFile(spool->readPath(), qsReason);
    spool->opened();
    if (source)
        source->spooled = spool;
    return source;
}

void ZR_FW_SOURCE::release()
{
    if (bIsFile)
        qFile.close();
    qbaBuffer = QByteArray();
}

const char *ZR_FW_SOURCE::read(qint64 offset, qint64 length)
{
    if (!bIsFile) {
        if (!inside(offset, length))
            return nullptr;
        return qbaBytes.constData() + offset;
    }
    if (length > qbaBuffer.size())
        qbaBuffer.resize(int(length));
    return readInto(offset, length, qbaBuffer.data()) ? qbaBuffer.constData() : nullptr;
}

bool ZR_FW_SOURCE::inside(qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || offset > i64Size || length > i64Size - offset) {
        qsError = QStringLiteral("Read past the end of the image");
        return false;
    }
    return true;
}

bool ZR_FW_SOURCE::readInto(qint64 offset, qint64 length, char *out)
{
    if (!inside(offset, length))
        return false;
    if (!bIsFile) {
        std::memcpy(out, qbaBytes.constData() + offset, size_t(length));
        return true;
    }
    if (!qFile.isOpen()) {
        qsError = QStringLiteral("The image was closed after it was written");
        return false;
    }
    if (!qFile.seek(offset)) {
        qsError = qFile.errorString();
        return false;
    }
    qint64 done = 0;
    while (done < length) {
        const qint64 n = qFile.read(out + done, length - done);
        if (n <= 0) {
            // A file that shrank under us ends early without an error of its own.
            qsError = n < 0 ? qFile.errorString() : QStringLiteral("The file ended early");
            return false;
        }
        done += n;
    }
    return true;
}
