#include "test_tls_material.h"

#include "zr_hub_client.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>

QString TestTlsMaterial::load()
{
    if (!dir.isValid())
        return QStringLiteral("no temporary directory");
    if (!QFileInfo::exists(source.filePath(QStringLiteral("complete"))))
        return QStringLiteral("no TLS test material in %1: CTest's test tls_material makes it").arg(source.path());
    return QString();
}

QByteArray TestTlsMaterial::read(const QString &name) const
{
    QFile file(source.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestTlsMaterial::writeScrambled(const QString &name, const QByteArray &data) const
{
    const QString path = dir.filePath(name);
    QFile file(path);
    const QByteArray scrambled = ZR_hubClient::decipherBytes(data, kCipherKey);
    if (!file.open(QIODevice::WriteOnly) || file.write(scrambled) != scrambled.size())
        return QString();
    return path;
}

ZR_SERVICE_SETTINGS TestTlsMaterial::clientSettings(const QString &qsBaseAddress, ClientCert clientCert,
                                                    CaSlots caSlots) const
{
    ZR_SERVICE_SETTINGS settings;
    settings.qsBaseAddress = qsBaseAddress;
    settings.qsContactEmail = QStringLiteral("fw-team@example.test");
    settings.qsApiKey = QStringLiteral("AB12-CD34EF56-GH78IJ90-KL12");
    settings.qsApiSecret = QStringLiteral("s3cr3tS3CR3Ts3cr");
    settings.qsCustomerId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    settings.qsDownloadPrefix = QStringLiteral("/dl");
    settings.bHasCipherKey = true;
    settings.u16CipherKey = kCipherKey;
    if (clientCert != ClientCert::None) {
        const QString name = clientCert == ClientCert::Trusted ? QStringLiteral("client") : QStringLiteral("rogueclient");
        settings.qsClientCertPath = writeScrambled(name + ".pem.bin", read(name + ".pem"));
        settings.qsClientKeyPath = writeScrambled(name + ".key.bin", read(name + ".key"));
    }
    const bool pemIsTest = caSlots == CaSlots::TestCaPem;
    settings.qsCaCertPath = writeScrambled("ca1.bin", read(pemIsTest ? "testca.pem" : "spareca.pem"));
    settings.qsCaCertDerPath = writeScrambled("ca2.bin", read(pemIsTest ? "spareca.der" : "testca.der"));
    return settings;
}

QSslConfiguration TestTlsMaterial::serverConfiguration(ServerCert serverCert) const
{
    const QString name = serverCert == ServerCert::Trusted ? QStringLiteral("server")
                         : serverCert == ServerCert::Rogue ? QStringLiteral("rogue")
                                                           : QStringLiteral("otherhost");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(read(name + ".pem"), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(read(name + ".key"), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    configuration.setCaCertificates({QSslCertificate(read("testca.pem"), QSsl::Pem)});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}
