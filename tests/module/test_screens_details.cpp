// The main page's details a user notices: the list title is cut only when it does not fit, the
// search field's label floats above the text, "重试" only where loading again can help, the
// resolution button looks idle again once its menu has closed, the progress row moves nothing,
// the scroll bar stays off the cards and icons keep their distance from button labels.

#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/snack_bar.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace velvane;
using namespace velvane::test;

namespace {

// Opens the window at the given size and waits until the first load is over. Tests that count
// requests later start from the one made here.
void settle(ScreensFixture& f, QSize size = QSize(1280, 840))
{
    f.app(size);
    QTRY_VERIFY(f.page().initializeCalled());
    // Waited for before `loading`, which is also false when no load has begun, so that the next
    // wait cannot pass too early.
    QTRY_COMPARE(f.apiRequests(), 1);
    QTRY_VERIFY(!f.state().loading());
}

} // namespace

// Each test builds its own fixture, and each data row runs with a fresh one, so no window, setting
// or error carries over.
class TestScreensDetails : public QObject
{
    Q_OBJECT
private slots:
    void listTitleCutOnlyWhenItDoesNotFit_data();
    void listTitleCutOnlyWhenItDoesNotFit();
    void searchLabelFloatsAboveTheText();
    void retryOnlyWhereLoadingAgainHelps_data();
    void retryOnlyWhereLoadingAgainHelps();
    void resolutionButtonIdleAfterItsMenu();
    void settingsRowsScrollInsteadOfOverlapping();
    void snackBarLeavesLoadMoreInReach();
    void compactSwitchLaysOutAtOnce_data();
    void compactSwitchLaysOutAtOnce();
    void progressRowMovesNothing_data();
    void progressRowMovesNothing();
    void scrollBarBesideTheCards_data();
    void scrollBarBesideTheCards();
    void buttonIconsKeepTheirGap_data();
    void buttonIconsKeepTheirGap();
};

void TestScreensDetails::listTitleCutOnlyWhenItDoesNotFit_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << QStringLiteral("forest") << QSize(1280, 840) << false;
    QTest::newRow("three words") << QStringLiteral("Golden Sky City") << QSize(1280, 840) << false;
    QTest::newRow("two words") << QStringLiteral("mountain lake") << QSize(1280, 840) << false;
    QTest::newRow("chinese, compact") << QStringLiteral("海岸") << QSize(960, 760) << false;
    // A hundred wide letters in the narrower window are the one row that must be cut; the others
    // guard against cutting a title that has room.
    QTest::newRow("100 characters") << QString(100, u'W') << QSize(960, 760) << true;
}

void TestScreensDetails::listTitleCutOnlyWhenItDoesNotFit()
{
    QFETCH(QString, keyword);
    QFETCH(QSize, size);
    QFETCH(bool, cut);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f, size);
    await(f.controller().load({.keyword = keyword, .category = QString()}));
    auto* title = f.find<ElidedLabel>(QStringLiteral("page.listTitle"));
    // The full text, quotation marks included, stays available from text() even when the label
    // draws a shortened form.
    QCOMPARE(title->text(), QStringLiteral("“") + keyword + QStringLiteral("”"));
    // Compares what is drawn with the full text. It is retried because the shortened form depends
    // on the width the layout gives the label.
    QTRY_COMPARE(title->shownText() != title->text(), cut);
    QCOMPARE(title->isElided(), cut);
    // The count stays right beside the title.
    auto* count = f.find<QLabel>(QStringLiteral("page.count"));
    QVERIFY(count->isVisible());
    // QRect::right() is the last column inside the rectangle, so a title covering columns 0 to 99
    // has right 99, and a count starting at 100 or later passes.
    QVERIFY(count->geometry().left() >= title->geometry().right());
}

void TestScreensDetails::searchLabelFloatsAboveTheText()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    f.app().activateWindow();
    // A widget gets keyboard focus only in the active window, so the focus checks below would time
    // out without this.
    QVERIFY(QTest::qWaitForWindowActive(&f.app()));
    auto* search = f.find<QLineEdit>(QStringLiteral("page.search"));
    auto* label = f.find<QLabel>(QStringLiteral("page.searchLabel"));
    QVERIFY(label);
    // Idle and empty: the label is the field's placeholder.
    QVERIFY(!label->isVisible());
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索壁纸"));

    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("搜索壁纸"));
    QCOMPARE(search->placeholderText(), QStringLiteral("风景、海岸、城市…"));
    // Allows a slight overlap with the field's edge: with the field's top at 40, the label may
    // reach down to row 42.
    QVERIFY(label->geometry().bottom() <= search->geometry().top() + 2);

    // With text the label stays up after focus leaves; cleared, it comes back down.
    QTest::keyClicks(search, QStringLiteral("sea"));
    // Focus has to go to another widget for the field to lose it; the refresh button is only given
    // focus, not clicked.
    f.find(QStringLiteral("page.refresh"))->setFocus();
    QTRY_VERIFY(!search->hasFocus());
    QVERIFY(label->isVisible());
    search->clear();
    QVERIFY(!label->isVisible());
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索壁纸"));
    QCOMPARE(search->accessibleName(), QStringLiteral("搜索壁纸"));
}

void TestScreensDetails::retryOnlyWhereLoadingAgainHelps_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("retry");
    QTest::newRow("service unavailable") << QStringLiteral("load") << true;
    QTest::newRow("operation cancelled") << QStringLiteral("cancel") << false;
    QTest::newRow("nothing to rotate") << QStringLiteral("next") << false;
    QTest::newRow("settings not stored") << QStringLiteral("store") << false;
}

// Brings about a different error for each row and then checks the same banner. Each cause starts
// from a finished first load, so the error comes from the step under test.
void TestScreensDetails::retryOnlyWhereLoadingAgainHelps()
{
    QFETCH(QString, cause);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    if (cause == QLatin1String("load")) {
        // Replaces the working answer only now, so that the startup load succeeded and just this
        // second one fails.
        f.harness.server.route(QStringLiteral("/api.php"), TestResponse::text("busy", 503));
        await(f.controller().load());
    } else if (cause == QLatin1String("cancel")) {
        f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
        // Cancelling makes sense only once the operation has started; the stalled picture keeps it
        // running until then.
        QTRY_VERIFY(f.state().busy());
        f.controller().cancelOperation();
        QTRY_VERIFY(!f.state().busy());
    } else if (cause == QLatin1String("next")) {
        // No pictures were seeded in the library, so the rotation finds nothing to change to.
        await(f.controller().nextWallpaper());
    } else {
        f.breakStore();
        AppSettings::Patch patch;
        patch.fit = QStringLiteral("center");
        await(f.controller().updateSettings(f.state().settings().copyWith(patch)));
        // The store is broken just for this one update. The error must outlast the repair, since
        // it is checked afterwards.
        f.repairStore();
    }
    QVERIFY(f.state().error());
    // A child counts as visible only if its parents are. Without waiting for the banner, a hidden
    // retry button could just mean that the banner had not appeared yet.
    QTRY_VERIFY(f.find(QStringLiteral("page.errorBanner"))->isVisible());
    // QTEST compares with the row's `retry` column directly, which is why that column is not
    // fetched above.
    QTEST(f.find(QStringLiteral("page.retry"))->isVisible(), "retry");
}

// Compares the button's pixels before and after its menu was used, so any leftover hover or
// pressed look shows up as a difference.
void TestScreensDetails::resolutionButtonIdleAfterItsMenu()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    auto* button = f.find<QToolButton>(QStringLiteral("page.resolution"));
    auto* menu = f.find<QMenu>(QStringLiteral("page.resolutionMenu"));
    // Grabbed before the pointer comes near, as the picture of the idle look.
    const QImage idle = button->grab().toImage();

    // The pointer comes onto the button, presses it, and picks the current size again in the menu
    // that opens (the same text keeps the face comparable).
    QAction* chosen =
        menu->findChild<QAction*>(QStringLiteral("resolution.") + f.state().settings().resolution());
    QVERIFY(chosen);
    QTest::mouseMove(button);
    QTRY_VERIFY(button->underMouse());
    // Queued before the click, so that it runs from the event loop once the menu is open, even if
    // the click does not return until the menu has closed.
    QTimer::singleShot(0, menu, [menu, chosen] {
        // While the menu is up it has the pointer: the window system tells the page nothing.
        QCursor::setPos(menu->mapToGlobal(menu->actionGeometry(chosen).center()));
        // X11 does not pass on the leave notice of the menu's pointer grab: the button is still
        // marked as under the pointer while the pointer is on the menu.
        qobject_cast<QWidget*>(menu->parent())->setAttribute(Qt::WA_UnderMouse, true);
        chosen->trigger();
        menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!menu->isVisible());
    // Picking a resolution loads again even when it is the current one: one request from startup
    // plus this one makes two.
    QTRY_COMPARE(f.apiRequests(), 2);
    QTRY_VERIFY(!f.state().loading());
    QVERIFY(!button->isDown());
    QTRY_VERIFY(!button->underMouse());
    // Taken only after loading, pressed state and hover have all ended, because each of them could
    // change the button's face.
    QCOMPARE(button->grab().toImage(), idle);
}

void TestScreensDetails::settingsRowsScrollInsteadOfOverlapping()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    // A low window on purpose: the rows do not fit its height, so the page must either scroll or
    // squeeze them.
    settle(f, QSize(1280, 640));
    f.controller().changeView(LibraryView::settings);
    QTRY_VERIFY(f.find(QStringLiteral("settings.rotationRandom")));
    QWidget* previous = nullptr;
    // The names are in order from top to bottom, since each row is compared with the one before
    // it.
    for (const char* name :
         {"settings.fit", "settings.dark", "settings.closeToTray", "settings.startup",
          "settings.rotationEnabled", "settings.rotationMinutes", "settings.rotationRandom"}) {
        // The named widget is the control; its parent is the row whose height and position count.
        QWidget* row = f.find(QString::fromLatin1(name))->parentWidget();
        QTRY_VERIFY(row->height() >= 64);
        if (previous)
            QVERIFY2(row->geometry().top() >= previous->geometry().bottom(), name);
        // Remembered for the next round; the first row has nothing above it to compare with. A row
        // from 0 to 63 lets the next one start at 64, while one starting at 50 would overlap and
        // fail.
        previous = row;
    }
    // A maximum above zero means the content is taller than its viewport, so the rows kept their
    // height and the surplus is scrolled.
    QTRY_VERIFY(f.find<QScrollArea>(QStringLiteral("settings.scroll"))->verticalScrollBar()->maximum() > 0);
}

void TestScreensDetails::snackBarLeavesLoadMoreInReach()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    settle(f);
    QWidget* loadMore = f.find(QStringLiteral("loadMoreButton"));
    QTRY_VERIFY(loadMore->isVisible());
    SnackBar* bar = f.page().snackBar();
    bar->showMessage(QStringLiteral("已设置为桌面壁纸。"));
    QTRY_VERIFY(bar->isVisible());
    // The button sits deeper in the widget tree, so its position is converted to page coordinates
    // before it is compared with the snack bar.
    const QRect button(loadMore->mapTo(&f.page(), QPoint(0, 0)), loadMore->size());
    QVERIFY2(!bar->geometry().intersects(button), "the snack bar covers 加载更多");
    // Still near the bottom, above the button.
    QVERIFY(bar->geometry().bottom() < button.top());
    // Y grows downwards: a top beyond half the height puts the whole bar in the lower half of the
    // page.
    QVERIFY(bar->geometry().top() > f.page().height() / 2);
}

void TestScreensDetails::compactSwitchLaysOutAtOnce_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("to wide") << QSize(960, 760) << 1280;
    QTest::newRow("to compact") << QSize(1280, 840) << 960;
}

// Crosses the limit between the compact and wide layouts in both directions by changing the width
// alone, 960 to 1280 and back.
void TestScreensDetails::compactSwitchLaysOutAtOnce()
{
    QFETCH(QSize, from);
    QFETCH(int, to);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f, from);
    WallpaperPage& page = f.page();
    QWidget* sidebar = f.find(QStringLiteral("sidebar"));
    QWidget* column = f.find(QStringLiteral("page.column"));
    // The starting layout has to be finished, otherwise leftover work from opening the window
    // could be mistaken for the switch.
    QTRY_COMPARE(column->x(), sidebar->width());
    // What the next frame shows, before the event loop runs again.
    f.app().resize(to, from.height());
    // From here on the checks do not retry: waiting would run the event loop and hide a layout
    // that arrives one frame late.
    QCOMPARE(page.width(), to);
    QCOMPARE(page.compact(), WallpaperPage::isCompact(to));
    QCOMPARE(sidebar->width(), page.compact() ? WallpaperSidebar::narrowWidth : WallpaperSidebar::wideWidth);
    // The column must fill what the sidebar leaves, without gap or overlap: it starts at the
    // sidebar's width and ends at the window's edge.
    QCOMPARE(column->geometry(), QRect(sidebar->width(), 0, to - sidebar->width(), from.height()));
    // The title's inset also depends on the mode, 16 pixels when compact and 28 when wide.
    QCOMPARE(f.find(QStringLiteral("page.title"))->mapTo(column, QPoint(0, 0)).x(), page.compact() ? 16 : 28);
}

void TestScreensDetails::progressRowMovesNothing_data()
{
    QTest::addColumn<LibraryView>("view");
    QTest::newRow("discover") << LibraryView::discover;
    QTest::newRow("categories") << LibraryView::categories;
    QTest::newRow("local") << LibraryView::local;
    QTest::newRow("settings") << LibraryView::settings;
}

// Measures the content's place before and during an operation, in several views, and expects the
// same rectangle.
void TestScreensDetails::progressRowMovesNothing()
{
    QFETCH(LibraryView, view);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f);
    f.controller().changeView(view);
    QTRY_VERIFY(!f.state().loading());
    QWidget* content = f.find(QStringLiteral("page.content"));
    QWidget* progress = f.find(QStringLiteral("page.progressRow"));
    QTRY_VERIFY(content->isVisible() && content->height() > 0);
    // Delivers pending layout requests, so that the rectangle recorded next is final and not about
    // to shift.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect before(content->mapTo(&f.page(), QPoint(0, 0)), content->size());
    QVERIFY(!progress->isVisible());

    // The stalled picture keeps the operation running, so the progress row stays up while
    // everything is measured.
    f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
    // Laid out: the bar inside the row has its width.
    QTRY_VERIFY(progress->isVisible() && f.find(QStringLiteral("page.progress"))->width() > 100);
    // Delivered once more before comparing, because a shift still waiting in the queue would
    // otherwise go unnoticed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(QRect(content->mapTo(&f.page(), QPoint(0, 0)), content->size()), before);
    // On the header's line (centred with "导入图片", to the pixel).
    const QWidget* import = f.find(QStringLiteral("page.import"));
    // QRect::center() rounds to whole pixels: a height of 40 has its centre at row 19, one of 41
    // at row 20. One pixel of difference is therefore accepted.
    QVERIFY(qAbs(progress->mapTo(&f.page(), progress->rect().center()).y() -
                 import->mapTo(&f.page(), import->rect().center()).y()) <= 1);
    QVERIFY(f.find(QStringLiteral("page.cancel"))->isVisible());
    // Ends the stalled operation before the fixture is torn down.
    f.controller().cancelOperation();
    QTRY_VERIFY(!f.state().busy());
}

void TestScreensDetails::scrollBarBesideTheCards_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wide") << QSize(1280, 840);
    QTest::newRow("compact") << QSize(960, 760);
}

void TestScreensDetails::scrollBarBesideTheCards()
{
    QFETCH(QSize, size);
    QStringList names;
    // Twelve pictures are enough to overflow the grid at both sizes, which the scroll bar needs in
    // order to appear.
    for (int i = 0; i < 12; ++i)
        names.append(QStringLiteral("p%1").arg(i));
    ScreensFixture f;
    f.answerApi(names);
    settle(f, size);
    auto* grid = f.find<GalleryGrid>(QStringLiteral("galleryGrid"));
    auto* bar = f.find<QScrollBar>(QStringLiteral("galleryScrollBar"));
    QTRY_VERIFY(bar->isVisible());
    // Cards, scroll bar and header button have different parents, so all of them are converted to
    // page coordinates.
    const auto onPage = [&f](const QWidget* widget) {
        return QRect(widget->mapTo(&f.page(), QPoint(0, 0)), widget->size());
    };
    const QRect barRect = onPage(bar);
    QVERIFY(f.page().rect().contains(barRect));
    const QList<WallpaperCard*> cards = grid->cards();
    // Without this, an empty grid would pass the loop below without checking anything.
    QVERIFY(cards.size() >= 3);
    int right = 0;
    for (const WallpaperCard* card : cards) {
        QVERIFY2(!onPage(card).intersects(barRect), "the scroll bar is drawn over a card");
        // Collects the rightmost card column. Cards further left in a row do not count towards the
        // edge compared below.
        right = qMax(right, onPage(card).right());
    }
    // The cards keep the column's right edge, the one the header's button ends at.
    QCOMPARE(right, onPage(f.find(QStringLiteral("page.import"))).right());
    QVERIFY(barRect.left() > right);
}

void TestScreensDetails::buttonIconsKeepTheirGap_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("接口文档") << QStringLiteral("settings.website");
    QTest::newRow("更改目录") << QStringLiteral("settings.changeDirectory");
    QTest::newRow("立即换一张") << QStringLiteral("settings.next");
}

// Measures the space between icon and text on the drawn button by looking for columns of colour,
// because the widget's geometry does not tell where its parts are painted.
void TestScreensDetails::buttonIconsKeepTheirGap()
{
    QFETCH(QString, button);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    f.controller().changeView(LibraryView::settings);
    // The view change may build the settings later, so the button is looked up only once it
    // exists.
    QTRY_VERIFY(f.find<QPushButton>(button));
    auto* target = f.find<QPushButton>(button);
    QTRY_VERIFY(target->isVisible() && target->width() > 0);
    // The image is in device pixels, while the scan below counts in the widget's logical ones.
    const QImage face = target->grab().toImage();
    // The columns of the label's middle third that hold ink (icon or text) in the primary colour.
    const QColor ink = AppTheme::current().primary();
    // Tells whether a logical column holds ink. On a 120 wide button grabbed at 240, column 30
    // reads image column 60. Only the middle third of the height is scanned, so a line along the
    // top or bottom edge cannot fill every column.
    const auto inked = [&](int x) {
        for (int y = face.height() / 3; y < face.height() * 2 / 3; ++y) {
            const QColor c = face.pixelColor(x * face.width() / target->width(), y);
            // Adds up the differences of the three channels, so softened edges count as well: 40 +
            // 50 + 50 = 140 is ink, 50 + 50 + 50 = 150 is not.
            if (qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) + qAbs(c.blue() - ink.blue()) < 150)
                return true;
        }
        return false;
    };
    // One position moves left to right through padding, icon, gap and label, each loop stopping
    // where the next part begins. The bound is tested first, so no column outside the button is
    // read.
    int x = 0;
    while (x < target->width() && !inked(x))
        ++x;
    // Reaching the edge here means no ink at all, so there would be nothing to measure.
    QVERIFY(x < target->width());
    while (x < target->width() && inked(x))
        ++x; // the icon
    // Counts clear columns between icon and label in logical pixels: an icon ending at column 29
    // and text starting at 38 give a gap of 8.
    int gap = 0;
    while (x < target->width() && !inked(x)) {
        ++gap;
        ++x;
    }
    QVERIFY(x < target->width()); // the label follows
    QVERIFY2(gap >= 6, qPrintable(QStringLiteral("%1 px between the icon and its label").arg(gap)));
}

QTEST_MAIN(TestScreensDetails)
#include "test_screens_details.moc"
