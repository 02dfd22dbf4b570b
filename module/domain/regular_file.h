#pragma once

#include <QFile>
#include <QString>

#include <memory>

namespace velvane {

// Opens `path` for reading only when it is a regular file (a symbolic link to one counts). A FIFO,
// socket or device named like a picture would block the opening thread or never end; those, and
// directories, fail with a FileSystemFailure without waiting. Safe on any thread.
std::unique_ptr<QFile> openRegularFile(const QString& path);

} // namespace velvane
