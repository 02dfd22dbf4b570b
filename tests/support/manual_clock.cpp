#include "tests/support/manual_clock.h"

namespace velvane {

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
    _wall = _wall.addMSecs(by.count());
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

#include "moc_manual_clock.cpp"
