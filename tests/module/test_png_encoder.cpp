/*
 * Checks a PNG encoder by decoding its output again and by watching how it calls its row source
 * and its sink. Helpers build test images from noise, gradients and skewed grey levels. Each
 * encoded result goes through Qt's image reader for the pixels and, in the round trip, also
 * through zlib for the raw stream length. The later tests replace the whole-image call with
 * callbacks that share counters, so they can see the order of row requests and output and what
 * happens once either side refuses.
 */
#include "data/png_encoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <cstring>

using velvane::PngEncoder;

namespace {

// Fills whole scan lines, padding and unused channel bytes included, so nearly nothing repeats and
// the compressor gains almost nothing. The fixed seed gives the same bytes on each run, which
// keeps a failure repeatable.
QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            line[i] = uchar(random.bounded(256));
    }
    return image;
}

// Soft gradients with a few flat shapes: long matches and short ones, like a photo with sky and edges.
QImage picture(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(20, 120, 200, 255));
    gradient.setColorAt(1, QColor(240, 180, 40, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(17, 125, 113));
    painter.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    painter.end();
    return image.convertToFormat(format);
}

// Grey levels from a steep geometric distribution: a few common bytes and many rare ones, so the
// compressor builds codes of up to 15 bits (longer than the walker's lookup table).
QImage skewed(QSize size, quint32 seed)
{
    // Each step up has a chance of 15 in 16, so level v comes up with probability 1/16 *
    // (15/16)^v: about 6.3% for 0, 3.3% for 10 and 0.01% for 100. The cap at 255 keeps the value
    // within a byte.
    QImage image(size, QImage::Format_Grayscale8);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            int v = 0;
            while (v < 255 && random.bounded(16) != 0)
                ++v;
            line[x] = uchar(v);
        }
    }
    return image;
}

// Gives a null image when the bytes can't be decoded, so callers check isNull or compare against a
// real image. With no file name to go by, the reader picks the format from the content.
QImage decode(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// The concatenated IDAT data must be one zlib stream whose checksum holds; zlib (behind qUncompress)
// verifies it, which the PNG decoder might not.
QByteArray inflatedImageData(const QByteArray& png, qsizetype expectedSize)
{
    QByteArray stream;
    // Starts after the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, the data
    // and a 4-byte CRC, so each step is 12 plus the length; an empty chunk at the end still
    // satisfies pos + 12 <= size.
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + pos);
        const QByteArray type = png.mid(pos + 4, 4);
        if (type == "IDAT")
            stream += png.mid(pos + 8, length);
        pos += 12 + qsizetype(length);
    }
    // qUncompress wants the expected size as four big-endian bytes ahead of the zlib stream. It
    // returns an empty array when the stream is broken, which then fails the caller's size check.
    QByteArray prefixed(4, '\0');
    qToBigEndian<quint32>(quint32(expectedSize), prefixed.data());
    return qUncompress(prefixed + stream);
}

} // namespace

class TestPngEncoder : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<qsizetype>("stripeBytes");
        // Bytes per pixel expected in the PNG, not in the QImage: RGB32 takes 4 in memory but 3 in
        // the file, and an indexed image is expected as full RGB. A wrong number here fails the
        // raw size check, not the pixel check.
        QTest::addColumn<int>("bytesPerPixel");

        // One GiB is more than any picture below needs, so everything fits in a single stripe.
        const qsizetype whole = qsizetype(1) << 30;
        QTest::newRow("rgb32 picture, one stripe") << picture({640, 360}, QImage::Format_RGB32) << whole << 3;
        QTest::newRow("rgb32 picture, many stripes")
            << picture({640, 360}, QImage::Format_RGB32) << qsizetype(64 * 1024) << 3;
        // One row per stripe: tiny streams end in fixed-code blocks, noise in stored blocks.
        QTest::newRow("rgb32 picture, a stripe per row")
            << picture({97, 41}, QImage::Format_RGB32) << qsizetype(1) << 3;
        QTest::newRow("noise, a stripe per row")
            << noise({131, 37}, QImage::Format_RGB32, 1) << qsizetype(1) << 3;
        QTest::newRow("noise, large stripes")
            << noise({1024, 300}, QImage::Format_RGB888, 2) << qsizetype(200 * 1024) << 3;
        QTest::newRow("argb32 with alpha")
            << picture({300, 200}, QImage::Format_ARGB32) << qsizetype(20000) << 4;
        QTest::newRow("premultiplied alpha")
            << picture({300, 200}, QImage::Format_ARGB32_Premultiplied) << qsizetype(20000) << 4;
        QTest::newRow("grayscale8") << picture({333, 77}, QImage::Format_Grayscale8) << qsizetype(3000) << 1;
        QTest::newRow("grayscale16") << picture({120, 90}, QImage::Format_Grayscale16) << qsizetype(3000)
                                     << 2;
        // Noise is made with alpha and then converted, because the conversion sets the fourth
        // channel to opaque. Random bytes written straight into RGBX64 would break that format's
        // rule.
        QTest::newRow("rgbx64")
            << noise({120, 90}, QImage::Format_RGBA64, 3).convertToFormat(QImage::Format_RGBX64)
            << qsizetype(5000) << 6;
        QTest::newRow("rgba64") << picture({120, 90}, QImage::Format_RGBA64) << qsizetype(5000) << 8;
        QTest::newRow("indexed8")
            << picture({64, 48}, QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8) << whole << 3;
        QTest::newRow("one pixel") << picture({1, 1}, QImage::Format_RGB32) << qsizetype(1) << 3;
        QTest::newRow("long codes, many stripes") << skewed({600, 400}, 4) << qsizetype(30000) << 1;
    }

    void roundTrip()
    {
        QFETCH(QImage, image);
        QFETCH(qsizetype, stripeBytes);
        QFETCH(int, bytesPerPixel);

        const QByteArray png = PngEncoder::encode(image, {.level = 6, .stripeBytes = stripeBytes});
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage decoded = decode(png);
        QVERIFY(!decoded.isNull());
        QCOMPARE(decoded.size(), image.size());

        // Both sides are converted to one format before comparing, since the reader may choose
        // another layout than the source had. Grayscale16 is named separately because its depth is
        // only 16, yet ARGB32 would drop its low 8 bits and hide an error there.
        const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
        const QImage::Format common = deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32;
        QCOMPARE(decoded.convertToFormat(common), image.convertToFormat(common));

        // Each PNG row carries one filter byte before its pixels. The 1 by 1 picture gives 1 * (1
        // * 3 + 1) = 4 bytes, and the 600 by 400 grey one gives 400 * 601 = 240400.
        const qsizetype raw = image.height() * (qsizetype(image.width()) * bytesPerPixel + 1);
        QCOMPARE(inflatedImageData(png, raw).size(), raw);
    }

    void keepsTheColourProfile()
    {
        QImage image = picture({64, 64}, QImage::Format_RGB32);
        image.setColorSpace(QColorSpace::DisplayP3);
        const QImage decoded = decode(PngEncoder::encode(image));
        QCOMPARE(decoded.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    }

    void serialAndParallelAgree()
    {
        // A row takes 800 * 3 + 1 = 2401 bytes, so the picture has 1440600 raw bytes against
        // stripes of 100000. That is enough stripes for threads to finish out of order, and the
        // output must still match byte for byte.
        const QImage image = picture({800, 600}, QImage::Format_RGB32);
        const PngEncoder::Options parallel{.level = 6, .stripeBytes = 100000, .parallel = true};
        const PngEncoder::Options serial{.level = 6, .stripeBytes = 100000, .parallel = false};
        QCOMPARE(PngEncoder::encode(image, parallel), PngEncoder::encode(image, serial));
    }

    void nullImageGivesNothing() { QVERIFY(PngEncoder::encode(QImage()).isEmpty()); }

    // Rows are asked for only while few stripes wait to be written: the picture is never whole in memory.
    void rowsArriveAsTheOutputLeaves()
    {
        const QImage image = picture({256, 400}, QImage::Format_RGB888);
        PngEncoder::Layout layout;
        layout.width = image.width();
        layout.height = image.height();
        const size_t rowBytes = layout.rowBytes();
        const int rowsPerStripe = 10; // stripes of 10 rows
        // These counters are plain variables changed from both callbacks, so the test relies on
        // the encoder not running the two at the same time.
        int nextRow = 0;
        int maxAhead = 0;
        int idats = 0;
        QByteArray png;
        const PngEncoder::RowSource rows = [&](uint8_t* out, int first, int count) {
            // Rows must come in order, without gaps or repeats, and at most one stripe at a time.
            // Refusing makes write fail, which the check below reports.
            if (first != nextRow || count > rowsPerStripe)
                return false;
            for (int y = first; y < first + count; ++y, out += rowBytes)
                std::memcpy(out, image.constScanLine(y), rowBytes);
            nextRow += count;
            // Stripes requested but not yet begun in the output. Asking for row 50 when 2 IDAT
            // chunks have started gives 50 / 10 - 2 = 3.
            maxAhead = std::max(maxAhead, first / rowsPerStripe - idats);
            return true;
        };
        const PngEncoder::Sink sink = [&](const char* data, qsizetype size) {
            // Counts a chunk when its length and type arrive as one 8-byte write. The PNG
            // signature is 8 bytes too, but its last four differ from the type. If the encoder
            // joined the head with the data, the count would stay at 0.
            if (size == 8 && QByteArrayView(data + 4, 4) == "IDAT")
                ++idats;
            png.append(data, size);
            return true;
        };
        // With 768 bytes of pixels and the filter byte, ten rows make 10 * 769 = 7690 bytes, so
        // 400 rows should give 40 IDAT chunks.
        const PngEncoder::Options options{.stripeBytes = qsizetype(rowsPerStripe * (rowBytes + 1))};
        QVERIFY(PngEncoder::write(layout, rows, sink, options));
        QCOMPARE(nextRow, image.height());
        QCOMPARE(idats, image.height() / rowsPerStripe);
        QVERIFY2(maxAhead <= QThreadPool::globalInstance()->maxThreadCount(),
                 qPrintable(QString::number(maxAhead)));
        QCOMPARE(decode(png).convertToFormat(QImage::Format_RGB888), image);
    }

    // A source or a sink that stops ends the encoding at once: no more rows asked for, nothing more written.
    void stoppingEndsTheEncoding_data()
    {
        QTest::addColumn<bool>("sourceStops");
        QTest::newRow("source") << true;
        QTest::newRow("sink") << false;
    }

    void stoppingEndsTheEncoding()
    {
        QFETCH(bool, sourceStops);
        PngEncoder::Layout layout;
        layout.width = 64;
        layout.height = 1000;
        int calls = 0;
        // Counts calls to either callback after the stop, so row requests are included as well as
        // writes.
        int writesAfterStop = 0;
        bool stopped = false;
        const PngEncoder::RowSource rows = [&](uint8_t* out, int, int count) {
            if (stopped)
                ++writesAfterStop;
            std::memset(out, 7, size_t(count) * layout.rowBytes());
            // The third request both sets the flag and returns false, with most of the 1000 rows
            // still to come.
            if (sourceStops && ++calls == 3)
                stopped = true;
            return !stopped;
        };
        int idats = 0;
        const PngEncoder::Sink sink = [&](const char* data, qsizetype size) {
            if (stopped)
                ++writesAfterStop;
            // Stops at the head of the second IDAT chunk, so one whole stripe has already gone
            // out. That call has size 8, so the return below yields false for it.
            if (size == 8 && QByteArrayView(data + 4, 4) == "IDAT" && !sourceStops && ++idats == 2)
                stopped = true;
            return !stopped || size != 8;
        };
        // A row is 64 * 3 + 1 = 193 bytes, so a stripe holds 10 rows and a full run would take 100
        // stripes.
        QVERIFY(!PngEncoder::write(layout, rows, sink, {.stripeBytes = 10 * 193}));
        // Shows that write failed because of the planned stop and not for some earlier reason.
        QVERIFY(stopped);
        QCOMPARE(writesAfterStop, 0);
    }
};

// No GUI application is needed, as the tests only paint on and read QImage objects.
QTEST_GUILESS_MAIN(TestPngEncoder)
#include "test_png_encoder.moc"
