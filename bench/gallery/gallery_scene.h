#pragma once

#include "data/library_store.h"
#include "engine/engine.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace velvane {

class AppContainer;
class FilePreferenceStore;
class WallpaperController;

namespace bench {

// The controller as the program builds it, over a library in a home of its own and the online service
// at `endpoint`. No desktop is attached: these benchmarks look at the gallery, not at setting wallpapers.
class GalleryScene
{
public:
    explicit GalleryScene(const QUrl& endpoint);
    ~GalleryScene();
    GalleryScene(const GalleryScene&) = delete;
    GalleryScene& operator=(const GalleryScene&) = delete;

    // Writes the library the controller starts from; before the first controller().
    void seed(const LibrarySnapshot& snapshot);
    WallpaperController& controller();
    QString home() const { return _home.path(); }

private:
    QTemporaryDir _home;
    QByteArray _previousHome;
    QString _libraryDirectory;
    Engine _engine;
    std::shared_ptr<FilePreferenceStore> _preferences;
    std::unique_ptr<AppContainer> _container;
};

} // namespace bench
} // namespace velvane
