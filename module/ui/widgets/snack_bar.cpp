/*
 * Shows one notice at a time in a rounded bar near the bottom of the host, either at once or
 * behind those already waiting. Both ways end in _present(), which sets the text, places the bar
 * and starts the timer; the timeout runs dismiss(), which presents the next queued text. Texts
 * queue up only while a notice is showing, and dismiss() is what drains them. An event filter on
 * the host places a showing bar again whenever the host is resized.
 */
#include "ui/widgets/snack_bar.h"

#include "ui/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace velvane {

namespace {

constexpr int bottomMargin = 24;
constexpr int sideMargin = 16;
constexpr int narrowest = 344;
constexpr int widest = 672;

} // namespace

SnackBar::SnackBar(QWidget* host)
    : QWidget(host), _host(host), _label(new QLabel(this)), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    _label->setObjectName(QStringLiteral("snackBarText"));
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setFont(AppTheme::font(14));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(_label);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    host->installEventFilter(this);
    hide();
}

SnackBar::~SnackBar() = default;

SnackBar* SnackBar::of(const QWidget* widget)
{
    // The search starts at the widget itself and looks only at direct children on each level, so a
    // bar that belongs to a host deeper down is not picked up.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* bar = w->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
            return bar;
    }
    return nullptr;
}

void SnackBar::showMessage(const QString& text)
{
    // What waits behind the current notice keeps waiting; only the current one goes.
    _present(text);
}

void SnackBar::queueMessage(const QString& text)
{
    if (_showing)
        _queue.append(text);
    else
        _present(text);
}

void SnackBar::dismiss()
{
    _timer->stop();
    _showing = false;
    _label->clear();
    hide();
    if (!_queue.isEmpty())
        _present(_queue.takeFirst());
}

QString SnackBar::currentText() const
{
    return _showing ? _label->text() : QString();
}

void SnackBar::setDuration(int milliseconds)
{
    _duration = milliseconds;
}

void SnackBar::_present(const QString& text)
{
    _showing = true;
    _label->setText(text);
    // Placing comes after setting the text, because width and height are measured from the label.
    _place();
    show();
    raise();
    _timer->start(_duration);
    emit messageShown(text);
}

void SnackBar::_place()
{
    const int available = qMax(0, _host->width() - 2 * sideMargin);
    const QFontMetrics metrics(_label->font());
    // The 32 equals the layout's left and right margins of 16 each. With a host 1000 wide, 968 is
    // available; a text 300 wide gives 334, raised to 344, so x is 328. A host 300 wide leaves
    // 268, which wins over the lower bound.
    const int natural = metrics.horizontalAdvance(_label->text()) + 32 + 2;
    const int width = qMin(available, qBound(narrowest, natural, widest));
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    QRect place((_host->width() - width) / 2, _host->height() - bottomMargin - height, width, height);
    // Floating controls that must stay in reach ("加载更多") keep the bar above them.
    for (const QWidget* control : _host->findChildren<QWidget*>()) {
        if (!control->property(keepClearProperty).toBool() || !control->isVisible())
            continue;
        // The control can sit at any depth below the host, so its corner is mapped into host
        // coordinates before the two rectangles are compared.
        const QRect area(control->mapTo(_host, QPoint(0, 0)), control->size());
        if (area.intersects(place))
            place.moveBottom(area.top() - 8);
    }
    setGeometry(place);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _host && event->type() == QEvent::Resize && _showing)
        _place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.inverseSurface());
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
}

} // namespace velvane
