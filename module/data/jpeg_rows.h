#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace velvane {

// Decodes a JPEG in memory row by row with libjpeg-turbo at the settings Qt's JPEG reader uses (the
// library's defaults: accurate integer DCT, smooth upsampling, its own YCbCr to RGB conversion), so the
// rows are exactly the pixels Qt's reader gives for the same file. Grey pictures give one byte a pixel,
// YCbCr and RGB ones three (R, G, B); other colour spaces (CMYK, YCCK) are not handled here.
class JpegRows
{
public:
    // `bytes` must outlive the reader.
    explicit JpegRows(const QByteArray& bytes);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header and starts decoding (a progressive picture is read whole here). False when the
    // picture cannot be decoded or is of a colour space this reader does not handle; error() tells which.
    bool start();
    int width() const;
    int height() const;
    int components() const; // 1 or 3
    // The ICC profile as Qt's reader assembles it from the APP2 markers (empty when there is none).
    const QByteArray& iccProfile() const { return _icc; }

    // The next `count` rows, `stride` bytes apart; after the last row the rest of the file is read too.
    // False on a decoding error.
    bool read(uint8_t* rows, int count, size_t stride);
    const QString& error() const { return _error; }

    // The decoder's own state (defined with the code).
    struct State;

private:
    std::unique_ptr<State> _state;
    QByteArray _icc;
    QString _error;
};

} // namespace velvane
