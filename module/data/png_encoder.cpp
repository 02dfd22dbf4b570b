#include "data/png_encoder.h"

#include <QByteArrayView>
#include <QColorSpace>
#include <QThreadPool>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace velvane {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Rows in PNG byte order

enum class Conversion { Direct, FromRgb32, FromArgb32, FromRgbx8888, Swap16, FromRgbx64 };

// The image as PNG rows: colour type, bit depth and how to produce one row's bytes.
struct Source
{
    QImage image;
    Conversion conversion = Conversion::Direct;
    quint8 colorType = 2; // 0 grey, 2 RGB, 6 RGBA
    quint8 depth = 8;
    size_t bytesPerPixel = 3;
    size_t rowBytes = 0;

    // Row `y` in PNG byte order; either a pointer into the image or `scratch` (rowBytes long).
    const uint8_t* row(int y, uint8_t* scratch) const
    {
        const uchar* line = image.constScanLine(y);
        const int width = image.width();
        switch (conversion) {
        case Conversion::Direct:
            return line;
        case Conversion::FromRgb32: {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            for (int x = 0; x < width; ++x) {
                scratch[3 * x] = uint8_t(qRed(px[x]));
                scratch[3 * x + 1] = uint8_t(qGreen(px[x]));
                scratch[3 * x + 2] = uint8_t(qBlue(px[x]));
            }
            return scratch;
        }
        case Conversion::FromArgb32: {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            for (int x = 0; x < width; ++x) {
                scratch[4 * x] = uint8_t(qRed(px[x]));
                scratch[4 * x + 1] = uint8_t(qGreen(px[x]));
                scratch[4 * x + 2] = uint8_t(qBlue(px[x]));
                scratch[4 * x + 3] = uint8_t(qAlpha(px[x]));
            }
            return scratch;
        }
        case Conversion::FromRgbx8888:
            for (int x = 0; x < width; ++x) {
                scratch[3 * x] = line[4 * x];
                scratch[3 * x + 1] = line[4 * x + 1];
                scratch[3 * x + 2] = line[4 * x + 2];
            }
            return scratch;
        case Conversion::Swap16: {
            const auto* samples = reinterpret_cast<const quint16*>(line);
            for (size_t i = 0; i < rowBytes / 2; ++i) {
                scratch[2 * i] = uint8_t(samples[i] >> 8);
                scratch[2 * i + 1] = uint8_t(samples[i]);
            }
            return scratch;
        }
        case Conversion::FromRgbx64: {
            const auto* samples = reinterpret_cast<const quint16*>(line);
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const quint16 v = samples[4 * x + c];
                    scratch[6 * x + 2 * c] = uint8_t(v >> 8);
                    scratch[6 * x + 2 * c + 1] = uint8_t(v);
                }
            }
            return scratch;
        }
        }
        return line;
    }
};

bool isDeepFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

Source sourceFor(const QImage& image)
{
    Source s;
    s.image = image;
    auto set = [&s](Conversion conversion, quint8 colorType, quint8 depth, size_t bytesPerPixel) {
        s.conversion = conversion;
        s.colorType = colorType;
        s.depth = depth;
        s.bytesPerPixel = bytesPerPixel;
    };
    // Formats the decoders produce are read as they are; anything else is converted once first.
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        set(Conversion::Direct, 0, 8, 1);
        break;
    case QImage::Format_Grayscale16:
        set(Conversion::Swap16, 0, 16, 2);
        break;
    case QImage::Format_RGB888:
        set(Conversion::Direct, 2, 8, 3);
        break;
    case QImage::Format_RGB32:
        set(Conversion::FromRgb32, 2, 8, 3);
        break;
    case QImage::Format_RGBX8888:
        set(Conversion::FromRgbx8888, 2, 8, 3);
        break;
    case QImage::Format_ARGB32:
        set(Conversion::FromArgb32, 6, 8, 4);
        break;
    case QImage::Format_RGBA8888:
        set(Conversion::Direct, 6, 8, 4);
        break;
    case QImage::Format_RGBX64:
        set(Conversion::FromRgbx64, 2, 16, 6);
        break;
    case QImage::Format_RGBA64:
        set(Conversion::Swap16, 6, 16, 8);
        break;
    default:
        if (isDeepFormat(image.format())) {
            return sourceFor(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA64
                                                                           : QImage::Format_RGBX64));
        }
        if (!image.hasAlphaChannel() && image.isGrayscale())
            return sourceFor(image.convertToFormat(QImage::Format_Grayscale8));
        return sourceFor(
            image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32));
    }
    s.rowBytes = size_t(image.width()) * s.bytesPerPixel;
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// Row filters: every row gets the filter whose output has the smallest sum of absolute signed bytes,
// the usual heuristic that keeps the size close to a full-effort encoder.

uint64_t absoluteSum(const uint8_t* bytes, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        // The filtered bytes are differences: read as signed.
        const int v = int8_t(bytes[i]); // NOLINT(bugprone-signed-char-misuse)
        sum += uint32_t(v < 0 ? -v : v);
    }
    return sum;
}

// Writes the filter type byte and the filtered row to `out` (n + 1 bytes).
void filterRow(const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp,
               std::array<uint8_t*, 5>& candidates, uint8_t* out)
{
    uint8_t* sub = candidates[1];
    uint8_t* up = candidates[2];
    uint8_t* avg = candidates[3];
    uint8_t* paeth = candidates[4];
    const size_t head = std::min(bpp, n);
    for (size_t i = 0; i < head; ++i) {
        sub[i] = cur[i];
        avg[i] = uint8_t(cur[i] - (prev[i] >> 1));
        paeth[i] = uint8_t(cur[i] - prev[i]);
    }
    for (size_t i = 0; i < n; ++i)
        up[i] = uint8_t(cur[i] - prev[i]);
    for (size_t i = head; i < n; ++i) {
        sub[i] = uint8_t(cur[i] - cur[i - bpp]);
        avg[i] = uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
    }
    for (size_t i = head; i < n; ++i) {
        const int a = cur[i - bpp];
        const int b = prev[i];
        const int c = prev[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        paeth[i] = uint8_t(cur[i] - predicted);
    }

    int best = 0;
    uint64_t bestSum = absoluteSum(cur, n);
    for (int f = 1; f < 5; ++f) {
        const uint64_t sum = absoluteSum(candidates[size_t(f)], n);
        if (sum < bestSum) {
            bestSum = sum;
            best = f;
        }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == 0 ? cur : candidates[size_t(best)], n);
}

// ---------------------------------------------------------------------------------------------------------
// Joining independently compressed DEFLATE streams. Each stripe is a complete raw DEFLATE stream whose
// last block carries the final flag. To continue it with the next stripe, the flag is cleared and an empty
// stored block is put after the last block's end, which also brings the stream to a byte boundary (the
// same marker a zlib sync flush writes). Finding the last block means walking the stream's blocks.

class BitWalker
{
public:
    // `data` must have at least 8 readable bytes after `size`.
    BitWalker(const uint8_t* data, size_t size) : _data(data), _bits(uint64_t(size) * 8) {}

    uint64_t position() const { return _pos; }
    bool overrun() const { return _pos > _bits; }

    uint32_t peek(int count) const
    {
        uint64_t word;
        std::memcpy(&word, _data + (_pos >> 3), sizeof word);
        word = qFromLittleEndian(word);
        return uint32_t((word >> (_pos & 7)) & ((uint64_t(1) << count) - 1));
    }
    void skip(uint64_t count) { _pos += count; }
    uint32_t take(int count)
    {
        const uint32_t value = count ? peek(count) : 0;
        _pos += uint64_t(count);
        return value;
    }
    void alignToByte() { _pos = (_pos + 7) & ~uint64_t(7); }

private:
    const uint8_t* _data;
    uint64_t _bits;
    uint64_t _pos = 0;
};

// Canonical Huffman decoding table indexed by the next `bits` bits of the stream (LSB first).
class HuffmanTable
{
public:
    bool build(const uint8_t* lengths, int count)
    {
        std::array<int, 16> perLength{};
        _bits = 0;
        for (int i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
            _bits = std::max(_bits, int(lengths[i]));
        }
        perLength[0] = 0;
        if (_bits == 0) {
            _table.assign(1, 0);
            return true; // an unused tree (a block without distances)
        }
        std::array<uint32_t, 16> next{};
        uint32_t code = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code + uint32_t(perLength[size_t(len - 1)])) << 1;
            next[size_t(len)] = code;
        }
        _table.assign(size_t(1) << _bits, 0);
        for (int symbol = 0; symbol < count; ++symbol) {
            const int len = lengths[symbol];
            if (len == 0)
                continue;
            const uint32_t value = next[size_t(len)]++;
            if (value >= (uint32_t(1) << len))
                return false; // over-subscribed
            uint32_t reversed = 0;
            for (int b = 0; b < len; ++b)
                reversed |= ((value >> b) & 1u) << (len - 1 - b);
            for (size_t i = reversed; i < _table.size(); i += size_t(1) << len)
                _table[i] = uint16_t(symbol << 4 | len);
        }
        return true;
    }

    // The next symbol, or -1 for a code that does not exist.
    int decode(BitWalker& in) const
    {
        if (_bits == 0)
            return -1;
        const uint16_t entry = _table[in.peek(_bits)];
        const int len = entry & 15;
        if (len == 0)
            return -1;
        in.skip(uint64_t(len));
        return entry >> 4;
    }

private:
    std::vector<uint16_t> _table;
    int _bits = 0;
};

constexpr std::array<uint8_t, 29> lengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> distanceExtraBits{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool skipSymbols(BitWalker& in, const HuffmanTable& literals, const HuffmanTable& distances)
{
    for (;;) {
        if (in.overrun())
            return false;
        const int symbol = literals.decode(in);
        if (symbol < 0)
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        const int lengthCode = symbol - 257;
        if (lengthCode >= int(lengthExtraBits.size()))
            return false;
        in.skip(lengthExtraBits[size_t(lengthCode)]);
        const int distanceCode = distances.decode(in);
        if (distanceCode < 0 || distanceCode >= int(distanceExtraBits.size()))
            return false;
        in.skip(distanceExtraBits[size_t(distanceCode)]);
    }
}

bool readDynamicTables(BitWalker& in, HuffmanTable& literals, HuffmanTable& distances)
{
    static constexpr std::array<uint8_t, 19> order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int codeLengthCount = int(in.take(4)) + 4;
    std::array<uint8_t, 19> codeLengthLengths{};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[order[size_t(i)]] = uint8_t(in.take(3));
    HuffmanTable codeLengths;
    if (!codeLengths.build(codeLengthLengths.data(), 19))
        return false;

    std::array<uint8_t, 288 + 32> lengths{};
    const int total = literalCount + distanceCount;
    int i = 0;
    while (i < total) {
        const int symbol = codeLengths.decode(in);
        if (symbol < 0 || in.overrun())
            return false;
        if (symbol < 16) {
            lengths[size_t(i++)] = uint8_t(symbol);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[size_t(i - 1)];
            repeat = 3 + int(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.take(3));
        } else {
            repeat = 11 + int(in.take(7));
        }
        if (i + repeat > total)
            return false;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    return literals.build(lengths.data(), literalCount) &&
           distances.build(lengths.data() + literalCount, distanceCount);
}

const std::pair<HuffmanTable, HuffmanTable>& fixedTables()
{
    static const auto tables = [] {
        std::array<uint8_t, 288> literalLengths{};
        std::fill_n(literalLengths.begin(), 144, uint8_t(8));
        std::fill_n(literalLengths.begin() + 144, 112, uint8_t(9));
        std::fill_n(literalLengths.begin() + 256, 24, uint8_t(7));
        std::fill_n(literalLengths.begin() + 280, 8, uint8_t(8));
        std::array<uint8_t, 30> distanceLengths{};
        distanceLengths.fill(5);
        std::pair<HuffmanTable, HuffmanTable> t;
        t.first.build(literalLengths.data(), 288);
        t.second.build(distanceLengths.data(), 30);
        return t;
    }();
    return tables;
}

// Turns the complete raw DEFLATE stream in data[0, size) into one that continues: returns the new size, or
// 0 when the stream cannot be walked. `data` must have 16 spare bytes after `size`.
size_t makeContinuable(uint8_t* data, size_t size)
{
    BitWalker in(data, size);
    HuffmanTable literals;
    HuffmanTable distances;
    for (;;) {
        const uint64_t header = in.position();
        const bool final = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (type == 0) {
            in.alignToByte();
            const uint32_t length = in.take(16);
            const uint32_t complement = in.take(16);
            if ((length ^ 0xffffu) != complement)
                return 0;
            in.skip(uint64_t(length) * 8);
        } else if (type == 1) {
            if (!skipSymbols(in, fixedTables().first, fixedTables().second))
                return 0;
        } else if (type == 2) {
            if (!readDynamicTables(in, literals, distances) || !skipSymbols(in, literals, distances))
                return 0;
        } else {
            return 0;
        }
        if (in.overrun())
            return 0;
        if (!final)
            continue;

        data[header >> 3] &= uint8_t(~(1u << (header & 7)));
        const uint64_t end = in.position();
        size_t length = size_t((end + 7) >> 3);
        const unsigned used = unsigned(end & 7);
        if (used != 0)
            data[length - 1] &= uint8_t((1u << used) - 1);
        // A stored block's 3 header bits go into the free bits of the last byte when they fit.
        const unsigned freeBits = used == 0 ? 0 : 8 - used;
        if (freeBits < 3)
            data[length++] = 0;
        static constexpr uint8_t emptyStored[] = {0x00, 0x00, 0xff, 0xff};
        std::memcpy(data + length, emptyStored, sizeof emptyStored);
        return length + sizeof emptyStored;
    }
}

quint32 adlerCombine(quint32 first, quint32 second, uint64_t secondLength)
{
    constexpr uint64_t mod = 65521;
    const uint64_t a1 = first & 0xffff;
    const uint64_t b1 = first >> 16;
    const uint64_t a2 = second & 0xffff;
    const uint64_t b2 = second >> 16;
    // Running the second part from the first part's state shifts every partial sum by (a1 - 1).
    const uint64_t a = (a1 + a2 + mod - 1) % mod;
    const uint64_t b = (b1 + b2 + (secondLength % mod) * ((a1 + mod - 1) % mod)) % mod;
    return quint32(b << 16 | a);
}

// ---------------------------------------------------------------------------------------------------------

struct Stripe
{
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    QByteArray deflate;
    quint32 adler = 1;
    uint64_t rawSize = 0;
    bool ok = false;
};

constexpr size_t spareBytes = 16;

void compressStripe(const Source& source, int level, Stripe& stripe)
{
    const size_t n = source.rowBytes;
    stripe.rawSize = uint64_t(stripe.rowCount) * (n + 1);
    std::unique_ptr<uint8_t[]> raw(new uint8_t[stripe.rawSize]);
    std::vector<uint8_t> work(n * 7 + 1);
    uint8_t* scratch[2] = {work.data(), work.data() + n};
    std::array<uint8_t*, 5> candidates{};
    for (size_t i = 0; i < 5; ++i)
        candidates[i] = work.data() + n * (2 + i);
    std::vector<uint8_t> zeros;

    const uint8_t* prev = nullptr;
    if (stripe.firstRow > 0) {
        prev = source.row(stripe.firstRow - 1, scratch[(stripe.firstRow - 1) & 1]);
    } else {
        zeros.assign(n, 0);
        prev = zeros.data();
    }
    for (int r = 0; r < stripe.rowCount; ++r) {
        const int y = stripe.firstRow + r;
        const uint8_t* cur = source.row(y, scratch[y & 1]);
        filterRow(cur, prev, n, source.bytesPerPixel, candidates, raw.get() + size_t(r) * (n + 1));
        prev = cur;
    }
    stripe.adler = libdeflate_adler32(1, raw.get(), stripe.rawSize);

    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor)
        return;
    const size_t bound = libdeflate_deflate_compress_bound(compressor, stripe.rawSize);
    stripe.deflate = QByteArray(qsizetype(bound + spareBytes), Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(stripe.deflate.data());
    size_t size = libdeflate_deflate_compress(compressor, raw.get(), stripe.rawSize, out, bound);
    libdeflate_free_compressor(compressor);
    raw.reset();
    if (size == 0)
        return;
    std::memset(out + size, 0, spareBytes);
    if (!stripe.last) {
        size = makeContinuable(out, size);
        if (size == 0)
            return;
    }
    stripe.deflate.truncate(qsizetype(size));
    stripe.deflate.squeeze();
    stripe.ok = true;
}

// The stripes of one picture, shared by the calling thread and its helpers on the thread pool. Whoever is
// free takes the next stripe; the caller works too and then waits only for stripes already taken, so a
// busy pool (or a caller that is itself a pool thread) slows the encoding down but never blocks it.
struct StripeJob
{
    Source source;
    int level = 6;
    std::vector<Stripe> stripes;
    std::atomic<size_t> next{0};
    size_t done = 0;
    std::mutex mutex;
    std::condition_variable finished;

    void drain()
    {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= stripes.size())
                return;
            compressStripe(source, level, stripes[i]);
            const std::lock_guard lock(mutex);
            if (++done == stripes.size())
                finished.notify_all();
        }
    }

    void waitForAll()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done == stripes.size(); });
    }
};

void appendBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& png, const char (&type)[5], std::initializer_list<QByteArrayView> parts)
{
    qsizetype length = 0;
    for (const QByteArrayView& part : parts)
        length += part.size();
    appendBigEndian(png, quint32(length));
    png.append(type, 4);
    uint32_t crc = libdeflate_crc32(0, type, 4);
    for (const QByteArrayView& part : parts) {
        if (part.isEmpty())
            continue; // libdeflate_crc32 restarts on a null buffer
        png.append(part.data(), part.size());
        crc = libdeflate_crc32(crc, part.data(), size_t(part.size()));
    }
    appendBigEndian(png, crc);
}

QByteArray zlibCompress(const QByteArray& data)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    if (!compressor)
        return {};
    QByteArray out(qsizetype(libdeflate_zlib_compress_bound(compressor, size_t(data.size()))),
                   Qt::Uninitialized);
    const size_t size = libdeflate_zlib_compress(compressor, data.constData(), size_t(data.size()),
                                                 out.data(), size_t(out.size()));
    libdeflate_free_compressor(compressor);
    out.truncate(qsizetype(size));
    return out;
}

} // namespace

QByteArray PngEncoder::encode(const QImage& image, const Options& options)
{
    if (image.isNull())
        return {};
    auto job = std::make_shared<StripeJob>();
    job->source = sourceFor(image);
    job->level = std::clamp(options.level, 1, 12);
    const Source& source = job->source;
    const int height = source.image.height();

    const qsizetype rowsPerStripe =
        std::max<qsizetype>(1, options.stripeBytes / qsizetype(source.rowBytes + 1));
    std::vector<Stripe>& stripes = job->stripes;
    for (int first = 0; first < height; first += int(rowsPerStripe)) {
        Stripe stripe;
        stripe.firstRow = first;
        stripe.rowCount = int(std::min<qsizetype>(rowsPerStripe, height - first));
        stripes.push_back(stripe);
    }
    stripes.back().last = true;

    if (options.parallel) {
        const size_t helpers =
            std::min(stripes.size(), size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()))) -
            1;
        for (size_t i = 0; i < helpers; ++i)
            QThreadPool::globalInstance()->start([job] { job->drain(); });
    }
    job->drain();
    job->waitForAll();

    quint32 adler = 1;
    qsizetype compressed = 0;
    for (const Stripe& stripe : stripes) {
        if (!stripe.ok)
            return {};
        adler = adlerCombine(adler, stripe.adler, stripe.rawSize);
        compressed += stripe.deflate.size();
    }

    QByteArray png;
    png.reserve(compressed + qsizetype(stripes.size()) * 12 + 4096);
    png.append("\x89PNG\r\n\x1a\n", 8);

    QByteArray header;
    appendBigEndian(header, quint32(source.image.width()));
    appendBigEndian(header, quint32(height));
    header.append(char(source.depth));
    header.append(char(source.colorType));
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", {header});

    const QByteArray icc =
        source.image.colorSpace().isValid() ? source.image.colorSpace().iccProfile() : QByteArray();
    if (!icc.isEmpty()) {
        const QByteArray profile = zlibCompress(icc);
        if (!profile.isEmpty())
            appendChunk(png, "iCCP", {QByteArrayView("ICC profile\0\0", 13), profile});
    }

    static constexpr char zlibHeader[] = {0x78, char(0x9c)};
    for (size_t i = 0; i < stripes.size(); ++i) {
        const QByteArrayView head = i == 0 ? QByteArrayView(zlibHeader, 2) : QByteArrayView();
        if (i + 1 < stripes.size()) {
            appendChunk(png, "IDAT", {head, stripes[i].deflate});
        } else {
            QByteArray trailer;
            appendBigEndian(trailer, adler);
            appendChunk(png, "IDAT", {head, stripes[i].deflate, trailer});
        }
        stripes[i].deflate = QByteArray();
    }
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace velvane
