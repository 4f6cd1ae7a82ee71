/*
 * Downloads one entry's file over HTTPS and passes its bytes on only when their length and MD5 fit
 * the entry. download() checks the address, sends the request and arms an idle timer; readBody()
 * gathers data as it arrives, and replyFinished() judges the result and reports it through
 * finish(). The entry, the gathered body and i32Refusal are shared by these steps, so one download
 * has to end before the next begins. setBaseAddress() must come first, since with an empty service
 * address the check refuses every link.
 */
#include "zr_hub_file_client.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

ZR_hubFileClient::ZR_hubFileClient(const QString &qsDownloadPrefix, QObject *parent)
    : QNetworkAccessManager(parent)
    , qsPrefix(qsDownloadPrefix)
{
    connect(this, &QNetworkAccessManager::finished, this, &ZR_hubFileClient::replyFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &ZR_hubFileClient::tlsErrors);
}

void ZR_hubFileClient::setBaseAddress(const QString &qsBaseAddress)
{
    qsBase = qsBaseAddress;
    serviceUrl = QUrl(qsBaseAddress);
}

void ZR_hubFileClient::setLimits(int i32IdleTimeoutMs, qint64 i64MaxBodyBytes)
{
    i32IdleMs = i32IdleTimeoutMs;
    i64MaxBytes = i64MaxBodyBytes;
}

bool ZR_hubFileClient::isOnService(const QUrl &url, const QUrl &serviceUrl)
{
    // A missing port counts as 443, so a host written with and without :443 is the same service,
    // while :8443 is another.
    return url.isValid() && url.scheme() == QLatin1String("https") && serviceUrl.scheme() == QLatin1String("https")
           && !url.host().isEmpty() && url.host().compare(serviceUrl.host(), Qt::CaseInsensitive) == 0
           && url.port(443) == serviceUrl.port(443);
}

bool ZR_hubFileClient::onService(const QUrl &url) const
{
    return isOnService(url, serviceUrl);
}

QUrl ZR_hubFileClient::downloadUrl(const QString &qsBaseAddress, const QString &qsDownloadPrefix,
                                   const QString &qsLink)
{
    return QUrl(qsBaseAddress + qsDownloadPrefix + qsLink, QUrl::TolerantMode);
}

void ZR_hubFileClient::download(const ZR_FILE_LIST_ITEM &fwItem)
{
    item = fwItem;
    qbaBody.clear();
    // A code left from an earlier download would make readBody() drop the new data and
    // replyFinished() report the old refusal.
    i32Refusal = 0;
    // The link comes from the server: text such as "@other.host/" after a
    // base address without a path would move the request elsewhere.
    const QUrl url = downloadUrl(qsBase, qsPrefix, item.qsLink);
    if (!onService(url)) {
        finish(OffServiceCode);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setSslConfiguration(sslConfiguration);
    QNetworkReply *reply = get(request);
    if (!reply) {
        finish(-7);
        return;
    }
    // Keep Qt from buffering more than a slice ahead of readBody().
    reply->setReadBufferSize(1024 * 1024);
    connect(reply, &QNetworkReply::downloadProgress, this, &ZR_hubFileClient::downloadProgress);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        if (onService(target)) {
            emit reply->redirectAllowed();
            return;
        }
        // Set before abort(), which can emit finished() before it returns: replyFinished() then
        // reports this code and not the cancellation.
        i32Refusal = OffServiceCode;
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readBody(reply); });

    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, reply, &QNetworkReply::abort);
    // Each progress report restarts the countdown with the interval given below, so a slow
    // download that keeps moving goes on. A timeout leaves i32Refusal at 0 and is reported with
    // the reply's own error.
    connect(reply, &QNetworkReply::downloadProgress, idle, QOverload<>::of(&QTimer::start));
    idle->start(i32IdleMs);
}

void ZR_hubFileClient::readBody(QNetworkReply *pReply)
{
    if (i32Refusal != 0)
        return;
    qbaBody += pReply->readAll();
    // The entry says how long the file is: a longer body is not the file,
    // and reading on would only fill memory.
    const qint64 limit = qMin(qint64(item.i32Size), i64MaxBytes);
    // For an entry of 1000 bytes, a body of 1000 passes and one of 1001 is refused, provided
    // i64MaxBytes is larger.
    if (qbaBody.size() > limit) {
        i32Refusal = RejectedCode;
        qbaBody.clear();
        pReply->abort();
    }
}

void ZR_hubFileClient::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // A download ended on purpose has reported its end already.
    if (i32Refusal != 0)
        return;
    // Without a reported total the entry's size stands in; with neither
    // there is no meaningful percentage.
    qint64 total = bytesTotal;
    if (total == 0 || total == -1)
        total = qint64(quint32(item.i32Size));
    if (total <= 0)
        return;
    emit fileDownloadProgress(quint32(bytesReceived * 100 / total), tr("It is downloading..."));
}

void ZR_hubFileClient::replyFinished(QNetworkReply *pReply)
{
    qint32 code = i32Refusal;
    if (code == 0 && pReply->error() != QNetworkReply::NoError) {
        code = pReply->error();
    } else if (code == 0) {
        // Takes what is still buffered when the reply ends. This last slice can itself pass the
        // limit, hence the new look at i32Refusal below.
        readBody(pReply);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(qbaBody, QCryptographicHash::Md5).toHex());
        if (i32Refusal == 0 && qbaBody.size() == item.i32Size && ZR_FILE_LIST_ITEM::sameChecksum(md5, item.qsChecksum))
            item.qbaFileData = qbaBody;
        else
            code = RejectedCode;
    }
    qbaBody.clear();
    pReply->deleteLater();
    finish(code);
}

// Reports 100 percent on failure as well as on success, and emits the done signal last. On failure
// the item goes out without newly downloaded data.
void ZR_hubFileClient::finish(qint32 i32Error)
{
    const QString message = i32Error == 0 ? tr("Download the burner firmware successfully")
                                          : tr("ERROR: Failed to download the burner firmware, please try again");
    emit fileDownloadProgress(100, message);
    emit fileDownloadMessage(message);
    emit fileDownloadDone(i32Error, item);
}
