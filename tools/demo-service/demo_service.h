#pragma once

#include "demo_catalog.h"

#include "tests/loopback/test_http_server.h"

#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

namespace velvane::demo {

struct DemoOptions
{
    quint16 port = 8765;     // 0 picks a free port
    bool fail429 = false;    // /api.php answers HTTP 429
    bool fail503 = false;    // /api.php answers HTTP 503
    bool slow = false;       // answers wait, pictures arrive in 40 pieces over about 2 s
    bool brokenBody = false; // picture bodies stop half-way and the connection closes
    QString cacheDirectory;  // where painted pictures are kept between runs
};

// The online wallpaper service's protocol on loopback, with painted pictures:
//   GET /api.php?format=json&count=10&resolution=1920x1080[&content=...|&category=...]
//   -> {"code":200,"data":[{"url","title","source","width","height"}, ...]}
//   GET /images/<index>-<width>x<height>.<jpg|png|webp|bmp> -> the picture
// Each further request for the same query returns the next pictures of its list (wrapping around).
class DemoService : public QObject
{
    Q_OBJECT
public:
    explicit DemoService(DemoOptions options, QObject* parent = nullptr);
    ~DemoService() override;

    bool isListening() const { return _server.isListening(); }
    QUrl endpoint() const { return _server.url(QStringLiteral("/api.php")); }
    const DemoCatalog& catalog() const { return _catalog; }

private:
    test::TestResponse _answer(const test::TestRequest& request);
    void _picture(const test::TestRequest& request, test::TestResponder respond);
    void _finishPainting(const QString& key, const QByteArray& bytes, const QByteArray& format);
    test::TestResponse _pictureResponse(const QByteArray& bytes, const QByteArray& format) const;
    QString _cachePath(int index, QSize size, const QByteArray& format) const;

    DemoOptions _options;
    DemoCatalog _catalog;
    test::TestHttpServer _server;
    QThreadPool _painters;
    QHash<QString, int> _cursors;                        // next position per query
    QHash<QString, QList<test::TestResponder>> _waiting; // pictures being painted, by cache path
};

} // namespace velvane::demo
