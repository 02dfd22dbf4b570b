#pragma once

#include "domain/clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velvane {

class Engine;
class LibraryStore;
class QorvApi;
class MediaRepository;
class DesktopService;
class WallpaperController;

// Seams for time and chance, so tests drive rotation, spacing and the progress gate.
struct ControllerEnvironment
{
    std::shared_ptr<Clock> clock = Clock::system();
    // A uniform integer in [0, bound).
    std::function<int(int bound)> random;
};

// Owns the services and the controller; each entry is built on its first read and kept until disposal.
class AppContainer : public QObject
{
    Q_OBJECT
public:
    struct Overrides
    {
        std::function<std::shared_ptr<LibraryStore>()> store;
        std::function<std::unique_ptr<QorvApi>()> api;
        std::function<std::unique_ptr<MediaRepository>()> media;
        std::function<std::unique_ptr<DesktopService>()> desktop;
        ControllerEnvironment environment;
    };

    explicit AppContainer(Engine& engine, Overrides overrides = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    // Throws "LibraryStore must be initialized" without an override.
    LibraryStore& storeProvider();
    QorvApi& apiProvider();
    MediaRepository& mediaProvider();
    DesktopService& desktopProvider();
    WallpaperController& wallpaperProvider();

    Engine& engine() const { return _engine; }
    const ControllerEnvironment& environment() const { return _overrides.environment; }

    // Disposes the controller (cancelling its tokens and timer) and closes the API's HTTP client with force.
    void dispose();
    bool isDisposed() const { return _disposed; }

private:
    Engine& _engine;
    Overrides _overrides;
    bool _disposed = false;
    std::shared_ptr<LibraryStore> _store;
    std::unique_ptr<QorvApi> _api;
    std::unique_ptr<MediaRepository> _media;
    std::unique_ptr<DesktopService> _desktop;
    std::unique_ptr<WallpaperController> _controller;
};

} // namespace velvane
