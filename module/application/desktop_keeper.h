#pragma once

#include "domain/clock.h"
#include "engine/plugins.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velvane {

// Notices when the desktop may no longer show what is assigned: a screen was added or removed or
// changed its geometry, or the session resumed or was unlocked. Waits until the layout has stayed
// the same for a whole settling period, then reports once, saying whether the session resumed.
class DesktopKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr Clock::Duration defaultSettling = std::chrono::milliseconds(2000);

    // Either plug-in may be null. `onSettled` is called on the UI thread.
    DesktopKeeper(std::shared_ptr<ScreenInfo> screens, std::shared_ptr<SessionEvents> session,
                  std::shared_ptr<Clock> clock, std::function<void(bool resumed)> onSettled,
                  Clock::Duration settling = defaultSettling, QObject* parent = nullptr);
    ~DesktopKeeper() override;

    bool isSettling() const { return _settling; }
    // Called at once when the system clock was set; the desktop is not concerned.
    void setOnClockChanged(std::function<void()> onClockChanged)
    {
        _onClockChanged = std::move(onClockChanged);
    }

private:
    void _changed(bool resumed);
    static QCoro::Task<> _settle(QPointer<DesktopKeeper> self);
    QList<ScreenDescription> _layout() const;

    std::shared_ptr<ScreenInfo> _screens;
    std::shared_ptr<SessionEvents> _session;
    std::shared_ptr<Clock> _clock;
    std::function<void(bool)> _onSettled;
    std::function<void()> _onClockChanged;
    Clock::Duration _period;
    int _screensListener = 0;
    int _sessionListener = 0;
    quint64 _changes = 0;
    bool _settling = false;
    bool _resumed = false;
};

} // namespace velvane
