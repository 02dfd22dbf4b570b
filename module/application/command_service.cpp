#include "application/command_service.h"

#include "application/desktop_shell.h"
#include "application/wallpaper_controller.h"

#include <QTimer>

namespace velvane {

namespace {

MethodReply done(QString text = {})
{
    return MethodReply::success(std::move(text));
}

} // namespace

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
    if (!_draining)
        _drain();
}

QCoro::Task<> CommandService::_drain()
{
    QPointer<CommandService> self(this);
    _draining = true;
    while (self && !_queue.isEmpty()) {
        Pending next = _queue.dequeue();
        MethodReply reply;
        try {
            reply = co_await _run(std::move(next.call));
        } catch (...) {
            reply = MethodReply::error(QStringLiteral("command_failed"), QStringLiteral("命令没有完成。"));
        }
        next.result.answer(reply);
    }
    if (self)
        _draining = false;
}

QCoro::Task<MethodReply> CommandService::_run(MethodCall call)
{
    if (!_controller || !_shell || !_controller->isAttached())
        co_return MethodReply::error(QStringLiteral("not_running"), QStringLiteral("Velvane 正在退出。"));
    const QString& method = call.method;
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
    co_return MethodReply::notImplemented();
}

} // namespace velvane
