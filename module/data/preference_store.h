#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace velvane {

// String values by string key, lasting across runs. Reads are immediate from what was loaded at open
// plus what was set since; writes are asynchronous and report whether the value reached the disk.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual QCoro::Task<bool> setString(QString key, QString value) = 0;
    // What the user must hear about the opening of the store (a damaged file kept aside), once:
    // the first call returns it, later calls none.
    virtual std::optional<QString> takeNotice() { return std::nullopt; }
    // Removes the key's value; true once that reached the disk (also when there was none).
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// The preference store of the program: one JSON object of all values in one file, replaced
// atomically on every write (old or new content after a crash, never half). Disk work runs on a
// private one-thread pool, so writes reach the file strictly in call order.
//
// A value is visible to getString as soon as setString is called. When its write fails, the key
// goes back to the value that is on disk (unless a later setString of the same key is pending), so
// reads never keep returning a value that a restart would not find.
class FilePreferenceStore final : public PreferenceStore
{
public:
    // Loads every value of the file at `path` (a missing file is an empty store) and removes
    // temporary files a crash left beside it. Never fails on what the file holds: a damaged file is
    // first copied, byte for byte, to "<name>.damaged-<yyyyMMdd-HHmmss>" beside it (never deleted),
    // and the store starts with every key-value pair that can still be read from it. When that copy
    // cannot be made, or the file cannot be read at all, the store starts with what it could read and
    // refuses every write, so the file is never replaced by less than it held.
    static QCoro::Task<std::shared_ptr<FilePreferenceStore>> open(QString path);
    // The file in the application's config directory.
    static QString defaultPath();

    // Waits for the writes still queued, so the last value set before exit is not lost.
    ~FilePreferenceStore() override;

    std::optional<QString> getString(const QString& key) const override;
    // True only when the whole file, with this value, was written and flushed to disk.
    QCoro::Task<bool> setString(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    std::optional<QString> takeNotice() override;

    const QString& path() const { return _path; }
    // Where the damaged file was copied at open, else empty.
    const QString& damagedCopy() const { return _damagedCopy; }
    // Writes are refused (the file could not be read, or not kept aside).
    bool isReadOnly() const;

    // Every "key":"value" pair of string literals that can be read from a damaged JSON object, in
    // file order (a later key wins). Stops at nothing: damage only loses the pairs it touches.
    static QHash<QString, QString> salvage(const QByteArray& text);

private:
    struct Private;
    FilePreferenceStore(QString path, QHash<QString, QString> values);
    QCoro::Task<bool> _write(QString key, std::optional<QString> value);

    QString _path;
    QString _damagedCopy;
    std::optional<QString> _notice;
    QHash<QString, QString> _values;
    // Per key, the number of the latest setString, so a failed write reverts only its own value.
    QHash<QString, quint64> _latest;
    quint64 _writes = 0;
    std::shared_ptr<Private> _d;
};

} // namespace velvane
