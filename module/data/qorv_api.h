#pragma once

#include "data/http_client.h"
#include "domain/app_failure.h"
#include "domain/clock.h"
#include "domain/wallpaper.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <optional>

namespace velvane {

// The one client of the online wallpaper service: spaces requests 2 s apart and keeps a 60 s cool-down
// after the service says it is asked too often.
class QorvApi : public QObject
{
    Q_OBJECT
public:
    explicit QorvApi(QUrl endpoint = defaultEndpoint(), std::shared_ptr<Clock> clock = Clock::system(),
                     QObject* parent = nullptr);
    // Closes the HTTP client, aborting a request in flight.
    ~QorvApi() override;

    // VELVANE_SERVICE_URL from the environment when set, else the build-time endpoint.
    static QUrl defaultEndpoint();

    // One request for 10 pictures: the new records in the service's order, one per id. Fails with an
    // AppFailure (cool-down, bad arguments, unusable answer), an HttpFailure (including the token's
    // cancellation failure) or a FormatFailure. Sends nothing during the cool-down, for bad arguments,
    // or when the token is cancelled before the request would leave.
    QCoro::Task<QList<Wallpaper>> fetch(CancelTokenPtr token, QString category, QString keyword,
                                        QString resolution);
    // The query: format, count, resolution, then content (trimmed keyword) or category. Values are
    // stored percent-encoded as QUrlQuery expects, so queryItemValue(key, QUrl::FullyDecoded) gives
    // them back exactly.
    static QUrlQuery parameters(const QString& category, const QString& keyword, const QString& resolution);
    static QList<Wallpaper> parse(const HttpBody& body);

    static constexpr std::chrono::milliseconds requestSpacing{2000};
    static constexpr std::chrono::milliseconds coolDown{60000};

    HttpClient& http() { return *_http; }

private:
    QUrl _endpoint;
    std::shared_ptr<Clock> _clock;
    HttpClient* _http;
    std::optional<Clock::TimePoint> _coolDownEnd;
    std::optional<Clock::TimePoint> _lastRequestStart;
};

} // namespace velvane
