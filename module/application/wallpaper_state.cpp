/*
 * Derives new snapshots from old ones and answers what the current view shows. A change goes
 * through copyWith, which leaves the source snapshot untouched; the queries then compute their
 * answers from the stored fields on each call and cache nothing. Three views filter the library,
 * while the others show the online list with library records laid over entries of the same id.
 */
#include "application/wallpaper_state.h"

#include "application/desktop_layout.h"

#include <QHash>

#include <algorithm>

namespace velvane {

// An empty optional means "keep", so a patch can replace `currentId` but can't reset it to none.
WallpaperState WallpaperState::copyWith(const Patch& patch) const
{
    WallpaperState next = *this;
    if (patch.view)
        next._view = *patch.view;
    if (patch.items)
        next._items = *patch.items;
    if (patch.library)
        next._library = *patch.library;
    if (patch.settings)
        next._settings = *patch.settings;
    if (patch.keyword)
        next._keyword = *patch.keyword;
    if (patch.category)
        next._category = *patch.category;
    if (patch.loading)
        next._loading = *patch.loading;
    if (patch.busy)
        next._busy = *patch.busy;
    if (patch.operation)
        next._operation = *patch.operation;
    if (patch.currentId)
        next._currentId = *patch.currentId;
    if (patch.notice)
        next._notice = *patch.notice;
    if (patch.nextChange)
        next._nextChange = *patch.nextChange;
    if (patch.screens)
        next._screens = *patch.screens;
    if (patch.desktop)
        next._desktop = *patch.desktop;
    // Assigned without a test, unlike the fields above: a patch that only sets `busy` also drops
    // the previous progress, message and error.
    next._progress = patch.progress;
    next._message = patch.message;
    next._error = patch.error;
    // The flag holds only beside an error; passing it true without one still gives false.
    next._errorFromLoad = patch.error && patch.errorFromLoad.value_or(false);
    return next;
}

QHash<QString, QString> WallpaperState::currentMarks() const
{
    // The qualified name is needed because this method hides the free function of the same name.
    if (!_desktop.isEmpty())
        return velvane::currentMarks(_desktop, _screens);
    QHash<QString, QString> marks;
    if (_currentId)
        marks.insert(*_currentId, QStringLiteral("当前壁纸"));
    return marks;
}

QList<Wallpaper> WallpaperState::visibleItems() const
{
    QList<Wallpaper> result;
    switch (_view) {
    case LibraryView::favorites:
        for (const Wallpaper& w : _library)
            if (w.favorite())
                result.append(w);
        return result;
    case LibraryView::downloads:
        for (const Wallpaper& w : _library)
            if (w.exportPath())
                result.append(w);
        return result;
    case LibraryView::local:
        for (const Wallpaper& w : _library)
            if (w.imported())
                result.append(w);
        return result;
    case LibraryView::discover:
    case LibraryView::categories:
    case LibraryView::settings:
        break;
    }
    // The online list is short and the library may be long: index the list, walk the library once.
    result = _items;
    // Each id maps to a list because the online list may repeat one: ids a, b, a give a → 0, 2 and
    // b → 1, and a library record a then replaces entries 0 and 2. Order and length stay as they
    // were.
    QHash<QString, QList<qsizetype>> positions;
    positions.reserve(_items.size());
    for (qsizetype i = 0; i < _items.size(); ++i)
        positions[_items[i].id()].append(i);
    for (const Wallpaper& w : _library) {
        // Ends the walk once each id has been matched, or at once when the online list is empty.
        if (positions.isEmpty())
            break;
        const auto found = positions.find(w.id());
        if (found == positions.end())
            continue;
        for (const qsizetype i : *found)
            result[i] = w;
        // The first record of an id wins.
        positions.erase(found);
    }
    return result;
}

// The filters repeat those of visibleItems; change both together or the count and the list
// disagree.
qsizetype WallpaperState::visibleCount() const
{
    switch (_view) {
    case LibraryView::favorites:
        return std::count_if(_library.cbegin(), _library.cend(),
                             [](const Wallpaper& w) { return w.favorite(); });
    case LibraryView::downloads:
        return std::count_if(_library.cbegin(), _library.cend(),
                             [](const Wallpaper& w) { return w.exportPath().has_value(); });
    case LibraryView::local:
        return std::count_if(_library.cbegin(), _library.cend(),
                             [](const Wallpaper& w) { return w.imported(); });
    case LibraryView::discover:
    case LibraryView::categories:
    case LibraryView::settings:
        break;
    }
    // The online views replace entries one for one, so the count is that of `items`.
    return _items.size();
}

// Swaps a possibly outdated copy for the library's record by a linear search.
Wallpaper WallpaperState::resolve(const Wallpaper& wallpaper) const
{
    for (const Wallpaper& w : _library)
        if (w.hasId(wallpaper.id()))
            return w;
    return wallpaper;
}

} // namespace velvane
