// Reply bodies of the update service: the first input byte picks what reads
// the rest (server time, file list, upload, remote call, password reply,
// a file-list entry's link, a redirect's address). Any body gives one of
// the kind's codes with its message, never a fault, and what the update
// check takes from a reply stays where it belongs: a download only on the
// service's host and port, a new build's name only in the program folder.

#include "fuzz_check.h"
#include "zr_file_list_item.h"
#include "zr_hub_client.h"
#include "zr_hub_file_client.h"
#include "zr_update_check.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

const QString ServiceAddress = QStringLiteral("https://updates.example.com:8443");
const QString DownloadPrefix = QStringLiteral("/dl/");
const QString ProgramFolder = QStringLiteral("/opt/zr/bin");

enum Kind { ServerTime, FileList, Upload, ServerCall, Password, Link, Redirect, KindCount };

// An address that passed the check is the one the request goes to: its
// encoded form, as it is sent, names the same host and port.
void checkOnService(const QUrl &url)
{
    const QUrl service(ServiceAddress);
    if (!ZR_hubFileClient::isOnService(url, service))
        return;
    FUZZ_CHECK(url.scheme() == QLatin1String("https"));
    FUZZ_CHECK(url.host().compare(service.host(), Qt::CaseInsensitive) == 0);
    FUZZ_CHECK(url.port(443) == service.port());
    const QUrl sent = QUrl::fromEncoded(url.toEncoded(), QUrl::StrictMode);
    FUZZ_CHECK(sent.host() == url.host());
    FUZZ_CHECK(sent.port(443) == url.port(443));
}

void checkLink(const QString &link)
{
    checkOnService(ZR_hubFileClient::downloadUrl(ServiceAddress, DownloadPrefix, link));
    // The prefix is a setting and may be empty: the link then follows the
    // address directly.
    checkOnService(ZR_hubFileClient::downloadUrl(ServiceAddress, QString(), link));
}

// A version the update check accepts names a file directly inside the
// program folder, on any system.
void checkVersion(const QString &version)
{
    if (!ZR_UpdateCheck::isSafeVersionText(version))
        return;
    const QString name = QStringLiteral("zr_tool_") + version + QStringLiteral(".exe");
    const QString path = ProgramFolder + QLatin1Char('/') + name;
    FUZZ_CHECK(QDir::cleanPath(path) == path);
    FUZZ_CHECK(QDir::cleanPath(QDir::fromNativeSeparators(path)) == path);
    FUZZ_CHECK(!name.contains(QLatin1Char(':')));
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
}

void checkChecksum(const QString &checksum)
{
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    FUZZ_CHECK(ZR_FILE_LIST_ITEM::sameChecksum(checksum, checksum));
    FUZZ_CHECK(ZR_FILE_LIST_ITEM::sameChecksum(checksum, md5) == ZR_FILE_LIST_ITEM::sameChecksum(md5, checksum));
    // Letter case of hexadecimal digits does not matter.
    if (ZR_FILE_LIST_ITEM::sameChecksum(checksum, md5))
        FUZZ_CHECK(ZR_FILE_LIST_ITEM::sameChecksum(checksum.toUpper(), md5));
}

// A list the server sends sorted by upload time, either way, comes out
// newest first: the one entry the client keeps is the newest.
void checkNewestFirst(QList<ZR_FILE_LIST_ITEM> items)
{
    if (items.isEmpty())
        return;
    std::stable_sort(items.begin(), items.end(),
                     [](const ZR_FILE_LIST_ITEM &a, const ZR_FILE_LIST_ITEM &b) { return a.i64UpTime < b.i64UpTime; });
    const qint64 newest = items.last().i64UpTime;
    for (bool ascending : {true, false}) {
        QJsonArray list;
        for (const ZR_FILE_LIST_ITEM &item : qAsConst(items)) {
            const QString uptime = item.qsUpTime.isEmpty()
                                       ? QStringLiteral("none")
                                       : QDateTime::fromMSecsSinceEpoch(item.i64UpTime, Qt::UTC)
                                             .toString(Qt::ISODateWithMs);
            const QJsonObject entry{{QStringLiteral("uptime"), uptime}};
            if (ascending)
                list.append(entry);
            else
                list.prepend(entry);
        }
        QList<ZR_FILE_LIST_ITEM> sorted;
        QString message;
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("data"), list}}).toJson();
        FUZZ_CHECK(ZR_hubClient::parseFileList(body, sorted, message) == 0);
        FUZZ_CHECK(sorted.size() == items.size());
        FUZZ_CHECK(sorted.first().i64UpTime == newest);
    }
}

void fileList(const QByteArray &body)
{
    QList<ZR_FILE_LIST_ITEM> items;
    QString message;
    const qint32 code = ZR_hubClient::parseFileList(body, items, message);
    FUZZ_CHECK(code == 0 || code == -19);
    if (code != 0) {
        FUZZ_CHECK(message == QLatin1String("ERROR: No file on server"));
        FUZZ_CHECK(items.isEmpty());
        return;
    }
    FUZZ_CHECK(message.isEmpty());
    for (const ZR_FILE_LIST_ITEM &item : qAsConst(items)) {
        // An upload time that did not read counts as the oldest there is.
        if (item.qsUpTime.isEmpty())
            FUZZ_CHECK(item.i64UpTime == 0);
        FUZZ_CHECK(item.qbaFileData.isEmpty());
        checkVersion(item.qsVersion);
        checkLink(item.qsLink);
        checkChecksum(item.qsChecksum);
    }
    checkNewestFirst(items);
}

void callReplies(const QByteArray &body)
{
    QString callMessage;
    bool recorded = false;
    qint32 retCode = 0;
    QString output;
    const qint32 call = ZR_hubClient::parseServerCall(body, callMessage, recorded, retCode, output);
    FUZZ_CHECK(call == 0 || call == -51 || call == -65);
    if (call == 0) {
        FUZZ_CHECK(recorded && callMessage.isEmpty());
    } else {
        if (recorded)
            FUZZ_CHECK(retCode == call);
        FUZZ_CHECK(output.isEmpty());
    }
    if (call == -65)
        FUZZ_CHECK(callMessage == QLatin1String("mismatch"));

    QString passwordMessage;
    const qint32 password = ZR_hubClient::parsePasswordReply(body, passwordMessage);
    FUZZ_CHECK(password == 0 || password == -51 || password == -65);
    if (password == 0)
        FUZZ_CHECK(passwordMessage.isEmpty());
    if (password == -65)
        FUZZ_CHECK(passwordMessage == QLatin1String("mismatch"));
    // A password reply fails where either of its fields says so, a remote
    // call only where both do: an accepted password reply is an accepted call.
    if (password == 0)
        FUZZ_CHECK(call == 0);
    if (call != 0)
        FUZZ_CHECK(password == call && passwordMessage == callMessage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Kind kind = Kind(data[0] % KindCount);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));

    switch (kind) {
    case ServerTime: {
        qint64 serverMs = 0;
        QString message;
        const qint32 code = ZR_hubClient::parseServerTime(body, serverMs, message);
        FUZZ_CHECK(code == 0 || code == -51);
        if (code == 0) {
            FUZZ_CHECK(message.isEmpty());
            // Far enough from the ends that the clock offset cannot overflow.
            FUZZ_CHECK(serverMs > -qint64(4.0e18) && serverMs < qint64(4.0e18));
        } else {
            FUZZ_CHECK(message == QLatin1String("ERROR: No time reply"));
        }
        break;
    }
    case FileList:
        fileList(body);
        break;
    case Upload: {
        QString message;
        const qint32 code = ZR_hubClient::parseUpload(body, message);
        FUZZ_CHECK(code == 0 || code == -51);
        if (code == 0)
            FUZZ_CHECK(!message.isEmpty());
        break;
    }
    case ServerCall:
    case Password:
        callReplies(body);
        break;
    case Link:
        checkLink(QString::fromUtf8(body));
        break;
    case Redirect: {
        // The network layer reads a Location header as encoded text and
        // resolves it against the address asked for.
        const QUrl asked = ZR_hubFileClient::downloadUrl(ServiceAddress, DownloadPrefix, QStringLiteral("fw.exe"));
        checkOnService(asked.resolved(QUrl::fromEncoded(body)));
        break;
    }
    case KindCount:
        break;
    }
    return 0;
}
