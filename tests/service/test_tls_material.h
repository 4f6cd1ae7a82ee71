#pragma once

#include "zr_service_settings.h"

#include <QByteArray>
#include <QDir>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

// Certificates and keys for one run of the suite, made before it by the
// build machine's openssl command (make_tls_material.cmake lists them).
class TestTlsMaterial
{
public:
    // Empty when the material is there, otherwise what is missing.
    QString load();

    enum class CaSlots { TestCaPem, TestCaDer };
    enum class ClientCert { None, Trusted, Untrusted };
    // Settings whose TLS files are the scrambled material. TestCaPem puts the
    // test CA in the PEM slot and the spare CA in the DER slot; TestCaDer
    // the other way round.
    ZR_SERVICE_SETTINGS clientSettings(const QString &qsBaseAddress, ClientCert clientCert = ClientCert::Trusted,
                                       CaSlots caSlots = CaSlots::TestCaPem) const;

    enum class ServerCert { Trusted, Rogue, OtherHost };
    // Server side: VerifyPeer against the test CA, so a client certificate is required.
    QSslConfiguration serverConfiguration(ServerCert serverCert = ServerCert::Trusted) const;

    static constexpr quint16 kCipherKey = 0x5A3C;

private:
    QByteArray read(const QString &name) const;
    QString writeScrambled(const QString &name, const QByteArray &data) const;

    QDir source{QStringLiteral(ZR_TLS_MATERIAL_DIR)};
    QTemporaryDir dir;  // the scrambled copies the client reads
};
