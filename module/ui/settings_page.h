#pragma once

#include "domain/wallpaper.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velvane {

class SwitchButton;
class WallpaperController;
class WallpaperState;

// The settings view's content: a form at most 760 wide, aligned top-left and scrolling, in four
// sections ("桌面与外观", "自动轮换", "文件", "关于"). Settings changes go through the controller's
// updateSettings; start at login, opening the directory and the website, and the folder chooser
// through the controller's desktop actions. Failures of those actions are queued as
// snack bars on the page's SnackBar. A new page is made on every visit of the settings view, and
// it reads the start-at-login state once when made.
//
// objectNames: "settingsPage", "settings.form", "settings.fit", "settings.dark",
// "settings.closeToTray", "settings.startup" with its label "settings.startupLabel",
// "settings.rotationEnabled", "settings.rotationMinutes", "settings.rotationRandom",
// "settings.scope", "settings.next", "settings.downloadDirectory", "settings.changeDirectory",
// "settings.openDirectory", "settings.version", "settings.website", "settings.licenses"; the
// licence page is a LicenseDialog.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int formWidth = 760;

    explicit SettingsPage(WallpaperController& controller, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The start-at-login state as last read; none until a read succeeds.
    const std::optional<bool>& startupEnabled() const { return _startupEnabled; }
    bool startupChanging() const { return _startupChanging; }

private:
    struct RowSpec;
    // The form's rows of the first two sections, top to bottom.
    static const QList<RowSpec>& _rows();

    void _build();
    // The control of one table row, bound to its setting.
    QWidget* _control(const RowSpec& rowSpec);
    void _render();
    QWidget* _row(const QString& label, QWidget* control, QLabel** labelOut = nullptr);
    void _update(const AppSettings::Patch& patch);

    // Runs `action`; a failure becomes a queued snack bar while the page exists.
    QCoro::Task<> _guard(QCoro::Task<> action);
    QCoro::Task<> _readStartup();
    QCoro::Task<> _changeStartup(bool value);
    QCoro::Task<> _setStartupAndReadBack(bool value);
    QCoro::Task<> _changeDirectory();

    WallpaperController& _controller;
    // The settings shown at the last render; actions derive the new settings from them.
    AppSettings _shown;
    std::optional<bool> _startupEnabled;
    bool _startupChanging = false;

    // Each table row's control shows the settings of the last render through its renderer.
    QList<std::function<void(const WallpaperState& state)>> _renderers;
    QLabel* _startupLabel = nullptr;
    SwitchButton* _startup = nullptr;
    QPushButton* _next = nullptr;
    QLabel* _directory = nullptr;
    QLineEdit* _afterChange = nullptr;
    QPushButton* _changeDirectoryButton = nullptr;
};

} // namespace velvane
