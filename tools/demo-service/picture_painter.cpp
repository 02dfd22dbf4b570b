/*
 * Paints a demo picture as an image and encodes it to bytes. paint() derives a seed and a base hue
 * from the picture, picks a motif from its category, lets that motif's function fill the canvas,
 * then lays a dark gradient, the title and a caption on top. The motif functions place things
 * mostly by fractions of width and height and draw their variation from one Dice, so the order of
 * dice calls is part of the result: adding or removing a call changes everything drawn after it.
 * encode() is a separate step that takes the finished image.
 */
#include "picture_painter.h"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <numbers>

namespace velvane::demo {

namespace {

enum class Motif { Mountains, Skyline, Space, Bokeh, Waves, Geometry };

// Matches category names exactly, including case. The "abstract" category alternates by index: odd
// ones get Bokeh, even ones Geometry. A name not listed here falls through to Geometry.
Motif motifFor(const DemoPicture& picture)
{
    const QString& c = picture.category;
    if (c == QLatin1String("nature"))
        return Motif::Mountains;
    if (c == QLatin1String("city") || c == QLatin1String("car"))
        return Motif::Skyline;
    if (c == QLatin1String("space"))
        return Motif::Space;
    if (c == QLatin1String("anime") || c == QLatin1String("girl"))
        return Motif::Bokeh;
    if (c == QLatin1String("animal") || c == QLatin1String("sport"))
        return Motif::Waves;
    if (c == QLatin1String("abstract"))
        return picture.index % 2 ? Motif::Bokeh : Motif::Geometry;
    return Motif::Geometry;
}

// A random source that depends only on the picture, so every size shows the same scene.
class Dice
{
public:
    explicit Dice(quint32 seed) : _rng(seed) {}
    double unit() { return _rng.generateDouble(); }
    // The result includes low but not high, because unit() stays below 1.
    double between(double low, double high) { return low + (high - low) * unit(); }
    // Gives 0 to n - 1, so n must be positive.
    int below(int n) { return int(_rng.bounded(n)); }

private:
    QRandomGenerator _rng;
};

// Callers add offsets to a hue freely, and this wraps the sum into one turn: 560 becomes 200, and
// -30 becomes 330. Saturation and value are clamped, but alpha is passed on as it is and must
// already lie between 0 and 1.
QColor hsv(double hue, double saturation, double value, double alpha = 1.0)
{
    hue = std::fmod(hue, 360.0);
    if (hue < 0)
        hue += 360.0;
    return QColor::fromHsvF(float(hue / 360.0), float(std::clamp(saturation, 0.0, 1.0)),
                            float(std::clamp(value, 0.0, 1.0)), float(alpha));
}

void paintSky(QPainter& p, const QRectF& area, double hue, bool night)
{
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    if (night) {
        // Night skies stay between blue and violet whatever the picture's hue.
        const double base = 215 + std::fmod(hue, 60.0);
        // With a hue of 130 the base is 215 + 10 = 225, so the three stops are 225, 245 and 285
        // degrees.
        sky.setColorAt(0.0, hsv(base, 0.8, 0.12));
        sky.setColorAt(0.6, hsv(base + 20, 0.7, 0.28));
        sky.setColorAt(1.0, hsv(base + 60, 0.6, 0.45));
    } else {
        sky.setColorAt(0.0, hsv(hue, 0.55, 0.95));
        sky.setColorAt(0.55, hsv(hue + 25, 0.45, 0.98));
        sky.setColorAt(1.0, hsv(hue + 50, 0.35, 1.0));
    }
    p.fillRect(area, sky);
}

// Draws a disc that is solid out to a quarter of the radius and then fades to nothing at the rim.
// It leaves the painter without a pen and with the glow as brush, so callers set their own before
// drawing more.
void paintGlow(QPainter& p, QPointF centre, double radius, const QColor& colour)
{
    QRadialGradient glow(centre, radius);
    QColor edge = colour;
    edge.setAlphaF(0);
    glow.setColorAt(0.0, colour);
    glow.setColorAt(0.25, colour);
    glow.setColorAt(1.0, edge);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
}

void paintMountains(QPainter& p, double w, double h, double hue, Dice& dice)
{
    paintSky(p, QRectF(0, 0, w, h), hue, false);
    paintGlow(p, QPointF(w * dice.between(0.2, 0.8), h * dice.between(0.18, 0.35)), h * 0.35,
              hsv(hue + 40, 0.25, 1.0, 0.9));
    // Layers go from far to near, each covering the foot of the one before. Their base lines sit
    // at 0.45, 0.58, 0.71 and 0.84 of the height, and nearer layers have more, flatter peaks and
    // darker colour.
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath ridge;
        const double base = h * (0.45 + 0.13 * layer);
        ridge.moveTo(0, h);
        ridge.lineTo(0, base);
        const int peaks = 5 + layer * 2;
        for (int i = 1; i <= peaks; ++i) {
            const double x = w * i / peaks;
            const double y = base - h * dice.between(0.04, 0.20) / (1 + layer * 0.4);
            // The peak is only the control point of the curve, so the ridge bends towards it
            // without reaching it.
            ridge.quadTo(x - w / peaks / 2, y, x, base - h * dice.between(0.0, 0.05));
        }
        ridge.lineTo(w, h);
        ridge.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(hsv(hue + 160 + layer * 8, 0.45 + layer * 0.1, 0.70 - layer * 0.15));
        p.drawPath(ridge);
    }
}

void paintSkyline(QPainter& p, double w, double h, double hue, Dice& dice)
{
    paintSky(p, QRectF(0, 0, w, h), hue, true);
    paintGlow(p, QPointF(w * dice.between(0.15, 0.85), h * 0.2), h * 0.12, hsv(hue + 40, 0.1, 1.0, 0.9));
    // Starting left of the edge leaves no gap there. Each building moves x on by at least 4.4 % of
    // the width, so the loop ends, and the last one may run past the right edge.
    double x = -w * 0.02;
    while (x < w) {
        const double bw = w * dice.between(0.04, 0.09);
        const double bh = h * dice.between(0.25, 0.65);
        const QRectF building(x, h - bh, bw, bh);
        p.setPen(Qt::NoPen);
        p.setBrush(hsv(235 + std::fmod(hue, 40.0), 0.45, dice.between(0.10, 0.20)));
        p.drawRect(building);
        // A window is one cell wide: 16 pixels at a width of 3840. The minimum of 3 keeps windows
        // visible on small pictures, where w / 240 would give 2 at a width of 480.
        const double cell = std::max(3.0, w / 240.0);
        p.setBrush(hsv(45, 0.6, 1.0, 0.85));
        for (double wy = building.top() + cell; wy < h - cell * 2; wy += cell * 2.5) {
            for (double wx = building.left() + cell; wx < building.right() - cell; wx += cell * 2) {
                // Each window position uses one draw whether it is lit or not; about a third are
                // lit.
                if (dice.unit() < 0.35)
                    p.drawRect(QRectF(wx, wy, cell, cell * 1.2));
            }
        }
        x += bw + w * 0.004;
    }
    QLinearGradient road(0, h * 0.9, 0, h);
    road.setColorAt(0, hsv(hue + 300, 0.8, 0.6, 0.0));
    road.setColorAt(1, hsv(hue + 300, 0.8, 0.9, 0.6));
    p.fillRect(QRectF(0, h * 0.9, w, h * 0.1), road);
}

void paintSpace(QPainter& p, double w, double h, double hue, Dice& dice)
{
    p.fillRect(QRectF(0, 0, w, h), hsv(hue + 230, 0.8, 0.07));
    for (int i = 0; i < 3; ++i)
        paintGlow(p, QPointF(w * dice.unit(), h * dice.unit()), h * dice.between(0.3, 0.6),
                  hsv(hue + i * 60, 0.8, 0.7, 0.35));
    p.setPen(Qt::NoPen);
    // Star size follows the height: the unit is 2.4 pixels at 2160, and 1 pixel at 900 or below.
    const double star = std::max(1.0, h / 900.0);
    for (int i = 0; i < 500; ++i) {
        p.setBrush(hsv(200, 0.1, 1.0, dice.between(0.3, 1.0)));
        const double r = star * dice.between(0.5, 1.8);
        p.drawEllipse(QPointF(w * dice.unit(), h * dice.unit()), r, r);
    }
    const QPointF centre(w * dice.between(0.3, 0.7), h * dice.between(0.4, 0.6));
    const double radius = h * dice.between(0.15, 0.25);
    // The light centre sits up and left of the body's middle. The far rim is about 1.57 radii from
    // it, so a gradient of 1.6 radii gets almost to its dark end there.
    QRadialGradient body(centre - QPointF(radius * 0.4, radius * 0.4), radius * 1.6);
    body.setColorAt(0, hsv(hue + 20, 0.5, 1.0));
    body.setColorAt(1, hsv(hue + 40, 0.9, 0.15));
    p.setBrush(body);
    p.drawEllipse(centre, radius, radius);
    // Without this the ring's ellipse would be filled with the body's gradient.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hsv(hue + 50, 0.3, 1.0, 0.7), radius * 0.06));
    p.drawEllipse(centre, radius * 1.8, radius * 0.35);
}

void paintBokeh(QPainter& p, double w, double h, double hue, Dice& dice)
{
    QLinearGradient back(0, 0, w, h);
    back.setColorAt(0, hsv(hue, 0.6, 0.45));
    back.setColorAt(1, hsv(hue + 70, 0.7, 0.85));
    p.fillRect(QRectF(0, 0, w, h), back);
    for (int i = 0; i < 40; ++i) {
        const double r = h * dice.between(0.03, 0.18);
        // The discs are translucent, so overlapping ones brighten each other. The hue offset can
        // be negative, which hsv() wraps.
        paintGlow(p, QPointF(w * dice.unit(), h * dice.unit()), r,
                  hsv(hue + dice.between(-40, 80), 0.4, 1.0, dice.between(0.2, 0.55)));
    }
}

void paintWaves(QPainter& p, double w, double h, double hue, Dice& dice)
{
    paintSky(p, QRectF(0, 0, w, h), hue + 180, false);
    // Bands go from back to front, their middle lines moving down from 0.35 to 0.89 of the height
    // while the colour darkens.
    for (int band = 0; band < 7; ++band) {
        QPainterPath wave;
        const double base = h * (0.35 + band * 0.09);
        const double amplitude = h * dice.between(0.02, 0.06);
        const double length = w * dice.between(0.3, 0.7);
        const double phase = dice.between(0, 2 * std::numbers::pi);
        wave.moveTo(0, h);
        // 64 straight pieces look smooth because even the shortest wave, 0.3 of the width, gets
        // about 19 of them.
        for (int i = 0; i <= 64; ++i) {
            const double x = w * i / 64.0;
            wave.lineTo(x, base + amplitude * std::sin(phase + 2 * std::numbers::pi * x / length));
        }
        wave.lineTo(w, h);
        wave.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(hsv(hue + 190 + band * 6, 0.55, 0.95 - band * 0.09, 0.85));
        p.drawPath(wave);
    }
}

void paintGeometry(QPainter& p, double w, double h, double hue, Dice& dice)
{
    QLinearGradient back(0, h, w, 0);
    back.setColorAt(0, hsv(hue + 200, 0.7, 0.25));
    back.setColorAt(1, hsv(hue + 260, 0.6, 0.55));
    p.fillRect(QRectF(0, 0, w, h), back);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 28; ++i) {
        const QPointF centre(w * dice.unit(), h * dice.unit());
        const double size = h * dice.between(0.08, 0.35);
        // below(4) gives 0 to 3, so shapes have three to six sides.
        const int sides = 3 + dice.below(4);
        const double turn = dice.between(0, 2 * std::numbers::pi);
        QPolygonF shape;
        for (int s = 0; s < sides; ++s) {
            const double angle = turn + 2 * std::numbers::pi * s / sides;
            // The corners lie evenly spaced on a circle, so size is the distance from centre to
            // corner, not the side length.
            shape << centre + QPointF(std::cos(angle), std::sin(angle)) * size;
        }
        p.setBrush(hsv(hue + dice.between(-30, 120), 0.65, 1.0, dice.between(0.15, 0.45)));
        p.drawPolygon(shape);
    }
}

} // namespace

QImage PicturePainter::paint(const DemoPicture& picture, QSize size)
{
    // The pixels start uninitialised. Each motif function therefore begins by filling the whole
    // area, and a new one has to do the same.
    QImage image(size, QImage::Format_RGB32);
    const double w = size.width();
    const double h = size.height();
    // The seed ignores the size. The unsigned arithmetic wraps, and since the multiplier is odd,
    // different indexes still get different seeds; index 0 gives 17.
    Dice dice(quint32(picture.index) * 2654435761u + 17u);
    // Index 10 in the category at position 2 gives 470 + 62 = 532, hence 172. A category missing
    // from the list counts as position -1, so the hue can be negative, which hsv() accepts.
    const double hue =
        std::fmod(picture.index * 47.0 + DemoCatalog::categories().indexOf(picture.category) * 31.0, 360.0);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (motifFor(picture)) {
    case Motif::Mountains:
        paintMountains(p, w, h, hue, dice);
        break;
    case Motif::Skyline:
        paintSkyline(p, w, h, hue, dice);
        break;
    case Motif::Space:
        paintSpace(p, w, h, hue, dice);
        break;
    case Motif::Bokeh:
        paintBokeh(p, w, h, hue, dice);
        break;
    case Motif::Waves:
        paintWaves(p, w, h, hue, dice);
        break;
    case Motif::Geometry:
        paintGeometry(p, w, h, hue, dice);
        break;
    }

    // Darken the lower edge so the title reads on any scene.
    QLinearGradient shade(0, h * 0.6, 0, h);
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 150));
    p.fillRect(QRectF(0, h * 0.6, w, h * 0.4), shade);

    QFont titleFont;
    titleFont.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    // A 1080-pixel-high picture gets a 77-pixel title; the minimum of 12 applies to small ones.
    titleFont.setPixelSize(std::max(12, int(h / 14)));
    titleFont.setWeight(QFont::DemiBold);
    p.setFont(titleFont);
    const QRectF titleBox(w * 0.05, h * 0.70, w * 0.9, h * 0.14);
    // The first pass is a translucent black shadow, shifted by about 3.7 pixels at a height of
    // 1080. It has to come before the white text that covers it.
    p.setPen(QColor(0, 0, 0, 120));
    p.drawText(titleBox.translated(h / 400 + 1, h / 400 + 1), Qt::AlignLeft | Qt::AlignBottom, picture.title);
    p.setPen(Qt::white);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignBottom, picture.title);

    // Copying the title font keeps its family list; only size and weight change.
    QFont captionFont = titleFont;
    captionFont.setPixelSize(std::max(9, int(h / 45)));
    captionFont.setWeight(QFont::Normal);
    p.setFont(captionFont);
    p.setPen(QColor(255, 255, 255, 200));
    const QString caption = QStringLiteral("VELVANE DEMO  ·  %1 × %2  ·  %3")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(QString::fromLatin1(picture.format.toUpper()));
    // The title is aligned to the bottom of its box at 0.84 of the height and the caption to the
    // top of this one at 0.86, so the two lines stay close at any size.
    p.drawText(QRectF(w * 0.05, h * 0.86, w * 0.9, h * 0.08), Qt::AlignLeft | Qt::AlignTop, caption);
    // Releases the image before it is returned; the painter would otherwise still be active on it
    // at that point.
    p.end();
    return image;
}

// The format name selects both the writer and the quality, and the comparison is exact: only
// "jpeg", "webp" and "png" get a quality here, others keep the writer's default.
QByteArray PicturePainter::encode(const QImage& image, const QByteArray& format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg")
        writer.setQuality(88);
    else if (format == "webp" || format == "png")
        writer.setQuality(80); // for PNG, zlib level 1: about 0.5 s and 3.4 MB at 3840 x 2160
    // Writing fails, for instance, when Qt has no plugin for the format. The empty result also
    // drops any bytes already written, so callers can test for emptiness alone.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace velvane::demo
