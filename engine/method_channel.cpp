/*
 * Turns named byte messages into method calls with typed replies. On the calling side invokeMethod
 * encodes the call, sends it and awaits a future that the messenger's callback completes. On the
 * handling side the installed handler decodes each message and passes on a MethodResult, whose
 * answer is encoded and sent back. PendingCall and MethodResult::State each answer from their
 * destructor when nobody else did, so a lost call still ends with a reply.
 */
#include "engine/method_channel.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <exception>

namespace velvane {

namespace {

MethodReply droppedReply()
{
    return MethodReply::error(QStringLiteral("reply_dropped"), QStringLiteral("The call was not answered."));
}

// Completes a call's future exactly once; if nobody answered before it goes away, the call
// completes with a dropped reply so the caller never waits forever.
class PendingCall
{
public:
    PendingCall() { _promise.start(); }
    ~PendingCall()
    {
        if (!_done)
            finish(droppedReply());
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    QFuture<MethodReply> future() { return _promise.future(); }

    void finish(const MethodReply& reply)
    {
        if (_done)
            return;
        _done = true;
        _promise.addResult(reply);
        _promise.finish();
    }

private:
    QPromise<MethodReply> _promise;
    bool _done = false;
};

} // namespace

// Shared by the copies of one MethodResult, so the destructor runs when the last copy goes and not
// while a handler still keeps one for later.
struct MethodResult::State
{
    BinaryMessenger::Reply reply;
    bool answered = false;

    explicit State(BinaryMessenger::Reply r) : reply(std::move(r)) {}
    ~State()
    {
        if (!answered)
            reply(StandardMethodCodec::encodeReply(droppedReply()));
    }
};

void MethodResult::answer(const MethodReply& reply) const
{
    if (!_state || _state->answered)
        return;
    // Marked before sending, so that neither a second answer nor the destructor replies again.
    _state->answered = true;
    _state->reply(StandardMethodCodec::encodeReply(reply));
}

void MethodResult::success(QVariant value) const
{
    answer(MethodReply::success(std::move(value)));
}

void MethodResult::error(QString code, std::optional<QString> message, QVariant details) const
{
    answer(MethodReply::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() const
{
    answer(MethodReply::notImplemented());
}

bool MethodResult::answered() const
{
    // A result whose state was moved away can no longer answer, so it counts as answered.
    return !_state || _state->answered;
}

MethodChannel::MethodChannel(QString name, BinaryMessenger& messenger)
    : _name(std::move(name)), _messenger(&messenger)
{
}

QCoro::Task<MethodReply> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    const auto bytes = StandardMethodCodec::encodeMethodCall({std::move(method), std::move(arguments)});
    if (!bytes) {
        co_return MethodReply::error(QStringLiteral("invalid_arguments"),
                                     QStringLiteral("The arguments hold a value the codec cannot carry."));
    }
    // Shared because std::function needs a copyable callback and PendingCall cannot be copied.
    // Without a messenger no callback is made, and the reset below completes the call as dropped.
    auto pending = std::make_shared<PendingCall>();
    QFuture<MethodReply> future = pending->future();
    if (_messenger) {
        _messenger->send(_name, *bytes, [pending](std::optional<QByteArray> answer) {
            pending->finish(answer ? StandardMethodCodec::decodeReply(*answer) : droppedReply());
        });
    }
    // From here on only the callback keeps the call alive; if it is dropped uncalled, the
    // pending call completes with a dropped reply.
    pending.reset();
    // No member is used from here on, so the channel may go away while the call waits.
    co_return co_await future;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!_messenger)
        return;
    if (!handler) {
        _messenger->setMessageHandler(_name, {});
        return;
    }
    _messenger->setMessageHandler(_name, [handler = std::move(handler)](QByteArray message,
                                                                        BinaryMessenger::Reply reply) {
        MethodResult result(std::make_shared<MethodResult::State>(std::move(reply)));
        auto call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
            result.error(QStringLiteral("invalid_call"), QStringLiteral("The call could not be decoded."));
            return;
        }
        try {
            // The handler may keep a copy of `result` and answer after it returns. If it answered
            // before it threw, the errors below are ignored.
            handler(std::move(*call), result);
        } catch (const std::exception& e) {
            result.error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what()));
        } catch (...) {
            result.error(QStringLiteral("handler_failed"), QStringLiteral("The handler failed."));
        }
    });
}

} // namespace velvane
