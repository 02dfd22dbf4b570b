#pragma once

#include <QObject>

#include <functional>

namespace velvane {

// Turns the system's requests to end the program (SIGTERM, SIGINT and SIGHUP on POSIX systems;
// Ctrl+C, Ctrl+Break and closing the console on Windows) into a call of `onRequest` on the thread
// that made this object, from its event loop. Nothing runs inside the signal handler but a write
// to a socket pair. One instance per process; the handlers stay until it is destroyed.
class ExitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ExitSignals(std::function<void()> onRequest, QObject* parent = nullptr);
    ~ExitSignals() override;

    // Whether the handlers are in place.
    bool isActive() const { return _active; }

private:
    Q_INVOKABLE void _deliver();

    std::function<void()> _onRequest;
    bool _active = false;
};

} // namespace velvane
