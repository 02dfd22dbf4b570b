// "更换后运行": the command after each successful set, as an argument list, and its failures.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

// A script that appends each of its arguments as a line of `log`.
QString recorder(const ControllerHarness& h, const QString& log)
{
    QString path = h.home() + QStringLiteral("/record args.sh");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + log.toUtf8() + "\"; done\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestAfterChange : public QObject
{
    Q_OBJECT
private slots:
    void runsTheCommandWithThePictureAfterASet()
    {
#ifndef Q_OS_UNIX
        QSKIP("The recording command is a shell script.");
#endif
        ControllerHarness h;
        const Wallpaper a = h.localRecord(QStringLiteral("a"), true, false, false);
        const QString log = h.home() + QStringLiteral("/log");
        // Double quotes group words; a ";" or "$(…)" is only text, as no shell reads the command.
        const QString command =
            u'"' + recorder(h, log) + QStringLiteral("\" --mode \"two words\" ; \"$(touch pwned)\"");
        h.seed({a}, {}, AppSettings().copyWith({.afterChange = command}));
        WallpaperController& c = h.controller();

        await(c.useWallpaper(a, {.export_ = true}));
        await(c.useWallpaper(a));
        QTRY_COMPARE(lines(log).size(), 5);
        QCOMPARE(lines(log),
                 (QStringList{QStringLiteral("--mode"), QStringLiteral("two words"), QStringLiteral(";"),
                              QStringLiteral("$(touch pwned)"), *h.state().resolve(a).localPath()}));
        QVERIFY(!QFile::exists(h.home() + QStringLiteral("/pwned")));
        QCOMPARE(h.state().error(), std::nullopt);
    }

    void aFailingCommandIsShownOnceAndRotationGoesOn_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/velvane-hook");
        QTest::newRow("not on the path") << QStringLiteral("velvane-no-such-hook");
        QTest::newRow("ends with an error") << QStringLiteral("false");
    }

    void aFailingCommandIsShownOnceAndRotationGoesOn()
    {
        QFETCH(QString, command);
        ControllerHarness h;
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("a"), true, false, false),
                                   h.localRecord(QStringLiteral("b"), true, false, false)};
        h.seed(all, {}, AppSettings().copyWith({.rotationEnabled = true, .afterChange = command}));
        WallpaperController& c = h.controller();

        await(c.nextWallpaper());
        // The set itself worked, as its answer to a command line says; the command's failure follows.
        QCOMPARE(h.state().error(), std::nullopt);
        QTRY_VERIFY(h.state().error() && h.state().error()->contains(QStringLiteral("更换后运行")));
        QVERIFY(c.isRotationRunning());
        // The next set works; the same failure is not shown again.
        await(c.nextWallpaper());
        QCOMPARE(h.desktop->wallpapers.size(), 2);
        QCOMPARE(h.state().message(), QStringLiteral("已设置为桌面壁纸。"));
        QVERIFY(c.isRotationRunning());
        // Once the second run is over, its failure has not come back.
        QTRY_VERIFY(c.findChildren<QProcess*>().isEmpty());
        QCOMPARE(h.state().error(), std::nullopt);
    }
};

QTEST_MAIN(TestAfterChange)
#include "test_after_change.moc"
