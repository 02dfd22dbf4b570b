/*
 * Shows a panel as an overlay dialog that covers its window, dims it and keeps Tab inside. open()
 * creates and shows the host, which then follows the window's size through an event filter.
 * Escape, or a left click that starts and ends outside the panel, calls reject(). done() closes
 * the host, reports the result, returns the focus and schedules deletion; the panel is the host's
 * child and goes with it.
 */
#include "ui/widgets/dialog_host.h"

#include "ui/app_theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velvane {

DialogHost* DialogHost::open(QWidget* over, QWidget* panel, QSize maximum, bool fill, int margin)
{
    QWidget* window = over ? over->window() : nullptr;
    auto* host = new DialogHost(window, panel, maximum, fill, margin);
    host->show();
    host->raise();
    host->_panel->setFocus(Qt::PopupFocusReason);
    // Focus moves on to the next widget in the chain only if it lies inside the panel; a panel
    // without children keeps the focus itself.
    if (QWidget* first = host->_panel->nextInFocusChain(); first && host->_panel->isAncestorOf(first))
        first->setFocus(Qt::TabFocusReason);
    return host;
}

// Walks up the parents, starting with the widget itself, and returns the nearest host, or null if
// there is none.
DialogHost* DialogHost::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* host = qobject_cast<DialogHost*>(const_cast<QWidget*>(w)))
            return host;
    return nullptr;
}

DialogHost::DialogHost(QWidget* window, QWidget* panel, QSize maximum, bool fill, int margin)
    : QWidget(window), _window(window), _panel(panel), _maximum(maximum), _fill(fill), _margin(margin)
{
    setObjectName(QStringLiteral("dialogHost"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // Read before open() moves the focus into the panel, so done() can give it back.
    _previousFocus = QApplication::focusWidget();
    _panel->setParent(this);
    _panel->setFocusPolicy(Qt::StrongFocus);
    if (_window)
        _window->installEventFilter(this);
    _place();
}

void DialogHost::_place()
{
    if (_window)
        setGeometry(_window->rect());
    else
        resize(_maximum + QSize(2 * _margin, 2 * _margin));
    const QRect room = rect().adjusted(_margin, _margin, -_margin, -_margin);
    QSize size = _fill ? _maximum : _panel->sizeHint();
    if (!_fill && _panel->hasHeightForWidth())
        size.setHeight(_panel->heightForWidth(qMin(size.width(), room.width())));
    // The last step keeps at least 1 by 1 pixel when the margins leave no room. With `_fill`, a
    // maximum of 900 by 500 and a margin of 24 in an 800 by 600 window, the room is 752 by 552 and
    // the panel gets 752 by 500.
    size = size.boundedTo(room.size()).boundedTo(_maximum).expandedTo(QSize(1, 1));
    QRect panelRect(QPoint(0, 0), size);
    panelRect.moveCenter(rect().center());
    _panel->setGeometry(panelRect);
    update();
}

void DialogHost::done(int result)
{
    // A second call returns here, so one closing emits `finished` once.
    if (!_open)
        return;
    _open = false;
    if (_window)
        _window->removeEventFilter(this);
    hide();
    emit finished(result);
    if (_previousFocus)
        _previousFocus->setFocus(Qt::OtherFocusReason);
    // Deletion waits for the event loop, so slots run directly by `finished` can still use the
    // host and its panel.
    deleteLater();
}

void DialogHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Black at 138 of 255, about 54 percent, dims the window behind.
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
    QPainterPath panel;
    panel.addRoundedRect(QRectF(_panel->geometry()), AppTheme::dialogRadius, AppTheme::dialogRadius);
    painter.fillPath(panel, AppTheme::current().surface());
}

void DialogHost::mousePressEvent(QMouseEvent* event)
{
    // Remembered for the release: a drag that begins in the panel, such as selecting text, and
    // ends outside must not close the dialog.
    _pressOutside = !_panel->geometry().contains(event->position().toPoint());
    // An ignored press would travel on to the parent window.
    event->accept();
}

void DialogHost::mouseReleaseEvent(QMouseEvent* event)
{
    const bool outside = !_panel->geometry().contains(event->position().toPoint());
    if (_pressOutside && outside && event->button() == Qt::LeftButton)
        reject();
    _pressOutside = false;
    event->accept();
}

void DialogHost::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

// Tab moves among the dialog's own controls only.
bool DialogHost::focusNextPrevChild(bool next)
{
    QList<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    // Returning true marks Tab as handled, so focus stays put instead of leaving the dialog.
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Adding count - 1 steps back without going negative: with 3 controls, back from index 0 gives
    // (0 + 2) % 3 = 2. If the focused widget is not in the chain, both directions start at the
    // first control.
    const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace velvane
