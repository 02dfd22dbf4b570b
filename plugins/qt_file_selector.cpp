/*
 * Asks the user for files or a folder through QFileDialog and hands the answer back from a
 * coroutine. Both requests set up a dialog and leave the waiting to runDialog(), which suspends
 * until the dialog reports that it is finished. A cancelled dialog is no error: it comes back as
 * an empty list or as no value.
 */
#include "plugins/qt_file_selector.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include <memory>

namespace velvane {

QStringList QtFileSelector::nameFilters(const QList<FileTypeGroup>& groups)
{
    // Keeps the order of the groups; the extensions jpg and png become "*.jpg" and "*.png", joined
    // by a space inside the brackets.
    QStringList filters;
    for (const FileTypeGroup& group : groups) {
        QStringList patterns;
        for (const QString& ext : group.extensions)
            patterns << QStringLiteral("*.") + ext;
        filters << group.label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

namespace {
// Pictures are imported from the user's picture folder, or from home where there is none.
QString picturesDirectory()
{
    // The empty check is needed because QDir takes an empty path for the current directory, which
    // would pass exists().
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath();
}

// Takes its own share of the dialog, so the dialog lives in the coroutine's frame until the files
// have been read from it.
QCoro::Task<QStringList> runDialog(std::shared_ptr<QFileDialog> dialog)
{
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    co_return result == QDialog::Accepted ? dialog->selectedFiles() : QStringList{};
}
} // namespace

QCoro::Task<QStringList> QtFileSelector::openFiles(QList<FileTypeGroup> groups, bool multiple,
                                                   QString confirmButtonText)
{
    // If the parent window has been destroyed, _parent is null and the dialog opens without a
    // parent.
    auto dialog = std::make_shared<QFileDialog>(_parent.data());
    dialog->setObjectName(QStringLiteral("openFilesDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters(groups));
    dialog->setDirectory(picturesDirectory());
    // An empty text keeps the label the dialog chooses itself.
    if (!confirmButtonText.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, confirmButtonText);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFileSelector::getDirectoryPath(QString confirmButtonText)
{
    auto dialog = std::make_shared<QFileDialog>(_parent.data());
    dialog->setObjectName(QStringLiteral("directoryDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (!confirmButtonText.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, confirmButtonText);
    const QStringList chosen = co_await runDialog(dialog);
    // first() needs a list that is not empty, so a cancelled dialog has to leave here.
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace velvane
