/*
 * Lays out one checkable button per chip in a row that scrolls sideways, and keeps the buttons in
 * a list. A click only emits `chosen` with the chip's key; the checked look changes when the owner
 * calls setSelected.
 */
#include "ui/widgets/category_chips.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace velvane {

namespace {
// A chip that only shows the selection it is given; a click does not toggle it.
class ChipButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    // Qt calls this on a click to flip a checkable button. Left empty, it keeps the old checked
    // state, while `clicked` is still emitted.
    void nextCheckState() override {}
};
} // namespace

CategoryChips::CategoryChips(const QList<Chip>& chips, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("page.chips"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedHeight(46);
    viewport()->setAutoFillBackground(false);
    auto* row = new QWidget(this);
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    // The bottom margin takes 8 of the 46 pixels, leaving 38 for the chips while no scroll bar
    // shows.
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);
    for (const Chip& chip : chips) {
        auto* button = new ChipButton(chip.label, row);
        button->setObjectName(QStringLiteral("chip.") + chip.key);
        button->setProperty("variant", QStringLiteral("chip"));
        button->setProperty("categoryKey", chip.key);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        const QString key = chip.key;
        connect(button, &QPushButton::clicked, this, [this, key] { emit chosen(key); });
        _chips.append(button);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    setWidget(row);
    // Repeated because setWidget turns the background fill on again.
    row->setAutoFillBackground(false);
}

void CategoryChips::setSelected(const QString& key)
{
    for (QPushButton* chip : std::as_const(_chips))
        chip->setChecked(!key.isEmpty() && chip->property("categoryKey").toString() == key);
}

} // namespace velvane
