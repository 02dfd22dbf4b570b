#include "data/library_store.h"

#include "domain/app_failure.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <coroutine>
#include <exception>
#include <vector>

namespace velvane {

namespace {

const QString kUnreadable = QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。");
const QString kBackupFailed = QStringLiteral("无法备份损坏的记录，已停止保存以保护原数据。");
const QString kSaveFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

// Opens once; everything waiting on it resumes when it does. One per save: the next save waits on
// the gate of the one before it.
class Gate
{
public:
    void open()
    {
        _open = true;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(_waiters);
        for (const auto& waiter : waiters)
            waiter.resume();
    }

    auto wait()
    {
        struct Awaiter
        {
            Gate& gate;
            bool await_ready() const noexcept { return gate._open; }
            void await_suspend(std::coroutine_handle<> waiter) { gate._waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

std::optional<QList<Wallpaper>> parseRecords(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<Wallpaper> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
        records.append(Wallpaper::fromJson(element.toObject()));
    }
    return records;
}

// The snapshot a stored document text stands for; any flaw makes the whole document unreadable.
LibrarySnapshot parseDocument(const QString& text)
{
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return LibrarySnapshot::unreadable();
        const QJsonObject root = doc.object();
        auto items = parseRecords(root.value(QStringLiteral("items")));
        auto cached = parseRecords(root.value(QStringLiteral("cached")));
        const QJsonValue settings = root.value(QStringLiteral("settings"));
        if (!items || !cached || !settings.isObject())
            return LibrarySnapshot::unreadable();
        return LibrarySnapshot(std::move(*items), std::move(*cached),
                               AppSettings::fromJson(settings.toObject()));
    } catch (...) {
        return LibrarySnapshot::unreadable();
    }
}

void writeRecords(QString& out, const QList<Wallpaper>& records)
{
    out += u'[';
    bool first = true;
    for (const Wallpaper& record : records) {
        if (!first)
            out += u',';
        first = false;
        record.writeJson(out);
    }
    out += u']';
}

// Characters of a record's JSON form when nothing needs escaping: keys, literals and field texts.
qsizetype plainSize(const Wallpaper& w)
{
    return 160 + w.id().size() + w.url().size() + w.title().size() + w.source().size() +
           (w.localPath() ? w.localPath()->size() : 0) + (w.exportPath() ? w.exportPath()->size() : 0);
}

QString documentText(const LibrarySnapshot& snapshot)
{
    // One allocation of about the final size keeps a large library from being copied while it grows.
    qsizetype size = 400;
    for (const Wallpaper& w : snapshot.items())
        size += plainSize(w);
    for (const Wallpaper& w : snapshot.cached())
        size += plainSize(w);
    QString out;
    out.reserve(size);
    out += QStringView(u"{\"items\":");
    writeRecords(out, snapshot.items());
    out += QStringView(u",\"cached\":");
    writeRecords(out, snapshot.cached());
    out += QStringView(u",\"settings\":");
    snapshot.settings().writeJson(out);
    out += u'}';
    return out;
}

struct SaveChain
{
    // Opens when the last queued save has finished, successfully or not.
    std::shared_ptr<Gate> tail;
    // The document this store last wrote successfully: known to be readable without parsing it again.
    QString written;
    // What preload() made of the stored text, for the next read() of the very same string.
    std::optional<std::pair<QString, LibrarySnapshot>> preloaded;
};

// The same string object, not just equal text: what the preference store handed out earlier.
bool sameString(const QString& a, const QString& b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

struct LibraryStore::Chain : SaveChain
{
};

LibrarySnapshot::LibrarySnapshot(QList<Wallpaper> items, QList<Wallpaper> cached, AppSettings settings,
                                 std::optional<QString> readError)
    : _items(std::move(items)), _cached(std::move(cached)), _settings(std::move(settings)),
      _readError(std::move(readError))
{
}

LibrarySnapshot LibrarySnapshot::empty()
{
    return LibrarySnapshot();
}

LibrarySnapshot LibrarySnapshot::unreadable()
{
    return LibrarySnapshot({}, {}, AppSettings(), kUnreadable);
}

LibraryStore::LibraryStore(std::shared_ptr<PreferenceStore> preferences)
    : _preferences(std::move(preferences)), _chain(std::make_shared<Chain>())
{
    _chain->tail = std::make_shared<Gate>();
    _chain->tail->open();
}

LibrarySnapshot LibraryStore::read() const
{
    try {
        const std::optional<QString> text = _preferences->getString(documentKey);
        std::optional<std::pair<QString, LibrarySnapshot>> preloaded = std::exchange(_chain->preloaded, {});
        if (!text)
            return LibrarySnapshot::empty();
        if (preloaded && sameString(preloaded->first, *text))
            return std::move(preloaded->second);
        return parseDocument(*text);
    } catch (...) {
        return LibrarySnapshot::unreadable();
    }
}

QCoro::Task<> LibraryStore::preload()
{
    try {
        const std::optional<QString> text = _preferences->getString(documentKey);
        if (!text)
            co_return;
        const QString stored = *text;
        QFuture<LibrarySnapshot> parsing = QtConcurrent::run([stored] { return parseDocument(stored); });
        // The chain outlives this store if the store goes away meanwhile.
        const std::shared_ptr<Chain> chain = _chain;
        LibrarySnapshot snapshot = co_await parsing;
        chain->preloaded.emplace(stored, std::move(snapshot));
    } catch (...) {
        // read() parses by itself then.
    }
}

namespace {

// Whether the document under the main key would read back, checked off the UI thread. The text this
// store wrote last needs no parsing, and usually not even a comparison: the store hands back the
// very string it was given.
QCoro::Task<bool> isReadable(QString stored, QString written)
{
    // Futures are built in statements of their own: GCC 12 destroys the captures of a lambda that
    // is a temporary inside a co_await expression twice.
    if (!written.isEmpty() && stored.size() == written.size()) {
        if (stored.constData() == written.constData())
            co_return true;
        QFuture<bool> comparing = QtConcurrent::run([stored, written] { return stored == written; });
        const bool same = co_await comparing;
        if (same)
            co_return true;
    }
    QFuture<bool> parsing = QtConcurrent::run([stored] { return !parseDocument(stored).readError(); });
    const bool readable = co_await parsing;
    co_return readable;
}

QCoro::Task<> writeDocument(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SaveChain> chain,
                            QString text)
{
    // Copy a damaged document aside before anything replaces it. Every co_await here stands in a
    // statement of its own: GCC 12 leaks temporaries of a co_await inside a condition and destroys a
    // variable declared in an if-condition twice when the branch awaits.
    const std::optional<QString> stored = preferences->getString(LibraryStore::documentKey);
    if (stored) {
        const bool readable = co_await isReadable(*stored, chain->written);
        if (!readable) {
            const QString key =
                LibraryStore::recoveryPrefix + QString::number(QDateTime::currentMSecsSinceEpoch());
            const bool copied = co_await preferences->setString(key, *stored);
            if (!copied)
                throw AppFailure(kBackupFailed);
        }
    }
    const bool written = co_await preferences->setString(LibraryStore::documentKey, text);
    if (!written)
        throw AppFailure(kSaveFailed);
    // This usually drops the last reference to the previous document; freeing megabytes takes
    // milliseconds, so that happens on the thread pool.
    QString previous = std::exchange(chain->written, std::move(text));
    if (previous.size() > (1 << 16))
        QThreadPool::globalInstance()->start(
            [previous = std::move(previous)]() mutable { previous = QString(); });
}

QCoro::Task<> queuedWrite(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SaveChain> chain,
                          QString text, std::shared_ptr<Gate> previous, std::shared_ptr<Gate> done)
{
    co_await previous->wait();
    previous.reset();
    std::exception_ptr failure;
    try {
        co_await writeDocument(std::move(preferences), std::move(chain), std::move(text));
    } catch (...) {
        failure = std::current_exception();
    }
    // The next save runs whatever happened to this one; the caller sees this one's own outcome.
    done->open();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<> LibraryStore::save(LibrarySnapshot snapshot)
{
    QString text = documentText(snapshot);
    std::shared_ptr<Gate> previous = std::move(_chain->tail);
    _chain->tail = std::make_shared<Gate>();
    return queuedWrite(_preferences, _chain, std::move(text), std::move(previous), _chain->tail);
}

} // namespace velvane
