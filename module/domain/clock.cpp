#include "domain/clock.h"

#include <QTimer>

#include <coroutine>
#include <utility>

namespace velvane {

namespace {

// Resumes its coroutine once: when the timer fires or `wake` is cancelled, whichever comes first.
class TimerOrWake
{
public:
    TimerOrWake(Clock::Duration duration, CancelToken* wake) : _duration(duration), _wake(wake) {}

    // What co_await takes: GCC 12 copies an awaiter even when given one by name, and this one holds a
    // timer.
    struct Awaiter
    {
        TimerOrWake* wait;
        bool await_ready() const noexcept { return wait->ready(); }
        void await_suspend(std::coroutine_handle<> sleeper) { wait->suspend(sleeper); }
        void await_resume() const noexcept {}
    };
    Awaiter awaiter() { return Awaiter{this}; }

private:
    bool ready() const noexcept { return _wake && _wake->isCancelled(); }
    void suspend(std::coroutine_handle<> sleeper)
    {
        _sleeper = sleeper;
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _finish(); });
        if (_wake)
            _woken = QObject::connect(_wake, &CancelToken::cancelled, &_timer, [this] { _finish(); });
        _timer.start(_duration);
    }
    void _finish()
    {
        _timer.stop();
        QObject::disconnect(_woken);
        // Last: resuming may end the coroutine, and this object with it.
        std::exchange(_sleeper, {}).resume();
    }

    Clock::Duration _duration;
    CancelToken* _wake;
    QTimer _timer;
    QMetaObject::Connection _woken;
    std::coroutine_handle<> _sleeper;
};

class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<> sleep(Duration duration, CancelTokenPtr wake) override
    {
        TimerOrWake wait(duration, wake.get());
        // Named: GCC 12 destroys temporaries inside a co_await expression twice.
        TimerOrWake::Awaiter awaiter = wait.awaiter();
        co_await awaiter;
    }
};

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace velvane
