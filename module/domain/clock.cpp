#include "domain/clock.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace velvane {

namespace {
class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<> sleep(Duration duration) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(duration);
        co_await timer;
    }
};
} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

// Sleepers are resumed by the clock itself rather than through a signal: QCoro's signal awaiter
// takes a queued connection, and a second emission queued before the first was delivered resumes a
// finished awaiter (use after free).
struct ManualClock::Wait
{
    ManualClock* clock;
    TimePoint deadline;

    bool await_ready() const noexcept { return clock->_now >= deadline; }
    void await_suspend(std::coroutine_handle<> sleeper)
    {
        ++clock->_pending;
        clock->_sleepers.emplace(std::make_pair(deadline, clock->_arrivals++), sleeper);
    }
    void await_resume() const noexcept {}
};

QCoro::Task<> ManualClock::sleep(Duration duration)
{
    Wait wait{this, _now + duration};
    co_await wait;
}

void ManualClock::advance(Duration by)
{
    _now += by;
    // Take every sleeper that is due now, so a later advance cannot wake it a second time, and resume
    // them in deadline order once control is back in the event loop. A clock destroyed meanwhile
    // drops the calls, and its sleepers never wake (as with a clock that never advances).
    while (!_sleepers.empty() && _sleepers.begin()->first.first <= _now) {
        const std::coroutine_handle<> sleeper = _sleepers.begin()->second;
        _sleepers.erase(_sleepers.begin());
        QMetaObject::invokeMethod(
            this, [this, sleeper] { _wake(sleeper); }, Qt::QueuedConnection);
    }
    emit advanced();
}

void ManualClock::_wake(std::coroutine_handle<> sleeper)
{
    --_pending;
    sleeper.resume();
}

} // namespace velvane
