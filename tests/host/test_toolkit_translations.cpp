// The toolkit's own texts (standard buttons, the file dialog, text field menus) read Chinese.

#include "host/toolkit_translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace velvane;

class TestToolkitTranslations : public QObject
{
    Q_OBJECT
private slots:
    void standardTextsReadChinese()
    {
        // The widgets below take their texts as they are built, so the translations are installed
        // first.
        QVERIFY2(installToolkitTranslations(), "qtbase_zh_CN.qm not found: run scripts/deps");

        QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("打开"));
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

        // The toolkit's own file dialog, where the desktop offers none.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // These object names are internal to Qt's dialog and may change with it, so a missing
        // label fails here before its text is read.
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        // Any text other than the English source passes, so the translation's exact wording is
        // left open.
        QVERIFY2(lookIn->text() != QLatin1String("Look in:"), qPrintable(lookIn->text()));
        auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
        QVERIFY(fileName);
        QVERIFY2(fileName->text() != QLatin1String("File &name:"), qPrintable(fileName->text()));

        // A text field's context menu.
        QLineEdit field;
        // The caller owns this menu. Declared after the field, it is also destroyed before it.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList entries;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                entries << action->text();
        // The entry may carry a mnemonic and a shortcut around the word, so the check searches for
        // it instead of comparing whole texts.
        QVERIFY2(!entries.join(u' ').contains(QLatin1String("Copy")), qPrintable(entries.join(u' ')));
    }
};

QTEST_MAIN(TestToolkitTranslations)
#include "test_toolkit_translations.moc"
