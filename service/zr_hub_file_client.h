#pragma once

#include "zr_file_list_item.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Downloads one file-list entry and accepts it only when its size and MD5
// match the entry. Only HTTPS addresses on the service's own host and port
// are fetched, redirects included; anything else fails like a transport
// error.
class ZR_hubFileClient : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit ZR_hubFileClient(const QString &qsDownloadPrefix, QObject *parent = nullptr);

    void setBaseAddress(const QString &qsBaseAddress);
    void setSslConfiguration(const QSslConfiguration &configuration) { sslConfiguration = configuration; }
    // A download ends after i32IdleTimeoutMs without data, and as soon as
    // its body passes the entry's size or i64MaxBytes.
    void setLimits(int i32IdleTimeoutMs, qint64 i64MaxBytes);

    // GET base address + download prefix + the entry's link.
    void download(const ZR_FILE_LIST_ITEM &fwItem);

    // Where an entry's link leads: base address + download prefix + link,
    // read tolerantly, as the request is made.
    static QUrl downloadUrl(const QString &qsBaseAddress, const QString &qsDownloadPrefix, const QString &qsLink);
    // Whether a download address or a redirect stays on the service: HTTPS
    // to the service's own host and port.
    static bool isOnService(const QUrl &url, const QUrl &serviceUrl);

    // Code of a download whose address or redirect leaves the service:
    // what the network layer reports for a redirect to a less safe address.
    static constexpr qint32 OffServiceCode = 8;  // QNetworkReply::InsecureRedirectError
    // Code of a download that is not the entry's file.
    static constexpr qint32 RejectedCode = 205;

signals:
    void fileDownloadProgress(quint32 u32Progress, QString qsMessage);
    void fileDownloadDone(qint32 i32Error, ZR_FILE_LIST_ITEM firmwareItem);
    void fileDownloadMessage(QString qsMessage);

private slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void replyFinished(QNetworkReply *pReply);
    // Seen, never ignored: the request then fails in transport.
    void tlsErrors(QNetworkReply *, const QList<QSslError> &) {}

private:
    bool onService(const QUrl &url) const;
    void readBody(QNetworkReply *pReply);
    void finish(qint32 i32Error);

    QString qsBase;
    QUrl serviceUrl;
    QString qsPrefix;
    ZR_FILE_LIST_ITEM item;
    QSslConfiguration sslConfiguration;
    int i32IdleMs = 30000;
    qint64 i64MaxBytes = 256 * 1024 * 1024;

    // State of the download in flight.
    QByteArray qbaBody;
    qint32 i32Refusal = 0;  // set when the download was ended on purpose
};
