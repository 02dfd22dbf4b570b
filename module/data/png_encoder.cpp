#include "data/png_encoder.h"

#include "domain/thread_priority.h"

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
#include <deque>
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
// same marker a zlib sync flush writes). Finding the last block means walking the stream's blocks: the
// walk only skips symbols, a code and its extra bits in one table step.

// LSB-first bits of data[0, size); reads up to 8 bytes past the position, so the buffer needs spare bytes.
class BitReader
{
public:
    BitReader(const uint8_t* data, size_t size) : _data(data), _next(data), _size(size) {}

    // At least 56 bits in the buffer afterwards.
    void refill()
    {
        uint64_t word;
        std::memcpy(&word, _next, sizeof word);
        word = qFromLittleEndian(word);
        _buffer |= word << _left;
        const unsigned bytes = (63 - _left) >> 3;
        _next += bytes;
        _left += bytes * 8;
    }
    uint64_t bits() const { return _buffer; }
    void consume(unsigned count)
    {
        _buffer >>= count;
        _left -= count;
    }
    // Up to 32 bits.
    uint32_t take(unsigned count)
    {
        refill();
        const uint32_t value = uint32_t(_buffer & ((uint64_t(1) << count) - 1));
        consume(count);
        return value;
    }
    uint64_t position() const { return uint64_t(_next - _data) * 8 - _left; }
    void seek(uint64_t bit)
    {
        _next = _data + (bit >> 3);
        _buffer = 0;
        _left = 0;
        refill();
        consume(unsigned(bit & 7));
    }
    // Past the end (zeros after it decode as codes too, so every loop checks this).
    bool overrun() const { return _next > _data + _size + 8; }

private:
    const uint8_t* _data;
    const uint8_t* _next;
    size_t _size;
    uint64_t _buffer = 0;
    unsigned _left = 0;
};

constexpr std::array<uint8_t, 29> lengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> distanceExtraBits{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Alphabet { LiteralLength, Distance, CodeLength };

// What a symbol means while skipping.
enum Kind : uint32_t { Invalid = 0, Plain = 1, Length = 2, EndOfBlock = 3 };

// A Huffman code for skipping: codes of up to `fastBits` bits are found in one lookup whose entry tells
// how many bits the symbol takes with its extra bits; longer (rare) codes are decoded bit by bit. For
// literals and lengths an entry also covers the symbols after one or more literals whose codes fit in the
// same `fastBits`: photos are mostly short literal codes, so one lookup often skips two or three.
class SkipTable
{
public:
    static constexpr unsigned fastBits = 11;

    bool build(const uint8_t* lengths, int count, Alphabet alphabet)
    {
        _alphabet = alphabet;
        _perLength.fill(0);
        for (int i = 0; i < count; ++i)
            ++_perLength[lengths[i]];
        _perLength[0] = 0;
        std::array<uint16_t, 16> offsets{};
        std::array<uint32_t, 16> next{};
        uint32_t code = 0;
        int left = 1;
        for (size_t len = 1; len <= 15; ++len) {
            left = (left << 1) - _perLength[len];
            if (left < 0)
                return false; // over-subscribed
            offsets[len] = uint16_t(offsets[len - 1] + _perLength[len - 1]);
            code = (code + _perLength[len - 1]) << 1;
            next[len] = code;
        }
        _fast.fill(0);
        for (int symbol = 0; symbol < count; ++symbol) {
            const unsigned len = lengths[symbol];
            if (len == 0)
                continue;
            _sorted[offsets[len]++] = uint16_t(symbol);
            const uint32_t value = next[len]++;
            uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                reversed |= ((value >> b) & 1u) << (len - 1 - b);
            if (len <= fastBits) {
                const uint32_t entry = entryFor(symbol, len);
                for (size_t i = reversed; i < _fast.size(); i += size_t(1) << len)
                    _fast[i] = entry;
            } else {
                _fast[reversed & ((1u << fastBits) - 1)] = slow;
            }
        }
        if (alphabet == Alphabet::LiteralLength)
            joinLiterals();
        return true;
    }

    // The entry for the next bits; `slow` for a code longer than the table.
    uint32_t lookup(uint64_t bits) const { return _fast[bits & ((1u << fastBits) - 1)]; }
    static constexpr uint32_t slow = 1u << 10;
    static unsigned bitsOf(uint32_t entry) { return entry & 0xff; }
    static unsigned codeBitsOf(uint32_t entry) { return (entry >> 11) & 31; }
    static Kind kindOf(uint32_t entry) { return Kind((entry >> 8) & 3); }
    static int symbolOf(uint32_t entry) { return int(entry >> 16); }

    // Decodes a long code at the start of `bits` bit by bit (the canonical way): the entry for it, or
    // Invalid.
    uint32_t decodeSlowly(uint64_t bits) const
    {
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code |= int((bits >> (len - 1)) & 1);
            const int count = _perLength[len];
            if (code - first < count)
                return entryFor(_sorted[size_t(index + code - first)], len);
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return Invalid;
    }

private:
    // Entries that start with a literal take on the symbol after it while its code is in the index too.
    void joinLiterals()
    {
        const std::array<uint32_t, size_t(1) << fastBits> single = _fast;
        for (size_t i = 0; i < _fast.size(); ++i) {
            uint32_t entry = single[i];
            while (entry != slow && kindOf(entry) == Plain && codeBitsOf(entry) < fastBits) {
                const unsigned used = codeBitsOf(entry);
                const uint32_t next = single[i >> used];
                if (next == slow || kindOf(next) == Invalid || codeBitsOf(next) > fastBits - used)
                    break;
                entry = (next & ~uint32_t(0xffff)) | uint32_t(kindOf(next)) << 8 |
                        (used + codeBitsOf(next)) << 11 | (bitsOf(entry) + bitsOf(next));
            }
            _fast[i] = entry;
        }
    }

    uint32_t entryFor(int symbol, unsigned len) const
    {
        Kind kind = Plain;
        unsigned extra = 0;
        if (_alphabet == Alphabet::LiteralLength) {
            if (symbol == 256) {
                kind = EndOfBlock;
            } else if (symbol > 256) {
                const size_t code = size_t(symbol - 257);
                kind = code < lengthExtraBits.size() ? Length : Invalid;
                extra = kind == Length ? lengthExtraBits[code] : 0;
            }
        } else if (_alphabet == Alphabet::Distance) {
            kind = size_t(symbol) < distanceExtraBits.size() ? Plain : Invalid;
            extra = kind == Plain ? distanceExtraBits[size_t(symbol)] : 0;
        }
        return uint32_t(symbol) << 16 | len << 11 | uint32_t(kind) << 8 | (len + extra);
    }

    Alphabet _alphabet = Alphabet::LiteralLength;
    std::array<uint32_t, size_t(1) << fastBits> _fast{};
    std::array<uint16_t, 16> _perLength{};
    std::array<uint16_t, 288> _sorted{};
};

// One symbol's entry, its bits (with extra bits) consumed.
inline uint32_t nextSymbol(BitReader& in, const SkipTable& table)
{
    uint32_t entry = table.lookup(in.bits());
    if (entry == SkipTable::slow) [[unlikely]]
        entry = table.decodeSlowly(in.bits());
    in.consume(SkipTable::bitsOf(entry));
    return entry;
}

bool skipSymbols(BitReader& reader, const SkipTable& literals, const SkipTable& distances)
{
    // A copy the compiler keeps in registers.
    BitReader in = reader;
    const auto done = [&](bool ok) {
        reader = in;
        return ok;
    };
    for (;;) {
        if (in.overrun())
            return done(false);
        // 56 bits hold three lookups of literals (15 bits each at most: one long code, or short ones
        // joined in 11), or two and a length code with its extra bits (20); photos are mostly literals.
        in.refill();
        uint32_t symbol = nextSymbol(in, literals);
        if (SkipTable::kindOf(symbol) == Plain) {
            symbol = nextSymbol(in, literals);
            if (SkipTable::kindOf(symbol) == Plain) {
                symbol = nextSymbol(in, literals);
                if (SkipTable::kindOf(symbol) == Plain)
                    continue;
            }
        }
        const Kind kind = SkipTable::kindOf(symbol);
        if (kind == EndOfBlock)
            return done(true);
        if (kind != Length)
            return done(false);
        in.refill(); // a distance code with its extra bits: 28 bits
        if (SkipTable::kindOf(nextSymbol(in, distances)) != Plain)
            return done(false);
    }
}

bool readDynamicTables(BitReader& in, SkipTable& literals, SkipTable& distances)
{
    static constexpr std::array<uint8_t, 19> order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int codeLengthCount = int(in.take(4)) + 4;
    std::array<uint8_t, 19> codeLengthLengths{};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[order[size_t(i)]] = uint8_t(in.take(3));
    SkipTable codeLengths;
    if (!codeLengths.build(codeLengthLengths.data(), 19, Alphabet::CodeLength))
        return false;

    std::array<uint8_t, 288 + 32> lengths{};
    const int total = literalCount + distanceCount;
    int i = 0;
    while (i < total) {
        in.refill();
        if (in.overrun())
            return false;
        const uint32_t entry = nextSymbol(in, codeLengths);
        if (SkipTable::kindOf(entry) != Plain)
            return false;
        const int symbol = SkipTable::symbolOf(entry);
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
    return literals.build(lengths.data(), literalCount, Alphabet::LiteralLength) &&
           distances.build(lengths.data() + literalCount, distanceCount, Alphabet::Distance);
}

const std::pair<SkipTable, SkipTable>& fixedTables()
{
    static const auto tables = [] {
        std::array<uint8_t, 288> literalLengths{};
        std::fill_n(literalLengths.begin(), 144, uint8_t(8));
        std::fill_n(literalLengths.begin() + 144, 112, uint8_t(9));
        std::fill_n(literalLengths.begin() + 256, 24, uint8_t(7));
        std::fill_n(literalLengths.begin() + 280, 8, uint8_t(8));
        std::array<uint8_t, 30> distanceLengths{};
        distanceLengths.fill(5);
        std::pair<SkipTable, SkipTable> t;
        t.first.build(literalLengths.data(), 288, Alphabet::LiteralLength);
        t.second.build(distanceLengths.data(), 30, Alphabet::Distance);
        return t;
    }();
    return tables;
}

constexpr size_t spareBytes = 32;

// Turns the complete raw DEFLATE stream in data[0, size) into one that continues: returns the new size, or
// 0 when the stream cannot be walked. `data` must have `spareBytes` readable bytes after `size`.
size_t makeContinuable(uint8_t* data, size_t size)
{
    BitReader in(data, size);
    auto tables = std::make_unique<std::pair<SkipTable, SkipTable>>();
    for (;;) {
        const uint64_t header = in.position();
        const bool final = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (type == 0) {
            in.seek((in.position() + 7) & ~uint64_t(7));
            const uint32_t length = in.take(16);
            const uint32_t complement = in.take(16);
            if ((length ^ 0xffffu) != complement)
                return 0;
            const uint64_t end = in.position() + uint64_t(length) * 8;
            if (end > uint64_t(size) * 8)
                return 0;
            in.seek(end);
        } else if (type == 1) {
            if (!skipSymbols(in, fixedTables().first, fixedTables().second))
                return 0;
        } else if (type == 2) {
            if (!readDynamicTables(in, tables->first, tables->second) ||
                !skipSymbols(in, tables->first, tables->second))
                return 0;
        } else {
            return 0;
        }
        const uint64_t end = in.position();
        if (end > uint64_t(size) * 8)
            return 0;
        if (!final)
            continue;

        data[header >> 3] &= uint8_t(~(1u << (header & 7)));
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
// The pipeline: the calling thread reads a stripe's rows from the source and queues it; helpers on the
// thread pool (and the caller whenever it would otherwise wait) filter and compress queued stripes; the
// caller writes finished stripes in order. At most `maxInFlight` stripes exist at once.

struct Stripe
{
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    // The row before the stripe (zeros for the first), then its rows.
    std::unique_ptr<uint8_t[]> rows;
    std::unique_ptr<uint8_t[]> deflate;
    size_t deflateSize = 0;
    quint32 adler = 1;
    uint64_t filteredSize = 0;
    bool done = false;
    bool ok = false;
};

void compressStripe(size_t rowBytes, size_t bytesPerPixel, int level, Stripe& stripe)
{
    const size_t n = rowBytes;
    stripe.filteredSize = uint64_t(stripe.rowCount) * (n + 1);
    std::unique_ptr<uint8_t[]> filtered(new uint8_t[stripe.filteredSize]);
    std::vector<uint8_t> work(n * 5);
    std::array<uint8_t*, 5> candidates{};
    for (size_t i = 0; i < 5; ++i)
        candidates[i] = work.data() + n * i;
    for (int r = 0; r < stripe.rowCount; ++r) {
        const uint8_t* prev = stripe.rows.get() + size_t(r) * n;
        filterRow(prev + n, prev, n, bytesPerPixel, candidates, filtered.get() + size_t(r) * (n + 1));
    }
    stripe.rows.reset();
    stripe.adler = libdeflate_adler32(1, filtered.get(), stripe.filteredSize);

    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor)
        return;
    const size_t bound = libdeflate_deflate_compress_bound(compressor, stripe.filteredSize);
    stripe.deflate.reset(new uint8_t[bound + spareBytes]);
    uint8_t* out = stripe.deflate.get();
    size_t size = libdeflate_deflate_compress(compressor, filtered.get(), stripe.filteredSize, out, bound);
    libdeflate_free_compressor(compressor);
    filtered.reset();
    if (size == 0)
        return;
    std::memset(out + size, 0, spareBytes);
    if (!stripe.last) {
        size = makeContinuable(out, size);
        if (size == 0)
            return;
    }
    stripe.deflateSize = size;
    stripe.ok = true;
}

struct Pipeline : std::enable_shared_from_this<Pipeline>
{
    size_t rowBytes = 0;
    size_t bytesPerPixel = 0;
    int level = 4;
    int maxHelpers = 0;
    QThreadPool* pool = nullptr;
    bool background = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Stripe>> queued;
    int helpers = 0;
    bool stopped = false;

    // Compresses `stripe` (taken from the queue by this thread) and tells the waiting caller.
    void run(Stripe& stripe, std::unique_lock<std::mutex>& lock)
    {
        lock.unlock();
        compressStripe(rowBytes, bytesPerPixel, level, stripe);
        lock.lock();
        stripe.done = true;
        changed.notify_all();
    }

    void help()
    {
        std::unique_lock lock(mutex);
        while (!stopped && !queued.empty()) {
            const std::shared_ptr<Stripe> stripe = queued.front();
            queued.pop_front();
            run(*stripe, lock);
        }
        --helpers;
    }

    void queue(std::shared_ptr<Stripe> stripe)
    {
        bool start = false;
        {
            const std::lock_guard lock(mutex);
            queued.push_back(std::move(stripe));
            start = helpers < maxHelpers;
            helpers += start ? 1 : 0;
        }
        if (start) {
            pool->start([self = shared_from_this()] {
                if (self->background)
                    runAsBackgroundWork();
                self->help();
            });
        }
    }

    // Waits until `stripe` is done, compressing queued stripes meanwhile: a busy pool (or a caller that
    // is itself a pool thread) slows the encoding down but never blocks it.
    void finish(Stripe& stripe)
    {
        std::unique_lock lock(mutex);
        while (!stripe.done) {
            if (!queued.empty()) {
                const std::shared_ptr<Stripe> next = queued.front();
                queued.pop_front();
                run(*next, lock);
                continue;
            }
            changed.wait(lock);
        }
    }

    void stop()
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        queued.clear();
    }
};

void appendBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// One chunk of `parts` through `sink`.
bool writeChunk(const PngEncoder::Sink& sink, const char (&type)[5],
                std::initializer_list<QByteArrayView> parts)
{
    qsizetype length = 0;
    for (const QByteArrayView& part : parts)
        length += part.size();
    QByteArray head;
    appendBigEndian(head, quint32(length));
    head.append(type, 4);
    if (!sink(head.constData(), head.size()))
        return false;
    uint32_t crc = libdeflate_crc32(0, type, 4);
    for (const QByteArrayView& part : parts) {
        if (part.isEmpty())
            continue; // libdeflate_crc32 restarts on a null buffer
        if (!sink(part.data(), part.size()))
            return false;
        crc = libdeflate_crc32(crc, part.data(), size_t(part.size()));
    }
    QByteArray tail;
    appendBigEndian(tail, crc);
    return sink(tail.constData(), tail.size());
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

size_t PngEncoder::Layout::bytesPerPixel() const
{
    const size_t samples = colorType == 0 ? 1 : colorType == 6 ? 4 : 3;
    return samples * (depth == 16 ? 2 : 1);
}

bool PngEncoder::write(const Layout& layout, const RowSource& source, const Sink& sink,
                       const Options& options)
{
    if (layout.width <= 0 || layout.height <= 0)
        return false;
    const size_t n = layout.rowBytes();
    auto pipeline = std::make_shared<Pipeline>();
    pipeline->rowBytes = n;
    pipeline->bytesPerPixel = layout.bytesPerPixel();
    pipeline->level = std::clamp(options.level, 1, 12);
    const int rowsPerStripe =
        int(std::clamp<qsizetype>(options.stripeBytes / qsizetype(n + 1), 1, layout.height));
    const int stripeCount = (layout.height + rowsPerStripe - 1) / rowsPerStripe;
    pipeline->pool = options.pool ? options.pool : QThreadPool::globalInstance();
    pipeline->background = options.background;
    const int workers =
        options.parallel ? std::min(stripeCount, std::max(1, pipeline->pool->maxThreadCount())) : 1;
    pipeline->maxHelpers = workers - 1;
    // Every worker busy and one stripe ready for the first to finish.
    const size_t maxInFlight = size_t(workers) + 1;
    // Helpers stop taking stripes however this returns.
    const std::unique_ptr<Pipeline, void (*)(Pipeline*)> stopper(pipeline.get(),
                                                                 [](Pipeline* p) { p->stop(); });

    QByteArray header;
    appendBigEndian(header, quint32(layout.width));
    appendBigEndian(header, quint32(layout.height));
    header.append(char(layout.depth));
    header.append(char(layout.colorType));
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace
    if (!sink("\x89PNG\r\n\x1a\n", 8) || !writeChunk(sink, "IHDR", {header}))
        return false;
    if (!layout.iccProfile.isEmpty()) {
        const QByteArray profile = zlibCompress(layout.iccProfile);
        if (!profile.isEmpty() && !writeChunk(sink, "iCCP", {QByteArrayView("ICC profile\0\0", 13), profile}))
            return false;
    }

    std::deque<std::shared_ptr<Stripe>> inFlight;
    quint32 adler = 1;
    bool first = true;
    const auto writeOldest = [&]() -> bool {
        const std::shared_ptr<Stripe> stripe = inFlight.front();
        inFlight.pop_front();
        pipeline->finish(*stripe);
        if (!stripe->ok)
            return false;
        adler = adlerCombine(adler, stripe->adler, stripe->filteredSize);
        static constexpr char zlibHeader[] = {0x78, char(0x9c)};
        const QByteArrayView head = first ? QByteArrayView(zlibHeader, 2) : QByteArrayView();
        const QByteArrayView data(stripe->deflate.get(), qsizetype(stripe->deflateSize));
        first = false;
        QByteArray trailer;
        if (stripe->last)
            appendBigEndian(trailer, adler);
        const bool written = writeChunk(sink, "IDAT", {head, data, trailer});
        stripe->deflate.reset();
        return written;
    };

    std::unique_ptr<uint8_t[]> previous(new uint8_t[n]());
    for (int firstRow = 0; firstRow < layout.height; firstRow += rowsPerStripe) {
        while (inFlight.size() >= maxInFlight) {
            if (!writeOldest())
                return false;
        }
        auto stripe = std::make_shared<Stripe>();
        stripe->firstRow = firstRow;
        stripe->rowCount = std::min(rowsPerStripe, layout.height - firstRow);
        stripe->last = firstRow + stripe->rowCount == layout.height;
        stripe->rows.reset(new uint8_t[size_t(stripe->rowCount + 1) * n]);
        std::memcpy(stripe->rows.get(), previous.get(), n);
        if (!source(stripe->rows.get() + n, firstRow, stripe->rowCount))
            return false;
        std::memcpy(previous.get(), stripe->rows.get() + size_t(stripe->rowCount) * n, n);
        inFlight.push_back(stripe);
        pipeline->queue(std::move(stripe));
    }
    while (!inFlight.empty()) {
        if (!writeOldest())
            return false;
    }
    return writeChunk(sink, "IEND", {});
}

bool PngEncoder::write(const QImage& image, const Sink& sink, const Options& options)
{
    if (image.isNull())
        return false;
    const Source source = sourceFor(image);
    Layout layout;
    layout.width = source.image.width();
    layout.height = source.image.height();
    layout.colorType = source.colorType;
    layout.depth = source.depth;
    if (source.image.colorSpace().isValid())
        layout.iccProfile = source.image.colorSpace().iccProfile();
    std::vector<uint8_t> scratch(source.rowBytes);
    const RowSource rows = [&](uint8_t* out, int first, int count) {
        for (int y = first; y < first + count; ++y, out += source.rowBytes)
            std::memcpy(out, source.row(y, scratch.data()), source.rowBytes);
        return true;
    };
    return write(layout, rows, sink, options);
}

QByteArray PngEncoder::encode(const QImage& image, const Options& options)
{
    QByteArray png;
    const bool ok = write(
        image,
        [&png](const char* data, qsizetype size) {
            png.append(data, size);
            return true;
        },
        options);
    return ok ? png : QByteArray();
}

} // namespace velvane
