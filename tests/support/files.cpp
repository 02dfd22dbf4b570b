/*
 * Reads a file's raw bytes in one call, without newline translation.
 */
#include "tests/support/files.h"

#include <QFile>

namespace velvane::test {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace velvane::test
