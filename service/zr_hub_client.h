#pragma once

#include "zr_common.h"
#include "zr_file_list_item.h"
#include "zr_service_settings.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <memory>

class QHttpMultiPart;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;
class ZR_hubFileClient;

// Client of the update service. Every operation sends one HTTPS request and
// reports later through its reply signal (code, message). The client lives
// in a worker thread: start operations there through the do* trigger
// signals, which are connected queued.
//
// Constructing it is cheap: the network managers, the TLS configuration and
// the certificates are made when the first request is, in the thread that
// sends it, so a program that never sends one loads no TLS library and
// opens no socket.
//
// Settings that were refused (ZR_SERVICE_SETTINGS::qsError) send nothing:
// every operation then fails at once with the transport code it would end
// with, and with the reason as its message and as the client's error text.
class ZR_hubClient : public QObject, public zr_common
{
    Q_OBJECT

public:
    // Reads its settings from ZR_SERVICE_SETTINGS::defaultIniPath() and the
    // environment when the first request is made.
    explicit ZR_hubClient(QObject *parent = nullptr);
    explicit ZR_hubClient(const ZR_SERVICE_SETTINGS &settings, QObject *parent = nullptr);
    ~ZR_hubClient() override;

    // Moves the client, its managers and the file client to pThread.
    void moveToWorkerThread(QThread *pThread);

    // Newest entry of the last successful file-list reply (at most one).
    QList<ZR_FILE_LIST_ITEM> fileList() const;
    ZR_FILE_LIST_ITEM currentDownloadItem() const { return currentItem; }
    // Empty until the settings are read (at the first request).
    const QString &customerId() const { return settings.qsCustomerId; }

    // Clock state of the last server-time reply, in local clock ms.
    qint64 clockOffset() const { return i64ClockOffset; }
    qint64 requestSendTime() const { return i64SendTime; }
    qint64 replyReceiveTime() const { return i64ReceiveTime; }

    // Result of the last successful remote call.
    qint32 lastCallRetCode() const { return i32LastCallRetCode; }
    const QString &lastCallOutput() const { return qsLastCallOutput; }

    // Woken after each handled server-time, file-list or remote-call reply
    // (or such a request refused before it was sent) and after each
    // finished download.
    QMutex &replyMutex() { return mutexReply; }
    QWaitCondition &replyWaitCondition() { return waitReply; }

    // Milliseconds since 1970-01-01 UTC; the system clock unless replaced
    // (set before the first request).
    using UtcClock = std::function<qint64()>;
    void setUtcClock(UtcClock clock) { utcClock = std::move(clock); }
    // The local clock reading the requests are stamped with: i64UtcMs minus
    // the local zone's offset from UTC at that moment.
    static qint64 localClockMs(qint64 i64UtcMs);

    // Code of a request refused before it is sent, because a value cannot
    // be carried by the form or the header it goes into: the code a server's
    // "400 Bad Request" gives.
    static constexpr qint32 BadRequestCode = 302;

    // Hex text of scrambled bytes -> plain UTF-8 text up to the first zero.
    static QString decipherString(const QString &qsHex, quint16 u16Key);
    // Scrambles or descrambles (the same operation) with key and start
    // address u16Key, 32-byte block form.
    static QByteArray decipherBytes(QByteArray qbaData, quint16 u16Key);
    // The inverse of decipherString, for preparing stored texts.
    static QString encipherString(const QString &qsText, quint16 u16Key);

    // What the readers make of a reply body as it arrived, apart from the
    // network so that any body can be tried on them. Each gives the code (0
    // when the reply is accepted) and sets the message.
    // Server time: the server's clock in ms.
    static qint32 parseServerTime(const QByteArray &qbaBody, qint64 &i64ServerMs, QString &qsMessage);
    // File list: every entry, a list sorted either way newest first.
    static qint32 parseFileList(const QByteArray &qbaBody, QList<ZR_FILE_LIST_ITEM> &items, QString &qsMessage);
    static qint32 parseUpload(const QByteArray &qbaBody, QString &qsMessage);
    // Remote call: bRecorded says whether the reply sets the last call's
    // return code, i32RetCode; on success qsOutput is the call's output.
    static qint32 parseServerCall(const QByteArray &qbaBody, QString &qsMessage, bool &bRecorded,
                                  qint32 &i32RetCode, QString &qsOutput);
    // Password check and change.
    static qint32 parsePasswordReply(const QByteArray &qbaBody, QString &qsMessage);

public slots:
    void quertServerTime();
    void queryServerFileList(const QString &qsCustomerID, const QString &qsFileName);
    void getFirmwareFromServer(const ZR_FILE_LIST_ITEM &fwItem);
    void uploadData(const QString &qsReadMe, const QString &qsFileName, const QByteArray &qbaData);
    void invokeServerCall(const QString &qsFunc, const QString &qsArgs);
    void verifyUserPassword(const QString &qsUserName, const QString &qsPassword);
    void updateUserPassword(const QString &qsUserName, const QString &qsOldPassword, const QString &qsNewPassword);

signals:
    void doQuertServerTime();
    void doQueryServerFileList(QString qsCustomerID, QString qsFileName);
    void doGetFirmwareFromServer(ZR_FILE_LIST_ITEM fwItem);
    void doUploadData(QString qsReadMe, QString qsFileName, QByteArray qbaData);
    void doInvokeServerCall(QString qsFunc, QString qsArgs);

    void serverTimeReply(qint32 i32Error, QString qsErrorMessage);
    void fileListReply(qint32 i32Error, QString qsErrorMessage);
    void dataUploadingReply(qint32 i32Error, QString qsErrorMessage);
    void dataUploadProgress(int i32Progress);
    void invokeServerCallReply(qint32 i32Error, QString qsErrorMessage);
    void verifyUserPasswordReply(qint32 i32Error, QString qsErrorMessage);
    void updateUserPasswordReply(qint32 i32Error, QString qsErrorMessage);

    void fileDownloadProgress(quint32 u32Progress, QString qsMessage);
    void fileDownloadMessage(QString qsMessage);
    void fileDownloadDone(qint32 i32Error, ZR_FILE_LIST_ITEM firmwareItem = ZR_FILE_LIST_ITEM());

private slots:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

    void _fileDownloadProgress(quint32 u32Progress, const QString &qsMessage);
    void _fileDownloadDone(qint32 i32Error, const ZR_FILE_LIST_ITEM &firmwareItem);
    void _fileDownloadMessage(const QString &qsMessage);

private:
    enum RequestKind { ServerTimeKind, FileListKind, UploadKind, ServerCallKind, VerifyPasswordKind,
                       UpdatePasswordKind, RequestKindCount };

    qint64 localClock() const;
    void loadSettings();
    // Made on first use, in the calling thread.
    QNetworkAccessManager *manager(RequestKind kind);
    const QSslConfiguration &tlsConfiguration();
    void loadTlsMaterial();
    // Ends the reply like a network failure when it has not finished in time.
    void limitDuration(QNetworkReply *pReply) const;
    QNetworkRequest makeRequest(const QString &qsPath);
    QHttpMultiPart *signedBody() const;
    // True, after reporting the kind's failure with the reason, when the
    // settings were refused: nothing is sent then, not even a connection,
    // whatever address the caller adds (a remote call's path may be a
    // whole address).
    bool refusedBySettings(RequestKind kind);
    // True when the manager made a reply, which then gets its time limit;
    // otherwise reports -7 for the kind.
    bool sent(RequestKind kind, QNetworkReply *pReply);
    // Posts a signed body through the kind's manager; the body is freed with
    // the reply, or at once when no reply is made.
    QNetworkReply *postSigned(RequestKind kind, const QString &qsPath, QHttpMultiPart *body);

    // Every reply of every kind ends here: a transport failure is reported
    // as such, otherwise the kind's reader judges the body; then the reply
    // is released, the outcome recorded and reported, and waiters woken
    // where the kind wakes them.
    void replyFinished(RequestKind kind, QNetworkReply *pReply);
    // Records the outcome as the client's error, emits the kind's reply
    // signal with it and wakes the waiters where the kind wakes them; also
    // for a request that was never sent, whose waiters would otherwise wait
    // for a reply that cannot come.
    void report(RequestKind kind, qint32 i32Error, const QString &qsMessage);
    static QString transportMessage(qint32 i32Error);
    void wakeReplyWaiters();

    // Readers of a reply that arrived: each returns the code (0 when
    // accepted) and sets the message, and keeps what its kind keeps.
    qint32 readServerTime(QNetworkReply *pReply, QString &qsMessage);
    qint32 readFileList(QNetworkReply *pReply, QString &qsMessage);
    qint32 readUpload(QNetworkReply *pReply, QString &qsMessage);
    qint32 readServerCall(QNetworkReply *pReply, QString &qsMessage);
    qint32 readPasswordReply(QNetworkReply *pReply, QString &qsMessage);
    // Shared rule of the remote-call and password replies; 0 when accepted.
    static qint32 callReplyCode(const QJsonObject &object, bool bFailOnEither, QString &qsMessage);

    // What each kind does with its reply.
    struct ReplyRoute
    {
        qint32 (ZR_hubClient::*read)(QNetworkReply *, QString &);
        void (ZR_hubClient::*replySignal)(qint32, QString);
        bool bWakesWaiters;
    };
    static const ReplyRoute replyRoutes[];

    ZR_SERVICE_SETTINGS settings;
    bool bSettingsLoaded;
    UtcClock utcClock;
    // Null until the first request: even an empty configuration loads the
    // TLS library.
    std::unique_ptr<QSslConfiguration> pSslConfiguration;

    // One manager per request kind, so a reply is routed by the manager
    // that sent it.
    QNetworkAccessManager *managers[RequestKindCount] = {};
    ZR_hubFileClient *pFileClient = nullptr;

    qint64 i64SendTime = 0;
    qint64 i64ReceiveTime = 0;
    qint64 i64ClockOffset = 0;

    mutable QMutex mutexFileList;  // the shell reads the list from its own thread
    QList<ZR_FILE_LIST_ITEM> listFiles;
    quint32 u32FileListLimit = 1;

    qint32 i32LastCallRetCode = 0;
    QString qsLastCallOutput;

    QMutex mutexReply;
    QWaitCondition waitReply;

    ZR_FILE_LIST_ITEM currentItem;
};
