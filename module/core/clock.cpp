/*
 * Gives coroutines a time source: either the steady clock with real timers, or a manual one whose
 * sleepers wake only when advance() moves its time.
 */
#include "core/clock.h"

#include <QCoroSignal>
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

QCoro::Task<> ManualClock::sleep(Duration duration)
{
    const TimePoint deadline = _now + duration;
    QPointer<ManualClock> self(this);
    ++_pending;
    // Checked again after each advance: a sleep of 10 outlasts steps of 4 and 4 and ends on the
    // third. The clock may be destroyed meanwhile, hence `self`.
    while (self && self->_now < deadline)
        co_await qCoro(self.data(), &ManualClock::advanced);
    if (self)
        --self->_pending;
}

void ManualClock::advance(Duration by)
{
    _now += by;
    emit advanced();
}

} // namespace velvane
