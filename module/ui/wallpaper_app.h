#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace velvane {

class WallpaperController;
class WallpaperPage;
class WindowActivity;

// The root of the interface: titled "Velvane", it shows WallpaperPage as its only page, applies
// the light or dark AppTheme from the controller's settings.dark (and watches nothing else of
// the state), and attaches `windowVisible` to itself so every screen and dialog in the window
// reaches it through WindowActivity. A theme change cross-fades the whole window over 200 ms;
// while the window is hidden animations stop, and a change is applied without a fade.
class WallpaperApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr int themeFadeDuration = 200;

    // The app does not own `windowVisible`.
    WallpaperApp(WallpaperController& controller, WindowActivity& windowVisible, QWidget* parent = nullptr);
    ~WallpaperApp() override;

    // The theme in use.
    bool dark() const { return _dark; }
    WallpaperPage* page() const { return _page; }
    // Whether the cross-fade to a new theme is under way.
    bool isFading() const;

signals:
    // After every switch to the other theme.
    void themeApplied(bool dark);

private:
    void _onStateChanged();
    void _applyTheme(bool dark);

    WallpaperController& _controller;
    WindowActivity& _windowVisible;
    bool _dark = false;
    WallpaperPage* _page = nullptr;
    QWidget* _fadeOverlay = nullptr;
    QVariantAnimation* _fade = nullptr;
};

} // namespace velvane
