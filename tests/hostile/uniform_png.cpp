#include "tests/hostile/uniform_png.h"

#include "tests/hostile/bit_writer.h"
#include "tests/loopback/test_http_server.h"

#include <QtEndian>

namespace velvane::test {

namespace {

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
