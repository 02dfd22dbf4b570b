/*
 * Merges bursts of screen and session notifications into one callback. Both listeners lead to
 * _changed(), which counts the change and starts the _settle() coroutine unless one is already
 * running. That coroutine compares the counter and the layout before and after a sleep, and
 * repeats until neither has moved. A clock change skips all this and is passed straight on.
 */
#include "application/desktop_keeper.h"

#include "application/desktop_layout.h"

#include <QPointer>

namespace velvane {

DesktopKeeper::DesktopKeeper(std::shared_ptr<ScreenInfo> screens, std::shared_ptr<SessionEvents> session,
                             std::shared_ptr<Clock> clock, std::function<void(bool)> onSettled,
                             Clock::Duration settling, QObject* parent)
    : QObject(parent), _screens(std::move(screens)), _session(std::move(session)), _clock(std::move(clock)),
      _onSettled(std::move(onSettled)), _period(settling)
{
    if (_screens)
        _screensListener = _screens->addListener([this] { _changed(false); });
    if (_session)
        _sessionListener = _session->addListener([this](SessionEvent event) {
            if (event != SessionEvent::clockChanged)
                _changed(true);
            else if (_onClockChanged)
                _onClockChanged();
        });
}

DesktopKeeper::~DesktopKeeper()
{
    // The plug-ins are shared and may outlive the keeper, while their listeners hold a bare this.
    if (_screens)
        _screens->removeListener(_screensListener);
    if (_session)
        _session->removeListener(_sessionListener);
}

QList<ScreenDescription> DesktopKeeper::_layout() const
{
    return _screens ? _screens->screens() : QList<ScreenDescription>();
}

void DesktopKeeper::_changed(bool resumed)
{
    // Once set, the flag stays until the report: a resume followed by two screen changes gives one
    // report with true.
    _resumed = _resumed || resumed;
    ++_changes;
    if (!_settling)
        _settle(QPointer<DesktopKeeper>(this));
}

QCoro::Task<> DesktopKeeper::_settle(QPointer<DesktopKeeper> self)
{
    self->_settling = true;
    for (;;) {
        const quint64 changes = self->_changes;
        const QList<ScreenDescription> before = self->_layout();
        // Held locally, so the clock outlives the sleep even if the keeper does not.
        const std::shared_ptr<Clock> clock = self->_clock;
        co_await clock->sleep(self->_period);
        if (!self)
            co_return;
        // A layout can change without a notification (or notify before it is complete): compare too.
        if (changes == self->_changes && sameLayout(before, self->_layout()))
            break;
    }
    // Cleared before the callback, so a change raised from inside it starts a new settling.
    self->_settling = false;
    const bool resumed = std::exchange(self->_resumed, false);
    if (self->_onSettled)
        self->_onSettled(resumed);
}

} // namespace velvane
