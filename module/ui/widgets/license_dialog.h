#pragma once

#include <QList>
#include <QWidget>

#include <utility>

class QListWidget;
class QPlainTextEdit;

namespace velvane {

class DialogHost;

// The licence page, drawn inside the window over a dimmed scrim like the preview: titled
// "Velvane", the components the program is built from on the left (Qt, QCoro, Noto Sans CJK,
// Material Icons) and the chosen one's licence text on the right, read from licenseDirectory().
//
// objectNames: "licenseDialog" (this), "licenseDialog.components", "licenseDialog.text",
// "licenseDialog.close".
class LicenseDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize maximumSize() { return {860, 620}; }

    // Opens the licence page over the window of `over`.
    static DialogHost* open(QWidget* over);

    explicit LicenseDialog(QWidget* parent = nullptr);

    // data/licenses beside the program (or in the source tree of a development build).
    static QString licenseDirectory();
    // The components listed, with their file names in licenseDirectory().
    static QList<std::pair<QString, QString>> licensedComponents();

private:
    QListWidget* _components;
    QPlainTextEdit* _text;
};

} // namespace velvane
