#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include <cstring>
#include <optional>

namespace velvane {

// How a picture fills the desktop: the stored value ("fill", "fit", "stretch", "center") and its label.
struct FitMode
{
    QString value;
    QString label;
};
const QList<FitMode>& fitModes();

// The rotation periods on offer, in minutes, with their labels.
struct RotationInterval
{
    int minutes = 0;
    QString label;
};
const QList<RotationInterval>& rotationIntervals();

// A category of the online service: its key and label. The empty key means all categories.
struct WallpaperCategory
{
    QString key;
    QString label;
};
// The eleven categories, "全部" first.
const QList<WallpaperCategory>& wallpaperCategories();

// One picture, online or imported. Immutable: changed copies come from copyWith.
class Wallpaper
{
public:
    struct Patch
    {
        std::optional<int> width;
        std::optional<int> height;
        std::optional<QString> localPath;
        std::optional<QString> exportPath;
        std::optional<bool> favorite;
    };

    Wallpaper();
    Wallpaper(QString id, QString url, QString title, QString source, int width, int height,
              std::optional<QString> localPath, std::optional<QString> exportPath, bool favorite,
              bool imported);

    // Throws FormatFailure when the object is not a valid stored record.
    static Wallpaper fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // Appends the compact JSON text of toJson() to `out`, keys in their fixed order.
    void writeJson(QString& out) const;
    // One item of the service's answer. Throws FormatFailure("Invalid image URL") without a usable address.
    static Wallpaper fromApi(const QJsonObject& item);
    // First 24 lower-case hex characters of the SHA-256 of the UTF-8 text.
    static QString idFor(const QString& text);
    // Whether `id` has the form idFor gives (24 lower-case hex characters), the only form that is
    // used as a file name: ids read back from storage are not trusted to have it.
    static bool isSafeId(const QString& id);
    // A pixel size from any JSON value: a whole number of at least 1, else 0.
    static int dimension(const QJsonValue& value);

    Wallpaper copyWith(const Patch& patch) const;
    bool operator==(const Wallpaper& other) const;

    const QString& id() const { return _d->id; }
    const QString& url() const { return _d->url; }
    const QString& title() const { return _d->title; }
    const QString& source() const { return _d->source; }
    int width() const { return _d->width; }
    int height() const { return _d->height; }
    const std::optional<QString>& localPath() const { return _d->localPath; }
    const std::optional<QString>& exportPath() const { return _d->exportPath; }
    bool favorite() const { return _d->favorite; }
    bool imported() const { return _d->imported; }
    // Whether the record's id is `id`: raw characters compared, for scans over a long library.
    bool hasId(const QString& id) const
    {
        return _d->id.size() == id.size() &&
               std::memcmp(_d->id.constData(), id.constData(), size_t(id.size()) * sizeof(QChar)) == 0;
    }

    QString name() const;
    QString dimensions() const;
    QString sourceLabel() const;

private:
    // Shared between copies: a library of many records is copied with every change, one counter each.
    struct Fields : QSharedData
    {
        QString id;
        QString url;
        QString title;
        QString source = QStringLiteral("QORV");
        int width = 0;
        int height = 0;
        std::optional<QString> localPath;
        std::optional<QString> exportPath;
        bool favorite = false;
        bool imported = false;
    };
    QSharedDataPointer<Fields> _d;
};

// The six requestable resolutions, in order.
const QStringList& requestResolutions();

class AppSettings
{
public:
    struct Patch
    {
        std::optional<QString> resolution;
        std::optional<QString> fit;
        std::optional<bool> dark;
        std::optional<bool> closeToTray;
        std::optional<int> rotationMinutes;
        std::optional<bool> rotationEnabled;
        std::optional<bool> rotationRandom;
        std::optional<QString> downloadDirectory;
        std::optional<QString> downloadDirectoryBookmark;
        std::optional<bool> rotationPerScreen;
        std::optional<QString> afterChange;
    };

    // The default settings.
    AppSettings() = default;

    // Substitutes defaults field by field; throws FormatFailure for a non-string directory value.
    static AppSettings fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // Appends the compact JSON text of toJson() to `out`, keys in their fixed order.
    void writeJson(QString& out) const;
    AppSettings copyWith(const Patch& patch) const;

    const QString& resolution() const { return _resolution; }
    const QString& fit() const { return _fit; }
    bool dark() const { return _dark; }
    bool closeToTray() const { return _closeToTray; }
    int rotationMinutes() const { return _rotationMinutes; }
    bool rotationEnabled() const { return _rotationEnabled; }
    bool rotationRandom() const { return _rotationRandom; }
    const QString& downloadDirectory() const { return _downloadDirectory; }
    const QString& downloadDirectoryBookmark() const { return _downloadDirectoryBookmark; }
    // With several screens, rotation gives each screen a picture of its own ("不同图片").
    bool rotationPerScreen() const { return _rotationPerScreen; }
    // "更换后运行": a command run after each successful set with the picture's path; empty is off.
    const QString& afterChange() const { return _afterChange; }

private:
    QString _resolution = QStringLiteral("1920x1080");
    QString _fit = QStringLiteral("fill");
    bool _dark = false;
    bool _closeToTray = true;
    int _rotationMinutes = 60;
    bool _rotationEnabled = false;
    bool _rotationRandom = true;
    QString _downloadDirectory;
    QString _downloadDirectoryBookmark;
    bool _rotationPerScreen = false;
    QString _afterChange;
};

enum class LibraryView { discover, categories, favorites, downloads, local, settings };

// "LibraryView.discover" and so on.
QString toString(LibraryView view);

} // namespace velvane
