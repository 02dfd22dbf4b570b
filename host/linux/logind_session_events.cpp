/*
 * Passes logind's wake-up signal on to registered listeners: the constructor subscribes the slot
 * on the given bus, and the slot drops the signals sent before sleep.
 */
#include "host/linux/logind_session_events.h"

namespace velvane {

// On an unconnected bus the subscription is not tried; listeners can still be added, but nothing
// notifies them.
LogindSessionEvents::LogindSessionEvents(QDBusConnection bus, QObject* parent) : QObject(parent)
{
    // Naming the service makes the bus deliver only what its owner sends.
    _watching =
        bus.isConnected() &&
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(_prepareForSleep(bool)));
}

int LogindSessionEvents::addListener(std::function<void(SessionEvent)> listener)
{
    return _listeners.add(std::move(listener));
}

void LogindSessionEvents::removeListener(int id)
{
    _listeners.remove(id);
}

void LogindSessionEvents::_prepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    _listeners.notify(SessionEvent::resumed);
}

} // namespace velvane
