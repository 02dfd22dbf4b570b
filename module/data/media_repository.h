#pragma once

#include "data/http_client.h"
#include "domain/app_failure.h"
#include "domain/wallpaper.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velvane {

class FileSelector;

// Downloaded fraction 0..1, or none while the total is unknown.
using MaterializeProgress = std::function<void(std::optional<double>)>;

// Turns records into PNG files in the media directory, saves copies and imports files.
class MediaRepository : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 41'943'040;
    static constexpr qint64 maxPixels = 40'000'000;

    // How configured directories are compared with the older default folders.
    enum class PathRules {
        Windows, // "/" and "\\" are one separator; ASCII letters compare without case
        Posix    // the path as it is, "/" the only separator
    };

    // `fileSelector` may be null (no dialog available: selectImages then returns nothing).
    explicit MediaRepository(std::shared_ptr<FileSelector> fileSelector, QObject* parent = nullptr);

    // "wallpapers" under the application-support directory, created when asked for.
    QCoro::Task<QString> storageDirectory();
    QCoro::Task<Wallpaper> materialize(Wallpaper wallpaper, CancelTokenPtr token,
                                       MaterializeProgress progress);
    QCoro::Task<Wallpaper> normalize(Wallpaper wallpaper, QString file, CancelTokenPtr token);

    // Removes the ".part" and ".tmp" files that earlier runs left behind (a kill or a crash mid-write)
    // in the media directory and in `downloads`: only names this repository makes, and none of an
    // operation running now. Operations started meanwhile wait for it. Returns how many went.
    QCoro::Task<int> removeStaleFiles(QString downloads);

    // Copies the prepared file into `directory` as the next free "qorv_<id>[_n].png" (`export` is reserved).
    QCoro::Task<Wallpaper> export_(Wallpaper wallpaper, QString directory);
    // "Wallpapers" in the user's Downloads (else Documents) folder, created when asked for.
    QCoro::Task<QString> defaultDownloads();
    // The folder defaultDownloads() makes its "Wallpapers" in, instead of the user's own.
    void setDownloadsParent(QString folder) { _downloadsParent = std::move(folder); }
    QCoro::Task<QString> prepareDownloads(QString configured);
    QCoro::Task<QStringList> selectImages();
    // The folder the user picks in the system's dialog; none when cancelled. Throws without a dialog.
    QCoro::Task<std::optional<QString>> selectDirectory(QString confirmButtonText);
    QCoro::Task<Wallpaper> importFile(QString path, CancelTokenPtr token);

    HttpClient& http() { return *_http; }

    // The threads pictures are normalised on: a pool of their own, one thread per core unless `threads`
    // says otherwise, scheduled as background work (runAsBackgroundWork) unless `background`
    // is false, so the interface does not wait for a core behind them. Set before the first normalisation
    // (the benchmark compares the choices).
    struct NormalizingThreads
    {
        bool background = true;
        int threads = 0;
    };
    static void setNormalizingThreads(NormalizingThreads threads);

    // The platform's own rules unless set (tests check the Windows rules everywhere).
    void setPathRules(PathRules rules) { _pathRules = rules; }
    static QString normalizedPath(const QString& path, PathRules rules);
    static bool samePath(const QString& a, const QString& b, PathRules rules);

private:
    // Until a clean-up of stale files has ended, operations about to write wait for it.
    QCoro::Task<> _afterCleanUp();
    // Marks a temporary file as an operation's own for as long as the returned object lives.
    struct Claim;
    std::shared_ptr<Claim> _claim(const QString& path);

    std::shared_ptr<FileSelector> _fileSelector;
    HttpClient* _http;
    QFuture<int> _cleanUp;
    // Temporary files of the operations running now.
    std::shared_ptr<QSet<QString>> _claimed = std::make_shared<QSet<QString>>();
    QString _downloadsParent;
#ifdef Q_OS_WIN
    PathRules _pathRules = PathRules::Windows;
#else
    PathRules _pathRules = PathRules::Posix;
#endif
};

} // namespace velvane
