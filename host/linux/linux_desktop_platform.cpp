/*
 * Carries out the desktop channel's requests on Linux: path checks, opening files and addresses,
 * and setting wallpapers. A set picks a backend for the session, puts the pictures under fresh
 * names in a private directory, draws or composes them where the desktop cannot show them per
 * screen, and hands them to the backend. Files are read, drawn and removed on a thread pool, while
 * the members are used outside those jobs. `_finish` then records what the screens show, which
 * later sets build on, and removes files no longer needed. For sway the last images are also kept
 * and applied again after a reload.
 */
#include "host/linux/linux_desktop_platform.h"

#include "engine/on_pool.h"
#include "host/linux/sway_backend.h"
#include "host/linux/sway_reload_watch.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velvane {

namespace {

// Starts every name `_freshName` makes; the clean-up passes it on to pick out the files that
// belong to wallpaper sets.
const QString LinkPrefix = QStringLiteral("wallpaper-");

// A new name in `directory` for the picture at `source`, linked or copied there; empty when neither
// worked.
QString makeLink(const QString& source, const QString& directory, const QString& name)
{
    if (!QDir().mkpath(directory))
        return {};
    QString target = QDir(directory).filePath(name);
    // Both link() and QFile::copy() refuse a target that exists.
    QFile::remove(target);
    // A hard link takes no extra space and keeps the picture when the source is deleted or
    // renamed. It cannot cross file systems; the copy below covers that case.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return target;
    if (QFile::copy(source, target))
        return target;
    return {};
}

PathKind pathKind(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return PathKind::Missing;
    return info.isDir() ? PathKind::Directory : PathKind::File;
}

// After a set: the files still shown stay, every other one goes; after a failed set, only the
// files made for it go.
void cleanUp(const QString& directory, const QStringList& keep, const QStringList& made, bool shown)
{
    if (shown) {
        screen_pictures::removeOthers(directory, LinkPrefix, keep);
    } else {
        // `keep` plays no part here: the set failed, so files from earlier sets may still be on
        // screen and are left alone.
        for (const QString& file : made)
            QFile::remove(file);
    }
}

// Pictures drawn for a set, each written to the file named for it.
struct DrawnFiles
{
    // Files written completely, also when `error` is set, so that the caller can have them
    // removed.
    QStringList files;
    QString error;
};

// `targets` must hold a name for each image, in the same order. It stops at the first failure: if
// the second of three images cannot be saved, `files` holds the first one and `error` says why.
DrawnFiles saveAll(const QList<QImage>& images, const QStringList& targets)
{
    DrawnFiles out;
    for (qsizetype i = 0; i < images.size(); ++i) {
        out.error = screen_pictures::save(images[i], targets[i]);
        if (!out.error.isEmpty())
            return out;
        out.files << targets[i];
    }
    return out;
}

// Each screen with its picture read from its source (none: black).
QString screenParts(const QList<ScreenArea>& screens, const QHash<QString, ScreenSource>& sources,
                    QList<ScreenPart>& parts)
{
    QStringList files;
    for (const ScreenArea& screen : screens) {
        // A screen without an entry gets a default source with an empty file name. `parts` and
        // `files` grow together, so the same index means the same screen in both.
        const ScreenSource source = sources.value(screen.name);
        parts.append({screen, QImage(), source.position});
        files << source.file;
    }
    return screen_pictures::loadParts(parts, files);
}

// One picture over all screens, each screen's part in its own position.
DrawnFiles composeScreens(const QList<ScreenArea>& screens, const QHash<QString, ScreenSource>& sources,
                          const QString& target)
{
    QList<ScreenPart> parts;
    if (const QString error = screenParts(screens, sources, parts); !error.isEmpty())
        return {{}, error};
    return saveAll({screen_pictures::compose(parts)}, {target});
}

// Each screen's picture at the screen's pixel size, in the order of `screens`.
DrawnFiles renderScreens(const QList<ScreenArea>& screens, const QHash<QString, ScreenSource>& sources,
                         const QStringList& targets)
{
    QList<ScreenPart> parts;
    if (const QString error = screenParts(screens, sources, parts); !error.isEmpty())
        return {{}, error};
    QList<QImage> images;
    // Drawn at pixel size, not logical size, so that the result covers the screen one to one.
    for (const ScreenPart& part : std::as_const(parts))
        images.append(screen_pictures::render(part.picture, part.area.pixelSize(), part.position));
    return saveAll(images, targets);
}

// Each screen's part of `source` laid over the whole desktop.
DrawnFiles sliceScreens(const QList<ScreenArea>& screens, const ScreenSource& source,
                        const QStringList& targets)
{
    const QImage picture = screen_pictures::load(source.file);
    if (picture.isNull())
        return {{}, source.file + QStringLiteral(": not a picture that can be read")};
    return saveAll(screen_pictures::slices(picture, source.position, screens), targets);
}

// A free coroutine that holds copies of its arguments and uses nothing of the platform object, so
// it can finish after that object is gone.
QCoro::Task<> runPathKind(QString path, DesktopPlatform::KindDone done)
{
    QCoro::Task<PathKind> query = onPool([path] { return pathKind(path); });
    const PathKind kind = co_await std::move(query);
    done(kind);
}

PlatformOutcome failureOutcome(const QString& message)
{
    return PlatformOutcome::failure(message.toStdString());
}

QString currentMonitorName()
{
    // Screens exist only under a QGuiApplication. With a plain QCoreApplication, or no application
    // at all, the name stays empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->name() : QString();
}

} // namespace

LinuxDesktopPlatform::LinuxDesktopPlatform(Options options, QObject* parent)
    : QObject(parent), _environment(options.environment), _linkDirectory(std::move(options.linkDirectory)),
      _bus(std::move(options.bus)), _screens(options.screens ? std::move(options.screens) : attachedScreens)
{
    if (_linkDirectory.isEmpty()) {
        _linkDirectory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                         QStringLiteral("/desktop-wallpaper");
    }
}

LinuxDesktopPlatform::LinuxDesktopPlatform() : LinuxDesktopPlatform(Options{}) {}

LinuxDesktopPlatform::~LinuxDesktopPlatform() = default;

void LinuxDesktopPlatform::pathKind(std::u16string path, KindDone done)
{
    // The returned task may be dropped: a QCoro task starts at once and runs to its end without an
    // owner.
    runPathKind(QString::fromStdU16String(path), std::move(done));
}

void LinuxDesktopPlatform::openPath(std::u16string path, Done done)
{
    // Qt hands the address to the desktop's opener as one argument, without a shell.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(path)));
    // Reported before this method returns. Qt gives no reason for a refusal, so the failure
    // carries no details.
    done(opened ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void LinuxDesktopPlatform::openUrl(std::u16string url, Done done)
{
    // StrictMode makes a malformed address an invalid QUrl instead of letting Qt repair it.
    const bool opened = QDesktopServices::openUrl(QUrl(QString::fromStdU16String(url), QUrl::StrictMode));
    done(opened ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void LinuxDesktopPlatform::setWallpaper(std::u16string path, WallpaperPosition position, Done done)
{
    _setWallpaper(QString::fromStdU16String(path), position, std::move(done));
}

void LinuxDesktopPlatform::setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items,
                                         Done done)
{
    QList<ScreenImage> images;
    for (const MonitorWallpaper& item : items)
        images.append(
            {QString::fromStdU16String(item.screen), QString::fromStdU16String(item.path), item.position});
    _setWallpapers(layout, std::move(images), std::move(done));
}

// What one set made and what the screens show once it succeeds.
struct LinuxDesktopPlatform::Prepared
{
    // Files created for this set: links, copies and drawn pictures. They go again if the set
    // changes nothing.
    QStringList made;
    // Every screen's entry is replaced (a set for all screens, a span) or only these screens'.
    bool replacesAll = false;
    // By screen name. It is collected here and merged into `_shown` by `_finish`, so a set that
    // fails outright leaves the record as it was.
    QHash<QString, Shown> shown;
    // The images sway was given, made again after a reload.
    QList<ScreenImage> sway;
};

// The time keeps names of different runs apart, the counter those made within one millisecond.
// With suffix "png" a name looks like wallpaper-1700000000000-1.png; without a suffix there is no
// dot.
QString LinuxDesktopPlatform::_freshName(const QString& suffix)
{
    return LinkPrefix + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
           QString::number(++_serial) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

// Null means that `done` has already been called with the failure, so the caller must return
// without reporting again. `*kind` is set in either case.
std::unique_ptr<WallpaperBackend> LinuxDesktopPlatform::_backend(const Done& done, WallpaperBackendKind* kind,
                                                                 const QList<ScreenArea>& screens)
{
    *kind = chooseWallpaperBackend(
        _environment, [env = _environment](const QString& program) { return programOnPath(env, program); });
    BackendContext context;
    context.environment = _environment;
    context.bus = _bus;
    context.monitorName = currentMonitorName();
    for (const ScreenArea& screen : screens)
        context.screens << screen.name;
    std::unique_ptr<WallpaperBackend> backend = makeWallpaperBackend(*kind, context);
    if (!backend)
        done(failureOutcome(QStringLiteral("No way to set the wallpaper was found for this desktop.")));
    return backend;
}

QCoro::Task<QString> LinuxDesktopPlatform::_link(QString path)
{
    // The name is made while the lambda is built, on the calling thread, so the pool job does not
    // touch `_serial` or any other member.
    return onPool([path, directory = _linkDirectory, name = _freshName(QFileInfo(path).suffix())] {
        return makeLink(path, directory, name);
    });
}

QCoro::Task<> LinuxDesktopPlatform::_setWallpaper(QString path, WallpaperPosition position, Done done)
{
    // The object can be destroyed while the coroutine waits for the link. This pointer then turns
    // null, and the coroutine ends before it uses a member again.
    QPointer<LinuxDesktopPlatform> self(this);
    const QList<ScreenArea> screens = _screens();
    WallpaperBackendKind kind = WallpaperBackendKind::None;
    std::unique_ptr<WallpaperBackend> backend = _backend(done, &kind, screens);
    if (!backend)
        co_return;

    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<QString> linking = _link(path);
    const QString link = co_await std::move(linking);
    if (!self)
        co_return;
    // Without a link of its own the desktop still gets the picture, only by its own path.
    const QString shown = link.isEmpty() ? path : link;

    Prepared prepared;
    // One picture for all screens makes older entries worthless, including those of screens that
    // have been unplugged since.
    prepared.replacesAll = true;
    if (!link.isEmpty())
        prepared.made << link;
    for (const ScreenArea& screen : screens)
        prepared.shown.insert(screen.name, {shown, position});
    // "*" is sway's name for all outputs, so one entry is enough to restore this set after a
    // reload.
    if (kind == WallpaperBackendKind::Sway)
        prepared.sway.append({QStringLiteral("*"), shown, position});

    const BackendOutcome outcome = co_await backend->apply(shown, position);
    co_await _finish(outcome, std::move(prepared), std::move(done));
}

QCoro::Task<> LinuxDesktopPlatform::_setWallpapers(WallpaperLayout layout, QList<ScreenImage> items,
                                                   Done done)
{
    QPointer<LinuxDesktopPlatform> self(this);
    const QList<ScreenArea> screens = _screens();
    WallpaperBackendKind kind = WallpaperBackendKind::None;
    std::unique_ptr<WallpaperBackend> backend = _backend(done, &kind, screens);
    if (!backend)
        co_return;

    // Every picture under a fresh name of its own.
    Prepared prepared;
    QList<ScreenImage> linked;
    for (const ScreenImage& item : std::as_const(items)) {
        // One picture after another, so `linked` keeps the order of `items`. A picture that could
        // not be linked is used under its own path and is not added to `made`, which keeps the
        // user's file out of the clean-up.
        QCoro::Task<QString> linking = _link(item.path);
        const QString link = co_await std::move(linking);
        if (!self)
            co_return;
        if (!link.isEmpty())
            prepared.made << link;
        linked.append({item.screen, link.isEmpty() ? item.path : link, item.position});
    }

    BackendOutcome outcome;
    if (layout == WallpaperLayout::Span) {
        prepared.replacesAll = true;
        // A span takes the first item, so the caller must pass at least one.
        outcome = co_await _applySpan(kind, *backend, linked.first(), screens, prepared);
    } else {
        // Screens that are not attached are recorded too; once such a screen is there, a later set
        // can draw its picture from this entry. For a screen named twice the last item counts.
        for (const ScreenImage& image : std::as_const(linked))
            prepared.shown.insert(image.screen, {image.path, image.position});
        outcome = co_await _applyScreens(kind, *backend, linked, screens, prepared);
    }
    if (!self)
        co_return;
    co_await _finish(outcome, std::move(prepared), std::move(done));
}

QCoro::Task<BackendOutcome> LinuxDesktopPlatform::_applyScreens(WallpaperBackendKind kind,
                                                                WallpaperBackend& backend,
                                                                QList<ScreenImage> images,
                                                                QList<ScreenArea> screens, Prepared& prepared)
{
    // Which screens are there decides for the desktops that need them all; sway and xfdesktop
    // keep a picture for an output that is not there yet.
    const auto attached = [&](const QString& name) {
        return std::any_of(screens.cbegin(), screens.cend(),
                           [&](const ScreenArea& s) { return s.name == name; });
    };
    // What each attached screen will show: its present picture, replaced below where the set names
    // it. With a.png on screen A and a set that names only B, A's entry keeps a.png, so a picture
    // composed for the whole desktop does not lose it.
    QHash<QString, ScreenSource> sources;
    for (const ScreenArea& screen : std::as_const(screens)) {
        const Shown before = _shown.value(screen.name);
        sources.insert(screen.name, {before.file, before.position});
    }
    bool any = false;
    for (const ScreenImage& image : std::as_const(images)) {
        if (attached(image.screen)) {
            sources.insert(image.screen, {image.path, image.position});
            any = true;
        }
    }

    switch (kind) {
    case WallpaperBackendKind::Gnome:
    case WallpaperBackendKind::Cinnamon:
    case WallpaperBackendKind::Mate: {
        // Without this test the old pictures would be composed again and the set reported as done,
        // though none of its screens was there.
        if (!any)
            co_return BackendOutcome::failure(QStringLiteral("none of the screens named is attached"));
        co_return co_await _applyComposed(backend, screens, sources, prepared);
    }
    case WallpaperBackendKind::Feh: {
        if (!any)
            co_return BackendOutcome::failure(QStringLiteral("none of the screens named is attached"));
        // feh takes one position for all monitors: where they differ (or a monitor has nothing yet)
        // each monitor's picture is drawn at its size and shown with fill.
        bool uniform = true;
        // Two screens both set to fill pass their files on as they are; one on fill and one on fit
        // lead to drawing. The loop above gave each screen an entry, so the lookups here add none.
        for (const ScreenArea& screen : std::as_const(screens)) {
            const ScreenSource& source = sources[screen.name];
            uniform = uniform && !source.file.isEmpty() &&
                      source.position == sources[screens.first().name].position;
        }
        QList<ScreenImage> all;
        if (uniform) {
            for (const ScreenArea& screen : std::as_const(screens))
                all.append({screen.name, sources[screen.name].file, sources[screen.name].position});
        } else {
            // The names are made before the job starts because `_freshName` changes a member.
            // Index i means the same screen in `screens`, `targets` and the drawn images.
            QStringList targets;
            for (qsizetype i = 0; i < screens.size(); ++i)
                targets << QDir(_linkDirectory).filePath(_freshName(QStringLiteral("png")));
            QCoro::Task<DrawnFiles> drawing =
                onPool([screens, sources, targets] { return renderScreens(screens, sources, targets); });
            const DrawnFiles drawn = co_await std::move(drawing);
            // Noted before the error is looked at, so that files drawn before a failure are
            // removed as well.
            prepared.made << drawn.files;
            if (!drawn.error.isEmpty())
                co_return BackendOutcome::failure(drawn.error);
            // These drawn files go to feh, while `prepared.shown` keeps the source picture and its
            // position. A later set therefore draws from the source again and not from a scaled
            // copy.
            for (qsizetype i = 0; i < screens.size(); ++i)
                all.append({screens[i].name, targets[i], WallpaperPosition::Fill});
        }
        co_return co_await backend.applyScreens(all);
    }
    case WallpaperBackendKind::Plasma: {
        QList<ScreenImage> present;
        for (const ScreenImage& image : std::as_const(images)) {
            // Items for missing outputs are dropped here, and the set fails only if none remains.
            if (attached(image.screen))
                present.append(image);
        }
        if (present.isEmpty())
            co_return BackendOutcome::failure(QStringLiteral("none of the screens named is attached"));
        co_return co_await backend.applyScreens(present);
    }
    case WallpaperBackendKind::Sway:
        // The whole list is kept, with outputs that are not attached, so that a reload restores
        // those too.
        prepared.sway = images;
        co_return co_await backend.applyScreens(images);
    case WallpaperBackendKind::Xfce:
    case WallpaperBackendKind::None:
        break;
    }
    co_return co_await backend.applyScreens(images);
}

QCoro::Task<BackendOutcome> LinuxDesktopPlatform::_applySpan(WallpaperBackendKind kind,
                                                             WallpaperBackend& backend, ScreenImage image,
                                                             QList<ScreenArea> screens, Prepared& prepared)
{
    switch (kind) {
    case WallpaperBackendKind::Gnome:
    case WallpaperBackendKind::Cinnamon:
    case WallpaperBackendKind::Mate:
    case WallpaperBackendKind::Sway:
    case WallpaperBackendKind::Plasma: {
        if (screens.isEmpty())
            co_return BackendOutcome::failure(QStringLiteral("no screen is attached"));
        // Each screen's part of the picture laid over the whole desktop; the GNOME family gets the
        // parts composed again into one picture of the desktop's proportions.
        QStringList targets;
        // One file per screen, named before the drawing job starts; slice i belongs to screen i.
        for (qsizetype i = 0; i < screens.size(); ++i)
            targets << QDir(_linkDirectory).filePath(_freshName(QStringLiteral("png")));
        QCoro::Task<DrawnFiles> drawing =
            onPool([screens, source = ScreenSource{image.path, image.position}, targets] {
                return sliceScreens(screens, source, targets);
            });
        const DrawnFiles drawn = co_await std::move(drawing);
        prepared.made << drawn.files;
        if (!drawn.error.isEmpty())
            co_return BackendOutcome::failure(drawn.error);
        QList<ScreenImage> parts;
        QHash<QString, ScreenSource> sources;
        for (qsizetype i = 0; i < screens.size(); ++i) {
            parts.append({screens[i].name, targets[i], WallpaperPosition::Fill});
            // A slice already covers its screen's part of the desktop, so for composing it is
            // stretched to that area, which crops nothing and leaves no border.
            sources.insert(screens[i].name, {targets[i], WallpaperPosition::Stretch});
            // Recording the slices lets a later set for one screen keep the others' parts of this
            // span.
            prepared.shown.insert(screens[i].name, {targets[i], WallpaperPosition::Fill});
        }
        if (kind == WallpaperBackendKind::Sway) {
            prepared.sway = parts;
            co_return co_await backend.applyScreens(parts);
        }
        if (kind == WallpaperBackendKind::Plasma)
            co_return co_await backend.applyScreens(parts);
        co_return co_await _applyComposed(backend, screens, sources, prepared);
    }
    case WallpaperBackendKind::Xfce:
    case WallpaperBackendKind::Feh:
    case WallpaperBackendKind::None:
        break;
    }
    // These backends lay out the span themselves. No slices exist, so `prepared.shown` stays
    // empty, and after success no screen has a recorded picture for a later set to reuse.
    co_return co_await backend.applySpan(image.path, image.position);
}

QCoro::Task<BackendOutcome> LinuxDesktopPlatform::_applyComposed(WallpaperBackend& backend,
                                                                 QList<ScreenArea> screens,
                                                                 QHash<QString, ScreenSource> sources,
                                                                 Prepared& prepared)
{
    // The composed picture gets a file of its own beside its sources. Those stay on disk as long
    // as `_shown` names them, so the next set can compose from them again.
    const QString target = QDir(_linkDirectory).filePath(_freshName(QStringLiteral("png")));
    QCoro::Task<DrawnFiles> drawing =
        onPool([screens, sources, target] { return composeScreens(screens, sources, target); });
    const DrawnFiles drawn = co_await std::move(drawing);
    prepared.made << drawn.files;
    if (!drawn.error.isEmpty())
        co_return BackendOutcome::failure(drawn.error);
    // The parts have been placed in their own positions already; what remains is one picture for
    // the whole desktop.
    co_return co_await backend.applySpan(target, WallpaperPosition::Fill);
}

QCoro::Task<> LinuxDesktopPlatform::_finish(BackendOutcome outcome, Prepared prepared, Done done)
{
    // After a partial failure the screens that changed show the new files: they stay.
    const bool changed = outcome.ok || outcome.partly;
    if (changed) {
        // Otherwise the merge below touches only the screens this set named: a set for one of two
        // screens leaves the other's entry as it was.
        if (prepared.replacesAll)
            _shown.clear();
        for (auto it = prepared.shown.cbegin(); it != prepared.shown.cend(); ++it)
            _shown.insert(it.key(), it.value());
        // What the desktop was given last stays, and what each screen shows (a later set may
        // compose it again).
        QStringList inUse = prepared.made;
        for (const Shown& shown : std::as_const(_shown))
            inUse << shown.file;
        // A set that gave sway nothing empties the list, so a later reload does not bring back
        // older images.
        if (!prepared.sway.isEmpty())
            _watchSway(prepared.sway);
        else
            _swaySet.clear();
        for (const ScreenImage& image : std::as_const(_swaySet))
            inUse << image.path;
        // Kept as a member because a later set that changes nothing skips this block and still
        // passes the list on.
        _inUse = inUse;
    }
    // The job gets copies, so it needs neither this object nor the coroutine's variables while it
    // runs.
    QCoro::Task<> cleaning = onPool([directory = _linkDirectory, keep = _inUse, made = prepared.made,
                                     changed] { cleanUp(directory, keep, made, changed); });
    co_await std::move(cleaning);
    // Reported after the clean-up. A set that succeeded in part is still reported as a failure,
    // though its files and records were kept above.
    done(outcome.ok ? PlatformOutcome::success() : failureOutcome(outcome.systemMessage));
}

void LinuxDesktopPlatform::_watchSway(QList<ScreenImage> images)
{
    // A set for one output leaves the others' earlier sets in place: a reload drops them all.
    for (const ScreenImage& image : std::as_const(images)) {
        // A picture for all outputs replaces every earlier one. As "*" empties the list before it
        // is added, it stays ahead of later entries for single outputs, which then override it
        // when the list is applied in order.
        if (image.screen == u"*")
            _swaySet.clear();
        // At most one entry per output: "*" with a.png, then DP-1 with b.png, then DP-1 with c.png
        // leaves "*" with a.png and DP-1 with c.png.
        _swaySet.erase(std::remove_if(_swaySet.begin(), _swaySet.end(),
                                      [&](const ScreenImage& old) { return old.screen == image.screen; }),
                       _swaySet.end());
        _swaySet.append(image);
    }
    const QString socket = _environment.value(QStringLiteral("SWAYSOCK"));
    // No socket means there is nothing to listen to. A watch on the same socket is kept, so
    // repeated sets do not add connections; a different path replaces it.
    if (socket.isEmpty() || (_swayWatch && _swayWatch->socketPath() == socket))
        return;
    delete _swayWatch;
    _swayWatch = new SwayReloadWatch(socket, this);
    connect(_swayWatch, &SwayReloadWatch::subscribed, this, &LinuxDesktopPlatform::watchingReloads);
    connect(_swayWatch, &SwayReloadWatch::reloaded, this, [this] { _reapplySway(); });
}

QCoro::Task<> LinuxDesktopPlatform::_reapplySway()
{
    QPointer<LinuxDesktopPlatform> self(this);
    // A copy, because a new set may change `_swaySet` while the backend is running.
    const QList<ScreenImage> set = _swaySet;
    if (set.isEmpty())
        co_return;
    // Lives in the coroutine's frame, so it lasts across the wait below. The files need no new
    // links, since `_finish` counts the paths in `_swaySet` as in use.
    SwayBackend backend(_environment);
    const BackendOutcome outcome = co_await backend.applyScreens(set);
    if (self)
        emit reapplied(outcome.ok);
}

std::unique_ptr<DesktopPlatform> createDesktopPlatform()
{
    return std::make_unique<LinuxDesktopPlatform>();
}

} // namespace velvane
