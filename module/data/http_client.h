#pragma once

#include "domain/app_failure.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velvane {

// A body that keeps arriving, but slower than `bytes` per `window`, fails as a receive timeout: the
// receive timeout restarts with every piece, so a server sending a byte now and then would hold a
// request open for ever.
struct HttpMinimumProgress
{
    qint64 bytes = 0;
    std::chrono::milliseconds window{0};
};

struct HttpTimeouts
{
    // Longest wait for the connection to be established.
    std::optional<std::chrono::milliseconds> connect;
    // Longest wait for the request to be sent once connected. Only a request body takes time to send;
    // get and download send none (their head is written as soon as the connection stands), so for them
    // the connect timeout covers everything up to the sent request.
    std::optional<std::chrono::milliseconds> send;
    // Longest wait for the response to begin, and between two pieces of the body.
    std::optional<std::chrono::milliseconds> receive;
    // Least progress of the body once the response has begun.
    std::optional<HttpMinimumProgress> progress;
};

// A body held in memory grew past the client's limit: announced by its Content-Length, received, or
// after decompression. The request is aborted as soon as that is known.
class HttpBodyTooLarge : public HttpFailure
{
public:
    explicit HttpBodyTooLarge(qint64 limit)
        : HttpFailure(Kind::Other, QStringLiteral("Body larger than %1 bytes").arg(limit))
    {
    }
};

// A body that arrived as JSON (content type JSON) or as text (anything else). A JSON content type is
// application/json, text/json or any type ending in "+json". Under a JSON content type an empty body
// arrives as JSON null, and a body that does not parse as JSON arrives as text, so that the caller's own
// parsing reports it as malformed data rather than the request failing.
using HttpBody = std::variant<QString, QJsonValue>;

// Parses JSON text holding any value (object, array, string, number, true, false, null).
std::optional<QJsonValue> parseJsonValue(const QByteArray& text);

struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    HttpBody body;
};

// Bytes received so far and the expected total (none when unknown or the body is compressed).
using DownloadProgress = std::function<void(qint64 received, std::optional<qint64> total)>;

// HTTP over QNetworkAccessManager. Every failure of a request is an HttpFailure; a request on a
// cancelled token, or whose token is cancelled while it runs, fails with the token's own failure.
// Redirects: at most 5, never to a less safe scheme. A status outside 200 to 299 is a BadResponse that
// carries the status, headers and body. The query is sent UTF-8 and percent-encoded ('+', '&', '='
// and spaces included), so servers that decode forms read exactly the values given.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    // Bodies that get() holds in memory stop here unless set otherwise.
    static constexpr qint64 defaultBodyLimit = 4 * 1024 * 1024;

    explicit HttpClient(HttpTimeouts timeouts, QObject* parent = nullptr);
    ~HttpClient() override;

    // A successful body larger than the body limit fails with HttpBodyTooLarge; of a failed one the
    // first megabyte is kept for the failure.
    QCoro::Task<HttpResponse> get(QUrl url, QUrlQuery query = {}, CancelTokenPtr token = {});
    // Writes the body to `filePath` piece by piece (the file is created or emptied first) and reports
    // progress after each piece. On failure the partly written file is deleted. The result's body is empty.
    // Pieces are written on the calling thread as they arrive, at most 1 MiB each (the reply's read
    // buffer is bounded), into the page cache without syncing: each write takes well under a
    // millisecond. Failing to open or write the file is a FileSystemFailure. A progress callback that
    // throws ends the download with what it threw.
    QCoro::Task<HttpResponse> download(QUrl url, QString filePath, CancelTokenPtr token,
                                       DownloadProgress progress);

    // Stops accepting requests (later ones fail with kind Other); with `force`, aborts those in flight
    // (they fail with kind ConnectionError). The destructor closes with force.
    void close(bool force);
    bool isClosed() const { return _closed; }

    const HttpTimeouts& timeouts() const { return _timeouts; }
    // Applies to requests started afterwards.
    void setTimeouts(HttpTimeouts timeouts) { _timeouts = timeouts; }
    qint64 bodyLimit() const { return _bodyLimit; }
    // Applies to requests started afterwards.
    void setBodyLimit(qint64 bytes) { _bodyLimit = bytes; }

signals:
    // Emitted by close(true); in-flight requests abort on it.
    void closing();

private:
    QNetworkRequest _request(const QUrl& url) const;
    void _checkOpen(const CancelTokenPtr& token) const;

    HttpTimeouts _timeouts;
    qint64 _bodyLimit = defaultBodyLimit;
    QNetworkAccessManager* _network;
    bool _closed = false;
};

} // namespace velvane
