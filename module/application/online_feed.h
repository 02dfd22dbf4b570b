#pragma once

#include "domain/app_failure.h"
#include "domain/wallpaper.h"

#include <QList>
#include <QString>

namespace velvane {

// The online views' feed: which load is the current one and its cancellation, the discover list kept
// for going back to it and for the next start, and the category the categories view opens with.
class OnlineFeed
{
public:
    OnlineFeed() = default;
    explicit OnlineFeed(QList<Wallpaper> discover) : _discover(std::move(discover)) {}

    // Cancels the load in flight and starts a new one: returns its serial; token() is its token.
    int begin();
    // Cancels the load in flight; its answer is no longer current.
    void abandon();
    // Whether the load `serial` is still the one the views wait for.
    bool isCurrent(int serial) const { return serial == _serial; }
    const CancelTokenPtr& token() const { return _token; }

    const QList<Wallpaper>& discover() const { return _discover; }
    // Keeps `items` as the discover list when they answer discover's own query.
    void keepIfDiscover(LibraryView view, const QString& keyword, const QString& category,
                        const QList<Wallpaper>& items);

    const QString& lastCategory() const { return _lastCategory; }
    void setLastCategory(QString category) { _lastCategory = std::move(category); }

    // Whether `received` shows just what `shown` shows (the same ids, in any order).
    static bool nothingNew(const QList<Wallpaper>& shown, const QList<Wallpaper>& received);
    // What of `received` `shown` does not have yet, in the order received.
    static QList<Wallpaper> unseen(const QList<Wallpaper>& shown, const QList<Wallpaper>& received);

private:
    int _serial = 0;
    CancelTokenPtr _token;
    QList<Wallpaper> _discover;
    QString _lastCategory = QStringLiteral("nature");
};

} // namespace velvane
