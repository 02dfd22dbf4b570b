/*
 * Fetches batches of wallpaper records over HTTP and turns the JSON answer into a list. fetch
 * checks the cool-down and the arguments, waits out the spacing, sends the request and hands the
 * body to parse. Two time points are the state shared between calls: the last request start drives
 * the spacing, and the cool-down end makes later calls fail before anything is sent. A 429, as
 * HTTP status or as the code in a JSON body, starts the cool-down.
 */
#include "data/qorv_api.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

#ifndef VELVANE_SERVICE_URL
#define VELVANE_SERVICE_URL ""
#endif

namespace velvane {

namespace {

// The text tells the user to wait one minute, which matches the 60000 ms of coolDown; change them
// together.
const QString tooFrequent = QStringLiteral("请求过于频繁，请一分钟后重试。");
const QString unavailable = QStringLiteral("壁纸服务暂时不可用，请稍后重试。");
constexpr qsizetype keywordLimit = 100;
constexpr int batchSize = 10;

// A missing code or a string such as "429" is not a double, so both give false. Comparing as
// double keeps 200.5 from passing as 200.
bool hasCode(const QJsonValue& body, int code)
{
    if (!body.isObject())
        return false;
    const QJsonValue value = body.toObject().value(QStringLiteral("code"));
    return value.isDouble() && value.toDouble() == code;
}

// QUrlQuery reads what it is given as percent-encoded; a literal '%' must go in as "%25".
QString queryValue(QString text)
{
    return text.replace(u'%', QStringLiteral("%25"));
}

} // namespace

QorvApi::QorvApi(QUrl endpoint, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), _endpoint(std::move(endpoint)), _clock(std::move(clock)),
      _http(new HttpClient(HttpTimeouts{.connect = std::chrono::seconds(15),
                                        .send = std::chrono::seconds(15),
                                        .receive = std::chrono::seconds(25),
                                        .progress = HttpMinimumProgress{60 * 1024, std::chrono::seconds(60)}},
                           this))
{
}

QorvApi::~QorvApi()
{
    _http->close(true);
}

QUrl QorvApi::defaultEndpoint()
{
    const QString fromEnvironment = qEnvironmentVariable("VELVANE_SERVICE_URL");
    if (!fromEnvironment.isEmpty())
        return QUrl(fromEnvironment);
    return QUrl(QStringLiteral(VELVANE_SERVICE_URL));
}

QUrlQuery QorvApi::parameters(const QString& category, const QString& keyword, const QString& resolution)
{
    const QString content = keyword.trimmed();
    // Counts code points, not UTF-16 units: 60 emoji that take 120 QChars count as 60 and pass.
    // The number in the message repeats keywordLimit.
    if (content.toUcs4().size() > keywordLimit)
        throw AppFailure(QStringLiteral("关键词不能超过 100 个字符。"));
    const auto& categories = wallpaperCategories();
    const bool knownCategory =
        std::any_of(categories.cbegin(), categories.cend(),
                    [&](const WallpaperCategory& entry) { return entry.key == category; });
    if (!knownCategory || !requestResolutions().contains(resolution))
        throw AppFailure(QStringLiteral("请选择有效的分类和分辨率。"));

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("count"), QString::number(batchSize));
    query.addQueryItem(QStringLiteral("resolution"), resolution);
    // A keyword takes the place of the category, which must still be a known one but is then not
    // sent.
    if (!content.isEmpty())
        query.addQueryItem(QStringLiteral("content"), queryValue(content));
    else if (!category.isEmpty())
        query.addQueryItem(QStringLiteral("category"), category);
    return query;
}

QCoro::Task<QList<Wallpaper>> QorvApi::fetch(CancelTokenPtr token, QString category, QString keyword,
                                             QString resolution)
{
    // The object may be destroyed while the coroutine is suspended. The guarded pointer shows this
    // after a wait, and the local clock pointer stays usable without the object.
    QPointer<QorvApi> self(this);
    const std::shared_ptr<Clock> clock = _clock;
    const Clock::TimePoint start = clock->now();
    if (_coolDownEnd && start < *_coolDownEnd)
        throw AppFailure(tooFrequent);
    const QUrlQuery query = parameters(category, keyword, resolution);

    if (_lastRequestStart && start - *_lastRequestStart < requestSpacing) {
        // Spacing runs from start to start: a call 500 ms after the last start waits 1500 ms.
        // Rounding up keeps the wait from being cut short.
        const auto rest = std::chrono::ceil<Clock::Duration>(*_lastRequestStart + requestSpacing - start);
        co_await clock->sleep(rest);
    }
    if (token)
        token->throwIfCancelled();
    if (!self)
        throw HttpFailure(HttpFailure::Kind::Other, QStringLiteral("Client is closed"));

    // Noted before sending, so a request that fails counts for the spacing too.
    self->_lastRequestStart = clock->now();
    HttpResponse response;
    try {
        response = co_await self->_http->get(self->_endpoint, query, token);
    } catch (const HttpBodyTooLarge&) {
        // Ten records take a few kilobytes; an answer past the limit is not one the service gives.
        throw AppFailure(unavailable);
    } catch (const HttpFailure& failure) {
        if (self && failure.status() == 429)
            self->_coolDownEnd = clock->now() + coolDown;
        throw;
    }
    if (self && std::holds_alternative<QJsonValue>(response.body) &&
        hasCode(std::get<QJsonValue>(response.body), 429))
        self->_coolDownEnd = clock->now() + coolDown;
    // parse is static, so the answer can still be read when the object is gone by now.
    co_return parse(response.body);
}

QList<Wallpaper> QorvApi::parse(const HttpBody& body)
{
    QJsonValue value;
    if (const auto* text = std::get_if<QString>(&body)) {
        const auto parsed = parseJsonValue(text->toUtf8());
        if (!parsed)
            throw FormatFailure(QStringLiteral("Response is not JSON"));
        value = *parsed;
    } else {
        value = std::get<QJsonValue>(body);
    }

    if (hasCode(value, 200)) {
        const QJsonValue data = value.toObject().value(QStringLiteral("data"));
        QJsonArray items;
        // A single record may come as a bare object; it is handled as a list of one.
        if (data.isArray())
            items = data.toArray();
        else if (data.isObject())
            items.append(data);
        else
            throw FormatFailure(QStringLiteral("Invalid data"));

        // A later item with the same id replaces the earlier one's value in the earlier one's place.
        QList<Wallpaper> records;
        QHash<QString, qsizetype> positions;
        for (const QJsonValue& item : std::as_const(items)) {
            if (!item.isObject())
                continue;
            std::optional<Wallpaper> record;
            try {
                record = Wallpaper::fromApi(item.toObject());
            } catch (const FormatFailure&) {
                continue;
            }
            // For ids A, B, A the third item finds position 0 and overwrites it, leaving two
            // records. Stored positions stay right because records only grows at its end.
            if (const auto at = positions.constFind(record->id()); at != positions.cend()) {
                records[*at] = *record;
            } else {
                positions.insert(record->id(), records.size());
                records.append(*record);
            }
        }
        // An empty list is a valid answer, but one whose items were all skipped is a failure.
        if (!items.isEmpty() && records.isEmpty())
            throw FormatFailure(QStringLiteral("No valid image URLs"));
        return records;
    }
    if (hasCode(value, 429))
        throw AppFailure(tooFrequent);
    throw AppFailure(unavailable);
}

} // namespace velvane
