/*
 * Turns the attached screens into labelled wallpaper targets and shows such a list as a popup
 * menu. ScreenChoice links the two steps: its label is what the user sees, its key names the menu
 * action, and its target is what the callback receives.
 */
#include "ui/widgets/screen_choice_menu.h"

#include "application/desktop_layout.h"

#include <QMenu>
#include <QWidget>

namespace velvane {

QList<ScreenChoice> screenChoices(const QList<ScreenDescription>& screens)
{
    if (screens.size() < 2)
        return {};
    QList<ScreenChoice> choices{{QStringLiteral("allScreens"), QStringLiteral("所有显示器"), {}}};
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // A geometry of 1280 x 720 with a ratio of 1.5 is listed as 1920 × 1080.
        const ScreenDescription& screen = screens[i];
        // The resolution in device pixels, as the monitor's settings show it.
        const QSize pixels = (QSizeF(screen.geometry.size()) * screen.devicePixelRatio).toSize();
        choices.append({QStringLiteral("screen:") + screen.name,
                        screenLabel(screens, i) + QStringLiteral(" · ") + QString::number(pixels.width()) +
                            QStringLiteral(" × ") + QString::number(pixels.height()),
                        {WallpaperTarget::Kind::screen, screen.name}});
    }
    choices.append(
        {QStringLiteral("spanScreens"), QStringLiteral("跨越所有显示器"), {WallpaperTarget::Kind::span}});
    return choices;
}

QMenu* popUpScreenChoices(QWidget* anchor, const QList<ScreenChoice>& choices,
                          std::function<void(WallpaperTarget)> choose)
{
    auto* menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("screenChoiceMenu"));
    // The menu deletes itself once closed, so the returned pointer must not be kept beyond that.
    // If the anchor is destroyed first, it takes the menu with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ScreenChoice& choice : choices) {
        QAction* item = menu->addAction(choice.label);
        item->setObjectName(choice.key);
        item->setData(choice.key);
        // Copied into the handler because popup() returns at once and `choices` may be gone when
        // the user picks.
        const WallpaperTarget target = choice.target;
        QObject::connect(item, &QAction::triggered, menu, [choose, target] {
            if (choose)
                choose(target);
        });
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return menu;
}

} // namespace velvane
