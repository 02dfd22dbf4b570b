// Writes screenshots of the main window with a populated gallery (light and dark) and of the
// preview dialog into the folder of this program: gallery_light.png, gallery_dark.png,
// preview_light.png, preview_dark.png.

#include "application/wallpaper_controller.h"
#include "gallery_scene.h"
#include "scenery.h"
#include "tests/loopback/test_http_server.h"
#include "ui/image_cache.h"
#include "ui/wallpaper_app.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_detail.h"
#include "ui/widgets/wallpaper_gallery.h"
#include "ui/widgets/wallpaper_image.h"
#include "ui/window_activity.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <functional>

using namespace velvane;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 15'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

bool picturesShown(WallpaperGallery& gallery)
{
    for (WallpaperCard* card : gallery.grid()->cards())
        if (card->geometry().intersects(gallery.grid()->viewport()->rect()) &&
            card->image()->status() == WallpaperImage::Status::loading)
            return false;
    return !gallery.grid()->cards().isEmpty();
}

void save(QWidget& window, const QString& name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    window.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

// A failure ends the bench with the exception (std::terminate prints it).
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestHttpServer server;

    // Sixteen pictures in the online answer, with titles and sizes as the service gives them.
    QJsonArray data;
    QList<Wallpaper> items;
    for (int i = 0; i < 16; ++i) {
        const QString path = QStringLiteral("/pic/%1.jpg").arg(i);
        // One address that answers 404, so a card shows its failure view.
        if (i != 5)
            server.route(path, TestResponse::text(bench::jpeg(bench::scenery(i + 3)), 200, "image/jpeg"));
        const QString url = server.url(path).toString();
        const int width = i % 5 == 3 ? 2560 : 1920;
        const int height = i % 5 == 3 ? 1440 : 1080;
        QJsonObject item{{QStringLiteral("url"), url},
                         {QStringLiteral("title"), i == 6 ? QString() : bench::sceneryTitle(i)},
                         {QStringLiteral("width"), width},
                         {QStringLiteral("height"), height}};
        data.append(item);
        items.append(Wallpaper::fromApi(item));
    }
    server.route(QStringLiteral("/api.php"), TestResponse::json(QJsonObject{{QStringLiteral("code"), 200},
                                                                            {QStringLiteral("data"), data}}));
    bench::GalleryScene scene(server.url(QStringLiteral("/api.php")));
    // One picture is the current desktop wallpaper, so its mark shows.
    scene.seed(LibrarySnapshot({}, items, AppSettings()).withCurrent(items.at(0).id(), std::nullopt));

    WindowActivity activity;
    WallpaperController& controller = scene.controller();
    WallpaperApp root(controller, activity);
    root.resize(1280, 840);
    root.show();
    auto* gallery = root.findChild<WallpaperGallery*>();
    if (!gallery ||
        !waitFor([&] { return !controller.state().loading() && controller.state().items().size() == 16; })) {
        std::fprintf(stderr, "the gallery did not fill\n");
        return 1;
    }
    // And one favourite.
    QCoro::waitFor(controller.toggleFavorite(items.at(1)));
    waitFor([&] { return picturesShown(*gallery); });
    // The notice of the set goes first, so "加载更多" shows.
    waitFor([&] { return !root.page()->snackBar()->isShowing(); });
    settle(300);
    save(root, QStringLiteral("gallery_light.png"));

    gallery->openPreview(items.at(2));
    waitFor([&] {
        return gallery->preview() &&
               static_cast<WallpaperDetail*>(gallery->preview()->panel())->image()->status() ==
                   WallpaperImage::Status::ready;
    });
    settle(200);
    save(root, QStringLiteral("preview_light.png"));
    gallery->preview()->reject();
    settle(100);

    QCoro::waitFor(controller.updateSettings(controller.state().settings().copyWith({.dark = true})));
    settle(WallpaperApp::themeFadeDuration + 300);
    waitFor([&] { return picturesShown(*gallery); });
    waitFor([&] { return !root.page()->snackBar()->isShowing(); });
    save(root, QStringLiteral("gallery_dark.png"));

    gallery->openPreview(items.at(0));
    waitFor([&] {
        return gallery->preview() &&
               static_cast<WallpaperDetail*>(gallery->preview()->panel())->image()->status() ==
                   WallpaperImage::Status::ready;
    });
    settle(200);
    save(root, QStringLiteral("preview_dark.png"));
    gallery->preview()->reject();

    // The local view without pictures: its notice and import button.
    controller.changeView(LibraryView::local);
    settle(200);
    save(root, QStringLiteral("empty_local_dark.png"));
    return 0;
}
