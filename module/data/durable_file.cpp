/*
 * Helpers that make file writes last through a crash and clear what an interrupted one left
 * behind.
 */
#include "data/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace velvane {

bool flushToDisk(QFileDevice& file)
{
    // Qt's own buffer has to reach the system first: fsync() and _commit() only cover what was
    // handed over.
    if (!file.flush())
        return false;
#if defined(Q_OS_UNIX)
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return true;
#endif
}

void syncDirectory(const QString& directory)
{
#if defined(Q_OS_UNIX)
    // A rename is recorded in the directory, so the directory itself is synced; failure is
    // ignored.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(directory);
#endif
}

void removeStaleTemporaries(const QString& path)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    if (!dir.exists())
        return;
    // The wildcard below is wider than this: for "a.json" it also lists "a.json.bak", which the
    // pattern spares, while "a.json.Xy12Zq" matches.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QStringList names =
        dir.entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        if (pattern.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
}

} // namespace velvane
