/*
 * Shows a list of components beside the licence text of the selected one, in a panel that
 * DialogHost places over the window. The constructor reads every licence file up front and keeps
 * each text in its list item, so changing the selection does not touch the disk.
 */
#include "ui/widgets/license_dialog.h"

#include "ui/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialog_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velvane {

DialogHost* LicenseDialog::open(QWidget* over)
{
    // The panel starts without a parent because the host takes it over and deletes it on closing.
    // With fill on, its size follows the window and the maximum, not the length of the text.
    return DialogHost::open(over, new LicenseDialog, maximumSize(), true, 24);
}

QList<std::pair<QString, QString>> LicenseDialog::licensedComponents()
{
    // Display name first, then the file name inside licenseDirectory(). The list keeps this order,
    // and the first entry is the one shown on opening.
    return {
        {QStringLiteral("Qt"), QStringLiteral("qt.txt")},
        {QStringLiteral("QCoro"), QStringLiteral("qcoro.txt")},
        {QStringLiteral("libjpeg-turbo"), QStringLiteral("libjpeg-turbo.txt")},
        {QStringLiteral("libdeflate"), QStringLiteral("libdeflate.txt")},
        {QStringLiteral("Noto Sans CJK"), QStringLiteral("noto-cjk.txt")},
        {QStringLiteral("Material Icons"), QStringLiteral("material-icons.txt")},
    };
}

QString LicenseDialog::licenseDirectory()
{
    // The folder beside the executable wins. If no candidate exists this path is still returned,
    // so the missing-text message can name it.
    QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/licenses");
    if (QDir(installed).exists())
        return installed;
#ifdef VELVANE_SOURCE_DATA_DIR
    // The macro must expand to a quoted string, as it is joined with the literal after it at
    // compile time.
    QString source = QStringLiteral(VELVANE_SOURCE_DATA_DIR "/licenses");
    if (QDir(source).exists())
        return source;
#endif
    return installed;
}

LicenseDialog::LicenseDialog(QWidget* parent)
    : QWidget(parent), _components(new QListWidget(this)), _text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("licenseDialog"));
    setWindowTitle(QStringLiteral("Velvane"));
    setAccessibleName(QStringLiteral("开源许可"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Velvane"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTheme::font(22, QFont::Bold));
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("1.0.0 · 开源组件许可"), this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setProperty("tone", QStringLiteral("variant"));
    layout->addWidget(subtitle);

    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    _components->setObjectName(QStringLiteral("licenseDialog.components"));
    _components->setProperty("surface", QStringLiteral("choices"));
    _components->setFixedWidth(200);
    _components->setFrameShape(QFrame::NoFrame);
    _text->setObjectName(QStringLiteral("licenseDialog.text"));
    _text->setReadOnly(true);
    _text->setFrameShape(QFrame::NoFrame);
    _text->setFont(AppTheme::font(12));
    const QString directory = licenseDirectory();
    for (const auto& [name, file] : licensedComponents()) {
        QFile source(directory + QLatin1Char('/') + file);
        QString licence;
        // A file that cannot be opened still gets its row, showing the path that was tried.
        if (source.open(QIODevice::ReadOnly))
            licence = QString::fromUtf8(source.readAll());
        else
            licence = QStringLiteral("许可文本缺失：") + QDir::toNativeSeparators(source.fileName());
        auto* item = new QListWidgetItem(name, _components);
        item->setData(Qt::UserRole, licence);
        item->setSizeHint(QSize(180, 44));
    }
    // The item is null when no row is current, and the text view is then emptied.
    connect(_components, &QListWidget::currentItemChanged, _text, [this](QListWidgetItem* item) {
        _text->setPlainText(item ? item->data(Qt::UserRole).toString() : QString());
    });
    // Has to follow the connect: this selection change is what fills the text view for the first
    // time.
    _components->setCurrentRow(0);
    body->addWidget(_components);
    body->addWidget(_text, 1);
    layout->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close =
        makeButton(ButtonLook::text, QStringLiteral("licenseDialog.close"), QStringLiteral("关闭"), {}, this);
    // The host is looked up on the click because the panel is built before its host exists.
    // Outside a host the button does nothing.
    connect(close, &QPushButton::clicked, this, [this] {
        if (DialogHost* host = DialogHost::of(this))
            host->reject();
    });
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

} // namespace velvane
