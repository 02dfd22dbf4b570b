/*
 * Holds one connection to sway's socket and turns what arrives on it into signals. Connecting
 * sends the workspace subscription; its reply sets the subscribed flag, and later workspace events
 * are searched for a reload. Incoming bytes collect in a single buffer, from which whole messages
 * are cut in order of arrival.
 */
#include "host/linux/sway_reload_watch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace velvane {

namespace {

// The i3 IPC framing sway speaks: magic, payload length, message type (native byte order).
const QByteArray Magic = QByteArrayLiteral("i3-ipc");
// Magic in bytes 0 to 5, length in 6 to 9, type in 10 to 13; the payload starts at 14.
constexpr qsizetype HeaderSize = 6 + 4 + 4;
constexpr quint32 Subscribe = 2;
constexpr quint32 WorkspaceEvent = 0x80000000u;

} // namespace

SwayReloadWatch::SwayReloadWatch(QString socketPath, QObject* parent)
    : QObject(parent), _socketPath(std::move(socketPath))
{
    connect(&_socket, &QLocalSocket::connected, this,
            [this] { _send(Subscribe, QByteArrayLiteral("[\"workspace\"]")); });
    connect(&_socket, &QLocalSocket::readyRead, this, &SwayReloadWatch::_read);
    // Started last, so both handlers are in place before the socket can signal.
    _socket.connectToServer(_socketPath);
}

void SwayReloadWatch::_send(quint32 type, const QByteArray& payload)
{
    QByteArray message = Magic;
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    _socket.write(message);
}

void SwayReloadWatch::_read()
{
    _buffer.append(_socket.readAll());
    while (_buffer.size() >= HeaderSize) {
        if (!_buffer.startsWith(Magic)) {
            // Not sway's framing: stop listening rather than guess.
            _socket.abort();
            _buffer.clear();
            return;
        }
        quint32 length = 0;
        quint32 type = 0;
        std::memcpy(&length, _buffer.constData() + 6, sizeof length);
        std::memcpy(&type, _buffer.constData() + 10, sizeof type);
        // A read can end in the middle of a message. With a 20-byte payload nothing is removed
        // until 34 bytes are there, and the next readyRead starts again from the same header.
        if (_buffer.size() < HeaderSize + qsizetype(length))
            return;
        const QByteArray payload = _buffer.mid(HeaderSize, length);
        _buffer.remove(0, HeaderSize + length);
        const QJsonObject object = QJsonDocument::fromJson(payload).object();
        // A reply carries the type of its request; events have the top bit set, so the two cannot
        // be confused.
        if (type == Subscribe) {
            _subscribed = object.value(QStringLiteral("success")).toBool();
            if (_subscribed)
                emit subscribed();
        } else if (type == WorkspaceEvent && object.value(QStringLiteral("change")).toString() == u"reload") {
            emit reloaded();
        }
    }
}

} // namespace velvane
