// Renders the main page (light and dark, wide and compact) and the settings page to PNG files in
// <build>/tests/module/screenshots, for people to look at.

#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/snack_bar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

class TestScreensShots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void mainAndSettingsPages_data();
    void mainAndSettingsPages();

private:
    QString _directory;
};

void TestScreensShots::initTestCase()
{
    _directory = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(_directory));
    // The interface text must come out in the CJK font and the glyphs in the icon font.
    QVERIFY(IconFont::available());
    QCOMPARE(QFontInfo(AppTheme::font()).family(), QStringLiteral("Noto Sans CJK SC"));
}

void TestScreensShots::mainAndSettingsPages_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<LibraryView>("view");
    QTest::newRow("main-light-wide") << false << QSize(1280, 840) << LibraryView::discover;
    QTest::newRow("main-dark-wide") << true << QSize(1280, 840) << LibraryView::discover;
    QTest::newRow("main-light-compact") << false << QSize(960, 760) << LibraryView::categories;
    QTest::newRow("main-dark-compact") << true << QSize(960, 760) << LibraryView::categories;
    QTest::newRow("settings-light") << false << QSize(1280, 1340) << LibraryView::settings;
    QTest::newRow("settings-dark") << true << QSize(1280, 1340) << LibraryView::settings;
}

void TestScreensShots::mainAndSettingsPages()
{
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    QFETCH(LibraryView, view);
    ScreensFixture f;
    AppSettings::Patch patch;
    patch.dark = dark;
    patch.rotationEnabled = view == LibraryView::categories;
    f.seed({f.harness.localRecord(QStringLiteral("coast"), true, false, false)}, {},
           AppSettings().copyWith(patch));
    f.answerApi({QStringLiteral("harbour"), QStringLiteral("dunes"), QStringLiteral("forest")});
    f.loginItem->registered = true;
    WallpaperApp& app = f.app(size);
    QTRY_VERIFY(f.apiRequests() == 1 && !f.state().loading());
    f.controller().changeView(view);
    QTRY_VERIFY(!f.state().loading());
    if (view == LibraryView::discover) {
        f.find<QLineEdit>(QStringLiteral("page.search"))->setText(QStringLiteral("海岸"));
        // A failure in the banner and an operation in the progress row.
        f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
        QTRY_VERIFY(f.state().busy());
        f.page().snackBar()->showMessage(QStringLiteral("已设置为桌面壁纸。"));
    }
    if (view == LibraryView::categories) {
        f.breakStore();
        await(f.controller().load({.keyword = QString(), .category = QStringLiteral("nature")}));
        f.repairStore();
    }
    if (view == LibraryView::settings)
        QTRY_VERIFY(f.find(QStringLiteral("settings.startup"))->isEnabled());
    QTest::qWait(80);
    const QString path =
        _directory + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    QVERIFY(app.grab().save(path));
    if (f.state().busy())
        f.controller().cancelOperation();
    QTRY_VERIFY(!f.state().busy());
}

QTEST_MAIN(TestScreensShots)
#include "test_screens_shots.moc"
