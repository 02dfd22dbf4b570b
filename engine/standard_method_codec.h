#pragma once

#include "engine/method_reply.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace velvane {

// A text value whose bytes are not valid UTF-8. The codec never turns such bytes into a QString
// with replacement characters, so a receiver can tell a broken text from a good one.
struct MalformedText
{
    QByteArray bytes;
    friend bool operator==(const MalformedText& a, const MalformedText& b) { return a.bytes == b.bytes; }
};

// One method call as it crosses a channel: a method name and one arguments value.
struct MethodCall
{
    QString method;
    QVariant arguments;
};

// The binary form of calls and replies. Values are null, bool, int (32 or 64 bits), double, text
// (UTF-8 on the wire), bytes, lists and maps with text keys; encoding anything else fails.
// Replies: success with a value, error with code, message and details, or an empty message for
// "not implemented".
class StandardMethodCodec
{
public:
    static std::optional<QByteArray> encodeValue(const QVariant& value);
    static std::optional<QVariant> decodeValue(const QByteArray& bytes);

    static std::optional<QByteArray> encodeMethodCall(const MethodCall& call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

    // A reply whose value or details cannot be encoded becomes an error reply saying so.
    static QByteArray encodeReply(const MethodReply& reply);
    // Undecodable bytes become an error reply with the code "invalid_reply".
    static MethodReply decodeReply(const QByteArray& bytes);
};

} // namespace velvane

Q_DECLARE_METATYPE(velvane::MalformedText)
