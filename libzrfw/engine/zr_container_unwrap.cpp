/*
 * Opens a version-tagged container, decodes its version entry and copies its payload to an output.
 * open() must succeed first: it keeps the source and the payload's range, which writePayload()
 * reads later, and the decoded version, which versionJson() reports. The payload's CRC is computed
 * again during the copy, since the file may change between the two calls.
 */
#include "zr_container_unwrap.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"
#include "zr_image_edit.h"
#include "zr_output_file.h"
#include "zr_tool_codes.h"
#include "zr_view_io.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

const QDateTime BuildTimeEpoch(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);
constexpr int BuildTimeSize = 4;

} // namespace

int zr_container_unwrap::open(const QString &qsContainer)
{
    qsPath = qsContainer;
    qsFailureReason.clear();
    // Cleared before any check, so a failed open() does not leave the previous container's version
    // or payload size behind.
    source.reset();
    versionInfo = Version();
    payloadAt = ZR_FV_RANGE();
    if (!QFileInfo(qsPath).isFile())
        return setError(zr_tool_codes::Failed, QStringLiteral("ERROR: %1 is not a file").arg(qsPath));
    {
        QFile file(qsPath);
        QString reason;
        if (file.open(QIODevice::ReadOnly))
            source = ZR_FW_SOURCE::fromFile(qsPath, &reason);
        if (!source) {
            // When the file itself opened but the source could not be made, file has no error, and
            // OpenError stands in so that the code is not 0.
            const int code = file.error() != QFileDevice::NoError ? int(file.error()) : int(QFileDevice::OpenError);
            if (reason.isEmpty())
                reason = file.errorString();
            qsFailureReason = QStringLiteral("%1: %2").arg(qsPath, reason);
            return setError(code, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, reason));
        }
    }
    const int parsed = container.parse(*source);
    if (parsed == zr_tool_codes::NewerFormat)
        return setError(parsed, QStringLiteral("ERROR: %1: container format newer than supported").arg(qsPath));
    if (parsed != 0)
        return setError(zr_tool_codes::Failed,
                        QStringLiteral("ERROR: %1 is not a valid version-tagged container").arg(qsPath));

    const ZR_FV_RANGE versionAt = container.versionRange();
    // A container without a version entry is accepted; versionInfo then stays empty. The length is
    // checked before it is narrowed to int and used for the buffer.
    if (versionAt.found) {
        // Version information is a build time and a short text.
        if (versionAt.length > zr_image_edit::maxDataSize())
            return setError(zr_tool_codes::Failed,
                            QStringLiteral("ERROR: %1: version information of %2 bytes is too large")
                                .arg(qsPath, QString::number(versionAt.length)));
        versionInfo.data.resize(int(versionAt.length));
        if (!source->readInto(versionAt.offset, versionAt.length, versionInfo.data.data())
            || !zr_crypto::crcMatches(zr_crypto::crc16(versionInfo.data.constData(), versionInfo.data.size()),
                                      versionAt.crc))
            return setError(zr_tool_codes::Failed, QStringLiteral("ERROR: %1 changed while it was read").arg(qsPath));
    }
    // An entry of exactly 4 bytes has a date and an empty text; a shorter one is present but not
    // dated.
    if (versionInfo.data.size() >= BuildTimeSize) {
        // For example, the bytes 80 51 01 00 give 0x15180 = 86400 seconds, one day, so buildDate
        // is 2016-01-02T00:00:00Z.
        versionInfo.buildTime = qFromLittleEndian<quint32>(versionInfo.data.constData());
        const QByteArray textBytes = versionInfo.data.mid(BuildTimeSize);
        const int nul = textBytes.indexOf('\0');
        versionInfo.text = QString::fromUtf8(nul < 0 ? textBytes : textBytes.left(nul));
        versionInfo.buildDate = BuildTimeEpoch.addSecs(versionInfo.buildTime).toString(Qt::ISODate);
    }
    payloadAt = container.fileRange();
    clearError();
    return 0;
}

QJsonObject zr_container_unwrap::versionJson() const
{
    QJsonObject version;
    version.insert(QStringLiteral("present"), versionInfo.present());
    // versionData is the whole entry in hex, with the build time's four bytes and whatever follows
    // the text's NUL. An undated version gives only "present".
    if (versionInfo.dated()) {
        version.insert(QStringLiteral("buildTime"), double(versionInfo.buildTime));
        version.insert(QStringLiteral("buildDate"), versionInfo.buildDate);
        version.insert(QStringLiteral("versionText"), versionInfo.text);
        version.insert(QStringLiteral("versionData"), QString::fromLatin1(versionInfo.data.toHex()));
    }
    return version;
}

int zr_container_unwrap::writePayload(ZR_OutputFile &output, zr_error &error)
{
    // Without a payload entry the size is 0 and no CRC is compared.
    const qint64 size = payloadSize();
    // Checked against the entry's CRC as the very bytes written: a
    // container changed since it was checked fails here.
    quint16 crc = 0;
    bool written = true;
    // The CRC is carried from slice to slice, so it covers the payload as a whole and can be
    // compared only at the end, when the bytes have already gone to output.
    const bool read = source->readSlices(payloadAt.offset, size, [&](const char *bytes, qint64, qint64 n) {
        crc = zr_crypto::crc16(bytes, n, crc);
        written = output.write(bytes, n);
        return written;
    });
    // Tested before the read result, so that a failed output is not reported as a changed
    // container.
    if (!written)
        return zr_view_io::recordShortWrite(output, size, error);
    if (!read || (payloadAt.found && !zr_crypto::crcMatches(crc, payloadAt.crc)))
        return setError(zr_tool_codes::Failed, QStringLiteral("ERROR: %1 changed while it was read").arg(qsPath));
    return 0;
}
