#pragma once

#include "engine/plugins.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace velvane {

// The window manager over the host's main window.
class QtWindowManager final : public QObject, public WindowManager
{
    Q_OBJECT
public:
    explicit QtWindowManager(QWidget* window, QObject* parent = nullptr);

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(Options options) override;
    QCoro::Task<> show() override;
    QCoro::Task<> hide() override;
    QCoro::Task<> focus() override;
    QCoro::Task<bool> isMinimized() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> close() override;
    QCoro::Task<> setPreventClose(bool prevent) override;
    int addListener(std::function<void(WindowEvent)> listener) override;
    void removeListener(int id) override;

    bool preventsClose() const { return _preventClose; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void notify(WindowEvent event);

    QPointer<QWidget> _window;
    bool _preventClose = false;
    // A close request is being reported; a close() asked for meanwhile lets that request through
    // (the toolkit ignores a close nested in a close).
    bool _reportingClose = false;
    bool _closeDuringReport = false;
    int _nextListener = 1;
    QMap<int, std::function<void(WindowEvent)>> _listeners;
};

} // namespace velvane
