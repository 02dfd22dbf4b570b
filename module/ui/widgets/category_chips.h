#pragma once

#include <QList>
#include <QScrollArea>

class QPushButton;

namespace velvane {

// One horizontally scrolling row of category chips (label font 12, no check mark). A chip shows the
// selection it is given; a click reports its key and leaves the selection to the next render.
//
// objectNames: "page.chips" (this), "chip.<key>".
class CategoryChips : public QScrollArea
{
    Q_OBJECT
public:
    struct Chip
    {
        QString key;
        QString label;
    };

    explicit CategoryChips(const QList<Chip>& chips, QWidget* parent = nullptr);

    // The chip of `key` is drawn selected; none when `key` is empty or not a chip.
    void setSelected(const QString& key);

signals:
    void chosen(const QString& key);

private:
    QList<QPushButton*> _chips;
};

} // namespace velvane
