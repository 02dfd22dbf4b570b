/*
 * In-memory plugins that let a test play the platform. Commands from the code under test change
 * plain public fields, and the test sends events back through raise(), pressCloseButton() or
 * setScreens(). The command coroutines never suspend, so their effect is in place once the call
 * returns, and a requested failure arrives as an exception in the returned task. The window and
 * tray fakes notify from a copy of their own listener map, while the screen and session fakes
 * leave that to Listeners.
 */
#pragma once

#include "engine/listeners.h"
#include "engine/plugins.h"

#include <QMap>
#include <QStringList>

#include <stdexcept>

namespace velvane::test {

// A window manager that records what it was asked and lets tests raise window events.
class FakeWindowManager final : public WindowManager
{
public:
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool preventClose = false;
    bool closed = false;
    // Empty until waitUntilReadyToShow() has been called, so a test can tell "never asked" from
    // default options.
    std::optional<Options> options;
    // Commands in the order they came. The isMinimized() query and the test's own
    // pressCloseButton() are not recorded.
    QStringList calls;
    bool failInitialize = false;

    QCoro::Task<> ensureInitialized() override
    {
        // Recorded before the possible throw, so a failed attempt shows in the list too.
        calls << QStringLiteral("initialize");
        if (failInitialize)
            throw std::runtime_error("window set-up failed");
        co_return;
    }
    QCoro::Task<> waitUntilReadyToShow(Options o) override
    {
        calls << QStringLiteral("ready");
        options = o;
        co_return;
    }
    QCoro::Task<> show() override
    {
        calls << QStringLiteral("show");
        visible = true;
        co_return;
    }
    QCoro::Task<> hide() override
    {
        calls << QStringLiteral("hide");
        visible = false;
        // A hidden window loses focus, which lets a test see a later focus() call take effect.
        focused = false;
        co_return;
    }
    QCoro::Task<> focus() override
    {
        calls << QStringLiteral("focus");
        focused = true;
        co_return;
    }
    QCoro::Task<bool> isMinimized() override { co_return minimized; }
    // Clears the flag but raises no event; a test that needs WindowEvent::restored raises it
    // itself.
    QCoro::Task<> restore() override
    {
        calls << QStringLiteral("restore");
        minimized = false;
        co_return;
    }
    QCoro::Task<> close() override
    {
        calls << QStringLiteral("close");
        // While interception is on, close() only produces another request. Code that means to
        // close must call setPreventClose(false) first; a listener that answered the request with
        // close() alone would recurse without end.
        if (preventClose) {
            raise(WindowEvent::closeRequested);
            co_return;
        }
        closed = true;
        visible = false;
        co_return;
    }
    QCoro::Task<> setPreventClose(bool prevent) override
    {
        calls << (prevent ? QStringLiteral("preventClose") : QStringLiteral("allowClose"));
        preventClose = prevent;
        co_return;
    }
    int addListener(std::function<void(WindowEvent)> listener) override
    {
        // Ids start at 1 and are not reused, so 0 never names a listener and a stale id cannot
        // remove a newer one.
        _listeners.insert(++_next, listener);
        return _next;
    }
    void removeListener(int id) override { _listeners.remove(id); }

    // What the close button does: a close request when intercepted, else the window closes.
    void pressCloseButton()
    {
        // Changes the fields directly instead of going through close(), so `calls` holds only what
        // the code under test asked for.
        if (preventClose)
            raise(WindowEvent::closeRequested);
        else {
            closed = true;
            visible = false;
        }
    }
    void raise(WindowEvent event)
    {
        // Iterates over a copy because a listener may add or remove listeners while it runs. One
        // removed during an event still receives that event, and one added waits for the next. The
        // map is ordered by id, so listeners run in the order they were added.
        const auto listeners = _listeners;
        for (const auto& l : listeners)
            l(event);
    }

private:
    QMap<int, std::function<void(WindowEvent)>> _listeners;
    int _next = 0;
};

class FakeTrayIcon final : public TrayIcon
{
public:
    bool available = true;
    bool shown = false;
    QString iconPath;
    QString toolTip;
    QList<TrayMenuItem> menu;
    int popUps = 0;
    // Counts each replacement of the menu, even one with identical items.
    int menusBuilt = 0;

    QCoro::Task<> setIcon(QString path) override
    {
        // Throws before any field changes, so `shown` stays false and `iconPath` empty when the
        // tray was never available.
        if (!available)
            throw std::runtime_error("no system tray is available");
        iconPath = path;
        shown = true;
        co_return;
    }
    QCoro::Task<> setToolTip(QString text) override
    {
        toolTip = text;
        co_return;
    }
    QCoro::Task<> setContextMenu(QList<TrayMenuItem> items) override
    {
        menu = items;
        ++menusBuilt;
        co_return;
    }
    QCoro::Task<> popUpContextMenu() override
    {
        // Only counts the request; a test chooses an entry by raising menuItemClicked with its
        // key.
        ++popUps;
        co_return;
    }
    QCoro::Task<> destroy() override
    {
        // Takes the icon away but keeps the path, menu and listeners, so they can still be
        // inspected or raised afterwards.
        shown = false;
        co_return;
    }
    int addListener(std::function<void(TrayEvent, QString)> listener) override
    {
        _listeners.insert(++_next, listener);
        return _next;
    }
    void removeListener(int id) override { _listeners.remove(id); }

    void raise(TrayEvent event, const QString& key = {})
    {
        const auto listeners = _listeners;
        for (const auto& l : listeners)
            l(event, key);
    }
    // Returns the label of the first entry with this key, or an empty string if there is none, so
    // polling may begin before the menu exists.
    QString label(const QString& key) const
    {
        for (const TrayMenuItem& item : menu)
            if (item.key == key)
                return item.label;
        return {};
    }

private:
    QMap<int, std::function<void(TrayEvent, QString)>> _listeners;
    int _next = 0;
};

// Screens a test attaches, detaches and changes; every change tells the listeners, as Qt does.
class FakeScreenInfo final : public ScreenInfo
{
public:
    QList<ScreenDescription> attached;

    QList<ScreenDescription> screens() const override { return attached; }
    // The first match in list order wins where screens overlap. QRect::contains() includes the
    // edges: a screen at x 0 with width 1920 covers 0 to 1919, and x 1920 belongs to a neighbour
    // starting there. A point outside them all gives nullopt.
    std::optional<ScreenDescription> screenAt(QPoint point) const override
    {
        for (const ScreenDescription& screen : attached)
            if (screen.geometry.contains(point))
                return screen;
        return std::nullopt;
    }
    int addListener(std::function<void()> listener) override { return _listeners.add(std::move(listener)); }
    void removeListener(int id) override { _listeners.remove(id); }

    // Replaces the layout and reports it.
    void setScreens(QList<ScreenDescription> screens)
    {
        // Stored before the report, so a listener that calls screens() already sees the new
        // layout.
        attached = std::move(screens);
        changed();
    }
    // Public so that a test can edit `attached` in place and then report the change itself.
    void changed() const { _listeners.notify(); }

    // A screen named `name` at `geometry`, its monitor told apart by `serial`.
    static ScreenDescription screen(const QString& name, QRect geometry, const QString& serial = {},
                                    double scale = 1.0)
    {
        // The available area equals the full geometry, so no space is reserved for a taskbar.
        // Without a serial, the name "A" yields "A-serial", which gives differently named screens
        // different serials; pass one explicitly to control it.
        return {.geometry = geometry,
                .availableGeometry = geometry,
                .devicePixelRatio = scale,
                .name = name,
                .manufacturer = QStringLiteral("Maker"),
                .model = QStringLiteral("Model ") + name,
                .serialNumber = serial.isEmpty() ? name + QStringLiteral("-serial") : serial,
                .physicalSize = QSizeF(600, 340)};
    }

private:
    Listeners<> _listeners;
};

// Holds nothing but its listeners; a session event occurs only when a test calls raise().
class FakeSessionEvents final : public SessionEvents
{
public:
    int addListener(std::function<void(SessionEvent)> listener) override
    {
        return _listeners.add(std::move(listener));
    }
    void removeListener(int id) override { _listeners.remove(id); }
    void raise(SessionEvent event) const { _listeners.notify(event); }

private:
    Listeners<SessionEvent> _listeners;
};

} // namespace velvane::test
