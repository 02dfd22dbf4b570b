#pragma once

#include "domain/clock.h"

#include <QObject>

#include <coroutine>
#include <map>
#include <utility>

namespace velvane {

// A clock that only moves when a test advances it. Sleepers wake in order of their deadline, from the
// event loop after the advance that reached their deadline (never inside advance itself).
class ManualClock : public QObject, public Clock
{
    Q_OBJECT
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1))
        : _now(start), _wall(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC)
    {
    }
    TimePoint now() const override { return _now; }
    QDateTime wallNow() const override { return _wall; }
    QCoro::Task<> sleep(Duration duration, CancelTokenPtr wake = nullptr) override;
    // Both clocks move on; sleepers due by then wake.
    void advance(Duration by);
    // Only the wall clock moves (negative: set back), as when the machine slept or the user set it.
    void jumpWall(Duration by) { _wall = _wall.addMSecs(by.count()); }
    // Number of sleeps not yet woken.
    int pendingSleeps() const { return _pending; }

signals:
    void advanced();

private:
    struct Wait;
    void _wake(std::coroutine_handle<> sleeper);

    TimePoint _now;
    QDateTime _wall;
    int _pending = 0;
    // Sleepers not yet due, by deadline and then by arrival.
    std::map<std::pair<TimePoint, quint64>, std::coroutine_handle<>> _sleepers;
    quint64 _arrivals = 0;
};

} // namespace velvane
