#pragma once

#include "engine/method_channel.h"
#include "host/desktop_platform.h"

#include <QObject>
#include <QQueue>
#include <QString>

#include <memory>
#include <optional>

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

    MethodChannel _channel;
    std::shared_ptr<DesktopPlatform> _platform;
    QString _websiteUrl;
    QQueue<Pending> _queue;
    bool _busy = false;
};

} // namespace velvane
