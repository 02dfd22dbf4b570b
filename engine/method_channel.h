#pragma once

#include "engine/binary_messenger.h"
#include "engine/method_reply.h"
#include "engine/standard_method_codec.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velvane {

// The handler's side of one call. Answered exactly once: the first answer counts, later ones are
// ignored. When the last copy goes away unanswered, the caller gets the error "reply_dropped".
class MethodResult
{
public:
    void success(QVariant value = {}) const;
    void error(QString code, std::optional<QString> message = std::nullopt, QVariant details = {}) const;
    void notImplemented() const;
    void answer(const MethodReply& reply) const;
    bool answered() const;

private:
    friend class MethodChannel;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

// A named channel over a messenger, encoded with the standard method codec.
class MethodChannel
{
public:
    using MethodCallHandler = std::function<void(MethodCall call, MethodResult result)>;

    MethodChannel(QString name, BinaryMessenger& messenger);

    const QString& name() const { return _name; }

    // Sends one call and waits for its reply without blocking the thread. Never throws: failures of
    // the transport come back as error replies ("reply_dropped", "invalid_reply", "invalid_arguments").
    QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments = {}) const;

    // Installs the handler for calls arriving on this channel; an empty handler removes it. A
    // handler that throws before answering answers with the error "handler_failed".
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString _name;
    QPointer<BinaryMessenger> _messenger;
};

} // namespace velvane
