#pragma once

#include "domain/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace velvane {

// When the wallpaper changes by itself. The next change has a due time on the wall clock, so it
// survives a restart and counts the hours the machine slept; a check at most once a minute on the
// monotonic clock notices that it has come. A change missed while the program was closed or the
// machine slept happens once, not once per missed period. A wall clock set back is caught by the
// monotonic clock, so it delays the change by no more than the period.
class RotationSchedule : public QObject
{
    Q_OBJECT
public:
    // The longest the schedule sleeps before looking at the wall clock again.
    static constexpr Clock::Duration checkInterval = std::chrono::minutes(1);

    explicit RotationSchedule(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~RotationSchedule() override;

    // Runs with `period`, keeping a stored due time: one in the past makes a change at once; none,
    // or one further away than a period, puts the change one period from now.
    void start(Clock::Duration period, std::optional<QDateTime> stored);
    // The next change one full period from now (a successful set, rotation switched on, a new period).
    void restart(Clock::Duration period);
    void stop();
    // Looks at the clocks now rather than at the next check (after resume or a clock change).
    void check();

    bool isRunning() const { return _running; }
    // The due time of the next change, in UTC; none while stopped.
    std::optional<QDateTime> nextChange() const;

signals:
    // A change is due. The schedule has already moved on to one period from now.
    void due();
    void nextChangeChanged();

private:
    // Brings the due time in line with both clocks, fires when it has come, and returns how long to
    // sleep before the next look.
    Clock::Duration _evaluate();
    void _run();
    static QCoro::Task<> _loop(QPointer<RotationSchedule> self, std::shared_ptr<Clock> clock,
                               CancelTokenPtr wake, quint64 generation, Clock::Duration first);
    // Ends the running loop's sleep now, so the loop ends with its generation.
    void _endLoop();
    void _setDue(const QDateTime& wall, Clock::TimePoint steady);

    std::shared_ptr<Clock> _clock;
    Clock::Duration _period{0};
    bool _running = false;
    QDateTime _dueWall;
    Clock::TimePoint _dueSteady{};
    // Restarting or stopping moves the generation on and wakes the older loop, which then ends.
    quint64 _generation = 0;
    CancelTokenPtr _wake;
};

} // namespace velvane
