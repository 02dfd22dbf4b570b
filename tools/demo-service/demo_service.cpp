/*
 * Serves wallpaper queries as JSON, and the pictures they name, through a test server. Each query
 * answer goes on where the last one for the same query stopped. A picture comes from the cache
 * directory or is painted on a worker thread; requests for one already being painted wait in
 * _waiting and are answered by that same painting. _picture fills _waiting and _finishPainting
 * empties it, which the worker queues rather than calls. The options switch on errors, delays and
 * shortened bodies.
 */
#include "demo_service.h"

#include "picture_painter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace velvane::demo {

namespace {

using test::TestRequest;
using test::TestResponder;
using test::TestResponse;

constexpr QSize largest(3840, 2160);
constexpr QSize smallest(16, 16);
// Bump when the painting changes, so older cached pictures are not served.
const QString cacheVersion = QStringLiteral("v1");

std::optional<QSize> parseSize(const QString& text)
{
    // At most five digits for each number, so toInt() cannot overflow before the range check.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    // The limits are inclusive and apply to each side separately: 3840x2160 passes, while the
    // upright 2160x3840 is refused for its height.
    if (size.width() < smallest.width() || size.height() < smallest.height() ||
        size.width() > largest.width() || size.height() > largest.height())
        return std::nullopt;
    return size;
}

TestResponse serviceAnswer(const QJsonObject& body, int status = 200)
{
    return TestResponse::json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

} // namespace

DemoService::DemoService(DemoOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _server(_options.port)
{
    if (_options.cacheDirectory.isEmpty())
        _options.cacheDirectory = QDir::temp().filePath(QStringLiteral("velvane-demo-service"));
    QDir().mkpath(_options.cacheDirectory);
    _server.route(QStringLiteral("/api.php"),
                  [this](const TestRequest& request) { return _answer(request); });
    _server.routePrefixAsync(
        QStringLiteral("/images/"),
        [this](const TestRequest& request, TestResponder respond) { _picture(request, std::move(respond)); });
    _server.route(QStringLiteral("/"), TestResponse::text("Velvane demo wallpaper service: GET /api.php\n"));
}

DemoService::~DemoService()
{
    // Painting tasks capture this and call back into it, so they must end before the members go.
    _painters.waitForDone();
}

TestResponse DemoService::_answer(const TestRequest& request)
{
    TestResponse response;
    const auto size = parseSize(request.queryValue(QStringLiteral("resolution")));
    const QString category = request.queryValue(QStringLiteral("category"));
    const QString keyword = request.queryValue(QStringLiteral("content"));
    if (_options.fail429) {
        response = serviceAnswer(
            {{QStringLiteral("code"), 429}, {QStringLiteral("msg"), QStringLiteral("slow down")}}, 429);
    } else if (_options.fail503) {
        response = serviceAnswer({{QStringLiteral("code"), 503}}, 503);
    } else if (!size || (!category.isEmpty() && !DemoCatalog::categories().contains(category))) {
        // The HTTP status stays 200 here and only the code in the body says 400, unlike the 429
        // and 503 answers.
        response = serviceAnswer(
            {{QStringLiteral("code"), 400}, {QStringLiteral("msg"), QStringLiteral("bad query")}});
    } else {
        bool countOk = false;
        int count = request.queryValue(QStringLiteral("count")).toInt(&countOk);
        // A missing or non-numeric count gives 10; 0 becomes 1 and 80 becomes 50.
        count = countOk ? std::clamp(count, 1, 50) : 10;

        const QList<int> list = _catalog.matching(category, keyword);
        // Leaves count out, so a client that changes it still goes on from the same place. The
        // keyword is trimmed as in matching().
        const QString key = category + QLatin1Char('\n') + keyword.trimmed() + QLatin1Char('\n') +
                            request.queryValue(QStringLiteral("resolution"));
        const int take = std::min(count, int(list.size()));
        // max() avoids a division by zero when no title matches; take is then 0 and the loop is
        // skipped. With 12 matches and a count of 10, the first answer takes places 0 to 9 and
        // stores 10; the next takes 10, 11 and 0 to 7 and stores 8.
        int cursor = _cursors.value(key) % std::max(1, int(list.size()));
        QJsonArray data;
        for (int i = 0; i < take; ++i) {
            const DemoPicture& picture = _catalog.pictures()[list[cursor]];
            cursor = (cursor + 1) % int(list.size());
            QJsonObject item{
                {QStringLiteral("url"), _server
                                            .url(QStringLiteral("/images/%1-%2x%3.%4")
                                                     .arg(picture.index)
                                                     .arg(size->width())
                                                     .arg(size->height())
                                                     .arg(DemoCatalog::extension(picture.format)))
                                            .toString()},
                {QStringLiteral("title"), picture.title}};
            if (!picture.source.isEmpty())
                item.insert(QStringLiteral("source"), picture.source);
            if (picture.sizeKnown) {
                item.insert(QStringLiteral("width"), size->width());
                item.insert(QStringLiteral("height"), size->height());
            }
            data.append(item);
        }
        _cursors.insert(key, cursor);
        response = serviceAnswer({{QStringLiteral("code"), 200}, {QStringLiteral("data"), data}});
    }
    if (_options.slow)
        response.delayBeforeHead = std::chrono::milliseconds(1500);
    return response;
}

QString DemoService::_cachePath(int index, QSize size, const QByteArray& format) const
{
    return QDir(_options.cacheDirectory)
        .filePath(QStringLiteral("%1-%2-%3x%4.%5")
                      .arg(cacheVersion)
                      .arg(index)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(DemoCatalog::extension(format)));
}

void DemoService::_picture(const TestRequest& request, TestResponder respond)
{
    static const QRegularExpression pattern(
        QStringLiteral("^/images/(\\d+)-(\\d+x\\d+)\\.(jpg|png|webp|bmp)$"));
    const auto match = pattern.match(request.path);
    const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
    const auto size = match.hasMatch() ? parseSize(match.captured(2)) : std::nullopt;
    // The extension must be the picture's own: picture 0 is jpeg, so 0-1920x1080.jpg is found and
    // 0-1920x1080.png gets 404.
    if (index < 0 || index >= _catalog.pictures().size() || !size ||
        DemoCatalog::extension(_catalog.pictures()[index].format) != match.captured(3)) {
        respond(TestResponse::text("no such picture", 404));
        return;
    }
    const DemoPicture picture = _catalog.pictures()[index];
    const QString path = _cachePath(index, *size, picture.format);
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly)) {
        respond(_pictureResponse(cached.readAll(), picture.format));
        return;
    }
    // Keyed by cache path, so only requests for the same picture and size share a painting. The
    // first starts the work; later ones just leave their responder.
    auto& waiting = _waiting[path];
    waiting.append(std::move(respond));
    if (waiting.size() > 1)
        return; // already being painted
    const QSize pixels = *size;
    _painters.start([this, picture, pixels, path] {
        const QByteArray bytes =
            PicturePainter::encode(PicturePainter::paint(picture, pixels), picture.format);
        if (!bytes.isEmpty()) {
            // QSaveFile puts the file in place only on commit(), so a request that opens the path
            // meanwhile cannot read half a picture. If writing fails, the waiting requests still
            // get the bytes from memory.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(bytes);
                file.commit();
            }
        }
        // Queued to this object's thread, so the worker itself does not touch _waiting or the
        // responders.
        QMetaObject::invokeMethod(
            this, [this, path, bytes, format = picture.format] { _finishPainting(path, bytes, format); },
            Qt::QueuedConnection);
    });
}

void DemoService::_finishPainting(const QString& key, const QByteArray& bytes, const QByteArray& format)
{
    // Removes the entry before answering, so a later request for this path starts afresh, also
    // after a failed painting.
    const QList<TestResponder> waiting = _waiting.take(key);
    for (const TestResponder& respond : waiting)
        respond(bytes.isEmpty() ? TestResponse::text("painting failed", 500)
                                : _pictureResponse(bytes, format));
}

TestResponse DemoService::_pictureResponse(const QByteArray& bytes, const QByteArray& format) const
{
    TestResponse response = TestResponse::text(bytes, 200, DemoCatalog::contentType(format));
    response.header("Cache-Control", "max-age=86400");
    if (_options.slow) {
        // A fortieth of the body, for example 10000 of 400000 bytes; max() keeps bodies under 40
        // bytes from giving a size of 0.
        response.pieceSize = std::max<qint64>(1, bytes.size() / 40);
        response.pieceDelay = std::chrono::milliseconds(50);
    }
    if (_options.brokenBody)
        response.closeAfter = bytes.size() / 2;
    return response;
}

} // namespace velvane::demo
