#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>

namespace velvane {

// Base of every failure the module raises on purpose. what() is a UTF-8 developer text.
class Failure : public std::exception
{
public:
    explicit Failure(QString text) : _text(std::move(text)), _utf8(_text.toUtf8()) {}
    const char* what() const noexcept override { return _utf8.constData(); }
    const QString& text() const { return _text; }

private:
    QString _text;
    QByteArray _utf8;
};

// A failure that carries its final message for the user.
class AppFailure : public Failure
{
public:
    explicit AppFailure(QString message) : Failure(std::move(message)) {}
    const QString& message() const { return text(); }
};

// What the server answered when a request failed with a response.
struct HttpResponseInfo
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

class HttpFailure : public Failure
{
public:
    enum class Kind {
        ConnectionTimeout,
        SendTimeout,
        ReceiveTimeout,
        BadResponse,
        Cancellation,
        ConnectionError,
        Other
    };

    HttpFailure(Kind kind, QString reason, std::optional<HttpResponseInfo> response = std::nullopt)
        : Failure(describe(kind, reason, response)), _kind(kind), _reason(std::move(reason)),
          _response(std::move(response))
    {
    }

    static HttpFailure cancellation(QString reason = {})
    {
        return HttpFailure(Kind::Cancellation, std::move(reason));
    }

    Kind kind() const { return _kind; }
    // Optional reason, e.g. the reason a token was cancelled with.
    const QString& reason() const { return _reason; }
    const std::optional<HttpResponseInfo>& response() const { return _response; }
    std::optional<int> status() const
    {
        return _response ? std::optional<int>(_response->status) : std::nullopt;
    }

private:
    static QString describe(Kind kind, const QString& reason,
                            const std::optional<HttpResponseInfo>& response);

    Kind _kind;
    QString _reason;
    std::optional<HttpResponseInfo> _response;
};

class FileSystemFailure : public Failure
{
public:
    FileSystemFailure(QString operation, QString path, QString systemError = {})
        : Failure(operation + QStringLiteral(" failed for ") + path +
                  (systemError.isEmpty() ? QString() : QStringLiteral(": ") + systemError)),
          _path(std::move(path))
    {
    }
    const QString& path() const { return _path; }

private:
    QString _path;
};

// An error reply of a method channel.
class PlatformFailure : public Failure
{
public:
    PlatformFailure(QString code, std::optional<QString> message = std::nullopt, QVariant details = {})
        : Failure(code + (message ? QStringLiteral(": ") + *message : QString())), _code(std::move(code)),
          _message(std::move(message)), _details(std::move(details))
    {
    }
    const QString& code() const { return _code; }
    const std::optional<QString>& message() const { return _message; }
    const QVariant& details() const { return _details; }

private:
    QString _code;
    std::optional<QString> _message;
    QVariant _details;
};

// A method channel answered that the method is not implemented. A general failure for the user.
class NotImplementedFailure : public Failure
{
public:
    explicit NotImplementedFailure(QString method) : Failure(QStringLiteral("Not implemented: ") + method) {}
};

// Data without the expected form. The text is for developers only.
class FormatFailure : public Failure
{
public:
    explicit FormatFailure(QString text) : Failure(std::move(text)) {}
};

// Any other failure the module raises itself (a picture the decoder rejects, a broken invariant).
class GeneralFailure : public Failure
{
public:
    explicit GeneralFailure(QString text) : Failure(std::move(text)) {}
};

// Cancelled at most once; afterwards it holds its cancellation failure. Requests watch `cancelled`.
class CancelToken : public QObject
{
    Q_OBJECT
public:
    explicit CancelToken(QObject* parent = nullptr) : QObject(parent) {}

    void cancel(QString reason = {});
    bool isCancelled() const { return _failure.has_value(); }
    // The failure a cancelled token holds; only valid once cancelled.
    const HttpFailure& failure() const { return *_failure; }
    // Throws the cancellation failure when cancelled.
    void throwIfCancelled() const;

signals:
    void cancelled();

private:
    std::optional<HttpFailure> _failure;
};

// Tokens are shared between the operation that owns them and the steps that watch them; coroutines
// take the pointer by value so the token outlives every wait.
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// The developer text of a caught failure (what()), for debug lines; never shown to the user.
QString failureText(const std::exception_ptr& failure);

// The one mapping from any caught failure (or none) to a text for the user.
QString failureMessage(const std::exception_ptr& failure);

} // namespace velvane
