#pragma once

#include <QObject>

class QAbstractAnimation;
class QWidget;

namespace velvane {

// Whether the main window is shown: an observable truth value (initially true) that the desktop
// shell writes and the screens read. Start-up creates one and hands it to WallpaperApp, which
// attaches it to its window; any widget in that window (and any dialog or menu parented inside
// it) reaches it with WindowActivity::of(widget).
//
//   if (!WindowActivity::isVisible(this)) ...            // true when no activity is attached
//   if (auto* activity = WindowActivity::of(this))
//       connect(activity, &WindowActivity::changed, this, &MyView::rebuild);
//   WindowActivity::pauseWhileHidden(animation, this);   // animations stop while hidden
//
// of() walks up the parent widgets, so ask it once the widget has been put in its place (for
// example in showEvent or when the widget is first painted), not in a constructor that has no
// parent yet.
class WindowActivity : public QObject
{
    Q_OBJECT
public:
    explicit WindowActivity(bool visible = true, QObject* parent = nullptr);
    ~WindowActivity() override;

    bool visible() const { return _visible; }
    // Emits changed() only when the value changes.
    void setVisible(bool visible);

    // Makes this activity the one of `root` and every widget below it. One activity per root;
    // attaching another replaces it. The link ends when either side is destroyed.
    void attachTo(QWidget* root);

    // The activity attached nearest above `widget` (or to `widget` itself); null when none.
    static WindowActivity* of(const QWidget* widget);
    // The value of that activity; true when there is none.
    static bool isVisible(const QWidget* widget);

    // Pauses `animation` while the window of `context` is hidden (also when it is started while
    // hidden) and resumes what was paused here when the window is shown. Without an activity
    // above `context` nothing is done. The link ends with the animation.
    static void pauseWhileHidden(QAbstractAnimation* animation, const QWidget* context);

signals:
    void changed(bool visible);

private:
    bool _visible;
};

} // namespace velvane
