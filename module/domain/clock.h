#pragma once

#include "domain/app_failure.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>

namespace velvane {

// Monotonic time and waits, behind a seam so tests never wait for real time.
class Clock
{
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // The wall clock's time, in UTC. It differs from now(): the monotonic clock stands still while
    // the machine sleeps, and the user may set the wall clock.
    virtual QDateTime wallNow() const { return QDateTime::currentDateTimeUtc(); }
    // Completes after `duration` of this clock's time, or from the call that cancels `wake` (at once
    // when it already is): a sleeper that is no longer wanted ends instead of waiting for its time.
    virtual QCoro::Task<> sleep(Duration duration, CancelTokenPtr wake = nullptr) = 0;

    // The process-wide real clock.
    static std::shared_ptr<Clock> system();
};

} // namespace velvane
