/*
 * Runs an HTTPS server on the loopback address, in a thread of its own, that answers requests with
 * replies chosen by path and keeps what it received. TestServerHost owns the thread and starts the
 * listening; each accepted socket gets a TestHttpsConnection, which collects a request, records
 * it, looks up the reply and writes it whole, in pauses or as a long stream. Replies, recorded
 * requests, the stream count and the throttle are shared between the caller's thread and the
 * server's, so they are reached under one mutex. A reply has to be set before its request is
 * complete, and a throttle before the connection is accepted.
 */
#include "test_https_server.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QTimer>

namespace {

// Names are lower-cased, so lookups must use lower case. Trimming also removes the CR left by
// splitting at LF: "Host: a:1\r" gives "host" and "a:1", cut at the first colon. Lines without a
// name are skipped, and a repeated name keeps its last value.
QMap<QByteArray, QByteArray> parseHeaders(const QList<QByteArray> &lines)
{
    QMap<QByteArray, QByteArray> headers;
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return headers;
}

} // namespace

// Splits a multipart body at its boundary. Without a boundary in the content type the list is
// empty, and a part with no delimiter after it is left out.
QList<ReceivedPart> ReceivedRequest::parts() const
{
    QList<ReceivedPart> result;
    QByteArray boundary = headers.value("content-type");
    const int at = boundary.indexOf("boundary=");
    if (at < 0)
        return result;
    boundary = boundary.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;

    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes after the delimiter mark the end of the whole body.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2;  // CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter, so searching for both together
        // keeps it out of the part's bytes.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int split = chunk.indexOf("\r\n\r\n");
        ReceivedPart part;
        part.headers = parseHeaders(chunk.left(split).split('\n'));
        part.body = chunk.mid(split + 4);
        result << part;
        // Steps over that CRLF to land on the delimiter itself, which the top of the loop then
        // skips.
        pos = next + 2;
    }
    return result;
}

// One accepted connection: reads requests, answers them, closes.
class TestHttpsConnection : public QObject
{
public:
    TestHttpsConnection(TestHttpsServer *server, QSslSocket *socket, int throttleBytes, int throttleIntervalMs)
        : QObject(socket), pServer(server), pSocket(socket)
    {
        if (throttleBytes > 0) {
            // A full read buffer stops the socket taking more from the
            // system, whose own buffer is kept as small; the timer empties
            // it now and then.
            socket->setReadBufferSize(throttleBytes);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, throttleBytes);
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { readRequest(); });
            timer->start(throttleIntervalMs);
        } else {
            connect(socket, &QSslSocket::readyRead, this, [this] { readRequest(); });
        }
        // The connection object is a child of the socket, so deleting the socket removes it and
        // its timers too.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Called again for each arrival or timer tick until the request is whole. With the blank line
    // found at 50 and a content length of 10, it waits for 50 + 4 + 10 = 64 bytes; a missing
    // length counts as 0.
    void readRequest()
    {
        buffer += pSocket->readAll();
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
        ReceivedRequest request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1).split('?').first();
        request.headers = parseHeaders(lines);
        const int length = request.headers.value("content-length", "0").toInt();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.clear();
        // Recorded before the reply is looked up, so a client that has its answer can already find
        // the request in requests(). A stalled request is recorded as well, and its connection
        // just stays open.
        pServer->record(request);
        const CannedReply reply = pServer->replyFor(request.path);
        if (reply.stall)
            return;
        QTimer::singleShot(reply.delayMs, this, [this, reply] { answer(reply); });
    }

    void answer(const CannedReply &reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n"
                          "Content-Type: application/json\r\nConnection: close\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        // Without a length the client learns the end of the body from the closing connection.
        if (reply.withLength && reply.streamBytes == 0)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "\r\n";
        if (reply.streamBytes > 0) {
            pSocket->write(head);
            // Kept in a member because streamMore() runs again from the signal, after this call
            // has returned.
            stream = reply;
            connect(pSocket, &QSslSocket::encryptedBytesWritten, this, [this] { streamMore(); });
            streamMore();
            return;
        }
        if (!reply.split) {
            pSocket->write(head + reply.body);
            // Qt sends what is still waiting before it closes, so the reply is not cut off.
            pSocket->disconnectFromHost();
            return;
        }
        // Head, half the body, the rest, with pauses longer than the
        // client's progress-report throttle, so the half shows as a report.
        const int half = reply.body.size() / 2;
        pSocket->write(head);
        QTimer::singleShot(reply.splitPauseMs, this, [this, reply, half] {
            pSocket->write(reply.body.left(half));
            QTimer::singleShot(reply.splitPauseMs, this, [this, reply, half] {
                pSocket->write(reply.body.mid(half));
                pSocket->disconnectFromHost();
            });
        });
    }

    // Writes the next slices while little is waiting to go out, so a client
    // that stops reading stops the stream.
    void streamMore()
    {
        while (streamed < stream.streamBytes && pSocket->encryptedBytesToWrite() + pSocket->bytesToWrite() < 256 * 1024) {
            // Repeats the body until the total is reached: a 1000-byte body and 2500 stream bytes
            // give slices of 1000, 1000 and 500. The body must not be empty, or the count would
            // not advance.
            const QByteArray slice = stream.body.left(int(qMin<qint64>(stream.body.size(), stream.streamBytes - streamed)));
            pSocket->write(slice);
            streamed += slice.size();
        }
        // The signal keeps firing while the last slices drain; the flag keeps the stream from
        // being counted twice. It counts once the last slice is handed to the socket, not once the
        // client has read it.
        if (streamed >= stream.streamBytes && !streamDone) {
            streamDone = true;
            pServer->countCompletedStream();
            pSocket->disconnectFromHost();
        }
    }

    TestHttpsServer *pServer;
    QSslSocket *pSocket;
    QByteArray buffer;
    CannedReply stream;
    qint64 streamed = 0;
    bool streamDone = false;
};

TestHttpsServer::TestHttpsServer(const QSslConfiguration &configuration)
    : sslConfiguration(configuration)
{
}

void TestHttpsServer::setReply(const QByteArray &path, const CannedReply &reply)
{
    QMutexLocker locker(&mutex);
    replies.insert(path, reply);
}

// Matches the path exactly, without its query; a path that was not set gets a 404 with a small
// JSON body.
CannedReply TestHttpsServer::replyFor(const QByteArray &path) const
{
    QMutexLocker locker(&mutex);
    CannedReply notFound;
    notFound.status = 404;
    notFound.body = "{\"data\":\"not found\"}";
    return replies.value(path, notFound);
}

void TestHttpsServer::record(const ReceivedRequest &request)
{
    QMutexLocker locker(&mutex);
    received << request;
}

QList<ReceivedRequest> TestHttpsServer::requests() const
{
    QMutexLocker locker(&mutex);
    return received;
}

// Also resets the stream count; the replies and the throttle stay as set.
void TestHttpsServer::clearRequests()
{
    QMutexLocker locker(&mutex);
    received.clear();
    streamsCompleted = 0;
}

void TestHttpsServer::countCompletedStream()
{
    QMutexLocker locker(&mutex);
    ++streamsCompleted;
}

// Read when a connection is accepted, so open connections keep their old setting. A byte count of
// 0 turns the throttle off.
void TestHttpsServer::setReadThrottle(int bytes, int intervalMs)
{
    QMutexLocker locker(&mutex);
    throttleBytes = bytes;
    throttleIntervalMs = intervalMs;
}

int TestHttpsServer::completedStreams() const
{
    QMutexLocker locker(&mutex);
    return streamsCompleted;
}

void TestHttpsServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(sslConfiguration);
    int bytes, intervalMs;
    {
        QMutexLocker locker(&mutex);
        bytes = throttleBytes;
        intervalMs = throttleIntervalMs;
    }
    // Created before encryption starts, so its signal connections are in place when the first data
    // arrives.
    new TestHttpsConnection(this, socket, bytes, intervalMs);
    // A failed handshake (no or untrusted client certificate) drops the connection.
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket,
            [socket] { socket->abort(); });
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    socket->startServerEncryption();
}

TestServerHost::TestServerHost(const QSslConfiguration &configuration)
    : pServer(new TestHttpsServer(configuration))
{
    // Moved before listening, so the sockets it accepts are created in the server's thread.
    pServer->moveToThread(&thread);
    thread.start();
    // listen() has to run in the thread the server lives in. The blocking call waits for it, so
    // the port, picked by the system because 0 is asked for, is known when the constructor
    // returns.
    QMetaObject::invokeMethod(
        pServer, [this] {
            pServer->listen(QHostAddress::LocalHost, 0);
            port = pServer->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

TestServerHost::~TestServerHost()
{
    // The deletion is queued to the server's thread, which carries it out before it finishes;
    // wait() then keeps the thread object alive until that is done.
    pServer->deleteLater();
    thread.quit();
    thread.wait();
}

QString TestServerHost::baseAddress() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}
