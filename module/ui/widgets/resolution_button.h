#pragma once

#include <QToolButton>

class QLabel;
class QMenu;

namespace velvane {

// The resolution menu button: a monitor icon, the current resolution (left out when compact) and a
// chevron in an outlined box; its menu lists the requestable resolutions, one item each, with the
// current one checked when it opens. Choosing one reports it.
//
// objectNames: "page.resolution" (this), "page.resolutionText", "page.resolutionMenu", actions
// "resolution.<value>".
class ResolutionButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ResolutionButton(QWidget* parent = nullptr);

    void setResolution(const QString& resolution);
    void setCompact(bool compact);
    QMenu* resolutionMenu() const { return _menu; }

signals:
    void chosen(const QString& resolution);

private:
    void _fit();

    QString _current;
    QLabel* _text;
    QMenu* _menu;
};

} // namespace velvane
