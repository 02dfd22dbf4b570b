#include "data/library_store.h"

#include "data/durable_file.h"
#include "data/gate.h"
#include "domain/app_failure.h"
#include "domain/logging.h"
#include "domain/process_memory.h"
#include "engine/on_pool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <vector>

namespace velvane {

namespace {

const QString kUnreadable = QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。");
const QString kBackupFailed = QStringLiteral("无法备份损坏的记录，已停止保存以保护原数据。");
const QString kSaveFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

const QString kItems = QStringLiteral("items");
const QString kCached = QStringLiteral("cached");
const QString kSettings = QStringLiteral("settings");
// Which picture is on which screen; absent in older documents and while nothing is assigned.
const QString kDesktop = QStringLiteral("desktop");
// The wallpaper last set and when rotation changes it next (ms since the epoch); null when none.
const QString kCurrentId = QStringLiteral("currentId");
const QString kNextChange = QStringLiteral("nextChange");
const QString kGeneration = QStringLiteral("generation");

// ---------------------------------------------------------------------------------------------------------
// The document's parts. "items" is handled on its own (it is large and diffed record by record); every
// other top-level key is a section, compared and journaled whole. Keys this program does not know are
// kept as they were.

using Sections = QMap<QString, QJsonValue>;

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

QJsonArray recordsJson(const QList<Wallpaper>& records)
{
    QJsonArray array;
    for (const Wallpaper& w : records)
        array.append(w.toJson());
    return array;
}

Sections sectionsOf(const LibrarySnapshot& snapshot)
{
    Sections sections{{kCached, recordsJson(snapshot.cached())}, {kSettings, snapshot.settings().toJson()}};
    if (!snapshot.desktop().isEmpty())
        sections.insert(kDesktop, snapshot.desktop().toJson());
    // Always written, so that "none" replaces an earlier value.
    sections.insert(kCurrentId, snapshot.currentId() ? QJsonValue(*snapshot.currentId()) : QJsonValue());
    const std::optional<QDateTime>& next = snapshot.nextChange();
    sections.insert(kNextChange,
                    next && next->isValid() ? QJsonValue(next->toMSecsSinceEpoch()) : QJsonValue());
    return sections;
}

// The snapshot of stored parts; throws when one of them is damaged.
LibrarySnapshot snapshotOf(QList<Wallpaper> items, const Sections& sections)
{
    auto cached = parseRecords(sections.value(kCached));
    const QJsonValue settings = sections.value(kSettings);
    if (!cached || !settings.isObject())
        throw FormatFailure(QStringLiteral("Invalid library document"));
    // Documents from before the current wallpaper and the due time were kept go without them.
    const QJsonValue current = sections.value(kCurrentId);
    const QJsonValue next = sections.value(kNextChange);
    std::optional<QDateTime> nextChange;
    if (next.isDouble())
        nextChange = QDateTime::fromMSecsSinceEpoch(next.toInteger(), Qt::UTC);
    return LibrarySnapshot(std::move(items), std::move(*cached), AppSettings::fromJson(settings.toObject()))
        .withDesktop(DesktopAssignment::fromJson(sections.value(kDesktop)))
        .withCurrent(current.isString() ? std::optional<QString>(current.toString()) : std::nullopt,
                     nextChange);
}

// A document object's items and sections; throws when it is damaged.
std::pair<QList<Wallpaper>, Sections> partsOf(const QJsonObject& root)
{
    auto items = parseRecords(root.value(kItems));
    if (!items)
        throw FormatFailure(QStringLiteral("Invalid library document"));
    Sections sections;
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.key() != kItems && it.key() != kGeneration)
            sections.insert(it.key(), it.value());
    return {std::move(*items), std::move(sections)};
}

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatFailure(QStringLiteral("Invalid library document"));
    return doc.object();
}

// ---------------------------------------------------------------------------------------------------------
// The journal. Its first line names the generation of the document it continues; every further line is
// one save's difference to the save before:
//   {"remove":[id…], "front":[record…], "update":[record…], "set":{section: value…}}
// "front" records go before everything else, in their order (new ones and moved ones); "update" records
// replace the stored record of their id in place; "remove" drops ids.

struct Entry
{
    QStringList remove;
    QList<Wallpaper> front;
    QList<Wallpaper> update;
    Sections set;
};

Entry parseEntry(const QByteArray& line)
{
    const QJsonObject object = parseObject(line);
    Entry entry;
    for (const QJsonValue& id : object.value(QStringLiteral("remove")).toArray()) {
        if (!id.isString())
            throw FormatFailure(QStringLiteral("Invalid library journal"));
        entry.remove.append(id.toString());
    }
    const auto records = [&object](const QString& key) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return QList<Wallpaper>();
        auto parsed = parseRecords(value);
        if (!parsed)
            throw FormatFailure(QStringLiteral("Invalid library journal"));
        return std::move(*parsed);
    };
    entry.front = records(QStringLiteral("front"));
    entry.update = records(QStringLiteral("update"));
    const QJsonObject set = object.value(QStringLiteral("set")).toObject();
    for (auto it = set.begin(); it != set.end(); ++it)
        entry.set.insert(it.key(), it.value());
    return entry;
}

QByteArray entryLine(const Entry& entry)
{
    QJsonObject object;
    if (!entry.remove.isEmpty())
        object.insert(QStringLiteral("remove"), QJsonArray::fromStringList(entry.remove));
    if (!entry.front.isEmpty())
        object.insert(QStringLiteral("front"), recordsJson(entry.front));
    if (!entry.update.isEmpty())
        object.insert(QStringLiteral("update"), recordsJson(entry.update));
    if (!entry.set.isEmpty()) {
        QJsonObject set;
        for (auto it = entry.set.begin(); it != entry.set.end(); ++it)
            set.insert(it.key(), it.value());
        object.insert(QStringLiteral("set"), set);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray headerLine(qint64 generation)
{
    return QJsonDocument(QJsonObject{{kGeneration, generation}}).toJson(QJsonDocument::Compact) + '\n';
}

// Applies entries to the document's items in one pass from the newest entry back, so a long journal over a
// large library costs the size of both, not their product.
QList<Wallpaper> replay(const QList<Wallpaper>& base, const std::vector<Entry>& entries, Sections& sections)
{
    QHash<QString, Wallpaper> newest;
    QSet<QString> decided; // placed at the front or removed by a later entry
    QStringList front;
    QSet<QString> setSections;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        for (const QList<Wallpaper>* records : {&e->front, &e->update})
            for (const Wallpaper& w : *records)
                if (!newest.contains(w.id()))
                    newest.insert(w.id(), w);
        for (const Wallpaper& w : e->front) {
            if (!decided.contains(w.id())) {
                decided.insert(w.id());
                front.append(w.id());
            }
        }
        for (const QString& id : e->remove)
            decided.insert(id);
        for (auto it = e->set.begin(); it != e->set.end(); ++it) {
            if (!setSections.contains(it.key())) {
                setSections.insert(it.key());
                sections.insert(it.key(), it.value());
            }
        }
    }
    QList<Wallpaper> items;
    items.reserve(front.size() + base.size());
    for (const QString& id : front)
        items.append(newest.value(id));
    for (const Wallpaper& w : base) {
        if (decided.contains(w.id()))
            continue;
        const auto it = newest.constFind(w.id());
        items.append(it == newest.constEnd() ? w : *it);
    }
    return items;
}

// The entry that turns `before` into `after`, or none when the order changed in a way entries do not
// express (then the document is written anew).
std::optional<Entry> difference(const QList<Wallpaper>& before, const Sections& beforeSections,
                                const QList<Wallpaper>& after, const Sections& afterSections)
{
    Entry entry;
    for (auto it = afterSections.begin(); it != afterSections.end(); ++it)
        if (beforeSections.value(it.key()) != it.value())
            entry.set.insert(it.key(), it.value());
    // Lines set keys but never drop one: a key that went away means a new document.
    for (auto it = beforeSections.begin(); it != beforeSections.end(); ++it)
        if (!afterSections.contains(it.key()))
            return std::nullopt;

    QHash<QString, qsizetype> position;
    position.reserve(after.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        position.insert(after[i].id(), i);
    if (position.size() != after.size())
        return std::nullopt;

    // From the end: records still in their old order match one by one; those placed before the matched
    // tail moved to the front.
    qsizetype j = after.size() - 1;
    qsizetype frontBound = 0;
    QSet<QString> seen;
    for (qsizetype i = before.size() - 1; i >= 0; --i) {
        const Wallpaper& old = before[i];
        if (seen.contains(old.id()))
            return std::nullopt;
        seen.insert(old.id());
        const qsizetype p = position.value(old.id(), -1);
        if (p < 0) {
            entry.remove.append(old.id());
        } else if (p == j) {
            if (!(old == after[j]))
                entry.update.append(after[j]);
            --j;
        } else if (p < j) {
            frontBound = std::max(frontBound, p + 1);
        } else {
            return std::nullopt;
        }
    }
    if (frontBound > j + 1)
        return std::nullopt;
    entry.front = after.mid(0, j + 1);
    return entry;
}

// ---------------------------------------------------------------------------------------------------------
// What is on disk.

struct Disk
{
    enum class Kind { Nothing, Legacy, Files, Damaged };
    Kind kind = Kind::Nothing;
    // What the store holds now (for Legacy and Files).
    QList<Wallpaper> items;
    Sections sections;
    qint64 generation = 0;
    qint64 documentBytes = 0;
    // Bytes of complete lines of the journal, its header included; a journal that may be appended to.
    qint64 journalBytes = 0;
    bool journalUsable = false;
    // Damaged: the files to copy aside. Legacy: whether the preference value is damaged.
    QStringList damagedFiles;
    bool legacyDamaged = false;
};

struct Loaded
{
    LibrarySnapshot snapshot;
    Disk disk;
};

QString documentPath(const QString& directory)
{
    return directory + QLatin1Char('/') + LibraryStore::documentName;
}

QString journalPath(const QString& directory)
{
    return directory + QLatin1Char('/') + LibraryStore::journalName;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemFailure(QStringLiteral("open"), path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemFailure(QStringLiteral("read"), path, file.errorString());
    return bytes;
}

Loaded loadLegacy(const std::optional<QString>& text)
{
    Loaded loaded;
    if (!text)
        return loaded;
    loaded.disk.kind = Disk::Kind::Legacy;
    try {
        auto [items, sections] = partsOf(parseObject(text->toUtf8()));
        loaded.snapshot = snapshotOf(items, sections);
        loaded.disk.items = std::move(items);
        loaded.disk.sections = std::move(sections);
    } catch (...) {
        loaded.snapshot = LibrarySnapshot::unreadable();
        loaded.disk.legacyDamaged = true;
    }
    return loaded;
}

// Reads the store; `legacy` is the preference value of the layout before, used when the directory holds
// no library yet.
Loaded load(const QString& directory, const std::optional<QString>& legacy)
{
    const QString document = documentPath(directory);
    const QString journal = journalPath(directory);
    const bool hasDocument = QFileInfo::exists(document);
    const bool hasJournal = QFileInfo::exists(journal);
    if (!hasDocument && !hasJournal)
        return loadLegacy(legacy);

    Loaded loaded;
    loaded.disk.kind = Disk::Kind::Files;
    try {
        if (!hasDocument)
            throw FormatFailure(QStringLiteral("Library journal without its document"));
        const QByteArray bytes = readWhole(document);
        const QJsonObject root = parseObject(bytes);
        const QJsonValue generation = root.value(kGeneration);
        if (!generation.isDouble() || generation.toInteger(-1) < 0)
            throw FormatFailure(QStringLiteral("Invalid library document"));
        auto [items, sections] = partsOf(root);
        loaded.disk.generation = generation.toInteger();
        loaded.disk.documentBytes = bytes.size();

        if (hasJournal) {
            const QByteArray text = readWhole(journal);
            // Only complete lines count: a kill in the middle of an append leaves a partial last line.
            const qsizetype complete = text.lastIndexOf('\n') + 1;
            std::vector<Entry> entries;
            qsizetype at = text.indexOf('\n');
            if (at == 0)
                throw FormatFailure(QStringLiteral("Invalid library journal"));
            if (at > 0) {
                const QJsonValue of = parseObject(text.left(at)).value(kGeneration);
                if (!of.isDouble() || of.toInteger(-1) > loaded.disk.generation)
                    throw FormatFailure(QStringLiteral("Invalid library journal"));
                // A journal of an older generation was folded into the document by the compaction that a
                // kill stopped before it could start the new journal.
                if (of.toInteger() == loaded.disk.generation) {
                    ++at;
                    while (at < complete) {
                        const qsizetype end = text.indexOf('\n', at);
                        entries.push_back(parseEntry(text.mid(at, end - at)));
                        at = end + 1;
                    }
                    loaded.disk.journalBytes = complete;
                    loaded.disk.journalUsable = true;
                }
            }
            items = replay(items, entries, sections);
        }
        loaded.snapshot = snapshotOf(items, sections);
        loaded.disk.items = std::move(items);
        loaded.disk.sections = std::move(sections);
    } catch (...) {
        loaded = Loaded{LibrarySnapshot::unreadable(), Disk{}};
        loaded.disk.kind = Disk::Kind::Damaged;
        for (const QString& path : {document, journal})
            if (QFileInfo::exists(path))
                loaded.disk.damagedFiles.append(path);
    }
    return loaded;
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

enum class Outcome { Written, BackupFailed, SaveFailed };

// The document through a temporary file renamed into place, in pieces: a large library is never held as
// one text.
bool writeDocument(const QString& directory, const QList<Wallpaper>& items, const Sections& sections,
                   qint64 generation, qint64& bytes)
{
    if (!QDir().mkpath(directory))
        return false;
    QSaveFile file(documentPath(directory));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool ok = file.write("{\"items\":[") == 10;
    QString piece;
    for (qsizetype i = 0; ok && i < items.size(); ++i) {
        if (i > 0)
            piece += u',';
        items[i].writeJson(piece);
        if (piece.size() > (1 << 16) || i + 1 == items.size()) {
            const QByteArray utf8 = piece.toUtf8();
            ok = file.write(utf8) == utf8.size();
            piece.clear();
        }
    }
    QJsonObject tail;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        tail.insert(it.key(), it.value());
    tail.insert(kGeneration, generation);
    // The sections as the rest of one object: "],"key":…}" continues the items array.
    QByteArray rest = QJsonDocument(tail).toJson(QJsonDocument::Compact);
    rest[0] = ',';
    ok = ok && file.write("]") == 1 && file.write(rest) == rest.size();
    if (!ok || !flushToDisk(file)) {
        file.cancelWriting();
        return false;
    }
    bytes = file.size();
    if (!file.commit())
        return false;
    syncDirectory(directory);
    return true;
}

bool writeJournalHeader(const QString& directory, qint64 generation)
{
    QSaveFile file(journalPath(directory));
    const QByteArray header = headerLine(generation);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() || !flushToDisk(file)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    syncDirectory(directory);
    return true;
}

bool appendJournal(const QString& directory, qint64 validBytes, const QByteArray& line)
{
    QFile file(journalPath(directory));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // A journal shorter than what was appended is not this store's any more: the document is written
    // anew then. What a kill in the middle of an earlier append left is cut off.
    if (file.size() < validBytes || (file.size() > validBytes && !file.resize(validBytes)))
        return false;
    return file.seek(validBytes) && file.write(line) == line.size() && flushToDisk(file);
}

// A name beside the damaged files, after the time of copying.
QString recoveryPath(const QString& directory, const QString& suffix, qint64 millis)
{
    return directory + QStringLiteral("/library.recovery.") + QString::number(millis) + suffix;
}

} // namespace

struct LibraryStore::Shared
{
    explicit Shared(QString directory) : directory(std::move(directory)) { pool.setMaxThreadCount(1); }

    // On the store's thread: what is on disk, once known.
    Disk& disk(const std::optional<QString>& legacy)
    {
        if (!_disk) {
            removeStaleTemporaries(documentPath(directory));
            removeStaleTemporaries(journalPath(directory));
            _disk = load(directory, legacy).disk;
        }
        return *_disk;
    }

    void adopt(Disk disk)
    {
        if (!_disk) {
            removeStaleTemporaries(documentPath(directory));
            removeStaleTemporaries(journalPath(directory));
            _disk = std::move(disk);
        }
    }

    bool copyDamaged(Disk& d)
    {
        qint64 millis = QDateTime::currentMSecsSinceEpoch();
        while (QFileInfo::exists(recoveryPath(directory, QStringLiteral(".json"), millis)) ||
               QFileInfo::exists(recoveryPath(directory, QStringLiteral(".journal"), millis)))
            ++millis;
        for (const QString& path : std::as_const(d.damagedFiles)) {
            const QString suffix =
                path.endsWith(QStringLiteral(".json")) ? QStringLiteral(".json") : QStringLiteral(".journal");
            if (!QFile::copy(path, recoveryPath(directory, suffix, millis)))
                return false;
        }
        syncDirectory(directory);
        return true;
    }

    Outcome write(const LibrarySnapshot& snapshot, const std::optional<QString>& legacy)
    {
        Disk& d = disk(legacy);
        if (d.kind == Disk::Kind::Damaged && !copyDamaged(d))
            return Outcome::BackupFailed;

        Sections sections =
            d.kind == Disk::Kind::Files || d.kind == Disk::Kind::Legacy ? d.sections : Sections();
        const Sections known = sectionsOf(snapshot);
        const Sections before = sections;
        // Keys this program writes are the snapshot's (absent when it has none); others stay as read.
        for (const QString& key : {kCached, kSettings, kDesktop})
            sections.remove(key);
        for (auto it = known.begin(); it != known.end(); ++it)
            sections.insert(it.key(), it.value());

        if (d.kind == Disk::Kind::Files && d.journalUsable) {
            std::optional<Entry> entry = difference(d.items, before, snapshot.items(), sections);
            if (entry) {
                const QByteArray line = entryLine(*entry);
                const bool compact =
                    line.size() > d.documentBytes / 2 ||
                    d.journalBytes + line.size() > std::max<qint64>(1 << 18, d.documentBytes / 2);
                if (!compact && appendJournal(directory, d.journalBytes, line)) {
                    d.journalBytes += line.size();
                    d.items = snapshot.items();
                    d.sections = std::move(sections);
                    return Outcome::Written;
                }
            }
        }

        qint64 bytes = 0;
        const qint64 generation = d.generation + 1;
        if (!writeDocument(directory, snapshot.items(), sections, generation, bytes))
            return Outcome::SaveFailed;
        // The document holds the snapshot now; a journal that could not be started makes the next save
        // write the document again.
        d = Disk{};
        d.kind = Disk::Kind::Files;
        d.items = snapshot.items();
        d.sections = std::move(sections);
        d.generation = generation;
        d.documentBytes = bytes;
        d.journalUsable = writeJournalHeader(directory, generation);
        d.journalBytes = d.journalUsable ? headerLine(generation).size() : 0;
        return Outcome::Written;
    }

    const QString directory;
    // UI thread: the tail of the save chain, what preload() read for the next read(), and while it
    // reads, the gate it opens when done.
    std::shared_ptr<Gate> tail;
    std::optional<LibrarySnapshot> preloaded;
    std::shared_ptr<Gate> reading;

private:
    std::optional<Disk> _disk;

public:
    // Last member: destroyed first, waiting for queued work while the data it uses still exists.
    QThreadPool pool;
};

LibrarySnapshot::LibrarySnapshot(QList<Wallpaper> items, QList<Wallpaper> cached, AppSettings settings,
                                 std::optional<QString> readError)
    : _items(std::move(items)), _cached(std::move(cached)), _settings(std::move(settings)),
      _readError(std::move(readError))
{
}

LibrarySnapshot LibrarySnapshot::withDesktop(DesktopAssignment desktop) const
{
    LibrarySnapshot next = *this;
    next._desktop = std::move(desktop);
    return next;
}

LibrarySnapshot LibrarySnapshot::withCurrent(std::optional<QString> currentId,
                                             std::optional<QDateTime> nextChange) const
{
    LibrarySnapshot next = *this;
    next._currentId = std::move(currentId);
    next._nextChange = std::move(nextChange);
    return next;
}

LibrarySnapshot LibrarySnapshot::empty()
{
    return LibrarySnapshot();
}

LibrarySnapshot LibrarySnapshot::unreadable()
{
    return LibrarySnapshot({}, {}, AppSettings(), kUnreadable);
}

LibraryStore::LibraryStore(std::shared_ptr<PreferenceStore> preferences, QString directory)
    : _preferences(std::move(preferences)), _directory(std::move(directory)),
      _shared(std::make_shared<Shared>(_directory))
{
    _shared->tail = std::make_shared<Gate>();
    _shared->tail->open();
}

LibraryStore::~LibraryStore() = default;

QString LibraryStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/library");
}

LibrarySnapshot LibraryStore::read() const
{
    if (auto preloaded = std::exchange(_shared->preloaded, {}))
        return std::move(*preloaded);
    try {
        return load(_directory, _preferences->getString(documentKey)).snapshot;
    } catch (...) {
        return LibrarySnapshot::unreadable();
    }
}

namespace {

// A failed move is tried again by the next save.
QCoro::Task<> migrateQuietly(QCoro::Task<> saving)
{
    try {
        co_await std::move(saving);
    } catch (...) {
        qCDebug(lcStore).noquote() << QStringLiteral("Moving the library into its directory failed: ") +
                                          failureText(std::current_exception());
    }
}

} // namespace

QCoro::Task<> LibraryStore::preload()
{
    const std::shared_ptr<Gate> done = std::make_shared<Gate>();
    _shared->reading = done;
    const std::shared_ptr<Shared> keep = _shared;
    const auto finish = qScopeGuard([keep, done] {
        if (keep->reading == done)
            keep->reading.reset();
        done->open();
    });
    try {
        const std::optional<QString> legacy = _preferences->getString(documentKey);
        const std::shared_ptr<Shared> shared = _shared;
        Shared* s = shared.get();
        QCoro::Task<LibrarySnapshot> reading = onPool(
            [s, legacy] {
                Loaded loaded = load(s->directory, legacy);
                s->adopt(loaded.disk);
                // Parsing a large library leaves tens of megabytes free in the allocator.
                returnFreeMemory();
                return loaded.snapshot;
            },
            &s->pool);
        LibrarySnapshot snapshot = co_await std::move(reading);
        // A library in the layout before moves into the directory at once, not at its first change;
        // start-up does not wait for that.
        if (legacy && !snapshot.readError() && !QFileInfo::exists(documentPath(s->directory)))
            migrateQuietly(save(snapshot));
        shared->preloaded = std::move(snapshot);
    } catch (...) {
        // read() reads by itself then; a failed move is tried again by the next save.
        qCDebug(lcStore).noquote() << QStringLiteral("Preloading the library failed: ") +
                                          failureText(std::current_exception());
    }
}

namespace {

QCoro::Task<> writeStep(std::shared_ptr<PreferenceStore> preferences,
                        std::shared_ptr<LibraryStore::Shared> shared, LibrarySnapshot snapshot)
{
    LibraryStore::Shared* s = shared.get();
    std::optional<QString> legacy = preferences->getString(LibraryStore::documentKey);

    // A damaged value under the old key is copied to a recovery key before the move replaces it.
    QCoro::Task<bool> inspecting = onPool(
        [s, legacy] {
            const Disk& d = s->disk(legacy);
            return d.kind == Disk::Kind::Legacy && d.legacyDamaged;
        },
        &s->pool);
    const bool copyLegacy = co_await std::move(inspecting);
    if (copyLegacy) {
        const QString key =
            LibraryStore::recoveryPrefix + QString::number(QDateTime::currentMSecsSinceEpoch());
        const bool copied = co_await preferences->setString(key, *legacy);
        if (!copied)
            throw AppFailure(kBackupFailed);
    }

    QCoro::Task<Outcome> writing =
        onPool([s, snapshot, legacy] { return s->write(snapshot, legacy); }, &s->pool);
    const Outcome outcome = co_await std::move(writing);
    if (outcome == Outcome::BackupFailed)
        throw AppFailure(kBackupFailed);
    if (outcome == Outcome::SaveFailed)
        throw AppFailure(kSaveFailed);
    // The library lives in the directory now; the old key is not read again.
    if (legacy)
        co_await preferences->remove(LibraryStore::documentKey);
}

QCoro::Task<> queuedWrite(std::shared_ptr<PreferenceStore> preferences,
                          std::shared_ptr<LibraryStore::Shared> shared, LibrarySnapshot snapshot,
                          std::shared_ptr<Gate> previous, std::shared_ptr<Gate> done)
{
    co_await previous->wait();
    previous.reset();
    std::exception_ptr failure;
    try {
        co_await writeStep(std::move(preferences), std::move(shared), std::move(snapshot));
    } catch (...) {
        failure = std::current_exception();
    }
    // The next save runs whatever happened to this one; the caller sees this one's own outcome.
    done->open();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

bool LibraryStore::isReading() const
{
    return _shared->reading != nullptr;
}

QCoro::Task<> LibraryStore::whenRead()
{
    const std::shared_ptr<Gate> reading = _shared->reading;
    if (reading)
        co_await reading->wait();
}

QCoro::Task<> LibraryStore::settled()
{
    const std::shared_ptr<Gate> tail = _shared->tail;
    co_await tail->wait();
}

QCoro::Task<> LibraryStore::save(LibrarySnapshot snapshot)
{
    ++_saves;
    // A preloaded result would now be older than what is stored.
    _shared->preloaded.reset();
    std::shared_ptr<Gate> previous = std::move(_shared->tail);
    _shared->tail = std::make_shared<Gate>();
    return queuedWrite(_preferences, _shared, std::move(snapshot), std::move(previous), _shared->tail);
}

} // namespace velvane
