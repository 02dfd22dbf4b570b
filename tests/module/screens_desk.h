#pragma once

// A controller harness with screens a test attaches and changes, session events it raises, and a
// stand-in for the host's side of the desktop channel that records each call.

#include "application/desktop_keeper.h"
#include "data/desktop_service.h"
#include "engine/method_channel.h"
#include "tests/module/controller_harness.h"
#include "tests/support/await.h"
#include "tests/support/fake_plugins.h"

#include <QFileInfo>
#include <QTest>

namespace velvane::test {

// Stands in for the host's side of the desktop channel: records every call as a short text and
// answers success, or the error it is told to.
class ChannelRecorder
{
public:
    ChannelRecorder()
    {
        _channel.setMethodCallHandler([this](MethodCall call, MethodResult result) {
            // The barrier's own call is no wallpaper call.
            if (call.method == QStringLiteral("openWebsite")) {
                result.success();
                return;
            }
            calls.append(describe(call));
            if (hold)
                held.append(result);
            else if (failWith)
                result.error(*failWith, QStringLiteral("The wallpaper could not be set."));
            else
                result.success();
        });
    }

    BinaryMessenger& messenger() { return _messenger; }

    // Returns once every call sent before it has been recorded: the channel delivers in order.
    void barrier()
    {
        DesktopService service(_messenger);
        await(service.openWebsite());
    }

    // "all a fill", "screens DP-1=a HDMI-1=b fill", "span a fill": pictures by file name.
    static QString describe(const MethodCall& call)
    {
        const QVariantMap arguments = call.arguments.toMap();
        const auto name = [](const QVariant& path) { return QFileInfo(path.toString()).completeBaseName(); };
        if (call.method == QStringLiteral("setWallpaper"))
            return QStringLiteral("all ") + name(arguments.value(QStringLiteral("path"))) + u' ' +
                   arguments.value(QStringLiteral("fit")).toString();
        QStringList parts{arguments.value(QStringLiteral("mode")).toString()};
        QString fit;
        for (const QVariant& value : arguments.value(QStringLiteral("items")).toList()) {
            const QVariantMap item = value.toMap();
            const QString screen = item.value(QStringLiteral("screen")).toString();
            parts.append(screen.isEmpty() ? name(item.value(QStringLiteral("path")))
                                          : screen + u'=' + name(item.value(QStringLiteral("path"))));
            fit = item.value(QStringLiteral("fit")).toString();
        }
        return parts.join(u' ') + u' ' + fit;
    }

    QStringList calls;
    std::optional<QString> failWith;
    // While set, calls wait for their answer in `held`.
    bool hold = false;
    QList<MethodResult> held;

private:
    BinaryMessenger _messenger;
    MethodChannel _channel{QStringLiteral("qorv/desktop"), _messenger};
};

// The controller harness with two screens, session events and the recording channel.
struct ScreensDesk
{
    ChannelRecorder channel;
    ControllerHarness h;
    std::shared_ptr<FakeScreenInfo> screens = std::make_shared<FakeScreenInfo>();
    std::shared_ptr<FakeSessionEvents> session = std::make_shared<FakeSessionEvents>();

    explicit ScreensDesk(QList<ScreenDescription> attached = {
                             FakeScreenInfo::screen(QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080)),
                             FakeScreenInfo::screen(QStringLiteral("HDMI-1"), QRect(1920, 0, 2560, 1440))})
    {
        screens->attached = std::move(attached);
        h.engine.setScreenInfo(screens);
        h.engine.setSessionEvents(session);
        h.desktopService = [this] { return std::make_unique<DesktopService>(channel.messenger()); };
    }

    WallpaperController& controller() { return h.controller(); }
    // The calls made so far, once everything already sent has arrived.
    QStringList takeCalls()
    {
        channel.barrier();
        return std::exchange(channel.calls, {});
    }

    void use(const Wallpaper& w, WallpaperTarget target = {})
    {
        await(controller().useWallpaper(w, {.target = target}));
    }
    static WallpaperTarget on(const QString& screen) { return {WallpaperTarget::Kind::screen, screen}; }
    static WallpaperTarget span() { return {WallpaperTarget::Kind::span}; }

    // Lets the layout settle: the keeper waits whole periods until nothing changed during one.
    void settle()
    {
        for (int round = 0; round < 10 && keeperWaiting(); ++round) {
            h.clock->advance(DesktopKeeper::defaultSettling);
            // The wake-up is queued; it resumes the keeper, which settles or waits again.
            QCoreApplication::processEvents();
        }
        QVERIFY(!keeperWaiting());
    }
    bool keeperWaiting() const { return h.clock->pendingSleeps() > 0; }
};

} // namespace velvane::test
