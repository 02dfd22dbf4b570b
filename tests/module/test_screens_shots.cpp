// Every screen rendered offscreen at a fixed size and compared with its reference picture in
// tests/module/screenshots/ (drawn with the fonts scripts/deps installs: Noto Sans CJK and Material
// Icons). A pixel counts as different when one of its channels is off by more than
// `channelTolerance`; a screen passes while at most `maxDifferingShare` of its pixels differ, which
// absorbs glyph edges that a different FreeType build rounds another way and nothing more (a moved
// control, a changed colour or a missing text differs in thousands of pixels).
//
// What was drawn is left as <name>.png in <build>/tests/module/screenshots/ for people to look at; a
// failed comparison adds <name>.diff.png (the differing pixels in red over a faded reference). After a
// deliberate change of the look, VELVANE_UPDATE_SCREENSHOTS=1 writes the new references into the source tree.

#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/settings_page.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/license_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_detail.h"
#include "ui/widgets/wallpaper_gallery.h"
#include "ui/widgets/wallpaper_image.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

constexpr int channelTolerance = 48;
constexpr double maxDifferingShare = 0.0005;

enum class Scene {
    discoverBusy,
    categoriesFailedStore,
    settings,
    preview,
    licence,
    dropDownOpen,
    cardMenu,
    removeConfirmation,
    importProgress,
    serviceFailure,
};

struct Comparison
{
    qsizetype differing = 0;
    qsizetype total = 0;
    QImage difference;
};

// Counts the pixels that differ by more than the tolerance in any channel and draws them in red
// over the faded reference.
Comparison compare(const QImage& reference, const QImage& shot)
{
    Comparison result;
    const QImage a = reference.convertToFormat(QImage::Format_ARGB32);
    const QImage b = shot.convertToFormat(QImage::Format_ARGB32);
    result.difference = QImage(a.size(), QImage::Format_ARGB32);
    result.total = qsizetype(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.difference.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int delta =
                qMax(qMax(qAbs(qRed(ra[x]) - qRed(rb[x])), qAbs(qGreen(ra[x]) - qGreen(rb[x]))),
                     qMax(qAbs(qBlue(ra[x]) - qBlue(rb[x])), qAbs(qAlpha(ra[x]) - qAlpha(rb[x]))));
            if (delta > channelTolerance) {
                ++result.differing;
                out[x] = qRgb(255, 0, 0);
            } else {
                const int grey = 160 + qGray(ra[x]) * 95 / 255;
                out[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return result;
}

// Stops every animation at a fixed point, so a sweeping progress bar or a spinner is drawn the
// same way on every run.
void freezeAnimations(QObject* root)
{
    for (QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
        animation->pause();
        animation->setCurrentTime(0);
    }
}

WallpaperCard* visibleCard(QWidget& root)
{
    for (WallpaperCard* card : root.findChildren<WallpaperCard*>())
        if (card->isVisible())
            return card;
    return nullptr;
}

// Every picture on screen has loaded (or failed), and a loaded one is painted from its copy at the
// view's size: until then it shows the placeholder.
bool picturesSettled(QWidget* root)
{
    for (const WallpaperImage* image : root->findChildren<WallpaperImage*>()) {
        if (!image->isVisible())
            continue;
        if (image->status() == WallpaperImage::Status::loading ||
            (image->status() == WallpaperImage::Status::ready && !image->hasRendition()))
            return false;
    }
    return true;
}

// The window with an open pop-up (a drop-down list, a menu) painted at `at` in window coordinates,
// where it opens on a screen with room for it (the offscreen screen is smaller than the window and
// would push it aside).
QImage grabWithPopup(QWidget& window, QWidget* popup, QPoint at)
{
    QImage shot = window.grab().toImage();
    if (popup) {
        QPainter painter(&shot);
        painter.drawPixmap(at, popup->grab());
    }
    return shot;
}

} // namespace

class TestScreensShots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void screens_data();
    void screens();

private:
    // Compares the shot with its reference (or writes the reference when asked to).
    void check(const QImage& shot);

    QString _artifacts;
    QString _references = QStringLiteral(VELVANE_SCREENSHOT_REFERENCES);
    bool _update = qEnvironmentVariableIntValue("VELVANE_UPDATE_SCREENSHOTS") == 1;
};

void TestScreensShots::initTestCase()
{
    _artifacts = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(_artifacts));
    for (const QString& old : QDir(_artifacts).entryList({QStringLiteral("*.png")}))
        QFile::remove(_artifacts + u'/' + old);
    // The references were drawn with these fonts: the text must come out in the CJK font and the
    // glyphs in the icon font.
    QVERIFY(IconFont::available());
    QCOMPARE(QFontInfo(AppTheme::font()).family(), QStringLiteral("Noto Sans CJK SC"));
    // No pointer over any control.
    QCursor::setPos(5000, 5000);
    // The first window a process builds lays out "导入图片" a few pixels narrower than every later
    // one; one window is built and dropped first, so each screen looks the same whether it runs
    // alone or after others.
    ScreensFixture warmUp;
    warmUp.answerApi({QStringLiteral("a")});
    warmUp.app();
    QTRY_VERIFY(warmUp.apiRequests() == 1 && !warmUp.state().loading());
}

void TestScreensShots::screens_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QSize>("size");
    const QSize wide(1280, 840);
    const QSize compact(960, 760);
    QTest::newRow("main-light-wide") << Scene::discoverBusy << false << wide;
    QTest::newRow("main-dark-wide") << Scene::discoverBusy << true << wide;
    QTest::newRow("main-light-compact") << Scene::categoriesFailedStore << false << compact;
    QTest::newRow("main-dark-compact") << Scene::categoriesFailedStore << true << compact;
    QTest::newRow("settings-light") << Scene::settings << false << QSize(1280, 1340);
    QTest::newRow("settings-dark") << Scene::settings << true << QSize(1280, 1340);
    QTest::newRow("preview-light") << Scene::preview << false << wide;
    QTest::newRow("preview-dark") << Scene::preview << true << wide;
    QTest::newRow("licence-light") << Scene::licence << false << wide;
    QTest::newRow("licence-dark") << Scene::licence << true << wide;
    QTest::newRow("drop-down-light") << Scene::dropDownOpen << false << wide;
    QTest::newRow("drop-down-dark") << Scene::dropDownOpen << true << wide;
    QTest::newRow("card-menu-light") << Scene::cardMenu << false << wide;
    QTest::newRow("remove-confirmation-light") << Scene::removeConfirmation << false << wide;
    QTest::newRow("import-progress-light") << Scene::importProgress << false << wide;
    QTest::newRow("service-failure-light") << Scene::serviceFailure << false << wide;
    QTest::newRow("service-failure-dark") << Scene::serviceFailure << true << wide;
}

void TestScreensShots::screens()
{
    QFETCH(Scene, scene);
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    ScreensFixture f;
    AppSettings::Patch patch;
    patch.dark = dark;
    patch.rotationEnabled = scene == Scene::categoriesFailedStore;
    // A fixed folder: the settings page shows it, so it reads the same on every platform (on Windows,
    // a folder at the root of the current drive).
    patch.downloadDirectory = QStringLiteral("/tmp/velvane-screenshots/downloads");
    QDir().mkpath(*patch.downloadDirectory);
    const Wallpaper local = f.harness.localRecord(QStringLiteral("coast"), true, true, false);
    f.seed({local}, {}, AppSettings().copyWith(patch));
    if (scene == Scene::serviceFailure)
        f.harness.server.route(QStringLiteral("/api.php"), TestResponse::text("unavailable", 503));
    else
        f.answerApi({QStringLiteral("harbour"), QStringLiteral("dunes"), QStringLiteral("forest")});
    f.loginItem->registered = true;
    WallpaperApp& app = f.app(size);
    QTRY_VERIFY(f.apiRequests() == 1 && !f.state().loading());

    // An open pop-up and the control it opens below.
    QWidget* popup = nullptr;
    QWidget* anchor = nullptr;
    switch (scene) {
    case Scene::discoverBusy:
        f.find<QLineEdit>(QStringLiteral("page.search"))->setText(QStringLiteral("海岸"));
        // An operation in the progress row and a message in the snack bar.
        f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
        QTRY_VERIFY(f.state().busy());
        break;
    case Scene::categoriesFailedStore:
        f.controller().changeView(LibraryView::categories);
        f.breakStore();
        await(f.controller().load({.keyword = QString(), .category = QStringLiteral("nature")}));
        f.repairStore();
        QVERIFY(f.state().error());
        break;
    case Scene::settings:
    case Scene::licence:
    case Scene::dropDownOpen:
        f.controller().changeView(LibraryView::settings);
        QTRY_VERIFY(f.find(QStringLiteral("settings.startup")) &&
                    f.find(QStringLiteral("settings.startup"))->isEnabled());
        if (scene == Scene::licence) {
            click(f.find(QStringLiteral("settings.licenses")));
            QTRY_VERIFY(f.find(QStringLiteral("licenseDialog")) &&
                        f.find(QStringLiteral("licenseDialog"))->isVisible());
        }
        if (scene == Scene::dropDownOpen) {
            auto* fit = f.find<QComboBox>(QStringLiteral("settings.fit"));
            fit->showPopup();
            QTRY_VERIFY(fit->view()->isVisible());
            popup = fit->view()->window();
            anchor = fit;
        }
        break;
    case Scene::preview:
        QTRY_VERIFY(picturesSettled(&app));
        WallpaperDetail::open(&f.page(), f.controller(), f.state().visibleItems().first());
        break;
    case Scene::cardMenu:
        f.controller().changeView(LibraryView::local);
        QTRY_VERIFY(visibleCard(app));
        // The local view's actions include "移除记录".
        popup = visibleCard(app)->openMenu();
        QCOMPARE(popup->actions().size(), 3);
        QTRY_VERIFY(popup->isVisible());
        anchor = popup->parentWidget()->findChild<QWidget*>(QStringLiteral("menuButton"));
        break;
    case Scene::removeConfirmation:
        f.controller().changeView(LibraryView::local);
        QTRY_VERIFY(f.page().findChild<WallpaperGallery*>());
        f.page().findChild<WallpaperGallery*>()->confirmRemove(local);
        break;
    case Scene::importProgress:
        f.files->filesGate.closed = true;
        f.controller().importImages();
        QTRY_VERIFY(f.state().busy());
        break;
    case Scene::serviceFailure:
        QVERIFY(f.state().error());
        break;
    }
    // Messages of the set-up go; the one snack bar shown is put up last, so its timer cannot end
    // before the shot.
    f.page().snackBar()->dismiss();
    if (scene == Scene::discoverBusy)
        f.page().snackBar()->showMessage(QStringLiteral("已设置为桌面壁纸。"));
    QTRY_VERIFY(picturesSettled(&app));
    if (QWidget* focused = QApplication::focusWidget(); focused && !qobject_cast<QComboBox*>(focused))
        focused->clearFocus();
    QCoreApplication::processEvents();
    freezeAnimations(&app);
    freezeAnimations(QCoreApplication::instance());
    const QImage shot =
        grabWithPopup(app, popup, anchor ? anchor->mapTo(&app, QPoint(0, anchor->height())) : QPoint());

    if (scene == Scene::dropDownOpen)
        f.find<QComboBox>(QStringLiteral("settings.fit"))->hidePopup();
    else if (popup)
        popup->close();
    if (scene == Scene::importProgress)
        f.files->filesGate.open();
    if (f.state().busy())
        f.controller().cancelOperation();
    QTRY_VERIFY(!f.state().busy());
    check(shot);
}

void TestScreensShots::check(const QImage& shot)
{
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QString reference = _references + u'/' + name + QStringLiteral(".png");
    if (_update) {
        QVERIFY(shot.save(reference));
        return;
    }
    const QString drawn = _artifacts + u'/' + name + QStringLiteral(".png");
    QVERIFY(shot.save(drawn));
    const QImage expected(reference);
    QVERIFY2(!expected.isNull(),
             qPrintable(QStringLiteral("no reference %1; the new picture is %2").arg(reference, drawn)));
    QVERIFY2(expected.size() == shot.size(), qPrintable(QStringLiteral("%1 is %2x%3, the reference %4x%5")
                                                            .arg(drawn)
                                                            .arg(shot.width())
                                                            .arg(shot.height())
                                                            .arg(expected.width())
                                                            .arg(expected.height())));
    const Comparison result = compare(expected, shot);
    const double share = double(result.differing) / double(result.total);
    if (share > maxDifferingShare) {
        const QString difference = _artifacts + u'/' + name + QStringLiteral(".diff.png");
        result.difference.save(difference);
        QFAIL(qPrintable(QStringLiteral("%1 of %2 pixels differ (%3 %, at most %4 %): see %5 and %6")
                             .arg(result.differing)
                             .arg(result.total)
                             .arg(share * 100, 0, 'f', 3)
                             .arg(maxDifferingShare * 100, 0, 'f', 3)
                             .arg(drawn, difference)));
    }
}

QTEST_MAIN(TestScreensShots)
#include "test_screens_shots.moc"
