#pragma once

#include <QByteArray>

#include <utility>

namespace velvane::test {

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

} // namespace velvane::test
