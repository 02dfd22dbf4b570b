/*
 * Works out which picture each screen shows, and turns that state into JSON and back. onAll and
 * spanning build on an empty assignment, while onScreen changes a copy of the current one, so the
 * base stays as the fallback in pictureFor. toJson and fromJson share their keys and mode words,
 * so a change to one needs the other.
 */
#include "domain/desktop_assignment.h"

#include <QJsonArray>

namespace velvane {

namespace {

const QString modeAll = QStringLiteral("all");
const QString modeSpan = QStringLiteral("span");
const QString modeScreens = QStringLiteral("screens");

// Serves the base object and a screen entry alike, since both hold id and path at their top level.
std::optional<AssignedPicture> pictureFromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue path = json.value(QStringLiteral("path"));
    if (!id.isString() || !path.isString() || id.toString().isEmpty() || path.toString().isEmpty())
        return std::nullopt;
    return AssignedPicture{id.toString(), path.toString()};
}

// A missing key or a value that is not a string reads as an empty string.
QString text(const QJsonObject& json, const QString& key)
{
    return json.value(key).toString();
}

} // namespace

DesktopAssignment DesktopAssignment::onAll(AssignedPicture picture) const
{
    DesktopAssignment next;
    next._base = std::move(picture);
    return next;
}

DesktopAssignment DesktopAssignment::spanning(AssignedPicture picture) const
{
    DesktopAssignment next = onAll(std::move(picture));
    next._mode = Mode::span;
    return next;
}

DesktopAssignment DesktopAssignment::onScreen(const ScreenKey& screen, AssignedPicture picture) const
{
    // The base is kept, so after a span the other screens fall back to the picture that was
    // spanned.
    DesktopAssignment next = *this;
    next._mode = Mode::screens;
    // Removed before the new entry goes in front, so setting a remembered screen again at the
    // limit of 16 pushes out no other; a 17th screen drops the one set longest ago.
    next._screens.removeIf([&screen](const ScreenPicture& entry) { return entry.screen == screen; });
    next._screens.prepend({screen, std::move(picture)});
    if (next._screens.size() > rememberedScreens)
        next._screens.resize(rememberedScreens);
    return next;
}

std::optional<AssignedPicture> DesktopAssignment::pictureFor(const ScreenKey& screen) const
{
    // The whole key must match, so a different monitor on the same output gets the base.
    if (_mode == Mode::screens)
        for (const ScreenPicture& entry : _screens)
            if (entry.screen == screen)
                return entry.picture;
    return _base;
}

DesktopAssignment DesktopAssignment::fromJson(const QJsonValue& json)
{
    DesktopAssignment result;
    const QJsonObject object = json.toObject();
    const QString mode = text(object, QStringLiteral("mode"));
    // Another word, or none, leaves the default, all.
    if (mode == modeSpan)
        result._mode = Mode::span;
    else if (mode == modeScreens)
        result._mode = Mode::screens;
    result._base = pictureFromJson(object.value(QStringLiteral("base")).toObject());
    for (const QJsonValue& value : object.value(QStringLiteral("screens")).toArray()) {
        const QJsonObject entry = value.toObject();
        const std::optional<AssignedPicture> picture = pictureFromJson(entry);
        const QString name = text(entry, QStringLiteral("name"));
        // A bad entry is skipped alone. toJson writes the newest first, so past the limit the
        // oldest are left out.
        if (!picture || name.isEmpty() || result._screens.size() >= rememberedScreens)
            continue;
        const ScreenKey key{name, text(entry, QStringLiteral("manufacturer")),
                            text(entry, QStringLiteral("model")), text(entry, QStringLiteral("serialNumber")),
                            QSize(entry.value(QStringLiteral("widthMm")).toInt(),
                                  entry.value(QStringLiteral("heightMm")).toInt())};
        result._screens.append({key, *picture});
    }
    // Screens mode needs at least one own picture; with every entry rejected, the base goes on all
    // screens.
    if (result._mode == Mode::screens && result._screens.isEmpty())
        result._mode = Mode::all;
    return result;
}

QJsonObject DesktopAssignment::toJson() const
{
    QJsonObject json{{QStringLiteral("mode"), _mode == Mode::span      ? modeSpan
                                              : _mode == Mode::screens ? modeScreens
                                                                       : modeAll}};
    // Left out when unset, which fromJson reads back as no base.
    if (_base)
        json.insert(QStringLiteral("base"),
                    QJsonObject{{QStringLiteral("id"), _base->id}, {QStringLiteral("path"), _base->path}});
    QJsonArray screens;
    for (const ScreenPicture& entry : _screens)
        screens.append(QJsonObject{
            {QStringLiteral("name"), entry.screen.name},
            {QStringLiteral("manufacturer"), entry.screen.manufacturer},
            {QStringLiteral("model"), entry.screen.model},
            {QStringLiteral("serialNumber"), entry.screen.serialNumber},
            {QStringLiteral("widthMm"), entry.screen.physicalSize.width()},
            {QStringLiteral("heightMm"), entry.screen.physicalSize.height()},
            {QStringLiteral("id"), entry.picture.id},
            {QStringLiteral("path"), entry.picture.path},
        });
    if (!screens.isEmpty())
        json.insert(QStringLiteral("screens"), screens);
    return json;
}

} // namespace velvane
