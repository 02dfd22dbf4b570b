// The gallery and its cards over a real controller (real store, loopback HTTP, recording desktop).

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/image_cache.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_gallery.h"
#include "ui/widgets/wallpaper_image.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace velvane;
using namespace velvane::test;

namespace {

// The id is derived from the URL, so the same number and base always give the same wallpaper.
// Tests that need different wallpapers with the same numbers must change the base.
Wallpaper record(int n, const QString& urlBase, bool favorite = false)
{
    const QString url = urlBase + QString::number(n) + QStringLiteral(".png");
    return Wallpaper(Wallpaper::idFor(url), url, QStringLiteral("图 ") + QString::number(n),
                     QStringLiteral("QORV"), 1920, 1080, std::nullopt, std::nullopt, favorite, false);
}

// Entry i is record(i), so the position in the list, the picture's file name and the number in the
// title agree.
QList<Wallpaper> records(int count, const QString& urlBase, bool favorite = false)
{
    QList<Wallpaper> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(record(i, urlBase, favorite));
    return list;
}

// Leaves loading, busy and error at their defaults; tests that need them chain another copyWith().
WallpaperState online(LibraryView view, QList<Wallpaper> items, QString category = {}, QString keyword = {})
{
    return WallpaperState().copyWith({.view = view,
                                      .items = std::move(items),
                                      .keyword = std::move(keyword),
                                      .category = std::move(category)});
}

// Identifies the items by the key in their data, in menu order, rather than by their translated
// text. When `enabled` is given, the keys of the usable items are appended to it as well.
QStringList menuKeys(QMenu* menu, QStringList* enabled = nullptr)
{
    QStringList keys;
    for (QAction* action : menu->actions()) {
        keys.append(action->data().toString());
        if (enabled && action->isEnabled())
            enabled->append(action->data().toString());
    }
    return keys;
}

// Counts the show events of the widgets it watches.
class ShowCounter : public QObject
{
public:
    int count = 0;

protected:
    // Passes the result of the base class on, so the event still reaches the widget and counting
    // changes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Each test gets a new harness, cache and window, puts a gallery into the window and feeds it
// WallpaperState snapshots. Most tests call render() by hand; the last two connect it to the
// controller's stateChanged, so that clicks run the full circle from card to controller and back
// to the card.
class TestGallery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void geometry_data();
    void geometry();
    void cardsFollowTheGeometry();
    void onlyVisibleRowsHaveCards();
    void cardsKeepTheirIdentity();
    void scrollingMovesPixelsWithoutTrails();
    void cardFrameShowsWhereThePictureLetsItThrough_data();
    void cardFrameShowsWhereThePictureLetsItThrough();
    void scrollOffsetIsRememberedPerViewCategoryAndKeyword();
    void contentFollowsTheState_data();
    void contentFollowsTheState();
    void captionTexts_data();
    void captionTexts();
    void cardMenuPerView_data();
    void cardMenuPerView();
    void busyDisablesUseDownloadAndRemoveOnly();
    void removeAsksFirstAndDismissingKeepsTheRecord();
    void cardActionsReachTheController();

private:
    WallpaperGallery* makeGallery(QSize size = {1200, 800});

    // Declared in order of dependence: the window's widgets use the cache and the controller, so
    // it has to go first, both in cleanup() and in default destruction, which runs in reverse.
    std::unique_ptr<ControllerHarness> _h;
    std::unique_ptr<ImageCache> _cache;
    std::unique_ptr<QWidget> _window;
    QString _urlBase;
};

void TestGallery::initTestCase()
{
    AppTheme::make(false).apply();
}

// A new harness for every test means that request counts, document writes and stored records start
// from nothing.
void TestGallery::init()
{
    _h = std::make_unique<ControllerHarness>();
    _cache = std::make_unique<ImageCache>(_h->home() + QStringLiteral("/image-cache"));
    const QByteArray png = ControllerHarness::pngBytes(320, 200);
    // One prefix route answers for any picture name, so even ten thousand records need no routes
    // of their own.
    _h->server.routePrefix(QStringLiteral("/pic/"),
                           [png](const TestRequest&) { return TestResponse::text(png, 200, "image/png"); });
    _urlBase = _h->server.url(QStringLiteral("/pic/")).toString();
    _window = std::make_unique<QWidget>();
}

void TestGallery::cleanup()
{
    // The order matters: the gallery in the window refers to the cache and the controller, so it
    // must be gone before they are.
    _window.reset();
    _cache.reset();
    _h.reset();
}

// The window owns the gallery, so the returned pointer is valid until cleanup(). There is no
// layout, which is why the size is set on both; the gallery becomes visible together with its
// parent.
WallpaperGallery* TestGallery::makeGallery(QSize size)
{
    auto* gallery = new WallpaperGallery(_h->controller(), _window.get(), _cache.get());
    _window->resize(size);
    gallery->setGeometry(QRect(QPoint(0, 0), size));
    _window->show();
    return gallery;
}

void TestGallery::geometry_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("columnWidth");
    QTest::addColumn<double>("tileHeight");
    QTest::newRow("284") << 284.0 << 1 << 284.0 << 284.0 / 1.55 + 64;
    QTest::newRow("569.9") << 569.9 << 1 << 569.9 << 569.9 / 1.55 + 64;
    // This row and the one before it straddle the step from one column to two: 2 × 277 + 16 = 570.
    // A tile is its width divided by 1.55, plus the 64 of the caption.
    QTest::newRow("570") << 570.0 << 2 << 277.0 << 277.0 / 1.55 + 64;
    // Three gaps of 16 leave 1152 for four columns, hence 288 each, and 288 / 1.55 + 64 gives
    // 249.806.
    QTest::newRow("1200") << 1200.0 << 4 << 288.0 << 249.8064516;
    QTest::newRow("1425") << 1425.0 << 5 << 272.2 << 272.2 / 1.55 + 64;
    // Five columns is the limit: beyond it the tiles grow instead, here to (3000 - 4 × 16) / 5 =
    // 587.2.
    QTest::newRow("3000") << 3000.0 << 5 << 587.2 << 587.2 / 1.55 + 64;
    // Zero width still gives one column, so nothing that divides by the column count can meet a
    // zero.
    QTest::newRow("0") << 0.0 << 1 << 0.0 << 64.0;
}

void TestGallery::geometry()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QFETCH(double, columnWidth);
    QFETCH(double, tileHeight);
    const GalleryGeometry g = GalleryGeometry::forWidth(width);
    QCOMPARE(g.columns, columns);
    // The values are fractions, so they are compared with a tolerance; rounding to pixels only
    // happens when tiles are placed.
    QVERIFY2(qAbs(g.columnWidth - columnWidth) < 1e-6, qPrintable(QString::number(g.columnWidth)));
    QVERIFY2(qAbs(g.tileHeight - tileHeight) < 1e-6, qPrintable(QString::number(g.tileHeight)));
    // Rows are 16 apart, and 76 stay free below the last one.
    QVERIFY(qAbs(g.contentHeight(columns * 3) - (3 * tileHeight + 2 * 16 + 76)) < 1e-6);
    // An empty list has no height at all, not even the free strip of 76.
    QCOMPARE(g.contentHeight(0), 0.0);
}

void TestGallery::cardsFollowTheGeometry()
{
    WallpaperGallery* gallery = makeGallery({1200, 800});
    gallery->render(online(LibraryView::discover, records(9, _urlBase)));
    const QList<WallpaperCard*> cards = gallery->grid()->cards();
    // Nine entries in four columns make three rows, which start at 0, 266 and 532, so all of them
    // reach into the 800-pixel view and have cards.
    QCOMPARE(cards.size(), 9);
    // Columns repeat every 288 + 16 = 304 pixels.
    const QList<int> lefts{0, 304, 608, 912};
    for (int i = 0; i < 9; ++i) {
        const QRect tile = cards.at(i)->geometry();
        QCOMPARE(tile.x(), lefts.at(i % 4));
        const int row = i / 4;
        // The exact row offset is rounded once, rather than adding up rounded heights, so errors
        // do not build up: row 2 is at 531.61, thus 532.
        QCOMPARE(tile.y(), qRound(row * (249.8064516 + 16)));
        QCOMPARE(tile.width(), 288);
        // Since the edges are rounded, a tile can be 249 or 250 high depending on its row.
        QVERIFY(qAbs(tile.height() - 249.8) <= 1);
        // The picture takes what the 64-pixel caption row leaves.
        QCOMPARE(cards.at(i)->image()->height(), tile.height() - WallpaperCard::captionHeight - 1);
    }
    // Three rows come to 749.42 + 32 + 76 = 857.42, rounded up to 858 so that the last fraction
    // can be reached. In a viewport 800 high, that leaves 58 to scroll.
    const int rows = 3;
    QCOMPARE(
        gallery->grid()->verticalScrollBar()->maximum(),
        qMax(0, int(std::ceil(rows * 249.8064516 + 2 * 16 + 76)) - gallery->grid()->viewport()->height()));

    // Narrower: two columns of 277.
    gallery->resize(570, 800);
    // No events are processed in between, so the new layout has to be in place when resize()
    // returns.
    QCOMPARE(gallery->grid()->geometry().columns, 2);
    QCOMPARE(gallery->grid()->cards().first()->width(), 277);
}

// Checks that the number of card widgets depends on the viewport and not on the list, and that
// reusing cards never shows one in the wrong place, flickers, or carries keyboard focus over to
// another wallpaper.
void TestGallery::onlyVisibleRowsHaveCards()
{
    WallpaperGallery* gallery = makeGallery({1200, 800});
    // In four columns this is 2500 rows, far more than could each have a widget.
    const QList<Wallpaper> list = records(10'000, _urlBase);
    gallery->render(online(LibraryView::discover, list));
    GalleryGrid* grid = gallery->grid();
    // 800 high shows about four rows of 266; one row more either side.
    QVERIFY2(grid->cardWidgetCount() <= 40, qPrintable(QString::number(grid->cardWidgetCount())));
    QCOMPARE(grid->cards().first()->wallpaper().id(), list.first().id());

    // A card knows its wallpaper but not its position, so the id is mapped back to the index to
    // work out where it should be.
    QHash<QString, int> indexOf;
    for (int i = 0; i < list.size(); ++i)
        indexOf.insert(list.at(i).id(), i);
    int most = 0;
    QScrollBar* bar = grid->verticalScrollBar();
    // The step is about 13.2 rows, so successive stops fall at different points within a row
    // instead of hitting the same alignment each time. Every jump also replaces all the cards on
    // screen.
    for (int offset = 0; offset <= bar->maximum(); offset += 3517) {
        grid->setOffset(offset);
        most = qMax(most, grid->cardWidgetCount());
        // Every card on screen sits where its entry belongs.
        for (WallpaperCard* card : grid->cards())
            QCOMPARE(card->geometry(),
                     grid->geometry().tileRect(indexOf.value(card->wallpaper().id())).translated(0, -offset));
    }
    // Scrolling steadily, the cards of the row going out go to the row coming in while still shown:
    // no card is hidden and shown again (on X11 each show() asks the server where the pointer is).
    ShowCounter shows;
    // findChildren() also returns cards that are hidden at the moment, so one being shown again is
    // noticed too.
    for (WallpaperCard* card : grid->findChildren<WallpaperCard*>())
        card->installEventFilter(&shows);
    grid->setOffset(20'000);
    // Reset after the jump, which may well show cards; only the steady scrolling that follows has
    // to do without.
    shows.count = 0;
    // A step of 120 is less than half a row, so at most one row leaves and one enters per step.
    for (int offset = 20'000; offset <= 24'000; offset += 120) {
        grid->setOffset(offset);
        const QList<WallpaperCard*> cards = grid->cards();
        // Fails if one widget stands for two entries at once, which can go wrong when cards are
        // passed from row to row.
        QCOMPARE(QSet<WallpaperCard*>(cards.begin(), cards.end()).size(), cards.size());
        for (WallpaperCard* card : cards) {
            QVERIFY(card->isVisible());
            QCOMPARE(card->geometry(),
                     grid->geometry().tileRect(indexOf.value(card->wallpaper().id())).translated(0, -offset));
        }
        // First to last must form an unbroken run of indexes: a missing or repeated entry would
        // change the difference.
        const int first = indexOf.value(cards.first()->wallpaper().id());
        QCOMPARE(indexOf.value(cards.last()->wallpaper().id()), first + cards.size() - 1);
        // The first card lies wholly above the viewport and the last wholly below it, so a spare
        // row is ready on either side. This holds here because the offsets are far from both ends
        // of the list.
        QVERIFY(grid->geometry().tileRect(first).translated(0, -offset).bottom() < 0);
        QVERIFY(grid->geometry().tileRect(first + cards.size() - 1).translated(0, -offset).top() >=
                grid->viewport()->height());
    }
    QCOMPARE(shows.count, 0);
    // A card holding the keyboard focus is hidden when it leaves, so the focus never passes to
    // another wallpaper's buttons.
    _window->activateWindow();
    // Keyboard focus is only given to widgets of the active window, so the checks below need this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    // Taken from the middle so that it is on screen now and has several rows to travel before it
    // leaves.
    WallpaperCard* focused = grid->cards().at(grid->cards().size() / 2);
    const QString focusedId = focused->wallpaper().id();
    auto* favorite = focused->findChild<QToolButton*>(QStringLiteral("favoriteButton"));
    favorite->setFocus();
    QCOMPARE(QApplication::focusWidget(), favorite);
    // 2000 pixels are about seven and a half rows, enough to carry the focused card out of view.
    for (int offset = 24'000; offset <= 26'000; offset += 120) {
        grid->setOffset(offset);
        // The card may take another wallpaper once it has lost the focus, but not before.
        if (favorite->hasFocus())
            QCOMPARE(focused->wallpaper().id(), focusedId);
    }
    QVERIFY(!favorite->hasFocus());
    grid->setOffset(bar->maximum());
    most = qMax(most, grid->cardWidgetCount());
    QVERIFY2(most <= 40, qPrintable(QString::number(most)));
    QCOMPARE(grid->cards().last()->wallpaper().id(), list.last().id());
    // The last row scrolls clear of the floating button: 76 stay free below it.
    const int below = grid->viewport()->height() - (grid->cards().last()->geometry().bottom() + 1);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1 added above. One
    // pixel of tolerance covers the rounding of the tile.
    QVERIFY2(qAbs(below - 76) <= 1, qPrintable(QString::number(below)));
    // Only cards on screen load pictures.
    QTRY_VERIFY(_h->server.requestCount() > 0);
    // The loops above passed over thousands of entries; 80 is two full sets of the 40 cards
    // allowed, so cards scrolled past must not each have fetched a picture.
    QVERIFY(_h->server.requestCount() <= 80);
}

void TestGallery::cardsKeepTheirIdentity()
{
    WallpaperGallery* gallery = makeGallery({1200, 800});
    const QList<Wallpaper> list = records(6, _urlBase);
    gallery->render(online(LibraryView::discover, list));
    WallpaperCard* second = gallery->grid()->cardFor(list.at(1).id());
    QVERIFY(second);
    QTRY_COMPARE(second->image()->status(), WallpaperImage::Status::ready);
    // The reload leaves a mark on this picture widget: a count of 1 that a replaced or reset card
    // would not have.
    velvane::test::await(second->image()->reload());
    QCOMPARE(second->image()->reloadCount(), 1);
    QTRY_COMPARE(second->image()->status(), WallpaperImage::Status::ready);

    // A new entry in front moves every other one; each card stays with its wallpaper.
    QList<Wallpaper> moved = list;
    // The number 99 gives an id that is not in the list, so this is a true insertion.
    moved.prepend(record(99, _urlBase));
    gallery->render(online(LibraryView::discover, moved));
    QCOMPARE(gallery->grid()->cardFor(list.at(1).id()), second);
    QCOMPARE(second->image()->reloadCount(), 1);
    // The entry moved from index 1 to index 2, so its left edge is now 2 × 304 = 608.
    QCOMPARE(second->geometry().x(), 608);
    // The same id with changed details keeps the card and its picture.
    moved[2] = moved.at(2).copyWith({.favorite = true});
    // Index 2 of `moved` is index 1 of `list`, the wallpaper whose card is being followed.
    gallery->render(online(LibraryView::discover, moved));
    QCOMPARE(gallery->grid()->cardFor(list.at(1).id()), second);
    // Compared without waiting, so a picture that started to load again would be caught here.
    QCOMPARE(second->image()->status(), WallpaperImage::Status::ready);
    // Keeping the card must not mean keeping old details: the tooltip already offers to undo the
    // favourite.
    QCOMPARE(second->findChild<QToolButton*>(QStringLiteral("favoriteButton"))->toolTip(),
             QStringLiteral("取消收藏"));

    // A card handed to another wallpaper keeps nothing of the previous one.
    const QList<Wallpaper> other = records(6, _urlBase + QStringLiteral("other-"));
    // Another URL base gives six new ids, so no card can stay with its wallpaper.
    gallery->render(online(LibraryView::discover, other));
    for (WallpaperCard* card : gallery->grid()->cards()) {
        QCOMPARE(card->image()->reloadCount(), 0);
        // The key must end in 0 as well, or the new wallpaper would go by the reload of the one
        // before it.
        QVERIFY(card->image()->identityKey().endsWith(QStringLiteral("/0")));
    }
}

void TestGallery::scrollingMovesPixelsWithoutTrails()
{
    // The grid scrolls by moving what is on screen and painting only what comes into view, with
    // the floating controls put back in place: what the screen shows must equal a fresh paint.
    WallpaperGallery* gallery = makeGallery({900, 600});
    gallery->render(online(LibraryView::discover, records(60, _urlBase)));
    GalleryGrid* grid = gallery->grid();
    // Looks only at cards that touch the viewport, since the spare rows are not visible. Both
    // conditions are needed: a picture arriving between the two captures would make them differ
    // without any fault in scrolling.
    auto settled = [&] {
        for (WallpaperCard* card : grid->cards())
            if (card->geometry().intersects(grid->viewport()->rect()) &&
                (card->image()->status() != WallpaperImage::Status::ready || !card->image()->hasRendition()))
                return false;
        return true;
    };
    QScreen* screen = _window->screen();
    auto* more = gallery->findChild<QPushButton*>(QStringLiteral("loadMoreButton"));
    // A mix of cases: short moves, a single pixel, a longer move, one back up, and finally a jump
    // of 1480, more than the 600-pixel view, where nothing on screen can be reused.
    for (int offset : {37, 150, 151, 600, 420, 1900}) {
        grid->setOffset(offset);
        QCOMPARE(more->geometry().bottom() + 1, 600 - 8); // stays put while the cards move
        QTRY_VERIFY(settled());
        // grab() has the widgets paint themselves anew. Both images get the same pixel format, so
        // that the comparison is about colours alone.
        const QImage fresh = _window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage shown;
        const auto screenShowsFresh = [&] {
            shown = screen->grabWindow(_window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            return shown == fresh;
        };
        // The last paints reach the screen when the window's next update comes; a trail stays.
        const bool same = QTest::qWaitFor(screenShowsFresh, 5000);
        // Checked first, because a difference in size would also make the images unequal but has
        // nothing to do with trails.
        QCOMPARE(shown.size(), fresh.size());
        // Both pictures are written to the temporary directory so that the difference can be
        // looked at.
        if (!same) {
            shown.save(QDir::temp().filePath(QStringLiteral("gallery-shown.png")));
            fresh.save(QDir::temp().filePath(QStringLiteral("gallery-fresh.png")));
            QFAIL(qPrintable(QStringLiteral("screen differs from a fresh paint at offset %1").arg(offset)));
        }
    }
}

void TestGallery::cardFrameShowsWhereThePictureLetsItThrough_data()
{
    QTest::addColumn<bool>("translucent");
    QTest::newRow("opaque picture") << false;
    QTest::newRow("translucent picture") << true;
}

void TestGallery::cardFrameShowsWhereThePictureLetsItThrough()
{
    // The card skips copying its frame where an opaque picture covers it; through a translucent one
    // the frame must still show, and the rounded top corners keep it either way.
    QFETCH(bool, translucent);
    const QByteArray bytes =
        ControllerHarness::pngBytes(320, 180, translucent ? QColor(Qt::transparent) : QColor(Qt::red));
    // Outside the prefix route from init(), so that this test decides on the picture's
    // transparency. The path is what record(0, ...) builds from the base below.
    _h->server.route(QStringLiteral("/clear/0.png"),
                     [bytes](const TestRequest&) { return TestResponse::text(bytes, 200, "image/png"); });
    _window->resize(400, 300);
    // The host is green, the picture red and the card's surface neither, so the colour of a pixel
    // tells which layer painted it.
    _window->setStyleSheet(QStringLiteral("QWidget#cardHost { background: #00ff00; }"));
    auto* host = new QWidget(_window.get());
    host->setObjectName(QStringLiteral("cardHost"));
    // Makes a plain QWidget paint the background set in the style sheet.
    host->setAttribute(Qt::WA_StyledBackground);
    host->setGeometry(0, 0, 400, 300);
    auto* card = new WallpaperCard(host, _cache.get());
    // Of the 244 pixels, the caption takes 64 and one more is kept free, which leaves a picture
    // 179 high; the point sampled at (160, 120) lies well inside it.
    card->setGeometry(10, 10, 320, 244);
    card->setWallpaper(record(0, _h->server.url(QStringLiteral("/clear/")).toString()), {}, {});
    _window->show();
    // Before this there is no scaled picture to paint, and the sample would show something else.
    QTRY_VERIFY(card->image()->hasRendition());
    // The host is captured rather than the card, so that the area outside the rounded corner can
    // be seen. Positions on the card are therefore shifted by 10 in both directions.
    const QImage shot = host->grab().toImage();
    const QColor surface = AppTheme::current().surface();
    // Inside the picture, away from the badge and the favourite button.
    const QColor inside = shot.pixelColor(10 + 160, 10 + 120);
    QCOMPARE(inside, translucent ? surface : QColor(Qt::red));
    // Just inside the top-left corner's curve the frame's border and fill show, not the host.
    QVERIFY(shot.pixelColor(10 + 3, 10 + 3) != QColor(0, 255, 0));
    // Outside the curve, the host shows.
    QCOMPARE(shot.pixelColor(10, 10), QColor(0, 255, 0));
}

void TestGallery::scrollOffsetIsRememberedPerViewCategoryAndKeyword()
{
    WallpaperGallery* gallery = makeGallery({1200, 800});
    GalleryGrid* grid = gallery->grid();
    // The two lists differ in the URL base and so share no ids; a grid still holding the other
    // category's cards could not pass for the right one.
    const QList<Wallpaper> nature = records(200, _urlBase + QStringLiteral("n"));
    const QList<Wallpaper> city = records(200, _urlBase + QStringLiteral("c"));
    // The state between choosing a category and receiving its entries: loading, with nothing to
    // show yet.
    auto loadingEmpty = [](LibraryView view, QString category, QString keyword = {}) {
        return online(view, {}, category, keyword).copyWith({.loading = true});
    };

    gallery->render(online(LibraryView::categories, nature, QStringLiteral("nature")));
    grid->setOffset(1500);
    // The key joins view, category and keyword with slashes. An empty keyword still leaves its
    // slash, so the parts cannot run together.
    QCOMPARE(WallpaperGallery::storageKey(online(LibraryView::categories, {}, QStringLiteral("nature"))),
             QStringLiteral("LibraryView.categories/nature/"));

    // Another category starts at the top; a load empties the list first and shows the spinner.
    gallery->render(loadingEmpty(LibraryView::categories, QStringLiteral("city")));
    QCOMPARE(gallery->content(), WallpaperGallery::Content::spinner);
    gallery->render(online(LibraryView::categories, city, QStringLiteral("city")));
    // The offset of 1500 belongs to the other key and must not carry over.
    QCOMPARE(grid->offset(), 0);
    grid->setOffset(700);

    // Back to the first category: its offset returns.
    gallery->render(loadingEmpty(LibraryView::categories, QStringLiteral("nature")));
    gallery->render(online(LibraryView::categories, nature, QStringLiteral("nature")));
    // The empty list in between had nothing to scroll, so the offset must come from what was
    // remembered for this key, not from the scroll bar's current value.
    QCOMPARE(grid->offset(), 1500);
    // A refresh over the same entries keeps the position.
    gallery->render(
        online(LibraryView::categories, nature, QStringLiteral("nature")).copyWith({.loading = true}));
    QCOMPARE(grid->offset(), 1500);
    gallery->render(online(LibraryView::categories, city, QStringLiteral("city")));
    // Here the category changes directly, without an empty loading state, and the offset still
    // returns.
    QCOMPARE(grid->offset(), 700);

    // A new keyword starts at the top; the same view without it keeps its own place.
    gallery->render(online(LibraryView::discover, nature));
    grid->setOffset(300);
    gallery->render(online(LibraryView::discover, city, {}, QStringLiteral("海")));
    QCOMPARE(grid->offset(), 0);
    gallery->render(online(LibraryView::discover, nature));
    // The search used the same view and an empty category, so the keyword alone keeps the two
    // positions apart.
    QCOMPARE(grid->offset(), 300);
}

// Each row is one state and what it should show. Entries win over loading, loading over the empty
// text; that text depends on the view, and on whether there was an error.
void TestGallery::contentFollowsTheState_data()
{
    QTest::addColumn<LibraryView>("view");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("withError");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("emptyText");
    QTest::addColumn<bool>("importShown");
    QTest::addColumn<bool>("loadMoreShown");
    // Kept as ints so that the column needs no metatype for the Content enum.
    const int spinner = int(WallpaperGallery::Content::spinner);
    const int grid = int(WallpaperGallery::Content::grid);
    const int empty = int(WallpaperGallery::Content::empty);
    QTest::newRow("first load") << LibraryView::discover << true << false << false << 0 << spinner
                                << QString() << false << false;
    QTest::newRow("refresh over entries")
        << LibraryView::discover << true << false << false << 8 << grid << QString() << false << true;
    QTest::newRow("categories grid") << LibraryView::categories << false << false << false << 3 << grid
                                     << QString() << false << true;
    QTest::newRow("no match") << LibraryView::discover << false << false << false << 0 << empty
                              << QStringLiteral("没有找到匹配的壁纸") << false << false;
    // The same empty list as for no match, but an error changes the text, so a failed request does
    // not look like an empty result.
    QTest::newRow("failed load") << LibraryView::categories << false << false << true << 0 << empty
                                 << QStringLiteral("暂时无法获取壁纸") << false << false;
    QTest::newRow("favorites") << LibraryView::favorites << false << false << false << 0 << empty
                               << QStringLiteral("还没有收藏的壁纸") << false << false;
    QTest::newRow("downloads") << LibraryView::downloads << false << false << false << 0 << empty
                               << QStringLiteral("还没有下载记录") << false << false;
    QTest::newRow("local") << LibraryView::local << false << false << false << 0 << empty
                           << QStringLiteral("还没有本地图片") << true << false;
    // The import button stays visible while busy and is only disabled.
    QTest::newRow("local busy") << LibraryView::local << false << true << false << 0 << empty
                                << QStringLiteral("还没有本地图片") << true << false;
    // A view over the stored library has nothing further to fetch, so even a filled grid has no
    // button for loading more.
    QTest::newRow("library grid") << LibraryView::favorites << false << false << false << 4 << grid
                                  << QString() << false << false;
}

void TestGallery::contentFollowsTheState()
{
    QFETCH(LibraryView, view);
    QFETCH(bool, loading);
    QFETCH(bool, busy);
    QFETCH(bool, withError);
    QFETCH(int, count);
    QFETCH(int, content);
    QFETCH(QString, emptyText);
    QFETCH(bool, importShown);
    QFETCH(bool, loadMoreShown);
    WallpaperGallery* gallery = makeGallery({900, 600});
    // Marked as favourites so that the favourites view keeps them. The list is then given both as
    // online items and as library, so the same setup serves every view.
    const QList<Wallpaper> list = records(count, _urlBase, true);
    WallpaperState state = WallpaperState().copyWith(
        {.view = view,
         .items = list,
         .library = list,
         .loading = loading,
         .busy = busy,
         .error = withError ? std::optional<QString>(QStringLiteral("x")) : std::nullopt});
    gallery->render(state);
    QCOMPARE(int(gallery->content()), content);
    // The bare numbers here and below follow the enum: 0 for spinner, 1 for grid, 2 for empty.
    // Changing the order of Content would upset these checks.
    QCOMPARE(gallery->findChild<QWidget*>(QStringLiteral("spinner"))->isVisible(), content == 0);
    QCOMPARE(gallery->grid()->isVisible(), content == 1);
    // The thin bar runs across the top only while refreshing over existing entries.
    auto* bar = gallery->findChild<LinearProgress*>(QStringLiteral("refreshBar"));
    QCOMPARE(bar->isVisible(), content == 1 && loading);
    if (bar->isVisible()) {
        // No value means that the bar shows activity without a measured amount, since the length
        // of a refresh is not known.
        QVERIFY(!bar->value());
        QCOMPARE(bar->geometry(), QRect(0, 0, 900, 2));
    }
    auto* text = gallery->findChild<QLabel*>(QStringLiteral("emptyStateText"));
    QCOMPARE(text->isVisible(), content == 2);
    if (content == 2)
        QCOMPARE(text->text(), emptyText);
    auto* import = gallery->findChild<QPushButton*>(QStringLiteral("emptyImportButton"));
    QCOMPARE(import->isVisible(), importShown);
    if (importShown)
        QCOMPARE(import->isEnabled(), !busy);
    auto* more = gallery->findChild<QPushButton*>(QStringLiteral("loadMoreButton"));
    QCOMPARE(more->isVisible(), loadMoreShown);
    if (loadMoreShown) {
        QCOMPARE(more->text(), QStringLiteral("加载更多"));
        // While refreshing, the button keeps its place but cannot start a second load.
        QCOMPARE(more->isEnabled(), !loading);
        // Centred, 8 above the bottom edge.
        QCOMPARE(more->geometry().bottom() + 1, 600 - 8);
        // The centre of 900 is 450; one pixel is allowed for widths that do not divide evenly.
        QVERIFY(qAbs(more->geometry().center().x() - 450) <= 1);
    }
}

void TestGallery::captionTexts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    // The height is fixed at 1440 in the test, so the width column alone decides between real
    // dimensions and the text for a size not yet known.
    QTest::newRow("title") << QStringLiteral("晨雾") << QStringLiteral("QORV") << 2560
                           << QStringLiteral("晨雾") << QStringLiteral("2560 × 1440");
    QTest::newRow("empty title") << QString() << QStringLiteral("QORV") << 2560 << QStringLiteral("在线壁纸")
                                 << QStringLiteral("2560 × 1440");
    // Only a truly empty title is replaced; one made of spaces is shown as it is.
    QTest::newRow("spaces stay") << QStringLiteral("   ") << QStringLiteral("本地导入") << 0
                                 << QStringLiteral("   ") << QStringLiteral("尺寸待读取");
    // With no title, a source other than QORV stands in for it. The angle brackets also test that
    // such text is shown literally.
    QTest::newRow("own source") << QString() << QStringLiteral("<b>相机</b>") << 0
                                << QStringLiteral("<b>相机</b>") << QStringLiteral("尺寸待读取");
}

void TestGallery::captionTexts()
{
    QFETCH(QString, title);
    QFETCH(QString, source);
    QFETCH(int, width);
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    WallpaperGallery* gallery = makeGallery({900, 600});
    const Wallpaper w(QStringLiteral("a1"), _urlBase + QStringLiteral("a.png"), title, source, width, 1440,
                      std::nullopt, std::nullopt, false, false);
    gallery->render(online(LibraryView::discover, {w}));
    WallpaperCard* card = gallery->grid()->cardFor(QStringLiteral("a1"));
    auto* first = card->findChild<ElidedLabel*>(QStringLiteral("cardTitle"));
    auto* second = card->findChild<ElidedLabel*>(QStringLiteral("cardDimensions"));
    QCOMPARE(first->text(), line1);
    QCOMPARE(second->text(), line2);
    // Titles and sources are outside data, and with automatic detection a label would treat the
    // tags as formatting.
    QCOMPARE(first->textFormat(), Qt::PlainText);
    QCOMPARE(card->findChild<QWidget*>(QStringLiteral("currentBadge"))->isVisible(), false);

    // The current wallpaper's card carries the badge.
    gallery->render(online(LibraryView::discover, {w}).copyWith({.currentId = QStringLiteral("a1")}));
    // The id is unchanged, so the card found before the second render is still the one showing
    // this wallpaper.
    QWidget* badge = card->findChild<QWidget*>(QStringLiteral("currentBadge"));
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->pos(), QPoint(10, 10));
    QCOMPARE(badge->accessibleName(), QStringLiteral("当前壁纸"));
}

void TestGallery::cardMenuPerView_data()
{
    QTest::addColumn<LibraryView>("view");
    QTest::addColumn<QStringList>("keys");
    const QStringList base{QStringLiteral("preview"), QStringLiteral("download")};
    // Removing is offered only in the downloads and local views, which list records kept on this
    // computer.
    const QStringList all = base + QStringList{QStringLiteral("remove")};
    QTest::newRow("discover") << LibraryView::discover << base;
    QTest::newRow("categories") << LibraryView::categories << base;
    QTest::newRow("favorites") << LibraryView::favorites << base;
    QTest::newRow("downloads") << LibraryView::downloads << all;
    QTest::newRow("local") << LibraryView::local << all;
}

void TestGallery::cardMenuPerView()
{
    QFETCH(LibraryView, view);
    QFETCH(QStringList, keys);
    WallpaperGallery* gallery = makeGallery({900, 600});
    // One record that every view shows.
    const Wallpaper w(QStringLiteral("m1"), _urlBase + QStringLiteral("m.png"), QStringLiteral("菜单"),
                      QStringLiteral("本地"), 100, 100, _h->writePicture(QStringLiteral("m.png")),
                      QStringLiteral("/x/qorv_m1.png"), true, true);
    // The record is a favourite, has an exported file and is marked as local, so it passes the
    // filter of each library view, and `items` covers the online ones.
    gallery->render(WallpaperState().copyWith(
        {.view = view, .items = QList<Wallpaper>{w}, .library = QList<Wallpaper>{w}}));
    WallpaperCard* card = gallery->grid()->cardFor(QStringLiteral("m1"));
    QVERIFY(card);
    auto* menuButton = card->findChild<QToolButton*>(QStringLiteral("menuButton"));
    QCOMPARE(menuButton->toolTip(), QStringLiteral("更多操作"));
    // A real click is used, and the test goes on afterwards, so the menu must open without
    // blocking in its own event loop.
    QTest::mouseClick(menuButton, Qt::LeftButton);
    auto* menu = card->findChild<QMenu*>(QStringLiteral("cardMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList enabled;
    // Compares the order as well as the set of items, which the text checks by index below rely
    // on.
    QCOMPARE(menuKeys(menu, &enabled), keys);
    QCOMPARE(enabled, keys);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("查看大图"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("下载图片"));
    if (keys.size() == 3)
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("移除记录"));
    // Items are 48 high.
    QCOMPARE(menu->actionGeometry(menu->actions().at(0)).height(), 48);
    // An open popup would keep grabbing the mouse and keyboard.
    menu->close();
}

void TestGallery::busyDisablesUseDownloadAndRemoveOnly()
{
    WallpaperGallery* gallery = makeGallery({900, 600});
    const Wallpaper w(QStringLiteral("b1"), _urlBase + QStringLiteral("b.png"), QStringLiteral("忙"),
                      QStringLiteral("本地"), 100, 100, _h->writePicture(QStringLiteral("b.png")),
                      QStringLiteral("/x/qorv_b1.png"), false, true);
    // Only `library` is filled, because the local view takes its entries from there.
    gallery->render(WallpaperState().copyWith({.view = LibraryView::local,
                                               .library = QList<Wallpaper>{w},
                                               .busy = true,
                                               .operation = QStringLiteral("正在导入")}));
    WallpaperCard* card = gallery->grid()->cardFor(QStringLiteral("b1"));
    QVERIFY(!card->findChild<QToolButton*>(QStringLiteral("useButton"))->isEnabled());
    QVERIFY(card->findChild<QToolButton*>(QStringLiteral("favoriteButton"))->isEnabled());
    QVERIFY(card->findChild<QToolButton*>(QStringLiteral("menuButton"))->isEnabled());
    QMenu* menu = card->openMenu();
    QStringList enabled;
    // While busy, the menu leaves out "remove" altogether but still lists "download", which then
    // shows up as not enabled in the next check.
    QCOMPARE(menuKeys(menu, &enabled), QStringList{QStringLiteral("preview")} << QStringLiteral("download"));
    QCOMPARE(enabled, QStringList{QStringLiteral("preview")});
    menu->close();

    // The next snapshot without busy gives every action back at once.
    gallery->render(WallpaperState().copyWith({.view = LibraryView::local, .library = QList<Wallpaper>{w}}));
    QVERIFY(card->findChild<QToolButton*>(QStringLiteral("useButton"))->isEnabled());
    // The menu is opened again because its items are chosen according to the state at that moment;
    // "remove" is back, which makes three.
    menu = card->openMenu();
    QCOMPARE(menuKeys(menu).size(), 3);
    menu->close();
}

void TestGallery::removeAsksFirstAndDismissingKeepsTheRecord()
{
    const Wallpaper saved = _h->localRecord(QStringLiteral("saved"), false, false, true);
    // The record goes into the store before the controller is used, so it counts as existing data
    // rather than as a change made by the test.
    _h->seed({saved});
    WallpaperController& controller = _h->controller();
    WallpaperGallery* gallery = makeGallery({900, 600});
    // Passing the gallery as context ends the connection when the gallery is destroyed, so no late
    // signal can reach a dead widget.
    connect(&controller, &WallpaperController::stateChanged, gallery,
            [gallery, &controller] { gallery->render(controller.state()); });
    // Nothing has been rendered by hand here: the change of view emits stateChanged, and that
    // fills the grid.
    controller.changeView(LibraryView::downloads);
    QVERIFY(controller.state().view() == LibraryView::downloads);
    WallpaperCard* card = gallery->grid()->cardFor(saved.id());
    QVERIFY(card);

    // Takes the same way as a user, through the card's menu, and returns null if the menu has no
    // item for removing. The dialog is a child of the window, not of the card.
    auto openConfirmation = [&]() -> DialogHost* {
        QMenu* menu = card->openMenu();
        QAction* remove = menu->findChild<QAction*>(QStringLiteral("remove"));
        if (!remove)
            return nullptr;
        remove->trigger();
        menu->close();
        return _window->findChild<DialogHost*>();
    };

    // "取消", Escape and a click outside all answer no.
    for (int way = 0; way < 3; ++way) {
        // QPointer turns null when the dialog is deleted, which is how the test learns that it has
        // been answered.
        QPointer<DialogHost> host = openConfirmation();
        QVERIFY(host);
        QVERIFY(host->isVisible());
        QCOMPARE(host->findChild<QLabel*>(QStringLiteral("removeTitle"))->text(),
                 QStringLiteral("移除这条记录？"));
        QCOMPARE(host->findChild<QLabel*>(QStringLiteral("removeBody"))->text(),
                 QStringLiteral("将同时移除这张图片的收藏与本地记录，不会删除原始文件或已导出的文件。"));
        // Escape goes to whatever holds the focus, as a real key press would, with the dialog host
        // as fallback. The point (5, 5) lies near the window's corner, outside the dialog's panel.
        if (way == 0)
            QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("cancelRemoveButton")),
                              Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.data(),
                            Qt::Key_Escape);
        else
            QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
        // Waits for deletion, not just for hiding; otherwise the next round's findChild() could
        // return this old dialog.
        QTRY_VERIFY(!host);
        QCOMPARE(controller.state().library().size(), 1);
    }
    // Three refusals must leave no trace on disk either, not merely the same list in memory.
    QCOMPARE(_h->documentWrites(), 0);

    QPointer<DialogHost> host = openConfirmation();
    QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("confirmRemoveButton")), Qt::LeftButton);
    // Removal finishes later than the click, so both the list and the message are waited for.
    QTRY_VERIFY(controller.state().library().isEmpty());
    QTRY_COMPARE(controller.state().message().value_or(QString()),
                 QStringLiteral("已移除记录，原文件未删除。"));
    QCOMPARE(gallery->content(), WallpaperGallery::Content::empty);
}

void TestGallery::cardActionsReachTheController()
{
    const QString url = _h->servePicture(QStringLiteral("sea"), 120, 80);
    const Wallpaper sea = ControllerHarness::online(url);
    _h->seed({}, {sea});
    WallpaperController& controller = _h->controller();
    WallpaperGallery* gallery = makeGallery({900, 600});
    connect(&controller, &WallpaperController::stateChanged, gallery,
            [gallery, &controller] { gallery->render(controller.state()); });
    // The seeding came before the connection, so the first state has to be rendered by hand; later
    // ones arrive through the signal.
    gallery->render(controller.state());
    WallpaperCard* card = gallery->grid()->cardFor(sea.id());
    QVERIFY(card);

    QTest::mouseClick(card->findChild<QToolButton*>(QStringLiteral("favoriteButton")), Qt::LeftButton);
    // An online wallpaper is not in the library until it is marked as a favourite, so the list
    // grows from zero to one.
    QTRY_COMPARE(controller.state().library().size(), 1);
    QVERIFY(controller.state().library().first().favorite());
    // The card pointer is still good after the renders in between, because the id has not changed.
    QCOMPARE(card->findChild<QToolButton*>(QStringLiteral("favoriteButton"))->toolTip(),
             QStringLiteral("取消收藏"));

    QTest::mouseClick(card->findChild<QToolButton*>(QStringLiteral("useButton")), Qt::LeftButton);
    QTRY_COMPARE(controller.state().currentId().value_or(QString()), sea.id());
    // Using the wallpaper counts as an operation; once busy has cleared, the count of desktop
    // calls below is final and shows that the click set it exactly once.
    QTRY_VERIFY(!controller.state().busy());
    QCOMPARE(_h->desktop->wallpapers.size(), 1);
    QVERIFY(card->findChild<QWidget*>(QStringLiteral("currentBadge"))->isVisible());

    // Clicking the picture opens the preview over the window.
    QTest::mouseClick(card->image(), Qt::LeftButton);
    // Checked without waiting: the preview has to exist as soon as the click has been handled.
    QVERIFY(gallery->preview());
    QVERIFY(gallery->preview()->isVisible());
    // Closes the preview before cleanup() takes the window apart.
    gallery->preview()->reject();
}

// These tests need a full QApplication because they create widgets, unlike tests of plain logic
// that run without a GUI.
QTEST_MAIN(TestGallery)
#include "test_gallery.moc"
