#pragma once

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
    std::optional<Options> options;
    QStringList calls;
    bool failInitialize = false;

    QCoro::Task<> ensureInitialized() override
    {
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
    QCoro::Task<> restore() override
    {
        calls << QStringLiteral("restore");
        minimized = false;
        co_return;
    }
    QCoro::Task<> close() override
    {
        calls << QStringLiteral("close");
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
        _listeners.insert(++_next, std::move(listener));
        return _next;
    }
    void removeListener(int id) override { _listeners.remove(id); }

    // What the close button does: a close request when intercepted, else the window closes.
    void pressCloseButton()
    {
        if (preventClose)
            raise(WindowEvent::closeRequested);
        else {
            closed = true;
            visible = false;
        }
    }
    void raise(WindowEvent event)
    {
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
    int menusBuilt = 0;

    QCoro::Task<> setIcon(QString path) override
    {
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
        ++popUps;
        co_return;
    }
    QCoro::Task<> destroy() override
    {
        shown = false;
        co_return;
    }
    int addListener(std::function<void(TrayEvent, QString)> listener) override
    {
        _listeners.insert(++_next, std::move(listener));
        return _next;
    }
    void removeListener(int id) override { _listeners.remove(id); }

    void raise(TrayEvent event, const QString& key = {})
    {
        const auto listeners = _listeners;
        for (const auto& l : listeners)
            l(event, key);
    }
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

} // namespace velvane::test
