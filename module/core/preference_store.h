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
};

// The preference store of the program: one JSON file, replaced atomically on every write
// (old or new content after a crash, never half). Disk work runs on the thread pool.
class FilePreferenceStore final : public PreferenceStore
{
public:
    // Loads every value of the file at `path` (a missing file is an empty store). Throws on an
    // unreadable or damaged file.
    static QCoro::Task<std::shared_ptr<FilePreferenceStore>> open(QString path);
    // The file in the application's config directory.
    static QString defaultPath();

    std::optional<QString> getString(const QString& key) const override;
    QCoro::Task<bool> setString(QString key, QString value) override;

    const QString& path() const { return _path; }

private:
    struct Private;
    FilePreferenceStore(QString path, QHash<QString, QString> values);

    QString _path;
    QHash<QString, QString> _values;
    std::shared_ptr<Private> _d;
};

} // namespace velvane
