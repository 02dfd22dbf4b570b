#pragma once

#include <QByteArray>
#include <QString>

namespace velvane::test {

// The whole content of the file at `path`; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace velvane::test
