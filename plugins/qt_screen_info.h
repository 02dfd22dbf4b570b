/*
 * Declares a screen information source that watches Qt's screens and passes their changes to
 * registered listeners, which then query the screens themselves; addListener() returns the id that
 * removeListener() takes.
 */
#pragma once

#include "engine/listeners.h"
#include "engine/plugins.h"

#include <QObject>

class QScreen;

namespace velvane {

class QtScreenInfo final : public QObject, public ScreenInfo
{
    Q_OBJECT
public:
    explicit QtScreenInfo(QObject* parent = nullptr);

    QList<ScreenDescription> screens() const override;
    std::optional<ScreenDescription> screenAt(QPoint point) const override;
    int addListener(std::function<void()> listener) override;
    void removeListener(int id) override;

private:
    void _watch(QScreen* screen);
    void _changed();

    Listeners<> _listeners;
};

} // namespace velvane
