#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>

class QThreadPool;

namespace velvane {

// A PNG writer tuned for large photos: adaptive row filters, libdeflate, and the rows compressed in
// independent stripes on the thread pool, joined into one zlib stream. Rows arrive from the caller as
// they are decoded and the PNG leaves in order as its stripes are done, so neither the picture nor its
// PNG is ever whole in memory: at most a few stripes are.
class PngEncoder
{
public:
    struct Options
    {
        // libdeflate compression level, 1 to 12. Level 2 (greedy matching, short chains) takes 10-30 %
        // less time than 4 on photos for files 0.1-0.3 % larger, within 4 % of Qt's full-effort output;
        // level 1 is faster still but 9 % larger.
        int level = 2;
        // Filtered bytes per independently compressed stripe; each stripe boundary loses the 32 KiB
        // match window once, so stripes stay large, and small enough that a few in flight keep the
        // memory low and the last ones finish together.
        qsizetype stripeBytes = qsizetype(2) << 20;
        // Compress stripes in parallel: helpers on `pool` (the global one when null), the calling thread
        // taking part.
        bool parallel = true;
        QThreadPool* pool = nullptr;
        // The helpers are background work (see runAsBackgroundWork in domain/thread_priority.h).
        bool background = false;
    };

    // What the rows are: 8 or 16 bits per sample, grey (0), RGB (2) or RGBA (6).
    struct Layout
    {
        int width = 0;
        int height = 0;
        quint8 colorType = 2;
        quint8 depth = 8;
        QByteArray iccProfile; // written when not empty

        size_t bytesPerPixel() const;
        size_t rowBytes() const { return size_t(width) * bytesPerPixel(); }
    };

    // Fills `count` rows from row `first` on, in PNG byte order, rowBytes() apart from `rows`. Called on the
    // calling thread, in order; false stops the encoding.
    using RowSource = std::function<bool(uint8_t* rows, int first, int count)>;
    // Takes the next bytes of the PNG. Called on the calling thread, in order; false stops the encoding.
    using Sink = std::function<bool(const char* data, qsizetype size)>;

    // Encodes the rows `source` gives into `sink`. False when the source or the sink stopped it or the
    // encoding failed; what was written by then is a partial PNG. Exceptions of the source and the sink
    // pass through. Safe to call from any thread, a pool thread included.
    static bool write(const Layout& layout, const RowSource& source, const Sink& sink,
                      const Options& options);
    // `image` (alpha kept, ICC profile kept; other formats converted first) into `sink`.
    static bool write(const QImage& image, const Sink& sink, const Options& options);

    // PNG bytes of `image`; empty for a null image.
    static QByteArray encode(const QImage& image, const Options& options);
    static QByteArray encode(const QImage& image) { return encode(image, Options{}); }
};

} // namespace velvane
