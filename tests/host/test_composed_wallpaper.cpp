/*
 * Sets wallpapers through the real LinuxDesktopPlatform and reads back what the desktop would
 * show. initTestCase draws the source pictures once; each row then describes a desktop, its
 * screens and the pictures for them, with points to probe in the composed file. composedRegions
 * gives the platform and the gsettings tool the same private environment, so that what one writes
 * the other can read. It then finds the composed file through the settings, compares its colours,
 * and sets the same wallpapers again to check that the file is replaced.
 */
#include "host/linux/linux_desktop_platform.h"
#include "tests/host/desktop_session.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace velvane;
using namespace velvane::test;

using Layout = QList<ScreenArea>;
using Items = QList<std::tuple<QString, const char*, int>>; // screen, picture name, position

// GNOME, Cinnamon and MATE have no picture per monitor: the platform composes one over all
// screens and sets it spanned, in the real gsettings keyfile.
class TestComposedWallpaper : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before the rows, and a skip in it skips the whole test.
    void initTestCase();
    void composedRegions_data();
    void composedRegions();

private:
    QString get(const QProcessEnvironment& env, const QString& schema, const QString& key) const;

    // Holds the source pictures for all rows and is deleted with the test object; each row keeps
    // its settings and composed files in a directory of its own.
    QTemporaryDir _dir;
    QHash<QString, QString> _pictures;
};

void TestComposedWallpaper::initTestCase()
{
    if (const QString missing = missingProgram({QStringLiteral("gsettings")}); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(_dir.isValid());
    const QList<std::pair<QString, QImage>> pictures{
        {QStringLiteral("red"), bands(QSize(64, 48), {QStringLiteral("red")})},
        {QStringLiteral("blue"), bands(QSize(64, 48), {QStringLiteral("blue")})},
        {QStringLiteral("rgb"),
         bands(QSize(300, 100), {QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("blue")})},
        {QStringLiteral("gm"), bands(QSize(700, 300), {QStringLiteral("lime"), QStringLiteral("magenta")})}};
    for (const auto& [name, image] : pictures) {
        // The space in the name checks that paths survive being passed on to the platform.
        const QString path = _dir.filePath(name + QStringLiteral(" picture.png"));
        QVERIFY(image.save(path));
        _pictures.insert(name, path);
    }
}

QString TestComposedWallpaper::get(const QProcessEnvironment& env, const QString& schema,
                                   const QString& key) const
{
    const auto value = runTool(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}, env);
    QString text = QString::fromUtf8(value.value_or(QByteArray("<failed>"))).trimmed();
    // gsettings prints a string in single quotes, as in 'spanned', and they are removed for the
    // comparison. The "<failed>" text has none and stays as it is, so a failed read shows up in
    // the failed check.
    if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'')
        text = text.mid(1, text.size() - 2);
    return text;
}

void TestComposedWallpaper::composedRegions_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<Layout>("screens");
    QTest::addColumn<bool>("span");
    QTest::addColumn<Items>("items");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QList<QPoint>>("points"); // in the composed picture
    QTest::addColumn<QString>("colours");

    // The positions travel through the table as integers and are turned back into the enum in
    // composedRegions.
    const int fill = int(WallpaperPosition::Fill), fit = int(WallpaperPosition::Fit);
    const int stretch = int(WallpaperPosition::Stretch), center = int(WallpaperPosition::Center);
    const QString a = QStringLiteral("A"), b = QStringLiteral("B");

    // B is smaller and lower; the wide picture fits into it with black above and below.
    QTest::newRow("mixed sizes") << "GNOME"
                                 << Layout{{a, QRect(0, 0, 400, 300), 1}, {b, QRect(400, 50, 300, 200), 1}}
                                 << false << Items{{a, "red", fill}, {b, "rgb", fit}} << QSize(700, 300)
                                 << QList<QPoint>{{200, 150}, {450, 150}, {550, 150},
                                                  {650, 150}, {550, 60},  {550, 20}}
                                 << "rrgbkk";
    // A portrait screen filled with the wide picture shows only its middle third.
    QTest::newRow("portrait") << "X-Cinnamon"
                              << Layout{{a, QRect(0, 0, 300, 400), 1}, {b, QRect(300, 0, 400, 300), 1}}
                              << false << Items{{a, "rgb", fill}, {b, "rgb", stretch}} << QSize(700, 400)
                              << QList<QPoint>{{150, 200}, {10, 10},   {290, 390}, {350, 150},
                                               {500, 150}, {650, 150}, {500, 350}}
                              << "gggrgbk";
    // The canvas starts at the top left corner of the whole layout, here (-400, -100), so A moves
    // to (0, 0) and B to (400, 100). The point (550, 50) lies above B and is black, while (395,
    // 295) and (405, 105) lie just inside the facing corners of A and B.
    QTest::newRow("negative origin")
        << "MATE" << Layout{{a, QRect(-400, -100, 400, 300), 1}, {b, QRect(0, 0, 300, 200), 1}} << false
        << Items{{a, "red", fill}, {b, "blue", fill}} << QSize(700, 300)
        << QList<QPoint>{{200, 150}, {550, 200}, {550, 50}, {395, 295}, {405, 105}} << "rbkrb";
    // B is 200 × 150 in the layout at scale 2: the picture is drawn at twice the size so B gets
    // all its pixels, and B's centred picture keeps its own 300 × 100.
    QTest::newRow("scale 2") << "GNOME"
                             << Layout{{a, QRect(0, 0, 400, 300), 1}, {b, QRect(400, 0, 200, 150), 2}}
                             << false << Items{{a, "red", fill}, {b, "rgb", center}} << QSize(1200, 600)
                             << QList<QPoint>{{400, 300},  {900, 150}, {1000, 150},
                                              {1100, 150}, {1000, 50}, {1000, 450}}
                             << "rrgbkk";
    // One screen named: the other stays black until it has a picture.
    QTest::newRow("one screen") << "GNOME"
                                << Layout{{a, QRect(0, 0, 400, 300), 1}, {b, QRect(400, 0, 300, 300), 1}}
                                << false << Items{{b, "blue", fill}} << QSize(700, 300)
                                << QList<QPoint>{{200, 150}, {550, 150}} << "kb";
    // A span lays the picture over the whole desktop: green over A, magenta over B.
    QTest::newRow("span") << "GNOME" << Layout{{a, QRect(0, 0, 350, 300), 1}, {b, QRect(350, 0, 350, 200), 1}}
                          << true << Items{{QString(), "gm", fill}} << QSize(700, 300)
                          << QList<QPoint>{{10, 10}, {340, 290}, {360, 10}, {690, 190}, {690, 290}}
                          << "ggmmk";
}

void TestComposedWallpaper::composedRegions()
{
    // The names and types here must match the columns declared in composedRegions_data; QTest
    // looks them up by name when the row runs.
    QFETCH(QString, desktop);
    QFETCH(Layout, screens);
    QFETCH(bool, span);
    QFETCH(Items, items);
    QFETCH(QSize, canvas);
    QFETCH(QList<QPoint>, points);
    QFETCH(QString, colours);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The keyfile backend stores settings in a file below XDG_CONFIG_HOME, here a fresh directory.
    // Without it, or with the session bus left in place, the test could change the wallpaper of
    // the person running it.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    LinuxDesktopPlatform::Options options;
    options.environment = env;
    options.linkDirectory = home.filePath(QStringLiteral("links"));
    // The screens come from the row, so no monitor or display server has to match the layout.
    options.screens = [screens] { return screens; };
    LinuxDesktopPlatform platform(options);
    std::vector<MonitorWallpaper> wallpapers;
    // In the span row the screen name is empty, because the picture belongs to the whole desktop.
    for (const auto& [screen, picture, position] : items)
        wallpapers.push_back(screenPicture(screen, _pictures.value(QString::fromLatin1(picture)),
                                           WallpaperPosition(position)));
    const PlatformOutcome outcome =
        setWallpapers(platform, span ? WallpaperLayout::Span : WallpaperLayout::Screens, wallpapers);
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));

    // The schema has to match the desktop named in the environment; every desktop other than MATE
    // and Cinnamon in the table is GNOME.
    const QString schema = desktop == u"MATE"         ? QStringLiteral("org.mate.background")
                           : desktop == u"X-Cinnamon" ? QStringLiteral("org.cinnamon.desktop.background")
                                                      : QStringLiteral("org.gnome.desktop.background");
    QCOMPARE(get(env, schema, QStringLiteral("picture-options")), QStringLiteral("spanned"));
    // MATE stores a plain path, the other two a file URI. Going through QUrl also decodes escaped
    // characters, so the result can be opened as a file.
    const QString file = desktop == u"MATE"
                             ? get(env, schema, QStringLiteral("picture-filename"))
                             : QUrl(get(env, schema, QStringLiteral("picture-uri"))).toLocalFile();
    // The setting must point to a picture made by the platform and not to one of the source
    // pictures.
    QVERIFY2(file.startsWith(options.linkDirectory), qPrintable(file));
    // GNOME has a second key for its dark style; if it differed, the wallpaper would change with
    // the style.
    if (desktop == u"GNOME")
        QCOMPARE(get(env, schema, QStringLiteral("picture-uri-dark")),
                 get(env, schema, QStringLiteral("picture-uri")));
    const QImage composed(file);
    // The size is compared first, since the points only make sense on the expected canvas; a point
    // outside it would give '-' in the letters.
    QCOMPARE(composed.size(), canvas);
    QCOMPARE(colourNames(composed, points), colours);

    // The next set is a new file (the desktop would keep showing a cached one), and the old goes.
    const PlatformOutcome again =
        setWallpapers(platform, span ? WallpaperLayout::Span : WallpaperLayout::Screens, wallpapers);
    QVERIFY(again.ok);
    const QString next = desktop == u"MATE"
                             ? get(env, schema, QStringLiteral("picture-filename"))
                             : QUrl(get(env, schema, QStringLiteral("picture-uri"))).toLocalFile();
    QVERIFY(next != file);
    QVERIFY(QFile::exists(next));
    // The old file may go only after the answer has come, so this check is repeated while the
    // event loop runs, until it holds or the time for it is up.
    QTRY_VERIFY(!QFile::exists(file));
}

QTEST_MAIN(TestComposedWallpaper)
#include "test_composed_wallpaper.moc"
