#pragma once

#include "zr_error.h"
#include "zr_fv.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

class ZR_FW_SOURCE;
class ZR_OutputFile;

// Unwrapping a version-tagged container: its entries are checked in place,
// in slices, and the payload copied from there, each slice checked against
// the entry's CRC as it is written. Memory stays the same whatever the
// container's size.
class zr_container_unwrap : public zr_error
{
public:
    // The version entry: a build time (seconds since 2016-01-01 00:00 UTC)
    // and a short text.
    struct Version
    {
        QByteArray data;   // the entry's bytes; empty when there is none
        quint32 buildTime = 0;
        QString text;
        QString buildDate; // ISO 8601, UTC; empty when the entry is too short to hold a build time

        bool present() const { return !data.isEmpty(); }
        bool dated() const { return !buildDate.isEmpty(); }
    };

    // Reads and checks the container at qsPath. 0; a file error code, with
    // errorText() and failureReason(); -50 for a newer container format;
    // -1 when it is no valid container or changed while it was read.
    int open(const QString &qsPath);
    const QString &failureReason() const { return qsFailureReason; }

    const Version &version() const { return versionInfo; }
    // The version as `unwrap --version-json` writes it.
    QJsonObject versionJson() const;
    qint64 payloadSize() const { return payloadAt.found ? payloadAt.length : 0; }

    // Writes the payload to output, which is open. 0; -1 when the container
    // changed since it was checked (errorText()); -4 when the output failed
    // (error says how).
    int writePayload(ZR_OutputFile &output, zr_error &error);

private:
    QString qsPath;
    QString qsFailureReason;
    QSharedPointer<ZR_FW_SOURCE> source;
    zr_fv container;
    Version versionInfo;
    ZR_FV_RANGE payloadAt;
};
