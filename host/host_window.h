#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace velvane {

class Engine;

// The main window: created hidden, shows whatever root the module puts on the engine, and appears
// once the first frame of that root has been painted. Destroying it ends the program.
class HostWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit HostWindow(Engine& engine);
    ~HostWindow() override;

    // Logical geometry the window is created with, before the module sizes and centres it: the
    // frame's position and the window's size.
    static QRect initialGeometry() { return {10, 10, 1280, 720}; }

    // Makes the window-system window (still hidden). False when the system could not make it.
    bool createNativeWindow();

    // Whether the first frame shows the window (the default); a program started into the tray
    // leaves showing it to the module.
    void setShowOnFirstFrame(bool show) { _showOnFirstFrame = show; }

signals:
    void firstFramePainted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void showRoot(QWidget* root);
    void detachRoot();
    void applyTitleBarTheme();

    Engine& _engine;
    QStackedLayout* _layout;
    QPointer<QWidget> _root;
    bool _shownOnce = false;
    bool _showOnFirstFrame = true;
};

} // namespace velvane
