#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace velvane {

// The search field drawn as one text field: a leading search icon, the label "搜索壁纸" that sits in
// the text's place while the field is idle and empty and floats above the text once it has focus or
// text (the hint "风景、海岸、城市…" then shows), the input (at most 100 characters) and the search
// button. Enter and the button both submit the current text.
//
// objectNames: "page.searchBox" (this), "page.searchLabel", "page.search", "page.searchButton".
class SearchField : public QFrame
{
    Q_OBJECT
public:
    // The height every control of the online toolbar shares.
    static constexpr int toolbarHeight = 48;

    explicit SearchField(QWidget* parent = nullptr);

    QString text() const;
    void clear();
    // Whether the search button accepts clicks (Enter always submits).
    void setButtonEnabled(bool enabled);

signals:
    void submitted(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _floatLabel();

    QLabel* _label;
    QLineEdit* _input;
    QToolButton* _button;
};

} // namespace velvane
