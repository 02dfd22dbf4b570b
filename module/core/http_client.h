#pragma once

#include "core/app_failure.h"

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

namespace velvane {

struct HttpTimeouts
{
    // Longest wait for the connection to be established.
    std::optional<std::chrono::milliseconds> connect;
    // Longest wait for the request to be sent once connected.
    std::optional<std::chrono::milliseconds> send;
    // Longest wait for the response to begin, and between two pieces of the body.
    std::optional<std::chrono::milliseconds> receive;
};

// A body that arrived as JSON (content type JSON) or as text (anything else).
using HttpBody = std::variant<QString, QJsonValue>;

struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    HttpBody body;
};

// Bytes received so far and the expected total (none when unknown or the body is compressed).
using DownloadProgress = std::function<void(qint64 received, std::optional<qint64> total)>;

// HTTP over QNetworkAccessManager. Every failure is an HttpFailure; a request on a cancelled
// token fails with the token's own failure. Redirects: at most 5, never to a less safe scheme.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    explicit HttpClient(HttpTimeouts timeouts, QObject* parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> get(QUrl url, QUrlQuery query = {}, CancelTokenPtr token = {});
    // Writes the body to `filePath` piece by piece (the file is created or emptied first) and reports
    // progress after each piece. On failure the partly written file is deleted. The result's body is empty.
    QCoro::Task<HttpResponse> download(QUrl url, QString filePath, CancelTokenPtr token,
                                       DownloadProgress progress);

    // Stops accepting requests; with `force`, aborts those in flight.
    void close(bool force);
    bool isClosed() const { return _closed; }

    const HttpTimeouts& timeouts() const { return _timeouts; }

signals:
    void closing();

private:
    HttpTimeouts _timeouts;
    QNetworkAccessManager* _network;
    bool _closed = false;
};

} // namespace velvane
