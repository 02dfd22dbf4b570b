/*
 * Runs the application container against a home directory of its own and a given API endpoint,
 * from construction until the destructor puts HOME back.
 */
#include "gallery_scene.h"

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "data/preference_store.h"
#include "data/qorv_api.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>

namespace velvane::bench {

GalleryScene::GalleryScene(const QUrl& endpoint)
{
    // The media and download directories follow HOME: keep them in the scene's own.
    _previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(_home.path()));
    _libraryDirectory = _home.path() + QStringLiteral("/config/library");
    _preferences =
        QCoro::waitFor(FilePreferenceStore::open(_home.path() + QStringLiteral("/config/preferences.json")));

    AppContainer::Overrides overrides;
    // Captured by value, so the factory does not read the scene's members when the container calls
    // it.
    overrides.store = [preferences = _preferences, directory = _libraryDirectory] {
        return std::make_shared<LibraryStore>(preferences, directory);
    };
    overrides.api = [endpoint] { return std::make_unique<QorvApi>(endpoint, Clock::system()); };
    _container = std::make_unique<AppContainer>(_engine, std::move(overrides));
}

GalleryScene::~GalleryScene()
{
    _container->dispose();
    // Delivers events that disposal posted while the container still exists; HOME changes back
    // only after it is gone.
    QCoreApplication::processEvents();
    _container.reset();
    qputenv("HOME", _previousHome);
}

void GalleryScene::seed(const LibrarySnapshot& snapshot)
{
    // A short-lived store over the same preferences and directory as the container's; waitFor
    // spins an event loop until the save finishes.
    LibraryStore seeding(_preferences, _libraryDirectory);
    QCoro::waitFor(seeding.save(snapshot));
}

WallpaperController& GalleryScene::controller()
{
    return _container->wallpaperProvider();
}

} // namespace velvane::bench
