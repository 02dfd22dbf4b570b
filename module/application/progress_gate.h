#pragma once

#include "domain/clock.h"

#include <memory>
#include <optional>

namespace velvane {

// Decides which download progress reports of one operation reach the state: the first report always,
// later ones at most once per 100 ms of the operation's stopwatch, a repeated value never, and the
// completing value 1 always.
class ProgressGate
{
public:
    // Starts the stopwatch.
    explicit ProgressGate(std::shared_ptr<Clock> clock);

    // Whether `value` should be published now; remembers it when it is.
    bool admit(const std::optional<double>& value);
    // Stops the stopwatch; nothing is admitted afterwards.
    void stop() { _stopped = true; }

private:
    std::shared_ptr<Clock> _clock;
    Clock::TimePoint _started;
    qint64 _lastMs = -100;
    std::optional<double> _lastValue;
    bool _published = false;
    bool _stopped = false;
};

} // namespace velvane
