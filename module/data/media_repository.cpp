#include "data/media_repository.h"

#include "data/jpeg_rows.h"
#include "data/png_encoder.h"
#include "domain/image_decoding.h"
#include "domain/process_memory.h"
#include "domain/regular_file.h"
#include "domain/thread_priority.h"
#include "engine/on_pool.h"
#include "engine/plugins.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace velvane {

namespace {

const QString fileTooLarge = QStringLiteral("图片超过 40 MB，请选择较小的图片。");
const QString tooManyPixels = QStringLiteral("图片像素过大，请选择 4000 万像素以内的图片。");
const QString cannotEncode = QStringLiteral("无法读取该图片。");
const QString importedFileLost = QStringLiteral("本地图片已丢失，请重新导入。");
const QString notPrepared = QStringLiteral("图片尚未准备完成。");
const QString imageTooLargeReason = QStringLiteral("Image too large");

// Old default folder names, replaced by the current default when they sit beside it.
const QStringList olderDefaultNames{QStringLiteral("QORV Wallpapers"), QStringLiteral("Wallpaper")};

void throwIfCancelled(const CancelTokenPtr& token)
{
    if (token)
        token->throwIfCancelled();
}

[[noreturn]] void repositoryGone()
{
    throw GeneralFailure(QStringLiteral("MediaRepository was destroyed during the operation"));
}

// The file `name` in `directory`, for names built from a record's id. An id of any other form than
// the program's own, or a name that would leave the directory, never reaches the file system.
void requireSafeId(const QString& id)
{
    if (!Wallpaper::isSafeId(id))
        throw FileSystemFailure(QStringLiteral("Naming a file"), id, QStringLiteral("not a safe file name"));
}

QString fileInside(const QString& directory, const QString& id, const QString& name)
{
    requireSafeId(id);
    const QString base = QDir::cleanPath(QDir(directory).absolutePath());
    QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (QFileInfo(path).absolutePath() != base)
        throw FileSystemFailure(QStringLiteral("Naming a file"), name, QStringLiteral("outside ") + base);
    return path;
}

QString makeDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        throw FileSystemFailure(QStringLiteral("Creating the directory"), path);
    return QDir::toNativeSeparators(path);
}

// The JPEG decoder draws a cut-off picture with a grey remainder and reports that only as a
// warning: data that stops before the end-of-image marker after its last scan counts as undecodable.
// (Inside a scan 0xFF is always followed by 0x00 or a restart marker, so the markers cannot be
// mistaken.)
bool jpegEndsEarly(const QByteArray& bytes)
{
    const qsizetype scan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return scan < 0 || bytes.indexOf(QByteArrayView("\xFF\xD9", 2), scan + 2) < 0;
}

struct NormalizingPool
{
    QThreadPool pool;
    std::atomic<bool> background{true};
};

// Never destroyed: its idle threads end on their own.
NormalizingPool& normalizingPool()
{
    static NormalizingPool* const normalizing = [] {
        auto* made = new NormalizingPool;
        made->pool.setMaxThreadCount(QThread::idealThreadCount());
        return made;
    }();
    return *normalizing;
}

PngEncoder::Options encoderOptions()
{
    NormalizingPool& normalizing = normalizingPool();
    PngEncoder::Options options;
    options.pool = &normalizing.pool;
    options.background = normalizing.background;
    return options;
}

// A file written from the start and flushed to the disk before it is closed.
class FlushedFile
{
public:
    explicit FlushedFile(const QString& path) : _file(path)
    {
        if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemFailure(QStringLiteral("Opening"), path, _file.errorString());
    }

    void write(const char* data, qsizetype size)
    {
        if (_file.write(data, size) != size)
            throw FileSystemFailure(QStringLiteral("Writing"), _file.fileName(), _file.errorString());
    }

    void finish()
    {
        const QString path = _file.fileName();
        if (!_file.flush())
            throw FileSystemFailure(QStringLiteral("Writing"), path, _file.errorString());
#ifdef Q_OS_WIN
        _file.close();
        if (_file.error() != QFileDevice::NoError)
            throw FileSystemFailure(QStringLiteral("Closing"), path, _file.errorString());
        // The system's cache of the file is flushed through a handle of our own.
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        const HANDLE handle = ::CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool synced = handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        if (!synced)
            throw FileSystemFailure(QStringLiteral("Flushing"), path, QString::number(::GetLastError()));
#else
        if (::fsync(_file.handle()) != 0)
            throw FileSystemFailure(QStringLiteral("Flushing"), path,
                                    QString::fromLocal8Bit(std::strerror(errno)));
        _file.close();
        if (_file.error() != QFileDevice::NoError)
            throw FileSystemFailure(QStringLiteral("Closing"), path, _file.errorString());
#endif
    }

    PngEncoder::Sink sink()
    {
        return [this](const char* data, qsizetype size) {
            write(data, size);
            return true;
        };
    }

private:
    QFile _file;
};

// Decodes the JPEG in `bytes` row by row straight into the encoder, which writes the PNG to `target` as its
// stripes are done: neither the picture nor the PNG is ever whole in memory. None when the picture is of a
// kind only the whole-picture path handles (CMYK, a decoder error before the first row).
std::optional<QSize> streamJpeg(const QByteArray& bytes, const QString& target)
{
    JpegRows jpeg(bytes);
    if (!jpeg.start())
        return std::nullopt;
    PngEncoder::Layout layout;
    layout.width = jpeg.width();
    layout.height = jpeg.height();
    layout.colorType = jpeg.components() == 1 ? 0 : 2;
    // As Qt's reader keeps it, so both paths write the same profile.
    if (!jpeg.iccProfile().isEmpty()) {
        const QColorSpace colorSpace = QColorSpace::fromIccProfile(jpeg.iccProfile());
        if (colorSpace.isValid())
            layout.iccProfile = colorSpace.iccProfile();
    }
    const size_t rowBytes = layout.rowBytes();
    bool decoded = true;
    const PngEncoder::RowSource rows = [&](uint8_t* out, int, int count) {
        decoded = jpeg.read(out, count, rowBytes);
        return decoded;
    };
    FlushedFile file(target);
    const bool encoded = PngEncoder::write(layout, rows, file.sink(), encoderOptions());
    if (!decoded)
        throw GeneralFailure(QStringLiteral("Decoding failed: ") + jpeg.error());
    if (!encoded)
        throw AppFailure(cannotEncode);
    file.finish();
    return QSize(layout.width, layout.height);
}

// Reads, checks, decodes and re-encodes one picture into `target`, flushed to the disk. Runs on the thread
// pool; the reader, the file bytes and the decoded rows are released when it returns or throws. A failure
// may leave a partial `target` behind.
QSize prepareImage(const QString& path, const QString& target)
{
    const std::unique_ptr<QFile> file = openRegularFile(path);
    if (file->size() > MediaRepository::maxBytes)
        throw AppFailure(fileTooLarge);
    // Bounded even if the file grows while it is read.
    QByteArray bytes = file->read(MediaRepository::maxBytes + 1);
    if (file->error() != QFileDevice::NoError)
        throw FileSystemFailure(QStringLiteral("Reading"), path, file->errorString());
    if (bytes.size() > MediaRepository::maxBytes)
        throw AppFailure(fileTooLarge);
    file->close();

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Camera pictures are shown the way they were taken.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        throw GeneralFailure(QStringLiteral("Not a readable picture: ") + reader.errorString());
    const QSize header = reader.size();
    if (!header.isValid())
        throw GeneralFailure(QStringLiteral("The picture's size cannot be read"));
    if (qint64(header.width()) * header.height() > MediaRepository::maxPixels)
        throw AppFailure(tooManyPixels);

    // Asked before reading: the reader forgets the format once it has read.
    const bool jpeg = reader.format() == "jpeg";
    if (jpeg && jpegEndsEarly(bytes))
        throw GeneralFailure(QStringLiteral("Decoding failed: the JPEG data ends early"));
    // A turned camera picture is decoded whole: the rows arrive in the wrong order.
    if (jpeg && reader.transformation() == QImageIOHandler::TransformationNone) {
        if (const std::optional<QSize> size = streamJpeg(bytes, target))
            return *size;
    }
    // Decoded whole: a large picture waits for any other large decode to end, and its file's bytes go
    // before it is encoded.
    const LargeDecodeTurn turn(isLargeDecode(header, reader.imageFormat()));
    const QImage frame = reader.read();
    if (frame.isNull())
        throw GeneralFailure(QStringLiteral("Decoding failed: ") + reader.errorString());
    buffer.close();
    bytes = QByteArray();
    FlushedFile png(target);
    if (!PngEncoder::write(frame, png.sink(), encoderOptions()))
        throw AppFailure(cannotEncode);
    png.finish();
    return frame.size();
}

// Moves `from` to `to`, replacing a file at `to` in one step.
void renameReplacing(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileSystemFailure(QStringLiteral("Renaming"), from, QString::number(::GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileSystemFailure(QStringLiteral("Renaming"), from,
                                QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

void removeIfPresent(const QString& path)
{
    QFile::remove(path);
}

// Copies `source` into `directory` under the first free "qorv_<id>[_n].png" name, through a ".part" file.
QString copyToFreeName(const QString& source, const QString& directory, const QString& id)
{
    requireSafeId(id);
    const QString made = makeDirectory(directory);
    QString target = fileInside(made, id, QStringLiteral("qorv_") + id + QStringLiteral(".png"));
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = fileInside(made, id,
                            QStringLiteral("qorv_") + id + QLatin1Char('_') + QString::number(n) +
                                QStringLiteral(".png"));
    }
    const QString part = target + QStringLiteral(".part");
    removeIfPresent(part);   // left over from a run that stopped mid-copy
    openRegularFile(source); // copying a FIFO would never end
    QFile input(source);
    if (!input.copy(part)) {
        const QString error = input.errorString();
        removeIfPresent(part);
        throw FileSystemFailure(QStringLiteral("Copying"), source, error);
    }
    QFile copied(part);
    if (!copied.rename(target)) {
        const QString error = copied.errorString();
        removeIfPresent(part);
        throw FileSystemFailure(QStringLiteral("Renaming"), part, error);
    }
    removeIfPresent(part);
    return QDir::toNativeSeparators(target);
}

QString foldAscii(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

} // namespace

struct MediaRepository::Claim
{
    std::weak_ptr<QSet<QString>> set;
    QString path;
    ~Claim()
    {
        if (const auto claimed = set.lock())
            claimed->remove(path);
    }
};

std::shared_ptr<MediaRepository::Claim> MediaRepository::_claim(const QString& path)
{
    _claimed->insert(path);
    auto claim = std::make_shared<Claim>();
    claim->set = _claimed;
    claim->path = path;
    return claim;
}

QCoro::Task<> MediaRepository::_afterCleanUp()
{
    if (!_cleanUp.isRunning())
        co_return;
    QFuture<int> running = _cleanUp;
    co_await running;
}

QCoro::Task<int> MediaRepository::removeStaleFiles(QString downloads)
{
    QPointer<MediaRepository> self(this);
    const QString media = co_await storageDirectory();
    if (!self)
        repositoryGone();
    co_await _afterCleanUp();
    if (!self)
        repositoryGone();
    // What the running operations own now; later ones wait for this clean-up before they write.
    const QSet<QString> claimed = *_claimed;
    _cleanUp = QtConcurrent::run([media, downloads, claimed] {
        static const QRegularExpression mediaNames(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{24}(\\.part|\\.png\\.tmp)")));
        static const QRegularExpression copyNames(
            QRegularExpression::anchoredPattern(QStringLiteral("qorv_[0-9a-f]{24}(_[0-9]+)?\\.png\\.part")));
        int removed = 0;
        const auto sweep = [&](const QString& directory, const QRegularExpression& names) {
            if (directory.isEmpty())
                return;
            const QDir dir(directory);
            const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : entries) {
                const QString path = QDir::cleanPath(dir.absoluteFilePath(name));
                if (names.match(name).hasMatch() && !claimed.contains(path) && QFile::remove(path))
                    ++removed;
            }
        };
        sweep(media, mediaNames);
        sweep(downloads, copyNames);
        return removed;
    });
    QFuture<int> running = _cleanUp;
    co_return co_await running;
}

MediaRepository::MediaRepository(std::shared_ptr<FileSelector> fileSelector, QObject* parent)
    : QObject(parent), _fileSelector(std::move(fileSelector)),
      _http(new HttpClient(HttpTimeouts{.connect = std::chrono::seconds(15),
                                        .send = std::nullopt,
                                        .receive = std::chrono::seconds(40),
                                        .progress = HttpMinimumProgress{60 * 1024, std::chrono::seconds(60)}},
                           this))
{
    // Qt refuses images above 128 MiB by default, less than 40,000,000 pixels need; the pixel rule,
    // checked from the header, is the limit users meet.
    configureImageDecoding();
}

QCoro::Task<QString> MediaRepository::storageDirectory()
{
    auto made = onPool([] {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (base.isEmpty())
            throw GeneralFailure(QStringLiteral("No application data directory"));
        return makeDirectory(QDir(base).filePath(QStringLiteral("wallpapers")));
    });
    co_return co_await std::move(made);
}

QCoro::Task<Wallpaper> MediaRepository::materialize(Wallpaper wallpaper, CancelTokenPtr token,
                                                    MaterializeProgress progress)
{
    QPointer<MediaRepository> self(this);
    if (wallpaper.localPath() && !wallpaper.localPath()->isEmpty()) {
        auto check = onPool([path = *wallpaper.localPath()] { return QFileInfo(path).isFile(); });
        // Awaited outside the condition: GCC 12 leaks temporaries of a co_await inside one.
        const bool exists = co_await std::move(check);
        if (exists)
            co_return wallpaper;
        if (!self)
            repositoryGone();
    }
    if (wallpaper.url().isEmpty())
        throw AppFailure(importedFileLost);
    requireSafeId(wallpaper.id());
    if (!token)
        token = std::make_shared<CancelToken>(); // the size limit still needs a token to stop the download

    const QString directory = co_await storageDirectory();
    if (!self)
        repositoryGone();
    const QString part = fileInside(directory, wallpaper.id(), wallpaper.id() + QStringLiteral(".part"));
    co_await _afterCleanUp();
    if (!self)
        repositoryGone();
    const auto claim = _claim(part);

    DownloadProgress report = [token, progress](qint64 received, std::optional<qint64> total) {
        if (received > maxBytes || (total && *total > maxBytes)) {
            token->cancel(imageTooLargeReason);
            return;
        }
        if (!progress)
            return;
        if (total && *total >= 1)
            progress(std::clamp(double(received) / double(*total), 0.0, 1.0));
        else
            progress(std::nullopt);
    };

    std::optional<Wallpaper> result;
    std::exception_ptr failure;
    try {
        const QUrl url(wallpaper.url());
        QCoro::Task<HttpResponse> download = _http->download(url, part, token, std::move(report));
        co_await std::move(download);
        throwIfCancelled(token);
        if (!self)
            repositoryGone();
        QCoro::Task<Wallpaper> normalized = normalize(wallpaper, part, token);
        result = co_await std::move(normalized);
    } catch (...) {
        failure = std::current_exception();
    }
    auto removed = onPool([part] { removeIfPresent(part); });
    co_await std::move(removed);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

QCoro::Task<Wallpaper> MediaRepository::normalize(Wallpaper wallpaper, QString file, CancelTokenPtr token)
{
    requireSafeId(wallpaper.id());
    QPointer<MediaRepository> self(this);
    const QString directory = co_await storageDirectory();
    if (!self)
        repositoryGone();
    const QString target = fileInside(directory, wallpaper.id(), wallpaper.id() + QStringLiteral(".png"));
    const QString temporary = target + QStringLiteral(".tmp");
    co_await _afterCleanUp();
    if (!self)
        repositoryGone();
    const auto claim = _claim(temporary);

    std::exception_ptr failure;
    QSize size;
    try {
        throwIfCancelled(token);
        // The PNG goes to the temporary file as it is encoded; the old PNG, if any, stays until the rename.
        NormalizingPool& normalizing = normalizingPool();
        auto prepared = onPool(
            [file, temporary, background = bool(normalizing.background)] {
                if (background)
                    runAsBackgroundWork();
                return prepareImage(file, temporary);
            },
            &normalizing.pool);
        size = co_await std::move(prepared);
        throwIfCancelled(token);
        auto renamed = onPool([temporary, target] { renameReplacing(temporary, target); });
        co_await std::move(renamed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto removed = onPool([temporary] { removeIfPresent(temporary); });
        co_await std::move(removed);
        std::rethrow_exception(failure);
    }
    // A decoded photo and its stripes were megabytes on pool threads; give them back to the system.
    returnFreeMemorySoon();
    co_return wallpaper.copyWith(
        {.width = size.width(), .height = size.height(), .localPath = QDir::toNativeSeparators(target)});
}

void MediaRepository::setNormalizingThreads(NormalizingThreads threads)
{
    NormalizingPool& normalizing = normalizingPool();
    normalizing.background = threads.background;
    normalizing.pool.setMaxThreadCount(threads.threads > 0 ? threads.threads : QThread::idealThreadCount());
}

QCoro::Task<Wallpaper> MediaRepository::export_(Wallpaper wallpaper, QString directory)
{
    if (!wallpaper.localPath() || wallpaper.localPath()->isEmpty())
        throw AppFailure(notPrepared);
    // Copies go through "<name>.part" in `directory`; a clean-up of stale ones must not run meanwhile.
    co_await _afterCleanUp();
    auto copied = onPool([source = *wallpaper.localPath(), directory, id = wallpaper.id()] {
        return copyToFreeName(source, directory, id);
    });
    const QString target = co_await std::move(copied);
    co_return wallpaper.copyWith({.exportPath = target});
}

QCoro::Task<QString> MediaRepository::defaultDownloads()
{
    auto made = onPool([parent = _downloadsParent] {
        QString base =
            parent.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) : parent;
        if (base.isEmpty())
            base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (base.isEmpty())
            throw GeneralFailure(QStringLiteral("Neither a Downloads nor a Documents folder"));
        return makeDirectory(QDir(base).filePath(QStringLiteral("Wallpapers")));
    });
    co_return co_await std::move(made);
}

QString MediaRepository::normalizedPath(const QString& path, PathRules rules)
{
    QString p = path;
    if (rules == PathRules::Windows)
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p);
}

bool MediaRepository::samePath(const QString& a, const QString& b, PathRules rules)
{
    const QString left = normalizedPath(a, rules);
    const QString right = normalizedPath(b, rules);
    return rules == PathRules::Windows ? foldAscii(left) == foldAscii(right) : left == right;
}

QCoro::Task<QString> MediaRepository::prepareDownloads(QString configured)
{
    const PathRules rules = _pathRules;
    const QString normalized = normalizedPath(configured, rules);
    const QString last = normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
    const bool olderName = std::any_of(olderDefaultNames.begin(), olderDefaultNames.end(),
                                       [&](const QString& name) { return samePath(last, name, rules); });
    if (!configured.isEmpty() && !olderName)
        co_return configured;

    const QString current = co_await defaultDownloads();
    if (configured.isEmpty())
        co_return current;
    const QString normalizedCurrent = normalizedPath(current, rules);
    const QString parent =
        normalizedCurrent.left(std::max<qsizetype>(0, normalizedCurrent.lastIndexOf(QLatin1Char('/'))));
    for (const QString& name : olderDefaultNames) {
        if (samePath(configured, parent + QLatin1Char('/') + name, rules))
            co_return current;
    }
    co_return configured;
}

QCoro::Task<QStringList> MediaRepository::selectImages()
{
    const std::shared_ptr<FileSelector> selector = _fileSelector;
    if (!selector)
        co_return QStringList();
    QList<FileTypeGroup> groups;
    groups.append(
        FileTypeGroup{QStringLiteral("Images"),
                      QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                  QStringLiteral("webp"), QStringLiteral("bmp")},
                      QStringList{QStringLiteral("public.image")}});
    QCoro::Task<QStringList> chosen = selector->openFiles(std::move(groups), true);
    co_return co_await std::move(chosen);
}

QCoro::Task<std::optional<QString>> MediaRepository::selectDirectory(QString confirmButtonText)
{
    const std::shared_ptr<FileSelector> selector = _fileSelector;
    if (!selector)
        throw GeneralFailure(QStringLiteral("No file selector is registered"));
    QCoro::Task<std::optional<QString>> chosen = selector->getDirectoryPath(std::move(confirmButtonText));
    co_return co_await std::move(chosen);
}

QCoro::Task<Wallpaper> MediaRepository::importFile(QString path, CancelTokenPtr token)
{
    const Wallpaper record(Wallpaper::idFor(path), QString(), QFileInfo(path).completeBaseName(),
                           QStringLiteral("本地"), 0, 0, std::nullopt, std::nullopt, false, true);
    QCoro::Task<Wallpaper> normalized = normalize(record, path, token);
    co_return co_await std::move(normalized);
}

} // namespace velvane
