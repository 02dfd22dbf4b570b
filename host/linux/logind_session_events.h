#pragma once

#include "engine/listeners.h"
#include "engine/plugins.h"

#include <QDBusConnection>
#include <QObject>

namespace velvane {

// Session events from logind on the system bus: it sends PrepareForSleep(false) once the machine has
// resumed. Only signals from the owner of logind's well-known name are taken.
class LogindSessionEvents final : public QObject, public SessionEvents
{
    Q_OBJECT
public:
    explicit LogindSessionEvents(QDBusConnection bus = QDBusConnection::systemBus(),
                                 QObject* parent = nullptr);

    // Whether the bus was reachable and the signal is watched.
    bool isWatching() const { return _watching; }

    int addListener(std::function<void(SessionEvent)> listener) override;
    void removeListener(int id) override;

private slots:
    void _prepareForSleep(bool sleeping);

private:
    bool _watching = false;
    Listeners<SessionEvent> _listeners;
};

} // namespace velvane
