#include "data/preference_store.h"

#include "data/durable_file.h"
#include "domain/app_failure.h"
#include "engine/on_pool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <exception>

namespace velvane {

namespace {

struct Loaded
{
    QHash<QString, QString> values;
    // The file held something, but not a readable object of strings.
    bool damaged = false;
    // The file exists and cannot be read at all.
    QString unreadable;
    QString copy;
};

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(const QByteArray& text, qsizetype at)
{
    while (at < text.size() && isJsonSpace(text.at(at)))
        ++at;
    return at;
}

// The string literal whose opening quote is at `at`: its value and the index after its closing quote.
std::optional<std::pair<QString, qsizetype>> stringAt(const QByteArray& text, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < text.size() && text.at(end) != '"') {
        if (text.at(end) == '\\')
            ++end;
        ++end;
    }
    if (end >= text.size())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text.mid(at, end + 1 - at) + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1 ||
        !doc.array().first().isString())
        return std::nullopt;
    return std::pair{doc.array().first().toString(), end + 1};
}

// A quote preceded by an odd number of backslashes is inside a string.
bool isEscaped(const QByteArray& text, qsizetype at)
{
    qsizetype slashes = 0;
    while (at - slashes - 1 >= 0 && text.at(at - slashes - 1) == '\\')
        ++slashes;
    return slashes % 2 == 1;
}

// Copies the damaged file byte for byte beside itself under a name with the time; never replaces a file.
QString keepAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::copy(path, copy))
        return {};
    QFile written(copy);
    if (!written.open(QIODevice::ReadWrite) || !flushToDisk(written))
        return {};
    return copy;
}

Loaded readValues(const QString& path)
{
    removeStaleTemporaries(path);
    Loaded loaded;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return loaded;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        loaded.unreadable = info.isFile() ? file.errorString() : QStringLiteral("not a regular file");
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loaded.unreadable = file.errorString();
        return loaded;
    }
    file.close();

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isString())
                loaded.values.insert(it.key(), it.value().toString());
            else
                loaded.damaged = true;
        }
    } else {
        loaded.damaged = true;
        loaded.values = FilePreferenceStore::salvage(bytes);
    }
    if (loaded.damaged)
        loaded.copy = keepAside(path);
    return loaded;
}

} // namespace

struct FilePreferenceStore::Private
{
    struct Outcome
    {
        bool stored = false;
        // The key's value on disk after the write.
        std::optional<QString> onDisk;
    };

    Private(QString path, QHash<QString, QString> values) : path(std::move(path)), disk(std::move(values))
    {
        pool.setMaxThreadCount(1);
    }

    // Runs on the writer thread only. `disk` mirrors the file: a failed write is taken back out, so a
    // later write never carries a value whose own write failed.
    Outcome write(const QString& key, const std::optional<QString>& value)
    {
        std::optional<QString> previous;
        if (auto it = disk.constFind(key); it != disk.constEnd())
            previous = *it;
        if (readOnly)
            return {false, previous};
        if (!value && !previous)
            return {true, std::nullopt};
        if (value)
            disk.insert(key, *value);
        else
            disk.remove(key);
        bool stored = false;
        try {
            stored = writeFile();
        } catch (...) {
            stored = false;
        }
        if (!stored) {
            if (previous)
                disk.insert(key, *previous);
            else
                disk.remove(key);
            return {false, previous};
        }
        return {true, value};
    }

    bool writeFile() const
    {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        QJsonObject object;
        for (auto it = disk.constBegin(); it != disk.constEnd(); ++it)
            object.insert(it.key(), it.value());
        const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (file.write(bytes) != bytes.size() || !flushToDisk(file)) {
            file.cancelWriting();
            return false;
        }
        if (!file.commit())
            return false;
        syncDirectory(info.absolutePath());
        return true;
    }

    const QString path;
    QHash<QString, QString> disk;
    // Set at open only: the file on disk holds more than `disk` and must not be replaced.
    bool readOnly = false;
    // Cleared by the store's destructor; writes that finish later leave the values alone.
    FilePreferenceStore* owner = nullptr;
    // Last member: destroyed first, waiting for queued writes while the data they use still exists.
    QThreadPool pool;
};

FilePreferenceStore::FilePreferenceStore(QString path, QHash<QString, QString> values)
    : _path(std::move(path)), _values(values), _d(std::make_shared<Private>(_path, std::move(values)))
{
    _d->owner = this;
}

FilePreferenceStore::~FilePreferenceStore()
{
    _d->owner = nullptr;
    _d->pool.waitForDone();
}

QCoro::Task<std::shared_ptr<FilePreferenceStore>> FilePreferenceStore::open(QString path)
{
    auto reading = onPool([path] { return readValues(path); });
    Loaded loaded = co_await std::move(reading);
    std::shared_ptr<FilePreferenceStore> store(new FilePreferenceStore(path, std::move(loaded.values)));
    const QString file = QDir::toNativeSeparators(path);
    if (!loaded.unreadable.isEmpty()) {
        store->_d->readOnly = true;
        store->_notice = QStringLiteral("偏好设置文件无法读取，本次运行中的更改不会保存。文件位置：") + file;
    } else if (loaded.damaged && loaded.copy.isEmpty()) {
        store->_d->readOnly = true;
        store->_notice =
            QStringLiteral(
                "偏好设置文件已损坏且无法另存副本，为保护原文件，本次运行中的更改不会保存。文件位置：") +
            file;
    } else if (loaded.damaged) {
        store->_damagedCopy = loaded.copy;
        store->_notice = QStringLiteral("偏好设置文件已损坏，已恢复其中可读取的内容。损坏的文件已另存为：") +
                         QDir::toNativeSeparators(loaded.copy);
    }
    co_return store;
}

std::optional<QString> FilePreferenceStore::takeNotice()
{
    return std::exchange(_notice, std::nullopt);
}

bool FilePreferenceStore::isReadOnly() const
{
    return _d->readOnly;
}

QHash<QString, QString> FilePreferenceStore::salvage(const QByteArray& text)
{
    // Starts at every quote outside a string: a damaged stretch costs only the pairs it touches, and
    // the quotes inside a stored JSON document are all escaped, so none of them starts a pair.
    QHash<QString, QString> values;
    qsizetype at = 0;
    while ((at = text.indexOf('"', at)) >= 0) {
        if (isEscaped(text, at)) {
            ++at;
            continue;
        }
        const auto key = stringAt(text, at);
        if (!key) {
            ++at;
            continue;
        }
        const qsizetype colon = skipSpace(text, key->second);
        if (colon >= text.size() || text.at(colon) != ':') {
            ++at;
            continue;
        }
        const qsizetype quote = skipSpace(text, colon + 1);
        const auto value =
            quote < text.size() && text.at(quote) == '"' ? stringAt(text, quote) : std::nullopt;
        if (!value) {
            at = colon + 1;
            continue;
        }
        values.insert(key->first, value->first);
        at = value->second;
    }
    return values;
}

QString FilePreferenceStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/preferences.json");
}

std::optional<QString> FilePreferenceStore::getString(const QString& key) const
{
    if (auto it = _values.constFind(key); it != _values.constEnd())
        return *it;
    return std::nullopt;
}

QCoro::Task<bool> FilePreferenceStore::setString(QString key, QString value)
{
    return _write(std::move(key), std::move(value));
}

QCoro::Task<bool> FilePreferenceStore::remove(QString key)
{
    return _write(std::move(key), std::nullopt);
}

QCoro::Task<bool> FilePreferenceStore::_write(QString key, std::optional<QString> value)
{
    const quint64 write = ++_writes;
    _latest.insert(key, write);
    if (value)
        _values.insert(key, *value);
    else
        _values.remove(key);

    // The frame keeps the writer alive; `this` may be gone when the write finishes.
    const std::shared_ptr<Private> d = _d;
    Private* writer = d.get();
    QCoro::Task<Private::Outcome> writing =
        onPool([writer, key, value] { return writer->write(key, value); }, &d->pool);
    const Private::Outcome outcome = co_await std::move(writing);

    FilePreferenceStore* self = d->owner;
    if (self && self->_latest.value(key) == write) {
        self->_latest.remove(key);
        if (!outcome.stored) {
            if (outcome.onDisk)
                self->_values.insert(key, *outcome.onDisk);
            else
                self->_values.remove(key);
        }
    }
    co_return outcome.stored;
}

} // namespace velvane
