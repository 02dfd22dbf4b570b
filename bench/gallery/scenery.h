#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace velvane::bench {

// A landscape-like picture (sky, sun, hills, water) that differs with `seed`.
QImage scenery(int seed, QSize size = {1920, 1080});
QByteArray jpeg(const QImage& image, int quality = 88);
// A Chinese title for picture `seed`.
QString sceneryTitle(int seed);

} // namespace velvane::bench
