/*
 * Checks that theme colours reach the palette and style sheet, that icons are drawn from the icon
 * font in the theme's tones, and that animations pause while their window counts as hidden. The
 * applied theme is shared by the whole application: apply() replaces what current() returns, so
 * the tests that switch to dark return to light before they end. The activity tests attach a
 * WindowActivity to the root of a small widget tree and look it up from widgets below. No widget
 * is ever shown; visibility is set by hand through setVisible().
 */
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/window_activity.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <QWidget>

using namespace velvane;

class TestAppTheme : public QObject
{
    Q_OBJECT
private slots:
    void themeColours_data();
    void themeColours();
    void applyMakesThemeCurrent();
    void everyIconNameHasAGlyph();
    void iconDrawsInToneAndDimsWhenDisabled();
    void activityDefaultsToVisible();
    void activityReachesDialogsInsideTheWindow();
    void animationPausesWhileHidden();
};

// Colours are written as 0xAARRGGBB, the form QColor::rgba() returns, so the comparisons cover the
// alpha byte too.
void TestAppTheme::themeColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<quint32>("primary");
    QTest::addColumn<quint32>("surface");
    QTest::addColumn<quint32>("background");
    QTest::addColumn<quint32>("divider");
    QTest::addColumn<quint32>("currentEntry");
    QTest::newRow("light") << false << 0xFF117D71u << 0xFFFFFFFFu << 0xFFF5F7F7u << 0xFFE4E9E7u
                           << 0xFFDEEFEBu;
    QTest::newRow("dark") << true << 0xFF79D6BEu << 0xFF202323u << 0xFF181B1Bu << 0xFF363C3Bu << 0xFF005048u;
}

void TestAppTheme::themeColours()
{
    QFETCH(bool, dark);
    QFETCH(quint32, primary);
    QFETCH(quint32, surface);
    QFETCH(quint32, background);
    QFETCH(quint32, divider);
    QFETCH(quint32, currentEntry);
    // The theme is made but not applied, so these values come from the object itself and the
    // application stays as it was.
    const AppTheme theme = AppTheme::make(dark);
    QCOMPARE(theme.dark(), dark);
    QCOMPARE(theme.primary().rgba(), primary);
    QCOMPARE(theme.surface().rgba(), surface);
    QCOMPARE(theme.pageBackground().rgba(), background);
    QCOMPARE(theme.divider().rgba(), divider);
    QCOMPARE(theme.currentEntryBackground().rgba(), currentEntry);
    // The palette repeats three of the colours: the page background as Window, the surface as Base
    // and the primary colour as Highlight.
    const QPalette palette = theme.palette();
    QCOMPARE(palette.color(QPalette::Window).rgba(), background);
    QCOMPARE(palette.color(QPalette::Base).rgba(), surface);
    QCOMPARE(palette.color(QPalette::Highlight).rgba(), primary);
    QVERIFY(theme.styleSheet().contains(AppTheme::css(theme.primary())));
}

void TestAppTheme::applyMakesThemeCurrent()
{
    // Needs light to be the theme in use at this point, so a test that runs earlier must not leave
    // dark applied.
    QVERIFY(!AppTheme::current().dark());
    AppTheme::make(true).apply();
    QVERIFY(AppTheme::current().dark());
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF181B1Bu);
    QCOMPARE(QApplication::font().families(), AppTheme::fontFamilies());
    // Going back shows that apply() works in both directions and restores light for the tests that
    // follow.
    AppTheme::make(false).apply();
    QVERIFY(!AppTheme::current().dark());
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFFF5F7F7u);
}

void TestAppTheme::everyIconNameHasAGlyph()
{
    // Checked first, because with the font absent Qt would pick a substitute and the glyph checks
    // below would say nothing about the icons.
    QVERIFY2(IconFont::available(), "the Material Icons font must be installed");
    // A raw font looks up glyphs in this one font only, while ordinary text drawing may quietly
    // borrow a missing glyph from another.
    const QRawFont raw = QRawFont::fromFont(IconFont::font(24));
    QVERIFY(raw.isValid());
    for (const QString& name : IconFont::names()) {
        const auto code = IconFont::codepoint(name);
        QVERIFY(code);
        QVERIFY2(raw.supportsCharacter(uint(*code)), qPrintable(name));
    }
    QVERIFY(!IconFont::codepoint(QStringLiteral("no_such_icon")));
}

void TestAppTheme::iconDrawsInToneAndDimsWhenDisabled()
{
    AppTheme::make(false).apply();
    const QIcon icon = materialIcon(QStringLiteral("favorite"), IconTone::favorite);
    // Returns the most opaque pixel, and the first one in row order on a tie. Edge pixels are
    // blended and partly transparent, so the most opaque one shows the plain icon colour. An empty
    // image gives alpha 0.
    auto darkest = [](const QImage& image) {
        QColor best(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > best.alpha())
                    best = c;
            }
        return best;
    };
    const QColor normal = darkest(icon.pixmap(QSize(24, 24)).toImage());
    QCOMPARE(normal.alpha(), 255);
    QCOMPARE(normal.rgb(), QColor::fromRgba(0xFFC34F69).rgb());
    const QColor disabled = darkest(icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage());
    // 97 of 255 is about 38 % opacity. Two steps either way allow for rounding, so 95 to 99 pass.
    QVERIFY2(qAbs(disabled.alpha() - 97) <= 2, qPrintable(QString::number(disabled.alpha())));
    // A standard-tone icon follows the theme in use at paint time.
    const QIcon standard = materialIcon(QStringLiteral("search"));
    QCOMPARE(darkest(standard.pixmap(QSize(24, 24)).toImage()).rgb(),
             AppTheme::make(false).iconColor().rgb());
    // The same QIcon object is drawn again after the switch, so a pixmap kept from the light theme
    // must not be reused.
    AppTheme::make(true).apply();
    QCOMPARE(darkest(standard.pixmap(QSize(24, 24)).toImage()).rgb(), AppTheme::make(true).iconColor().rgb());
    AppTheme::make(false).apply();
}

void TestAppTheme::activityDefaultsToVisible()
{
    QWidget lonely;
    // With no activity attached the lookup gives null, and visibility then falls back to true,
    // also for a null widget.
    QCOMPARE(WindowActivity::of(&lonely), nullptr);
    QVERIFY(WindowActivity::isVisible(&lonely));
    QVERIFY(WindowActivity::isVisible(nullptr));
}

void TestAppTheme::activityReachesDialogsInsideTheWindow()
{
    QWidget root;
    auto* page = new QWidget(&root);
    auto* leaf = new QWidget(page);
    WindowActivity activity;
    activity.attachTo(&root);
    // A dialog is a window of its own, but its parent is inside the tree, so the lookup has to
    // follow parents past the window boundary.
    auto* dialog = new QDialog(leaf);
    QCOMPARE(WindowActivity::of(leaf), &activity);
    QCOMPARE(WindowActivity::of(dialog), &activity);
    QSignalSpy changed(&activity, &WindowActivity::changed);
    activity.setVisible(false);
    // Setting the same value again is silent: two calls give one signal.
    activity.setVisible(false);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!WindowActivity::isVisible(dialog));
    QVERIFY(!WindowActivity::isVisible(leaf));
    {
        // The inner scope destroys the replacement while the widget tree lives on, to show what a
        // lookup finds afterwards.
        WindowActivity replacement;
        replacement.attachTo(&root);
        QCOMPARE(WindowActivity::of(leaf), &replacement);
    }
    // The replaced link is gone and the destroyed replacement leaves nothing behind.
    QCOMPARE(WindowActivity::of(leaf), nullptr);
}

void TestAppTheme::animationPausesWhileHidden()
{
    QWidget root;
    WindowActivity activity;
    activity.attachTo(&root);
    QVariantAnimation running;
    // 100 seconds, long enough that the animation cannot finish by itself during the test.
    running.setDuration(100000);
    running.setStartValue(0.0);
    running.setEndValue(1.0);
    WindowActivity::pauseWhileHidden(&running, &root);
    running.start();
    QCOMPARE(running.state(), QAbstractAnimation::Running);
    activity.setVisible(false);
    QCOMPARE(running.state(), QAbstractAnimation::Paused);
    activity.setVisible(true);
    QCOMPARE(running.state(), QAbstractAnimation::Running);

    // Started while hidden: held until shown. Paused by its owner: stays paused.
    activity.setVisible(false);
    QVariantAnimation late;
    late.setDuration(100000);
    late.setStartValue(0.0);
    late.setEndValue(1.0);
    WindowActivity::pauseWhileHidden(&late, &root);
    // Starting is not refused while hidden: the animation goes to Paused at once and runs when the
    // window is shown.
    late.start();
    QCOMPARE(late.state(), QAbstractAnimation::Paused);
    activity.setVisible(true);
    QCOMPARE(late.state(), QAbstractAnimation::Running);
    // Paused while visible, before the hide, so the show that follows must tell the owner's pause
    // from one made by hiding.
    late.pause();
    activity.setVisible(false);
    activity.setVisible(true);
    QCOMPARE(late.state(), QAbstractAnimation::Paused);
}

QTEST_MAIN(TestAppTheme)
#include "test_app_theme.moc"
