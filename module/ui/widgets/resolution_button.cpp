/*
 * Lays icon and text widgets over a tool button as its face and offers the resolutions in a popup
 * menu. Picking an entry only emits chosen(). The shown text and the checked entry follow
 * setResolution(), so the receiver has to call it for a pick to take hold. Whatever changes the
 * face's width must end in _fit(), because the button has a fixed size.
 */
#include "ui/widgets/resolution_button.h"

#include "domain/wallpaper.h"
#include "ui/app_theme.h"
#include "ui/widgets/icon_label.h"
#include "ui/widgets/search_field.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace velvane {

ResolutionButton::ResolutionButton(QWidget* parent)
    : QToolButton(parent), _text(new QLabel(this)), _menu(new QMenu(this))
{
    setObjectName(QStringLiteral("page.resolution"));
    setProperty("variant", QStringLiteral("menu"));
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    const QString tip = QStringLiteral("请求尺寸（以图片实际尺寸为准）");
    setToolTip(tip);
    setAccessibleName(tip);

    auto* face = new QHBoxLayout(this);
    face->setContentsMargins(10, 0, 8, 0);
    face->setSpacing(6);
    auto* monitor = new IconLabel(QStringLiteral("monitor"), IconTone::standard, AppTheme::iconSize, this);
    _text->setObjectName(QStringLiteral("page.resolutionText"));
    _text->setTextFormat(Qt::PlainText);
    _text->setFont(AppTheme::font(12));
    auto* chevron = new IconLabel(QStringLiteral("expand_more"), IconTone::standard, 18, this);
    for (QWidget* part :
         {static_cast<QWidget*>(monitor), static_cast<QWidget*>(_text), static_cast<QWidget*>(chevron)}) {
        // Lets presses and hovering go through the face's widgets to the button underneath.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        face->addWidget(part);
    }

    _menu->setObjectName(QStringLiteral("page.resolutionMenu"));
    auto* group = new QActionGroup(_menu);
    group->setExclusive(true);
    for (const QString& value : requestResolutions()) {
        QAction* action = _menu->addAction(value);
        action->setObjectName(QStringLiteral("resolution.") + value);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, value] { emit chosen(value); });
    }
    // Checks are set afresh at each opening from _current, because a triggered entry checks itself
    // even if the receiver does not adopt the choice. The active action makes the keyboard start
    // from the current entry.
    connect(_menu, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : _menu->actions()) {
            action->setChecked(action->text() == _current);
            if (action->isChecked())
                _menu->setActiveAction(action);
        }
    });
    connect(_menu, &QMenu::aboutToHide, this, [this] {
        // The pointer left the button for the menu without the button hearing of it (X11 keeps the
        // leave of a pointer grab to itself); once the menu is gone, the button is under the
        // pointer only if the pointer is really there.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
                    // underMouse() reads this attribute, so a stale one would leave the button
                    // looking hovered. The queued call runs after the menu has hidden, as
                    // aboutToHide comes before that.
                    setAttribute(Qt::WA_UnderMouse, false);
                    update();
                }
            },
            Qt::QueuedConnection);
    });
    setMenu(_menu);
    _fit();
}

void ResolutionButton::setResolution(const QString& resolution)
{
    if (resolution == _current)
        return;
    _current = resolution;
    _text->setText(resolution);
    _fit();
}

void ResolutionButton::setCompact(bool compact)
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the window is not yet shown, and so give the wrong answer here.
    if (_text->isHidden() == compact)
        return;
    _text->setVisible(!compact);
    _fit();
}

void ResolutionButton::_fit()
{
    // Drops the cached size first, so the hint below already counts the new text or the hidden
    // label.
    layout()->invalidate();
    setFixedSize(layout()->sizeHint().width(), SearchField::toolbarHeight);
}

} // namespace velvane
