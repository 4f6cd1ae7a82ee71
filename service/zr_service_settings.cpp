#include "zr_service_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// INI key (in group [service]) and the environment variable that overrides it.
struct SettingName
{
    const char *iniKey;
    const char *envName;
};

QString readSetting(const QSettings &ini, const SettingName &name)
{
    const QByteArray env = qgetenv(name.envName);
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return ini.value(QLatin1String(name.iniKey)).toString();
}

QString readPath(const QSettings &ini, const SettingName &name, const QDir &baseDir)
{
    const QString path = readSetting(ini, name);
    return path.isEmpty() ? path : QDir::cleanPath(baseDir.absoluteFilePath(path));
}

} // namespace

ZR_SERVICE_SETTINGS ZR_SERVICE_SETTINGS::load(const QString &qsIniPath)
{
    QSettings ini(qsIniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("service"));
    const QDir baseDir = QFileInfo(qsIniPath).absoluteDir();

    ZR_SERVICE_SETTINGS settings;
    settings.qsBaseAddress = readSetting(ini, {"base_address", "ZR_SERVICE_BASE_ADDRESS"});
    settings.qsContactEmail = readSetting(ini, {"contact_email", "ZR_SERVICE_CONTACT_EMAIL"});
    settings.qsApiKey = readSetting(ini, {"api_key", "ZR_SERVICE_API_KEY"});
    settings.qsApiSecret = readSetting(ini, {"api_secret", "ZR_SERVICE_API_SECRET"});
    settings.qsCustomerId = readSetting(ini, {"customer_id", "ZR_SERVICE_CUSTOMER_ID"});
    settings.qsDownloadPrefix = readSetting(ini, {"download_prefix", "ZR_SERVICE_DOWNLOAD_PREFIX"});
    settings.qsClientCertPath = readPath(ini, {"client_cert", "ZR_SERVICE_CLIENT_CERT"}, baseDir);
    settings.qsClientKeyPath = readPath(ini, {"client_key", "ZR_SERVICE_CLIENT_KEY"}, baseDir);
    settings.qsCaCertPath = readPath(ini, {"ca_cert", "ZR_SERVICE_CA_CERT"}, baseDir);
    settings.qsCaCertDerPath = readPath(ini, {"ca_cert_der", "ZR_SERVICE_CA_CERT_DER"}, baseDir);

    // Decimal or 0x-prefixed hexadecimal; anything else leaves no key.
    bool ok = false;
    const uint key = readSetting(ini, {"cipher_key", "ZR_SERVICE_CIPHER_KEY"}).trimmed().toUInt(&ok, 0);
    if (ok && key <= 0xFFFF) {
        settings.bHasCipherKey = true;
        settings.u16CipherKey = static_cast<quint16>(key);
    }
    return settings;
}

QString ZR_SERVICE_SETTINGS::defaultIniPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zr_service.ini");
}
