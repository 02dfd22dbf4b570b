#include "domain/regular_file.h"

#include "domain/app_failure.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velvane {

std::unique_ptr<QFile> openRegularFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    // Not blocking: opening a FIFO for reading would otherwise wait for a writer. What was opened is
    // then checked, so a file swapped for something else after a check by name is still caught.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemFailure(QStringLiteral("Opening"), path,
                                QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw FileSystemFailure(QStringLiteral("Opening"), path, QStringLiteral("not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemFailure(QStringLiteral("Opening"), path, file->errorString());
    }
#else
    if (!QFileInfo(path).isFile())
        throw FileSystemFailure(QStringLiteral("Opening"), path, QStringLiteral("not a regular file"));
    if (!file->open(QIODevice::ReadOnly))
        throw FileSystemFailure(QStringLiteral("Opening"), path, file->errorString());
#endif
    return file;
}

} // namespace velvane
