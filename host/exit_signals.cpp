#include "host/exit_signals.h"

#include <QMetaObject>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velvane {

namespace {

#ifdef Q_OS_UNIX
// [0] written by the handler, [1] read on the event loop.
int wakeup[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[3];

extern "C" void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(wakeup[0], &byte, 1);
    errno = saved;
}
#endif

#ifdef Q_OS_WIN
// Set and cleared on the receiver's thread; the console handler only posts to it.
ExitSignals* receiver = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // Runs on a thread of its own: hand the request to the receiver's thread.
        if (ExitSignals* target = receiver)
            QMetaObject::invokeMethod(target, "_deliver", Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}
#endif

} // namespace

ExitSignals::ExitSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), _onRequest(std::move(onRequest))
{
#ifdef Q_OS_UNIX
    if (wakeup[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeup) != 0)
        return;
    // A full pair drops further bytes instead of blocking the handler.
    ::fcntl(wakeup[0], F_SETFL, ::fcntl(wakeup[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(wakeup[1], F_SETFL, ::fcntl(wakeup[1], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(wakeup[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(wakeup[1], bytes, sizeof bytes) > 0) {
        }
        _deliver();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(handled[i], &action, &previous[i]);
    _active = true;
#elif defined(Q_OS_WIN)
    receiver = this;
    _active = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
#endif
}

ExitSignals::~ExitSignals()
{
    if (!_active)
        return;
#ifdef Q_OS_UNIX
    for (int i = 0; i < 3; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    ::close(wakeup[0]);
    ::close(wakeup[1]);
    wakeup[0] = wakeup[1] = -1;
#elif defined(Q_OS_WIN)
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    receiver = nullptr;
#endif
}

void ExitSignals::_deliver()
{
    if (_onRequest)
        _onRequest();
}

} // namespace velvane
