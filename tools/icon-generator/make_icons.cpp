// Draws the Velvane icon: a teal tile holding a small landscape, a warm sun over two white peaks
// whose valley forms a "V". Each size is drawn on its own so the small ones stay crisp.
//
//   velvane-icon-generator <output directory> <size>...   writes velvane-<size>.png

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Small sizes use the whole square; large ones keep the usual margin of desktop icons.
    const qreal margin = size >= 48 ? size * 0.06 : size >= 24 ? size * 0.03 : 0.0;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const qreal w = tile.width();
    const qreal h = tile.height();
    auto at = [&](qreal x, qreal y) { return QPointF(tile.left() + x * w, tile.top() + y * h); };

    QPainterPath shape;
    shape.addRoundedRect(tile, w * 0.22, h * 0.22);

    if (size >= 48) {
        // A soft shadow under the tile.
        QPainterPath shadow;
        shadow.addRoundedRect(tile.translated(0, size * 0.015), w * 0.22, h * 0.22);
        p.fillPath(shadow, QColor(0, 0, 0, 45));
    }

    p.setClipPath(shape);
    QLinearGradient sky(tile.topLeft(), tile.bottomRight());
    sky.setColorAt(0.0, QColor(0x3D, 0xC2, 0xA8));
    sky.setColorAt(0.55, QColor(0x11, 0x7D, 0x71));
    sky.setColorAt(1.0, QColor(0x0A, 0x4E, 0x4A));
    p.fillRect(tile, sky);

    // The sun with its glow.
    const QPointF sun = at(0.70, 0.30);
    const qreal sunRadius = w * 0.115;
    QRadialGradient glow(sun, sunRadius * 2.6);
    glow.setColorAt(0.0, QColor(255, 220, 140, 150));
    glow.setColorAt(1.0, QColor(255, 220, 140, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(sun, sunRadius * 2.6, sunRadius * 2.6);
    p.setBrush(QColor(0xFF, 0xD5, 0x80));
    p.drawEllipse(sun, sunRadius, sunRadius);

    // A far ridge, translucent.
    QPainterPath ridge;
    ridge.moveTo(at(0.0, 0.70));
    ridge.lineTo(at(0.18, 0.56));
    ridge.lineTo(at(0.36, 0.66));
    ridge.lineTo(at(0.60, 0.50));
    ridge.lineTo(at(0.84, 0.62));
    ridge.lineTo(at(1.0, 0.56));
    ridge.lineTo(at(1.0, 1.0));
    ridge.lineTo(at(0.0, 1.0));
    ridge.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawPath(ridge);

    // Two near peaks; the valley between them is the "V".
    QPainterPath peaks;
    peaks.moveTo(at(-0.02, 0.92));
    peaks.lineTo(at(0.26, 0.50));
    peaks.lineTo(at(0.50, 0.84));
    peaks.lineTo(at(0.74, 0.46));
    peaks.lineTo(at(1.02, 0.90));
    peaks.lineTo(at(1.02, 1.02));
    peaks.lineTo(at(-0.02, 1.02));
    peaks.closeSubpath();
    QLinearGradient snow(at(0.5, 0.46), at(0.5, 1.0));
    snow.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    snow.setColorAt(1.0, QColor(0xD4, 0xF2, 0xEB));
    p.setBrush(snow);
    p.drawPath(peaks);

    // Light from the upper left on the tile.
    QLinearGradient sheen(tile.topLeft(), at(0.0, 0.55));
    sheen.setColorAt(0.0, QColor(255, 255, 255, 46));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(tile, sheen);

    p.setClipping(false);
    if (size >= 32) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 60), qMax(1.0, size / 128.0)));
        const qreal inset = p.pen().widthF() / 2;
        p.drawRoundedRect(tile.adjusted(inset, inset, -inset, -inset), w * 0.22 - inset, h * 0.22 - inset);
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: velvane-icon-generator <output directory> <size>...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        if (size <= 0)
            return 2;
        if (!draw(size).save(out.filePath(QStringLiteral("velvane-%1.png").arg(size))))
            return 1;
    }
    return 0;
}
