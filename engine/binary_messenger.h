#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velvane {

// Carries encoded messages between the two sides on named channels. Every delivery, of a message
// and of its answer, goes through the event loop of the messenger's thread, so a sender never runs
// a handler inside its own call and the two sides share nothing but the bytes.
class BinaryMessenger : public QObject
{
    Q_OBJECT
public:
    // Receives the answer to one message, or std::nullopt when the receiver dropped it unanswered.
    using ReplyCallback = std::function<void(std::optional<QByteArray>)>;

    // The receiver's side of one message. Copies share one answer: the first call answers, later
    // calls do nothing; when the last copy goes away unanswered the sender learns it was dropped.
    class Reply
    {
    public:
        void operator()(QByteArray answer) const;
        bool answered() const;

    private:
        friend class BinaryMessenger;
        struct State;
        explicit Reply(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    using MessageHandler = std::function<void(QByteArray message, Reply reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    // Queues `message` for the handler of `channel`. Without a handler the answer is empty.
    void send(const QString& channel, QByteArray message, ReplyCallback callback = {});
    // Replaces the channel's handler; an empty handler removes it.
    void setMessageHandler(const QString& channel, MessageHandler handler);
    bool hasMessageHandler(const QString& channel) const { return _handlers.contains(channel); }

signals:
    // A handler was installed on or removed from `channel`.
    void messageHandlerChanged(const QString& channel);

private:
    void _deliver(const QString& channel, QByteArray message, ReplyCallback callback);

    QHash<QString, MessageHandler> _handlers;
    // Answers not yet given; a messenger that goes away drops them, so no sender waits on it.
    std::vector<std::weak_ptr<Reply::State>> _outstanding;
    static constexpr std::size_t minimumSweep = 64;
    std::size_t _sweepAt = minimumSweep;
};

} // namespace velvane
