/*
 * Filters progress reports by value and by the milliseconds since the last admitted one.
 */
#include "application/progress_gate.h"

namespace velvane {

ProgressGate::ProgressGate(std::shared_ptr<Clock> clock) : _clock(std::move(clock)), _started(_clock->now())
{
}

bool ProgressGate::admit(const std::optional<double>& value)
{
    if (_stopped)
        return false;
    const qint64 elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock->now() - _started).count();
    if (_published) {
        if (value == _lastValue)
            return false;
        // After one admitted at 0 ms, 0.5 at 60 ms is refused and at 100 ms admitted; refusals
        // leave _lastMs alone.
        if (value != std::optional<double>(1.0) && elapsed - _lastMs < 100)
            return false;
    }
    _lastValue = value;
    _lastMs = elapsed;
    _published = true;
    return true;
}

} // namespace velvane
