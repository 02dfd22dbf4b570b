/*
 * Serves desktop calls from a method channel: opening the website or a path, and setting one
 * wallpaper or one per screen. Calls are queued and take turns, so the platform works on one at a
 * time; a turn ends when its answer is given or dropped, and that schedules the next. Each handler
 * checks its arguments, asks the platform for the path's kind and acts in the callback. Where
 * screens need different positions and the platform takes only one, pictures are drawn per screen
 * on a worker thread first.
 */
#include "host/desktop_channel.h"

#include "engine/on_pool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

namespace velvane {

namespace {

const QString OpenBrowserFailed = QStringLiteral("Unable to open browser.");
const QString InvalidPath = QStringLiteral("Invalid file path.");
const QString MissingFile = QStringLiteral("File or directory does not exist.");
const QString OpenPathFailed = QStringLiteral("Unable to open file or directory.");
const QString NotAnImage = QStringLiteral("Wallpaper must be an image file.");
const QString UnsupportedFit = QStringLiteral("Unsupported wallpaper position.");
const QString UnsupportedMode = QStringLiteral("Unsupported wallpaper mode.");
const QString InvalidScreens = QStringLiteral("Invalid screen list.");
const QString RenderPrefix = QStringLiteral("screen-");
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
    // Kept apart from the empty text, so that callers can refuse broken text instead of treating
    // it as a missing argument.
    if (it->userType() == qMetaTypeId<MalformedText>())
        return std::nullopt;
    if (it->typeId() != QMetaType::QString)
        return QString();
    return it->toString();
}

// The path to act on, or std::nullopt when it must be refused as an invalid path.
std::optional<QString> readPath(const QVariant& arguments)
{
    // An embedded null character is refused because a zero-terminated system call would end the
    // path there and act on another file.
    auto path = readText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty() || path->contains(QChar(u'\0')))
        return std::nullopt;
    return path;
}

MethodReply wallpaperReply(const PlatformOutcome& outcome);

// Each screen's picture drawn at the screen's pixel size, for desktops that take one position for
// all screens; shown with fill, it looks as the item's own position asks. Items for screens that
// are not attached are left out.
struct RenderedScreens
{
    // items and files grow together, one entry for each picture saved.
    std::vector<MonitorWallpaper> items;
    QStringList files;
    // Empty on success. When it is set, files may still list pictures saved before the failure,
    // and the caller has to delete them.
    QString error;
};

// Works only on the values it is given, so it can run on a worker thread without touching the
// channel.
RenderedScreens renderScreens(const std::vector<MonitorWallpaper>& items, const QList<ScreenArea>& screens,
                              const QString& directory, const QString& stem)
{
    RenderedScreens out;
    if (!QDir().mkpath(directory)) {
        out.error = QStringLiteral("cannot create ") + directory;
        return out;
    }
    QList<ScreenPart> parts;
    QStringList sources;
    std::vector<std::u16string> names;
    for (const MonitorWallpaper& item : items) {
        const QString name = QString::fromStdU16String(item.screen);
        const auto screen = std::find_if(screens.cbegin(), screens.cend(),
                                         [&](const ScreenArea& area) { return area.name == name; });
        if (screen == screens.cend())
            continue;
        // parts, sources and names are appended together, after the skip above, so one index means
        // the same screen in all three. It need not be the item's index in the input.
        parts.append({*screen, QImage(), item.position});
        sources << QString::fromStdU16String(item.path);
        names.push_back(item.screen);
    }
    out.error = screen_pictures::loadParts(parts, sources);
    // Stops at the first error and does not start if loading failed. With the stem
    // screen-1700000000000-1-, the first file is screen-1700000000000-1-0.png.
    for (qsizetype i = 0; i < parts.size() && out.error.isEmpty(); ++i) {
        const QString file = QDir(directory).filePath(stem + QString::number(i) + QStringLiteral(".png"));
        out.error = screen_pictures::save(
            screen_pictures::render(parts[i].picture, parts[i].area.pixelSize(), parts[i].position), file);
        if (out.error.isEmpty()) {
            out.files << file;
            // The item's own position is already used up in the drawing; every result carries
            // Fill, so one position now suits all screens.
            out.items.push_back({names[std::size_t(i)], file.toStdU16String(), WallpaperPosition::Fill});
        }
    }
    return out;
}

// The explicit qlonglong is needed because std::int64_t is long on 64-bit Linux, for which
// QVariant has no constructor of its own. Details that are neither a number nor a text become a
// null value.
QVariant detailsValue(const PlatformOutcome::Details& details)
{
    if (const auto* code = std::get_if<std::int64_t>(&details))
        return QVariant(qlonglong(*code));
    if (const auto* text = std::get_if<std::string>(&details))
        return QString::fromStdString(*text);
    return {};
}

MethodReply wallpaperReply(const PlatformOutcome& outcome)
{
    return outcome.ok ? MethodReply::success()
                      : MethodReply::error(QStringLiteral("wallpaper_failed"), WallpaperFailed,
                                           detailsValue(outcome.details));
}

} // namespace

// What a "setWallpapers" call must keep between platform callbacks. The callbacks share ownership;
// if all of them let go without answering, the answer held here goes too and the turn ends.
struct DesktopChannel::WallpapersCall
{
    // items and fits have the same length and order. An item's path is filled in after the shape
    // check, and its position only once its file has been checked.
    WallpaperLayout layout = WallpaperLayout::Screens;
    std::vector<MonitorWallpaper> items;
    // Each item's fit, read with the call; checked once its path is known to be a file.
    std::vector<std::optional<QString>> fits;
    // Both the number of items already accepted and the index of the next one to check.
    std::size_t checked = 0;
    Answer answer;
};

QString DesktopChannel::defaultWebsiteUrl()
{
    return QStringLiteral(VELVANE_WEBSITE_URL);
}

DesktopChannel::DesktopChannel(BinaryMessenger& messenger, std::shared_ptr<DesktopPlatform> platform,
                               QString websiteUrl, QObject* parent)
    : QObject(parent), _channel(channelName(), messenger), _platform(std::move(platform)),
      _websiteUrl(std::move(websiteUrl)),
      _renderDirectory(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                       QStringLiteral("/screen-wallpapers"))
{
    // The guarded pointer makes a call that arrives after the channel object is gone end without
    // touching it.
    _channel.setMethodCallHandler(
        [self = QPointer<DesktopChannel>(this)](MethodCall call, MethodResult result) {
            if (self)
                self->_enqueue(std::move(call), std::move(result));
        });
}

DesktopChannel::~DesktopChannel()
{
    // Cleared first, so that no new call can enter the queue while the members are being
    // destroyed.
    _channel.setMethodCallHandler({});
    // Calls still queued are dropped here; their callers get a dropped reply.
}

// The match is exact, and the empty text matches nothing. A wallpaper call without a fit is
// therefore refused, not given a default.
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

// _busy stays true from the start of a turn until _startNext finds the queue empty, including the
// gap before a queued start runs. A call arriving in that gap only joins the queue.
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
    // Runs when the last copy of the answer function goes away. Without it, a callback the
    // platform drops would leave _busy set and the queue stuck.
    ~Turn()
    {
        if (!_done)
            _resumeQueue();
    }

    void answer(const MethodReply& reply)
    {
        if (_done)
            return;
        // Set before the reply goes out, so a second answer made from within it is ignored and the
        // queue is resumed just once.
        _done = true;
        _result.answer(reply);
        _resumeQueue();
    }

private:
    void _resumeQueue()
    {
        if (!_channel)
            return;
        // The channel is the context object, so Qt discards the queued start if the channel is
        // destroyed first.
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
        // The only place that clears _busy; the next _enqueue then starts a turn by itself.
        _busy = false;
        return;
    }
    _busy = true;
    Pending next = _queue.dequeue();
    auto turn = std::make_shared<Turn>(this, std::move(next.result));
    // The answer function owns the turn, and each handler passes copies of it into its callbacks.
    // next.call lives only until _handle returns, so handlers copy what a later callback needs.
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
    else if (call.method == u"setWallpapers")
        _setWallpapers(call, std::move(answer));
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
    // The callback holds its own reference to the platform and does not use this, so the second
    // step works even if the channel is gone by then.
    std::shared_ptr<DesktopPlatform> platform = _platform;
    const std::u16string target = path->toStdU16String();
    platform->pathKind(target, [platform, target, answer](PathKind kind) {
        // Only a missing path is refused; a directory can be opened here, unlike in the wallpaper
        // calls.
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
        // Malformed text and an unknown word both end as invalid_fit. This is tested after the
        // path's kind, so a missing file with a bad fit is reported as missing_file.
        const auto position = fit ? positionForFit(*fit) : std::nullopt;
        if (!position) {
            answer(MethodReply::error(QStringLiteral("invalid_fit"), UnsupportedFit));
            return;
        }
        platform->setWallpaper(target, *position,
                               [answer](PlatformOutcome outcome) { answer(wallpaperReply(outcome)); });
    });
}

void DesktopChannel::_setWallpapers(const MethodCall& call, Answer answer)
{
    const std::optional<QString> mode = readText(call.arguments, QStringLiteral("mode"));
    if (!mode || (*mode != u"screens" && *mode != u"span")) {
        answer(MethodReply::error(QStringLiteral("invalid_mode"), UnsupportedMode));
        return;
    }
    auto state = std::make_shared<WallpapersCall>();
    state->layout = *mode == u"span" ? WallpaperLayout::Span : WallpaperLayout::Screens;
    // From here on every reply must go through state->answer, because the parameter has been moved
    // from.
    state->answer = std::move(answer);

    // The list's shape first: a list of maps, every screen named once (a span: one item, no screen).
    const QVariant items = call.arguments.typeId() == QMetaType::QVariantMap
                               ? call.arguments.toMap().value(QStringLiteral("items"))
                               : QVariant();
    const QVariantList list = items.typeId() == QMetaType::QVariantList ? items.toList() : QVariantList();
    // A span needs exactly one item; separate screens need at least one.
    bool shapeOk = !list.isEmpty() && (state->layout == WallpaperLayout::Screens || list.size() == 1);
    QSet<QString> named;
    for (const QVariant& entry : list) {
        const std::optional<QString> screen = readText(entry, QStringLiteral("screen"));
        const bool span = state->layout == WallpaperLayout::Span;
        // The isEmpty comparison demands a name for screens and forbids one for a span: DP-1 gives
        // false != false and passes for screens, but false != true and is refused for a span. The
        // test for a missing value must stay before the dereferences.
        if (entry.typeId() != QMetaType::QVariantMap || !screen || screen->contains(QChar(u'\0')) ||
            screen->isEmpty() != span || named.contains(*screen)) {
            shapeOk = false;
            break;
        }
        named.insert(*screen);
        state->items.push_back({screen->toStdU16String(), {}, WallpaperPosition::Fill});
        state->fits.push_back(readText(entry, QStringLiteral("fit")));
    }
    if (!shapeOk) {
        state->answer(MethodReply::error(QStringLiteral("invalid_screens"), InvalidScreens));
        return;
    }
    // Then each item as "setWallpaper" checks its arguments, item after item.
    for (qsizetype i = 0; i < list.size(); ++i) {
        // All paths are read before the platform is asked about any, so an invalid path in the
        // last item wins over a missing file in the first.
        const auto path = readPath(list[i]);
        if (!path) {
            state->answer(MethodReply::error(QStringLiteral("invalid_path"), InvalidPath));
            return;
        }
        state->items[std::size_t(i)].path = path->toStdU16String();
    }
    _checkNextItem(std::move(state));
}

// Checks one item per step and calls itself from the platform's callback. With two items, checked
// goes 0, 1, 2 and then equals the size, which leads to _applyWallpapers; the first refusal
// answers and ends the chain, so nothing has been set by then.
void DesktopChannel::_checkNextItem(std::shared_ptr<WallpapersCall> state)
{
    if (state->checked == state->items.size()) {
        _applyWallpapers(std::move(state));
        return;
    }
    const std::u16string path = state->items[state->checked].path;
    QPointer<DesktopChannel> self(this);
    _platform->pathKind(path, [self, state](PathKind kind) {
        if (kind == PathKind::Missing) {
            state->answer(MethodReply::error(QStringLiteral("missing_file"), MissingFile));
            return;
        }
        if (kind == PathKind::Directory) {
            state->answer(MethodReply::error(QStringLiteral("invalid_path"), NotAnImage));
            return;
        }
        const std::optional<QString>& fit = state->fits[state->checked];
        const auto position = fit ? positionForFit(*fit) : std::nullopt;
        if (!position) {
            state->answer(MethodReply::error(QStringLiteral("invalid_fit"), UnsupportedFit));
            return;
        }
        state->items[state->checked].position = *position;
        ++state->checked;
        // If the channel is gone the chain stops unanswered; releasing the state then drops the
        // turn.
        if (self)
            self->_checkNextItem(state);
    });
}

void DesktopChannel::_applyWallpapers(std::shared_ptr<WallpapersCall> state)
{
    std::shared_ptr<DesktopPlatform> platform = _platform;
    // Compares each item with the first, so a single item never differs. It reads state by
    // reference and must be called before state is moved.
    const auto differs = [&] {
        return std::any_of(state->items.cbegin(), state->items.cend(), [&](const MonitorWallpaper& item) {
            return item.position != state->items.front().position;
        });
    };
    // Two screens with fill and fill go straight to the platform; fill and fit do so only if it
    // can hold a position per screen.
    if (state->layout == WallpaperLayout::Span || platform->positionPerScreen() || !differs()) {
        platform->setWallpapers(state->layout, std::move(state->items),
                                [state](PlatformOutcome outcome) { state->answer(wallpaperReply(outcome)); });
        return;
    }

    // One position for all screens cannot show these items as asked, so each picture is drawn to
    // its screen's size first.
    _renderAndSet(std::move(state));
}

QCoro::Task<> DesktopChannel::_renderAndSet(std::shared_ptr<WallpapersCall> state)
{
    // this may be destroyed while the coroutine is suspended, so everything used after the wait is
    // a local copy or goes through self.
    QPointer<DesktopChannel> self(this);
    std::shared_ptr<DesktopPlatform> platform = _platform;
    // A fresh name for every set: desktops cache pictures by path.
    const QString directory = _renderDirectory;
    // The serial keeps names apart when two sets fall in the same millisecond.
    const QString stem = RenderPrefix + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
                         QString::number(++_renderSerial) + u'-';
    // _screens() is evaluated here, before the work moves to the pool; the worker gets copies of
    // the items and the screens.
    QCoro::Task<RenderedScreens> rendering =
        onPool([items = state->items, screens = _screens(), directory, stem] {
            return renderScreens(items, screens, directory, stem);
        });
    RenderedScreens rendered = co_await std::move(rendering);
    // The pictures now shown stay and the ones before them go; refused ones go at once.
    const QStringList files = rendered.files;
    // Captures values only, so it can also run from the platform's callback after the channel is
    // gone.
    const auto cleanUp = [directory, files](bool shown) {
        QCoro::Task<> cleaning = onPool([directory, files, shown] {
            if (shown) {
                screen_pictures::removeOthers(directory, RenderPrefix, files);
            } else {
                for (const QString& file : files)
                    QFile::remove(file);
            }
        });
        Q_UNUSED(cleaning); // runs on by itself
    };
    // A vanished channel and a failed drawing both delete the new files. Without the channel no
    // answer is given, and releasing the state drops the call.
    if (!self || !rendered.error.isEmpty()) {
        cleanUp(false);
        if (self)
            state->answer(wallpaperReply(PlatformOutcome::failure(rendered.error.toStdString())));
        co_return;
    }
    platform->setWallpapers(WallpaperLayout::Screens, std::move(rendered.items),
                            [state, cleanUp](PlatformOutcome outcome) {
                                // On success this set's files are the ones to keep; on refusal
                                // only they are deleted, so pictures from an earlier set stay.
                                cleanUp(outcome.ok);
                                state->answer(wallpaperReply(outcome));
                            });
}

} // namespace velvane
