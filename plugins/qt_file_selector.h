#pragma once

#include "engine/plugins.h"

#include <QPointer>
#include <QWidget>

namespace velvane {

// File and folder dialogs over QFileDialog, opened window-modal without a nested event loop.
class QtFileSelector final : public FileSelector
{
public:
    explicit QtFileSelector(QWidget* parentWindow = nullptr) : _parent(parentWindow) {}

    QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> groups, bool multiple,
                                       QString confirmButtonText) override;
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString confirmButtonText) override;

    // Name filter text for the groups, e.g. "Images (*.jpg *.png)".
    static QStringList nameFilters(const QList<FileTypeGroup>& groups);

private:
    QPointer<QWidget> _parent;
};

} // namespace velvane
