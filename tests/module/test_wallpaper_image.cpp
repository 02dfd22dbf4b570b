// The image cache and the image view: real HTTP over loopback, real files, the real codecs.

#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/drawn_once.h"
#include "ui/image_cache.h"
#include "ui/widgets/wallpaper_image.h"
#include "ui/window_activity.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>

#include <memory>

using namespace velvane;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

namespace {

// Encodes in memory with Qt's own writers. If Qt has no writer for the format, the result is
// empty; WEBP depends on an image plugin being installed.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A single flat colour stays the same when scaled, so the tests can check one pixel to know which
// picture is on screen.
QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The content type is a parameter, so a test can declare one that says nothing about the bytes it
// sends.
TestResponse picture(const QByteArray& bytes, const QByteArray& type = QByteArrayLiteral("image/png"))
{
    return TestResponse::text(bytes, 200, type);
}

// A record without a local file. The 1600 × 900 is only what the record claims, whatever the
// server sends, and a default QUrl gives a record with no source at all.
Wallpaper online(const QString& id, const QUrl& url)
{
    return Wallpaper(id, url.toString(), QStringLiteral("海岸"), QStringLiteral("QORV"), 1600, 900,
                     std::nullopt, std::nullopt, false, false);
}

// A record with a path and, if the test wants both, an address too. The file need not exist, and
// its real size may differ from the 800 × 600 stated here.
Wallpaper local(const QString& id, const QString& path, const QString& url = {})
{
    return Wallpaper(id, url, QStringLiteral("本地"), QStringLiteral("本地导入"), 800, 600, path,
                     std::nullopt, false, true);
}

// A picture whose neighbouring pixels all differ, some translucent, so that a piece painted twice, left
// out or shifted by a pixel shows.
QImage textured(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Every seventh diagonal is half transparent: (0, 0) and (3, 4) get 128, (3, 5) gets
            // 255. Painting such a pixel twice makes it more opaque, which an opaque pixel would
            // hide.
            const int alpha = (x + y) % 7 == 0 ? 128 : 255;
            // setPixel() stores the value as it is in this format, so the colour has to be
            // premultiplied first.
            image.setPixel(
                x, y,
                qPremultiply(qRgba(x * 255 / size.width(), y * 255 / size.height(), (x * y) % 256, alpha)));
        }
    return image;
}

// A picture in smooth gradients, opaque or translucent.
QImage gradient(QSize size, bool translucent)
{
    QImage image(size, translucent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // The translucent alpha rises from 80 at the left edge to just below opaque at the
            // right: for a width of 800 the last column gets 80 + 174 = 254. It never reaches 0,
            // where the colour would be lost.
            const int alpha = translucent ? 80 + 175 * x / size.width() : 255;
            image.setPixel(x, y,
                           qPremultiply(qRgba(255 * x / size.width(), 255 * y / size.height(),
                                              255 * (x + y) / (size.width() + size.height()), alpha)));
        }
    return image;
}

// Builds the outline clockwise from the left edge, with one radius for both top corners and
// another for both bottom ones. This is the reference shape that the box painted in pieces is
// compared with.
QPainterPath roundedPath(const QRectF& rect, qreal top, qreal bottom)
{
    QPainterPath path;
    path.moveTo(rect.left(), rect.top() + top);
    // Qt counts angles anticlockwise from three o'clock, so starting at 180 and sweeping −90 runs
    // from the left edge up to the top edge. The other corners continue in the same direction.
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * top, 2 * top), 180, -90);
    path.lineTo(rect.right() - top, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * top, rect.top(), 2 * top, 2 * top), 90, -90);
    // On a QRectF, right() and bottom() are the true edges: a box 330 wide ends at 330, where a
    // QRect would give 329.
    path.lineTo(rect.right(), rect.bottom() - bottom);
    path.arcTo(QRectF(rect.right() - 2 * bottom, rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    path.lineTo(rect.left() + bottom, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.closeSubpath();
    return path;
}

// Returns the worst difference in a single channel over all pixels, alpha included; 0 means the
// pictures are identical. The loops follow the size of a, so b must be at least as large.
int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // pixel() gives colours with the alpha divided out again, so a small difference in a
            // translucent premultiplied pixel counts for more here than in an opaque one.
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = qMax(largest, qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                                         qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q)))));
        }
    return largest;
}

} // namespace

class TestWallpaperImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cacheDecodesAtTheRequestedWidth_data();
    void cacheDecodesAtTheRequestedWidth();
    void cacheServesMemoryThenDiskAndEvictDropsBoth();
    void cacheRefusesWhatItCannotShow_data();
    void cacheRefusesWhatItCannotShow();
    void droppedTicketAbortsTheDownload();
    void largeDownloadsWaitForTheLoadingBudget();
    void droppedLoadWaitingForTheBudgetLetsOthersIn();
    void stalledDownloadIsGivenUp();
    void releaseOnHide();

    void onlinePictureLoadsThroughTheCache();
    void localFileWinsOverAddress();
    void becomingLocalKeepsThePictureUntilTheFileIsShown_data();
    void becomingLocalKeepsThePictureUntilTheFileIsShown();
    void fitCoverFillsAndContainLetterboxes();
    void pictureShowsFromItsScaledCopyOnly();
    void roundedBoxInPiecesIsOneFill_data();
    void roundedBoxInPiecesIsOneFill();
    void fittedPictureLooksLikeTheSmoothScale_data();
    void fittedPictureLooksLikeTheSmoothScale();
    void darkBoxWhileHiddenThenReloadAfterShowing();
    void deletedLocalFileFailsAndReloadsUnderANewKey();
    void failedDownloadReloadEvictsAndFetchesAgain();
    void recordWithoutSourceFailsAtOnce();
    void newIdentityResetsTheReloadCount();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TestHttpServer> _server;
    std::unique_ptr<ImageCache> _cache;
};

void TestWallpaperImage::initTestCase()
{
    // Makes Qt's standard locations point to separate test directories, away from the user's own
    // data.
    QStandardPaths::setTestModeEnabled(true);
    AppTheme::make(false).apply();
}

// Every test function and data row gets a new server, directory and cache. The tests rely on it:
// they compare request counts and cache counters with absolute numbers.
void TestWallpaperImage::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _server = std::make_unique<TestHttpServer>();
    QVERIFY(_server->isListening());
    _cache = std::make_unique<ImageCache>(_dir->filePath(QStringLiteral("cache")));
}

// The cache goes first, while the server it loads from and the directory it stores in still exist.
void TestWallpaperImage::cleanup()
{
    _cache.reset();
    _server.reset();
    _dir.reset();
}

// The height follows from the width: 900 × 720 / 1600 = 405. Only the width is limited, so the
// portrait row may come out 1440 high, and a picture narrower than the limit is not enlarged.
void TestWallpaperImage::cacheDecodesAtTheRequestedWidth_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("decoded");
    QTest::newRow("png down to 720") << QSize(1600, 900) << QByteArray("PNG") << 720 << QSize(720, 405);
    QTest::newRow("jpeg down to 1920") << QSize(3840, 2160) << QByteArray("JPG") << 1920 << QSize(1920, 1080);
    QTest::newRow("small stays small") << QSize(400, 300) << QByteArray("PNG") << 720 << QSize(400, 300);
    QTest::newRow("portrait") << QSize(1000, 2000) << QByteArray("WEBP") << 720 << QSize(720, 1440);
}

void TestWallpaperImage::cacheDecodesAtTheRequestedWidth()
{
    QFETCH(QSize, source);
    QFETCH(QByteArray, format);
    QFETCH(int, width);
    QFETCH(QSize, decoded);
    // Sent as plain binary data, so the format must be recognised from the bytes and not from the
    // declared type.
    _server->route(QStringLiteral("/p"), picture(encoded(solid(source, Qt::darkCyan), format.constData()),
                                                 QByteArrayLiteral("application/octet-stream")));
    QImage result;
    bool done = false;
    // The ticket must be kept until the answer arrives, because dropping it cancels the load. It
    // is declared after the variables the callback writes to, so it is also destroyed before them.
    auto ticket = _cache->loadUrl(_server->url(QStringLiteral("/p")), width, [&](QImage image) {
        result = image;
        done = true;
    });
    QTRY_VERIFY(done);
    QCOMPARE(result.size(), decoded);
    QCOMPARE(_cache->cachedUrl(_server->url(QStringLiteral("/p")), width).size(), decoded);
    // One picture is held at this point, so the cache's total must equal that picture's size in
    // memory, not the size of the download.
    QCOMPARE(_cache->decodedBytes(), result.sizeInBytes());
}

void TestWallpaperImage::cacheServesMemoryThenDiskAndEvictDropsBoth()
{
    _server->route(QStringLiteral("/p"), picture(encoded(solid({1200, 800}, Qt::red), "PNG")));
    const QUrl url = _server->url(QStringLiteral("/p"));
    // Waits for one load and returns its picture. QTRY_VERIFY can't be used here, since it leaves
    // with a bare return; a load that times out gives a null picture, whose width of 0 fails the
    // caller's comparison.
    auto load = [&](int width) {
        QImage result;
        bool done = false;
        auto ticket = _cache->loadUrl(url, width, [&](QImage image) {
            result = image;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            qWarning("load did not finish");
        return result;
    };
    QCOMPARE(load(720).width(), 720);
    QCOMPARE(_server->requestCount(QStringLiteral("/p")), 1);
    // Two views asking at once share one load.
    int answers = 0;
    // With the decoded pictures gone, neither of the two requests below can be answered from
    // memory at once, so there is a load for them to share.
    _cache->releaseDecoded();
    auto first = _cache->loadUrl(url, 1920, [&](QImage) { ++answers; });
    auto second = _cache->loadUrl(url, 1920, [&](QImage) { ++answers; });
    // The address and the width are both the same, so the second request joins the first one's
    // load; each still gets its own answer.
    QCOMPARE(_cache->pendingLoads(), 1);
    QTRY_COMPARE(answers, 2);
    // Memory, then the disk cache: no second download.
    QCOMPARE(load(720).width(), 720);
    _cache->releaseDecoded();
    QCOMPARE(_cache->decodedCount(), 0);
    QCOMPARE(load(720).width(), 720);
    QCOMPARE(_server->requestCount(QStringLiteral("/p")), 1);
    // Both releases send later loads back to the stored bytes, hence at least two disk reads while
    // the request count stays at 1.
    QVERIFY(_cache->counters().diskReads >= 2);

    // Evicting finishes asynchronously; without waiting, the checks below could run before the
    // stored bytes are gone.
    velvane::test::await(_cache->evict(url));
    QVERIFY(_cache->cachedUrl(url, 720).isNull());
    // Eviction goes by address alone, so the copies of both widths must disappear.
    QVERIFY(_cache->cachedUrl(url, 1920).isNull());
    QCOMPARE(load(720).width(), 720);
    // The second request shows that the bytes on disk were dropped as well, not just the decoded
    // pictures.
    QCOMPARE(_server->requestCount(QStringLiteral("/p")), 2);
}

void TestWallpaperImage::cacheRefusesWhatItCannotShow_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("reachesServer");
    QTest::newRow("not found") << QStringLiteral("/missing") << true;
    QTest::newRow("not a picture") << QStringLiteral("/text") << true;
    QTest::newRow("too large") << QStringLiteral("/huge") << true;
    // This row and the next are refused because of their scheme, before any request is made, and
    // the local file is not shown either.
    QTest::newRow("file scheme") << QStringLiteral("file:///etc/hostname") << false;
    QTest::newRow("ftp scheme") << QStringLiteral("ftp://127.0.0.1/p.png") << false;
}

void TestWallpaperImage::cacheRefusesWhatItCannotShow()
{
    QFETCH(QString, path);
    QFETCH(bool, reachesServer);
    _server->route(QStringLiteral("/missing"), TestResponse::withStatus(404, "no"));
    _server->route(QStringLiteral("/text"), TestResponse::text("hello, not a picture"));
    TestResponse huge = TestResponse::text(QByteArray(1024, 'x'), 200, "image/png");
    // One byte over the limit is announced, but only 1024 are sent before the response stalls. The
    // refusal must come from the announced length, because the received bytes never get near the
    // limit.
    huge.announcedLength = ImageCache::maxBytes + 1;
    huge.stallAfter = 1024;
    _server->route(QStringLiteral("/huge"), huge);
    const QUrl url = path.startsWith(QLatin1Char('/')) ? _server->url(path) : QUrl(path);
    bool done = false;
    // Starts as a real picture, so the null result checked below can only have been put there by
    // the callback.
    QImage result = solid({2, 2}, Qt::red);
    auto ticket = _cache->loadUrl(url, 720, [&](QImage image) {
        result = image;
        done = true;
    });
    QTRY_VERIFY(done);
    QVERIFY(result.isNull());
    // The server is new for each row, so any request counted here belongs to this load.
    QCOMPARE(_server->requestCount() > 0, reachesServer);
    // A failed load leaves no entry in memory.
    QCOMPARE(_cache->decodedCount(), 0);
}

void TestWallpaperImage::droppedTicketAbortsTheDownload()
{
    TestResponse stall = picture(QByteArray(4096, 'x'));
    // Only 10 of the 4096 bytes are sent, so the load can't finish by itself before the ticket is
    // dropped.
    stall.stallAfter = 10;
    _server->route(QStringLiteral("/stall"), stall);
    bool called = false;
    auto ticket =
        _cache->loadUrl(_server->url(QStringLiteral("/stall")), 720, [&](QImage) { called = true; });
    QTRY_COMPARE(_server->openConnections(), 1);
    // Dropping the ticket removes the load at once, so pendingLoads() is compared without waiting.
    // The server notices the closed connection later, which is why that check retries.
    ticket.reset();
    QCOMPARE(_cache->pendingLoads(), 0);
    QTRY_COMPARE(_server->openConnections(), 0);
    // Lets queued events run first; otherwise an answer still on its way would not be noticed by
    // the final check.
    test::drainEvents();
    QVERIFY(!called);
}

// Six 1.5 MB pictures against a budget of 2 MiB: every one is shown, and never two are held at once.
void TestWallpaperImage::largeDownloadsWaitForTheLoadingBudget()
{
    // A cache of its own with a small budget; the options not named here keep their defaults.
    ImageCache cache(_dir->filePath(QStringLiteral("budget")), {.loadingBytes = 2 * 1024 * 1024});
    // BMP is not compressed, so the size is known in advance: 1000 × 3 bytes × 500 rows is
    // 1,500,000 bytes plus a small header, even for a single flat colour.
    const QByteArray bmp = encoded(solid({1000, 500}, Qt::darkYellow), "BMP");
    // Above 1 MiB each, two of these can't fit into 2 MiB together. The test depends on that, so
    // it is checked before anything is loaded.
    QVERIFY(bmp.size() > 1024 * 1024);
    // Holds every ticket until the end, since a dropped ticket would cancel its load and the count
    // of six would not be reached.
    QList<ImageCache::TicketPtr> tickets;
    QList<QImage> results;
    for (int i = 0; i < 6; ++i) {
        const QString path = QStringLiteral("/b%1.bmp").arg(i);
        _server->route(path, picture(bmp, "image/bmp"));
        tickets.append(cache.loadUrl(_server->url(path), 720, [&](QImage image) { results.append(image); }));
    }
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 6, 20000);
    for (const QImage& image : std::as_const(results))
        QCOMPARE(image.size(), QSize(720, 360));
    // The peak equals one whole picture: loads were let in one at a time, and each was charged for
    // its full length.
    QCOMPARE(cache.loading().peak(), qint64(bmp.size()));
    // The last ones leave the budget once they are on disk.
    QTRY_COMPARE(cache.loading().held(), 0);
}

void TestWallpaperImage::droppedLoadWaitingForTheBudgetLetsOthersIn()
{
    ImageCache cache(_dir->filePath(QStringLiteral("budget")), {.loadingBytes = 2 * 1024 * 1024});
    const QByteArray bmp = encoded(solid({1000, 500}, Qt::darkGreen), "BMP");
    TestResponse stalled = picture(bmp, "image/bmp");
    // Stops after 300 KiB, so the first load keeps its share of the budget for as long as the test
    // wants.
    stalled.stallAfter = 300 * 1024;
    _server->route(QStringLiteral("/stalled.bmp"), stalled);
    _server->route(QStringLiteral("/waiting.bmp"), picture(bmp, "image/bmp"));
    _server->route(QStringLiteral("/small.png"), picture(encoded(solid({800, 450}, Qt::red), "PNG")));
    auto first = cache.loadUrl(_server->url(QStringLiteral("/stalled.bmp")), 720, [](QImage) {});
    // The first load must hold its share before the second begins; otherwise the second could be
    // let in first and nobody would be waiting.
    QTRY_VERIFY(cache.loading().held() > 0);
    bool waitingCalled = false;
    auto second = cache.loadUrl(_server->url(QStringLiteral("/waiting.bmp")), 720,
                                [&](QImage) { waitingCalled = true; });
    QTRY_COMPARE(cache.loading().waiting(), 1);
    // The waiting load is dropped before the holder. If its place in the queue remained, it would
    // be given the share that first.reset() frees, and the budget would not return to 0.
    second.reset();
    QTRY_COMPARE(cache.loading().waiting(), 0);
    first.reset();
    QTRY_COMPARE(cache.loading().held(), 0);
    QImage small;
    auto third =
        cache.loadUrl(_server->url(QStringLiteral("/small.png")), 720, [&](QImage image) { small = image; });
    // The new load gets through, which shows that neither dropped load still blocks the budget:
    // 800 × 450 becomes 720 × 405.
    QTRY_COMPARE(small.size(), QSize(720, 405));
    QVERIFY(!waitingCalled);
}

void TestWallpaperImage::stalledDownloadIsGivenUp()
{
    // A 200 ms limit lets the load give up well within the time QTRY_VERIFY waits.
    ImageCache cache(_dir->filePath(QStringLiteral("idle")), {.idleTimeoutMs = 200});
    TestResponse stalled = picture(encoded(solid({800, 450}, Qt::red), "PNG"));
    // The head and 100 bytes arrive and then nothing more, so it is the silence during the body
    // that has to end the load.
    stalled.stallAfter = 100;
    _server->route(QStringLiteral("/stalled.png"), stalled);
    bool done = false;
    QImage result = solid({2, 2}, Qt::red);
    auto ticket = cache.loadUrl(_server->url(QStringLiteral("/stalled.png")), 720, [&](QImage image) {
        result = image;
        done = true;
    });
    QTRY_VERIFY(done);
    // Giving up counts as a failure: the callback is called with a null picture, unlike a dropped
    // ticket, whose callback is never called.
    QVERIFY(result.isNull());
    QTRY_COMPARE(_server->openConnections(), 0);
    QCOMPARE(cache.loading().held(), 0);
}

void TestWallpaperImage::releaseOnHide()
{
    const QString file = _dir->filePath(QStringLiteral("a.png"));
    QVERIFY(solid({900, 600}, Qt::blue).save(file));
    bool done = false;
    auto ticket = _cache->loadFile(file, 720, [&](QImage) { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(_cache->decodedCount(), 1);
    WindowActivity activity;
    _cache->watch(&activity);
    _cache->watch(&activity); // watching twice is watching once
    activity.setVisible(false);
    // Checked without waiting: the cache must let its pictures go during setVisible() itself.
    QCOMPARE(_cache->decodedCount(), 0);
    QCOMPARE(_cache->decodedBytes(), 0);
}

void TestWallpaperImage::onlinePictureLoadsThroughTheCache()
{
    TestResponse slow = picture(encoded(solid({1600, 900}, Qt::green), "PNG"));
    // The delay keeps the picture from arriving right after show(), so the loading state can be
    // seen.
    slow.delayBeforeHead = std::chrono::milliseconds(100);
    _server->route(QStringLiteral("/w.png"), slow);
    QWidget window;
    window.resize(400, 300);
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setGeometry(0, 0, 360, 232);
    view->setWallpaper(online(QStringLiteral("abc"), _server->url(QStringLiteral("/w.png"))));
    QCOMPARE(view->status(), WallpaperImage::Status::loading); // not on screen: nothing requested
    QCOMPARE(_server->requestCount(), 0);
    window.show();
    // Being shown starts the request but leaves the state as it was; the picture arrives only once
    // events run.
    QCOMPARE(view->status(), WallpaperImage::Status::loading);
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);
    QCOMPARE(view->image().width(), WallpaperImage::smallWidth);
    QCOMPARE(view->identityKey(), QStringLiteral("abc/0"));
    QCOMPARE(view->accessibleName(), QStringLiteral("海岸"));
    QCOMPARE(_server->requestCount(), 1);

    // The same picture in a large view is decoded again at 1920 from the bytes on disk.
    auto* large = new WallpaperImage(&window, _cache.get());
    // Set before the wallpaper, so that the first load already asks for the large width.
    large->setLarge(true);
    large->setWallpaper(online(QStringLiteral("abc"), _server->url(QStringLiteral("/w.png"))));
    // A child added after its window was shown stays hidden until it is shown itself, and a view
    // that is not on screen requests nothing.
    large->show();
    QTRY_COMPARE(large->status(), WallpaperImage::Status::ready);
    QCOMPARE(large->image().width(), 1600); // never decoded larger than the picture
    QCOMPARE(_server->requestCount(), 1);
}

void TestWallpaperImage::localFileWinsOverAddress()
{
    // The server has a red picture and the file a blue one of another size, so the size and the
    // request count below tell which source was used.
    _server->route(QStringLiteral("/w.png"), picture(encoded(solid({100, 100}, Qt::red), "PNG")));
    const QString file = _dir->filePath(QStringLiteral("w.png"));
    QVERIFY(solid({1000, 500}, Qt::blue).save(file));
    QWidget window;
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setWallpaper(local(QStringLiteral("id1"), file, _server->url(QStringLiteral("/w.png")).toString()));
    window.show();
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);
    // The file is reduced to the small width like a download: 500 × 720 / 1000 = 360.
    QCOMPARE(view->image().size(), QSize(720, 360));
    QCOMPARE(view->identityKey(), file + QStringLiteral("/0"));
    QCOMPARE(_server->requestCount(), 0);
    QCOMPARE(_cache->counters().fileReads, 1);
}

void TestWallpaperImage::becomingLocalKeepsThePictureUntilTheFileIsShown_data()
{
    QTest::addColumn<bool>("fileReadable");
    QTest::newRow("file decodes") << true;
    QTest::newRow("file missing") << false;
}

void TestWallpaperImage::becomingLocalKeepsThePictureUntilTheFileIsShown()
{
    QFETCH(bool, fileReadable);
    const QUrl url = _server->url(QStringLiteral("/w.png"));
    // The download is green and the file blue, so a single pixel tells which of the two the view
    // holds.
    _server->route(QStringLiteral("/w.png"), picture(encoded(solid({1600, 900}, Qt::green), "PNG")));
    const QString file = _dir->filePath(QStringLiteral("downloaded.png"));
    if (fileReadable)
        QVERIFY(solid({1600, 900}, Qt::blue).save(file));
    QWidget window;
    window.resize(400, 300);
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setGeometry(0, 0, 360, 232);
    view->setWallpaper(online(QStringLiteral("abc"), url));
    window.show();
    // The online picture must be on screen first, or there would be nothing to keep during the
    // switch.
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);

    // Downloaded: the same wallpaper now has a local file.
    QList<WallpaperImage::Status> seen;
    // Connected only after the first picture is ready, so the list holds the changes caused by the
    // switch and none from the first load.
    connect(view, &WallpaperImage::statusChanged, this,
            [&seen](WallpaperImage::Status status) { seen.append(status); });
    // Only the path is added. The id stays the same, which is how the view can tell a downloaded
    // wallpaper from a different one.
    view->setWallpaper(online(QStringLiteral("abc"), url).copyWith({.localPath = file}));
    // The old picture stays until the file is read; a read that already finished (a missing file
    // fails at once) may have replaced it before setWallpaper returned.
    if (seen.isEmpty()) {
        QCOMPARE(view->status(), WallpaperImage::Status::ready);
        const QColor shown = view->image().pixelColor(0, 0);
        // Green is the old picture. Blue is also accepted when the file exists, because the read
        // may already have finished without any change of status.
        QVERIFY2(shown == QColor(Qt::green) || (fileReadable && shown == QColor(Qt::blue)),
                 qPrintable(shown.name()));
    }
    if (fileReadable) {
        QTRY_COMPARE(view->image().pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(view->status(), WallpaperImage::Status::ready);
        // Going from one ready picture to another sends no signal, so any entry here would mean
        // that the view left the ready state in between.
        QVERIFY2(seen.isEmpty(), "the placeholder was shown in between");
    } else {
        QTRY_COMPARE(view->status(), WallpaperImage::Status::failed);
        // The view goes straight from ready to failed, with no loading state reported on the way.
        QCOMPARE(seen, QList<WallpaperImage::Status>{WallpaperImage::Status::failed});
        QVERIFY(view->image().isNull());
    }
    QCOMPARE(view->identityKey(), file + QStringLiteral("/0"));
}

void TestWallpaperImage::fitCoverFillsAndContainLetterboxes()
{
    const QString file = _dir->filePath(QStringLiteral("wide.png"));
    // Four times as wide as high: in the 200 × 200 view, contain gives 200 × 50, from row 75 to
    // row 125, while cover enlarges it to 800 × 200 and cuts off the sides.
    QVERIFY(solid({1000, 250}, Qt::red).save(file));
    QWidget window;
    window.resize(300, 300);
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setGeometry(0, 0, 200, 200);
    view->setBackdrop(Qt::black);
    view->setWallpaper(local(QStringLiteral("id1"), file));
    window.show();
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);

    // Painted from a copy scaled to the view; after the fit changes, from the decoded picture until
    // the new copy is made: the same either way.
    QTRY_VERIFY(view->hasRendition());
    for (const WallpaperImage::Fit fit : {WallpaperImage::Fit::cover, WallpaperImage::Fit::contain}) {
        view->setFit(fit);
        // The first pass grabs directly after the change of fit, the second once the scaled copy
        // for that fit exists; both must give the same colours.
        for (int pass = 0; pass < 2; ++pass) {
            const QImage shot = view->grab().toImage();
            if (fit == WallpaperImage::Fit::cover)
                QCOMPARE(QColor(shot.pixel(5, 5)), QColor(Qt::red));
            else
                QCOMPARE(QColor(shot.pixel(5, 5)), QColor(Qt::black)); // letterbox above the picture
            // The centre is red under either fit, which shows that the picture was really painted
            // and the dark corner is not just an empty view.
            QCOMPARE(QColor(shot.pixel(100, 100)), QColor(Qt::red));
            QCOMPARE(QColor(shot.pixel(100, 5)),
                     fit == WallpaperImage::Fit::cover ? QColor(Qt::red) : QColor(Qt::black));
            if (pass == 0)
                QTRY_VERIFY(view->hasRendition());
        }
    }
}

void TestWallpaperImage::pictureShowsFromItsScaledCopyOnly()
{
    // A picture is never filtered while painting a view it is not on yet: the placeholder stays until
    // the copy scaled to the view is made, and a picture replacing another leaves the other's copy on
    // screen until then. Both pictures are decoded (cached) first, so they are ready at once.
    const QString red = _dir->filePath(QStringLiteral("red.png"));
    const QString blue = _dir->filePath(QStringLiteral("blue.png"));
    QVERIFY(solid({800, 450}, Qt::red).save(red));
    QVERIFY(solid({800, 450}, Qt::blue).save(blue));
    QWidget window;
    window.resize(500, 300);
    // Each file is loaded once by a small temporary view. Like the view under test it is not a
    // large one, so both use the same decoded width and the cached picture serves the later view.
    for (const QString& file : {red, blue}) {
        auto* loader = new WallpaperImage(&window, _cache.get());
        loader->setGeometry(0, 0, 40, 40);
        loader->setWallpaper(local(file, file));
        window.show();
        loader->show();
        QTRY_COMPARE(loader->status(), WallpaperImage::Status::ready);
        // The view goes, but the decoded picture stays in the cache, and that is all the rest of
        // the test needs.
        delete loader;
    }
    auto* view = new WallpaperImage(&window, _cache.get());
    // 320 × 180 has the same shape as 800 × 450, so the picture fills the view and black at (5, 5)
    // can't be a letterbox bar.
    view->setGeometry(0, 0, 320, 180);
    view->setBackdrop(Qt::black);
    view->show();
    view->setWallpaper(local(QStringLiteral("shown"), red));
    // Compared without waiting: the decoded picture comes from memory, so the status is ready
    // before the scaled copy exists.
    QCOMPARE(view->status(), WallpaperImage::Status::ready);
    QVERIFY(!view->hasRendition());
    // No events have been awaited since the picture was set, so the scaled copy is still missing
    // and the backdrop is painted.
    QCOMPARE(QColor(view->grab().toImage().pixel(5, 5)), QColor(Qt::black));
    QTRY_VERIFY(view->hasRendition());
    QCOMPARE(QColor(view->grab().toImage().pixel(5, 5)), QColor(Qt::red));

    // The same wallpaper from another file: the red copy stays until the blue one's is made.
    view->setWallpaper(local(QStringLiteral("shown"), blue));
    // image() already returns the new picture while the screen still shows the old copy, so the
    // two must not be taken for the same thing.
    QCOMPARE(view->image().pixelColor(0, 0), QColor(Qt::blue));
    QVERIFY(!view->hasRendition());
    QCOMPARE(QColor(view->grab().toImage().pixel(5, 5)), QColor(Qt::red));
    QTRY_VERIFY(view->hasRendition());
    QCOMPARE(QColor(view->grab().toImage().pixel(5, 5)), QColor(Qt::blue));
}

void TestWallpaperImage::darkBoxWhileHiddenThenReloadAfterShowing()
{
    _server->route(QStringLiteral("/w.png"), picture(encoded(solid({1600, 900}, Qt::green), "PNG")));
    _server->route(QStringLiteral("/w2.png"), picture(encoded(solid({1600, 900}, Qt::cyan), "PNG")));
    const QString file = _dir->filePath(QStringLiteral("l.png"));
    QVERIFY(solid({800, 600}, Qt::blue).save(file));
    // Declared before the window, so it is destroyed after the window and the views in it.
    WindowActivity activity;
    QWidget window;
    window.resize(500, 400);
    activity.attachTo(&window);
    auto* webView = new WallpaperImage(&window, _cache.get());
    webView->setGeometry(0, 0, 240, 160);
    webView->setWallpaper(online(QStringLiteral("web"), _server->url(QStringLiteral("/w.png"))));
    auto* fileView = new WallpaperImage(&window, _cache.get());
    fileView->setGeometry(250, 0, 240, 160);
    fileView->setWallpaper(local(QStringLiteral("file"), file));
    window.show();
    QTRY_COMPARE(webView->status(), WallpaperImage::Status::ready);
    QTRY_COMPARE(fileView->status(), WallpaperImage::Status::ready);
    QVERIFY(_cache->decodedCount() >= 2);

    // Only the reported activity changes; the window stays shown, so the views can still be
    // grabbed and checked.
    activity.setVisible(false);
    for (WallpaperImage* view : {webView, fileView}) {
        QCOMPARE(view->status(), WallpaperImage::Status::hidden);
        QVERIFY(view->image().isNull());
        const QImage shot = view->grab().toImage();
        // (120, 80) is the middle of the 240 × 160 views, where a picture would certainly cover
        // the dark colour.
        QCOMPARE(shot.pixel(120, 80), WallpaperImage::hiddenColor);
    }
    QCOMPARE(_cache->decodedCount(), 0);

    // While hidden nothing is read, downloaded or decoded, even for a view that gets a new picture.
    const ImageCache::Counters before = _cache->counters();
    const int requests = _server->requestCount();
    // This address hasn't been requested before, so it is in neither memory nor the disk cache and
    // a load would have to show up in the request count.
    webView->setWallpaper(online(QStringLiteral("web2"), _server->url(QStringLiteral("/w2.png"))));
    auto* late = new WallpaperImage(&window, _cache.get());
    late->setWallpaper(local(QStringLiteral("late"), file));
    late->show();
    // Gives a load that was wrongly started time to reach the counters before they are compared.
    test::drainEvents();
    QCOMPARE(late->status(), WallpaperImage::Status::hidden);
    QCOMPARE(_cache->counters().fileReads, before.fileReads);
    QCOMPARE(_cache->counters().decodes, before.decodes);
    QCOMPARE(_cache->counters().diskReads, before.diskReads);
    QCOMPARE(_server->requestCount(), requests);

    activity.setVisible(true);
    // Each view starts its own load when the window is active again, including the one that was
    // created while hidden and has never shown a picture.
    for (WallpaperImage* view : {webView, fileView, late})
        QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);
    QVERIFY(!webView->image().isNull());
}

void TestWallpaperImage::deletedLocalFileFailsAndReloadsUnderANewKey()
{
    // Nothing has been written at this path yet, so the first load fails.
    const QString file = _dir->filePath(QStringLiteral("gone.png"));
    QWidget window;
    window.resize(400, 300);
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setGeometry(0, 0, 300, 200);
    view->setWallpaper(local(QStringLiteral("gone"), file));
    window.show();
    QTRY_COMPARE(view->status(), WallpaperImage::Status::failed);
    auto* text = view->findChild<QLabel*>(QStringLiteral("imageFailureText"));
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("图片暂不可用"));
    auto* reload = view->findChild<QToolButton*>(QStringLiteral("reloadImageButton"));
    QVERIFY(reload && reload->isVisible());
    QCOMPARE(reload->toolTip(), QStringLiteral("重新加载图片"));
    QCOMPARE(reload->accessibleName(), QStringLiteral("重新加载图片"));
    QCOMPARE(view->identityKey(), file + QStringLiteral("/0"));

    // The file comes back; reloading asks for it again under a new key.
    QVERIFY(solid({640, 480}, Qt::yellow).save(file));
    // Taken after the failed attempt, so that exactly one more read is expected from the click.
    const int reads = _cache->counters().fileReads;
    QTest::mouseClick(reload, Qt::LeftButton);
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);
    // The reload count is part of the key, so the picture that came back is not mistaken for the
    // failed one.
    QCOMPARE(view->identityKey(), file + QStringLiteral("/1"));
    QCOMPARE(_cache->counters().fileReads, reads + 1);
    QVERIFY(!text->isVisible());

    // A file deleted after it was shown: reload reads the disk again instead of the decoded copy.
    QVERIFY(QFile::remove(file));
    // reload() finishes asynchronously; the decoded copy has to be dropped before the file is read
    // again, or the deleted file would still appear.
    velvane::test::await(view->reload());
    QTRY_COMPARE(view->status(), WallpaperImage::Status::failed);
    // Both reloads count, the one that succeeded and the one that failed.
    QCOMPARE(view->identityKey(), file + QStringLiteral("/2"));
}

void TestWallpaperImage::failedDownloadReloadEvictsAndFetchesAgain()
{
    int calls = 0;
    const QByteArray bytes = encoded(solid({1600, 900}, Qt::green), "PNG");
    // The first request is answered with 503 and each later one with the picture, so the number of
    // calls shows whether the view asked again.
    _server->route(QStringLiteral("/flaky.png"), [&](const velvane::test::TestRequest&) {
        return ++calls == 1 ? TestResponse::withStatus(503, "busy") : picture(bytes);
    });
    QWidget window;
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setWallpaper(online(QStringLiteral("flaky"), _server->url(QStringLiteral("/flaky.png"))));
    window.show();
    QTRY_COMPARE(view->status(), WallpaperImage::Status::failed);
    // Gives an automatic retry the chance to start, so that the two checks below would see it.
    test::drainEvents();
    QCOMPARE(_cache->pendingLoads(), 0); // nothing is retried on its own
    QCOMPARE(calls, 1);
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("reloadImageButton")), Qt::LeftButton);
    QTRY_COMPARE(view->status(), WallpaperImage::Status::ready);
    QCOMPARE(calls, 2);
    QCOMPARE(view->identityKey(), QStringLiteral("flaky/1"));
}

void TestWallpaperImage::recordWithoutSourceFailsAtOnce()
{
    QWidget window;
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setWallpaper(online(QStringLiteral("none"), QUrl()));
    window.show();
    // Compared without waiting: with neither a path nor an address there is nothing to load, so
    // the failure is immediate.
    QCOMPARE(view->status(), WallpaperImage::Status::failed);
    velvane::test::await(view->reload());
    QCOMPARE(view->status(), WallpaperImage::Status::failed);
    // A reload counts even when there is nothing to load, and still sends no request.
    QCOMPARE(view->identityKey(), QStringLiteral("none/1"));
    QCOMPARE(_server->requestCount(), 0);
}

void TestWallpaperImage::newIdentityResetsTheReloadCount()
{
    QWidget window;
    auto* view = new WallpaperImage(&window, _cache.get());
    view->setWallpaper(online(QStringLiteral("one"), QUrl()));
    window.show();
    // The reload fails, as there is no source, but it raises the count to 1, which is all this
    // test needs.
    velvane::test::await(view->reload());
    QCOMPARE(view->reloadCount(), 1);
    // The same wallpaper with other details keeps its count; another wallpaper starts at 0.
    view->setWallpaper(online(QStringLiteral("one"), QUrl()).copyWith({.favorite = true}));
    QCOMPARE(view->reloadCount(), 1);
    view->setWallpaper(online(QStringLiteral("two"), QUrl()));
    QCOMPARE(view->reloadCount(), 0);
    QCOMPARE(view->identityKey(), QStringLiteral("two/0"));
}

void TestWallpaperImage::roundedBoxInPiecesIsOneFill_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("top");
    QTest::addColumn<qreal>("bottom");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("card") << QSize(330, 186) << 12.0 << 0.0 << 1.0;
    QTest::newRow("fractional radii") << QSize(121, 77) << 12.5 << 3.25 << 1.0;
    QTest::newRow("square") << QSize(64, 40) << 0.0 << 0.0 << 1.0;
    QTest::newRow("radius over a band") << QSize(90, 90) << 20.0 << 17.0 << 1.0;
    // The radii of 16 and 16 add up to 32, more than the 30 pixels of the side, so no straight
    // part is left between the corners.
    QTest::newRow("arcs meeting") << QSize(30, 30) << 16.0 << 16.0 << 1.0;
    QTest::newRow("scaled down") << QSize(330, 186) << 12.0 << 0.0 << 0.45;
}

// Painted in pieces (copies where the box is straight, the path only in the corners), the box is the
// same as one antialiased fill of the whole path, at a scale too, where the copies are scaled.
void TestWallpaperImage::roundedBoxInPiecesIsOneFill()
{
    QFETCH(QSize, size);
    QFETCH(qreal, top);
    QFETCH(qreal, bottom);
    QFETCH(qreal, scale);
    // The texture is made larger by the inverse of the scale, so that it covers the box once
    // reduced: 330 × 186 at 0.45 needs 733 × 413 pixels.
    const QImage source = textured((QSizeF(size) / scale).toSize());
    QBrush brush(source);
    // Reduces the brush by the same factor as the drawImage() call below, so both ways of painting
    // show the same part of the texture.
    brush.setTransform(QTransform::fromScale(scale, scale));
    const QRect area(QPoint(0, 0), size);
    const QPainterPath shape = roundedPath(QRectF(area), top, bottom);
    // Runs either way of painting with the same settings on an empty image, so a difference can
    // only come from the drawing itself.
    auto paint = [&](const std::function<void(QPainter&)>& draw) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Starting from transparent also makes a piece that
        // was left out stand out.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        return image;
    };
    const QImage whole = paint([&](QPainter& painter) { painter.fillPath(shape, brush); });
    const QImage pieces = paint([&](QPainter& painter) {
        // The first callback draws the picture as a plain copy, the second fills the rounded path;
        // paintRoundedBox() decides which of them covers which part of the box.
        paintRoundedBox(
            painter, area, top, bottom,
            [&] { painter.drawImage(QRectF(QPointF(0, 0), QSizeF(source.size()) * scale), source); },
            [&] { painter.fillPath(shape, brush); });
    });
    // No tolerance here: even a seam one pixel wide between the pieces would be a difference.
    QCOMPARE(largestChannelDifference(whole, pieces), 0);
}

void TestWallpaperImage::fittedPictureLooksLikeTheSmoothScale_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<bool>("cover");
    QTest::addColumn<bool>("translucent");
    QTest::newRow("card") << QSize(720, 405) << QSize(330, 186) << true << false;
    // Cover enlarges the target to 533 × 300 and cuts the middle 300 × 300 out of it, starting at
    // column (533 − 300) / 2 = 116.
    QTest::newRow("small card, halved twice") << QSize(1920, 1080) << QSize(300, 300) << true << false;
    QTest::newRow("odd sizes") << QSize(721, 407) << QSize(181, 99) << true << false;
    // Contain may return less than was asked for: 720 × 405 in 200 × 200 gives 200 × 112, without
    // added bars.
    QTest::newRow("contained") << QSize(720, 405) << QSize(200, 200) << false << false;
    QTest::newRow("translucent") << QSize(800, 600) << QSize(190, 140) << false << true;
    // 720 to 400 is a factor of about 0.56, so halving the source even once would make it smaller
    // than the result.
    QTest::newRow("not shrunk by half") << QSize(720, 405) << QSize(400, 225) << true << false;
}

// However it gets there, the fitted picture has the size asked for and the look of Qt's smooth scale.
void TestWallpaperImage::fittedPictureLooksLikeTheSmoothScale()
{
    QFETCH(QSize, source);
    QFETCH(QSize, pixels);
    QFETCH(bool, cover);
    QFETCH(bool, translucent);
    const QImage picture = gradient(source, translucent);
    QImage expected = picture.scaled(pixels, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
    if (cover)
        expected = expected.copy((expected.width() - pixels.width()) / 2,
                                 (expected.height() - pixels.height()) / 2, pixels.width(), pixels.height());
    // Made while Qt's global pool is held busy (one thread, taken): the copy is made on the decoders'
    // threads, which run below normal priority, and must not hand work to that pool's threads or wait for
    // them.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The pool belongs to the whole process, so its limit is remembered here and put back below.
    const int poolThreads = pool->maxThreadCount();
    // Idle first: a thread still finishing the smooth scale's work would leave the one task queued.
    pool->waitForDone();
    pool->setMaxThreadCount(1);
    QSemaphore busy;
    QSemaphore release;
    // Takes the only thread and keeps it until release is signalled; any work given to the pool
    // meanwhile would stay queued.
    pool->start([&] {
        busy.release();
        release.acquire();
    });
    // Waits until the task is really running. Without this the copy could be made while the pool's
    // thread was still free.
    busy.acquire();
    QImage fitted;
    // A separate thread does the work, so if fit() did wait for the pool, this thread could still
    // notice it and free the pool.
    std::unique_ptr<QThread> worker(
        QThread::create([&] { fitted = ImageCache::fit(picture, pixels, cover); }));
    worker->start();
    // False if the copy isn't done after 10 seconds, which is what happens when it waits for the
    // occupied pool.
    const bool alone = worker->wait(QDeadlineTimer(10'000));
    // Frees the pool whatever the result, so that a blocked worker can finish too and the next
    // wait, which has no limit, returns.
    release.release();
    worker->wait();
    // The task reads the semaphores until it ends; they must outlive it.
    pool->waitForDone();
    // Restored before the first check, because a failing check returns from the function at once
    // and would leave the pool with one thread for later tests.
    pool->setMaxThreadCount(poolThreads);
    QVERIFY2(alone, "the fitted copy waited for Qt's global thread pool");
    // Checked before the pixels are compared, since the comparison needs both pictures to have the
    // same size.
    QCOMPARE(fitted.size(), expected.size());
    QCOMPARE(fitted.format(), picture.format());
    // Small rounding differences are allowed. At the gradient's lowest alpha of 80, a step of 1 in
    // the stored value already counts as about 255 / 80 ≈ 3.
    QVERIFY2(largestChannelDifference(fitted, expected) <= 4,
             qPrintable(QString::number(largestChannelDifference(fitted, expected))));
}

QTEST_MAIN(TestWallpaperImage)
#include "test_wallpaper_image.moc"
