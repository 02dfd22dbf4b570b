// "设为桌面壁纸" with several screens: the choices on the card and in the preview, and the
// "当前壁纸" mark per screen.

#include "tests/module/screens_desk.h"
#include "ui/image_cache.h"
#include "ui/settings_page.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/screen_choice_menu.h"
#include "ui/widgets/switch_button.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_detail.h"
#include "ui/widgets/wallpaper_gallery.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace velvane;
using namespace velvane::test;

namespace {

// Reduces choices to their visible text, in order, so that QCOMPARE can print the difference as
// strings. No choices give an empty list, which is what the one-screen row expects.
QStringList labels(const QList<ScreenChoice>& choices)
{
    QStringList result;
    for (const ScreenChoice& choice : choices)
        result.append(choice.label);
    return result;
}

// The menu that `press` pops up under `button`, once it is there.
QMenu* choicesUnder(QWidget* button)
{
    // Returned to the caller after the wait, so it has to live outside the lambda that fills it.
    QMenu* menu = nullptr;
    // A failing QTRY_VERIFY leaves its function with a plain return, which does not compile where
    // a pointer is returned. The void lambda takes that return; a timeout is recorded as a
    // failure, but only the lambda ends.
    [&] {
        QTRY_VERIFY((menu = button->findChild<QMenu*>(QStringLiteral("screenChoiceMenu"))) &&
                    menu->isVisible());
    }();
    return menu;
}

// Picks an entry by its object name, such as "screen:HDMI-1", the same key the action carries as
// its data. Triggering an action from code does not close the popup, hence the explicit close.
void choose(QMenu* menu, const QString& key)
{
    QAction* action = menu->findChild<QAction*>(key);
    // On failure this leaves only the helper; the calling test runs on to its next check.
    QVERIFY2(action, qPrintable(key));
    action->trigger();
    menu->close();
}

} // namespace

class TestScreenChoices : public QObject
{
    Q_OBJECT

private slots:
    // Sizes are given in logical pixels, while the labels show physical ones: 1440 × 900 at scale
    // 2 becomes 2880 × 1800, and the second screen keeps 1080 × 1920. The two entries for all
    // screens enclose the single ones.
    void choicesForTheAttachedScreens_data()
    {
        QTest::addColumn<QList<ScreenDescription>>("screens");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("one screen: no choice") << QList<ScreenDescription>{FakeScreenInfo::screen(
                                                      QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080))}
                                               << QStringList();
        QTest::newRow("two screens, one at scale 2")
            << QList<ScreenDescription>{FakeScreenInfo::screen(QStringLiteral("eDP-1"),
                                                               QRect(0, 0, 1440, 900), {}, 2.0),
                                        FakeScreenInfo::screen(QStringLiteral("DP-2"),
                                                               QRect(1440, 0, 1080, 1920))}
            << QStringList{QStringLiteral("所有显示器"), QStringLiteral("eDP-1 · 2880 × 1800"),
                           QStringLiteral("DP-2 · 1080 × 1920"), QStringLiteral("跨越所有显示器")};
    }
    void choicesForTheAttachedScreens()
    {
        QFETCH(QList<ScreenDescription>, screens);
        QFETCH(QStringList, labels);
        // The leading :: is needed because the fetched column `labels` hides the function of that
        // name.
        QCOMPARE(::labels(screenChoices(screens)), labels);
    }

    // Sets one picture on a single screen from its card, then spans the other from the preview,
    // checking each time what was asked of the desktop and which card carries the mark.
    void cardOffersTheScreensAndMarksWhereThePictureIs()
    {
        ScreensDesk d;
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), true, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), true, false, false);
        d.h.seed({a, b});
        WallpaperController& controller = d.controller();
        controller.changeView(LibraryView::favorites);
        ImageCache cache(d.h.home() + QStringLiteral("/image-cache"));
        QWidget window;
        auto* gallery = new WallpaperGallery(controller, &window, &cache);
        window.resize(900, 600);
        gallery->setGeometry(0, 0, 900, 600);
        window.show();
        // The gallery shows the state it is handed through render, so the test passes on every
        // change. With the gallery as context object the connection ends when the gallery is
        // destroyed.
        connect(&controller, &WallpaperController::stateChanged, gallery,
                [gallery, &controller] { gallery->render(controller.state()); });
        // The view was changed before the connection existed, so the first state is rendered by
        // hand.
        gallery->render(controller.state());

        WallpaperCard* card = gallery->grid()->cardFor(a.id());
        QVERIFY(card);
        auto* use = card->findChild<QToolButton*>(QStringLiteral("useButton"));
        QTest::mouseClick(use, Qt::LeftButton);
        QMenu* menu = choicesUnder(use);
        QStringList keys;
        for (QAction* action : menu->actions())
            keys.append(action->data().toString());
        QCOMPARE(keys, (QStringList{QStringLiteral("allScreens"), QStringLiteral("screen:DP-1"),
                                    QStringLiteral("screen:HDMI-1"), QStringLiteral("spanScreens")}));
        choose(menu, QStringLiteral("screen:HDMI-1"));
        // Both conditions matter: the picture must have become the current one and the operation
        // must have ended before the recorded calls are compared.
        QTRY_VERIFY(controller.state().currentId() == a.id() && !controller.state().busy());
        // Only the chosen screen is named. Taking the calls also empties the record, so the later
        // comparison sees the span call alone.
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens HDMI-1=a fill")});

        // Looked up again, so that the check does not depend on the card surviving the renders in
        // between.
        card = gallery->grid()->cardFor(a.id());
        QCOMPARE(card->currentMark(), QStringLiteral("当前壁纸 · HDMI-1"));
        QCOMPARE(card->findChild<QWidget*>(QStringLiteral("currentBadge"))->accessibleName(),
                 QStringLiteral("当前壁纸 · HDMI-1"));
        QVERIFY(!gallery->grid()->cardFor(b.id())->isCurrent());

        // The preview offers the same; spanning puts one mark back.
        gallery->openPreview(b);
        auto* detail = gallery->preview()->findChild<WallpaperDetail*>();
        QVERIFY(detail);
        auto* previewUse = detail->findChild<QPushButton*>(QStringLiteral("previewUseButton"));
        QTest::mouseClick(previewUse, Qt::LeftButton);
        choose(choicesUnder(previewUse), QStringLiteral("spanScreens"));
        QTRY_VERIFY(controller.state().currentId() == b.id() && !controller.state().busy());
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("span b fill")});
        gallery->preview()->reject();
        // One picture across all screens needs no screen name, so the mark is the bare text again.
        QCOMPARE(gallery->grid()->cardFor(b.id())->currentMark(), QStringLiteral("当前壁纸"));
        QVERIFY(!gallery->grid()->cardFor(a.id())->isCurrent());
    }

    void withOneScreenTheButtonSetsAtOnce()
    {
        // Replaces the default pair of screens, DP-1 and HDMI-1, with a single one, for which
        // screenChoices gives no entries.
        ScreensDesk d({FakeScreenInfo::screen(QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080))});
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), true, false, false);
        d.h.seed({a});
        WallpaperController& controller = d.controller();
        auto* detail = new WallpaperDetail(controller, a);
        // The widget has no parent, so this pointer deletes it. Declared after the desk, it goes
        // first, while the controller it refers to still exists.
        std::unique_ptr<WallpaperDetail> owner(detail);
        detail->show();
        QTest::mouseClick(detail->findChild<QPushButton*>(QStringLiteral("previewUseButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(controller.state().currentId() == a.id() && !controller.state().busy());
        // Checked once the picture is set, so a menu that came up late would be found too.
        QVERIFY(!detail->findChild<QMenu*>(QStringLiteral("screenChoiceMenu")));
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("all a fill")});
    }

    void rotationOffersAPicturePerScreenWithSeveralScreens()
    {
        ScreensDesk d;
        d.controller();
        SettingsPage page(d.controller());
        page.resize(900, 1400);
        page.show();
        auto* perScreen = page.findChild<SwitchButton*>(QStringLiteral("settings.rotationPerScreen"));
        // Visibility is part of the precondition: with two screens the switch is offered, and it
        // starts switched off.
        QVERIFY(perScreen && perScreen->isVisible() && !perScreen->isChecked());
        perScreen->click();
        // The state holds the new setting as soon as the click returns; the switch's own position
        // and the stored copy may follow later, so those two are waited for.
        QVERIFY(d.controller().state().settings().rotationPerScreen());
        QTRY_VERIFY(perScreen->isChecked());
        QTRY_VERIFY(d.h.stored().settings().rotationPerScreen());

        // Down to one screen, the choice has nothing to choose between.
        d.screens->setScreens({d.screens->attached.first()});
        // Lets the change of screens take effect before the switch is expected to disappear.
        d.settle();
        QTRY_VERIFY(!perScreen->isVisible());
    }
};

QTEST_MAIN(TestScreenChoices)
#include "test_screen_choices.moc"
