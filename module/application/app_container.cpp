/*
 * Builds the application's services on demand. A provider returns the object the container already
 * holds, or else makes one from the matching override or, except for the store, from a default.
 * The controller receives the container itself and reaches the other services through it. Disposal
 * sets a flag, stops the controller and closes the API's HTTP client, but destroys nothing, so
 * references handed out earlier stay valid until the destructor runs.
 */
#include "application/app_container.h"

#include "application/wallpaper_controller.h"
#include "data/desktop_service.h"
#include "data/library_store.h"
#include "data/media_repository.h"
#include "data/qorv_api.h"
#include "domain/app_failure.h"
#include "engine/engine.h"

namespace velvane {

AppContainer::AppContainer(Engine& engine, Overrides overrides, QObject* parent)
    : QObject(parent), _engine(engine), _overrides(std::move(overrides))
{
    // An override may carry a null clock; the system clock replaces it before apiProvider() passes
    // it on.
    if (!_overrides.environment.clock)
        _overrides.environment.clock = Clock::system();
}

AppContainer::~AppContainer()
{
    dispose();
    // The controller goes first: it reads the services until it is gone.
    _controller.reset();
}

LibraryStore& AppContainer::storeProvider()
{
    if (!_store) {
        // Start-up always supplies the store; there is nothing to build one from here.
        if (!_overrides.store)
            throw GeneralFailure(QStringLiteral("LibraryStore must be initialized"));
        _store = _overrides.store();
        if (!_store)
            throw GeneralFailure(QStringLiteral("LibraryStore must be initialized"));
    }
    return *_store;
}

QorvApi& AppContainer::apiProvider()
{
    if (!_api) {
        _api = _overrides.api
                   ? _overrides.api()
                   : std::make_unique<QorvApi>(QorvApi::defaultEndpoint(), _overrides.environment.clock);
        // dispose() could not close a client that did not exist yet, so one first built after
        // disposal is closed here.
        if (_disposed)
            _api->http().close(true);
    }
    return *_api;
}

MediaRepository& AppContainer::mediaProvider()
{
    if (!_media)
        _media =
            _overrides.media ? _overrides.media() : std::make_unique<MediaRepository>(_engine.fileSelector());
    return *_media;
}

DesktopService& AppContainer::desktopProvider()
{
    if (!_desktop)
        _desktop = _overrides.desktop
                       ? _overrides.desktop()
                       : std::make_unique<DesktopService>(_engine.messenger(), _engine.loginItem());
    return *_desktop;
}

WallpaperController& AppContainer::wallpaperProvider()
{
    if (!_controller) {
        _controller = std::make_unique<WallpaperController>(*this);
        if (_disposed)
            _controller->dispose();
    }
    return *_controller;
}

void AppContainer::dispose()
{
    // The destructor calls this again after an explicit dispose(), so the second call must do
    // nothing.
    if (_disposed)
        return;
    _disposed = true;
    if (_controller)
        _controller->dispose();
    if (_api)
        _api->http().close(true);
}

} // namespace velvane
