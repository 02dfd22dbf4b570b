#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

#ifdef Q_OS_WIN
#include "host/windows/win32_process.h"
#endif
#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velvane {

namespace instance_protocol {

namespace {

constexpr quint32 requestTag = 0x56524551; // "VREQ"
constexpr quint32 answerTag = 0x56414e53;  // "VANS"
constexpr quint16 version = 1;
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

QByteArray frame(const QByteArray& payload)
{
    QByteArray out(4, '\0');
    qToBigEndian(static_cast<quint32>(payload.size()), out.data());
    return out + payload;
}

// Reads the tag and version; false when they are not this protocol's.
bool readHeader(QDataStream& in, quint32 tag)
{
    quint32 readTag = 0;
    quint16 readVersion = 0;
    in >> readTag >> readVersion;
    return in.status() == QDataStream::Ok && readTag == tag && readVersion == version;
}

} // namespace

QByteArray encode(const InstanceRequest& request)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << requestTag << version << request.arguments << request.workingDirectory;
    return frame(payload);
}

QByteArray encode(const InstanceAnswer& answer)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << answerTag << version << static_cast<qint32>(answer.exitCode) << answer.text;
    return frame(payload);
}

std::optional<InstanceRequest> decodeRequest(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    if (!readHeader(in, requestTag))
        return std::nullopt;
    InstanceRequest request;
    in >> request.arguments >> request.workingDirectory;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return request;
}

std::optional<InstanceAnswer> decodeAnswer(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    if (!readHeader(in, answerTag))
        return std::nullopt;
    qint32 code = 0;
    InstanceAnswer answer;
    in >> code >> answer.text;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    answer.exitCode = code;
    return answer;
}

Take takeFrame(QByteArray& buffer, QByteArray& payload)
{
    if (buffer.size() < 4)
        return Take::incomplete;
    const quint32 size = qFromBigEndian<quint32>(buffer.constData());
    if (size > maxFrameSize)
        return Take::invalid;
    if (static_cast<quint64>(buffer.size()) < 4 + static_cast<quint64>(size))
        return Take::incomplete;
    payload = buffer.mid(4, size);
    buffer.remove(0, 4 + size);
    return Take::frame;
}

} // namespace instance_protocol

namespace {

Q_LOGGING_CATEGORY(lcInstance, "velvane.instance")

// A launch that connects but sends no whole request within this time is dropped.
constexpr int requestTimeoutMs = 10000;
// Connecting to a live copy takes milliseconds; a socket nobody listens on fails at once.
constexpr int connectTimeoutMs = 3000;
// Launches wait this long for a copy that holds the lock to listen, or to end.
constexpr int lockTimeoutMs = 15000;
// How often a launch looks again meanwhile.
constexpr int retryMs = 20;
// Answers not yet read as the program ends get this long, together, to be read.
constexpr int answerFlushMs = 2000;
// Set on a connection once it has been answered.
constexpr char answeredProperty[] = "velvaneAnswered";

bool sameUser(QLocalSocket* socket)
{
#ifdef Q_OS_LINUX
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) !=
        0)
        return false;
    return peer.uid == geteuid();
#else
    // Elsewhere the socket's own access rights admit only this user.
    Q_UNUSED(socket);
    return true;
#endif
}

QString lockPath(const QString& name)
{
#ifdef Q_OS_WIN
    return QDir::temp().filePath(name + QStringLiteral(".lock"));
#else
    return name + QStringLiteral(".lock");
#endif
}

std::unique_ptr<QLocalSocket> connectTo(const QString& name)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name);
    if (!socket->waitForConnected(connectTimeoutMs))
        return nullptr;
    return socket;
}

} // namespace

InstanceServer::InstanceServer(std::unique_ptr<QLocalServer> server, QObject* parent)
    : QObject(parent), _server(std::move(server))
{
    _server->setParent(nullptr);
    connect(_server.get(), &QLocalServer::newConnection, this, &InstanceServer::_accept);
    // On Windows listen() already takes a launch that connects while it sets up its pipe instances,
    // and reports it before this object exists: nothing would report it again.
    QMetaObject::invokeMethod(this, &InstanceServer::_accept, Qt::QueuedConnection);
}

InstanceServer::~InstanceServer()
{
    close();
}

void InstanceServer::close()
{
    _server->close();
    _flushAnswers();
}

void InstanceServer::_flushAnswers()
{
    // Answers given just before the event loop ended ("--quit" with the module not yet up) may still
    // be in the sockets' buffers, or unread by their launches.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&elapsed] { return int(std::max<qint64>(1, answerFlushMs - elapsed.elapsed())); };
    for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        if (!socket->property(answeredProperty).toBool())
            continue;
        while (socket->bytesToWrite() > 0 && socket->state() == QLocalSocket::ConnectedState)
            if (!socket->waitForBytesWritten(left()))
                break;
        if (socket->state() == QLocalSocket::ConnectedState)
            socket->waitForDisconnected(left());
    }
}

QString InstanceServer::fullServerName() const
{
    return _server->fullServerName();
}

void InstanceServer::_accept()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket)) {
            socket->abort();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connect(connection->idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connection->idle->start(requestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, connection] { _read(socket, *connection); });
        if (socket->bytesAvailable() > 0)
            _read(socket, *connection);
    }
}

void InstanceServer::_read(QLocalSocket* socket, Connection& connection)
{
    // One request per connection: what follows it is ignored.
    if (connection.received) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();
    QByteArray payload;
    const auto taken = instance_protocol::takeFrame(connection.buffer, payload);
    if (taken == instance_protocol::Take::incomplete)
        return;
    std::optional<InstanceRequest> request =
        taken == instance_protocol::Take::frame ? instance_protocol::decodeRequest(payload) : std::nullopt;
    if (!request) {
        socket->abort();
        return;
    }
    connection.received = true;
    connection.buffer.clear();
    connection.idle->stop();
    QPointer<QLocalSocket> target(socket);
    QTimer* idle = connection.idle;
    Respond respond = [target, idle](InstanceAnswer answer) {
        if (!target)
            return;
        // The launch ends the connection once it has read the answer: closing a pipe's server end
        // first throws away what the client has not read yet (Windows). A launch that never reads
        // is dropped after a while.
        target->setProperty(answeredProperty, true);
        target->write(instance_protocol::encode(answer));
        idle->start(requestTimeoutMs);
    };
    if (!_handler) {
        respond({.exitCode = 1, .text = QStringLiteral("Velvane is not ready.")});
        return;
    }
    _handler(std::move(*request), std::move(respond));
}

QString SingleInstance::defaultName()
{
    // The library this copy works on is what two copies must not share: its directory is part of
    // the key, with the desktop session the window belongs to.
    QString key = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
#ifdef Q_OS_WIN
    key += u'\n' + QString::number(win32::sessionId());
#else
    key += u'\n' + qEnvironmentVariable("WAYLAND_DISPLAY") + u'\n' + qEnvironmentVariable("DISPLAY");
#endif
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString name = QStringLiteral("velvane-") + hash;
#ifdef Q_OS_WIN
    return name;
#else
    // The runtime directory belongs to the user alone (mode 0700).
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty())
        directory = QDir::tempPath();
    return QDir(directory).filePath(name);
#endif
}

SingleInstance::Claim SingleInstance::claim(const QString& name, bool serve)
{
    Claim claim;
    // The running copy holds the lock from before it listens until after its socket is gone, so a
    // launch that takes the lock knows nobody serves: a socket on the name is a crashed copy's. A
    // crashed holder's lock is stale at once.
    auto lock = std::make_unique<QLockFile>(lockPath(name));
    lock->setStaleLockTime(0);
    QDeadlineTimer deadline(lockTimeoutMs);
    for (;;) {
        if ((claim.running = connectTo(name)) || !serve)
            return claim;
        if (lock->tryLock(0))
            break;
        // Held: a copy is about to listen, or is ending and about to let go.
        if (lock->error() != QLockFile::LockFailedError)
            return claim;
        if (deadline.hasExpired()) {
            claim.unanswered = true;
            return claim;
        }
        QThread::msleep(retryMs);
    }
    QLocalServer::removeServer(name);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(name))
        claim.server = std::make_unique<InstanceServer>(std::move(server));
    else
        qCWarning(lcInstance, "cannot listen on %ls: %ls", qUtf16Printable(name),
                  qUtf16Printable(server->errorString()));
    // Kept without a socket too: later launches then wait and give up instead of running a second copy.
    claim.lock = std::move(lock);
    return claim;
}

std::optional<InstanceAnswer> SingleInstance::forward(QLocalSocket& running, const InstanceRequest& request,
                                                      int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    running.write(instance_protocol::encode(request));
    QByteArray buffer;
    for (;;) {
        while (running.bytesToWrite() > 0 && running.state() == QLocalSocket::ConnectedState) {
            if (!running.waitForBytesWritten(qMax<qint64>(1, timeoutMs - elapsed.elapsed())))
                return std::nullopt;
        }
        buffer += running.readAll();
        QByteArray payload;
        switch (instance_protocol::takeFrame(buffer, payload)) {
        case instance_protocol::Take::frame:
            return instance_protocol::decodeAnswer(payload);
        case instance_protocol::Take::invalid:
            return std::nullopt;
        case instance_protocol::Take::incomplete:
            break;
        }
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0 || running.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        if (!running.waitForReadyRead(static_cast<int>(left)) && running.bytesAvailable() == 0)
            return std::nullopt;
    }
}

} // namespace velvane
