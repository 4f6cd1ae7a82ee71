#pragma once

#include "zr_service_settings.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

// Certificates and keys for one test run, made with the openssl command:
// a test CA with a server certificate (127.0.0.1/localhost), a server
// certificate for another host name and a client certificate; a spare CA
// that signs nothing; a rogue CA that signs a second server certificate and
// a second client certificate.
class TestTlsMaterial
{
public:
    // Empty on success, otherwise what failed.
    QString generate();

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
    bool run(const QStringList &arguments);
    bool makeCa(const QString &name);
    bool makeLeaf(const QString &name, const QString &ca, const QString &extensions, int serial);
    QByteArray read(const QString &name) const;
    QString writeScrambled(const QString &name, const QByteArray &data) const;

    QTemporaryDir dir;
    QString lastError;
};
