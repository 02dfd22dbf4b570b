#pragma once

#include <QFileDevice>
#include <QString>

namespace velvane {

// Writes what `file` buffered and waits until it is on the disk.
bool flushToDisk(QFileDevice& file);

// Makes renames in `directory` last across a power loss. Best effort: a rename is atomic either way.
void syncDirectory(const QString& directory);

// A write cut short by a crash leaves QSaveFile's temporary sibling ("name.AbC123") behind; removes
// those of the file at `path`. Only for files one process owns.
void removeStaleTemporaries(const QString& path);

} // namespace velvane
