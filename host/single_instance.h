#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velvane {

// What a later launch hands the running copy: its arguments (without the program name) and the
// directory it was started in, so that relative paths mean what the user meant.
struct InstanceRequest
{
    QStringList arguments;
    QString workingDirectory;
};

// What the running copy answers: the exit code the later launch ends with and the text it prints
// (on standard output for 0, on standard error otherwise).
struct InstanceAnswer
{
    int exitCode = 0;
    QString text;
};

// The frames on the local socket: a 32-bit big-endian length, then a QDataStream payload that starts
// with a tag and a version. A launch sends one request and reads one answer.
namespace instance_protocol {
inline constexpr quint32 maxFrameSize = 1 << 20;
enum class Take { incomplete, frame, invalid };

QByteArray encode(const InstanceRequest& request);
QByteArray encode(const InstanceAnswer& answer);
std::optional<InstanceRequest> decodeRequest(const QByteArray& payload);
std::optional<InstanceAnswer> decodeAnswer(const QByteArray& payload);
// Moves the first whole frame's payload from `buffer` into `payload`.
Take takeFrame(QByteArray& buffer, QByteArray& payload);
} // namespace instance_protocol

// The running copy's end of the channel: answers one request per connection. Connections from
// another user are closed unread.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    using Respond = std::function<void(InstanceAnswer)>;
    using Handler = std::function<void(InstanceRequest, Respond)>;

    // Connections `server` took before it was handed over are served too, once the event loop runs.
    explicit InstanceServer(std::unique_ptr<QLocalServer> server, QObject* parent = nullptr);
    ~InstanceServer() override;

    void setHandler(Handler handler) { _handler = std::move(handler); }
    QString fullServerName() const;
    // Stops taking connections (the socket goes) and sends out what was answered; connections
    // already taken are still answered.
    void close();

private:
    struct Connection
    {
        QByteArray buffer;
        bool received = false;
        QTimer* idle = nullptr;
    };

    void _accept();
    void _flushAnswers();
    void _read(QLocalSocket* socket, Connection& connection);

    std::unique_ptr<QLocalServer> _server;
    Handler _handler;
};

// One running copy per user, desktop session and library. The first launch listens on a local
// socket; later ones connect and hand over. The running copy holds a lock file for as long as it
// runs: launches that start at once take turns on it, a launch waits while a copy is ending, and a
// socket left behind by a crash is removed only by the launch that holds the lock.
class SingleInstance
{
public:
    // The channel's name for this user, session and config directory: a socket path in the user's
    // runtime directory on Unix, a pipe name with the session number on Windows.
    static QString defaultName();

    struct Claim
    {
        // Set when this process became the running copy; released last, after the server.
        std::unique_ptr<QLockFile> lock;
        // Set when this process became the running copy and listens.
        std::unique_ptr<InstanceServer> server;
        // Set when another copy runs: connected to it.
        std::unique_ptr<QLocalSocket> running;
        // Another copy holds the lock but did not answer in time (it hangs, or is still ending).
        bool unanswered = false;
    };

    // Connects to the running copy; when there is none and `serve` is true, becomes it. All parts
    // are empty when neither worked within 15 s (or nobody runs and `serve` is false).
    static Claim claim(const QString& name, bool serve);

    // Sends `request` on a connected socket and waits for the answer; none when the running copy went
    // away or did not answer within `timeoutMs`.
    static std::optional<InstanceAnswer> forward(QLocalSocket& running, const InstanceRequest& request,
                                                 int timeoutMs);
};

} // namespace velvane
