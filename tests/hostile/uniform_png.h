#pragma once

#include <QByteArray>

namespace velvane::test {

// A valid PNG of `width` × `height` pixels, every sample zero, built directly (no raw image in
// memory): a few megabytes of file for tens of millions of pixels. `bitDepth` 8 or 16; RGBA when
// `alpha`, else RGB.
QByteArray uniformPng(int width, int height, int bitDepth, bool alpha);

} // namespace velvane::test
