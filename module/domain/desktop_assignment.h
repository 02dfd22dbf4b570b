#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace velvane {

// A monitor as the program remembers it: the system's name for its output and what the monitor says
// about itself. A picture set on a screen comes back only when the same monitor is on that output.
struct ScreenKey
{
    QString name;
    QString manufacturer;
    QString model;
    QString serialNumber;
    // Millimetres, as the monitor reports them.
    QSize physicalSize;

    bool operator==(const ScreenKey&) const = default;
};

// A picture on the desktop: the library record's id and the prepared file that was set.
struct AssignedPicture
{
    QString id;
    QString path;

    bool operator==(const AssignedPicture&) const = default;
};

// One item of a call that sets the desktop: the screen by the system's name for it ("" for one
// picture on all screens or across them), the prepared file and its fit.
struct WallpaperItem
{
    QString screen;
    QString path;
    QString fit;

    bool operator==(const WallpaperItem&) const = default;
};

// Which picture is on which screen. Immutable; the operations return changed copies.
class DesktopAssignment
{
public:
    enum class Mode { all, span, screens };
    struct ScreenPicture
    {
        ScreenKey screen;
        AssignedPicture picture;

        bool operator==(const ScreenPicture&) const = default;
    };

    // How many monitors keep their picture while they are away.
    static constexpr int rememberedScreens = 16;

    Mode mode() const { return _mode; }
    // The picture on every screen (all), across the screens (span), or on each screen without a
    // picture of its own (screens).
    const std::optional<AssignedPicture>& base() const { return _base; }
    // The screens' own pictures, most recently set first, attached or not.
    const QList<ScreenPicture>& screens() const { return _screens; }
    bool isEmpty() const { return !_base && _screens.isEmpty(); }

    // One picture on every screen; the screens' own pictures are forgotten.
    DesktopAssignment onAll(AssignedPicture picture) const;
    // One picture across all screens; the screens' own pictures are forgotten.
    DesktopAssignment spanning(AssignedPicture picture) const;
    // `picture` on `screen`; every other screen keeps what it shows.
    DesktopAssignment onScreen(const ScreenKey& screen, AssignedPicture picture) const;

    // What `screen` shows outside span mode: its own picture when that monitor is remembered on
    // that output, else the base.
    std::optional<AssignedPicture> pictureFor(const ScreenKey& screen) const;

    // Absent or damaged parts read as nothing assigned; they never make the library unreadable.
    static DesktopAssignment fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const DesktopAssignment&) const = default;

private:
    Mode _mode = Mode::all;
    std::optional<AssignedPicture> _base;
    QList<ScreenPicture> _screens;
};

} // namespace velvane
