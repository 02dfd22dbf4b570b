/*
 * Stands in for a real desktop in tests of code that talks to a DesktopPlatform. Each request adds
 * a line to one shared list, so a test can check both the arguments and the order across all kinds
 * of request. The answer is taken from the public fields and passed to _answer, which calls back
 * at once or through a timer.
 */
#pragma once

#include "host/desktop_platform.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace velvane::test {

// A desktop platform that records what it is asked and answers as told, at once or from the event
// loop.
class RecordingPlatform : public DesktopPlatform
{
public:
    // A path that is not entered here is reported as Missing.
    QMap<QString, PathKind> kinds;
    PlatformOutcome openPathOutcome;
    PlatformOutcome openUrlOutcome;
    PlatformOutcome wallpaperOutcome;
    bool answerLater = false;
    // Makes setWallpaper record the request and never call back, like a desktop that hangs.
    // setWallpapers does not look at it.
    bool dropWallpaper = false;
    QStringList calls;

    void pathKind(std::u16string path, KindDone done) override
    {
        const QString p = QString::fromStdU16String(path);
        calls << QStringLiteral("pathKind ") + p;
        _answer([done, kind = kinds.value(p, PathKind::Missing)] { done(kind); });
    }
    void openPath(std::u16string path, Done done) override
    {
        calls << QStringLiteral("openPath ") + QString::fromStdU16String(path);
        // The outcome is copied when the request arrives, so changing the field afterwards affects
        // only later requests, even while an answer is pending.
        _answer([done, o = openPathOutcome] { done(o); });
    }
    void openUrl(std::u16string url, Done done) override
    {
        calls << QStringLiteral("openUrl ") + QString::fromStdU16String(url);
        _answer([done, o = openUrlOutcome] { done(o); });
    }
    void setWallpaper(std::u16string path, WallpaperPosition position, Done done) override
    {
        calls << QStringLiteral("setWallpaper %1 %2").arg(QString::fromStdU16String(path)).arg(int(position));
        if (dropWallpaper)
            return;
        _answer([this, done, o = wallpaperOutcome, path] {
            // Logged just before the callback, so the list shows whether a second request began
            // before the first one was answered.
            calls << QStringLiteral("wallpaperDone ") + QString::fromStdU16String(path);
            done(o);
        });
    }

    void setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items, Done done) override
    {
        QStringList parts;
        for (const MonitorWallpaper& item : items) {
            parts << QStringLiteral("%1=%2@%3")
                         .arg(QString::fromStdU16String(item.screen), QString::fromStdU16String(item.path))
                         .arg(int(item.position));
        }
        calls << QStringLiteral("setWallpapers %1 %2")
                     .arg(layout == WallpaperLayout::Span ? QStringLiteral("span")
                                                          : QStringLiteral("screens"),
                          parts.join(u' '));
        _answer([done, o = wallpaperOutcome] { done(o); });
    }
    bool positionPerScreen() const override { return perScreenPositions; }

    bool perScreenPositions = true;

private:
    void _answer(std::function<void()> answer)
    {
        // The context object is a member, so destroying the platform cancels pending answers;
        // setWallpaper's answer uses `this` and must not run after that.
        if (answerLater)
            QTimer::singleShot(5, &_context, std::move(answer));
        else
            answer();
    }

    QObject _context;
};

} // namespace velvane::test
