#include "host/desktop_channel.h"

#include <QPointer>

namespace velvane {

namespace {

const QString OpenBrowserFailed = QStringLiteral("Unable to open browser.");
const QString InvalidPath = QStringLiteral("Invalid file path.");
const QString MissingFile = QStringLiteral("File or directory does not exist.");
const QString OpenPathFailed = QStringLiteral("Unable to open file or directory.");
const QString NotAnImage = QStringLiteral("Wallpaper must be an image file.");
const QString UnsupportedFit = QStringLiteral("Unsupported wallpaper position.");
#ifdef Q_OS_WIN
const QString WallpaperFailed = QStringLiteral("Windows could not set the wallpaper.");
#else
// The user reads this text as it is; on Linux it is the desktop, not Windows, that failed.
const QString WallpaperFailed = QStringLiteral("The desktop could not set the wallpaper.");
#endif

// An argument as text: not a map, a missing key or a value that is not text read as the empty
// text. std::nullopt when the value was text whose bytes are not valid UTF-8.
std::optional<QString> readText(const QVariant& arguments, const QString& key)
{
    if (arguments.typeId() != QMetaType::QVariantMap)
        return QString();
    const QVariantMap map = arguments.toMap();
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return QString();
    if (it->userType() == qMetaTypeId<MalformedText>())
        return std::nullopt;
    if (it->typeId() != QMetaType::QString)
        return QString();
    return it->toString();
}

// The path to act on, or std::nullopt when it must be refused as an invalid path.
std::optional<QString> readPath(const QVariant& arguments)
{
    const auto path = readText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty() || path->contains(QChar(u'\0')))
        return std::nullopt;
    return path;
}

QVariant detailsValue(const PlatformOutcome::Details& details)
{
    if (const auto* code = std::get_if<std::int64_t>(&details))
        return QVariant(qlonglong(*code));
    if (const auto* text = std::get_if<std::string>(&details))
        return QString::fromStdString(*text);
    return {};
}

} // namespace

QString DesktopChannel::defaultWebsiteUrl()
{
    return QStringLiteral(VELVANE_WEBSITE_URL);
}

DesktopChannel::DesktopChannel(BinaryMessenger& messenger, std::shared_ptr<DesktopPlatform> platform,
                               QString websiteUrl, QObject* parent)
    : QObject(parent), _channel(channelName(), messenger), _platform(std::move(platform)),
      _websiteUrl(std::move(websiteUrl))
{
    _channel.setMethodCallHandler(
        [self = QPointer<DesktopChannel>(this)](MethodCall call, MethodResult result) {
            if (self)
                self->_enqueue(std::move(call), std::move(result));
        });
}

DesktopChannel::~DesktopChannel()
{
    _channel.setMethodCallHandler({});
    // Calls still queued are dropped here; their callers get a dropped reply.
}

std::optional<WallpaperPosition> DesktopChannel::positionForFit(const QString& fit)
{
    if (fit == u"fit")
        return WallpaperPosition::Fit;
    if (fit == u"stretch")
        return WallpaperPosition::Stretch;
    if (fit == u"center")
        return WallpaperPosition::Center;
    if (fit == u"fill")
        return WallpaperPosition::Fill;
    return std::nullopt;
}

void DesktopChannel::_enqueue(MethodCall call, MethodResult result)
{
    _queue.enqueue({std::move(call), std::move(result)});
    if (!_busy)
        _startNext();
}

// One call's turn at the platform. Answering it, or dropping it unanswered (the caller then gets a
// dropped reply), lets the next call start from the event loop, so a platform that answers at once
// cannot recurse through the queue.
class DesktopChannel::Turn
{
public:
    Turn(DesktopChannel* channel, MethodResult result) : _channel(channel), _result(std::move(result)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn()
    {
        if (!_done)
            _resumeQueue();
    }

    void answer(const MethodReply& reply)
    {
        if (_done)
            return;
        _done = true;
        _result.answer(reply);
        _resumeQueue();
    }

private:
    void _resumeQueue()
    {
        if (!_channel)
            return;
        QMetaObject::invokeMethod(
            _channel.data(),
            [channel = _channel] {
                if (channel)
                    channel->_startNext();
            },
            Qt::QueuedConnection);
    }

    QPointer<DesktopChannel> _channel;
    MethodResult _result;
    bool _done = false;
};

void DesktopChannel::_startNext()
{
    if (_queue.isEmpty()) {
        _busy = false;
        return;
    }
    _busy = true;
    Pending next = _queue.dequeue();
    auto turn = std::make_shared<Turn>(this, std::move(next.result));
    _handle(next.call, [turn](const MethodReply& reply) { turn->answer(reply); });
}

void DesktopChannel::_handle(const MethodCall& call, Answer answer)
{
    if (call.method == u"openWebsite")
        _openWebsite(std::move(answer));
    else if (call.method == u"openPath")
        _openPath(call, std::move(answer));
    else if (call.method == u"setWallpaper")
        _setWallpaper(call, std::move(answer));
    else
        answer(MethodReply::notImplemented());
}

void DesktopChannel::_openWebsite(Answer answer)
{
    _platform->openUrl(_websiteUrl.toStdU16String(), [answer](PlatformOutcome outcome) {
        answer(outcome.ok ? MethodReply::success()
                          : MethodReply::error(QStringLiteral("open_failed"), OpenBrowserFailed));
    });
}

void DesktopChannel::_openPath(const MethodCall& call, Answer answer)
{
    const auto path = readPath(call.arguments);
    if (!path) {
        answer(MethodReply::error(QStringLiteral("invalid_path"), InvalidPath));
        return;
    }
    std::shared_ptr<DesktopPlatform> platform = _platform;
    const std::u16string target = path->toStdU16String();
    platform->pathKind(target, [platform, target, answer](PathKind kind) {
        if (kind == PathKind::Missing) {
            answer(MethodReply::error(QStringLiteral("missing_file"), MissingFile));
            return;
        }
        platform->openPath(target, [answer](PlatformOutcome outcome) {
            answer(outcome.ok ? MethodReply::success()
                              : MethodReply::error(QStringLiteral("open_failed"), OpenPathFailed));
        });
    });
}

void DesktopChannel::_setWallpaper(const MethodCall& call, Answer answer)
{
    const auto path = readPath(call.arguments);
    if (!path) {
        answer(MethodReply::error(QStringLiteral("invalid_path"), InvalidPath));
        return;
    }
    // Read now: the arguments are not kept past this call.
    const std::optional<QString> fit = readText(call.arguments, QStringLiteral("fit"));
    std::shared_ptr<DesktopPlatform> platform = _platform;
    const std::u16string target = path->toStdU16String();
    platform->pathKind(target, [platform, target, fit, answer](PathKind kind) {
        if (kind == PathKind::Missing) {
            answer(MethodReply::error(QStringLiteral("missing_file"), MissingFile));
            return;
        }
        if (kind == PathKind::Directory) {
            answer(MethodReply::error(QStringLiteral("invalid_path"), NotAnImage));
            return;
        }
        const auto position = fit ? positionForFit(*fit) : std::nullopt;
        if (!position) {
            answer(MethodReply::error(QStringLiteral("invalid_fit"), UnsupportedFit));
            return;
        }
        platform->setWallpaper(target, *position, [answer](PlatformOutcome outcome) {
            answer(outcome.ok ? MethodReply::success()
                              : MethodReply::error(QStringLiteral("wallpaper_failed"), WallpaperFailed,
                                                   detailsValue(outcome.details)));
        });
    });
}

} // namespace velvane
