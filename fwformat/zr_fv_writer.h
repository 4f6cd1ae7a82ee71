#pragma once

#include "zr_fv.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

// One entry of a container to write: its type, its data (stored plain) and,
// for named blocks, its name (at most ZR_FV_ENTRY::NameSize bytes of UTF-8).
struct ZR_FV_WRITE_ENTRY
{
    quint8 type = ZR_FV_ENTRY::TypePayload;
    QByteArray data;
    QByteArray name;
};

// Writer of the version-tagged container that zr_fv reads: the header and
// records as zr_fv expects them (CRCs, offsets, scrambled with the container
// key), followed by the entries' data in the order given.
class zr_fv_writer
{
public:
    // The whole container; empty when a name is too long for its field or
    // the container would not fit the 32-bit size field. version is the
    // header's format version (1 for what this project writes).
    static QByteArray build(const QList<ZR_FV_WRITE_ENTRY> &entries, quint16 u16Version = 1);

    // Data of a version-information entry: the build time in seconds since
    // BuildTimeEpoch, then the version text, NUL-terminated and padded to
    // ZR_FV_ENTRY::MinVersionInfoLength.
    static QByteArray versionInfo(quint32 u32BuildTime, const QByteArray &qbaText);
    static QByteArray versionInfo(const QDateTime &built, const QByteArray &qbaText);

    static const QDateTime BuildTimeEpoch;
};
