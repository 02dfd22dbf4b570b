#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace velvane {

// A modal dialog inside the window: a scrim over the whole window with the dialog's panel centred
// on it, on the surface colour with rounded corners. Clicking the scrim or pressing Escape closes
// it with the answer `rejected`; the panel closes it with done(). Keyboard focus stays inside.
// Deletes itself (and the panel) once closed.
class DialogHost : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rejected = 0;
    static constexpr int accepted = 1;

    // Shows `panel` over the window of `over`, kept `margin` from its edges and at most `maximum`
    // large. With `fill` the panel takes all that room; otherwise its size hint (bounded).
    static DialogHost* open(QWidget* over, QWidget* panel, QSize maximum, bool fill, int margin = 24);

    // The dialog host that holds `widget`, or null.
    static DialogHost* of(const QWidget* widget);

    QWidget* panel() const { return _panel; }
    bool isOpen() const { return _open; }

public slots:
    void done(int result);
    void reject() { done(rejected); }

signals:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    DialogHost(QWidget* window, QWidget* panel, QSize maximum, bool fill, int margin);
    void _place();

    QPointer<QWidget> _window;
    QWidget* _panel;
    QSize _maximum;
    bool _fill;
    int _margin;
    bool _open = true;
    bool _pressOutside = false;
    QPointer<QWidget> _previousFocus;
};

} // namespace velvane
