#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// GNOME and its family, Cinnamon and MATE, through the `gsettings` program (an in-process
// GSettings would abort on a missing schema).
class GsettingsBackend : public WallpaperBackend
{
public:
    enum class Schema { Gnome, Cinnamon, Mate };

    GsettingsBackend(Schema schema, QProcessEnvironment environment);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;
    // "spanned": the desktop zooms the picture over the bounding box of all monitors, so a picture
    // composed at that box's size shows each part where it was drawn. `position` is not used.
    QCoro::Task<BackendOutcome> applySpan(QString path, WallpaperPosition position) override;

    static QString schemaId(Schema schema);
    // "picture-options" for a position: zoom, scaled, stretched, centered.
    static QString pictureOption(WallpaperPosition position);
    // `text` as a GVariant string literal, so gsettings takes it verbatim whatever it holds.
    static QString gvariantString(const QString& text);

private:
    QCoro::Task<BackendOutcome> _set(QString key, QString value);
    QCoro::Task<BackendOutcome> _apply(QString path, QString option);

    Schema _schema;
    QProcessEnvironment _environment;
};

} // namespace velvane
