/*
 * Places items in rows with one shared pass: heightForWidth() runs _arrange() without applying,
 * setGeometry() runs it with applying, so both wrap at the same points. The list owns its items
 * until takeAt() hands one out.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

namespace velvane {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), _hSpacing(horizontalSpacing), _vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt() returns null on an empty list, which ends the loop. Deleting a widget's layout item
    // leaves the widget itself alive.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

QSize FlowLayout::minimumSize() const
{
    // The widest and tallest single item is enough, since rows can wrap down to one item each.
    QSize size;
    for (const QLayoutItem* item : _items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // Items of one line share its height; each is centred vertically in it.
    QList<QPair<QLayoutItem*, QPoint>> line;
    // Placing waits until the row is complete, because centring needs its final height: a 20-high
    // item in a 32-high row moves down 6.
    auto flush = [&] {
        if (apply)
            for (const auto& [item, at] : line) {
                const QSize hint = item->sizeHint();
                item->setGeometry(QRect(QPoint(at.x(), at.y() + (lineHeight - hint.height()) / 2), hint));
            }
        line.clear();
    };
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is one less than the true edge, hence the + 1: at width 100 and spacing
        // 10, two items 45 wide end exactly at 100 and share a row. The first test keeps an item
        // wider than the area from wrapping away from an empty row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += lineHeight + _vSpacing;
            lineHeight = 0;
        }
        line.append({item, QPoint(x, y)});
        x += hint.width() + _hSpacing;
        lineHeight = qMax(lineHeight, hint.height());
    }
    flush();
    const QMargins m = contentsMargins();
    // y already includes the top margin, so only the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace velvane
