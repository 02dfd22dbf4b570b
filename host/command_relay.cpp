/*
 * Carries a command to the module over the method channel and turns the reply into an exit code
 * and a text. A later launch enters through serve, which parses its arguments and goes on to run
 * or quit; run first waits for the module to register its handler. These are coroutines that may
 * outlive the relay while suspended, so they hold a guarded pointer to it and check that pointer
 * before using members again.
 */
#include "host/command_relay.h"

#include "host/command_line.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>

namespace velvane {

namespace {
// Built outside the coroutine: GCC 12 rejects QStringLiteral inside a braced list there.
InstanceAnswer notReady()
{
    return {.exitCode = 1, .text = QStringLiteral("Velvane 尚未就绪，请稍后再试。")};
}

InstanceAnswer answerFor(const MethodReply& reply)
{
    switch (reply.kind()) {
    case MethodReply::Kind::Success:
        // A value that has no text form gives an empty text, and printAnswer then prints nothing.
        return {.exitCode = 0, .text = reply.value().toString()};
    case MethodReply::Kind::Error:
        return {.exitCode = 1, .text = reply.errorMessage().value_or(reply.errorCode())};
    case MethodReply::Kind::NotImplemented:
        break;
    }
    return {.exitCode = 1, .text = QStringLiteral("这个版本的 Velvane 不支持该命令。")};
}
// What a launch that is no command gets: help, version or what was wrong.
InstanceAnswer localAnswer(const CommandLine& line)
{
    // Exit code 2 marks a wrong command line, apart from the 1 of a command that failed.
    return {.exitCode = line.action == CommandLine::Action::invalid ? 2 : 0, .text = line.text};
}
InstanceAnswer quitting()
{
    return {.exitCode = 0, .text = QStringLiteral("Velvane 已退出。")};
}
} // namespace

CommandRelay::CommandRelay(BinaryMessenger& messenger, std::chrono::milliseconds readyTimeout,
                           QObject* parent)
    : QObject(parent), _messenger(&messenger), _channel(channelName(), messenger), _readyTimeout(readyTimeout)
{
}

QCoro::Task<InstanceAnswer> CommandRelay::run(QString method, QVariantMap arguments)
{
    QPointer<CommandRelay> self(this);
    QElapsedTimer waited;
    waited.start();
    while (self && _messenger && !_messenger->hasMessageHandler(channelName())) {
        // The limit covers the whole wait, not each signal: with 90 s allowed and 30 s gone, the
        // next wait lasts at most 60 s.
        const std::chrono::milliseconds left = _readyTimeout - std::chrono::milliseconds(waited.elapsed());
        if (left.count() <= 0)
            break;
        BinaryMessenger* messenger = _messenger.data();
        co_await qCoro(messenger, &BinaryMessenger::messageHandlerChanged, left);
    }
    // The loop ends on a handler, a timeout or a destroyed object, so the state is tested again;
    // self comes first because _messenger is its member.
    if (!self || !_messenger || !_messenger->hasMessageHandler(channelName()))
        co_return notReady();
    const MethodReply reply = co_await _channel.invokeMethod(method, arguments);
    co_return answerFor(reply);
}

QCoro::Task<> CommandRelay::serve(InstanceRequest request, InstanceServer::Respond respond)
{
    QPointer<CommandRelay> self(this);
    const CommandLine line = CommandLine::parse(request.arguments, request.workingDirectory);
    switch (line.action) {
    case CommandLine::Action::start: {
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        const QString show = QStringLiteral("show");
        const QVariantMap none;
        const InstanceAnswer shown = co_await run(show, none);
        respond(shown);
        co_return;
    }
    case CommandLine::Action::command:
        break;
    case CommandLine::Action::help:
    case CommandLine::Action::version:
    case CommandLine::Action::invalid:
        respond(localAnswer(line));
        co_return;
    }
    if (line.method == QLatin1String("quit")) {
        emit quitRequested();
        respond(quitting());
        // The signal's receivers and respond run outside code that may have destroyed the relay.
        if (self)
            co_await quit();
        co_return;
    }
    const InstanceAnswer answer = co_await run(line.method, line.arguments);
    respond(answer);
}

// A successful reply leaves the ending to the module; an error or "not implemented" reply falls
// through to the direct exit.
QCoro::Task<> CommandRelay::quit()
{
    if (_messenger && _messenger->hasMessageHandler(channelName())) {
        const QString method = QStringLiteral("quit");
        const MethodReply reply = co_await _channel.invokeMethod(method);
        if (reply.isSuccess())
            co_return;
    }
    QCoreApplication::exit(0);
}

} // namespace velvane
