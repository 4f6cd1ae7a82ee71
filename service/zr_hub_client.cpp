/*
 * Talks to the update service: server time, file list, uploads, password requests, server calls
 * and downloads. Queued signals start most requests in the thread the object lives in. A request
 * loads the settings on first use, is refused if they hold an error, and otherwise goes out
 * through the network manager of its kind. replyFinished() looks up that kind's reader and signal
 * in a table, and report() stores the error, emits and, for some kinds, wakes waiting threads.
 * Downloads go through a separate file client instead. The time reply sets the clock offset that
 * the file-list token uses.
 */
#include "zr_hub_client.h"

#include "zr_crypto.h"
#include "zr_hub_file_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// Endpoint paths under the base address.
const char kServerTimePath[] = "/api/v1/time";
const char kFileListPath[] = "/api/v1/files";
const char kUploadPath[] = "/api/v1/upload";
const char kVerifyPasswordPath[] = "/api/v1/user/verify";
const char kUpdatePasswordPath[] = "/api/v1/user/password";

// The reply body up to its first zero byte, as a top-level JSON object
// (empty when the document is not an object).
QJsonDocument replyDocument(const QByteArray &qbaBody)
{
    // QJsonDocument refuses text after the end of the document, so a body like {"data":5} followed
    // by a zero byte and padding would otherwise parse as null.
    const int zero = qbaBody.indexOf('\0');
    return QJsonDocument::fromJson(zero >= 0 ? qbaBody.left(zero) : qbaBody);
}

QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QString sha256Hex(const QString &qsText)
{
    return QString::fromLatin1(QCryptographicHash::hash(qsText.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The name is put between quotes unescaped, so callers pass fixed literals. The value travels as
// the part's body, where quotes and line breaks are not header syntax.
void addTextPart(QHttpMultiPart *body, const char *name, const QString &value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(value.toUtf8());
    body->append(part);
}

// Deletes a manager now when its thread no longer runs (nothing can be
// using it then, and a deferred deletion would never happen), later otherwise.
void releaseObject(QObject *pObject)
{
    if (!pObject)
        return;
    QThread *owner = pObject->thread();
    // Objects of the calling thread also go at once, since their events cannot be running in
    // parallel with this call.
    if (owner == QThread::currentThread() || !owner || !owner->isRunning())
        delete pObject;
    else
        pObject->deleteLater();
}

} // namespace

ZR_hubClient::ZR_hubClient(QObject *parent)
    : ZR_hubClient(ZR_SERVICE_SETTINGS(), parent)
{
    // The delegated constructor marks the settings as loaded. Clearing the mark makes the first
    // request read the INI file.
    bSettingsLoaded = false;
}

ZR_hubClient::ZR_hubClient(const ZR_SERVICE_SETTINGS &serviceSettings, QObject *parent)
    : QObject(parent)
    , settings(serviceSettings)
    , bSettingsLoaded(true)
{
    qRegisterMetaType<ZR_FILE_LIST_ITEM>("ZR_FILE_LIST_ITEM");

    // Queued even within one thread: the emitter returns at once and the request starts from the
    // event loop of the thread that owns this object, so that thread has to run one.
    connect(this, &ZR_hubClient::doQuertServerTime, this, &ZR_hubClient::quertServerTime, Qt::QueuedConnection);
    connect(this, &ZR_hubClient::doQueryServerFileList, this, &ZR_hubClient::queryServerFileList, Qt::QueuedConnection);
    connect(this, &ZR_hubClient::doGetFirmwareFromServer, this, &ZR_hubClient::getFirmwareFromServer, Qt::QueuedConnection);
    connect(this, &ZR_hubClient::doUploadData, this, &ZR_hubClient::uploadData, Qt::QueuedConnection);
    connect(this, &ZR_hubClient::doInvokeServerCall, this, &ZR_hubClient::invokeServerCall, Qt::QueuedConnection);
}

ZR_hubClient::~ZR_hubClient()
{
    // The managers and the file client are created without a parent, so nothing else frees them.
    // They may live in a worker thread, which releaseObject() allows for.
    for (QNetworkAccessManager *&pManager : managers) {
        releaseObject(pManager);
        pManager = nullptr;
    }
    releaseObject(pFileClient);
    pFileClient = nullptr;
}

void ZR_hubClient::loadSettings()
{
    if (bSettingsLoaded)
        return;
    settings = ZR_SERVICE_SETTINGS::load(ZR_SERVICE_SETTINGS::defaultIniPath());
    bSettingsLoaded = true;
}

// Created on first use, so a manager belongs to the thread that runs its first request. Capturing
// the kind in the lambda is what links a reply to its entry in replyRoutes.
QNetworkAccessManager *ZR_hubClient::manager(RequestKind kind)
{
    if (!managers[kind]) {
        managers[kind] = new QNetworkAccessManager;
        connect(managers[kind], &QNetworkAccessManager::finished, this,
                [this, kind](QNetworkReply *pReply) { replyFinished(kind, pReply); });
    }
    return managers[kind];
}

// Built once and kept, so loadSettings() must have run before the first call; later changes to the
// paths or the cipher key have no effect. The object is created before loadTlsMaterial(), which
// writes through the same pointer.
const QSslConfiguration &ZR_hubClient::tlsConfiguration()
{
    if (!pSslConfiguration) {
        pSslConfiguration.reset(new QSslConfiguration);
        loadTlsMaterial();
    }
    return *pSslConfiguration;
}

void ZR_hubClient::loadTlsMaterial()
{
    // Without a cipher key the files cannot be read back: the certificate and
    // key stay null and the server refuses the handshake.
    auto material = [this](const QString &qsPath) {
        if (!settings.bHasCipherKey || qsPath.isEmpty())
            return QByteArray();
        const QByteArray data = commonFile.readFile(qsPath);
        return data.isEmpty() ? data : decipherBytes(data, settings.u16CipherKey);
    };

    const QSslCertificate clientCert(material(settings.qsClientCertPath), QSsl::Pem);
    const QSslKey clientKey(material(settings.qsClientKeyPath), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    QList<QSslCertificate> caCerts;
    // One CA file is expected as PEM and one as DER. A file that is missing or unreadable gives a
    // null certificate, which the loop below drops.
    caCerts << QSslCertificate(material(settings.qsCaCertPath), QSsl::Pem)
            << QSslCertificate(material(settings.qsCaCertDerPath), QSsl::Der);

    QSslConfiguration &configuration = *pSslConfiguration;
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::AnyProtocol);
    configuration.setLocalCertificate(clientCert);
    configuration.setPrivateKey(clientKey);
    // The configured CAs replace the system list; a null one must not be
    // handed to the TLS library.
    QList<QSslCertificate> usable;
    for (const QSslCertificate &cert : caCerts)
        if (!cert.isNull())
            usable << cert;
    configuration.setCaCertificates(usable);
}

// Call this from the thread the client lives in now, and give the client no parent, as
// QObject::moveToThread() demands. Only children move along by themselves, so the parentless
// managers and file client are moved one by one; those not created yet will be born in the thread
// of their first request.
void ZR_hubClient::moveToWorkerThread(QThread *pThread)
{
    moveToThread(pThread);
    for (QNetworkAccessManager *pManager : managers) {
        if (pManager)
            pManager->moveToThread(pThread);
    }
    if (pFileClient)
        pFileClient->moveToThread(pThread);
}

QList<ZR_FILE_LIST_ITEM> ZR_hubClient::fileList() const
{
    // readFileList() replaces the list under the same lock. The caller gets its own copy, which a
    // later reply does not change.
    QMutexLocker locker(&mutexFileList);
    return listFiles;
}

qint64 ZR_hubClient::localClockMs(qint64 i64UtcMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(i64UtcMs, Qt::LocalTime);
    // Subtracts the zone offset from the UTC time: at UTC+8 the offset is 28800 s, so the result
    // is 28800000 ms less than the input. In the file-list timestamp this shift cancels out,
    // because the clock offset is measured with the same clock.
    return i64UtcMs - qint64(local.offsetFromUtc()) * 1000;
}

qint64 ZR_hubClient::localClock() const
{
    // A utcClock that is set takes the place of the system clock, for the timestamps of requests
    // as well as for the measured travel time.
    return localClockMs(utcClock ? utcClock() : QDateTime::currentMSecsSinceEpoch());
}

// The cipher works in place on a by-value copy, so the caller's bytes stay as they are and the
// length is kept. encipherString() uses this call too, so the two string methods round-trip only
// while the cipher is its own inverse.
QByteArray ZR_hubClient::decipherBytes(QByteArray qbaData, quint16 u16Key)
{
    zr_crypto::cd03_crc_encode(u16Key, qbaData.data(), u16Key, qbaData.size(), zr_crypto::BlockForm);
    return qbaData;
}

QString ZR_hubClient::decipherString(const QString &qsHex, quint16 u16Key)
{
    const QByteArray plain = decipherBytes(QByteArray::fromHex(qsHex.toLatin1()), u16Key);
    const int zero = plain.indexOf('\0');
    return QString::fromUtf8(zero >= 0 ? plain.left(zero) : plain);
}

// Gives two hex digits for each UTF-8 byte, so a two-byte character becomes four digits.
QString ZR_hubClient::encipherString(const QString &qsText, quint16 u16Key)
{
    return QString::fromLatin1(decipherBytes(qsText.toUtf8(), u16Key).toHex());
}

QNetworkRequest ZR_hubClient::makeRequest(const QString &qsPath)
{
    // Plain concatenation: the path has to bring its own leading slash, as the endpoint constants
    // do.
    QNetworkRequest request(QUrl(settings.qsBaseAddress + qsPath));
    request.setSslConfiguration(tlsConfiguration());
    return request;
}

void ZR_hubClient::limitDuration(QNetworkReply *pReply) const
{
    // As a child of the reply the timer dies with it and cannot fire on a deleted object. abort()
    // makes the reply finish with an error, so a timeout reaches replyFinished() like any other
    // transport failure.
    auto *timer = new QTimer(pReply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, pReply, &QNetworkReply::abort);
    // A large upload may take long; each part of it that goes out starts
    // the count again.
    connect(pReply, &QNetworkReply::uploadProgress, timer, QOverload<>::of(&QTimer::start));
    // This sets the interval that the start() without argument, connected above, uses again.
    timer->start(settings.i32RequestTimeoutMs);
}

// On true the failure has already been reported, signal included, and the caller must return
// without sending.
bool ZR_hubClient::refusedBySettings(RequestKind kind)
{
    if (settings.qsError.isEmpty())
        return false;
    // The code a request to the emptied address would end with; the text
    // says why, which the network layer cannot.
    report(kind, QNetworkReply::ProtocolUnknownError, settings.qsError);
    return true;
}

void ZR_hubClient::quertServerTime()
{
    loadSettings();
    if (refusedBySettings(ServerTimeKind))
        return;
    QNetworkRequest request = makeRequest(QLatin1String(kServerTimePath));
    // Read after makeRequest(), whose first call may load certificate files, so that this work is
    // not counted as travel time in readServerTime().
    i64SendTime = localClock();
    sent(ServerTimeKind, manager(ServerTimeKind)->get(request));
}

void ZR_hubClient::queryServerFileList(const QString &qsCustomerID, const QString &qsFileName)
{
    loadSettings();
    if (refusedBySettings(FileListKind))
        return;
    // The name goes into the form as it is: a character that the form reads
    // as syntax would change what the server is asked.
    static const QString formSyntax = QStringLiteral("&=+%");
    for (const QChar c : qsFileName) {
        if (formSyntax.contains(c)) {
            // Reported like a finished request, so the signal goes out and a waiting thread wakes
            // although nothing was sent.
            report(FileListKind, BadRequestCode, transportMessage(BadRequestCode));
            return;
        }
    }

    const qint64 ts = localClock() + i64ClockOffset;
    // The target C runtime draws 0..32767; keep to that range so r always
    // fits its four digits.
    std::srand(static_cast<unsigned>(quint64(ts) & 0xFFFFFFFFu));
    const int r = std::rand() & 0x7FFF;
    const QString rHex = QStringLiteral("%1").arg(r, 4, 16, QLatin1Char('0'));
    const QString tsHex = QString::number(ts, 16);
    // The token is the 64-digit digest, then r in four digits, then the time in ms. With r = 300
    // and ts = 1700000000000 the tail is "012c" and "18bcfe56800", 79 characters in all. The fixed
    // widths let the parts be split without separators. The customer ID goes in only through the
    // digest.
    const QString token = sha256Hex(qsCustomerID + rHex + tsHex) + rHex + tsHex;

    QNetworkRequest request = makeRequest(QLatin1String(kFileListPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = QStringLiteral("a=%1&n=%2").arg(token, qsFileName).toUtf8();
    sent(FileListKind, manager(FileListKind)->post(request, body));
}

void ZR_hubClient::getFirmwareFromServer(const ZR_FILE_LIST_ITEM &fwItem)
{
    loadSettings();
    // Downloads have no RequestKind and no reply route, so refusedBySettings() cannot serve here.
    if (!settings.qsError.isEmpty()) {
        // Ends as a download off the service does, at once, with the reason
        // in place of the general message.
        setError(ZR_hubFileClient::OffServiceCode, settings.qsError);
        emit fileDownloadProgress(100, settings.qsError);
        _fileDownloadDone(ZR_hubFileClient::OffServiceCode, fwItem);
        return;
    }
    // Made on the first download and kept, so the signals are connected once; connecting on each
    // call would deliver every result several times. Address, limits and TLS setup are therefore
    // those of the first download.
    if (!pFileClient) {
        pFileClient = new ZR_hubFileClient(settings.qsDownloadPrefix);
        pFileClient->setSslConfiguration(tlsConfiguration());
        connect(pFileClient, &ZR_hubFileClient::fileDownloadProgress, this, &ZR_hubClient::_fileDownloadProgress);
        connect(pFileClient, &ZR_hubFileClient::fileDownloadDone, this, &ZR_hubClient::_fileDownloadDone);
        pFileClient->setBaseAddress(settings.qsBaseAddress);
        pFileClient->setLimits(settings.i32DownloadIdleTimeoutMs, settings.i64DownloadMaxBytes);
    }
    pFileClient->download(fwItem);
}

QHttpMultiPart *ZR_hubClient::signedBody() const
{
    // Whole seconds: 1700000000123 gives "1700000000". The same text goes into the digest and the
    // "ts" part, so it is formed once; a second clock reading could differ and the two would no
    // longer match.
    const QString ts = QString::number(localClock() / 1000);
    const QString verify = sha256Hex(settings.qsApiKey + settings.qsApiSecret + ts);

    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    addTextPart(body, "apikey", settings.qsApiKey);
    addTextPart(body, "verify", verify);
    addTextPart(body, "ts", ts);
    return body;
}

// Last step of sending for each kind: a null reply is reported here, any other gets its time
// limit. After false the caller must not report again.
bool ZR_hubClient::sent(RequestKind kind, QNetworkReply *pReply)
{
    if (!pReply) {
        report(kind, -7, tr("ERROR: No more memory"));
        return false;
    }
    limitDuration(pReply);
    return true;
}

// Takes over body in every case. QNetworkAccessManager::post() does not own it but reads from it
// while sending, so it has to live as long as the reply. A null result means that the error has
// been reported.
QNetworkReply *ZR_hubClient::postSigned(RequestKind kind, const QString &qsPath, QHttpMultiPart *body)
{
    QNetworkReply *reply = manager(kind)->post(makeRequest(qsPath), body);
    if (reply)
        body->setParent(reply);  // freed with the reply
    else
        delete body;
    return sent(kind, reply) ? reply : nullptr;
}

void ZR_hubClient::uploadData(const QString &qsReadMe, const QString &qsFileName, const QByteArray &qbaData)
{
    loadSettings();
    if (refusedBySettings(UploadKind))
        return;
    // The name stands inside a quoted header value: a quote or a line break
    // would end it and let the name write headers of its own.
    for (const QChar c : qsFileName) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            report(UploadKind, BadRequestCode, transportMessage(BadRequestCode));
            return;
        }
    }

    QHttpMultiPart *body = signedBody();
    addTextPart(body, "readme", qsReadMe);
    addTextPart(body, "email", settings.qsContactEmail);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("binary"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(qsFileName));
    file.setBody(qbaData);
    body->append(file);

    if (QNetworkReply *reply = postSigned(UploadKind, QLatin1String(kUploadPath), body))
        connect(reply, &QNetworkReply::uploadProgress, this, &ZR_hubClient::uploadProgress);
}

void ZR_hubClient::invokeServerCall(const QString &qsFunc, const QString &qsArgs)
{
    loadSettings();
    if (refusedBySettings(ServerCallKind))
        return;
    QHttpMultiPart *body = signedBody();
    addTextPart(body, "args", qsArgs);
    // The function name is itself the request path, appended to the base address. The outcome is
    // kept in i32LastCallRetCode and qsLastCallOutput by readServerCall().
    postSigned(ServerCallKind, qsFunc, body);
}

// The constructor connects no queued signal to this method or to updateUserPassword(), so call
// both in the client's thread, where the network managers are used.
void ZR_hubClient::verifyUserPassword(const QString &qsUserName, const QString &qsPassword)
{
    loadSettings();
    if (refusedBySettings(VerifyPasswordKind))
        return;
    QHttpMultiPart *body = signedBody();
    addTextPart(body, "name", qsUserName);
    addTextPart(body, "pass", qsPassword);
    postSigned(VerifyPasswordKind, QLatin1String(kVerifyPasswordPath), body);
}

void ZR_hubClient::updateUserPassword(const QString &qsUserName, const QString &qsOldPassword, const QString &qsNewPassword)
{
    loadSettings();
    if (refusedBySettings(UpdatePasswordKind))
        return;
    QHttpMultiPart *body = signedBody();
    addTextPart(body, "name", qsUserName);
    addTextPart(body, "pass", qsOldPassword);
    addTextPart(body, "new_pass", qsNewPassword);
    postSigned(UpdatePasswordKind, QLatin1String(kUpdatePasswordPath), body);
}

void ZR_hubClient::uploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // A total of 0 would divide by zero below.
    if (bytesTotal == 0)
        return;
    // Multiplies first, because integer division alone would give 0 until the very end: 512 of
    // 2048 bytes gives 25.
    emit dataUploadProgress(int(bytesSent * 100 / bytesTotal));
}

// Indexed by RequestKind, so the rows must keep the order of that enumeration; the static_assert
// in replyFinished() checks their number but not their order. The last field tells whether
// report() wakes threads blocked on waitReply. Upload and password results are announced by signal
// alone.
const ZR_hubClient::ReplyRoute ZR_hubClient::replyRoutes[] = {
    {&ZR_hubClient::readServerTime, &ZR_hubClient::serverTimeReply, true},              // ServerTimeKind
    {&ZR_hubClient::readFileList, &ZR_hubClient::fileListReply, true},                  // FileListKind
    {&ZR_hubClient::readUpload, &ZR_hubClient::dataUploadingReply, false},              // UploadKind
    {&ZR_hubClient::readServerCall, &ZR_hubClient::invokeServerCallReply, true},        // ServerCallKind
    {&ZR_hubClient::readPasswordReply, &ZR_hubClient::verifyUserPasswordReply, false},  // VerifyPasswordKind
    {&ZR_hubClient::readPasswordReply, &ZR_hubClient::updateUserPasswordReply, false},  // UpdatePasswordKind
};

void ZR_hubClient::replyFinished(RequestKind kind, QNetworkReply *pReply)
{
    static_assert(std::size(replyRoutes) == RequestKindCount, "one reply route per request kind");
    const ReplyRoute &route = replyRoutes[kind];
    qint32 code = 0;
    QString message;
    // Network error codes are positive and the readers' own codes negative, so a listener can tell
    // a transport failure from a refusal by the server. The body is read only when the transport
    // succeeded.
    if (pReply->error() != QNetworkReply::NoError) {
        code = pReply->error();
        message = transportMessage(code);
    } else {
        code = (this->*route.read)(pReply, message);
    }
    // Not a plain delete, since this runs inside the finished signal for this very reply. Its
    // children, the timeout timer and a multipart body, go with it.
    pReply->deleteLater();
    report(kind, code, message);
}

void ZR_hubClient::report(RequestKind kind, qint32 i32Error, const QString &qsMessage)
{
    const ReplyRoute &route = replyRoutes[kind];
    // The order matters: the error is stored before the signal, so directly connected slots can
    // read it, and waiting threads wake last.
    setError(i32Error, qsMessage);
    emit (this->*route.replySignal)(i32Error, qsMessage);
    if (route.bWakesWaiters)
        wakeReplyWaiters();
}

QString ZR_hubClient::transportMessage(qint32 i32Error)
{
    return i32Error == QNetworkReply::ContentNotFoundError
               ? tr("ERROR: Failed to connect to server, please use the latest tool")
               : tr("ERROR: Failed to connect to server, please check if the network is available");
}

void ZR_hubClient::wakeReplyWaiters()
{
    // A thread that holds this mutex from before it sends until it is inside wait() cannot miss
    // the wake-up, because the wake has to wait for the lock.
    QMutexLocker locker(&mutexReply);
    waitReply.wakeAll();
}

qint32 ZR_hubClient::parseServerTime(const QByteArray &qbaBody, qint64 &i64ServerMs, QString &qsMessage)
{
    const QJsonDocument document = replyDocument(qbaBody);
    if (document.isNull() || document.isEmpty() || document.object().isEmpty()) {
        qsMessage = tr("ERROR: No time reply");
        return -51;
    }
    // Seconds, truncated to ms. A value beyond any sensible clock counts
    // like a non-number, so the arithmetic of the offset cannot overflow.
    const QJsonValue data = document.object().value(QLatin1String("data"));
    // 1700000000.1234 seconds becomes 1700000000123 ms.
    const double ms = data.isDouble() ? std::trunc(data.toDouble() * 1000.0) : 0.0;
    // The bound lies well below the 64-bit limit of about 9.2e18, which leaves room for the
    // subtractions in readServerTime(). Casting a double outside the integer's range would be
    // undefined behaviour.
    i64ServerMs = std::fabs(ms) < 4.0e18 ? static_cast<qint64>(ms) : 0;
    return 0;
}

qint32 ZR_hubClient::readServerTime(QNetworkReply *pReply, QString &qsMessage)
{
    // Read before the body is parsed, so that parsing time does not count as travel time.
    i64ReceiveTime = localClock();
    qint64 serverMs = 0;
    const qint32 code = parseServerTime(pReply->readAll(), serverMs, qsMessage);
    // Takes the server's stamp as made halfway through the round trip. Sent at 1000, received at
    // 1200, server time 5000: the stamp belongs to local 1100, and the offset is 5000 - 1000 - 100
    // = 3900. A failed reply leaves the former offset in place.
    if (code == 0)
        i64ClockOffset = serverMs - i64SendTime - (i64ReceiveTime - i64SendTime) / 2;
    return code;
}

qint32 ZR_hubClient::parseFileList(const QByteArray &qbaBody, QList<ZR_FILE_LIST_ITEM> &items, QString &qsMessage)
{
    // A body that is no JSON object gives an undefined value here and ends in the same error as a
    // "data" that is no array. The caller's items are then left untouched.
    const QJsonValue data = replyDocument(qbaBody).object().value(QLatin1String("data"));
    if (!data.isArray()) {
        qsMessage = tr("ERROR: No file on server");
        return -19;
    }
    // Newest first for a list the server sends sorted either way.
    items.clear();
    qint64 previousTime = 0;
    for (const QJsonValue &element : data.toArray()) {
        const ZR_FILE_LIST_ITEM item = ZR_FILE_LIST_ITEM::fromJson(element.toObject());
        // Each item is compared with the one before it in the reply, not with the whole list, so
        // this relies on sorted input. Times 1, 2, 3 are each put in front and give 3, 2, 1; times
        // 3, 2, 1 are appended after the first and stay so.
        if (previousTime < item.i64UpTime)
            items.prepend(item);
        else
            items.append(item);
        previousTime = item.i64UpTime;
    }
    return 0;
}

qint32 ZR_hubClient::readFileList(QNetworkReply *pReply, QString &qsMessage)
{
    QList<ZR_FILE_LIST_ITEM> items;
    const qint32 code = parseFileList(pReply->readAll(), items, qsMessage);
    if (code != 0)
        return code;
    // Locked only after parsing, so fileList() is not held up by it. A failed reply has returned
    // by now and the previous list stays.
    QMutexLocker locker(&mutexFileList);
    // Cuts from the end, where the oldest items are. A limit of 10 with 3 items keeps 3; a limit
    // of 0 leaves the list empty.
    listFiles = items.mid(0, int(qMin<quint32>(u32FileListLimit, quint32(items.size()))));
    return 0;
}

qint32 ZR_hubClient::parseUpload(const QByteArray &qbaBody, QString &qsMessage)
{
    const QJsonValue data = replyDocument(qbaBody).object().value(QLatin1String("data"));
    if (data.isNull()) {
        qsMessage = tr("ERROR: Unknow error");
        return -51;
    }
    // "ok" in any letter case is success. Any other text is the server's own reason and becomes
    // the message.
    if (textOf(data).compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0) {
        qsMessage = tr("数据上传成功，请检查您的邮箱");
        return 0;
    }
    qsMessage = textOf(data);
    return -51;
}

qint32 ZR_hubClient::readUpload(QNetworkReply *pReply, QString &qsMessage)
{
    return parseUpload(pReply->readAll(), qsMessage);
}

// With bFailOnEither a text other than "ok" or a non-zero code is enough to fail; without it both
// must be present. For "data" = "done" and "code" = 0 a password request fails with -51, while a
// server call succeeds. A code that is no integer counts as 0.
qint32 ZR_hubClient::callReplyCode(const QJsonObject &object, bool bFailOnEither, QString &qsMessage)
{
    const QJsonValue data = object.value(QLatin1String("data"));
    const QJsonValue code = object.value(QLatin1String("code"));
    if (data.isNull() && code.isNull()) {
        qsMessage = tr("ERROR: Unknow error");
        return -51;
    }
    const QString dataText = textOf(data);
    const bool notOk = dataText.compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0;
    const bool codeSet = code.toInt(0) != 0;
    if (bFailOnEither ? (notOk || codeSet) : (notOk && codeSet)) {
        qsMessage = dataText;
        return dataText == QLatin1String("mismatch") ? -65 : -51;
    }
    qsMessage.clear();
    return 0;
}

qint32 ZR_hubClient::parseServerCall(const QByteArray &qbaBody, QString &qsMessage, bool &bRecorded,
                                     qint32 &i32RetCode, QString &qsOutput)
{
    const QJsonObject object = replyDocument(qbaBody).object();
    const qint32 code = callReplyCode(object, false, qsMessage);
    bRecorded = false;
    if (code == 0) {
        bRecorded = true;
        // Two results are kept apart: the return value says whether the call went through,
        // i32RetCode what the called function returned. A "retcode" that is no integer counts as
        // -51.
        i32RetCode = object.value(QLatin1String("retcode")).toInt(-51);
        qsOutput = textOf(object.value(QLatin1String("output")));
    } else if (!object.value(QLatin1String("data")).isNull() || !object.value(QLatin1String("code")).isNull()) {
        // A refused call records its error as the return code, so that the result of an earlier
        // call is not taken for this one.
        bRecorded = true;
        i32RetCode = code;
    }
    return code;
}

qint32 ZR_hubClient::readServerCall(QNetworkReply *pReply, QString &qsMessage)
{
    bool recorded = false;
    qint32 retCode = 0;
    QString output;
    const qint32 code = parseServerCall(pReply->readAll(), qsMessage, recorded, retCode, output);
    // Stored before replyFinished() reports, so slots and woken threads see the new values. After
    // a failure qsLastCallOutput still holds the text of the last successful call.
    if (recorded)
        i32LastCallRetCode = retCode;
    if (code == 0)
        qsLastCallOutput = output;
    return code;
}

qint32 ZR_hubClient::parsePasswordReply(const QByteArray &qbaBody, QString &qsMessage)
{
    // The strict form: one bad sign in "data" or "code" is enough to refuse. The text "mismatch"
    // gives -65, so a caller can tell it from other failures.
    return callReplyCode(replyDocument(qbaBody).object(), true, qsMessage);
}

qint32 ZR_hubClient::readPasswordReply(QNetworkReply *pReply, QString &qsMessage)
{
    return parsePasswordReply(pReply->readAll(), qsMessage);
}

void ZR_hubClient::_fileDownloadProgress(quint32 u32Progress, const QString &qsMessage)
{
    emit fileDownloadProgress(u32Progress, qsMessage);
}

void ZR_hubClient::_fileDownloadDone(qint32 i32Error, const ZR_FILE_LIST_ITEM &firmwareItem)
{
    // Stored before the signal and the wake-up, so both kinds of listener find the finished item.
    // Downloads do not pass through report(), hence the separate wake-up here.
    currentItem = firmwareItem;
    emit fileDownloadDone(i32Error, firmwareItem);
    wakeReplyWaiters();
}

void ZR_hubClient::_fileDownloadMessage(const QString &qsMessage)
{
    emit fileDownloadMessage(qsMessage);
}
