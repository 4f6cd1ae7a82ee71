#pragma once

#include <QString>
#include <QtGlobal>

// Where the update-service client gets its address, credentials and TLS
// material. Nothing of it is built into the program: the values come from an
// INI file next to the program and may be overridden by environment
// variables (see load()). A missing value leaves the client usable but its
// requests fail in transport.
struct ZR_SERVICE_SETTINGS
{
    QString qsBaseAddress;     // https://host[:port], no trailing path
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

    // Reads group [service] of the INI file, then lets the ZR_SERVICE_*
    // environment variables override single values. Relative file paths are
    // taken relative to the INI file's directory.
    static ZR_SERVICE_SETTINGS load(const QString &qsIniPath);

    // <program directory>/zr_service.ini
    static QString defaultIniPath();
};
