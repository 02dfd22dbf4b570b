#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QTimer;

namespace velvane {

// Short notices at the bottom of a host widget (the main page), one at a time, each shown for
// duration() milliseconds (about 4 s).
//
// showMessage() hides the notice on screen at once and shows the new one (page messages);
// queueMessage() shows it after the notice on screen and those queued before it (failures
// reported by the settings page). Queued notices survive a replacement and follow it. Widgets inside the host
// reach it with SnackBar::of(this).
class SnackBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int defaultDuration = 4000;
    // A widget of the host with this property true is never covered: the bar stands above it.
    static constexpr const char* keepClearProperty = "keepClearOfSnackBar";

    // Floats over the bottom of `host` and follows its size.
    explicit SnackBar(QWidget* host);
    ~SnackBar() override;

    // The snack bar of the nearest host at or above `widget`; null when none.
    static SnackBar* of(const QWidget* widget);

    void showMessage(const QString& text);
    void queueMessage(const QString& text);
    // Hides the notice on screen; the next queued one follows.
    void dismiss();

    // The notice on screen, empty when none.
    QString currentText() const;
    bool isShowing() const { return _showing; }
    QStringList queued() const { return _queue; }

    void setDuration(int milliseconds);
    int duration() const { return _duration; }

signals:
    void messageShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _present(const QString& text);
    void _place();

    QWidget* _host;
    QLabel* _label;
    QTimer* _timer;
    QStringList _queue;
    bool _showing = false;
    int _duration = defaultDuration;
};

} // namespace velvane
