#include "tests/hostile/uniform_png.h"

#include <QtEndian>

#include <array>

namespace velvane::test {

namespace {

quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// Deflate bits, least significant first; Huffman codes go in from their most significant bit.
class BitWriter
{
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    QByteArray take() { return std::move(_bytes); }

private:
    void bit(quint32 b)
    {
        if (_used == 0)
            _bytes.append('\0');
        if (b)
            _bytes.data()[_bytes.size() - 1] |= char(1u << _used);
        _used = (_used + 1) % 8;
    }
    QByteArray _bytes;
    int _used = 0;
};

// A zlib stream of `count` zero bytes: one final fixed-Huffman block of a literal zero, matches of
// 258 at distance 1, literal zeros for the rest, and the end code.
QByteArray zlibZeros(qint64 count)
{
    BitWriter writer;
    writer.bits(1, 1); // last block
    writer.bits(1, 2); // fixed Huffman codes
    writer.code(0x30, 8);
    const qint64 rest = count - 1;
    for (qint64 i = 0; i < rest / 258; ++i) {
        writer.code(0xC5, 8); // length 258
        writer.code(0, 5);    // distance 1
    }
    for (qint64 i = 0; i < rest % 258; ++i)
        writer.code(0x30, 8);
    writer.code(0, 7); // end of block
    // Adler-32 of zeros: a stays 1, b adds 1 per byte.
    const quint32 adler = (quint32(count % 65521) << 16) | 1u;
    return QByteArray::fromHex("7801") + writer.take() + bigEndian(adler);
}

} // namespace

QByteArray uniformPng(int width, int height, int bitDepth, bool alpha)
{
    const int channels = alpha ? 4 : 3;
    const qint64 row = 1 + qint64(width) * channels * (bitDepth / 8);
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header.append(char(bitDepth));
    header.append(char(alpha ? 6 : 2));
    header.append(QByteArray(3, '\0'));
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header) +
           chunk("IDAT", zlibZeros(row * height)) + chunk("IEND", {});
}

} // namespace velvane::test
