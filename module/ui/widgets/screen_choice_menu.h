#pragma once

#include "application/wallpaper_controller.h"
#include "engine/plugins.h"

#include <QList>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace velvane {

// One entry of the "设为桌面壁纸" menu.
struct ScreenChoice
{
    QString key;
    QString label;
    WallpaperTarget target;
};

// What "设为桌面壁纸" offers while several screens are attached: "所有显示器", each screen by name
// and resolution, "跨越所有显示器". Empty with one screen: the button then sets all screens at once.
QList<ScreenChoice> screenChoices(const QList<ScreenDescription>& screens);

// Pops the choices up under `anchor`; `choose` runs after the menu has closed.
QMenu* popUpScreenChoices(QWidget* anchor, const QList<ScreenChoice>& choices,
                          std::function<void(WallpaperTarget)> choose);

} // namespace velvane
