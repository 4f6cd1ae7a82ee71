#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>

// What the server answers on one path.
struct CannedReply
{
    int status = 200;
    QByteArray body;
    int delayMs = 0;          // wait before answering
    bool withLength = true;   // false: no Content-Length, the close ends the body
    bool split = false;       // send half the body, pause, then the rest
    int splitPauseMs = 400;
    bool stall = false;       // read the request and never answer
    QByteArray location;      // Location header (with a 3xx status)
    qint64 streamBytes = 0;   // > 0: send the body repeated up to this many bytes, no Content-Length
};
Q_DECLARE_METATYPE(CannedReply)

// One form-data part as it arrived.
struct ReceivedPart
{
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

struct ReceivedRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
    QList<ReceivedPart> parts() const;     // multipart/form-data bodies
};

// HTTPS/1.1 server for tests: wraps each connection in a server-side
// QSslSocket with the given configuration, answers every request from the
// canned replies (404 for an unknown path) and records it. Runs in a
// thread of its own, so a test thread may block while it answers.
class TestHttpsServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit TestHttpsServer(const QSslConfiguration &configuration);

    void setReply(const QByteArray &path, const CannedReply &reply);
    QList<ReceivedRequest> requests() const;
    void clearRequests();
    // Streamed replies (streamBytes) that went out whole.
    int completedStreams() const;
    // Connections made from now on take in at most bytes of a request every
    // intervalMs (0 bytes: as fast as it comes), so a large upload trickles.
    void setReadThrottle(int bytes, int intervalMs);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class TestHttpsConnection;
    CannedReply replyFor(const QByteArray &path) const;
    void record(const ReceivedRequest &request);
    void countCompletedStream();

    QSslConfiguration sslConfiguration;
    mutable QMutex mutex;
    QMap<QByteArray, CannedReply> replies;
    QList<ReceivedRequest> received;
    int streamsCompleted = 0;
    int throttleBytes = 0;
    int throttleIntervalMs = 0;
};

// Owns the server and its thread.
class TestServerHost
{
public:
    explicit TestServerHost(const QSslConfiguration &configuration);
    ~TestServerHost();

    TestHttpsServer *server() const { return pServer; }
    QString baseAddress() const;

private:
    QThread thread;
    TestHttpsServer *pServer;
    quint16 port = 0;
};
