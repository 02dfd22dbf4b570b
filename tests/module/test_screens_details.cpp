// The main page's details a user notices: the list title is cut only when it does not fit, the
// search field's label floats above the text, "重试" only where loading again can help, and the
// resolution button looks idle again once its menu has closed.

#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/snack_bar.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace velvane;
using namespace velvane::test;

namespace {

void settle(ScreensFixture& f, QSize size = QSize(1280, 840))
{
    f.app(size);
    QTRY_VERIFY(f.page().initializeCalled());
    QTRY_COMPARE(f.apiRequests(), 1);
    QTRY_VERIFY(!f.state().loading());
}

} // namespace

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
    QCOMPARE(title->text(), QStringLiteral("“") + keyword + QStringLiteral("”"));
    QTRY_COMPARE(title->shownText() != title->text(), cut);
    QCOMPARE(title->isElided(), cut);
    // The count stays right beside the title.
    auto* count = f.find<QLabel>(QStringLiteral("page.count"));
    QVERIFY(count->isVisible());
    QVERIFY(count->geometry().left() >= title->geometry().right());
}

void TestScreensDetails::searchLabelFloatsAboveTheText()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    f.app().activateWindow();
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
    QVERIFY(label->geometry().bottom() <= search->geometry().top() + 2);

    // With text the label stays up after focus leaves; cleared, it comes back down.
    QTest::keyClicks(search, QStringLiteral("sea"));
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

void TestScreensDetails::retryOnlyWhereLoadingAgainHelps()
{
    QFETCH(QString, cause);
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    if (cause == QLatin1String("load")) {
        f.harness.server.route(QStringLiteral("/api.php"), TestResponse::text("busy", 503));
        await(f.controller().load());
    } else if (cause == QLatin1String("cancel")) {
        f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
        QTRY_VERIFY(f.state().busy());
        f.controller().cancelOperation();
        QTRY_VERIFY(!f.state().busy());
    } else if (cause == QLatin1String("next")) {
        await(f.controller().nextWallpaper());
    } else {
        f.breakStore();
        AppSettings::Patch patch;
        patch.fit = QStringLiteral("center");
        await(f.controller().updateSettings(f.state().settings().copyWith(patch)));
        f.repairStore();
    }
    QVERIFY(f.state().error());
    QTRY_VERIFY(f.find(QStringLiteral("page.errorBanner"))->isVisible());
    QTEST(f.find(QStringLiteral("page.retry"))->isVisible(), "retry");
}

void TestScreensDetails::resolutionButtonIdleAfterItsMenu()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f);
    auto* button = f.find<QToolButton>(QStringLiteral("page.resolution"));
    auto* menu = f.find<QMenu>(QStringLiteral("page.resolutionMenu"));
    const QImage idle = button->grab().toImage();

    // The pointer comes onto the button, presses it, and picks the current size again in the menu
    // that opens (the same text keeps the face comparable).
    QAction* chosen =
        menu->findChild<QAction*>(QStringLiteral("resolution.") + f.state().settings().resolution());
    QVERIFY(chosen);
    QTest::mouseMove(button);
    QTRY_VERIFY(button->underMouse());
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
    QTRY_COMPARE(f.apiRequests(), 2);
    QTRY_VERIFY(!f.state().loading());
    QVERIFY(!button->isDown());
    QTRY_VERIFY(!button->underMouse());
    QCOMPARE(button->grab().toImage(), idle);
}

void TestScreensDetails::settingsRowsScrollInsteadOfOverlapping()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    settle(f, QSize(1280, 640));
    f.controller().changeView(LibraryView::settings);
    QTRY_VERIFY(f.find(QStringLiteral("settings.rotationRandom")));
    QWidget* previous = nullptr;
    for (const char* name :
         {"settings.fit", "settings.dark", "settings.closeToTray", "settings.startup",
          "settings.rotationEnabled", "settings.rotationMinutes", "settings.rotationRandom"}) {
        QWidget* row = f.find(QString::fromLatin1(name))->parentWidget();
        QTRY_VERIFY(row->height() >= 64);
        if (previous)
            QVERIFY2(row->geometry().top() >= previous->geometry().bottom(), name);
        previous = row;
    }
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
    const QRect button(loadMore->mapTo(&f.page(), QPoint(0, 0)), loadMore->size());
    QVERIFY2(!bar->geometry().intersects(button), "the snack bar covers 加载更多");
    // Still near the bottom, above the button.
    QVERIFY(bar->geometry().bottom() < button.top());
    QVERIFY(bar->geometry().top() > f.page().height() / 2);
}

QTEST_MAIN(TestScreensDetails)
#include "test_screens_details.moc"
