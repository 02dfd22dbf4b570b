/*
 * Answers command line requests that arrive on a method channel. Each call is queued by
 * _enqueue(), and a single _drain() coroutine takes them out, awaits _run() for each and sends its
 * reply. _run() answers show, quit, get and info without waiting for the controller, while the
 * commands that change something first wait until it is idle. The controller and shell are held by
 * weak pointers, because either can disappear while a command is suspended. The same lookup and
 * text helpers also serve a stored library snapshot.
 */
#include "application/command_service.h"

#include "application/desktop_shell.h"
#include "application/wallpaper_controller.h"
#include "data/library_store.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace velvane {

namespace {

const QString noCurrent = QStringLiteral("当前没有壁纸。");

MethodReply done(QString text = {})
{
    return MethodReply::success(text);
}

MethodReply failed(QString message)
{
    return MethodReply::error(QStringLiteral("command_failed"), std::move(message));
}

QString clockText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString rotationText(const WallpaperState& state)
{
    if (!state.settings().rotationEnabled())
        return QStringLiteral("已暂停轮换。");
    QString text = QStringLiteral("已开启轮换");
    if (state.nextChange().isValid())
        text += QStringLiteral("，下次更换 ") + clockText(state.nextChange());
    return text + QStringLiteral("。");
}

// Returns a copy, so callers can keep the record across a co_await while the library changes. An
// unset id and an id with no record both give nullopt.
std::optional<Wallpaper> findRecord(const QList<Wallpaper>& library, const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    for (const Wallpaper& w : library)
        if (w.id() == *id)
            return w;
    return std::nullopt;
}

// The current wallpaper's record as one JSON object.
QString infoText(const Wallpaper& w, const QDateTime& nextChange)
{
    // A missing file path or an invalid next change is written as JSON null, so the object has the
    // same keys for every wallpaper.
    QJsonObject size{{QStringLiteral("width"), w.width()}, {QStringLiteral("height"), w.height()}};
    QJsonObject info{
        {QStringLiteral("id"), w.id()},
        {QStringLiteral("title"), w.title()},
        {QStringLiteral("source"), w.source()},
        {QStringLiteral("size"), size},
        {QStringLiteral("file"), w.localPath() ? QJsonValue(*w.localPath()) : QJsonValue()},
        {QStringLiteral("favorite"), w.favorite()},
        {QStringLiteral("nextChange"),
         nextChange.isValid() ? QJsonValue(nextChange.toLocalTime().toString(Qt::ISODate)) : QJsonValue()},
    };
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

// A record without a local file counts as no wallpaper and gives exit code 1. Any method other
// than "get" produces the info text, so callers must pass only "get" or "info".
CommandAnswer describe(const QString& method, const std::optional<Wallpaper>& current,
                       const QDateTime& nextChange)
{
    if (!current || !current->localPath())
        return {.exitCode = 1, .text = noCurrent};
    if (method == QLatin1String("get"))
        return {.exitCode = 0, .text = *current->localPath()};
    return {.exitCode = 0, .text = infoText(*current, nextChange)};
}

// Only the text of a failed answer travels on; a non-zero exit code becomes the "command_failed"
// error.
MethodReply replyFor(const CommandAnswer& answer)
{
    return answer.exitCode == 0 ? done(answer.text) : failed(answer.text);
}

// How a set went: the controller reports a failure as the state's error; success prints the new file.
MethodReply afterSet(const QPointer<WallpaperController>& controller)
{
    if (!controller)
        return failed(QStringLiteral("Velvane 正在退出。"));
    // The error is tested before the current record: after a failed change the state may still
    // name the earlier wallpaper, and its path would be printed as a success.
    const WallpaperState& state = controller->state();
    if (state.error())
        return failed(*state.error());
    return replyFor(
        describe(QStringLiteral("get"), findRecord(state.library(), state.currentId()), state.nextChange()));
}

// Waits while another operation holds the controller, so a command runs instead of being refused.
QCoro::Task<bool> idle(QPointer<WallpaperController> controller)
{
    // A loop is needed because stateChanged says only that something changed: the controller may
    // still be busy, or busy again with another operation. The pointer is tested first, as the
    // controller may have gone during the wait.
    while (controller && controller->isAttached() && controller->state().busy())
        co_await qCoro(controller.data(), &WallpaperController::stateChanged);
    co_return controller && controller->isAttached();
}

} // namespace

CommandAnswer CommandService::answerFromLibrary(const QString& method, const LibrarySnapshot& snapshot)
{
    // With rotation off a stored next change is ignored, so "info" prints null for it.
    const QDateTime next =
        snapshot.settings().rotationEnabled() ? snapshot.nextChange().value_or(QDateTime()) : QDateTime();
    return describe(method, findRecord(snapshot.items(), snapshot.currentId()), next);
}

CommandService::CommandService(BinaryMessenger& messenger, WallpaperController& controller,
                               DesktopShell& shell, QObject* parent)
    : QObject(parent), _channel(channelName(), messenger), _controller(&controller), _shell(&shell)
{
    QPointer<CommandService> self(this);
    _channel.setMethodCallHandler([self](MethodCall call, MethodResult result) {
        if (self)
            self->_enqueue(std::move(call), std::move(result));
    });
}

CommandService::~CommandService()
{
    // Commands still queued are dropped; their launches learn that the reply was dropped.
    _channel.setMethodCallHandler({});
}

void CommandService::_enqueue(MethodCall call, MethodResult result)
{
    _queue.enqueue({std::move(call), std::move(result)});
    // _drain() runs synchronously up to its first suspension, so a command that needs no waiting
    // can be answered before this returns. While a drain is active, the new entry just waits for
    // its loop.
    if (!_draining)
        _drain();
}

QCoro::Task<> CommandService::_drain()
{
    QPointer<CommandService> self(this);
    _draining = true;
    // The service may be destroyed during the await below, and the queue with it, so self is
    // tested before the queue is read.
    while (self && !_queue.isEmpty()) {
        // Taken out of the queue before the await: the result then lives in the coroutine's frame,
        // and answering does not touch the service.
        Pending next = _queue.dequeue();
        MethodReply reply;
        try {
            reply = co_await _run(std::move(next.call));
        } catch (...) {
            // An exception becomes an ordinary error reply. If it left the loop, _draining would
            // stay true and no later command would start.
            reply = failed(QStringLiteral("命令没有完成。"));
        }
        next.result.answer(reply);
    }
    if (self)
        _draining = false;
}

QCoro::Task<MethodReply> CommandService::_run(MethodCall call)
{
    QPointer<CommandService> self(this);
    QPointer<WallpaperController> controller = _controller;
    if (!controller || !_shell || !controller->isAttached())
        co_return failed(QStringLiteral("Velvane 正在退出。"));
    const QString method = call.method;
    const QVariantMap arguments = call.arguments.toMap();

    if (method == QLatin1String("show")) {
        co_await _shell->show();
        co_return done();
    }
    if (method == QLatin1String("quit")) {
        // Answered first; the exit sequence starts once the answer is on its way.
        QPointer<DesktopShell> shell = _shell;
        QTimer::singleShot(0, shell, [shell] {
            if (shell)
                shell->exitApp();
        });
        co_return done();
    }
    if (method == QLatin1String("get") || method == QLatin1String("info")) {
        const WallpaperState& state = controller->state();
        co_return replyFor(
            describe(method, findRecord(state.library(), state.currentId()), state.nextChange()));
    }

    // Later commands stay queued during this wait, even a "get". The service itself may be gone
    // afterwards, hence the test of self.
    const bool ready = co_await idle(controller);
    if (!ready || !self)
        co_return failed(QStringLiteral("Velvane 正在退出。"));

    if (method == QLatin1String("pause") || method == QLatin1String("resume") ||
        method == QLatin1String("togglePause")) {
        const AppSettings settings = controller->state().settings();
        // With rotation on, "togglePause" gives false and "resume" gives true; with rotation off,
        // both give true. "pause" gives false either way. When the result equals the present
        // setting no update is made, and the answer still states the present situation.
        const bool on = method == QLatin1String("resume") ||
                        (method == QLatin1String("togglePause") && !settings.rotationEnabled());
        if (on != settings.rotationEnabled()) {
            // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
            const AppSettings changed = settings.copyWith({.rotationEnabled = on});
            co_await controller->updateSettings(changed);
        }
        if (!controller)
            co_return failed(QStringLiteral("Velvane 正在退出。"));
        co_return done(rotationText(controller->state()));
    }
    if (method == QLatin1String("favorite")) {
        const WallpaperState& state = controller->state();
        const std::optional<Wallpaper> current = findRecord(state.library(), state.currentId());
        // Unlike "get", this needs only the record, not a local file.
        if (!current)
            co_return failed(noCurrent);
        // The controller offers a toggle, so calling it for a record that is already a favorite
        // would remove the mark. The command therefore gives the same answer when repeated.
        if (!current->favorite())
            co_await controller->toggleFavorite(*current);
        co_return done(QStringLiteral("已收藏：") + current->title());
    }
    if (method == QLatin1String("next")) {
        co_await controller->nextWallpaper();
        co_return afterSet(controller);
    }
    if (method == QLatin1String("set")) {
        const QString path = arguments.value(QStringLiteral("path")).toString();
        // A missing path argument becomes an empty string, which is not a file, so it is refused
        // here before anything is imported.
        if (!QFileInfo(path).isFile())
            co_return failed(QStringLiteral("找不到图片文件：") + path);
        const std::optional<Wallpaper> imported = co_await controller->importFile(path);
        if (!controller)
            co_return failed(QStringLiteral("Velvane 正在退出。"));
        if (!imported)
            co_return failed(controller->state().error().value_or(QStringLiteral("无法读取该图片。")));
        WallpaperUseArgs use;
        // Set only when the launch gave a fit; otherwise the field keeps the default of
        // WallpaperUseArgs.
        if (arguments.contains(QStringLiteral("fit")))
            use.fit = arguments.value(QStringLiteral("fit")).toString();
        co_await controller->useWallpaper(*imported, use);
        co_return afterSet(controller);
    }
    // The names are compared in turn, so an unknown one gets here only after the idle wait.
    co_return MethodReply::notImplemented();
}

} // namespace velvane
