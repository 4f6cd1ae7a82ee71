// Service settings file: any bytes as zr_service.ini give settings, never a
// fault. An address that is taken is an HTTPS address with a host, which
// every request of the client keeps; one that is refused is emptied and its
// error text carries no user or password. Paths are absolute (or name a
// file compiled into the program) and clean; numbers are positive. What was
// read, written back in the documented form, reads the same again.

#include "fuzz_check.h"
#include "fuzz_fixture.h"
#include "zr_hub_file_client.h"
#include "zr_service_settings.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <cstdint>

namespace {

// Every setting with its INI key; the environment, which overrides the
// file, is cleared for the run.
const char *const Keys[] = {"base_address", "contact_email", "api_key", "api_secret", "customer_id",
                            "download_prefix", "client_cert", "client_key", "ca_cert", "ca_cert_der",
                            "cipher_key", "request_timeout_ms", "download_idle_timeout_ms", "download_max_bytes"};

struct Fixture
{
    QString ini = fuzz_fixture::path(QStringLiteral("zr_service.ini"));
    QString rewritten = fuzz_fixture::path(QStringLiteral("rewritten.ini"));

    Fixture()
    {
        for (const char *key : Keys)
            qunsetenv(("ZR_SERVICE_" + QByteArray(key).toUpper()).constData());
        qunsetenv("ZR_SERVICE_CONFIG");
    }
};

const Fixture &fixture()
{
    static const Fixture instance;
    return instance;
}

void checkAddress(const ZR_SERVICE_SETTINGS &settings)
{
    if (!settings.qsError.isEmpty()) {
        FUZZ_CHECK(settings.qsBaseAddress.isEmpty());
        FUZZ_CHECK(settings.qsError.startsWith(QLatin1String("ERROR: ")));
        // The address as the error quotes it, read as any URL reader would.
        const QString before = QStringLiteral("must be https://host[:port], not \"");
        const QString after = QStringLiteral("\": nothing is sent over any other scheme");
        const int start = settings.qsError.indexOf(before);
        FUZZ_CHECK(start >= 0 && settings.qsError.endsWith(after));
        const int from = start + before.size();
        const QString quoted = settings.qsError.mid(from, settings.qsError.size() - after.size() - from);
        FUZZ_CHECK(QUrl(quoted, QUrl::TolerantMode).userInfo().isEmpty());
        return;
    }
    if (settings.qsBaseAddress.isEmpty())
        return;
    // The client reads the address tolerantly, the address followed by a
    // path: it still goes to that host over HTTPS.
    const QUrl checked(settings.qsBaseAddress, QUrl::StrictMode);
    const QUrl request(settings.qsBaseAddress + QStringLiteral("/api/v1/time"));
    FUZZ_CHECK(request.scheme() == QLatin1String("https"));
    FUZZ_CHECK(!request.host().isEmpty() && request.host() == checked.host());
    FUZZ_CHECK(request.port(443) == checked.port(443));
    // A download of a plain link goes to the service.
    const QUrl download = ZR_hubFileClient::downloadUrl(settings.qsBaseAddress, QStringLiteral("/dl/"),
                                                        QStringLiteral("fw.exe"));
    FUZZ_CHECK(ZR_hubFileClient::isOnService(download, QUrl(settings.qsBaseAddress)));
}

// A file of the system, or one compiled into the program (":/...").
void checkPath(const QString &path)
{
    if (path.isEmpty())
        return;
    FUZZ_CHECK(QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char(':')));
    FUZZ_CHECK(QDir::cleanPath(path) == path);
}

// One line per value: quoted, so that blanks and quotes at its ends stay.
QByteArray written(const ZR_SERVICE_SETTINGS &s)
{
    QStringList lines{QStringLiteral("[service]")};
    auto add = [&lines](const char *key, const QString &value) {
        if (!value.isEmpty())
            lines << QStringLiteral("%1=\"%2\"").arg(QLatin1String(key), value);
    };
    add("base_address", s.qsBaseAddress);
    add("contact_email", s.qsContactEmail);
    add("api_key", s.qsApiKey);
    add("api_secret", s.qsApiSecret);
    add("customer_id", s.qsCustomerId);
    add("download_prefix", s.qsDownloadPrefix);
    add("client_cert", s.qsClientCertPath);
    add("client_key", s.qsClientKeyPath);
    add("ca_cert", s.qsCaCertPath);
    add("ca_cert_der", s.qsCaCertDerPath);
    if (s.bHasCipherKey)
        add("cipher_key", QString::number(s.u16CipherKey));
    add("request_timeout_ms", QString::number(s.i32RequestTimeoutMs));
    add("download_idle_timeout_ms", QString::number(s.i32DownloadIdleTimeoutMs));
    add("download_max_bytes", QString::number(s.i64DownloadMaxBytes));
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

void checkSame(const ZR_SERVICE_SETTINGS &a, const ZR_SERVICE_SETTINGS &b)
{
    FUZZ_CHECK(a.qsBaseAddress == b.qsBaseAddress);
    FUZZ_CHECK(b.qsError.isEmpty());
    FUZZ_CHECK(a.qsContactEmail == b.qsContactEmail);
    FUZZ_CHECK(a.qsApiKey == b.qsApiKey);
    FUZZ_CHECK(a.qsApiSecret == b.qsApiSecret);
    FUZZ_CHECK(a.qsCustomerId == b.qsCustomerId);
    FUZZ_CHECK(a.qsDownloadPrefix == b.qsDownloadPrefix);
    FUZZ_CHECK(a.qsClientCertPath == b.qsClientCertPath);
    FUZZ_CHECK(a.qsClientKeyPath == b.qsClientKeyPath);
    FUZZ_CHECK(a.qsCaCertPath == b.qsCaCertPath);
    FUZZ_CHECK(a.qsCaCertDerPath == b.qsCaCertDerPath);
    FUZZ_CHECK(a.bHasCipherKey == b.bHasCipherKey && a.u16CipherKey == b.u16CipherKey);
    FUZZ_CHECK(a.i32RequestTimeoutMs == b.i32RequestTimeoutMs);
    FUZZ_CHECK(a.i32DownloadIdleTimeoutMs == b.i32DownloadIdleTimeoutMs);
    FUZZ_CHECK(a.i64DownloadMaxBytes == b.i64DownloadMaxBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &f = fixture();
    fuzz_fixture::writeFile(f.ini, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    const ZR_SERVICE_SETTINGS settings = ZR_SERVICE_SETTINGS::load(f.ini);
    checkAddress(settings);
    for (const QString &path : {settings.qsClientCertPath, settings.qsClientKeyPath, settings.qsCaCertPath,
                                settings.qsCaCertDerPath})
        checkPath(path);
    FUZZ_CHECK(settings.i32RequestTimeoutMs > 0);
    FUZZ_CHECK(settings.i32DownloadIdleTimeoutMs > 0);
    FUZZ_CHECK(settings.i64DownloadMaxBytes > 0);
    if (!settings.bHasCipherKey)
        FUZZ_CHECK(settings.u16CipherKey == 0);

    fuzz_fixture::writeFile(f.rewritten, written(settings));
    checkSame(settings, ZR_SERVICE_SETTINGS::load(f.rewritten));
    return 0;
}
