#include "zr_integrity_check.h"

#include <QCryptographicHash>
#include <QFile>

#ifdef ZR_INTEGRITY_NETTLE
#include <nettle/sha2.h>
#endif

#include <vector>

namespace zr_integrity {

namespace {

// Small enough that the buffer costs few fresh pages at every start, large
// enough that the reads do not count.
constexpr qint64 ChunkSize = 64 * 1024;

// The check runs at every start over the whole program file: nettle uses
// the processor's SHA instructions where there are some and needs no set-up,
// unlike Qt's portable code. Builds without it take Qt's.
#ifdef ZR_INTEGRITY_NETTLE
class Sha256
{
public:
    Sha256() { sha256_init(&context); }
    void addData(const char *pData, qint64 i64Size)
    {
        sha256_update(&context, size_t(i64Size), reinterpret_cast<const uint8_t *>(pData));
    }
    QByteArray result()
    {
        QByteArray qbaDigest(SHA256_DIGEST_SIZE, '\0');
        sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t *>(qbaDigest.data()));
        return qbaDigest;
    }

private:
    sha256_ctx context;
};
#else
class Sha256
{
public:
    void addData(const char *pData, qint64 i64Size) { hash.addData(pData, int(i64Size)); }
    QByteArray result() const { return hash.result(); }

private:
    QCryptographicHash hash{QCryptographicHash::Sha256};
};
#endif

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
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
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
    Sha256 hash;
    std::vector<char> chunk(size_t(qMin(ChunkSize, qMax<qint64>(i64BodySize, 1))));
    qint64 i64Remaining = i64BodySize;
    while (i64Remaining > 0) {
        const qint64 i64Read = file.read(chunk.data(), qMin(qint64(chunk.size()), i64Remaining));
        if (i64Read <= 0)
            return Result::Unreadable;
        hash.addData(chunk.data(), i64Read);
        i64Remaining -= i64Read;
    }

    return hash.result().toHex() == qbaStoredHex ? Result::Passed : Result::Mismatch;
}

QByteArray trailerFor(const QByteArray &qbaBody)
{
    return QByteArray(TrailerMarker)
        + QCryptographicHash::hash(qbaBody, QCryptographicHash::Sha256).toHex();
}

} // namespace zr_integrity
