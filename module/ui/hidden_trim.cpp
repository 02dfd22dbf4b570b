#include "ui/hidden_trim.h"

#include "ui/window_activity.h"

#include <QThreadPool>
#include <QtConcurrent>

namespace velvane {

HiddenTrim::HiddenTrim(WindowActivity& activity, HiddenTrimSteps steps, QObject* parent)
    : QObject(parent), _activity(activity), _steps(std::move(steps))
{
    _delay.setSingleShot(true);
    _delay.setInterval(_steps.after);
    connect(&_delay, &QTimer::timeout, this, &HiddenTrim::start);
    connect(&_activity, &WindowActivity::changed, this, &HiddenTrim::onChanged);
    connect(&_pool, &QFutureWatcher<std::function<void()>>::finished, this, [this] {
        const bool hidden = !_activity.visible();
        if (const std::function<void()> onUiThread = _pool.result(); hidden && onUiThread)
            onUiThread();
        emit finished(hidden);
    });
    if (!_activity.visible())
        _delay.start();
}

// The pool half holds nothing of this object; it may end after it.
HiddenTrim::~HiddenTrim() = default;

void HiddenTrim::onChanged(bool visible)
{
    if (visible)
        _delay.stop();
    else
        _delay.start();
}

void HiddenTrim::start()
{
    // A trim still running covers this hiding too: its UI half runs if the window is hidden when it ends.
    if (_pool.isRunning() || _activity.visible())
        return;
    _pool.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [step = _steps.onPool] {
        return step ? step() : std::function<void()>();
    }));
}

} // namespace velvane
