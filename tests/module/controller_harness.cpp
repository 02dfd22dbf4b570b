/*
 * Sets up the world a controller test runs in: a temporary home, a loopback server, fake clocks, a
 * file dialog that answers from a list and a desktop that records. The constructor opens the
 * stores and installs the default server answers; the container waits for the first call of
 * controller(), so seeding and replaced factories must come before it. Every LibraryStore made
 * here shares one preference store and one library directory, which is how seed() and stored()
 * write and read the library the controller uses.
 */
#include "tests/module/controller_harness.h"

#include "data/media_repository.h"
#include "data/qorv_api.h"
#include "host/desktop_channel.h"
#include "tests/support/await.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace velvane::test {

// The answer arrives through the callback before this returns. QFileInfo::exists() follows
// symbolic links, so a link whose target is gone counts as Missing.
void RecordingDesktopPlatform::pathKind(std::u16string path, KindDone done)
{
    const QFileInfo info(QString::fromStdU16String(path));
    done(!info.exists() ? PathKind::Missing : info.isDir() ? PathKind::Directory : PathKind::File);
}

void RecordingDesktopPlatform::openPath(std::u16string, Done done)
{
    done(PlatformOutcome::success());
}

void RecordingDesktopPlatform::openUrl(std::u16string, Done done)
{
    done(PlatformOutcome::success());
}

void RecordingDesktopPlatform::setWallpaper(std::u16string path, WallpaperPosition position, Done done)
{
    // Checked before recording, so a failed call leaves no entry in `wallpapers`.
    if (failWith) {
        done(PlatformOutcome::failure(*failWith));
        return;
    }
    wallpapers.append({QString::fromStdU16String(path), position});
    done(PlatformOutcome::success());
}

QCoro::Task<QStringList> FakeFileSelector::openFiles(QList<FileTypeGroup> groups, bool, QString)
{
    ++calls;
    lastGroups = groups;
    co_return files;
}

QCoro::Task<std::optional<QString>> FakeFileSelector::getDirectoryPath(QString)
{
    co_return std::nullopt;
}

QCoro::Task<> JumpClock::sleep(Duration duration, CancelTokenPtr)
{
    // Nothing suspends here: when sleep() returns, the time has already moved on and the task is
    // done. The cancel token has nothing to interrupt.
    _now += duration;
    co_return;
}

ControllerHarness::ControllerHarness()
{
    _previousHome = qgetenv("HOME");
    // HOME must change before the first path is derived from it. The destructor puts the saved
    // value back.
    qputenv("HOME", QFile::encodeName(_home.path()));
    QStandardPaths::setTestModeEnabled(true);

    _preferencePath = _home.path() + QStringLiteral("/config/preferences.json");
    _preferences = await(FilePreferenceStore::open(_preferencePath));
    _store = std::make_shared<LibraryStore>(_preferences, libraryDirectory());
    _channel = std::make_unique<DesktopChannel>(engine.messenger(), desktop);
    engine.setFileSelector(files);

    server.routePrefix(QStringLiteral("/img/"),
                       [](const TestRequest&) { return TestResponse::withStatus(404); });
    // Until a test sets its own answer, the online service replies with code 200 and an empty
    // list.
    answerApi({});
}

ControllerHarness::~ControllerHarness()
{
    // Dispose first, then let every abandoned wait end: rotation loops sleep on the manual clock.
    if (container)
        container->dispose();
    clock->advance(std::chrono::hours(24 * 30));
    // Runs the wake-ups queued by the jump while the container still exists.
    QCoreApplication::processEvents();
    // Members are destroyed in reverse order, which would remove `_home` and `_channel` before the
    // container. Resetting it by hand makes the container go first.
    container.reset();
    QCoreApplication::processEvents();
    _channel.reset();
    qputenv("HOME", _previousHome);
}

void ControllerHarness::_makeContainer()
{
    AppContainer::Overrides overrides;
    // Hands over the harness's own store instead of a second one, so documentWrites() and
    // breakStore() act on the store the controller saves through.
    overrides.store = [store = _store] { return store; };
    const QUrl endpoint = server.url(QStringLiteral("/api.php"));
    // The client gets `apiClock`, not the manual clock; otherwise its request spacing would wait
    // until a test advanced the time.
    overrides.api = [endpoint, clock = apiClock] { return std::make_unique<QorvApi>(endpoint, clock); };
    overrides.environment.clock = clock;
    // Copied when the container is built, as is `desktopService` below: assigning either one after
    // the first controller() call changes nothing.
    overrides.environment.random = random;
    if (desktopService)
        overrides.desktop = desktopService;
#ifdef Q_OS_WIN
    overrides.media = [this] {
        auto media = std::make_unique<MediaRepository>(engine.fileSelector());
        media->setDownloadsParent(downloadsParent());
        return media;
    };
#endif
    container = std::make_unique<AppContainer>(engine, std::move(overrides));
}

QString ControllerHarness::downloadsParent() const
{
#ifdef Q_OS_WIN
    return _home.path() + QStringLiteral("/Downloads");
#else
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#endif
}

void ControllerHarness::seed(const QList<Wallpaper>& library, const QList<Wallpaper>& cached,
                             const AppSettings& settings)
{
    seed(LibrarySnapshot(library, cached, settings));
}

void ControllerHarness::seed(const LibrarySnapshot& snapshot)
{
    // A store of its own keeps seeding apart from `_store`, the one documentWrites() asks for its
    // count.
    LibraryStore seeding(_preferences, libraryDirectory());
    await(seeding.save(snapshot));
}

// Bypasses LibraryStore, so the text may be malformed or in a form the store itself would not
// write.
void ControllerHarness::seedText(const QString& document)
{
    QVERIFY(await(_preferences->setString(LibraryStore::documentKey, document)));
}

WallpaperController& ControllerHarness::controller()
{
    if (!container)
        _makeContainer();
    WallpaperController& controller = container->wallpaperProvider();
    // Connects once only; a second connection would append each state twice. States published
    // while the container is being built come before the connection and are not recorded.
    if (!_recording) {
        _recording = true;
        connect(&controller, &WallpaperController::stateChanged, this,
                [this, &controller] { _states.append(controller.state()); });
    }
    return controller;
}

QList<WallpaperState> ControllerHarness::takeStates()
{
    return std::exchange(_states, {});
}

LibrarySnapshot ControllerHarness::stored() const
{
    // Reads through a new store, so the result does not come from anything `_store` remembers.
    return LibraryStore(_preferences, libraryDirectory()).read();
}

void ControllerHarness::breakStore()
{
    // Saves are written in call order: once these are done, no earlier one can put a file back.
    await(_store->settled());
    // The directory has to go first, as a file cannot be created under a name a directory holds.
    // Its parent may not exist yet if nothing was saved, hence the mkpath; opening for writing
    // then creates the empty blocking file.
    QDir(libraryDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(libraryDirectory()).absolutePath()));
    QFile file(libraryDirectory());
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Removes only the blocking file. The library that breakStore() deleted does not come back.
void ControllerHarness::repairStore()
{
    QFile::remove(libraryDirectory());
}

QByteArray ControllerHarness::pngBytes(int width, int height, QColor color)
{
    // A translucent colour keeps its alpha channel.
    QImage image(width, height, color.alpha() < 255 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to deduce it from.
    image.save(&buffer, "PNG");
    return bytes;
}

QString ControllerHarness::servePicture(const QString& name, int width, int height)
{
    const QString path = QStringLiteral("/img/") + name + QStringLiteral(".png");
    TestResponse response = TestResponse::withStatus(200, pngBytes(width, height));
    response.header(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png"));
    server.route(path, response);
    return server.url(path).toString();
}

QStringList ControllerHarness::servePictures(const QStringList& names)
{
    QStringList urls;
    for (const QString& name : names)
        urls.append(servePicture(name));
    return urls;
}

// The body is built once, here, and repeated for later requests. Titles are the file name up to
// its first dot: a picture served as "forest" is titled "forest", but "a.b" becomes "a".
void ControllerHarness::answerApi(const QStringList& urls)
{
    QJsonArray data;
    for (const QString& url : urls)
        data.append(
            QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("title"), QFileInfo(url).baseName()}});
    server.route(QStringLiteral("/api.php"), TestResponse::json(QJsonObject{{QStringLiteral("code"), 200},
                                                                            {QStringLiteral("data"), data}}));
}

// Uses the same fields and title rule as answerApi(), so a test can compare this record with one
// that came through the server. Change both together.
Wallpaper ControllerHarness::online(const QString& url)
{
    return Wallpaper::fromApi(
        QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("title"), QFileInfo(url).baseName()}});
}

// `format` decides the encoding, not the suffix: "a.jpg" with the default format holds PNG data.
QString ControllerHarness::writePicture(const QString& name, int width, int height, const char* format)
{
    QDir().mkpath(_home.path() + QStringLiteral("/pictures"));
    QString path = _home.path() + QStringLiteral("/pictures/") + name;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    // QVERIFY returns without a value, so it cannot be used in a function that returns a string.
    if (!image.save(path, format))
        qFatal("could not write a test picture");
    return path;
}

Wallpaper ControllerHarness::localRecord(const QString& name, bool favorite, bool imported, bool exported)
{
    const QString path = writePicture(name + QStringLiteral(".png"));
    const QString url =
        imported ? QString() : QStringLiteral("https://img.example/") + name + QStringLiteral(".jpg");
    // An imported record has no address and takes its id from the file path; any other takes it
    // from the address. The size 32 by 24 repeats writePicture()'s defaults and must follow them.
    // An exported record only names a ".copy" path; no such file is written.
    return Wallpaper(Wallpaper::idFor(imported ? path : url), url, name,
                     imported ? QStringLiteral("本地") : QStringLiteral("QORV"), 32, 24, path,
                     exported ? std::optional<QString>(path + QStringLiteral(".copy")) : std::nullopt,
                     favorite, imported);
}

QStringList ids(const QList<Wallpaper>& list)
{
    QStringList result;
    for (const Wallpaper& w : list)
        result.append(w.id());
    return result;
}

} // namespace velvane::test
