#include "domain/image_decoding.h"

#include <QImageReader>
#include <QSemaphore>

#include <atomic>
#include <mutex>

namespace velvane {

namespace {

constexpr qint64 preparedPixels = 40'000'000;
constexpr int bytesPerPreparedPixel = 16; // the widest format a reader may hand out (RGBA32FPx4)

// One large thumbnail decode at a time in the whole process.
QSemaphore& largeDecodes()
{
    static QSemaphore gate(1);
    return gate;
}

int bytesPerPixel(QImage::Format format)
{
    if (format == QImage::Format_Invalid)
        return 4;
    return qMax(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

QSize scaledTo(QSize size, int width)
{
    if (width <= 0 || size.width() <= width)
        return size;
    return {width, qMax(1, qRound(double(size.height()) * width / size.width()))};
}

// Whether the reader decodes straight into a scaled image. Many handlers accept a scaled size but
// decode whole and scale afterwards; Qt's PNG reader scales row by row only for non-interlaced
// pictures of up to 8 bits a sample (measured: a 12-megapixel 16-bit PNG for a card takes 186 MB,
// the 8-bit one 1 MB).
bool decodesScaled(QImageReader& reader)
{
    const QByteArray format = reader.format();
    // Qt's WebP plug-in takes no scaled size: the reader decodes it whole, then scales.
    if (format == "jpeg" || format == "jpg")
        return true;
    if (format != "png" || !reader.device())
        return false;
    const QByteArray header = reader.device()->peek(29);
    if (header.size() < 29 || header.mid(12, 4) != "IHDR")
        return false;
    const int bitDepth = quint8(header.at(24));
    const int interlace = quint8(header.at(28));
    return bitDepth <= 8 && interlace == 0;
}

std::atomic<int> waitingTurns{0};

} // namespace

LargeDecodeTurn::LargeDecodeTurn(bool needed) : _held(needed)
{
    if (!_held)
        return;
    ++waitingTurns;
    largeDecodes().acquire();
    --waitingTurns;
}

int LargeDecodeTurn::waiting()
{
    return waitingTurns.load();
}

LargeDecodeTurn::~LargeDecodeTurn()
{
    if (_held)
        largeDecodes().release();
}

bool isLargeDecode(QSize size, QImage::Format format, const ThumbnailBudget& budget)
{
    // Decoded, then converted or scaled into a second picture of about the same size.
    return qint64(size.width()) * size.height() * qMax(4, bytesPerPixel(format)) * 2 > budget.largeBytes;
}

void configureImageDecoding()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(int(preparedPixels * bytesPerPreparedPixel / (1024 * 1024)) + 1);
    });
}

qint64 thumbnailCost(QImageReader& reader, int width)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return 0;
    const int depth = qMax(4, bytesPerPixel(reader.imageFormat()));
    const QSize target = scaledTo(size, width);
    const qint64 scaledCost = qint64(target.width()) * target.height() * 4;
    if (target != size && decodesScaled(reader)) {
        // Within twice the target in each direction while decoding (JPEG scales by eighths).
        return scaledCost * depth;
    }
    // Decoded whole, converted, then scaled.
    return qint64(size.width()) * size.height() * depth * 2 + scaledCost;
}

QImage decodeThumbnail(QImageReader& reader, int width, const ThumbnailBudget& budget)
{
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    qint64 cost = 0;
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > budget.pixels)
            return {};
        cost = thumbnailCost(reader, width);
        if (cost > budget.bytes)
            return {};
        const QSize target = scaledTo(size, width);
        if (target != size)
            reader.setScaledSize(target);
    }
    // A size the header does not tell counts as large.
    QImage image;
    {
        const LargeDecodeTurn turn(!size.isValid() || cost > budget.largeBytes);
        image = reader.read();
    }
    if (image.isNull())
        return {};
    if (!size.isValid() && width > 0 && image.width() > width)
        image = image.scaledToWidth(width, Qt::SmoothTransformation);
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

} // namespace velvane
