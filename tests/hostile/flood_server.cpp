/*
 * Builds and serves HTTP bodies that never end or run to a set length. An Answer holds only a
 * prefix and one repeatable block; each connection has its own progress record and a pump that
 * writes pieces while the socket's queue is short. The pump runs again when request bytes arrive
 * and when queued bytes have left, so the client's reading sets the pace. All connections share
 * the one answer and add to the same sent count.
 */
#include "tests/hostile/flood_server.h"

#include "tests/hostile/bit_writer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace velvane::test {

namespace {

// The pump stops queueing once this many bytes wait in a socket. It checks before each write, so
// the queue can pass the limit by up to one piece.
constexpr qint64 socketBacklog = 256 * 1024;

} // namespace

FloodServer::Answer FloodServer::endlessServiceAnswer()
{
    Answer answer;
    answer.prefix = QByteArrayLiteral(R"({"code":200,"data":[)");
    QByteArray item = QByteArrayLiteral(R"({"url":"https://pictures.example/a.jpg","title":")") +
                      QByteArray(400, 'x') + QByteArrayLiteral("\"},");
    // An item is 452 bytes, so the division gives 144 copies, 65088 bytes; whole items keep the
    // JSON well formed across block borders.
    answer.block = item.repeated(64 * 1024 / item.size());
    return answer;
}

FloodServer::Answer FloodServer::gzipBomb()
{
    // One fixed-Huffman block that never ends: a literal zero, then matches of length 258 at
    // distance 1 (length code 285, 8 bits; distance code 0, 5 bits). Eight matches take 13 bytes, so
    // from the third byte on the stream repeats every 13 bytes.
    BitWriter writer;
    writer.bits(0, 1);    // not the last block
    writer.bits(1, 2);    // fixed Huffman codes
    writer.code(0x30, 8); // literal 0
    for (int i = 0; i < 16; ++i) {
        writer.code(0xC5, 8); // length 258
        writer.code(0, 5);    // distance 1
    }
    const QByteArray stream = writer.take();
    Answer answer;
    answer.contentType = QByteArrayLiteral("application/octet-stream");
    answer.contentEncoding = QByteArrayLiteral("gzip");
    // The first two stream bytes hold the 3 header bits, the 8-bit literal and 5 bits of the first
    // match, 16 bits in all, so the repeating part starts at a byte border.
    answer.prefix = QByteArray::fromHex("1f8b0800000000000003") + stream.left(2);
    answer.block = stream.mid(2, 13).repeated(5041);
    return answer;
}

FloodServer::FloodServer(Answer answer, QObject* parent)
    : QObject(parent), _answer(std::move(answer)), _server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, which url() reads back.
    _server->listen(QHostAddress::LocalHost, 0);
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection())
            _serve(socket);
    });
}

FloodServer::~FloodServer() = default;

QUrl FloodServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_server->serverPort());
    url.setPath(path);
    return url;
}

void FloodServer::_serve(QTcpSocket* socket)
{
    socket->setParent(this);
    struct Progress
    {
        bool headSent = false;
        qint64 body = 0;
        QByteArray request;
    };
    auto progress = std::make_shared<Progress>();
    const auto pump = [this, socket, progress] {
        if (!progress->headSent) {
            if (!progress->request.contains("\r\n\r\n"))
                return;
            QByteArray head = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: ") + _answer.contentType +
                              "\r\nConnection: close\r\n";
            if (!_answer.contentEncoding.isEmpty())
                head += "Content-Encoding: " + _answer.contentEncoding + "\r\n";
            if (_answer.length && _answer.announceLength)
                head += "Content-Length: " + QByteArray::number(*_answer.length) + "\r\n";
            socket->write(head + "\r\n");
            progress->headSent = true;
        }
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < socketBacklog) {
            if (_answer.length && progress->body >= *_answer.length) {
                socket->disconnectFromHost();
                return;
            }
            QByteArray piece = progress->body == 0 ? _answer.prefix : _answer.block;
            // The last piece is cut to fit: with 1 MiB of gzipBomb(), the 12-byte prefix and 16
            // blocks of 65533 bytes leave 36 bytes.
            if (_answer.length)
                piece.truncate(std::min<qint64>(piece.size(), *_answer.length - progress->body));
            socket->write(piece);
            progress->body += piece.size();
            _sent += piece.size();
        }
    };
    connect(socket, &QTcpSocket::readyRead, this, [socket, progress, pump] {
        progress->request += socket->readAll();
        pump();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, pump);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace velvane::test
