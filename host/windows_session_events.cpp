/*
 * Translates the watch's events into the engine's session events and hands them to the registered
 * listeners. The watch calls back on the thread that constructed this object, so that thread needs
 * a running message loop.
 */
#include "host/windows_session_events.h"

#include "host/windows/win32_session_watch.h"

namespace velvane {

// The callback captures `this`, so the watch must not outlive the object that owns it.
WindowsSessionEvents::WindowsSessionEvents()
    : _watch(std::make_unique<win32::SessionWatch>([this](win32::SessionWatch::Event event) {
          switch (event) {
          case win32::SessionWatch::Event::resumed:
              _raise(SessionEvent::resumed);
              break;
          case win32::SessionWatch::Event::unlocked:
              _raise(SessionEvent::unlocked);
              break;
          case win32::SessionWatch::Event::clockChanged:
              _raise(SessionEvent::clockChanged);
              break;
          }
      }))
{
}

// Defined here because the header only declares SessionWatch, and unique_ptr needs the full type
// to delete it.
WindowsSessionEvents::~WindowsSessionEvents() = default;

int WindowsSessionEvents::addListener(std::function<void(SessionEvent)> listener)
{
    return _listeners.add(std::move(listener));
}

void WindowsSessionEvents::removeListener(int id)
{
    _listeners.remove(id);
}

void WindowsSessionEvents::_raise(SessionEvent event)
{
    _listeners.notify(event);
}

} // namespace velvane
