/*
 * Keeps the whole text in _full and gives QLabel only the part that fits. setFullText(), resizes
 * and font or style changes all end in _elide(), which cuts from _full again, so a label that
 * grows regains its letters.
 */
#include "features/wallpapers/presentation/widgets/elided_label.h"

#include <QEvent>

namespace velvane {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The ignored width lets a layout squeeze the label below sizeHint(), which asks for the full
    // text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == _full && !text.isEmpty())
        return;
    _full = text;
    setAccessibleName(text);
    setToolTip(QString());
    _elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(_full), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _elide();
}

void ElidedLabel::_elide()
{
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, contentsRect().width()));
    if (shown != text())
        setText(shown);
}

} // namespace velvane
