#include "data/preference_store.h"

#include "data/durable_file.h"
#include "domain/app_failure.h"
#include "engine/on_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <exception>

namespace velvane {

namespace {

QHash<QString, QString> readValues(const QString& path)
{
    removeStaleTemporaries(path);
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemFailure(QStringLiteral("open"), path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemFailure(QStringLiteral("read"), path, file.errorString());

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatFailure(QStringLiteral("Preference file is damaged: ") + path);
    QHash<QString, QString> values;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw FormatFailure(QStringLiteral("Preference file is damaged: ") + path);
        values.insert(it.key(), it.value().toString());
    }
    return values;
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
    auto values = co_await std::move(reading);
    co_return std::shared_ptr<FilePreferenceStore>(new FilePreferenceStore(path, std::move(values)));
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
