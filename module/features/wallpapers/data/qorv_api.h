#pragma once

#include "core/app_failure.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "features/wallpapers/domain/wallpaper.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace velvane {

struct WallpaperCategory
{
    QString key;
    QString label;
};

// The eleven category keys with their labels; the empty key means all categories.
const QList<WallpaperCategory>& wallpaperCategories();

// The one client of the online wallpaper service: spaces requests 2 s apart and keeps a 60 s cool-down
// after the service says it is asked too often.
class QorvApi : public QObject
{
    Q_OBJECT
public:
    explicit QorvApi(QUrl endpoint = defaultEndpoint(), std::shared_ptr<Clock> clock = Clock::system(),
                     QObject* parent = nullptr);

    // The build-time endpoint, or VELVANE_SERVICE_URL from the environment.
    static QUrl defaultEndpoint();

    QCoro::Task<QList<Wallpaper>> fetch(CancelTokenPtr token, QString category, QString keyword,
                                        QString resolution);
    static QUrlQuery parameters(const QString& category, const QString& keyword, const QString& resolution);
    static QList<Wallpaper> parse(const HttpBody& body);

    HttpClient& http() { return *_http; }

private:
    QUrl _endpoint;
    std::shared_ptr<Clock> _clock;
    HttpClient* _http;
    std::optional<Clock::TimePoint> _coolDownEnd;
    std::optional<Clock::TimePoint> _lastRequestStart;
};

} // namespace velvane
