#pragma once

#include "engine/listeners.h"
#include "engine/plugins.h"

#include <memory>

namespace velvane {

namespace win32 {
class SessionWatch;
}

// Session events on Windows, over the host's hidden notification window (host/windows/win32_session_watch).
class WindowsSessionEvents final : public SessionEvents
{
public:
    WindowsSessionEvents();
    ~WindowsSessionEvents() override;

    int addListener(std::function<void(SessionEvent)> listener) override;
    void removeListener(int id) override;

private:
    void _raise(SessionEvent event);

    std::unique_ptr<win32::SessionWatch> _watch;
    Listeners<SessionEvent> _listeners;
};

} // namespace velvane
