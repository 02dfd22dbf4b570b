/*
 * Carries out the user's and the rotation's wishes on one state value and announces a new value
 * with stateChanged(). An operation usually enters through _ready(), publishes what it is
 * starting, waits for a service, checks that the controller is still attached, then publishes and
 * saves the outcome. Online loads are kept apart by the feed's serial, other long operations by
 * the busy flag and one cancellation token. The schedule's due signal and the desktop keeper's
 * reports lead into the same operations. They share _state, so it has to be read afresh after a
 * wait.
 */
#include "application/wallpaper_controller.h"

#include "application/app_container.h"
#include "application/desktop_keeper.h"
#include "application/library_choices.h"
#include "application/progress_gate.h"
#include "data/desktop_service.h"
#include "data/gate.h"
#include "data/library_store.h"
#include "data/media_repository.h"
#include "data/qorv_api.h"
#include "engine/engine.h"
#include "engine/on_pool.h"

#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <exception>

namespace velvane {

namespace {

const QString operationPreparing = QStringLiteral("正在准备壁纸");
const QString operationDownloading = QStringLiteral("正在下载");
const QString operationImporting = QStringLiteral("正在导入");

const QString messageNothingNew = QStringLiteral("暂时没有新图片，请稍后刷新。");
const QString messageNoMore = QStringLiteral("没有更多壁纸了，请稍后刷新。");
const QString messageWallpaperSet = QStringLiteral("已设置为桌面壁纸。");
const QString messageSaved = QStringLiteral("图片已保存到下载目录。");
const QString messageRemoved = QStringLiteral("已移除记录，原文件未删除。");
const QString messageUnreadable = QStringLiteral("无法读取该图片。");
const QString messageNoCandidate = QStringLiteral("没有可轮换的本地图片，请先下载或导入壁纸。");
const QString messageScreenGone = QStringLiteral("所选显示器已断开，请重新选择。");

using Guard = QPointer<WallpaperController>;

constexpr qsizetype kStoredDiscoverRecords = 120;

// The one attachment check every operation makes after each wait.
bool attached(const Guard& self)
{
    return self && self->isAttached();
}

bool isOnlineView(LibraryView view)
{
    return view == LibraryView::discover || view == LibraryView::categories;
}

// 3 imported and 1 unreadable give "已导入 3 张，1 张无法读取。"; with none unreadable the middle part is
// left out.
QString importSummary(int imported, int unreadable)
{
    QString text = QStringLiteral("已导入 ") + QString::number(imported) + QStringLiteral(" 张");
    if (unreadable >= 1)
        text += QStringLiteral("，") + QString::number(unreadable) + QStringLiteral(" 张无法读取");
    return text + QStringLiteral("。");
}

} // namespace

WallpaperController::WallpaperController(AppContainer& container, QObject* parent)
    : QObject(parent), _container(container),
      _rotation(new RotationSchedule(container.environment().clock, this)),
      _afterChange(new AfterChangeHook(this))
{
    // Shown like any failure; the hook's own rule keeps it to once.
    connect(_afterChange, &AfterChangeHook::failed, this, [this](const QString& message) {
        publish(_state.copyWith({.message = _state.message(), .error = message}));
    });
    _state = build();
    // A due change is a tick: it does not wait for the step.
    connect(_rotation, &RotationSchedule::due, this, [this] { nextWallpaper(); });
    // A stopped schedule has no next change; an invalid QDateTime is passed then, so the old time
    // is replaced rather than kept. Message and error are handed on because the time moves without
    // the user doing anything.
    connect(_rotation, &RotationSchedule::nextChangeChanged, this, [this] {
        publish(_state.copyWith({.message = _state.message(),
                                 .error = _state.error(),
                                 .nextChange = _rotation->nextChange().value_or(QDateTime())}));
    });
    Guard self(this);
    _keeper =
        std::make_unique<DesktopKeeper>(_container.engine().screenInfo(), _container.engine().sessionEvents(),
                                        _container.environment().clock, [self](bool resumed) {
                                            if (!attached(self))
                                                return;
                                            self->reapplyDesktop(resumed);
                                            // A change that came due while the machine slept
                                            // happens now.
                                            if (resumed)
                                                self->checkRotation();
                                        });
    // A clock set forward may have passed the due time; one set back is caught by the next check.
    _keeper->setOnClockChanged([self] {
        if (attached(self))
            self->checkRotation();
    });
}

WallpaperController::~WallpaperController()
{
    dispose();
}

// Gives the starting state. With the library already read, _first() fills it at once; otherwise
// the gate in _read makes _ready() hold operations back until _adoptLibrary() has put the library
// in.
WallpaperState WallpaperController::build()
{
    LibraryStore& store = _container.storeProvider();
    if (store.isReading()) {
        // Start-up shows the window before the library is read: the state starts empty, and
        // operations wait until the library has arrived.
        _read = std::make_shared<Gate>();
        _adoptLibrary(Guard(this), _read);
        return WallpaperState().copyWith({.view = LibraryView::discover});
    }
    return _first(store.read());
}

// Turns the stored snapshot into a state and also sets what the state does not hold: the feed's
// discover list, the stored due time that initialize() hands to the schedule, and _shown.
// nextChange is absent here because the schedule announces it once started.
WallpaperState WallpaperController::_first(const LibrarySnapshot& snapshot)
{
    _feed = OnlineFeed(snapshot.cached());
    // A damaged library or preference file is told until the user dismisses it: the error alone
    // goes with the first online batch.
    QStringList notice;
    if (snapshot.readError())
        notice.append(*snapshot.readError());
    if (const std::optional<QString> opened = _container.storeProvider().takeNotice())
        notice.append(*opened);
    _storedNextChange = snapshot.nextChange();
    const QList<ScreenDescription> screens = _attachedScreens();
    // What was assigned is taken to be on the desktop as the program starts.
    _shown = Shown{desktopRequest(snapshot.desktop(), screens, snapshot.settings().fit()), screens};
    return WallpaperState().copyWith({
        .view = LibraryView::discover,
        .items = _feed.discover(),
        .library = snapshot.items(),
        .settings = snapshot.settings(),
        .keyword = QString(),
        .category = QString(),
        .loading = false,
        .busy = false,
        .operation = QString(),
        .error = snapshot.readError(),
        .currentId = snapshot.currentId(),
        .notice = notice.join(QLatin1Char('\n')),
        .screens = screens,
        .desktop = snapshot.desktop(),
    });
}

void WallpaperController::dismissNotice()
{
    if (_state.notice().isEmpty())
        return;
    // Names the other passing fields again so that clearing the notice does not clear them too; an
    // operation may be running with its progress on show.
    publish(_state.copyWith({.progress = _state.progress(),
                             .message = _state.message(),
                             .error = _state.error(),
                             .errorFromLoad = _state.errorFromLoad(),
                             .notice = QString()}));
}

QCoro::Task<> WallpaperController::_adoptLibrary(Guard self, std::shared_ptr<Gate> read)
{
    // Opened on every way out, a thrown failure included; otherwise operations waiting in _ready()
    // would stay suspended. It holds the gate itself, as the controller may be gone by then.
    const auto open = qScopeGuard([read] { read->open(); });
    co_await self->_container.storeProvider().whenRead();
    if (!attached(self))
        co_return;
    const WallpaperState first = self->_first(self->_container.storeProvider().read());
    // Nothing can have changed meanwhile but the view (every operation waited); an online view other
    // than discover keeps its own query.
    const WallpaperState& now = self->_state;
    // If the user went to the categories view meanwhile, that view, its empty list and its
    // category stay, while library, settings and desktop come from the file.
    WallpaperState::Patch kept{.view = now.view()};
    if (now.view() != LibraryView::discover)
        kept = {
            .view = now.view(), .items = now.items(), .keyword = now.keyword(), .category = now.category()};
    kept.error = first.error();
    self->publish(first.copyWith(kept));
    // Released before the gate opens at the end of the scope: operations asked for from here on
    // pass straight through, and waiting ones hold their own reference.
    self->_read.reset();
}

// moreToLoad asks for a first page to add to and for no load in flight, so paging cannot cancel a
// running load; idle keeps two operations from sharing the busy flag.
bool WallpaperController::_admits(Admit admit) const
{
    switch (admit) {
    case Admit::always:
        break;
    case Admit::idle:
        return !_state.busy();
    case Admit::moreToLoad:
        return !_state.loading() && isOnlineView(_state.view()) && !_state.items().isEmpty();
    }
    return true;
}

// The common entrance: a null guard means refused. The condition is asked again after the wait,
// because of two wallpaper sets queued at start-up the first makes the state busy and the second
// must then be turned away.
QCoro::Task<QPointer<WallpaperController>> WallpaperController::_ready(Admit admit)
{
    if (_disposed || !_admits(admit))
        co_return Guard();
    Guard self(this);
    if (_read) {
        const std::shared_ptr<Gate> read = _read;
        co_await read->wait();
        if (!attached(self) || !_admits(admit))
            co_return Guard();
    }
    co_return self;
}

void WallpaperController::dispose()
{
    if (_disposed)
        return;
    // Detach first: cancelling may resume waiting operations at once, and they must find us detached.
    _disposed = true;
    _keeper.reset();
    _feed.abandon();
    if (_operationToken)
        _operationToken->cancel();
    // Stopping emits nextChangeChanged(); publish() ignores it because _disposed is already true.
    _rotation->stop();
}

// Takes the value over before the signal, so handlers read the new state. They may run inside this
// call and dispose of the controller, so code that goes on after a publish has to check the guard
// again.
void WallpaperController::publish(WallpaperState next)
{
    if (_disposed)
        return;
    _state = std::move(next);
    emit stateChanged();
}

// Leaves the busy flag alone: long operations clear it in their closing publish, which hands this
// error on.
void WallpaperController::_publishError(const std::exception_ptr& failure, WallpaperState::Patch patch)
{
    patch.error = failureMessage(failure);
    publish(_state.copyWith(patch));
}

namespace {

// Temporary files a killed run left behind go at start; nothing waits for it, and a failure of it
// changes nothing.
QCoro::Task<> removeLeftovers(QPointer<MediaRepository> media, QString downloads)
{
    try {
        if (media)
            co_await media->removeStaleFiles(downloads);
    } catch (...) {
    }
}

} // namespace

// Start-up in the order it depends on: access to the download directory, then the directory
// itself, then the due time, then the first load. A failure on the way is shown and ends the
// sequence.
QCoro::Task<> WallpaperController::initialize()
{
    const Guard self = co_await _ready();
    if (!self)
        co_return;
    try {
        // A security-scoped bookmark has to be resolved before the directory is touched, or a
        // sandboxed program is denied it.
        co_await _container.desktopProvider().restoreSecurityScopedBookmark(
            _state.settings().downloadDirectoryBookmark());
        if (!attached(self))
            co_return;
        const QString directory =
            co_await _container.mediaProvider().prepareDownloads(_state.settings().downloadDirectory());
        if (!attached(self))
            co_return;
        removeLeftovers(&_container.mediaProvider(), directory);
        // The prepared directory can differ from the stored one and is then saved.
        // updateSettings() may start the schedule a full period ahead; the start that follows puts
        // the stored time back.
        if (directory != _state.settings().downloadDirectory()) {
            const AppSettings settings = _state.settings().copyWith({.downloadDirectory = directory});
            co_await updateSettings(settings);
            if (!attached(self))
                co_return;
        }
        // The stored due time holds on: a change that came due while the program was closed happens now.
        _scheduleRotation(_storedNextChange);
        // Stored 08:00, started at 09:00 with a period of 60 minutes: the schedule now says 10:00,
        // and without this save another start could find 08:00 again.
        const bool dueMoved = _rotation->nextChange() != _storedNextChange;
        if (dueMoved) {
            co_await _persist();
            if (!attached(self))
                co_return;
        }
        co_await load();
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

// Replaces the shown list with a fresh answer. begin() cancels the load before it, and the serial
// is checked after the wait because a cancelled request may still answer.
QCoro::Task<> WallpaperController::load(LoadArgs args)
{
    const Guard self = co_await _ready();
    if (!self)
        co_return;
    const QString keyword = args.keyword.value_or(_state.keyword());
    const QString category = args.category.value_or(_state.category());
    if (_state.view() == LibraryView::categories && !category.isEmpty())
        _feed.setLastCategory(category);
    const int serial = _feed.begin();
    const CancelTokenPtr token = _feed.token();

    const bool queryChanged = keyword != _state.keyword() || category != _state.category();
    WallpaperState::Patch start{.keyword = keyword, .category = category, .loading = true};
    // A refresh keeps the old list on show until the answer; a new query must not show pictures of
    // the former one.
    if (queryChanged)
        start.items = QList<Wallpaper>();
    publish(_state.copyWith(start));

    try {
        const QList<Wallpaper> received =
            co_await _container.apiProvider().fetch(token, category, keyword, _state.settings().resolution());
        if (!attached(self) || !_feed.isCurrent(serial))
            co_return;
        // The view can be read here: changeView() moves the serial on, so a current answer still
        // belongs to it.
        _feed.keepIfDiscover(_state.view(), keyword, category, received);
        WallpaperState::Patch done{.items = received, .loading = false};
        // Compared before the new list goes in. After a new query the list was emptied, so the
        // sizes differ and no message appears.
        if (!received.isEmpty() && OnlineFeed::nothingNew(_state.items(), received))
            done.message = messageNothingNew;
        publish(_state.copyWith(done));
        co_await _persist();
    } catch (...) {
        // An outdated or cancelled load ends silently: whoever replaced it has set the loading
        // flag since.
        if (attached(self) && _feed.isCurrent(serial) && !token->isCancelled())
            _publishError(std::current_exception(), {.loading = false, .errorFromLoad = true});
    }
}

// Asks the same query again, with no page number, and adds what is not yet shown. An answer of 20
// with 13 known ids adds 7; with 20 known ids it adds none and says so.
QCoro::Task<> WallpaperController::loadMore()
{
    const Guard self = co_await _ready(Admit::moreToLoad);
    if (!self)
        co_return;
    const int serial = _feed.begin();
    const CancelTokenPtr token = _feed.token();
    publish(_state.copyWith({.loading = true}));

    try {
        const QList<Wallpaper> received = co_await _container.apiProvider().fetch(
            token, _state.category(), _state.keyword(), _state.settings().resolution());
        if (!attached(self) || !_feed.isCurrent(serial))
            co_return;
        const QList<Wallpaper> fresh = OnlineFeed::unseen(_state.items(), received);
        if (fresh.isEmpty()) {
            publish(_state.copyWith({.loading = false, .message = messageNoMore}));
            co_return;
        }

        QList<Wallpaper> items = _state.items();
        items.append(fresh);
        _feed.keepIfDiscover(_state.view(), _state.keyword(), _state.category(), items);
        publish(_state.copyWith({.items = items, .loading = false}));
        co_await _persist();
    } catch (...) {
        if (attached(self) && _feed.isCurrent(serial) && !token->isCancelled())
            _publishError(std::current_exception(), {.loading = false, .errorFromLoad = true});
    }
}

// Works at once even while the library is being read; the load it starts waits in _ready().
void WallpaperController::changeView(LibraryView view)
{
    if (_disposed || view == _state.view())
        return;
    publish(_state.copyWith({.view = view}));
    switch (view) {
    case LibraryView::discover:
        // The kept list is on show while the load runs. The query is published here too, so load()
        // sees no change in it and does not empty the list.
        publish(_state.copyWith({.items = _feed.discover(), .keyword = QString(), .category = QString()}));
        // Not awaited: the load runs on by itself (a dropped QCoro task keeps running) and never fails.
        load({.keyword = QString(), .category = QString()});
        break;
    case LibraryView::categories: {
        const QString category = _feed.lastCategory();
        // The list is emptied here because load() will find the category already in place.
        publish(_state.copyWith({.items = QList<Wallpaper>(), .keyword = QString(), .category = category}));
        load({.keyword = QString(), .category = category});
        break;
    }
    case LibraryView::favorites:
    case LibraryView::downloads:
    case LibraryView::local:
    case LibraryView::settings:
        // Abandons a load in flight: its answer no longer matches the serial.
        _feed.abandon();
        publish(_state.copyWith({.loading = false}));
        break;
    }
}

// Just signals: the operation notices through its token and clears the busy flag on its own way
// out.
void WallpaperController::cancelOperation()
{
    if (_operationToken)
        _operationToken->cancel();
}

QCoro::Task<> WallpaperController::updateSettings(AppSettings settings)
{
    const Guard self = co_await _ready();
    if (!self)
        co_return;
    const AppSettings before = _state.settings();
    publish(_state.copyWith({.settings = settings}));
    // Other settings leave the due time where it is.
    if (!settings.rotationEnabled())
        _rotation->stop();
    else if (!before.rotationEnabled() || before.rotationMinutes() != settings.rotationMinutes() ||
             !_rotation->isRunning())
        _scheduleRotation();
    try {
        co_await _persist();
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

QCoro::Task<> WallpaperController::_persist()
{
    return _persist(_state.currentId());
}

// Takes the id as an argument so that _use() can store a new current wallpaper ahead of publishing
// it. A list of 300 discover records is stored as its first 120; a stopped schedule stores no next
// change.
QCoro::Task<> WallpaperController::_persist(std::optional<QString> currentId)
{
    // The snapshot is taken now; the store writes it after the saves asked for before. The discover
    // list shown at the next start: its first pages, not everything "load more" added.
    LibrarySnapshot snapshot =
        LibrarySnapshot(_state.library(), _feed.discover().mid(0, kStoredDiscoverRecords), _state.settings())
            .withDesktop(_state.desktop())
            .withCurrent(currentId, _rotation->nextChange());
    return _container.storeProvider().save(std::move(snapshot));
}

void WallpaperController::_upsert(Wallpaper wallpaper)
{
    _upsert(QList<Wallpaper>{wallpaper}, std::nullopt);
}

// An empty desktop means no change to the assignment, as for a favourite toggle or an export.
void WallpaperController::_upsert(const QList<Wallpaper>& records, std::optional<DesktopAssignment> desktop)
{
    publish(_state.copyWith({.library = withRecordsFirst(_state.library(), records), .desktop = desktop}));
}

QCoro::Task<> WallpaperController::useWallpaper(Wallpaper wallpaper, UseArgs args)
{
    return _use(QList<Wallpaper>{std::move(wallpaper)}, std::move(args));
}

// Prepares all pictures first, then exports or sends them to the desktop, then records and saves
// the outcome. A failure or cancellation during preparation thus leaves the desktop as it was.
// With several pictures, the first becomes the current one.
QCoro::Task<> WallpaperController::_use(QList<Wallpaper> pictures, UseArgs args)
{
    if (pictures.isEmpty())
        co_return;
    const Guard self = co_await _ready(Admit::idle);
    if (!self)
        co_return;
    const bool exporting = args.export_;
    const CancelTokenPtr token = std::make_shared<CancelToken>();
    _operationToken = token;
    auto gate = std::make_shared<ProgressGate>(_container.environment().clock);

    publish(
        _state.copyWith({.busy = true, .operation = exporting ? operationDownloading : operationPreparing}));

    try {
        // Reports may arrive late or from an operation already cancelled. The gate comes last in
        // the test because admitting a value also remembers it.
        MaterializeProgress progress = [self, token, gate](std::optional<double> value) {
            if (!attached(self) || token->isCancelled() || !gate->admit(value))
                return;
            self->publish(self->_state.copyWith({.progress = value}));
        };
        QList<Wallpaper> prepared;
        for (const Wallpaper& picture : pictures) {
            Wallpaper ready =
                co_await _container.mediaProvider().materialize(_state.resolve(picture), token, progress);
            // A preparation that finished despite a cancellation is discarded.
            token->throwIfCancelled();
            if (!attached(self)) {
                gate->stop();
                co_return;
            }
            prepared.append(std::move(ready));
        }

        std::optional<DesktopAssignment> desktop;
        if (exporting) {
            prepared.first() = co_await _container.mediaProvider().export_(
                prepared.first(), _state.settings().downloadDirectory());
        } else {
            // Read after the preparation, during which a screen may have come or gone.
            const QList<ScreenDescription> screens = _attachedScreens();
            DesktopAssignment next = _state.desktop();
            if (prepared.size() == 1) {
                next = _assign(args.target,
                               {prepared.first().id(), prepared.first().localPath().value_or(QString())});
            } else {
                // One picture per attached screen, in screen order.
                for (qsizetype i = 0; i < screens.size(); ++i) {
                    // Two pictures on three screens give 0, 1, 0; without screens the assignment
                    // stays as it was.
                    const Wallpaper& picture = prepared[i % prepared.size()];
                    next = next.onScreen(screenKey(screens[i]),
                                         {picture.id(), picture.localPath().value_or(QString())});
                }
            }
            const DesktopRequest request =
                desktopRequest(next, screens, args.fit.value_or(_state.settings().fit()));
            co_await _send(request);
            if (attached(self))
                _shown = Shown{request, screens};
            desktop = next;
        }
        if (!attached(self)) {
            gate->stop();
            co_return;
        }

        // The favourite flag may have been toggled while this ran; keep the newer one.
        QList<Wallpaper> records;
        for (const Wallpaper& ready : prepared)
            records.append(ready.copyWith({.favorite = _state.resolve(ready).favorite()}));
        const Wallpaper record = records.first();
        // Before the save, because _persist() reads library and desktop from the state. An export
        // passes no desktop.
        _upsert(records, desktop);
        // The wait for the next change starts again with every set; the new current wallpaper is
        // stored with the library before it is published.
        if (!exporting && _state.settings().rotationEnabled())
            _scheduleRotation();
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        const std::optional<QString> current =
            exporting ? _state.currentId() : std::optional<QString>(record.id());
        co_await _persist(current);
        if (!attached(self)) {
            gate->stop();
            co_return;
        }

        if (exporting) {
            publish(_state.copyWith({.message = messageSaved}));
        } else {
            publish(_state.copyWith({.message = messageWallpaperSet, .currentId = record.id()}));
            // Last, once the set is stored and published, so a failed save does not run the hook.
            _afterChange->run(_state.settings().afterChange(), record.localPath().value_or(QString()));
        }
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }

    // Success and failure meet here. The busy flag falls before _afterOperation(), whose
    // reapplyDesktop() would otherwise put itself off again.
    gate->stop();
    if (attached(self))
        publish(_state.copyWith({.busy = false,
                                 .message = _state.message(),
                                 .error = _state.error(),
                                 .errorFromLoad = _state.errorFromLoad()}));
    // Asked anew: a handler of the publish above may have disposed of the controller.
    if (attached(self))
        _afterOperation();
}

// Allowed while another operation runs, since sets and imports read the flag again before they
// store their record. A wallpaper not in the library yet joins it at the front. The toggle stays
// in the state even if the save fails.
QCoro::Task<> WallpaperController::toggleFavorite(Wallpaper wallpaper)
{
    const Guard self = co_await _ready();
    if (!self)
        co_return;
    // Flips the state's own flag: the caller's copy may be older.
    const Wallpaper current = _state.resolve(wallpaper);
    _upsert(current.copyWith({.favorite = !current.favorite()}));
    try {
        co_await _persist();
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

// Refused while busy, because a running operation could put the record back when it ends. Neither
// the desktop assignment nor the current id changes.
QCoro::Task<> WallpaperController::removeRecord(Wallpaper wallpaper)
{
    const Guard self = co_await _ready(Admit::idle);
    if (!self)
        co_return;
    publish(_state.copyWith({.library = withoutRecord(_state.library(), wallpaper.id())}));
    try {
        co_await _persist();
        if (attached(self))
            publish(_state.copyWith({.message = messageRemoved}));
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

// Without a stored time the change is a full period away. Rotation switched off stops the
// schedule, so callers need not ask first.
void WallpaperController::_scheduleRotation(std::optional<QDateTime> stored)
{
    if (_disposed || !_state.settings().rotationEnabled()) {
        _rotation->stop();
        return;
    }
    _rotation->start(_rotationPeriod(), stored);
}

Clock::Duration WallpaperController::_rotationPeriod() const
{
    return std::chrono::minutes(std::max(1, _state.settings().rotationMinutes()));
}

bool WallpaperController::isRotationRunning() const
{
    return _rotation->isRunning();
}

void WallpaperController::checkRotation()
{
    if (!_disposed)
        _rotation->check();
}

// The environment's source, when set, replaces Qt's generator. Its result is clamped as it becomes
// a list index: for a bound of 3, 7 gives 2 and -1 gives 0. The bound must be above 0.
int WallpaperController::_random(int bound) const
{
    const auto& random = _container.environment().random;
    const int value = random ? random(bound) : static_cast<int>(QRandomGenerator::global()->bounded(bound));
    return std::clamp(value, 0, bound - 1);
}

// Makes one rotation turn. It does not mark the state busy while files are looked up; the set it
// ends in does that.
QCoro::Task<> WallpaperController::nextWallpaper()
{
    const Guard self = co_await _ready(Admit::idle);
    if (!self)
        co_return;
    try {
        QList<Wallpaper> records;
        for (const Wallpaper& w : _state.library())
            if (isRotationCandidate(w))
                records.append(w);
        // Whose files are still there, looked at in one go off the UI thread.
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        QCoro::Task<QList<Wallpaper>> looking = onPool([records] {
            QList<Wallpaper> present;
            // isRotationCandidate() let through only records with a local path, so it can be
            // dereferenced; the records are copied into the task because the library may change
            // meanwhile.
            for (const Wallpaper& w : records)
                if (!w.localPath()->isEmpty() && QFileInfo::exists(*w.localPath()))
                    present.append(w);
            return present;
        });
        const QList<Wallpaper> candidates = co_await std::move(looking);
        // Another operation may have started during the look-up.
        if (!attached(self) || _state.busy())
            co_return;

        // With nothing to show, the rotation switches itself off, which also stops the schedule.
        // The error follows the save so that the settings' publish does not replace it.
        if (candidates.isEmpty()) {
            const AppSettings settings = _state.settings().copyWith({.rotationEnabled = false});
            co_await updateSettings(settings);
            if (attached(self))
                publish(_state.copyWith({.error = messageNoCandidate}));
            co_return;
        }

        // No screen reported gives 0, which rotationPicks() treats like 1.
        const qsizetype screens = _state.settings().rotationPerScreen() ? _attachedScreens().size() : 1;
        const RotationTurn turn =
            rotationTurn(candidates, _state.currentId(), _state.settings().rotationRandom(), screens,
                         _state.desktop().mode() == DesktopAssignment::Mode::span,
                         [this](int bound) { return _random(bound); });
        // Several pictures go out one per screen; a single one keeps spanning when the turn says
        // so.
        if (turn.pictures.size() > 1) {
            co_await _use(turn.pictures, {});
            co_return;
        }
        WallpaperTarget target;
        if (turn.span)
            target.kind = WallpaperTarget::Kind::span;
        co_await useWallpaper(turn.pictures.first(), {.target = target});
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

// Imports the chosen files one after another; an unreadable one is counted and the rest go on. One
// save covers the whole batch.
QCoro::Task<> WallpaperController::importImages()
{
    const Guard self = co_await _ready(Admit::idle);
    if (!self)
        co_return;
    const CancelTokenPtr token = std::make_shared<CancelToken>();
    _operationToken = token;
    publish(_state.copyWith({.busy = true, .operation = operationImporting}));

    // Failures are carried out of the handlers in variables because co_await is not allowed inside
    // a catch block.
    std::exception_ptr failure;
    try {
        const QStringList files = co_await _container.mediaProvider().selectImages();
        if (!attached(self))
            co_return;
        int imported = 0;
        int unreadable = 0;
        for (const QString& file : files) {
            token->throwIfCancelled();
            std::optional<Wallpaper> result;
            bool failed = false;
            try {
                result = co_await _container.mediaProvider().importFile(file, token);
            } catch (...) {
                failed = true;
            }
            if (!attached(self))
                co_return;
            if (failed) {
                // A file that failed because the user cancelled ends the import as a cancellation.
                token->throwIfCancelled();
                ++unreadable;
                continue;
            }
            // Re-importing keeps the favourite flag; everything else comes from the new import.
            _upsert(result->copyWith({.favorite = _state.resolve(*result).favorite()}));
            ++imported;
        }
        co_await _persist();
        if (!attached(self))
            co_return;
        if (!files.isEmpty())
            publish(_state.copyWith(
                {.view = LibraryView::local, .message = importSummary(imported, unreadable)}));
    } catch (...) {
        failure = std::current_exception();
    }

    std::exception_ptr storeFailure;
    if (failure && attached(self)) {
        // Keep what was imported before the failure.
        try {
            co_await _persist();
        } catch (...) {
            storeFailure = std::current_exception();
        }
        // A failed save is shown in place of the first failure, since it means the imported
        // records are not stored.
        if (attached(self))
            _publishError(storeFailure ? storeFailure : failure);
    }
    if (attached(self))
        publish(_state.copyWith({.busy = false,
                                 .message = _state.message(),
                                 .error = _state.error(),
                                 .errorFromLoad = _state.errorFromLoad()}));
    if (attached(self))
        _afterOperation();
    // Passed on after the state is settled, so the caller learns of the failed save as well.
    if (storeFailure)
        std::rethrow_exception(storeFailure);
}

QCoro::Task<std::optional<Wallpaper>> WallpaperController::importFile(QString path)
{
    if (_disposed || _state.busy())
        co_return std::nullopt;
    Guard self(this);
    const CancelTokenPtr token = std::make_shared<CancelToken>();
    _operationToken = token;
    publish(_state.copyWith({.busy = true, .operation = operationImporting}));

    std::optional<Wallpaper> record;
    try {
        const Wallpaper imported = co_await _container.mediaProvider().importFile(path, token);
        if (!attached(self))
            co_return std::nullopt;
        token->throwIfCancelled();
        // Re-importing keeps the favourite flag, as the import dialog does.
        record = imported.copyWith({.favorite = _state.resolve(imported).favorite()});
        _upsert(*record);
        co_await _persist();
    } catch (const AppFailure&) {
        if (!attached(self))
            co_return std::nullopt;
        _publishError(std::current_exception());
        // Filled before the save, so a failed save must empty it again for the caller to see the
        // failure.
        record.reset();
    } catch (...) {
        // Whatever else went wrong, the user's file could not be taken in.
        if (!attached(self))
            co_return std::nullopt;
        publish(_state.copyWith({.error = messageUnreadable}));
        record.reset();
    }
    if (!attached(self))
        co_return std::nullopt;
    publish(_state.copyWith({.busy = false, .message = _state.message(), .error = _state.error()}));
    co_return record;
}

QList<ScreenDescription> WallpaperController::_attachedScreens() const
{
    const std::shared_ptr<ScreenInfo>& info = _container.engine().screenInfo();
    return info ? info->screens() : QList<ScreenDescription>();
}

// Works out the assignment from the present one; _use() puts it into the state after the desktop
// has taken it. A screen is matched by name among those attached now, and finding none is a
// failure.
DesktopAssignment WallpaperController::_assign(const WallpaperTarget& target,
                                               const AssignedPicture& picture) const
{
    switch (target.kind) {
    case WallpaperTarget::Kind::all:
        break;
    case WallpaperTarget::Kind::span:
        return _state.desktop().spanning(picture);
    case WallpaperTarget::Kind::screen:
        for (const ScreenDescription& screen : _attachedScreens())
            if (screen.name == target.screen)
                return _state.desktop().onScreen(screenKey(screen), picture);
        throw AppFailure(messageScreenGone);
    }
    return _state.desktop().onAll(picture);
}

QCoro::Task<> WallpaperController::_send(DesktopRequest request)
{
    // Only the service is read here, before the wait: the controller may be gone after it.
    DesktopService& desktop = _container.desktopProvider();
    switch (request.kind) {
    case DesktopRequest::Kind::none:
        break;
    case DesktopRequest::Kind::all:
        co_await desktop.setWallpaper(request.items.first().path, request.items.first().fit);
        break;
    case DesktopRequest::Kind::span:
        co_await desktop.setWallpapers(QStringLiteral("span"), request.items);
        break;
    case DesktopRequest::Kind::screens:
        co_await desktop.setWallpapers(QStringLiteral("screens"), request.items);
        break;
    }
}

void WallpaperController::_afterOperation()
{
    if (!_reapplyPending)
        return;
    // Cleared before the call, which may set it again if another operation has begun.
    _reapplyPending = false;
    reapplyDesktop(std::exchange(_reapplyResumed, false));
}

// Brings the desktop back in line with the assignment after a change of screens, a resume or a
// busy spell. It sends nothing when layout and request match what was last sent, unless the
// machine has just resumed.
QCoro::Task<> WallpaperController::reapplyDesktop(bool resumed)
{
    // Before the library has been read nothing is known to be assigned.
    const Guard self = co_await _ready();
    if (!self)
        co_return;
    const QList<ScreenDescription> screens = _attachedScreens();
    if (!sameLayout(screens, _state.screens()))
        publish(_state.copyWith({.progress = _state.progress(),
                                 .message = _state.message(),
                                 .error = _state.error(),
                                 .errorFromLoad = _state.errorFromLoad(),
                                 .screens = screens}));
    if (_state.busy()) {
        // The operation sets the desktop itself; what it leaves is checked when it ends.
        _reapplyPending = true;
        // One resume among several put-off reports is enough to force the send later.
        _reapplyResumed = _reapplyResumed || resumed;
        co_return;
    }
    const DesktopRequest request = desktopRequest(_state.desktop(), screens, _state.settings().fit());
    if (request.kind == DesktopRequest::Kind::none)
        co_return;
    if (!resumed && _shown && _shown->request == request && sameLayout(_shown->layout, screens))
        co_return;
    try {
        co_await _send(request);
        if (attached(self))
            _shown = Shown{request, screens};
    } catch (...) {
        if (attached(self))
            _publishError(std::current_exception());
    }
}

// This and the calls below hand over the service's own task: nothing is published, and a failure
// reaches the caller.
QCoro::Task<> WallpaperController::openFolder(QString path)
{
    return _container.desktopProvider().openPath(std::move(path));
}

QCoro::Task<> WallpaperController::openWebsite()
{
    return _container.desktopProvider().openWebsite();
}

QCoro::Task<bool> WallpaperController::startupEnabled()
{
    return _container.desktopProvider().startupEnabled();
}

QCoro::Task<> WallpaperController::setStartup(bool enabled)
{
    return _container.desktopProvider().setStartup(enabled);
}

QCoro::Task<std::optional<QString>> WallpaperController::chooseDownloadDirectory()
{
    return _container.mediaProvider().selectDirectory(QStringLiteral("选择下载目录"));
}

// The bookmark has to go into the settings through updateSettings() for initialize() to restore it
// at the next start.
QCoro::Task<std::optional<QString>> WallpaperController::bookmarkFolder(QString path)
{
    return _container.desktopProvider().createSecurityScopedBookmark(std::move(path));
}

} // namespace velvane
