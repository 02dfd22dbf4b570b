#pragma once

#include <QImage>
#include <QSize>

class QImageReader;

namespace velvane {

// Qt's allocation limit for every QImageReader of the process, set once to what preparing the
// largest accepted picture needs (40,000,000 pixels at up to 16 bytes each). Call before reading
// images; later calls do nothing. Thumbnails keep to a much smaller budget of their own below.
void configureImageDecoding();

// What one decode for display may cost. Pictures whose decode would cost more are refused (shown as
// unavailable) before anything is allocated; decodes above `largeBytes` run one at a time (across
// all threads), so a page of large pictures cannot add up to gigabytes.
struct ThumbnailBudget
{
    qint64 pixels = 40'000'000;
    // Every 8-bit picture of up to 40,000,000 pixels fits, decoded whole or scaled; a 16-bit one that
    // must be decoded whole fits up to about 16 megapixels.
    qint64 bytes = 320ll * 1024 * 1024;
    qint64 largeBytes = 32ll * 1024 * 1024;
};

// A turn at decoding a large picture whole, shared by the displays' decodes and the normaliser: one at a
// time in the whole process, so two such pictures are never in memory at once. Held for as long as the
// decoded picture lives; taking it waits for the turn before to end. Not `needed`, it does nothing.
class LargeDecodeTurn
{
public:
    explicit LargeDecodeTurn(bool needed = true);
    ~LargeDecodeTurn();
    LargeDecodeTurn(const LargeDecodeTurn&) = delete;
    LargeDecodeTurn& operator=(const LargeDecodeTurn&) = delete;

    // How many wait for their turn now.
    static int waiting();

private:
    bool _held;
};

// Whether decoding a `size` picture of `format` whole counts as large.
bool isLargeDecode(QSize size, QImage::Format format, const ThumbnailBudget& budget = {});

// Decodes the reader's picture for drawing at most `width` pixels wide (0: full size), scaled down
// while decoding where the format can, never up. A null image when it is refused or undecodable.
// Runs on worker threads; may wait for another large decode to end.
QImage decodeThumbnail(QImageReader& reader, int width, const ThumbnailBudget& budget = {});

// What decoding the reader's picture at `width` would allocate, from its header alone; 0 when the
// header tells no size.
qint64 thumbnailCost(QImageReader& reader, int width);

} // namespace velvane
