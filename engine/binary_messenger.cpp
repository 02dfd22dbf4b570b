#include "engine/binary_messenger.h"

#include <algorithm>

namespace velvane {

struct BinaryMessenger::Reply::State
{
    QPointer<BinaryMessenger> messenger;
    ReplyCallback callback;
    bool answered = false;

    void answer(std::optional<QByteArray> bytes)
    {
        answered = true;
        if (!callback || !messenger)
            return;
        // The callback travels into the queued call; if the messenger dies first, it is destroyed
        // uncalled, which the sender's own guard reports as a dropped reply.
        QMetaObject::invokeMethod(
            messenger.data(),
            [cb = std::move(callback), b = std::move(bytes)]() mutable { cb(std::move(b)); },
            Qt::QueuedConnection);
        callback = nullptr;
    }

    ~State()
    {
        if (!answered)
            answer(std::nullopt);
    }
};

void BinaryMessenger::Reply::operator()(QByteArray answer) const
{
    if (_state && !_state->answered)
        _state->answer(std::move(answer));
}

bool BinaryMessenger::Reply::answered() const
{
    return !_state || _state->answered;
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

BinaryMessenger::~BinaryMessenger()
{
    for (const auto& weak : _outstanding) {
        if (const auto state = weak.lock(); state && !state->answered) {
            state->answered = true;
            // Destroying the sender's callback uncalled tells it the reply was dropped.
            auto callback = std::move(state->callback);
            state->callback = nullptr;
        }
    }
}

void BinaryMessenger::send(const QString& channel, QByteArray message, ReplyCallback callback)
{
    QMetaObject::invokeMethod(
        this,
        [this, channel, m = std::move(message), cb = std::move(callback)]() mutable {
            _deliver(channel, std::move(m), std::move(cb));
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString& channel, MessageHandler handler)
{
    if (handler)
        _handlers.insert(channel, handler);
    else
        _handlers.remove(channel);
    emit messageHandlerChanged(channel);
}

void BinaryMessenger::_deliver(const QString& channel, QByteArray message, ReplyCallback callback)
{
    auto state = std::make_shared<Reply::State>();
    state->messenger = this;
    state->callback = std::move(callback);
    Reply reply(state);
    // Answered entries are swept only once the list has doubled since the last sweep, so a flood of
    // unanswered calls costs linear time, not a full sweep per call.
    if (_outstanding.size() >= _sweepAt) {
        std::erase_if(_outstanding, [](const std::weak_ptr<Reply::State>& weak) { return weak.expired(); });
        _sweepAt = std::max<std::size_t>(minimumSweep, 2 * _outstanding.size());
    }
    _outstanding.push_back(state);
    state.reset();

    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) {
        reply(QByteArray());
        return;
    }
    // A copy: the handler may replace itself while it runs.
    const MessageHandler handler = it.value();
    try {
        handler(std::move(message), reply);
    } catch (...) {
        // Nothing may escape into the event loop. A reply the handler kept is still answered by
        // whoever holds it; otherwise it is dropped and the sender hears so.
    }
}

} // namespace velvane
