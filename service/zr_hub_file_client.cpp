#include "zr_hub_file_client.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

ZR_hubFileClient::ZR_hubFileClient(const QString &qsDownloadPrefix, QObject *parent)
    : QNetworkAccessManager(parent)
    , qsPrefix(qsDownloadPrefix)
{
    connect(this, &QNetworkAccessManager::finished, this, &ZR_hubFileClient::replyFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &ZR_hubFileClient::tlsErrors);
}

void ZR_hubFileClient::download(const ZR_FILE_LIST_ITEM &fwItem)
{
    item = fwItem;
    QNetworkRequest request(QUrl(qsBase + qsPrefix + item.qsLink, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setSslConfiguration(sslConfiguration);
    QNetworkReply *reply = get(request);
    if (!reply) {
        finish(-7);
        return;
    }
    connect(reply, &QNetworkReply::downloadProgress, this, &ZR_hubFileClient::downloadProgress);
}

void ZR_hubFileClient::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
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
    qint32 code = 0;
    if (pReply->error() != QNetworkReply::NoError) {
        code = pReply->error();
    } else {
        const QByteArray body = pReply->readAll();
        const QByteArray md5 = QCryptographicHash::hash(body, QCryptographicHash::Md5);
        if (body.size() == item.i32Size && md5 == QByteArray::fromHex(item.qsChecksum.toLatin1()))
            item.qbaFileData = body;
        else
            code = 205;
    }
    pReply->deleteLater();
    finish(code);
}

void ZR_hubFileClient::finish(qint32 i32Error)
{
    const QString message = i32Error == 0 ? tr("Download the burner firmware successfully")
                                          : tr("ERROR: Failed to download the burner firmware, please try again");
    emit fileDownloadProgress(100, message);
    emit fileDownloadMessage(message);
    emit fileDownloadDone(i32Error, item);
}
