/*
 * Serves scripted HTTP/1.1 answers on loopback, so a test controls the timing, framing and ending
 * of a reply as well as its content. The server wraps an accepted socket in a connection object,
 * which parses a request and passes it to _dispatch with a responder; the matching route calls
 * that responder at once or later, and the connection then sends the answer in timer-driven steps.
 * This all runs on the event loop of the server's thread, so a test must keep that loop turning.
 * The unaccepting listener is separate and uses raw sockets to make connection attempts hang.
 */
#include "tests/loopback/test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velvane::test {

namespace {

// The few socket calls the unaccepting listener needs, on Winsock and on POSIX.
#ifdef Q_OS_WIN
using Socket = SOCKET;
const Socket NoSocket = INVALID_SOCKET;
using AddressLength = int;

// Winsock has no socket type flag for this, so non-blocking mode is switched on in a second call,
// and only for a socket that was really opened.
Socket openSocket(bool nonBlocking)
{
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    if (socket != NoSocket && nonBlocking)
        ::ioctlsocket(socket, FIONBIO, &on);
    return socket;
}

void closeSocket(Socket socket)
{
    ::closesocket(socket);
}

// 0 when the socket did not become writable (connected) within the time.
int waitWritable(Socket socket, int milliseconds)
{
    WSAPOLLFD poll{socket, POLLWRNORM, 0};
    return ::WSAPoll(&poll, 1, milliseconds);
}
#else
using Socket = int;
const Socket NoSocket = -1;
using AddressLength = socklen_t;

// Linux-style type flags set close-on-exec and non-blocking mode in the same call that creates the
// socket.
Socket openSocket(bool nonBlocking)
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void closeSocket(Socket socket)
{
    ::close(socket);
}

// A refused connection also gives a positive result, because poll reports errors without being
// asked. Only 0 means that there was no answer at all.
int waitWritable(Socket socket, int milliseconds)
{
    pollfd poll{socket, POLLOUT, 0};
    return ::poll(&poll, 1, milliseconds);
}
#endif

} // namespace

QByteArray TestRequest::header(const QByteArray& name) const
{
    // A missing header and one with an empty value look the same to the caller, since both give an
    // empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString TestRequest::queryValue(const QString& key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

TestResponse TestResponse::withStatus(int code, QByteArray body)
{
    TestResponse response;
    response.status = code;
    response.body = std::move(body);
    return response;
}

TestResponse TestResponse::text(QByteArray body, int status, QByteArray contentType)
{
    TestResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append({QByteArrayLiteral("Content-Type"), std::move(contentType)});
    return response;
}

TestResponse TestResponse::json(QByteArray body, int status)
{
    // Built on text() so that the answer carries exactly one Content-Type.
    return text(std::move(body), status, QByteArrayLiteral("application/json; charset=utf-8"));
}

TestResponse TestResponse::json(const QJsonValue& value, int status)
{
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // QJsonDocument holds only containers: write the value inside an array and strip the brackets.
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // For the number 5 the array is written as "[5]", three bytes, and mid(1, 1) leaves "5".
        body = body.mid(1, body.size() - 2);
    }
    // The argument is a QByteArray, so this picks the overload for ready-made bytes and does not
    // recurse.
    return json(std::move(body), status);
}

TestResponse TestResponse::redirect(QByteArray location, int status)
{
    TestResponse response;
    response.status = status;
    response.headers.append({QByteArrayLiteral("Location"), std::move(location)});
    response.body = "moved";
    return response;
}

TestResponse& TestResponse::header(QByteArray name, QByteArray value)
{
    // Appends without replacing, so setting a name twice sends both lines. The returned reference
    // allows calls to be chained.
    headers.append({std::move(name), std::move(value)});
    return *this;
}

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The gzip trailer stores its numbers lowest byte first: 0x01020304 goes out as 04 03 02 01.
void appendLittleEndian(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// qCompress gives a 4-byte length followed by a zlib stream (2-byte header, raw deflate, Adler-32).
QByteArray zlibStream(const QByteArray& data)
{
    // For empty input qCompress returns the 4-byte length alone, and cutting that off would leave
    // no stream at all, so a complete empty stream is given here.
    if (data.isEmpty())
        return QByteArray::fromHex("789c030000000001");
    return qCompress(data, 9).mid(4);
}

} // namespace

// The HTTP coding named deflate is the zlib format, so the header and the Adler-32 stay on.
QByteArray deflateEncode(const QByteArray& data)
{
    return zlibStream(data);
}

QByteArray gzipEncode(const QByteArray& data)
{
    const QByteArray zlib = zlibStream(data);
    QByteArray out = QByteArray::fromHex("1f8b08000000000000ff");
    // Drops the 2-byte zlib header and the 4-byte Adler-32, six bytes together, because gzip has
    // its own header and trailer around the raw deflate data.
    out.append(zlib.mid(2, zlib.size() - 6));
    appendLittleEndian(out, crc32(data));
    // The trailer holds the uncompressed size modulo 2^32, hence the mask.
    appendLittleEndian(out, quint32(data.size() & 0xFFFFFFFF));
    return out;
}

// One accepted connection: reads one request, then sends one answer as its TestResponse describes.
class TestHttpConnection : public QObject
{
public:
    // The server owns the connection and the connection owns its socket and timer, so deleting the
    // connection releases both.
    TestHttpConnection(TestHttpServer* server, QTcpSocket* socket) : QObject(server), _server(server)
    {
        _socket = socket;
        _socket->setParent(this);
        _timer = new QTimer(this);
        _timer->setSingleShot(true);
        connect(_socket, &QTcpSocket::readyRead, this, [this] { _read(); });
        // Deletion is deferred because this signal can arrive while one of the connection's own
        // methods is still running.
        connect(_socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        connect(_timer, &QTimer::timeout, this, [this] { _step(); });
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        _read();
    }

    void abort()
    {
        // The timer stops first so that no later step writes to an aborted socket.
        _timer->stop();
        _socket->abort();
    }

private:
    // A request moves from Reading to Waiting once it is complete, and the responder starts Head
    // and Body. Done is final for an answer that is cut short or closes the connection; otherwise
    // the stage returns to Reading.
    enum class Stage { Reading, Waiting, Head, Body, Done };

    void _read()
    {
        // Data that arrives during an answer stays in the socket and is picked up by the call made
        // after that answer ends.
        if (_stage != Stage::Reading)
            return;
        _buffer.append(_socket->readAll());
        const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes below.
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        TestRequest request;
        qint64 bodyLength = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (i == 0) {
                const QList<QByteArray> parts = line.split(' ');
                // value() gives an empty array for a missing part, so a malformed request line
                // yields empty fields and not an out-of-range access.
                request.method = parts.value(0);
                const QByteArray target = parts.value(1);
                // The split happens before percent-decoding, so an encoded question mark stays in
                // the path. "/api.php?a=1" has its mark at index 8, giving "/api.php" and "a=1".
                const qsizetype question = target.indexOf('?');
                request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
                if (question >= 0) {
                    request.rawQuery = target.mid(question + 1);
                    request.query = QUrlQuery(QString::fromLatin1(request.rawQuery));
                }
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Without a usable Content-Length this is 0 and the request ends at its blank line.
        bodyLength = request.header("Content-Length").toLongLong();
        // The 4 is the blank line that ends the head: with headEnd 100 and a body of 20, 124 bytes
        // are needed. Until then the buffer is left untouched and parsed again on the next call.
        if (_buffer.size() < headEnd + 4 + bodyLength)
            return;
        // Removes this request only; the start of a following one stays in the buffer. The body is
        // skipped, not recorded.
        _buffer.remove(0, headEnd + 4 + bodyLength);
        // HTTP/1.1 connections persist by default, so a missing header counts as keeping the
        // connection.
        _clientKeepsAlive = request.header("Connection").compare("close", Qt::CaseInsensitive) != 0;
        // Must be set before dispatching, because a handler may answer within that call and the
        // responder does nothing in any other stage.
        _stage = Stage::Waiting;
        // A responder may be called long after the client has gone, so it holds a guarded pointer
        // that turns null with the connection.
        QPointer<TestHttpConnection> self(this);
        TestResponder respond = [self](TestResponse response) {
            if (self && self->_stage == Stage::Waiting)
                self->_start(std::move(response));
        };
        if (_server)
            _server->_dispatch(request, std::move(respond));
    }

    void _start(TestResponse response)
    {
        _response = std::move(response);
        switch (_response.encoding) {
        case TestResponse::Encoding::Identity:
            _wire = _response.body;
            break;
        case TestResponse::Encoding::Gzip:
            _wire = gzipEncode(_response.body);
            break;
        case TestResponse::Encoding::Deflate:
            _wire = deflateEncode(_response.body);
            break;
        }
        // The limit counts encoded bytes. With both cut points set the smaller wins, and a
        // negative one counts as 0.
        _limit = _wire.size();
        if (_response.closeAfter)
            _limit = std::min(_limit, std::max<qint64>(0, *_response.closeAfter));
        if (_response.stallAfter)
            _limit = std::min(_limit, std::max<qint64>(0, *_response.stallAfter));
        // The stage stays Waiting and no timer is started, so nothing is ever written.
        if (_response.stallBeforeHead)
            return;
        _stage = Stage::Head;
        // Even a delay of zero goes through the timer, so the head is sent from the event loop and
        // not inside the handler's call.
        _timer->start(_response.delayBeforeHead);
    }

    // The first call sends the head and goes straight on to the first piece. Each later call sends
    // at most one piece and starts the timer again while more remain.
    void _step()
    {
        if (_stage == Stage::Head) {
            _writeHead();
            _stage = Stage::Body;
        }
        if (_stage != Stage::Body)
            return;
        // The first piece needs no release, the second needs one, the third two. Releases are
        // counted, so one made before the piece was due is not lost.
        if (_sent < _limit && _response.gate && _response.gate->releasedCount() < _pieces) {
            if (!_waitingForGate)
                _waitingForGate = connect(_response.gate.get(), &PieceGate::released, this, [this] {
                    if (_response.gate && _response.gate->releasedCount() >= _pieces) {
                        // Disconnecting before the step makes the handle test false again, so a
                        // later piece can set up its own wait.
                        disconnect(_waitingForGate);
                        _step();
                    }
                });
            return;
        }
        if (_sent < _limit) {
            // Pieces are cut from the whole body; the limit may end one part-way (mid-chunk too).
            const qint64 whole = _response.pieceSize > 0 ? std::min(_response.pieceSize, _wire.size() - _sent)
                                                         : _wire.size() - _sent;
            // With 10 bytes, pieces of 4 and a limit of 6, the second round has whole 4 but piece
            // 2. A chunked answer then announces 4, delivers 2 and omits the closing line break,
            // so the client sees a broken chunk.
            const qint64 piece = std::min(whole, _limit - _sent);
            const QByteArray bytes = _wire.mid(_sent, piece);
            if (_response.chunked)
                _socket->write(QByteArray::number(whole, 16) + "\r\n" + bytes +
                               (piece == whole ? QByteArray("\r\n") : QByteArray()));
            else
                _socket->write(bytes);
            _sent += piece;
            ++_pieces;
            if (_sent < _limit) {
                _timer->start(_response.pieceDelay);
                return;
            }
        }
        // An empty body arrives here directly after the head, since there is nothing to send.
        _stage = Stage::Done;
        if (_limit < _wire.size()) {
            // Cut short: close, or stall with the connection open.
            const bool close = _response.closeAfter && *_response.closeAfter <= _limit;
            if (close)
                _socket->disconnectFromHost();
            return;
        }
        // The zero-length chunk marks the end of the body; an answer that was cut short has
        // returned before this.
        if (_response.chunked)
            _socket->write("0\r\n\r\n");
        if (!_keepAlive()) {
            _socket->disconnectFromHost();
            return;
        }
        // Ready for the next request on this connection.
        _stage = Stage::Reading;
        // Everything counted per answer is reset, or the next body would start at the old offset.
        _response = TestResponse();
        _wire.clear();
        _limit = 0;
        _sent = 0;
        _pieces = 0;
        // The next request may already lie in the buffer, where no readyRead would announce it.
        // Deferring the call lets this step finish before another request is dispatched.
        QTimer::singleShot(0, this, [this] { _read(); });
    }

    // A complete answer whose end the client can tell keeps the connection for the next request.
    bool _keepAlive() const { return _clientKeepsAlive && !_response.omitContentLength; }

    void _writeHead()
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(_response.status) + ' ' +
                          reasonPhrase(_response.status) + "\r\n";
        for (const auto& [name, value] : _response.headers)
            head += name + ": " + value + "\r\n";
        if (_response.encoding == TestResponse::Encoding::Gzip)
            head += "Content-Encoding: gzip\r\n";
        else if (_response.encoding == TestResponse::Encoding::Deflate)
            head += "Content-Encoding: deflate\r\n";
        // Chunked framing wins over any length, including an announced one, because the two must
        // not appear together.
        if (_response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!_response.omitContentLength)
            head +=
                "Content-Length: " + QByteArray::number(_response.announcedLength.value_or(_wire.size())) +
                "\r\n";
        if (!_keepAlive() || _response.stallAfter || _response.closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        _socket->write(head);
    }

    QPointer<TestHttpServer> _server;
    QTcpSocket* _socket = nullptr;
    QTimer* _timer = nullptr;
    Stage _stage = Stage::Reading;
    QByteArray _buffer;
    bool _clientKeepsAlive = true;
    TestResponse _response;
    QByteArray _wire;
    // Both counters measure bytes of _wire without chunk framing, and _sent never passes _limit,
    // which never passes the size of _wire.
    qint64 _limit = 0;
    qint64 _sent = 0;
    int _pieces = 0; // body pieces sent of this answer
    QMetaObject::Connection _waitingForGate;
};

TestHttpServer::TestHttpServer(quint16 port, QObject* parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several pending connections, so the queue is emptied each time.
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            auto* connection = new TestHttpConnection(this, socket);
            _connections.insert(connection);
            // By the time destroyed is emitted the object is no longer usable as a connection; its
            // address serves only as the key to remove.
            connect(connection, &QObject::destroyed, this,
                    [this, connection] { _connections.remove(connection); });
        }
    });
    // A failure to listen is not reported here, for example when the requested port is taken;
    // isListening() tells.
    _server->listen(QHostAddress::LocalHost, port);
}

TestHttpServer::~TestHttpServer()
{
    closeConnections();
}

bool TestHttpServer::isListening() const
{
    return _server->isListening();
}

quint16 TestHttpServer::port() const
{
    return _server->serverPort();
}

QUrl TestHttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void TestHttpServer::route(const QString& path, TestResponse response)
{
    // The answer is captured once and copied for each request. A gate inside it is a shared
    // pointer, so all those answers count the same releases.
    _routes.insert(path, [response](const TestRequest&, TestResponder respond) { respond(response); });
}

void TestHttpServer::route(const QString& path, Handler handler)
{
    // Wrapping the handler in the asynchronous form lets direct and delayed routes share one
    // table.
    _routes.insert(path, [handler = std::move(handler)](const TestRequest& request, TestResponder respond) {
        respond(handler(request));
    });
}

void TestHttpServer::routeAsync(const QString& path, AsyncHandler handler)
{
    _routes.insert(path, handler);
}

void TestHttpServer::routePrefix(const QString& prefix, Handler handler)
{
    routePrefixAsync(prefix,
                     [handler = std::move(handler)](const TestRequest& request, TestResponder respond) {
                         respond(handler(request));
                     });
}

void TestHttpServer::routePrefixAsync(const QString& prefix, AsyncHandler handler)
{
    // Registering a prefix again replaces its handler, as with exact routes.
    _prefixRoutes.removeIf([&](const auto& entry) { return entry.first == prefix; });
    _prefixRoutes.append({prefix, std::move(handler)});
    // Longest prefix first.
    std::stable_sort(_prefixRoutes.begin(), _prefixRoutes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

QList<TestRequest> TestHttpServer::requests(const QString& path) const
{
    QList<TestRequest> matching;
    for (const TestRequest& request : _requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int TestHttpServer::requestCount(const QString& path) const
{
    return int(std::count_if(_requests.cbegin(), _requests.cend(),
                             [&](const TestRequest& request) { return request.path == path; }));
}

int TestHttpServer::openConnections() const
{
    // A closed connection still counts until the event loop has carried out its deferred deletion.
    return int(_connections.size());
}

void TestHttpServer::closeConnections()
{
    // Works on a copy, because the handler for destroyed connections removes entries from the
    // member set.
    const QSet<TestHttpConnection*> connections = _connections;
    for (TestHttpConnection* connection : connections)
        connection->abort();
}

void TestHttpServer::_dispatch(const TestRequest& request, TestResponder respond)
{
    // Recorded and announced before any handler runs, so a handler or a slot already finds the
    // request in the list.
    _requests.append(request);
    emit requestReceived(request);
    if (const auto exact = _routes.constFind(request.path); exact != _routes.cend()) {
        exact.value()(request, std::move(respond));
        return;
    }
    // The list is sorted by length, so the first match is the most specific: "/api/v2" is tried
    // before "/api".
    for (const auto& [prefix, handler] : std::as_const(_prefixRoutes)) {
        if (request.path.startsWith(prefix)) {
            handler(request, std::move(respond));
            return;
        }
    }
    respond(TestResponse::text("not found", 404));
}

// Each early return leaves _valid false, and whatever was opened until then is still closed by the
// destructor.
UnacceptingListener::UnacceptingListener()
{
#ifdef Q_OS_WIN
    WSADATA data;
    _winsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    const Socket listener = openSocket(false);
    if (listener == NoSocket)
        return;
    // Stored before bind and listen so that the destructor closes the socket if either fails.
    _listener = qintptr(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 0) != 0)
        return;
    // Port 0 lets the system choose, so the real number has to be read back from the socket.
    AddressLength length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    _port = ntohs(address.sin_port);
    // With a backlog of 0 the kernel queues one connection and then drops further SYNs. Connect
    // dummies until one gets no answer: from then on every attempt hangs. (Linux does this, and so
    // Wine; Windows itself refuses instead, and the listener is then not valid.)
    for (int attempt = 0; attempt < 16 && !_valid; ++attempt) {
        // Non-blocking, because a blocking connect would itself hang on the full queue this loop
        // is trying to produce.
        const Socket filler = openSocket(true);
        if (filler == NoSocket)
            return;
        // Kept open for the listener's lifetime, since the queue has to stay full.
        _fillers.append(qintptr(filler));
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            continue;
        // An attempt that gets no answer within 200 ms shows that the queue is full.
        if (waitWritable(filler, 200) == 0)
            _valid = true;
    }
}

// The sockets are closed before Winsock is shut down, because closing them still needs it.
UnacceptingListener::~UnacceptingListener()
{
    for (const qintptr filler : std::as_const(_fillers))
        closeSocket(Socket(filler));
    if (_listener != -1)
        closeSocket(Socket(_listener));
#ifdef Q_OS_WIN
    if (_winsock)
        ::WSACleanup();
#endif
}

QUrl UnacceptingListener::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_port);
    url.setPath(path);
    return url;
}

// Handles one byte per step through a table of 256 entries, which is built on the first call and
// then shared.
quint32 crc32(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            // Eight rounds, one per bit of the index, fold the reflected polynomial in whenever
            // the lowest bit is set.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count. Empty input leaves this value
    // unchanged and the final inversion turns it into 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace velvane::test
