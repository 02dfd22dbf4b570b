#pragma once

#include "engine/method_channel.h"
#include "host/desktop_platform.h"
#include "host/screen_pictures.h"

#include <QCoroTask>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velvane {

// Serves "qorv/desktop": sets the wallpaper, opens a path or the product website, checking the
// arguments in a fixed order and answering with the channel's codes and English messages. Calls
// are handled one at a time in arrival order, also when the platform answers later.
class DesktopChannel : public QObject
{
    Q_OBJECT
public:
    static QString channelName() { return QStringLiteral("qorv/desktop"); }
    // The product website built into the program.
    static QString defaultWebsiteUrl();

    DesktopChannel(BinaryMessenger& messenger, std::shared_ptr<DesktopPlatform> platform,
                   QString websiteUrl = defaultWebsiteUrl(), QObject* parent = nullptr);
    ~DesktopChannel() override;

    // The position a `fit` text names; matching is exact.
    static std::optional<WallpaperPosition> positionForFit(const QString& fit);

    // Where the screens come from (Qt's by default) and where pictures rendered for one screen go
    // (the program's local data directory by default).
    void setScreens(std::function<QList<ScreenArea>()> screens) { _screens = std::move(screens); }
    void setRenderDirectory(QString directory) { _renderDirectory = std::move(directory); }

private:
    struct Pending
    {
        MethodCall call;
        MethodResult result;
    };

    class Turn;
    using Answer = std::function<void(const MethodReply&)>;

    void _enqueue(MethodCall call, MethodResult result);
    void _startNext();
    void _handle(const MethodCall& call, Answer answer);
    void _openWebsite(Answer answer);
    void _openPath(const MethodCall& call, Answer answer);
    void _setWallpaper(const MethodCall& call, Answer answer);
    void _setWallpapers(const MethodCall& call, Answer answer);
    struct WallpapersCall;
    void _checkNextItem(std::shared_ptr<WallpapersCall> state);
    void _applyWallpapers(std::shared_ptr<WallpapersCall> state);
    QCoro::Task<> _renderAndSet(std::shared_ptr<WallpapersCall> state);

    MethodChannel _channel;
    std::shared_ptr<DesktopPlatform> _platform;
    QString _websiteUrl;
    std::function<QList<ScreenArea>()> _screens = attachedScreens;
    QString _renderDirectory;
    quint64 _renderSerial = 0;
    QQueue<Pending> _queue;
    bool _busy = false;
};

} // namespace velvane
