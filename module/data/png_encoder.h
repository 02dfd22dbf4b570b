#pragma once

#include <QByteArray>
#include <QImage>

namespace velvane {

// A PNG writer tuned for large photos: adaptive row filters, libdeflate, and the rows compressed in
// independent stripes on the thread pool, joined into one zlib stream. Qt's own writer takes seconds
// for a 4K photo; this takes a fraction of that at about the same size.
class PngEncoder
{
public:
    struct Options
    {
        // libdeflate compression level, 1 to 12. Level 4 (greedy matching) is about 1.7x faster than 6 on
        // photos for files 0.3-0.5 % larger, and still within a few per cent of Qt's full-effort output.
        int level = 4;
        // Filtered bytes per independently compressed stripe; each stripe boundary loses the 32 KiB
        // match window once, so stripes stay large.
        qsizetype stripeBytes = qsizetype(4) << 20;
        // Compress stripes in parallel: helpers on the global thread pool, the calling thread taking part.
        bool parallel = true;
    };

    // PNG bytes of `image` (8 or 16 bits per sample, alpha kept, ICC profile kept); empty for a null image.
    // Safe to call from any thread.
    static QByteArray encode(const QImage& image, const Options& options);
    static QByteArray encode(const QImage& image) { return encode(image, Options{}); }
};

} // namespace velvane
