#include "zr_service_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <limits>

namespace {

const char kIniName[] = "zr_service.ini";

// INI key (in group [service]) and the environment variable that overrides it.
struct SettingName
{
    const char *iniKey;
    const char *envName;
};

// Group [service] of an INI file, each value as written. QSettings is not
// used: its INI rules cut a value at ',' or ';' and read backslashes as
// escapes, which silently breaks secrets and Windows paths.
QHash<QString, QString> readServiceGroup(const QString &qsIniPath)
{
    QHash<QString, QString> values;
    QFile file(qsIniPath);
    if (qsIniPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return values;
    QByteArray text = file.readAll();
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);

    bool inService = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();  // also drops a CR
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inService = line.mid(1, line.size() - 2).trimmed() == QLatin1String("service");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inService || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(equals).trimmed(), value);
    }
    return values;
}

QString readSetting(const QHash<QString, QString> &ini, const SettingName &name)
{
    const QByteArray env = qgetenv(name.envName);
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return ini.value(QLatin1String(name.iniKey));
}

QString readPath(const QHash<QString, QString> &ini, const SettingName &name, const QDir &baseDir)
{
    const QString path = readSetting(ini, name);
    if (path.isEmpty())
        return path;
    // A file compiled into the program stays one: cleaned as a whole, a
    // ".." would climb over its colon and leave a path that names a file
    // in the current folder.
    if (path.startsWith(QLatin1Char(':'))) {
        QString qsInner = QDir::cleanPath(path.mid(1));
        // Above the resources' root there is nothing: "/../x" is "/x", not
        // a ".." that a later cleaning would let climb over the colon.
        while (qsInner.startsWith(QLatin1String("/../")))
            qsInner.remove(0, 3);
        // The root itself is ":", as the cleaning writes it.
        if (qsInner == QLatin1String("/..") || qsInner == QLatin1String("/"))
            qsInner.clear();
        return QLatin1Char(':') + qsInner;
    }
    return QDir::cleanPath(baseDir.absoluteFilePath(path));
}

// A positive decimal number; anything else keeps the default.
template <typename T>
void readPositive(const QHash<QString, QString> &ini, const SettingName &name, T &value)
{
    bool ok = false;
    const qlonglong number = readSetting(ini, name).trimmed().toLongLong(&ok);
    if (ok && number > 0 && number <= std::numeric_limits<T>::max())
        value = T(number);
}

// The address as an error quotes it: without a user and password written
// before its host, which would otherwise reach every text that carries the
// error.
QString withoutUserInfo(const QString &qsAddress)
{
    // The host part follows "scheme://", or the "//" that opens an address
    // without a scheme, as a URL reader takes it; a "://" further on is no
    // scheme's.
    static const QRegularExpression authority(QStringLiteral("^(?:[A-Za-z][A-Za-z0-9+.-]*:)?//"));
    QString text = qsAddress;
    // Cutting one user part may bring another before a host, as in
    // "x@//user:secret@host": cut until none is left.
    for (;;) {
        const QRegularExpressionMatch opening = authority.match(text);
        const int separator = text.indexOf(QLatin1String("://"));
        const int hostStart = opening.hasMatch() ? opening.capturedEnd() : separator < 0 ? 0 : separator + 3;
        int hostEnd = text.size();
        for (const QLatin1Char end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const int at = text.indexOf(end, hostStart);
            if (at >= 0)
                hostEnd = qMin(hostEnd, at);
        }
        const int userEnd = text.left(hostEnd).lastIndexOf(QLatin1Char('@'));
        if (userEnd < hostStart)
            return text;
        text = text.left(hostStart) + text.mid(userEnd + 1);
    }
}

} // namespace

ZR_SERVICE_SETTINGS ZR_SERVICE_SETTINGS::load(const QString &qsIniPath)
{
    const QHash<QString, QString> ini = readServiceGroup(qsIniPath);
    const QDir baseDir = QFileInfo(qsIniPath).absoluteDir();

    ZR_SERVICE_SETTINGS settings;
    const QString baseAddress = readSetting(ini, {"base_address", "ZR_SERVICE_BASE_ADDRESS"});
    const QUrl baseUrl(baseAddress, QUrl::StrictMode);
    if (baseAddress.isEmpty() || (baseUrl.scheme() == QLatin1String("https") && !baseUrl.host().isEmpty()))
        settings.qsBaseAddress = baseAddress;
    else
        settings.qsError = QStringLiteral("ERROR: The service's base address must be https://host[:port], not \"%1\": "
                                          "nothing is sent over any other scheme")
                               .arg(withoutUserInfo(baseAddress));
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

    readPositive(ini, {"request_timeout_ms", "ZR_SERVICE_REQUEST_TIMEOUT_MS"}, settings.i32RequestTimeoutMs);
    readPositive(ini, {"download_idle_timeout_ms", "ZR_SERVICE_DOWNLOAD_IDLE_TIMEOUT_MS"},
                 settings.i32DownloadIdleTimeoutMs);
    readPositive(ini, {"download_max_bytes", "ZR_SERVICE_DOWNLOAD_MAX_BYTES"}, settings.i64DownloadMaxBytes);
    return settings;
}

QStringList ZR_SERVICE_SETTINGS::searchPaths(const QString &qsProgramDir)
{
    QStringList paths;
    const QString named = qEnvironmentVariable("ZR_SERVICE_CONFIG");
    if (!named.isEmpty())
        paths << named;
    // The user's folder comes first in this list, then the system's.
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::ConfigLocation))
        paths << dir + QLatin1Char('/') + QLatin1String(kIniName);
    paths << qsProgramDir + QLatin1Char('/') + QLatin1String(kIniName);
    return paths;
}

QString ZR_SERVICE_SETTINGS::iniPath(const QString &qsProgramDir)
{
    const QStringList paths = searchPaths(qsProgramDir);
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile())
            return path;
    }
    // None exists: relative paths from the environment then resolve
    // against the program's folder.
    return paths.last();
}

QString ZR_SERVICE_SETTINGS::defaultIniPath()
{
    return iniPath(QCoreApplication::applicationDirPath());
}
