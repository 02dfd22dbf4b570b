/*
 * Drives the wallpaper page, its sidebar and its snack bar through a fixture that pairs a running
 * app with a scripted API server and a store that can be made to fail. A test usually scripts the
 * API answer first, calls settle to show the window and let the first load finish, then clicks
 * widgets or calls the controller and compares the widgets with the controller's state. The
 * fixture's count of API requests is the running evidence that an action did or did not start a
 * load, so the expected numbers build on the one request made in settle. The title rules and the
 * snack bar's queue are checked without the fixture.
 */
#include "data/qorv_api.h"
#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/snack_bar.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <limits>

using namespace velvane;
using namespace velvane::test;

namespace {

// Builds a state by patching a default one, so the title functions can be tested with combinations
// such as an unknown category without a controller or a load.
WallpaperState stateFor(LibraryView view, const QString& keyword, const QString& category)
{
    WallpaperState::Patch patch;
    patch.view = view;
    patch.keyword = keyword;
    patch.category = category;
    return WallpaperState().copyWith(patch);
}

// The callback fills in only the fields a test cares about. Tests that change a running app pass
// its present settings as base; without a base the patch lands on default settings.
AppSettings settingsWith(const std::function<void(AppSettings::Patch&)>& change, AppSettings base = {})
{
    AppSettings::Patch patch;
    change(patch);
    return base.copyWith(patch);
}

// The column's margins as drawn: from its edges to the header (left, top, right) and to the
// bottom of the content area.
QMargins columnMargins(ScreensFixture& f)
{
    // geometry() is relative to the parent widget, so these figures are the column's margins only
    // while header and content are laid out directly inside page.column.
    const QWidget* column = f.find(QStringLiteral("page.column"));
    const QRect header = f.find(QStringLiteral("page.header"))->geometry();
    const QRect content = f.find(QStringLiteral("page.content"))->geometry();
    // QRect::right() and bottom() give the last pixel inside the rectangle, hence the extra 1. In
    // a column 800 wide, a header covering x = 28 to 771 gives 800 - 1 - 771 = 28, the same as its
    // left margin.
    return {header.left(), header.top(), column->width() - 1 - header.right(),
            column->height() - 1 - content.bottom()};
}

// Shows the app and waits for the first online batch that initialize loads.
void settle(ScreensFixture& f, QSize size = QSize(1280, 840))
{
    f.app(size);
    // The order matters: a load that has not begun may also read as not loading, so the request
    // has to be seen before the end of loading means anything. Tests that count requests start
    // from the 1 confirmed here.
    QTRY_VERIFY(f.page().initializeCalled());
    QTRY_COMPARE(f.apiRequests(), 1);
    QTRY_VERIFY(!f.state().loading());
}

QString listTitleText(ScreensFixture& f)
{
    return f.find<ElidedLabel>(QStringLiteral("page.listTitle"))->text();
}

} // namespace

// Qt Test runs the private slots as tests and finds a test's rows by adding "_data" to its name,
// so a renamed test needs its data slot renamed with it.
class TestScreensPage : public QObject
{
    Q_OBJECT
private slots:
    void titles_data();
    void titles();
    void compactBelowOneThousand();
    void controlsPerView_data();
    void controlsPerView();
    void loadingDisablesOnlyRepeatedLoads();
    void busyDisablesOperations();
    void searchClearedOnReturnToOnlineView();
    void messagesReplaceTheSnackBar();
    void snackBarQueuesAndReplaces();
    void initializeOnceAfterFirstFrame();
    void chipsAndResolutionMenu();
    void sidebarCountsAndRotation();
    void sidebarCurrentEntryColours_data();
    void sidebarCurrentEntryColours();
};

void TestScreensPage::titles_data()
{
    // The values streamed into a row are matched to these columns by position and type, so a new
    // column has to go at the same place in each row.
    QTest::addColumn<LibraryView>("view");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("pageTitle");
    QTest::addColumn<QString>("listTitle");
    QTest::addColumn<QString>("categoryLabel");
    const QString none;
    QTest::newRow("discover") << LibraryView::discover << none << none << "Velvane"
                              << "Velvane"
                              << "全部";
    QTest::newRow("search") << LibraryView::discover << "海岸" << none << "Velvane"
                            << "“海岸”"
                            << "全部";
    // The keyword must reach the title unchanged, neither stripped nor escaped; whether a label
    // renders it as markup is a separate matter.
    QTest::newRow("markup stays text") << LibraryView::discover << "<b>x</b>" << none << "Velvane"
                                       << "“<b>x</b>”"
                                       << "全部";
    // The keyword is set here on purpose: outside the online views it must not leak into the list
    // title.
    QTest::newRow("favorites") << LibraryView::favorites << "海岸" << none << "我的收藏"
                               << "我的图片"
                               << "全部";
    QTest::newRow("downloads") << LibraryView::downloads << none << none << "下载记录"
                               << "我的图片"
                               << "全部";
    QTest::newRow("local") << LibraryView::local << none << none << "本地壁纸"
                           << "我的图片"
                           << "全部";
    QTest::newRow("category") << LibraryView::categories << none << "nature"
                              << "分类浏览"
                              << "风景壁纸"
                              << "风景";
    QTest::newRow("all categories") << LibraryView::categories << none << none << "分类浏览"
                                    << "全部壁纸"
                                    << "全部";
    // An id that is not in the category list gets the generic names, which differ from the ones
    // used when no category is chosen.
    QTest::newRow("unknown category") << LibraryView::categories << none << "bogus"
                                      << "分类浏览"
                                      << "分类壁纸"
                                      << "分类";
    // The keyword wins over the category in the list title, while the category label still names
    // the category.
    QTest::newRow("category search") << LibraryView::categories << "猫"
                                     << "anime"
                                     << "分类浏览"
                                     << "“猫”"
                                     << "动漫";
    // Rows need a value in each column, so a list title is given here although titles() does not
    // compare it for this view.
    QTest::newRow("settings") << LibraryView::settings << none << none << "设置"
                              << "Velvane"
                              << "全部";
}

void TestScreensPage::titles()
{
    QFETCH(LibraryView, view);
    QFETCH(QString, keyword);
    QFETCH(QString, category);
    const WallpaperState state = stateFor(view, keyword, category);
    QTEST(WallpaperPage::pageTitle(state), "pageTitle");
    // The settings view hides the list title row, as controlsPerView checks, so its text is left
    // open.
    if (view != LibraryView::settings)
        QTEST(WallpaperPage::listTitle(state), "listTitle");
    QTEST(WallpaperPage::categoryLabel(category), "categoryLabel");
}

// Fixes the layout switch at a width of 1000, which itself still counts as wide, first on the
// static function and then by resizing a real window 1000, 999, 1000 to show that the switch works
// both ways.
void TestScreensPage::compactBelowOneThousand()
{
    QVERIFY(!WallpaperPage::isCompact(1000));
    // The width is compared as a fraction: rounded to whole pixels, 999.5 would become 1000 and
    // count as wide.
    QVERIFY(WallpaperPage::isCompact(999.5));
    QVERIFY(!WallpaperPage::isCompact(std::numeric_limits<qreal>::infinity()));
    QVERIFY(!WallpaperPage::isCompact());

    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f, QSize(1000, 800));
    WallpaperPage& page = f.page();
    // Makes sure the page fills the window, otherwise the checks below would not be testing the
    // exact limit.
    QCOMPARE(page.width(), 1000);
    QVERIFY(!page.compact());
    QCOMPARE(f.find(QStringLiteral("sidebar"))->width(), WallpaperSidebar::wideWidth);
    QCOMPARE(columnMargins(f), QMargins(28, 24, 28, 20));
    QVERIFY(f.find(QStringLiteral("page.resolutionText"))->isVisible());
    QVERIFY(f.find(QStringLiteral("sidebar.productName"))->isVisible());

    f.app().resize(999, 800);
    QTRY_VERIFY(page.compact());
    QCOMPARE(f.find(QStringLiteral("sidebar"))->width(), WallpaperSidebar::narrowWidth);
    // Polled rather than compared at once, because a layout may place its children in a later
    // event than the one that flips the compact flag.
    QTRY_COMPARE(columnMargins(f), QMargins(16, 16, 16, 16));
    QVERIFY(!f.find(QStringLiteral("page.resolutionText"))->isVisible());
    QVERIFY(!f.find(QStringLiteral("sidebar.productName"))->isVisible());
    QVERIFY(!f.find(QStringLiteral("sidebar.rotationStatus"))->isVisible());
    // The narrow sidebar puts the entry's name in a tooltip. Back in the wide form the tooltip
    // must be cleared again, which the last check of this test covers.
    QCOMPARE(f.find(QStringLiteral("sidebar.favorites"))->toolTip(), QStringLiteral("我的收藏"));

    f.app().resize(1000, 800);
    QTRY_VERIFY(!page.compact());
    QCOMPARE(f.find(QStringLiteral("sidebar.favorites"))->toolTip(), QString());
}

void TestScreensPage::controlsPerView_data()
{
    QTest::addColumn<LibraryView>("view");
    QTest::addColumn<bool>("import");
    QTest::addColumn<bool>("search");
    QTest::addColumn<bool>("categoryLabel");
    QTest::addColumn<bool>("chips");
    QTest::addColumn<bool>("listTitle");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("settings");
    // The error is a failed store write: loading again cannot mend it, so no view offers "重试".
    QTest::newRow("discover") << LibraryView::discover << true << true << false << false << true << false
                              << false;
    QTest::newRow("categories") << LibraryView::categories << true << false << true << true << true << false
                                << false;
    QTest::newRow("favorites") << LibraryView::favorites << true << false << false << false << true << false
                               << false;
    QTest::newRow("downloads") << LibraryView::downloads << true << false << false << false << true << false
                               << false;
    QTest::newRow("local") << LibraryView::local << true << false << false << false << true << false << false;
    QTest::newRow("settings") << LibraryView::settings << false << false << false << false << false << false
                              << true;
}

// Combines each view with an error in the state, so a row shows both which controls belong to the
// view and that the banner does not depend on it.
void TestScreensPage::controlsPerView()
{
    QFETCH(LibraryView, view);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f);
    f.controller().changeView(view);
    QTRY_VERIFY(!f.state().loading());
    // A failing store write leaves an error in the state: the banner shows on every view.
    f.breakStore();
    // The chosen setting is incidental; the call is there to make a store write that fails.
    // Starting from the present settings keeps the others as they are.
    await(f.controller().updateSettings(
        settingsWith([](auto& p) { p.fit = QStringLiteral("center"); }, f.state().settings())));
    QVERIFY(f.state().error());

    // The result of find is dereferenced, so these widgets must exist on each view and merely be
    // hidden. isVisible() is also false when a parent is hidden, so hiding a whole row is enough.
    auto shown = [&](const char* name) { return f.find(QString::fromLatin1(name))->isVisible(); };
    QTEST(shown("page.import"), "import");
    QTEST(shown("page.searchBox"), "search");
    QTEST(shown("page.categoryLabel"), "categoryLabel");
    QTEST(shown("page.chips"), "chips");
    QTEST(shown("page.listTitleRow"), "listTitle");
    QVERIFY(shown("page.errorBanner"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.errorText"))->text(), *f.state().error());
    // Error text must not be read as markup, since QLabel would otherwise guess the format from
    // the content.
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.errorText"))->textFormat(), Qt::PlainText);
    QTEST(shown("page.retry"), "retry");
    QFETCH(bool, settings);
    // Tests existence and not visibility: the settings page must be there in its own view and
    // absent in the others.
    QCOMPARE(f.page().settingsPage() != nullptr, settings);
    // Resolution and refresh belong to the two views that load from the API, so the expectation is
    // worked out from the view instead of taking two more columns.
    QCOMPARE(shown("page.resolution"), view == LibraryView::discover || view == LibraryView::categories);
    QCOMPARE(shown("page.refresh"), view == LibraryView::discover || view == LibraryView::categories);
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.title"))->text(), WallpaperPage::pageTitle(f.state()));
    if (view != LibraryView::settings) {
        QCOMPARE(listTitleText(f), WallpaperPage::listTitle(f.state()));
        QCOMPARE(f.find<QLabel>(QStringLiteral("page.count"))->text(),
                 QString::number(f.state().visibleItems().size()) + QStringLiteral(" 张"));
    }
    QVERIFY(!shown("page.progressRow"));
    f.repairStore();
}

// Keeps the API from answering so that one long loading phase spans several actions. The requests
// add up as 1 from settle, 2 refresh, 3 Enter, 4 resolution, 5 the change to categories and 6 the
// chip; a control that wrongly ignored input would leave the count behind.
void TestScreensPage::loadingDisablesOnlyRepeatedLoads()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f);
    auto* searchButton = f.find(QStringLiteral("page.searchButton"));
    auto* refresh = f.find(QStringLiteral("page.refresh"));
    auto* retry = f.find(QStringLiteral("page.retry"));
    QVERIFY(searchButton->isEnabled());
    QVERIFY(refresh->isEnabled());

    // Has to come before the click, or the answer could arrive and enable the buttons again before
    // they are checked.
    f.holdApi();
    click(refresh);
    QTRY_COMPARE(f.apiRequests(), 2);
    QVERIFY(f.state().loading());
    QVERIFY(!searchButton->isEnabled());
    QVERIFY(!refresh->isEnabled());
    // A store failure while the load runs puts up the banner, without "重试": loading cannot mend it.
    f.breakStore();
    await(f.controller().updateSettings(
        settingsWith([](auto& p) { p.fit = QStringLiteral("center"); }, f.state().settings())));
    QVERIFY(f.state().loading());
    QVERIFY(f.find(QStringLiteral("page.errorBanner"))->isVisible());
    QVERIFY(!retry->isVisible());
    f.repairStore();

    // Enter, a resolution and (on categories) a chip still start a new load.
    auto* search = f.find<QLineEdit>(QStringLiteral("page.search"));
    QVERIFY(search->isEnabled());
    search->insert(QStringLiteral("海岸"));
    QTest::keyClick(search, Qt::Key_Return);
    QTRY_COMPARE(f.apiRequests(), 3);
    // The last request is the newest one, so this shows that the typed keyword was sent and not
    // just stored in the state.
    QCOMPARE(
        f.harness.server.requests(QStringLiteral("/api.php")).last().queryValue(QStringLiteral("content")),
        QStringLiteral("海岸"));
    QCOMPARE(f.state().keyword(), QStringLiteral("海岸"));
    QVERIFY(f.state().loading());

    auto* menu = f.find<QMenu>(QStringLiteral("page.resolutionMenu"));
    QVERIFY(f.find(QStringLiteral("page.resolution"))->isEnabled());
    // Triggering the action directly takes the same path as choosing it, without opening a popup
    // that would need closing.
    menu->findChild<QAction*>(QStringLiteral("resolution.2560x1440"))->trigger();
    QTRY_COMPARE(f.apiRequests(), 4);
    QCOMPARE(f.state().settings().resolution(), QStringLiteral("2560x1440"));

    // Entering categories starts a load by itself, so it must be counted before the chip's own
    // request can be told apart.
    f.controller().changeView(LibraryView::categories);
    QTRY_COMPARE(f.apiRequests(), 5);
    auto* chip = f.find(QStringLiteral("chip.anime"));
    QVERIFY(f.state().loading());
    click(chip);
    QTRY_COMPARE(f.apiRequests(), 6);
    QCOMPARE(f.state().category(), QStringLiteral("anime"));

    f.releaseApi();
    QTRY_VERIFY(!f.state().loading());
    QVERIFY(refresh->isEnabled());
}

// Busy and loading are separate conditions: a running wallpaper operation blocks import and next,
// while refresh, navigation and the rotation switch stay usable.
void TestScreensPage::busyDisablesOperations()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    auto* import = f.find(QStringLiteral("page.import"));
    auto* next = f.find(QStringLiteral("sidebar.next"));
    QVERIFY(import->isEnabled());
    QVERIFY(next->isEnabled());
    QVERIFY(!f.find(QStringLiteral("page.progressRow"))->isVisible());

    // Not awaited, because the stalled picture keeps the operation open until the cancel button
    // ends it further down.
    f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
    QTRY_VERIFY(f.state().busy());
    QVERIFY(!import->isEnabled());
    QVERIFY(!next->isEnabled());
    QVERIFY(f.find(QStringLiteral("sidebar.rotationToggle"))->isEnabled());
    QVERIFY(f.find(QStringLiteral("sidebar.favorites"))->isEnabled());
    QVERIFY(f.find(QStringLiteral("page.refresh"))->isEnabled());
    QVERIFY(f.find(QStringLiteral("page.progressRow"))->isVisible());
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.operation"))->text(), QStringLiteral("正在准备壁纸"));
    auto* cancel = f.find<QToolButton>(QStringLiteral("page.cancel"));
    QCOMPARE(cancel->toolTip(), QStringLiteral("取消当前操作"));
    QCOMPARE(cancel->accessibleName(), QStringLiteral("取消当前操作"));

    click(cancel);
    QTRY_VERIFY(!f.state().busy());
    // A cancelled operation reports through the error, not the message, so the banner appears
    // instead of a snack bar notice.
    QCOMPARE(f.state().error(), std::optional<QString>(QStringLiteral("操作已取消。")));
    QVERIFY(!f.find(QStringLiteral("page.progressRow"))->isVisible());
    QVERIFY(f.find(QStringLiteral("page.errorBanner"))->isVisible());
    QVERIFY(import->isEnabled());
    QVERIFY(next->isEnabled());
}

// The search box keeps its text while a library view is open and loses it on entering an online
// view, whether the text had been searched for or only typed.
void TestScreensPage::searchClearedOnReturnToOnlineView()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    auto* search = f.find<QLineEdit>(QStringLiteral("page.search"));
    QCOMPARE(search->maxLength(), 100);
    // Types 20 characters past the limit to show that input stops at 100 instead of being refused
    // as a whole.
    QTest::keyClicks(search, QString(120, QLatin1Char('x')));
    QCOMPARE(search->text().size(), 100);
    // Needed before the next step: the box is full, and insert() would have no room for the
    // keyword.
    search->clear();

    search->insert(QStringLiteral("海岸"));
    click(f.find(QStringLiteral("page.searchButton")));
    QTRY_COMPARE(f.apiRequests(), 2);
    QTRY_VERIFY(!f.state().loading());
    QCOMPARE(listTitleText(f), QStringLiteral("“海岸”"));

    click(f.find(QStringLiteral("sidebar.favorites")));
    QVERIFY(f.state().view() == LibraryView::favorites);
    QCOMPARE(listTitleText(f), QStringLiteral("我的图片"));
    // Leaving for favourites does not clear the box; the clearing belongs to the return.
    QCOMPARE(search->text(), QStringLiteral("海岸"));
    f.controller().changeView(LibraryView::discover);
    QCOMPARE(search->text(), QString());

    // This text is never submitted, and the move goes straight from one online view to the other,
    // yet the box must still be emptied.
    search->insert(QStringLiteral("城市"));
    f.controller().changeView(LibraryView::categories);
    QCOMPARE(search->text(), QString());
    QTRY_VERIFY(!f.state().loading());
}

// Follows the message in the state to the snack bar. The signal count matters as much as the text,
// because it tells a notice that was shown again from one that simply stayed on screen.
void TestScreensPage::messagesReplaceTheSnackBar()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a"), QStringLiteral("b")});
    settle(f);
    SnackBar* bar = f.page().snackBar();
    // Attached after settle, so the count starts at 0 and covers only the loads made below.
    QSignalSpy shown(bar, &SnackBar::messageShown);
    QVERIFY(!bar->isShowing());

    // The same list again: "nothing new".
    await(f.controller().load());
    QCOMPARE(f.state().message(), std::optional<QString>(QStringLiteral("暂时没有新图片，请稍后刷新。")));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(bar->currentText(), QStringLiteral("暂时没有新图片，请稍后刷新。"));
    // A new message replaces the one on screen at once.
    await(f.controller().loadMore());
    QCOMPARE(f.state().message(), std::optional<QString>(QStringLiteral("没有更多壁纸了，请稍后刷新。")));
    QCOMPARE(shown.count(), 2);
    QCOMPARE(bar->currentText(), QStringLiteral("没有更多壁纸了，请稍后刷新。"));
    QVERIFY(bar->queued().isEmpty());
    // A state change that drops the message shows nothing.
    f.controller().changeView(LibraryView::favorites);
    QCOMPARE(shown.count(), 2);
    // Cleared and set again: shown again (reopening discover reloads the same list).
    f.controller().changeView(LibraryView::discover);
    // The text equals the first notice. It counts as new, taking the total from 2 to 3, because
    // the state held no message in between.
    QTRY_VERIFY(!f.state().loading());
    QCOMPARE(shown.count(), 3);
    QCOMPARE(shown.last().first().toString(), QStringLiteral("暂时没有新图片，请稍后刷新。"));
}

// Tests the bar on a bare widget. queueMessage waits its turn, while showMessage takes the place
// of the current text and leaves the waiting ones alone.
void TestScreensPage::snackBarQueuesAndReplaces()
{
    QWidget host;
    host.resize(800, 600);
    // Declared after its parent on purpose: locals are destroyed in reverse order, so the bar
    // leaves the host before the host deletes its children. The other way round, the host would
    // delete an object on the stack.
    SnackBar bar(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(SnackBar::of(&host), &bar);
    auto* inner = new QWidget(&host);
    // Any widget below the host can find the bar, not just the host itself.
    QCOMPARE(SnackBar::of(inner), &bar);
    QCOMPARE(bar.duration(), SnackBar::defaultDuration);
    // Short enough for four messages to run out within the default wait of QTRY_VERIFY. The steps
    // up to that wait do not return to the event loop, so the timer cannot advance the queue under
    // them.
    bar.setDuration(40);

    QSignalSpy shown(&bar, &SnackBar::messageShown);
    bar.queueMessage(QStringLiteral("一"));
    bar.queueMessage(QStringLiteral("二"));
    bar.queueMessage(QStringLiteral("三"));
    QCOMPARE(bar.currentText(), QStringLiteral("一"));
    QCOMPARE(bar.queued(), QStringList({QStringLiteral("二"), QStringLiteral("三")}));
    bar.showMessage(QStringLiteral("新"));
    QCOMPARE(bar.currentText(), QStringLiteral("新"));
    QCOMPARE(bar.queued(), QStringList({QStringLiteral("二"), QStringLiteral("三")}));
    // isShowing() must stay true between queued messages. If it dropped early, the wait would end
    // too soon and the order below would lack its last entries.
    QTRY_VERIFY(!bar.isShowing());
    QStringList order;
    for (const QList<QVariant>& call : std::as_const(shown))
        order.append(call.first().toString());
    // The replaced message is not put back in the queue, so "一" appears once, followed by the one
    // that displaced it and then the two that waited.
    QCOMPARE(order, QStringList({QStringLiteral("一"), QStringLiteral("新"), QStringLiteral("二"),
                                 QStringLiteral("三")}));
    QCOMPARE(bar.currentText(), QString());

    // A notice with markup shows as text, and the bar keeps to the bottom of its host.
    bar.setDuration(100000);
    bar.showMessage(QStringLiteral("<b>粗体</b>"));
    auto* label = bar.findChild<QLabel*>(QStringLiteral("snackBarText"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    host.resize(1000, 700);
    // bottom() is the last pixel inside the bar, so 1 is added to get its edge: a bar ending at
    // pixel 675 has its edge at 676, and a gap of 24 reaches the host's 700.
    QCOMPARE(bar.geometry().bottom() + 1 + 24, 700);
    // Centring in whole pixels can be off by one when the widths do not divide evenly.
    QVERIFY(qAbs(bar.geometry().center().x() - 500) <= 1);
}

// Creates the page directly instead of through settle, which would show it at once and hide the
// stage before the first frame.
void TestScreensPage::initializeOnceAfterFirstFrame()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    WallpaperPage page(f.container().wallpaperProvider());
    page.resize(1280, 800);
    // Gives a wrongly early initialize the chance to run; building, sizing and pending events must
    // not start it.
    QCoreApplication::processEvents();
    QVERIFY(!page.initializeCalled());
    QCOMPARE(f.apiRequests(), 0);

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(page.initializeCalled());
    QTRY_COMPARE(f.apiRequests(), 1);
    QTRY_VERIFY(!f.state().loading());
    page.repaint();
    page.hide();
    page.show();
    page.repaint();
    // Lets a second initialize queued by the repaints or the second show run and send its request,
    // so that the unchanged count of 1 is real evidence.
    drainEvents();
    QVERIFY(!f.state().loading());
    QCOMPARE(f.apiRequests(), 1);
}

void TestScreensPage::chipsAndResolutionMenu()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    // The resolution menu: the six sizes in order, the current one checked when it opens.
    auto* menu = f.find<QMenu>(QStringLiteral("page.resolutionMenu"));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->text());
    QCOMPARE(texts, requestResolutions());
    // Emitted by hand to run the step that sets the check mark on opening, without a real popup.
    emit menu->aboutToShow();
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("resolution.1920x1080"))->isChecked());
    auto* resolution = f.find<QToolButton>(QStringLiteral("page.resolution"));
    QCOMPARE(resolution->toolTip(), QStringLiteral("请求尺寸（以图片实际尺寸为准）"));
    QCOMPARE(resolution->accessibleName(), resolution->toolTip());
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.resolutionText"))->text(), QStringLiteral("1920x1080"));
    menu->findChild<QAction*>(QStringLiteral("resolution.1366x768"))->trigger();
    QTRY_COMPARE(f.apiRequests(), 2);
    QCOMPARE(
        f.harness.server.requests(QStringLiteral("/api.php")).last().queryValue(QStringLiteral("resolution")),
        QStringLiteral("1366x768"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.resolutionText"))->text(), QStringLiteral("1366x768"));
    QTRY_VERIFY(!f.state().loading());

    // Chips: one per category except "全部"; the selected one follows category and keyword.
    f.controller().changeView(LibraryView::categories);
    QTRY_VERIFY(!f.state().loading());
    QVERIFY(!f.find(QStringLiteral("chip.")));
    QList<QPushButton*> chips = f.find(QStringLiteral("page.chips"))->findChildren<QPushButton*>();
    // The entry for all categories has no chip, so the row is one shorter than the category list.
    QCOMPARE(chips.size(), wallpaperCategories().size() - 1);
    auto* nature = f.find<QPushButton>(QStringLiteral("chip.nature"));
    auto* anime = f.find<QPushButton>(QStringLiteral("chip.anime"));
    // Entering categories without choosing one selects "风景", so the label and its chip must agree
    // from the start.
    QCOMPARE(f.find<QLabel>(QStringLiteral("page.categoryLabel"))->text(), QStringLiteral("风景"));
    QVERIFY(nature->isChecked());
    QVERIFY(!anime->isChecked());
    // Counted relative to the present number, so this step does not depend on how many loads came
    // before.
    const int before = f.apiRequests();
    click(anime);
    QTRY_COMPARE(f.apiRequests(), before + 1);
    QCOMPARE(
        f.harness.server.requests(QStringLiteral("/api.php")).last().queryValue(QStringLiteral("category")),
        QStringLiteral("anime"));
    QVERIFY(anime->isChecked());
    QVERIFY(!nature->isChecked());
    // Clicking the selected chip loads again and keeps it selected.
    click(anime);
    // A checkable button normally switches off on a second click, so the page has to set the mark
    // again from the state.
    QVERIFY(anime->isChecked());
    QTRY_VERIFY(!f.state().loading());
    // A keyword in the state selects no chip.
    await(f.controller().load({.keyword = QStringLiteral("猫"), .category = QStringLiteral("anime")}));
    QVERIFY(!anime->isChecked());
    QCOMPARE(listTitleText(f), QStringLiteral("“猫”"));
}

void TestScreensPage::sidebarCountsAndRotation()
{
    ScreensFixture f;
    // Seeded before settle creates the app, so the counts are present from the start.
    f.seed({f.harness.localRecord(QStringLiteral("one"), true, false, false),
            f.harness.localRecord(QStringLiteral("two"), true, true, false),
            f.harness.localRecord(QStringLiteral("three"), false, true, true)});
    f.answerApi({QStringLiteral("a")});
    settle(f);
    QWidget* favorites = f.find(QStringLiteral("sidebar.favorites"));
    QCOMPARE(favorites->property("count"), QVariant(2));
    // An invalid QVariant means that the entry has no count at all, which is different from a
    // count of 0.
    QCOMPARE(f.find(QStringLiteral("sidebar.discover"))->property("count"), QVariant());
    QCOMPARE(f.find(QStringLiteral("sidebar.discover"))->property("current"), QVariant(true));
    // Takes one favourite away, from 2 to 1, so the first library entry has to be one of the
    // favourites; otherwise the count would rise.
    await(f.controller().toggleFavorite(f.state().library().at(0)));
    QCOMPARE(favorites->property("count"), QVariant(1));

    auto* toggle = f.find<QToolButton>(QStringLiteral("sidebar.rotationToggle"));
    auto* status = f.find<QLabel>(QStringLiteral("sidebar.rotationStatus"));
    QCOMPARE(status->text(), QStringLiteral("自动轮换已暂停"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("开启轮换"));
    QCOMPARE(toggle->accessibleName(), QStringLiteral("开启轮换"));
    QCOMPARE(f.find(QStringLiteral("sidebar.next"))->accessibleName(), QStringLiteral("下一张本地壁纸"));
    click(toggle);
    QTRY_VERIFY(f.state().settings().rotationEnabled());
    // The time depends on when the test runs, so the expected text is built from the state,
    // converted to local time as the label shows it.
    QCOMPARE(status->text(), QStringLiteral("自动轮换中 · 下次更换 ") +
                                 f.state().nextChange().toLocalTime().toString(QStringLiteral("HH:mm")));
    QCOMPARE(toggle->toolTip(), QStringLiteral("暂停轮换"));
    QCOMPARE(f.find(QStringLiteral("sidebar.caption"))->isVisible(), true);

    // Entries change the view; the narrow form shows no count.
    click(favorites);
    QVERIFY(f.state().view() == LibraryView::favorites);
    QCOMPARE(favorites->property("current"), QVariant(true));
    f.app().resize(900, 800);
    QTRY_VERIFY(f.page().compact());
    QCOMPARE(favorites->property("count"), QVariant());
}

void TestScreensPage::sidebarCurrentEntryColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<quint32>("colour");
    // Colours are written as 0xAARRGGBB, the layout of QRgb, and spelled out here so that a change
    // in the theme makes the test fail.
    QTest::newRow("light") << false << 0xFFDEEFEBu;
    QTest::newRow("dark") << true << 0xFF005048u;
}

void TestScreensPage::sidebarCurrentEntryColours()
{
    QFETCH(bool, dark);
    QFETCH(quint32, colour);
    ScreensFixture f;
    // The theme is set in the stored settings before the app starts, so the test also covers
    // applying it at startup.
    f.seed({}, {}, settingsWith([dark](auto& p) { p.dark = dark; }));
    f.answerApi({QStringLiteral("a")});
    settle(f);
    QCOMPARE(AppTheme::current().dark(), dark);
    QWidget* sidebar = f.find(QStringLiteral("sidebar"));
    auto colourAt = [sidebar](QWidget* entry) {
        // Samples 6 pixels in from the entry's left edge at half its height. The image covers the
        // whole sidebar, so the point has to be mapped into the sidebar's coordinates.
        const QPoint at = entry->mapTo(sidebar, QPoint(6, entry->height() / 2));
        return sidebar->grab().toImage().pixelColor(at).rgba();
    };
    QWidget* discover = f.find(QStringLiteral("sidebar.discover"));
    QWidget* local = f.find(QStringLiteral("sidebar.local"));
    QCOMPARE(colourAt(discover), colour);
    // The entry that is not current shows the plain surface colour. Checking both entries before
    // and after the change proves that the highlight moves and does not stay behind.
    QCOMPARE(colourAt(local), AppTheme::current().surface().rgba());
    f.controller().changeView(LibraryView::local);
    QCOMPARE(colourAt(local), colour);
    QCOMPARE(colourAt(discover), AppTheme::current().surface().rgba());
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestScreensPage)
#include "test_screens_page.moc"
