#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Where the update-service client gets its address, credentials and TLS
// material. Nothing of it is built into the program: the values come from
// zr_service.ini (see iniPath() for where it is looked for) and may be
// overridden by environment variables (see load()). A missing value leaves
// the client usable but its requests fail in transport.
struct ZR_SERVICE_SETTINGS
{
    QString qsBaseAddress;     // https://host[:port], no trailing path; empty when refused
    // Why the settings were refused, empty when they were not. Only an
    // https:// base address is taken: over any other scheme every request
    // would carry the API key in the clear. A refused address is left
    // empty, so the client sends nothing and its requests fail.
    QString qsError;
    QString qsContactEmail;    // sent with uploads
    QString qsApiKey;          // sent with every signed request
    QString qsApiSecret;       // only ever part of the signature
    QString qsCustomerId;      // only ever part of the file-list token
    QString qsDownloadPrefix;  // path between the base address and an entry's link

    // Files of TLS material, stored scrambled with the cipher key.
    QString qsClientCertPath;  // client certificate, PEM
    QString qsClientKeyPath;   // client RSA private key, PEM, no pass phrase
    QString qsCaCertPath;      // first CA certificate, PEM
    QString qsCaCertDerPath;   // second CA certificate, DER

    bool bHasCipherKey = false;
    quint16 u16CipherKey = 0;  // descrambles the TLS files (key and start address)

    // A server that accepts a connection and never answers must not hold
    // the caller for ever: every request ends after this long, a download
    // after this long without any data, both like a network failure.
    int i32RequestTimeoutMs = 30000;
    int i32DownloadIdleTimeoutMs = 30000;
    // A download stops as soon as it passes the entry's size or this.
    qint64 i64DownloadMaxBytes = 256 * 1024 * 1024;

    // Reads group [service] of the INI file, then lets the ZR_SERVICE_*
    // environment variables override single values. Each INI value is taken
    // as written after "key=": surrounding blanks are dropped, and one pair
    // of double quotes around the whole value is removed (so a value can keep
    // outer blanks or quotes); commas, semicolons, backslashes and inner
    // quotes are part of the value. Relative file paths are taken relative
    // to the INI file's directory.
    static ZR_SERVICE_SETTINGS load(const QString &qsIniPath);

    // The first existing file of searchPaths(); the last of them when none
    // exists.
    static QString iniPath(const QString &qsProgramDir);
    // In order: $ZR_SERVICE_CONFIG, zr_service.ini in the user's and then
    // the system's configuration folders, then next to the program.
    static QStringList searchPaths(const QString &qsProgramDir);
    // iniPath() for the running program.
    static QString defaultIniPath();
};
