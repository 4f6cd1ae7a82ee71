#include "test_tls_material.h"

#include "zr_hub_client.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>

bool TestTlsMaterial::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        lastError = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

bool TestTlsMaterial::makeCa(const QString &name)
{
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                "-days", "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        && run({"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
}

bool TestTlsMaterial::makeLeaf(const QString &name, const QString &ca, const QString &extensions, int serial)
{
    QFile ext(dir.filePath(name + ".ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toLatin1()) != extensions.size())
        return false;
    ext.close();
    return run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".p8", "-out", name + ".csr",
                "-subj", "/CN=" + name})
        && run({"rsa", "-in", name + ".p8", "-traditional", "-out", name + ".key"})
        && run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-set_serial", QString::number(serial), "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"});
}

QString TestTlsMaterial::generate()
{
    if (!dir.isValid())
        return QStringLiteral("no temporary directory");
    const QString serverExt = QStringLiteral(
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const QString clientExt = QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    const QString otherHostExt = QStringLiteral(
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example.test\n");
    const bool ok = makeCa("testca") && makeCa("spareca") && makeCa("rogueca")
                    && makeLeaf("server", "testca", serverExt, 1) && makeLeaf("client", "testca", clientExt, 2)
                    && makeLeaf("rogue", "rogueca", serverExt, 3) && makeLeaf("rogueclient", "rogueca", clientExt, 4)
                    && makeLeaf("otherhost", "testca", otherHostExt, 5);
    return ok ? QString() : lastError;
}

QByteArray TestTlsMaterial::read(const QString &name) const
{
    QFile file(dir.filePath(name));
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
