#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace velvane::test {

class TestHttpConnection;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct TestRequest
{
    QByteArray method;
    QString path;        // decoded path, e.g. "/api.php"
    QByteArray rawQuery; // the query exactly as sent, still percent-encoded (no leading '?')
    QUrlQuery query;     // the same query, parsed; read values with QUrl::FullyDecoded
    HttpHeaders headers;

    // Value of the first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
    // Decoded value of a query key ('+' is not turned into a space).
    QString queryValue(const QString& key) const;
};

// Paces a body from the test instead of the clock: with a gate, each piece after the first goes out
// only once release() was called once more (say, when the client reported the piece before).
class PieceGate : public QObject
{
    Q_OBJECT
public:
    void release()
    {
        ++_released;
        emit released();
    }
    int releasedCount() const { return _released; }

signals:
    void released();

private:
    int _released = 0;
};

// One answer. Start from text(), json(), redirect() or withStatus(), then set the fields you need.
// Connections are persistent: after a complete answer the connection waits for the next request,
// unless the client asked to close, the body is close-delimited, or the answer is cut short or stalls
// (those carry "Connection: close").
struct TestResponse
{
    enum class Encoding { Identity, Gzip, Deflate };

    int status = 200;
    HttpHeaders headers; // sent as given, in order
    QByteArray body;     // the body before any Content-Encoding

    // Content-Encoding applied to `body` on the way out (the header is added).
    Encoding encoding = Encoding::Identity;
    // Content-Length to announce instead of the real (encoded) size; e.g. announce more than is sent.
    std::optional<qint64> announcedLength;
    // Send no Content-Length: the body ends when the server closes the connection.
    bool omitContentLength = false;
    // Transfer-Encoding: chunked, one chunk per piece.
    bool chunked = false;

    // Accept and read the request, then never answer (the connection stays open).
    bool stallBeforeHead = false;
    // Wait this long before sending the status line.
    std::chrono::milliseconds delayBeforeHead{0};
    // Send the body in pieces of this many bytes (0: all at once), waiting `pieceDelay` before each
    // piece after the first.
    qint64 pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
    // Set: pieces wait for the gate as well (after `pieceDelay`).
    std::shared_ptr<PieceGate> gate;
    // After this many body bytes (counted after Content-Encoding, before chunk framing), send nothing
    // more and keep the connection open.
    std::optional<qint64> stallAfter;
    // After this many body bytes (counted the same way), close the connection.
    std::optional<qint64> closeAfter;

    static TestResponse withStatus(int code, QByteArray body = {});
    static TestResponse text(QByteArray body, int status = 200,
                             QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8"));
    static TestResponse json(QByteArray body, int status = 200);
    static TestResponse json(const QJsonValue& value, int status = 200);
    // `location` is sent as given: absolute ("http://...") or a path ("/next").
    static TestResponse redirect(QByteArray location, int status = 302);

    TestResponse& header(QByteArray name, QByteArray value);
};

// Answers a request later: call it once, from the server's thread, with the answer. Calling it after
// the client went away does nothing.
using TestResponder = std::function<void(TestResponse)>;

// A loopback HTTP/1.1 server for tests and the demo service. Listens on 127.0.0.1 on a free port from
// construction; routes are matched by exact path first, then by the longest prefix route; anything
// else answers 404. Every request is recorded before it is answered.
//
//     TestHttpServer server;
//     server.route("/api.php", TestResponse::json(QByteArrayLiteral(R"({"code":200,"data":[]})")));
//     server.route("/slow", [](const TestRequest&) {
//         TestResponse r = TestResponse::text("abcdef");
//         r.pieceSize = 2; r.pieceDelay = 50ms;
//         return r;
//     });
//     QUrl url = server.url("/api.php");
//     ... QCOMPARE(server.requestCount("/api.php"), 1);
class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;
    using AsyncHandler = std::function<void(const TestRequest&, TestResponder)>;

    // `port` 0 picks a free one.
    explicit TestHttpServer(quint16 port = 0, QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // Replaces any earlier route of the same path.
    void route(const QString& path, TestResponse response);
    void route(const QString& path, Handler handler);
    void routeAsync(const QString& path, AsyncHandler handler);
    // Matches every path that starts with `prefix`.
    void routePrefix(const QString& prefix, Handler handler);
    void routePrefixAsync(const QString& prefix, AsyncHandler handler);

    QList<TestRequest> requests() const { return _requests; }
    QList<TestRequest> requests(const QString& path) const;
    int requestCount() const { return int(_requests.size()); }
    int requestCount(const QString& path) const;
    void clearRequests() { _requests.clear(); }

    // Connections currently open (a stalled answer keeps its connection open).
    int openConnections() const;
    // Aborts every open connection.
    void closeConnections();

signals:
    void requestReceived(const velvane::test::TestRequest& request);

private:
    friend class TestHttpConnection;
    void _dispatch(const TestRequest& request, TestResponder respond);

    QTcpServer* _server;
    QHash<QString, AsyncHandler> _routes;
    QList<QPair<QString, AsyncHandler>> _prefixRoutes;
    QList<TestRequest> _requests;
    QSet<TestHttpConnection*> _connections;
};

// A loopback listener whose accept queue is full and which never accepts: a connection attempt to it
// gets no answer at all, which is how tests get a connect timeout without leaving the machine.
// (The queue is filled with dummy connections at construction.)
class UnacceptingListener
{
public:
    UnacceptingListener();
    ~UnacceptingListener();
    UnacceptingListener(const UnacceptingListener&) = delete;
    UnacceptingListener& operator=(const UnacceptingListener&) = delete;

    // False when the queue could not be filled; tests should then fail rather than wait.
    bool isValid() const { return _valid; }
    quint16 port() const { return _port; }
    QUrl url(const QString& path = QStringLiteral("/")) const;

private:
    qintptr _listener = -1; // a socket of the system's kind
    QList<qintptr> _fillers;
    quint16 _port = 0;
    bool _valid = false;
    [[maybe_unused]] bool _winsock = false; // Windows: Winsock started by this listener
};

// Content-Encoding forms of a body, for servers and for tests that check decoding.
QByteArray gzipEncode(const QByteArray& data);
QByteArray deflateEncode(const QByteArray& data);
// The CRC-32 of gzip and PNG.
quint32 crc32(const QByteArray& data);

} // namespace velvane::test
