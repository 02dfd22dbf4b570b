/*
 * Keeps one due time on two clocks and sleeps towards it in a coroutine. start() sets the time and
 * _run() looks at once through _evaluate(), then leaves the looking to _loop(), which sleeps for
 * the wait each look returns. One loop counts at a time: the generation number outdates the older
 * one, and cancelling its token wakes it so it can end.
 */
#include "application/rotation_schedule.h"

#include <algorithm>

namespace velvane {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

RotationSchedule::RotationSchedule(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), _clock(std::move(clock))
{
}

RotationSchedule::~RotationSchedule()
{
    // The loop's guard is still set here, so a loop waking inside the cancel is turned away by the
    // generation.
    ++_generation;
    _endLoop();
}

std::optional<QDateTime> RotationSchedule::nextChange() const
{
    if (!_running)
        return std::nullopt;
    return _dueWall;
}

void RotationSchedule::start(Clock::Duration period, std::optional<QDateTime> stored)
{
    _period = std::max(period, Clock::Duration(std::chrono::minutes(1)));
    _running = true;
    const QDateTime wall = _clock->wallNow();
    const Clock::TimePoint steady = _clock->now();
    if (stored && stored->isValid()) {
        // Counted from now on both clocks; _evaluate() pulls in one that is too far away.
        const Clock::Duration left(wall.msecsTo(*stored));
        // A time ten minutes ago gives minus ten minutes on both clocks, so the first look fires.
        _setDue(stored->toUTC(), steady + left);
    } else {
        _setDue(wall.addMSecs(_period.count()), steady + _period);
    }
    _run();
}

void RotationSchedule::restart(Clock::Duration period)
{
    start(period, std::nullopt);
}

void RotationSchedule::stop()
{
    ++_generation;
    _endLoop();
    const bool wasRunning = _running;
    _running = false;
    if (wasRunning)
        emit nextChangeChanged();
}

void RotationSchedule::check()
{
    if (_running)
        _run();
}

void RotationSchedule::_setDue(const QDateTime& wall, Clock::TimePoint steady)
{
    // Shifts under a second, such as rounding between the clocks, are kept but not announced.
    const bool moved = !_dueWall.isValid() || qAbs(_dueWall.msecsTo(wall)) >= 1000;
    _dueWall = wall;
    _dueSteady = steady;
    if (moved)
        emit nextChangeChanged();
}

Clock::Duration RotationSchedule::_evaluate()
{
    const QDateTime wall = _clock->wallNow();
    const Clock::TimePoint steady = _clock->now();
    // The wall clock counts sleep, the monotonic one ignores a clock set back: the nearer of the two
    // is right. Never more than one period either way.
    const Clock::Duration byWall(wall.msecsTo(_dueWall));
    const Clock::Duration bySteady = duration_cast<milliseconds>(_dueSteady - steady);
    // Period 30 minutes, 20 left, wall clock set back an hour: byWall says 80, bySteady 20, so 20
    // stands.
    const Clock::Duration left = std::min({byWall, bySteady, _period});
    if (left.count() <= 0) {
        // Moved on before the signal, so a handler reads the following time and its own restart is
        // not overwritten.
        _setDue(wall.addMSecs(_period.count()), steady + _period);
        emit due();
        return std::min(_period, checkInterval);
    }
    if (left != byWall || left != bySteady)
        _setDue(wall.addMSecs(left.count()), steady + left);
    return std::min(left, checkInterval);
}

void RotationSchedule::_run()
{
    const quint64 generation = ++_generation;
    _endLoop();
    QPointer<RotationSchedule> self(this);
    const Clock::Duration first = _evaluate();
    // A handler of due() may have restarted or stopped the schedule; its own loop runs then.
    if (self && _running && _generation == generation) {
        _wake = std::make_shared<CancelToken>();
        _loop(self, _clock, _wake, generation, first);
    }
}

void RotationSchedule::_endLoop()
{
    if (const CancelTokenPtr wake = std::exchange(_wake, nullptr))
        wake->cancel();
}

QCoro::Task<> RotationSchedule::_loop(QPointer<RotationSchedule> self, std::shared_ptr<Clock> clock,
                                      CancelTokenPtr wake, quint64 generation, Clock::Duration first)
{
    Clock::Duration wait = first;
    for (;;) {
        // The clock and token are the coroutine's own copies, since the schedule may be gone when
        // the sleep ends.
        co_await clock->sleep(wait, wake);
        if (!self || !self->_running || self->_generation != generation)
            co_return;
        wait = self->_evaluate();
        if (!self || !self->_running || self->_generation != generation)
            co_return;
    }
}

} // namespace velvane
