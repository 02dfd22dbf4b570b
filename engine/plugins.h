#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velvane {

// One group of file types offered by a file dialog.
struct FileTypeGroup
{
    QString label;
    QStringList extensions;
    QStringList uniformTypeIdentifiers;
};

// File and folder selection in the system's dialogs.
class FileSelector
{
public:
    virtual ~FileSelector() = default;
    // Chosen files in the dialog's order; empty when the user cancels.
    virtual QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> groups, bool multiple,
                                               QString confirmButtonText = {}) = 0;
    // The chosen folder; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> getDirectoryPath(QString confirmButtonText = {}) = 0;
};

class WindowManager;
class TrayIcon;
class ScreenInfo;

} // namespace velvane
