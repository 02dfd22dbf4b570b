#include "tests/support/manual_clock.h"

namespace velvane {

// Sleepers are resumed by the clock itself rather than through a signal: QCoro's signal awaiter
// takes a queued connection, and a second emission queued before the first was delivered resumes a
// finished awaiter (use after free).
struct ManualClock::Wait
{
    ManualClock* clock;
    TimePoint deadline;
    CancelToken* wake;
    QMetaObject::Connection woken;

    bool await_ready() const noexcept { return clock->_now >= deadline || (wake && wake->isCancelled()); }
    void await_suspend(std::coroutine_handle<> sleeper)
    {
        ++clock->_pending;
        const auto key = std::make_pair(deadline, clock->_arrivals++);
        clock->_sleepers.emplace(key, sleeper);
        // A cancelled wake resumes the sleeper from the cancelling call, unless an advance took it.
        if (wake)
            woken = QObject::connect(wake, &CancelToken::cancelled, clock, [owner = clock, key] {
                const auto it = owner->_sleepers.find(key);
                if (it == owner->_sleepers.end())
                    return;
                const std::coroutine_handle<> taken = it->second;
                owner->_sleepers.erase(it);
                owner->_wake(taken);
            });
    }
    void await_resume() const noexcept { QObject::disconnect(woken); }
};

QCoro::Task<> ManualClock::sleep(Duration duration, CancelTokenPtr wake)
{
    Wait wait{this, _now + duration, wake.get(), {}};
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
