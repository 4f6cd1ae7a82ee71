#include "zr_integrity_check.h"

#include <QCryptographicHash>
#include <QFile>

namespace zr_integrity {

namespace {

constexpr qint64 ChunkSize = 1 << 20;

bool isLowerHex(const QByteArray &qbaText)
{
    for (char c : qbaText) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

Result verifyFile(const QString &qsPath)
{
    QFile file(qsPath);
    if (!file.open(QIODevice::ReadOnly))
        return Result::Unreadable;

    const qint64 i64FileSize = file.size();
    if (i64FileSize < TrailerSize)
        return Result::MissingTrailer;
    const qint64 i64BodySize = i64FileSize - TrailerSize;

    if (!file.seek(i64BodySize))
        return Result::Unreadable;
    const QByteArray qbaTrailer = file.read(TrailerSize);
    if (qbaTrailer.size() != TrailerSize)
        return Result::Unreadable;
    const QByteArray qbaStoredHex = qbaTrailer.mid(TrailerMarkerSize);
    if (!qbaTrailer.startsWith(TrailerMarker) || !isLowerHex(qbaStoredHex))
        return Result::MissingTrailer;

    if (!file.seek(0))
        return Result::Unreadable;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 i64Remaining = i64BodySize;
    while (i64Remaining > 0) {
        const QByteArray qbaChunk = file.read(qMin(ChunkSize, i64Remaining));
        if (qbaChunk.isEmpty())
            return Result::Unreadable;
        hash.addData(qbaChunk);
        i64Remaining -= qbaChunk.size();
    }

    return hash.result().toHex() == qbaStoredHex ? Result::Passed : Result::Mismatch;
}

QByteArray trailerFor(const QByteArray &qbaBody)
{
    return QByteArray(TrailerMarker)
        + QCryptographicHash::hash(qbaBody, QCryptographicHash::Sha256).toHex();
}

} // namespace zr_integrity
