#pragma once

#include "domain/process_memory.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

namespace velvane {

class WindowActivity;

// Hands back to the system, once the window has stayed hidden a while, the memory that comes back by
// itself when used (the allocator's free pages, library code, fonts, the window's backing store).
// Showing the window before then cancels it; a window shown while the pool half runs skips the UI
// thread's half.
class HiddenTrim : public QObject
{
    Q_OBJECT
public:
    explicit HiddenTrim(WindowActivity& activity, HiddenTrimSteps steps = {}, QObject* parent = nullptr);
    ~HiddenTrim() override;

signals:
    // After a trim's UI-thread half ran (or was skipped because the window is visible again).
    void finished(bool completed);

private:
    void onChanged(bool visible);
    void start();

    WindowActivity& _activity;
    HiddenTrimSteps _steps;
    QTimer _delay;
    QFutureWatcher<std::function<void()>> _pool;
};

} // namespace velvane
