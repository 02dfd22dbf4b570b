#include "ui/image_cache.h"

#include "domain/app_failure.h"
#include "domain/image_decoding.h"
#include "domain/process_memory.h"
#include "domain/regular_file.h"
#include "domain/thread_priority.h"

#include "engine/on_pool.h"
#include "ui/window_activity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmapCache>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QVarLengthArray>
#include <QtConcurrent>

#include <algorithm>
#include <vector>

namespace velvane {

namespace {

// Reads the header first so a picture over the thumbnail budget is refused before anything is
// allocated, then decodes scaled down to `width` (never up). Runs on a worker thread.
QImage decodeFrom(QImageReader& reader, int width)
{
    runBelowNormalPriority();
    return decodeThumbnail(reader, width);
}

QImage decodeBytes(QByteArray bytes, int width)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return decodeFrom(reader, width);
}

QImage decodeFile(QString path, int width)
{
    std::unique_ptr<QFile> file;
    try {
        file = openRegularFile(path);
    } catch (const FileSystemFailure&) {
        return {};
    }
    QImageReader reader(file.get());
    reader.setDecideFormatFromContent(true);
    return decodeFrom(reader, width);
}

// The disk cache is touched only from the single thread of the cache's own pool. That thread gives way
// to the UI thread too: woken at normal priority by a load the UI thread starts, it took the UI thread's
// core in the middle of a scroll step.
QByteArray readDisk(QNetworkDiskCache* disk, QUrl url)
{
    runBelowNormalPriority();
    std::unique_ptr<QIODevice> device(disk->data(url));
    if (!device)
        return {};
    QByteArray bytes = device->readAll();
    if (bytes.size() > ImageCache::maxBytes)
        return {};
    return bytes;
}

void removeDisk(QNetworkDiskCache* disk, QUrl url)
{
    runBelowNormalPriority();
    disk->remove(url);
}

void writeDisk(QNetworkDiskCache* disk, QUrl url, QByteArray bytes)
{
    runBelowNormalPriority();
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setLastModified(QDateTime::currentDateTimeUtc());
    QIODevice* device = disk->prepare(meta);
    if (!device)
        return;
    if (device->write(bytes) == bytes.size())
        disk->insert(device);
    else
        disk->remove(url);
}

bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

struct ImageCache::Job
{
    QString key;
    QUrl url;
    QString path;
    int width = 0;
    QList<Ticket*> waiters;
    QPointer<QNetworkReply> reply;
    // No caller waits any more; the result is dropped.
    bool cancelled = false;
    // Evicted while running: the result goes to the waiters but not into the caches.
    bool stale = false;
    bool finished = false;
    // The download's bytes so far, and their share of the loading budget (0: none).
    QByteArray received;
    ByteBudget::Id loading = 0;
};

class ImageCache::Ticket
{
public:
    Ticket(ImageCache* cache, std::shared_ptr<Job> job, Done done)
        : _cache(cache), _job(job), _done(std::move(done))
    {
    }
    ~Ticket()
    {
        auto job = _job.lock();
        if (!job || job->finished)
            return;
        job->waiters.removeOne(this);
        if (job->waiters.isEmpty() && _cache)
            _cache->_withdraw(job.get());
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    const Done& done() const { return _done; }

private:
    QPointer<ImageCache> _cache;
    std::weak_ptr<Job> _job;
    Done _done;
};

ImageCache::ImageCache(QString directory, Limits limits, QObject* parent)
    : QObject(parent), _directory(std::move(directory)), _limits(limits), _disk(new QNetworkDiskCache),
      _network(new QNetworkAccessManager(this)), _loading(_limits.loadingBytes)
{
    _io.setMaxThreadCount(1);
    // A few decoders are enough to keep up with scrolling, and bound the memory decoding takes.
    _decoders.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
    _decoded.setMaxCost(_limits.decodedBytes);
    configureImageDecoding();
    // The disk cache creates its folders on first use; do that off the UI thread too.
    QNetworkDiskCache* disk = _disk.get();
    const QString dir = _directory;
    const qint64 bound = _limits.diskBytes;
    _io.start([disk, dir, bound] {
        runBelowNormalPriority();
        disk->setCacheDirectory(dir);
        disk->setMaximumCacheSize(bound);
    });
}

ImageCache::~ImageCache()
{
    _destroying = true;
    // Aborting resumes the waiting loads at once; marked cancelled, they end without touching us.
    const auto jobs = _jobs;
    _jobs.clear();
    for (const auto& job : jobs) {
        job->cancelled = true;
        job->waiters.clear();
        if (job->reply)
            job->reply->abort();
    }
    _decoders.waitForDone();
    _io.waitForDone();
}

ImageCache& ImageCache::shared()
{
    static QPointer<ImageCache> instance;
    if (!instance) {
        const QString dir =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
        instance = new ImageCache(dir, {}, QCoreApplication::instance());
    }
    return *instance;
}

QString ImageCache::_urlKey(const QUrl& url, int width)
{
    return QStringLiteral("u:") + QString::number(width) + QLatin1Char(':') +
           url.toString(QUrl::FullyEncoded);
}

QString ImageCache::_fileKey(const QString& path, int width)
{
    return QStringLiteral("f:") + QString::number(width) + QLatin1Char(':') + path;
}

QImage ImageCache::_cached(const QString& key)
{
    if (const QImage* image = _decoded.object(key))
        return *image;
    return {};
}

QImage ImageCache::cachedUrl(const QUrl& url, int width)
{
    return _cached(_urlKey(url, width));
}

QImage ImageCache::cachedFile(const QString& path, int width)
{
    return _cached(_fileKey(path, width));
}

ImageCache::TicketPtr ImageCache::_join(const std::shared_ptr<Job>& job, Done done)
{
    auto ticket = std::make_shared<Ticket>(this, job, std::move(done));
    job->waiters.append(ticket.get());
    return ticket;
}

ImageCache::TicketPtr ImageCache::_load(const QString& key, const QUrl& url, const QString& path, int width,
                                        Done done)
{
    // Views asking for the same picture at the same width share one load.
    if (auto it = _jobs.constFind(key); it != _jobs.constEnd())
        return _join(*it, std::move(done));
    auto job = std::make_shared<Job>();
    job->key = key;
    job->url = url;
    job->path = path;
    job->width = width;
    auto ticket = _join(job, std::move(done));
    _start(job);
    return ticket;
}

ImageCache::TicketPtr ImageCache::loadUrl(const QUrl& url, int width, Done done)
{
    return _load(_urlKey(url, width), url, {}, width, std::move(done));
}

ImageCache::TicketPtr ImageCache::loadFile(const QString& path, int width, Done done)
{
    return _load(_fileKey(path, width), {}, path, width, std::move(done));
}

void ImageCache::_start(std::shared_ptr<Job> job)
{
    _jobs.insert(job->key, job);
    // A hit in memory still answers through the event loop, so callers see one behaviour.
    if (const QImage* image = _decoded.object(job->key)) {
        const QImage copy = *image;
        QTimer::singleShot(0, this, [this, job, copy] {
            if (!job->cancelled)
                _finish(job, copy);
        });
        return;
    }
    if (!job->path.isEmpty()) {
        _runFile(job);
    } else if (!isFetchable(job->url)) {
        QTimer::singleShot(0, this, [this, job] {
            if (!job->cancelled)
                _finish(job, {});
        });
    } else {
        _runUrl(job);
    }
}

QCoro::Task<> ImageCache::_runFile(std::shared_ptr<Job> job)
{
    QPointer<ImageCache> self(this);
    ++_counters.fileReads;
    ++_counters.decodes;
    QCoro::Task<QImage> decoding =
        onPool([path = job->path, width = job->width] { return decodeFile(path, width); }, &_decoders);
    const QImage image = co_await std::move(decoding);
    if (!self || job->cancelled)
        co_return;
    _finish(job, image);
}

QCoro::Task<> ImageCache::_runUrl(std::shared_ptr<Job> job)
{
    QPointer<ImageCache> self(this);
    QNetworkDiskCache* disk = _disk.get();
    ++_counters.diskReads;
    QCoro::Task<QByteArray> reading = onPool([disk, url = job->url] { return readDisk(disk, url); }, &_io);
    QByteArray bytes = co_await std::move(reading);
    if (!self || job->cancelled)
        co_return;
    // However the load ends, its bytes leave the budget (unless a disk write took them over).
    const auto releaseLoading = qScopeGuard([self, job] {
        if (self)
            self->_releaseLoading(*job);
    });
    // Already in memory: counted, so that downloads wait while it waits for a decoder.
    if (!bytes.isEmpty())
        job->loading = _loading.take(bytes.size());
    bool fromNetwork = false;
    if (bytes.isEmpty()) {
        fromNetwork = true;
        QCoro::Task<QByteArray> download = _download(job);
        bytes = co_await std::move(download);
        if (!self || job->cancelled)
            co_return;
    }
    QImage image;
    if (!bytes.isEmpty()) {
        ++_counters.decodes;
        QCoro::Task<QImage> decoding =
            onPool([bytes, width = job->width] { return decodeBytes(bytes, width); }, &_decoders);
        image = co_await std::move(decoding);
        if (!self || job->cancelled)
            co_return;
    }
    const QUrl url = job->url;
    if (!image.isNull() && fromNetwork && !job->stale) {
        // While scrolling fast, pictures arrive quicker than the disk cache takes them; rather than
        // queue their bytes in memory, only some are kept.
        if (_queuedWrites.load() < maxQueuedWrites) {
            ++_counters.diskWrites;
            std::atomic<int>* queued = &_queuedWrites;
            ++*queued;
            // The bytes stay in the budget until they are on disk.
            const ByteBudget::Id held = std::exchange(job->loading, 0);
            _io.start([this, disk, url, bytes, queued, held] {
                writeDisk(disk, url, bytes);
                --*queued;
                QMetaObject::invokeMethod(
                    this, [this, held] { _loading.release(held); }, Qt::QueuedConnection);
            });
        } else {
            ++_counters.diskWritesSkipped;
        }
    } else if (image.isNull() && !fromNetwork)
        _io.start([disk, url] { disk->remove(url); }); // a damaged entry must not stick
    _finish(job, image);
}

QCoro::Task<QByteArray> ImageCache::_download(std::shared_ptr<Job> job)
{
    QNetworkRequest request(job->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Replaced by the idle timer below, which does not count the time the load waits for the budget.
    request.setTransferTimeout(0);
    QPointer<QNetworkReply> reply = _network->get(request);
    const auto cleanup = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    job->reply = reply;
    ++_counters.downloads;
    QNetworkReply* raw = reply.data();
    // A picture larger than the limit is refused as soon as its size is announced or exceeded.
    connect(raw, &QNetworkReply::metaDataChanged, raw, [raw] {
        if (raw->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            raw->abort();
    });
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            raw->abort();
    });
    // Only this much waits in the reply; the rest stays with the sender until the job may hold it.
    raw->setReadBufferSize(256 * 1024);
    auto* idle = new QTimer(raw);
    idle->setSingleShot(true);
    idle->setInterval(_limits.idleTimeoutMs);
    connect(idle, &QTimer::timeout, raw, &QNetworkReply::abort);
    idle->start();
    connect(raw, &QNetworkReply::readyRead, raw, [this, job, raw, idle] { _pull(job, raw, idle); });
    QPointer<ImageCache> self(this);
    co_await raw;
    if (!self || job->cancelled || !reply)
        co_return QByteArray();
    if (reply->error() != QNetworkReply::NoError)
        co_return QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        co_return QByteArray();
    // A body small enough to arrive whole while the job waited is in memory already.
    if (!_loading.isGranted(job->loading)) {
        _loading.release(job->loading);
        job->loading = _loading.take(job->received.size() + reply->bytesAvailable());
    }
    job->received.append(reply->readAll());
    if (job->received.size() > maxBytes)
        co_return QByteArray();
    co_return std::exchange(job->received, {});
}

void ImageCache::_pull(const std::shared_ptr<Job>& job, QNetworkReply* reply, QTimer* idle)
{
    if (job->cancelled)
        return;
    if (!job->loading) {
        // The final answer's length (a redirect's body never arrives); unknown, the most allowed.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const qint64 bytes = announced > 0 ? qMin(announced, maxBytes) : maxBytes;
        // Granted later, it reads on the next turn of the event loop, not inside the releasing call.
        QPointer<QNetworkReply> guarded(reply);
        job->loading = _loading.request(bytes, [this, job, guarded, idle] {
            if (guarded)
                QTimer::singleShot(0, guarded, [this, job, guarded, idle] { _pull(job, guarded, idle); });
        });
    }
    if (!_loading.isGranted(job->loading)) {
        idle->stop();
        return;
    }
    idle->start();
    if (job->received.capacity() == 0) {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > 0)
            job->received.reserve(qMin(announced, maxBytes));
    }
    job->received.append(reply->readAll());
    if (job->received.size() > maxBytes)
        reply->abort();
}

void ImageCache::_releaseLoading(Job& job)
{
    _loading.release(std::exchange(job.loading, 0));
    job.received = QByteArray();
}

void ImageCache::_finish(const std::shared_ptr<Job>& job, const QImage& image)
{
    if (job->finished)
        return;
    job->finished = true;
    if (auto it = _jobs.find(job->key); it != _jobs.end() && it->get() == job.get())
        _jobs.erase(it);
    if (!image.isNull() && !job->stale && !_destroying)
        _decoded.insert(job->key, new QImage(image), image.sizeInBytes());
    // A callback may drop other tickets of this job; they see it finished and leave the list alone.
    QList<Done> callbacks;
    for (Ticket* ticket : std::as_const(job->waiters))
        callbacks.append(ticket->done());
    job->waiters.clear();
    for (const Done& done : std::as_const(callbacks))
        if (done)
            done(image);
}

void ImageCache::_withdraw(Job* job)
{
    if (_destroying)
        return;
    job->cancelled = true;
    if (auto it = _jobs.find(job->key); it != _jobs.end() && it->get() == job)
        _jobs.erase(it);
    if (job->reply)
        job->reply->abort();
}

void ImageCache::_dropDecoded(QChar kind, const QString& source)
{
    // Keys read "<kind>:<width>:<source>".
    const auto keys = _decoded.keys();
    for (const QString& key : keys) {
        if (key.size() < 2 || key.at(0) != kind || key.at(1) != QLatin1Char(':'))
            continue;
        const qsizetype colon = key.indexOf(QLatin1Char(':'), 2);
        if (colon > 0 && QStringView(key).mid(colon + 1) == source)
            _decoded.remove(key);
    }
}

QCoro::Task<> ImageCache::evict(QUrl url)
{
    _dropDecoded(QLatin1Char('u'), url.toString(QUrl::FullyEncoded));
    for (auto it = _jobs.begin(); it != _jobs.end();) {
        if ((*it)->path.isEmpty() && (*it)->url == url) {
            (*it)->stale = true;
            it = _jobs.erase(it);
        } else {
            ++it;
        }
    }
    QNetworkDiskCache* disk = _disk.get();
    QCoro::Task<> removal = onPool([disk, url] { removeDisk(disk, url); }, &_io);
    co_await std::move(removal);
}

void ImageCache::evictFile(const QString& path)
{
    _dropDecoded(QLatin1Char('f'), path);
    for (auto it = _jobs.begin(); it != _jobs.end();) {
        if ((*it)->path == path) {
            (*it)->stale = true;
            it = _jobs.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// Which source pixels one pixel of a shrunk row (or column) averages: from `first` on, each weighed by
// its share of the pixel's area. The weights add up to exactly 1 << 14.
struct Span
{
    int first = 0;
    QVarLengthArray<quint32, 4> weights;
};

constexpr int spanBits = 14;

QList<Span> spansShrinking(int from, int to)
{
    QList<Span> spans(to);
    // In units of 1 / (from * to) of the row: source pixel j covers [j * to, (j + 1) * to), target pixel
    // i covers [i * from, (i + 1) * from).
    for (int i = 0; i < to; ++i) {
        const qint64 begin = qint64(i) * from;
        const qint64 end = begin + from;
        Span& span = spans[i];
        span.first = int(begin / to);
        quint32 total = 0;
        qsizetype largest = 0;
        for (qint64 j = span.first; j * to < end; ++j) {
            const qint64 overlap = std::min(end, (j + 1) * to) - std::max(begin, j * to);
            const auto weight = quint32((overlap * (1 << spanBits) + from / 2) / from);
            span.weights.append(weight);
            total += weight;
            if (weight > span.weights.at(largest))
                largest = span.weights.size() - 1;
        }
        span.weights[largest] += (1u << spanBits) - total;
    }
    return spans;
}

// `image` shrunk to `size` (no larger in either direction), each pixel the mean of the area it covers.
// Premultiplied or opaque 32-bit pixels only. Qt's smooth scale does the same, but it splits a picture of
// over 128k pixels into parts for its global pool, whose threads run at normal priority beside the UI
// thread (and are not ours to lower); this stays on the calling thread.
QImage areaShrunk(const QImage& image, QSize size)
{
    const int width = size.width();
    const int height = size.height();
    const QList<Span> across = spansShrinking(image.width(), width);
    const QList<Span> down = spansShrinking(image.height(), height);
    // Every source row shrunk across, its channels with 8 bits of fraction kept for the pass down.
    const qsizetype rowValues = qsizetype(width) * 4;
    std::vector<quint16> rows(static_cast<size_t>(rowValues) * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const quint32*>(image.constScanLine(y));
        quint16* out = rows.data() + y * rowValues;
        for (int x = 0; x < width; ++x) {
            const Span& span = across.at(x);
            quint32 sum[4] = {};
            const quint32* pixel = in + span.first;
            for (const quint32 weight : span.weights) {
                const quint32 p = *pixel++;
                for (int c = 0; c < 4; ++c)
                    sum[c] += ((p >> (8 * c)) & 0xFF) * weight;
            }
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = quint16((sum[c] + (1u << (spanBits - 9))) >> (spanBits - 8));
        }
    }
    QImage result(size, image.format());
    std::vector<quint32> sums(static_cast<size_t>(rowValues));
    for (int y = 0; y < height; ++y) {
        const Span& span = down.at(y);
        std::fill(sums.begin(), sums.end(), 0);
        const quint16* row = rows.data() + span.first * rowValues;
        for (const quint32 weight : span.weights) {
            for (qsizetype i = 0; i < rowValues; ++i)
                sums[size_t(i)] += row[i] * weight;
            row += rowValues;
        }
        auto* out = reinterpret_cast<quint32*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            quint32 pixel = 0;
            for (int c = 0; c < 4; ++c)
                pixel |= ((sums[size_t(4 * x + c)] + (1u << (spanBits + 7))) >> (spanBits + 8)) << (8 * c);
            out[x] = pixel;
        }
    }
    return result;
}

} // namespace

QImage ImageCache::fit(const QImage& image, QSize pixels, bool cover)
{
    if (image.isNull() || pixels.isEmpty())
        return {};
    const Qt::AspectRatioMode mode = cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
    const QSize target = image.size().scaled(pixels, mode);
    const bool averageable =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool shrinks =
        !target.isEmpty() && target.width() <= image.width() && target.height() <= image.height();
    const QImage scaled = averageable && shrinks ? areaShrunk(image, target)
                                                 : image.scaled(pixels, mode, Qt::SmoothTransformation);
    if (!cover || scaled.size() == pixels)
        return scaled;
    return scaled.copy((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2,
                       pixels.width(), pixels.height());
}

QFuture<QImage> ImageCache::fitted(QImage image, QSize pixels, bool cover,
                                   std::function<QImage(QImage)> finish)
{
    // Ahead of the queued decodes: the view shows its picture only once this copy is made.
    return QtConcurrent::task([image = std::move(image), pixels, cover, finish = std::move(finish)] {
               runBelowNormalPriority();
               QImage result = fit(image, pixels, cover);
               return finish && !result.isNull() ? finish(std::move(result)) : result;
           })
        .onThreadPool(_decoders)
        .withPriority(1)
        .spawn();
}

void ImageCache::releaseDecoded()
{
    _decoded.clear();
    // The drawn frames and icon glyphs the widgets keep are drawn again when the window shows.
    QPixmapCache::clear();
    // The freed pictures sit in the allocator's arenas; hand the pages back to the system.
    _io.start([] { returnFreeMemory(); });
}

void ImageCache::watch(WindowActivity* activity)
{
    if (!activity)
        return;
    _watched.removeAll(QPointer<WindowActivity>());
    if (_watched.contains(activity))
        return;
    _watched.append(activity);
    connect(activity, &WindowActivity::changed, this, [this](bool visible) {
        if (!visible)
            releaseDecoded();
    });
}

} // namespace velvane
