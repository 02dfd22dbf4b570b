#pragma once

#include "demo_catalog.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace velvane::demo {

// Paints the demo pictures: a gradient sky and a motif chosen by category (mountains, skyline, space,
// bokeh, waves, geometry), with the title written on it. The same picture and size always give the
// same pixels. Safe to use from worker threads.
class PicturePainter
{
public:
    static QImage paint(const DemoPicture& picture, QSize size);
    // The picture encoded in its format; empty when encoding failed.
    static QByteArray encode(const QImage& image, const QByteArray& format);
};

} // namespace velvane::demo
