/*
 * Checks the choice of a wallpaper backend as a table: each row gives environment variables, the
 * programs that can be found and the expected backend name. Both inputs are passed to
 * chooseWallpaperBackend as arguments, so the rows describe desktops that need not be installed.
 * choice_data fills the table and QTest runs choice once for each row.
 */
#include "host/linux/wallpaper_backend.h"

#include <QTest>

using namespace velvane;

class TestBackendChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
};

void TestBackendChoice::choice_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value entries
    QTest::addColumn<QStringList>("programs");    // what is on PATH
    QTest::addColumn<QString>("backend");

    // The full set makes several backends possible at once, so a row that uses it tests the
    // priority between them and not just what is installed.
    const QStringList all{QStringLiteral("gsettings"), QStringLiteral("xfconf-query"),
                          QStringLiteral("swaymsg"), QStringLiteral("feh")};
    const auto env = [](std::initializer_list<const char*> entries) {
        QStringList list;
        for (const char* e : entries)
            list << QString::fromUtf8(e);
        return list;
    };

    QTest::newRow("GNOME") << env({"XDG_CURRENT_DESKTOP=GNOME", "DISPLAY=:0"}) << all << "gnome";
    // XDG_CURRENT_DESKTOP is a list separated by colons; the unknown entry "ubuntu" has to be
    // passed over to reach GNOME.
    QTest::newRow("Ubuntu") << env({"XDG_CURRENT_DESKTOP=ubuntu:GNOME", "WAYLAND_DISPLAY=wayland-0"}) << all
                            << "gnome";
    QTest::newRow("GNOME Classic") << env({"XDG_CURRENT_DESKTOP=GNOME-Classic:GNOME"}) << all << "gnome";
    QTest::newRow("Unity") << env({"XDG_CURRENT_DESKTOP=Unity"}) << all << "gnome";
    QTest::newRow("Budgie") << env({"XDG_CURRENT_DESKTOP=Budgie:GNOME"}) << all << "gnome";
    QTest::newRow("lower case") << env({"XDG_CURRENT_DESKTOP=gnome"}) << all << "gnome";
    // A recognised desktop without its tool gives "none" although feh and a display are there: feh
    // is not a fallback for a known desktop. The XFCE and sway rows below expect the same.
    QTest::newRow("GNOME without gsettings")
        << env({"XDG_CURRENT_DESKTOP=GNOME", "DISPLAY=:0"}) << QStringList{QStringLiteral("feh")} << "none";
    QTest::newRow("Cinnamon") << env({"XDG_CURRENT_DESKTOP=X-Cinnamon"}) << all << "cinnamon";
    QTest::newRow("MATE") << env({"XDG_CURRENT_DESKTOP=MATE", "DISPLAY=:0"}) << all << "mate";
    // The empty program list shows that Plasma is chosen without any of the listed tools.
    QTest::newRow("Plasma 5") << env({"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"}) << QStringList()
                              << "plasma";
    QTest::newRow("Plasma 6") << env({"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=6", "DISPLAY=:0"})
                              << all << "plasma";
    // The desktop name may be missing; the session version alone is then enough, as SWAYSOCK is
    // for sway below.
    QTest::newRow("KDE by session version")
        << env({"KDE_SESSION_VERSION=6", "DISPLAY=:0"}) << all << "plasma";
    QTest::newRow("XFCE") << env({"XDG_CURRENT_DESKTOP=XFCE", "DISPLAY=:0"}) << all << "xfce";
    QTest::newRow("XFCE without xfconf-query")
        << env({"XDG_CURRENT_DESKTOP=XFCE", "DISPLAY=:0"}) << QStringList{QStringLiteral("feh")} << "none";
    QTest::newRow("sway") << env({"XDG_CURRENT_DESKTOP=sway", "SWAYSOCK=/run/sway.sock"}) << all << "sway";
    // The socket has to win over both display variables, which alone would lead to "feh" or
    // "none".
    QTest::newRow("sway by socket") << env({"SWAYSOCK=/run/sway.sock", "DISPLAY=:0",
                                            "WAYLAND_DISPLAY=wayland-1"})
                                    << all << "sway";
    QTest::newRow("sway without swaymsg")
        << env({"SWAYSOCK=/run/sway.sock", "DISPLAY=:0"}) << QStringList{QStringLiteral("feh")} << "none";
    // Foo is unknown, and MATE stands before GNOME, so the order of the list decides.
    QTest::newRow("first known desktop wins") << env({"XDG_CURRENT_DESKTOP=Foo:MATE:GNOME"}) << all << "mate";
    QTest::newRow("other X11") << env({"XDG_CURRENT_DESKTOP=i3", "DISPLAY=:1"}) << all << "feh";
    QTest::newRow("bare X11") << env({"DISPLAY=:1"}) << all << "feh";
    QTest::newRow("X11 without feh") << env({"DISPLAY=:1"}) << QStringList{QStringLiteral("gsettings")}
                                     << "none";
    // DISPLAY is also set under Wayland, for X11 programs. Either WAYLAND_DISPLAY or the session
    // type in the next row must therefore rule out feh.
    QTest::newRow("other Wayland") << env({"XDG_CURRENT_DESKTOP=Hyprland", "DISPLAY=:1", "WAYLAND_DISPLAY=w"})
                                   << all << "none";
    QTest::newRow("Wayland session type") << env({"DISPLAY=:1", "XDG_SESSION_TYPE=wayland"}) << all << "none";
    QTest::newRow("nothing") << QStringList() << all << "none";
}

void TestBackendChoice::choice()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, programs);
    QFETCH(QString, backend);

    QProcessEnvironment env;
    // Only the first equals sign separates, so a value may contain more of them: "A=b=c" gives the
    // name "A" and the value "b=c".
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const auto onPath = [&](const QString& program) { return programs.contains(program); };
    QCOMPARE(wallpaperBackendName(chooseWallpaperBackend(env, onPath)), backend);
}

QTEST_MAIN(TestBackendChoice)
#include "test_backend_choice.moc"
