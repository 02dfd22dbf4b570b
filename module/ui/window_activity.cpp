/*
 * Stores whether a window is shown and lets the widgets below a root widget find that value.
 * attachTo() hangs a named child object on the root, and of() climbs the parent chain until it
 * meets such a child. pauseWhileHidden() looks the activity up once, at the call, and follows its
 * changed() signal from then on.
 */
#include "ui/window_activity.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

namespace velvane {

namespace {

// Child of the root widget that points at the activity attached to it.
class ActivityLink final : public QObject
{
public:
    ActivityLink(WindowActivity* activity, QWidget* root) : QObject(root), activity(activity)
    {
        setObjectName(QStringLiteral("velvane.windowActivityLink"));
    }
    // Weak, because the root owns the link and the link can outlive the activity; it then reads as
    // null.
    QPointer<WindowActivity> activity;
};

ActivityLink* linkOf(const QWidget* widget)
{
    return widget->findChild<ActivityLink*>(QStringLiteral("velvane.windowActivityLink"),
                                            Qt::FindDirectChildrenOnly);
}

} // namespace

WindowActivity::WindowActivity(bool visible, QObject* parent) : QObject(parent), _visible(visible) {}

WindowActivity::~WindowActivity() = default;

void WindowActivity::setVisible(bool visible)
{
    if (_visible == visible)
        return;
    // Stored before the signal goes out: a resumed animation reports Running, and
    // pauseWhileHidden() would pause it again if visible() still gave the old value.
    _visible = visible;
    emit changed(visible);
}

void WindowActivity::attachTo(QWidget* root)
{
    if (!root)
        return;
    // The search by name returns a single child, so an old link left in place could hide the new
    // one.
    if (ActivityLink* old = linkOf(root))
        delete old;
    new ActivityLink(this, root);
}

WindowActivity* WindowActivity::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (ActivityLink* link = linkOf(w)) {
            // A link whose activity is gone is passed over, and the climb goes on to the next
            // parent.
            if (link->activity)
                return link->activity;
        }
    }
    return nullptr;
}

bool WindowActivity::isVisible(const QWidget* widget)
{
    WindowActivity* activity = of(widget);
    return activity ? activity->visible() : true;
}

void WindowActivity::pauseWhileHidden(QAbstractAnimation* animation, const QWidget* context)
{
    WindowActivity* activity = of(context);
    if (!animation || !activity)
        return;
    // Set on the animation while it is paused by the window, not by its owner.
    static const char* pausedHere = "velvane.pausedWhileHidden";
    QPointer<WindowActivity> guard(activity);
    connect(activity, &WindowActivity::changed, animation, [animation](bool visible) {
        if (!visible && animation->state() == QAbstractAnimation::Running) {
            animation->setProperty(pausedHere, true);
            animation->pause();
        } else if (visible && animation->property(pausedHere).toBool()) {
            // The mark comes off even if the owner stopped the animation meanwhile; only one that
            // is still paused is resumed.
            animation->setProperty(pausedHere, false);
            if (animation->state() == QAbstractAnimation::Paused)
                animation->resume();
        }
    });
    connect(animation, &QAbstractAnimation::stateChanged, activity,
            [animation, guard](QAbstractAnimation::State newState, QAbstractAnimation::State) {
                if (guard && !guard->visible() && newState == QAbstractAnimation::Running) {
                    animation->setProperty(pausedHere, true);
                    animation->pause();
                }
            });
    // Neither signal reports the present state, so an animation already running under a hidden
    // window is paused here.
    if (!activity->visible() && animation->state() == QAbstractAnimation::Running) {
        animation->setProperty(pausedHere, true);
        animation->pause();
    }
}

} // namespace velvane
