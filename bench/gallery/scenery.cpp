/*
 * Paints synthetic landscapes, encodes them as JPEG and titles them, all from small integers, so
 * no picture files are needed. One generator seeded from the number supplies the draws in
 * sequence: hue, dusk, sun, hills, water. Adding or moving a draw therefore changes what later
 * steps paint for the same seed. Painting runs from back to front, each step covering part of the
 * one before.
 */
#include "scenery.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>

namespace velvane::bench {

namespace {

// A random walk of 49 points from the left edge to the right, closed along the bottom so that
// filling it covers everything below the line.
QPainterPath ridge(QRandomGenerator& random, QSizeF size, double base, double roughness)
{
    QPainterPath path;
    path.moveTo(0, size.height());
    double y = base;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const double x = size.width() * i / steps;
        y += (random.generateDouble() - 0.5) * roughness;
        // Keeps the walk from drifting away: with base 486 and roughness 54 (first layer at height
        // 1080), a step is at most 27 and y stays within 351 to 621.
        y = std::clamp(y, base - roughness * 2.5, base + roughness * 2.5);
        path.lineTo(x, y);
    }
    path.lineTo(size.width(), size.height());
    path.closeSubpath();
    return path;
}

} // namespace

QImage scenery(int seed, QSize size)
{
    // Unsigned arithmetic wraps, so large seeds cannot overflow.
    QRandomGenerator random(quint32(seed) * 2654435761u + 17);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    const int hue = int(random.bounded(360));
    const bool dusk = random.bounded(3) == 0;

    QLinearGradient sky(0, 0, 0, h * 0.75);
    sky.setColorAt(0, QColor::fromHsv(hue, dusk ? 120 : 90, dusk ? 90 : 225));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, dusk ? 150 : 50, dusk ? 235 : 250));
    // A new QImage holds uninitialised pixels, so this fill has to cover the whole picture first.
    painter.fillRect(image.rect(), sky);

    const QPointF sun(w * (0.2 + 0.6 * random.generateDouble()), h * (0.22 + 0.25 * random.generateDouble()));
    QRadialGradient glow(sun, h * 0.35);
    glow.setColorAt(0, QColor(255, 244, 214, 220));
    glow.setColorAt(0.12, QColor(255, 236, 190, 170));
    glow.setColorAt(1, QColor(255, 236, 190, 0));
    painter.fillRect(image.rect(), glow);

    const int layers = 4;
    // Nearer hills start lower, and are smoother and darker: bases run from 45% to 78% of the
    // height. At dusk the last layer's value would be 200 - 135 - 60 = 5, which the floor raises
    // to 30.
    for (int i = 0; i < layers; ++i) {
        const double base = h * (0.45 + 0.11 * i);
        const QColor color = QColor::fromHsv((hue + 160 + i * 12) % 360, 60 + i * 25,
                                             std::max(30, 200 - i * 45 - (dusk ? 60 : 0)));
        painter.fillPath(ridge(random, QSizeF(w, h), base, h * (0.05 - i * 0.008)), color);
    }
    if (random.bounded(2) == 0) {
        // Still water with the sky in it.
        QLinearGradient water(0, h * 0.82, 0, h);
        water.setColorAt(0, QColor::fromHsv((hue + 40) % 360, 70, dusk ? 150 : 210));
        water.setColorAt(1, QColor::fromHsv(hue, 110, dusk ? 70 : 150));
        painter.fillRect(QRectF(0, h * 0.82, w, h * 0.18), water);
    }
    painter.end();
    return image;
}

QByteArray jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    // The buffer writes into `bytes` through this pointer, so `bytes` must outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// Needs a seed of at least 0. Seeds 0 to 11 give a bare title; 14 gives the title at index 2
// followed by " 14", which keeps repeats distinct.
QString sceneryTitle(int seed)
{
    static const QStringList places{
        QStringLiteral("晨雾山谷"), QStringLiteral("海岸线"),   QStringLiteral("落日湖畔"),
        QStringLiteral("高原草甸"), QStringLiteral("松林远山"), QStringLiteral("静水倒影"),
        QStringLiteral("秋日丘陵"), QStringLiteral("雪线之上"), QStringLiteral("薄暮峡湾"),
        QStringLiteral("云海日出"), QStringLiteral("碧空群峰"), QStringLiteral("黄昏原野")};
    return places.at(seed % places.size()) +
           (seed >= places.size() ? QStringLiteral(" ") + QString::number(seed) : QString());
}

} // namespace velvane::bench
