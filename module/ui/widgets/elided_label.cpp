/*
 * Replaces QLabel's drawing with a single line that shownText() shortens to the contents width.
 * The result is kept until text, width, font or style changes. The size hint is measured from the
 * full text, so a layout offers room for all of it before anything is cut.
 */
#include "ui/widgets/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QtMath>

namespace velvane {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label below its text.
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    // The exact advance rounded up: the rounded integer advance can be a fraction short, and the
    // text would then be cut with room to spare.
    const QMargins margins = contentsMargins();
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

bool ElidedLabel::isElided() const
{
    return shownText() != text();
}

QString ElidedLabel::shownText() const
{
    const int room = contentsRect().width();
    if (room == _shownWidth && text() == _shownOf)
        return _shown;
    _shownOf = text();
    _shownWidth = room;
    // The same fractional advance that sizeHint() rounds up: text 80.3 wide asks for 81 and is
    // then shown whole.
    if (QFontMetricsF(font()).horizontalAdvance(_shownOf) <= room)
        _shown = _shownOf;
    else
        _shown = fontMetrics().elidedText(_shownOf, Qt::ElideRight, room);
    return _shown;
}

void ElidedLabel::changeEvent(QEvent* event)
{
    // The cached text is keyed by text and width only, so a new font has to force a fresh
    // measurement here.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _shownWidth = -1;
    QLabel::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = shownText();
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, option.palette, isEnabled(),
                          shown, foregroundRole());
}

} // namespace velvane
