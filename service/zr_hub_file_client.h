#pragma once

#include "zr_file_list_item.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QNetworkReply;

// Downloads one file-list entry and accepts it only when its size and MD5
// match the entry.
class ZR_hubFileClient : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit ZR_hubFileClient(const QString &qsDownloadPrefix, QObject *parent = nullptr);

    void setBaseAddress(const QString &qsBaseAddress) { qsBase = qsBaseAddress; }
    void setSslConfiguration(const QSslConfiguration &configuration) { sslConfiguration = configuration; }

    // GET base address + download prefix + the entry's link.
    void download(const ZR_FILE_LIST_ITEM &fwItem);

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
    void finish(qint32 i32Error);

    QString qsBase;
    QString qsPrefix;
    ZR_FILE_LIST_ITEM item;
    QSslConfiguration sslConfiguration;
};
