#pragma once

// Everything a controller test drives: the real library store over a real preference file in a
// temporary home, the real online client and media repository against a loopback server, and the
// real desktop channel served by the host's handler over a desktop that only records.

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "data/library_store.h"
#include "data/preference_store.h"
#include "domain/clock.h"
#include "engine/engine.h"
#include "engine/plugins.h"
#include "host/desktop_platform.h"
#include "tests/loopback/test_http_server.h"
#include "tests/support/manual_clock.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velvane {
class DesktopChannel;
}

namespace velvane::test {

// A desktop that shows nothing: records every wallpaper it is asked to set and answers like the
// system would. Paths are looked up on the real file system.
class RecordingDesktopPlatform final : public DesktopPlatform
{
public:
    struct SetCall
    {
        QString path;
        WallpaperPosition position;
    };

    void pathKind(std::u16string path, KindDone done) override;
    void openPath(std::u16string path, Done done) override;
    void openUrl(std::u16string url, Done done) override;
    void setWallpaper(std::u16string path, WallpaperPosition position, Done done) override;

    QList<SetCall> wallpapers;
    // When set, setting the wallpaper fails with this result code.
    std::optional<std::int64_t> failWith;
};

// The file dialog: hands out the files a test chose, or none (the user cancelled).
class FakeFileSelector final : public FileSelector
{
public:
    QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> groups, bool multiple,
                                       QString confirmButtonText = {}) override;
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString confirmButtonText = {}) override;

    QStringList files;
    int calls = 0;
    QList<FileTypeGroup> lastGroups;
};

// A clock whose waits end at once, moving its time on by the wait: the online client's request
// spacing is kept without the test waiting for it.
class JumpClock final : public Clock
{
public:
    TimePoint now() const override { return _now; }
    QCoro::Task<> sleep(Duration duration, CancelTokenPtr wake = nullptr) override;

private:
    TimePoint _now = TimePoint{} + std::chrono::hours(1);
};

class ControllerHarness : public QObject
{
    Q_OBJECT
public:
    // Points HOME at a fresh temporary directory, so the media directory, the default download
    // directory and the preference file all live there.
    ControllerHarness();
    ~ControllerHarness() override;

    // Writes a library document before the controller exists.
    void seed(const QList<Wallpaper>& library, const QList<Wallpaper>& cached = {},
              const AppSettings& settings = AppSettings());
    // Writes a whole snapshot (with the current wallpaper and the next change time).
    void seed(const LibrarySnapshot& snapshot);
    // Stores raw text as the library document.
    void seedText(const QString& document);

    // The controller (built on the first call), with every published state recorded.
    WallpaperController& controller();
    const WallpaperState& state() { return controller().state(); }
    // States published since the last call of takeStates().
    QList<WallpaperState> takeStates();

    // What the library document holds now, as the next start would read it.
    LibrarySnapshot stored() const;
    int documentWrites() const { return _store->saves(); }
    LibraryStore& store() { return *_store; }
    QString libraryDirectory() const { return _home.path() + QStringLiteral("/config/library"); }

    // The next library writes fail (a file stands where the library's directory must go), or
    // succeed again.
    void breakStore();
    void repairStore();

    // Serves a picture at /img/<name>.png and returns its address.
    QString servePicture(const QString& name, int width = 64, int height = 40);
    // Answers the online service's requests with these picture addresses, in order.
    void answerApi(const QStringList& urls);
    // Addresses of pictures served under the names given.
    QStringList servePictures(const QStringList& names);
    // The record the online service yields for an address.
    static Wallpaper online(const QString& url);
    // A picture file under the home directory (not in the media directory).
    QString writePicture(const QString& name, int width = 32, int height = 24, const char* format = "PNG");
    // A record kept locally whose file exists.
    Wallpaper localRecord(const QString& name, bool favorite, bool imported, bool exported);

    QString home() const { return _home.path(); }
    // Where the default download directory ("Wallpapers") is made: the XDG folder under the home on
    // Unix; on Windows, whose known folder does not follow HOME, a folder in the home instead.
    QString downloadsParent() const;
    QString downloadDirectory() const { return _home.path() + QStringLiteral("/chosen-downloads"); }
    static QByteArray pngBytes(int width, int height, QColor color = Qt::darkCyan);

    TestHttpServer server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<JumpClock> apiClock = std::make_shared<JumpClock>();
    std::shared_ptr<RecordingDesktopPlatform> desktop = std::make_shared<RecordingDesktopPlatform>();
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    std::function<int(int)> random;
    // When set, builds the container's desktop service (a test that records the channel itself).
    std::function<std::unique_ptr<DesktopService>()> desktopService;
    Engine engine;
    std::unique_ptr<AppContainer> container;

private:
    void _makeContainer();

    QTemporaryDir _home;
    QByteArray _previousHome;
    QString _preferencePath;
    std::shared_ptr<FilePreferenceStore> _preferences;
    std::shared_ptr<LibraryStore> _store;
    std::unique_ptr<DesktopChannel> _channel;
    QList<WallpaperState> _states;
    bool _recording = false;
};

// The ids of a list, in order.
QStringList ids(const QList<Wallpaper>& list);

} // namespace velvane::test
