#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/settings_page.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_button.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

// Shows the app, lets the first load end and opens the settings view.
SettingsPage* openSettings(ScreensFixture& f, QSize size = QSize(1280, 840))
{
    f.app(size);
    // The QTRY macros leave with a bare `return;` on failure, which would not compile in a
    // function that returns a pointer, so they sit in a void lambda. A failure there ends just the
    // lambda: the helper still goes on and returns a page.
    [&] {
        QTRY_VERIFY(f.page().initializeCalled());
        QTRY_COMPARE(f.apiRequests(), 1);
        QTRY_VERIFY(!f.state().loading());
    }();
    // The page is fetched right after the change of view with no waiting, so this relies on
    // changeView building it before it returns.
    f.controller().changeView(LibraryView::settings);
    return f.page().settingsPage();
}

SwitchButton* switchNamed(ScreensFixture& f, const char* name)
{
    return f.find<SwitchButton>(QString::fromLatin1(name));
}

} // namespace

class TestScreensSettings : public QObject
{
    Q_OBJECT
private slots:
    void startupUnknownUntilRead();
    void startupUnavailable();
    void startupChangeWaitsForReadBack_data();
    void startupChangeWaitsForReadBack();
    void startupChangeFailure();
    void busyDisablesLongOperations();
    void rowsChangeSettings();
    void directoryChooser();
    void failuresQueueAsSnackBars();
    void licencePage();
    void formIsTopLeftAndAtMost760();
    void freshPageOnEveryVisit();
};

void TestScreensSettings::startupUnknownUntilRead()
{
    ScreensFixture f;
    f.loginItem->registered = true;
    // Must be closed before the page is opened: otherwise the read could finish first and the
    // unknown state would never be seen.
    f.loginItem->queryGate.closed = true;
    SettingsPage* page = openSettings(f);
    QVERIFY(page);
    auto* label = f.find<QLabel>(QStringLiteral("settings.startupLabel"));
    SwitchButton* startup = switchNamed(f, "settings.startup");
    QCOMPARE(label->text(), QStringLiteral("开机启动（系统状态不可用）"));
    QVERIFY(!startup->isEnabled());
    QVERIFY(!startup->isChecked());
    // The page has already asked by now and is merely waiting for the gate, so the count needs no
    // retry.
    QCOMPARE(f.loginItem->queries, 1);

    f.loginItem->queryGate.open();
    QTRY_COMPARE(label->text(), QStringLiteral("开机启动"));
    QVERIFY(startup->isEnabled());
    QVERIFY(startup->isChecked());
    // The optional keeps three cases apart: on, off and not known. The switch alone shows "off"
    // and "not known" both as unchecked.
    QCOMPARE(page->startupEnabled(), std::optional<bool>(true));
}

void TestScreensSettings::startupUnavailable()
{
    ScreensFixture f;
    f.loginItem->registered = std::nullopt;
    SettingsPage* page = openSettings(f);
    QTRY_COMPARE(f.loginItem->queries, 1);
    // The page looks the same before and after a failed read, so no change can be waited for. The
    // count of queries shows that the read was asked for; running the events gives its answer a
    // chance to arrive before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(f.find<QLabel>(QStringLiteral("settings.startupLabel"))->text(),
             QStringLiteral("开机启动（系统状态不可用）"));
    QVERIFY(!switchNamed(f, "settings.startup")->isEnabled());
    QVERIFY(!switchNamed(f, "settings.startup")->isChecked());
    QCOMPARE(page->startupEnabled(), std::nullopt);
    // A failed read is silent.
    QVERIFY(!f.page().snackBar()->isShowing());
}

void TestScreensSettings::startupChangeWaitsForReadBack_data()
{
    QTest::addColumn<bool>("systemFollows");
    QTest::newRow("registered") << true;
    // The system keeps its own state (a policy, say): the switch shows that, not the request.
    QTest::newRow("system refuses") << false;
}

// Follows one change through its two steps, the request and the read-back, by opening one gate at
// a time. Both data rows must look identical until the read-back ends; only then may the switch
// differ.
void TestScreensSettings::startupChangeWaitsForReadBack()
{
    QFETCH(bool, systemFollows);
    ScreensFixture f;
    // With changes ignored the request is still recorded in `changes`, but the next read reports
    // the old state.
    f.loginItem->ignoreChanges = !systemFollows;
    SettingsPage* page = openSettings(f);
    SwitchButton* startup = switchNamed(f, "settings.startup");
    QTRY_VERIFY(startup->isEnabled());
    QVERIFY(!startup->isChecked());
    QCOMPARE(f.loginItem->queries, 1);

    // Both gates are closed only now, after the page's first read has passed, and before the
    // click, so that neither step can slip through unobserved.
    f.loginItem->changeGate.closed = true;
    f.loginItem->queryGate.closed = true;
    click(startup);
    QVERIFY(page->startupChanging());
    QVERIFY(!startup->isEnabled());
    QVERIFY(!startup->isChecked());
    QCOMPARE(f.loginItem->changes, QList<bool>({true}));

    // The change is made; the switch still waits for the read-back and shows the old state.
    f.loginItem->changeGate.open();
    // The first query came from opening the page; the second shows that the change has ended and
    // the read-back has begun.
    QTRY_COMPARE(f.loginItem->queries, 2);
    QVERIFY(page->startupChanging());
    QVERIFY(!startup->isEnabled());
    QVERIFY(!startup->isChecked());

    f.loginItem->queryGate.open();
    QTRY_VERIFY(!page->startupChanging());
    QVERIFY(startup->isEnabled());
    // Row "registered" reads back true and the switch turns on; row "system refuses" reads back
    // false and it stays off. Neither counts as a failure, so no message follows.
    QCOMPARE(startup->isChecked(), systemFollows);
    QVERIFY(!f.page().snackBar()->isShowing());
}

void TestScreensSettings::startupChangeFailure()
{
    ScreensFixture f;
    SettingsPage* page = openSettings(f);
    SwitchButton* startup = switchNamed(f, "settings.startup");
    QTRY_VERIFY(startup->isEnabled());
    f.loginItem->changeFailure = QStringLiteral("无法更改开机启动。");
    click(startup);
    // startupChanging() is set within the click, so this cannot pass before the change has run.
    QTRY_VERIFY(!page->startupChanging());
    QCOMPARE(f.page().snackBar()->currentText(), QStringLiteral("无法更改开机启动。"));
    QVERIFY(startup->isEnabled());
    QVERIFY(!startup->isChecked());
}

void TestScreensSettings::busyDisablesLongOperations()
{
    ScreensFixture f;
    openSettings(f);
    // The startup switch stays disabled until the login item has been read; without this wait the
    // first loop below could fail on it.
    QTRY_VERIFY(switchNamed(f, "settings.startup")->isEnabled());
    const QStringList longOperations = {QStringLiteral("settings.fit"), QStringLiteral("settings.next"),
                                        QStringLiteral("settings.changeDirectory")};
    const QStringList others = {QStringLiteral("settings.dark"),
                                QStringLiteral("settings.closeToTray"),
                                QStringLiteral("settings.startup"),
                                QStringLiteral("settings.rotationEnabled"),
                                QStringLiteral("settings.rotationMinutes"),
                                QStringLiteral("settings.rotationRandom"),
                                QStringLiteral("settings.openDirectory"),
                                QStringLiteral("settings.website"),
                                QStringLiteral("settings.licenses")};
    // Checks that all twelve controls start out enabled, so that a disabled one further down can
    // be put down to the running operation.
    for (const QString& name : longOperations + others)
        QVERIFY2(f.find(name)->isEnabled(), qPrintable(name));

    // The picture stalls, so the operation stays busy until it is cancelled below and both loops
    // run in the middle of it.
    f.controller().useWallpaper(f.stalledPicture(QStringLiteral("slow")));
    QTRY_VERIFY(f.state().busy());
    for (const QString& name : longOperations)
        QVERIFY2(!f.find(name)->isEnabled(), qPrintable(name));
    for (const QString& name : others)
        QVERIFY2(f.find(name)->isEnabled(), qPrintable(name));
    f.controller().cancelOperation();
    QTRY_VERIFY(!f.state().busy());
    for (const QString& name : longOperations)
        QVERIFY2(f.find(name)->isEnabled(), qPrintable(name));
}

void TestScreensSettings::rowsChangeSettings()
{
    ScreensFixture f;
    openSettings(f);
    auto* fit = f.find<QComboBox>(QStringLiteral("settings.fit"));
    auto* interval = f.find<QComboBox>(QStringLiteral("settings.rotationMinutes"));
    auto items = [](QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts.append(box->itemText(i));
        return texts;
    };
    // The order matters as well as the texts: the signals below choose an entry by its index.
    QCOMPARE(items(fit), QStringList({QStringLiteral("填充"), QStringLiteral("适应"), QStringLiteral("拉伸"),
                                      QStringLiteral("居中")}));
    QCOMPARE(items(interval),
             QStringList({QStringLiteral("15 分钟"), QStringLiteral("30 分钟"), QStringLiteral("1 小时"),
                          QStringLiteral("6 小时"), QStringLiteral("每天")}));
    QCOMPARE(fit->currentText(), QStringLiteral("填充"));
    QCOMPARE(interval->currentText(), QStringLiteral("1 小时"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("settings.scope"))->text(), QStringLiteral("已下载与本地导入"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("settings.version"))->text(), QStringLiteral("Velvane  ·  1.0.0"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("settings.downloadDirectory"))->text(),
             f.state().settings().downloadDirectory());
    QVERIFY(!f.state().settings().downloadDirectory().isEmpty());

    // QComboBox emits activated when the user picks an entry, not when code sets the index, so the
    // signal is sent by hand. Index 2 is the third entry, stored as "stretch".
    emit fit->activated(2);
    QCOMPARE(f.state().settings().fit(), QStringLiteral("stretch"));
    // Index 3 is "6 小时", which is 6 * 60 = 360 minutes. Emitting the signal does not move the box
    // itself, so the text checked below shows that the box follows the state.
    emit interval->activated(3);
    QCOMPARE(f.state().settings().rotationMinutes(), 360);
    QCOMPARE(interval->currentText(), QStringLiteral("6 小时"));

    // A copy taken after the two changes above; the toggles are compared with it, so they do not
    // depend on the defaults.
    const AppSettings before = f.state().settings();
    click(switchNamed(f, "settings.closeToTray"));
    QCOMPARE(f.state().settings().closeToTray(), !before.closeToTray());
    click(switchNamed(f, "settings.rotationRandom"));
    QCOMPARE(f.state().settings().rotationRandom(), !before.rotationRandom());
    click(switchNamed(f, "settings.rotationEnabled"));
    QCOMPARE(f.state().settings().rotationEnabled(), true);
    QVERIFY(switchNamed(f, "settings.rotationEnabled")->isChecked());
    click(switchNamed(f, "settings.dark"));
    QCOMPARE(f.state().settings().dark(), true);
    QVERIFY(switchNamed(f, "settings.dark")->isChecked());
    // Each change kept the others.
    QCOMPARE(f.state().settings().fit(), QStringLiteral("stretch"));
    QCOMPARE(f.state().settings().rotationMinutes(), 360);
    // Saved in order, each once the switch has changed the state; under Wine a save takes a while.
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().settings().toJson(), f.state().settings().toJson(), 20000);
}

void TestScreensSettings::directoryChooser()
{
    ScreensFixture f;
    openSettings(f);
    const AppSettings before = f.state().settings();
    // Cancelled: nothing changes.
    click(f.find(QStringLiteral("settings.changeDirectory")));
    // No folder has been set in the fixture yet, which stands for a cancelled chooser. The
    // recorded button text proves that the chooser was asked, so the unchanged folder is not
    // merely a click that did nothing.
    QTRY_COMPARE(f.files->confirmTexts, QStringList({QStringLiteral("选择下载目录")}));
    QCoreApplication::processEvents();
    QCOMPARE(f.state().settings().downloadDirectory(), before.downloadDirectory());

    const QString chosen = f.harness.home() + QStringLiteral("/elsewhere");
    QDir().mkpath(chosen);
    f.files->chosen = chosen;
    click(f.find(QStringLiteral("settings.changeDirectory")));
    QTRY_COMPARE(f.state().settings().downloadDirectory(), chosen);
    QCOMPARE(f.state().settings().downloadDirectoryBookmark(), QString());
    QCOMPARE(f.find<QLabel>(QStringLiteral("settings.downloadDirectory"))->text(), chosen);
    QCOMPARE(f.state().settings().fit(), before.fit());
    QVERIFY(!f.page().snackBar()->isShowing());
}

void TestScreensSettings::failuresQueueAsSnackBars()
{
    ScreensFixture f;
    openSettings(f);
    SnackBar* bar = f.page().snackBar();
    // An existing directory and the website open without a word.
    click(f.find(QStringLiteral("settings.openDirectory")));
    click(f.find(QStringLiteral("settings.website")));
    drainEvents();
    QVERIFY(!bar->isShowing());

    // Fields left unset in the patch keep their value, so only the folder changes. It is never
    // created on disk, which makes opening it fail.
    AppSettings::Patch patch;
    patch.downloadDirectory = f.harness.home() + QStringLiteral("/gone");
    await(f.controller().updateSettings(f.state().settings().copyWith(patch)));
    click(f.find(QStringLiteral("settings.openDirectory")));
    QTRY_VERIFY(bar->isShowing());
    const QString first = bar->currentText();
    QVERIFY(!first.isEmpty());
    click(f.find(QStringLiteral("settings.openDirectory")));
    // The second failure has the same text, yet it is neither merged with the first nor shown in
    // its place. queued() holds the waiting messages without the one on display, hence 1 and not
    // 2.
    QTRY_COMPARE(bar->queued().size(), 1);
    QCOMPARE(bar->currentText(), first);
    QCOMPARE(bar->queued().first(), first);
}

void TestScreensSettings::licencePage()
{
    ScreensFixture f;
    openSettings(f);
    click(f.find(QStringLiteral("settings.licenses")));
    // Drawn inside the window over a scrim, like the preview.
    QWidget* dialog = nullptr;
    // The assignment is part of the condition, so the lookup is repeated on each try and `dialog`
    // is set once the wait succeeds.
    QTRY_VERIFY((dialog = f.find(QStringLiteral("licenseDialog"))) && dialog->isVisible());
    QVERIFY(!dialog->isWindow());
    QVERIFY(DialogHost::of(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Velvane"));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("licenseDialog.components"));
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    // The rows selected below rely on this order. Row 0 is not selected by the test: its text has
    // to be there from the start.
    QCOMPARE(names, QStringList({QStringLiteral("Qt"), QStringLiteral("QCoro"),
                                 QStringLiteral("libjpeg-turbo"), QStringLiteral("libdeflate"),
                                 QStringLiteral("Noto Sans CJK"), QStringLiteral("Material Icons")}));
    auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("licenseDialog.text"));
    QVERIFY(text->toPlainText().contains(QStringLiteral("LGPL")));
    list->setCurrentRow(1);
    QVERIFY(text->toPlainText().contains(QStringLiteral("MIT License")));
    list->setCurrentRow(2);
    QVERIFY(text->toPlainText().contains(
        QStringLiteral("based in part on the work of the Independent JPEG Group")));
    list->setCurrentRow(3);
    QVERIFY(text->toPlainText().contains(QStringLiteral("Eric Biggers")));
    list->setCurrentRow(4);
    QVERIFY(text->toPlainText().contains(QStringLiteral("SIL Open Font License")));
    list->setCurrentRow(5);
    QVERIFY(text->toPlainText().contains(QStringLiteral("Apache License")));
    // Becomes null when the dialog is destroyed, so the wait below proves that closing deletes it
    // rather than just hiding it.
    QPointer<QWidget> open(dialog);
    click(dialog->findChild<QPushButton*>(QStringLiteral("licenseDialog.close")));
    QTRY_VERIFY(!open);
}

void TestScreensSettings::formIsTopLeftAndAtMost760()
{
    ScreensFixture f;
    // Wide enough to leave free space beside the form and low enough that the form does not fit in
    // height.
    openSettings(f, QSize(1600, 700));
    QWidget* form = f.find(QStringLiteral("settings.form"));
    auto* scroll = f.find<QScrollArea>(QStringLiteral("settings.scroll"));
    QTRY_COMPARE(form->width(), SettingsPage::formWidth);
    QCOMPARE(form->mapTo(scroll->widget(), QPoint(0, 0)), QPoint(0, 0));
    // Without clear room to spare, a centred form could also end up at the left edge and the check
    // above would prove little.
    QVERIFY(scroll->width() > SettingsPage::formWidth + 100);
    // Taller than the window: it scrolls.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);

    // Now the window is too narrow for the full width: the form has to shrink and still start at
    // the top left.
    f.app().resize(1000, 700);
    QTRY_VERIFY(form->width() < SettingsPage::formWidth);
    QCOMPARE(form->mapTo(scroll->widget(), QPoint(0, 0)), QPoint(0, 0));
}

void TestScreensSettings::freshPageOnEveryVisit()
{
    ScreensFixture f;
    QPointer<SettingsPage> first = openSettings(f);
    QVERIFY(first);
    QTRY_COMPARE(f.loginItem->queries, 1);
    f.controller().changeView(LibraryView::favorites);
    // The page is out of reach as soon as the view changes, but the widget itself may be destroyed
    // a little later, hence the wait on the QPointer.
    QCOMPARE(f.page().settingsPage(), nullptr);
    QTRY_VERIFY(!first);
    f.controller().changeView(LibraryView::settings);
    QVERIFY(f.page().settingsPage());
    // A second query shows that the new page reads the system state again instead of reusing what
    // the first one knew.
    QTRY_COMPARE(f.loginItem->queries, 2);
}

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// at the end.
QTEST_MAIN(TestScreensSettings)
#include "test_screens_settings.moc"
