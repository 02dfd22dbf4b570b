/*
 * Builds each kind of reply by filling a default-constructed object, so the fields a kind does not
 * use keep their empty defaults: a success has no code, an error an invalid value.
 */
#include "engine/method_reply.h"

namespace velvane {

MethodReply MethodReply::success(QVariant value)
{
    MethodReply reply;
    reply._kind = Kind::Success;
    reply._value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, std::optional<QString> message, QVariant details)
{
    MethodReply reply;
    reply._kind = Kind::Error;
    reply._code = std::move(code);
    reply._message = std::move(message);
    reply._details = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    MethodReply reply;
    reply._kind = Kind::NotImplemented;
    return reply;
}

} // namespace velvane
