#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace velvane::test {

// A loopback server that answers every request with one endless (or long) body made up as it is
// sent, a block at a time and only as fast as the client reads it, so that the server itself holds
// next to nothing while the client receives hundreds of megabytes.
class FloodServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        QByteArray contentType = QByteArrayLiteral("application/json");
        // Bytes sent first, then `block` repeated.
        QByteArray prefix;
        QByteArray block;
        // Body bytes on the wire in all; none: until the client goes away.
        std::optional<qint64> length;
        // Announce the length (only when `length` is set).
        bool announceLength = false;
        // Sent as the Content-Encoding header when not empty; the bytes are sent as they are.
        QByteArray contentEncoding;
    };

    // A JSON answer of the service whose "data" array goes on for ever.
    static Answer endlessServiceAnswer();
    // A gzip stream of zeros, about 159 decompressed bytes per byte sent, never finished.
    static Answer gzipBomb();

    explicit FloodServer(Answer answer, QObject* parent = nullptr);
    ~FloodServer() override;

    QUrl url(const QString& path = QStringLiteral("/")) const;
    // Body bytes written to clients so far.
    qint64 sent() const { return _sent; }

private:
    void _serve(QTcpSocket* socket);

    Answer _answer;
    QTcpServer* _server;
    qint64 _sent = 0;
};

} // namespace velvane::test
