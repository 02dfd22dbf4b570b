#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace velvane {

// The answer to one method call: success with a value, an error with code, optional message and
// details, or "not implemented".
class MethodReply
{
public:
    enum class Kind { Success, Error, NotImplemented };

    MethodReply() = default;

    static MethodReply success(QVariant value = {});
    static MethodReply error(QString code, std::optional<QString> message = std::nullopt,
                             QVariant details = {});
    static MethodReply notImplemented();

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::Success; }
    bool isError() const { return _kind == Kind::Error; }
    bool isNotImplemented() const { return _kind == Kind::NotImplemented; }

    const QVariant& value() const { return _value; }
    const QString& errorCode() const { return _code; }
    const std::optional<QString>& errorMessage() const { return _message; }
    const QVariant& errorDetails() const { return _details; }

private:
    Kind _kind = Kind::Success;
    QVariant _value;
    QString _code;
    std::optional<QString> _message;
    QVariant _details;
};

} // namespace velvane
