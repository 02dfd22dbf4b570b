#pragma once

#include "domain/byte_budget.h"

#include <QCache>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;
class QTimer;

namespace velvane {

class WindowActivity;

struct ImageCacheLimits
{
    qint64 diskBytes = 256ll * 1024 * 1024;
    // About 48 card pictures (three screens of the gallery): enough to scroll back without decoding
    // again, while a whole session stays under 250 MB.
    qint64 decodedBytes = 56ll * 1024 * 1024;
    // The bytes of pictures being downloaded, waiting for their decode or for the disk cache, held at
    // once. Small pictures load many at a time; large ones (a 4K BMP is 25 MB) one or two at a time,
    // the rest waiting with the sender.
    qint64 loadingBytes = 32ll * 1024 * 1024;
    // A download that receives nothing for this long, not counting the time it waits for the budget,
    // is given up.
    int idleTimeoutMs = 30'000;
};

// Pictures for the screens: bytes of online pictures in a bounded disk cache, decoded images in a
// byte-costed memory cache keyed by source and decode width. Reading, downloading and decoding never
// run on the UI thread: disk-cache access is serialised on one worker thread, decoding runs on the
// cache's own small pool. Results come back on the UI thread.
class ImageCache : public QObject
{
    Q_OBJECT
public:
    using Limits = ImageCacheLimits;

    // Work done since creation, for tests and benchmarks.
    struct Counters
    {
        int downloads = 0;
        int diskReads = 0;
        int fileReads = 0;
        int decodes = 0;
        int diskWrites = 0;
        // Bytes not kept on disk because too many writes were waiting.
        int diskWritesSkipped = 0;
    };

    // A caller's interest in one pending load. Dropping it before the result arrives withdraws the
    // interest; a load nobody waits for any more is abandoned (its download aborted).
    class Ticket;
    using TicketPtr = std::shared_ptr<Ticket>;
    // Receives the decoded image, or a null image when the picture cannot be shown.
    using Done = std::function<void(QImage)>;

    static constexpr qint64 maxBytes = 41'943'040;
    static constexpr qint64 maxPixels = 40'000'000;
    // Writes to the disk cache that may wait at once; beyond that, fresh bytes are not kept.
    static constexpr int maxQueuedWrites = 8;

    explicit ImageCache(QString directory, Limits limits = {}, QObject* parent = nullptr);
    ~ImageCache() override;

    // The program's cache, in "images" under the cache directory; lives until the application ends.
    static ImageCache& shared();

    // The decoded image when the memory cache holds it (no I/O), else a null image.
    QImage cachedUrl(const QUrl& url, int width);
    QImage cachedFile(const QString& path, int width);

    // Starts (or joins) a load; `done` runs later on the UI thread while the ticket is kept.
    // Only http and https addresses are fetched.
    TicketPtr loadUrl(const QUrl& url, int width, Done done);
    TicketPtr loadFile(const QString& path, int width, Done done);

    // `image` scaled for drawing at `pixels` without further scaling: covering and cropped to exactly
    // that size (`cover`), or fitting inside it, then passed through `finish` when given. Runs on the
    // decoders' pool.
    QFuture<QImage> fitted(QImage image, QSize pixels, bool cover,
                           std::function<QImage(QImage)> finish = nullptr);
    static QImage fit(const QImage& image, QSize pixels, bool cover);

    // Drops the cached bytes and every decoded image of `url`; loads already running for it no
    // longer feed the caches. Completes when the disk entry is gone.
    QCoro::Task<> evict(QUrl url);
    // Drops every decoded image of the file at `path`.
    void evictFile(const QString& path);
    // Drops every decoded image (bytes on disk stay).
    void releaseDecoded();
    // Releases the decoded images whenever `activity` reports the window hidden.
    void watch(WindowActivity* activity);

    qint64 decodedBytes() const { return _decoded.totalCost(); }
    int decodedCount() const { return static_cast<int>(_decoded.count()); }
    int pendingLoads() const { return static_cast<int>(_jobs.size()); }
    int queuedDiskWrites() const { return _queuedWrites.load(); }
    // Bytes of pictures loading now (see Limits::loadingBytes), and the most held at once.
    const ByteBudget& loading() const { return _loading; }
    const Counters& counters() const { return _counters; }
    const QString& directory() const { return _directory; }

private:
    struct Job;
    friend class Ticket;

    static QString _urlKey(const QUrl& url, int width);
    // Drops the decoded entries of one source, whatever their width.
    void _dropDecoded(QChar kind, const QString& source);
    static QString _fileKey(const QString& path, int width);
    QImage _cached(const QString& key);
    TicketPtr _join(const std::shared_ptr<Job>& job, Done done);
    TicketPtr _load(const QString& key, const QUrl& url, const QString& path, int width, Done done);
    void _start(std::shared_ptr<Job> job);
    QCoro::Task<> _runUrl(std::shared_ptr<Job> job);
    QCoro::Task<> _runFile(std::shared_ptr<Job> job);
    QCoro::Task<QByteArray> _download(std::shared_ptr<Job> job);
    void _finish(const std::shared_ptr<Job>& job, const QImage& image);
    void _withdraw(Job* job);
    // Moves what the download has received into the job, once the job may hold the picture's bytes.
    void _pull(const std::shared_ptr<Job>& job, QNetworkReply* reply, QTimer* idle);
    void _releaseLoading(Job& job);

    QString _directory;
    Limits _limits;
    QThreadPool _io;
    QThreadPool _decoders;
    std::unique_ptr<QNetworkDiskCache> _disk;
    QNetworkAccessManager* _network;
    QCache<QString, QImage> _decoded;
    ByteBudget _loading;
    QHash<QString, std::shared_ptr<Job>> _jobs;
    QList<QPointer<WindowActivity>> _watched;
    Counters _counters;
    std::atomic<int> _queuedWrites{0};
    bool _destroying = false;
};

} // namespace velvane
