// A damaged preferences file never locks the user out: it is kept aside byte for byte, the program
// starts with what can still be read from it, and the user is told where the copy is until they
// dismiss it.
#include "application/wallpaper_controller.h"
#include "data/library_store.h"
#include "data/preference_store.h"
#include "data/qorv_api.h"
#include "engine/engine.h"
#include "module/module.h"
#include "module/startup.h"
#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"
#include "tests/support/fake_plugins.h"
#include "tests/support/files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

const QString libraryKey = LibraryStore::documentKey;

// A library document of one record, as the library store writes it.
QString libraryDocument()
{
    const Wallpaper record(Wallpaper::idFor(QStringLiteral("https://pictures.example/a.jpg")),
                           QStringLiteral("https://pictures.example/a.jpg"), QStringLiteral("湖"),
                           QStringLiteral("在线壁纸"), 1920, 1080, std::nullopt, std::nullopt, true, false);
    const QJsonObject document{{QStringLiteral("items"), QJsonArray{record.toJson()}},
                               {QStringLiteral("cached"), QJsonArray()},
                               {QStringLiteral("settings"), QJsonObject()}};
    // The same text must come out on every call, since a recovered value is compared with the
    // result of a second call.
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

// "key":"value" as the preference file writes it.
QByteArray pair(const QString& key, const QString& value)
{
    // Serialising the strings as an array leaves quoting and escaping to Qt, which matters because
    // the library value is itself JSON full of quotes.
    const QByteArray array = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
    const QByteArray inner = array.mid(1, array.size() - 2); // "key","value"
    // The length of the quoted key is the comma's place. With key a and value b, the array of the
    // key alone takes 5 bytes, so comma is 3 and the result is "a":"b". Searching for a comma
    // could hit one inside the key.
    const qsizetype comma = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).size() - 2;
    return inner.left(comma) + ':' + inner.mid(comma + 1);
}

// Gives bare file names, so callers join them to the directory.
QStringList damagedCopies(const QDir& dir)
{
    return dir.entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
}

// False when the file cannot be opened or is written short. The file closes on return, so the
// bytes are there for the store to open.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// The first two tests drive FilePreferenceStore alone; the third runs the whole start-up with a
// loopback service and a fake window and tray, and follows the notice from the controller's state
// to the label on the page.
class TestDamagedPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test runs this after every data row, also when a check has ended the row early, so that
    // what module::main started is shut down before the next one.
    void cleanup() { module::shutdown(); }

    void damagedFileIsKeptAsideAndReadAsFarAsItGoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("keys");
        const QByteArray library = pair(libraryKey, libraryDocument());
        const QByteArray other = pair(QStringLiteral("other.key"), QStringLiteral("值"));
        const QStringList both{libraryKey, QStringLiteral("other.key")};
        // The value's one character takes three bytes in UTF-8, so dropping three bytes removes
        // the closing quote and leaves a broken character.
        QTest::newRow("cut short in the last value")
            << ('{' + library + ',' + other.left(other.size() - 3)) << QStringList{libraryKey};
        QTest::newRow("cut short in the library") << ('{' + other + ',' + library.left(library.size() / 2))
                                                  << QStringList{QStringLiteral("other.key")};
        // The explicit length is needed because the garbage starts with a zero byte, where a plain
        // C string would end.
        QTest::newRow("garbage between the values")
            << ('{' + other + QByteArray("\x00\xff\xfe]]{,:", 9) + ',' + library + '}') << both;
        // This one is valid JSON; it still counts as damaged because one value is not a string,
        // and the values on both sides of it must survive.
        QTest::newRow("a number among the values") << ('{' + library + ",\"count\":5," + other + '}') << both;
        QTest::newRow("not an object") << QByteArray("[\"a\",\"b\"]") << QStringList();
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10) << QStringList();
        // An empty file that exists counts as damaged too, and gets an empty copy.
        QTest::newRow("empty") << QByteArray() << QStringList();
    }
    void damagedFileIsKeptAsideAndReadAsFarAsItGoes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QVERIFY(writeAll(path, bytes));

        auto store = await(FilePreferenceStore::open(path));
        const QStringList copies = damagedCopies(QDir(dir.path()));
        QCOMPARE(copies.size(), 1);
        const QString copy = dir.filePath(copies.first());
        QCOMPARE(store->damagedCopy(), copy);
        QCOMPARE(readFile(copy), bytes);
        QVERIFY(!store->isReadOnly());
        const std::optional<QString> notice = store->takeNotice();
        QVERIFY(notice && notice->endsWith(QDir::toNativeSeparators(copy)));
        QVERIFY(!store->takeNotice()); // told once

        // Checks absence as well as presence: a key whose value was cut must not come back in
        // part.
        for (const QString& key : {libraryKey, QStringLiteral("other.key")})
            QCOMPARE(store->getString(key).has_value(), keys.contains(key));
        if (keys.contains(libraryKey))
            QCOMPARE(*store->getString(libraryKey), libraryDocument());

        // The next write replaces the damaged file with a whole one; the copy stays as it was.
        QVERIFY(await(store->setString(QStringLiteral("new.key"), QStringLiteral("v"))));
        const QJsonDocument written = QJsonDocument::fromJson(readFile(path));
        QVERIFY(written.isObject());
        QCOMPARE(written.object().value(QStringLiteral("new.key")).toString(), QStringLiteral("v"));
        // What was recovered must be carried into the new file along with the key being set.
        QCOMPARE(written.object().contains(libraryKey), keys.contains(libraryKey));
        QCOMPARE(readFile(copy), bytes);
        // Closing the store must not make a second copy.
        store.reset();
        QCOMPARE(damagedCopies(QDir(dir.path())).size(), 1);
    }

    // Something that is not a file where the preferences belong: the program starts with nothing
    // and writes nothing there.
    void unreadableFileOpensReadOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        // Makes the preference path itself a directory; its child shows at the end that nothing
        // was replaced.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        auto store = await(FilePreferenceStore::open(path));
        QVERIFY(store->isReadOnly());
        // A missing notice becomes an empty string, which fails the check instead of being
        // dereferenced.
        QVERIFY(store->takeNotice().value_or(QString()).endsWith(QDir::toNativeSeparators(path)));
        // The refused write must report false, and its value must not linger in memory either.
        QVERIFY(!await(store->setString(QStringLiteral("k"), QStringLiteral("v"))));
        QVERIFY(!store->getString(QStringLiteral("k")));
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
    }

    // The real start-up on a damaged file shows the interface, not the failure screen, with the
    // recovered library; the notice with the copy's place stands after the first online batch and
    // goes when the user dismisses it. A damaged library document is told the same way.
    void startupKeepsTheNoticeUntilDismissed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("libraryItems");
        QTest::addColumn<QString>("noticeStart");
        const QByteArray library = pair(libraryKey, libraryDocument());
        QTest::newRow("damaged preferences file")
            << ('{' + library + ",\"cut") << 1 << QStringLiteral("偏好设置文件已损坏");
        // Here the preferences file is whole and only the document inside one of its strings is
        // cut, so the damage shows only when the library itself is parsed, and no items load.
        QTest::newRow("damaged library document")
            << ('{' + pair(libraryKey, QStringLiteral("{\"items\":[")) + '}') << 0
            << QStringLiteral("本地记录读取失败，原始记录已保留。");
    }
    void startupKeepsTheNoticeUntilDismissed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, libraryItems);
        QFETCH(QString, noticeStart);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QVERIFY(writeAll(path, bytes));
        TestHttpServer server;
        server.route(QStringLiteral("/api.php"),
                     TestResponse::json(QByteArray(
                         "{\"code\":200,\"data\":[{\"url\":\"https://pictures.example/b.jpg\"}]}")));

        Engine engine;
        auto window = std::make_shared<FakeWindowManager>();
        engine.setWindowManager(window);
        engine.setTrayIcon(std::make_shared<FakeTrayIcon>());
        module::StartupOptions options;
        // The coroutine reads path through the closure, which options keeps alive until
        // module::main has finished.
        options.openPreferences = [path]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
            co_return co_await FilePreferenceStore::open(path);
        };
        options.libraryDirectory = dir.filePath(QStringLiteral("library"));
        options.trayIconPath = dir.filePath(QStringLiteral("app.png"));
        const QUrl endpoint = server.url(QStringLiteral("/api.php"));
        options.overrides.api = [endpoint] { return std::make_unique<QorvApi>(endpoint); };
        await(module::main(engine, options));
        QVERIFY(engine.rootWidget());
        QVERIFY(engine.rootWidget()->objectName() != QStringLiteral("startupFailure"));
        WallpaperController& controller = module::currentContainer()->wallpaperProvider();
        // The library arrives once the store has read it.
        QTRY_VERIFY(!controller.state().notice().isEmpty());
        QCOMPARE(controller.state().library().size(), libraryItems);
        QVERIFY2(controller.state().notice().startsWith(noticeStart),
                 qPrintable(controller.state().notice()));

        // The first batch arrives (the page would start the controller after its first frame).
        await(controller.initialize());
        QTRY_COMPARE(controller.state().items().size(), 1);
        QVERIFY(!controller.state().error());
        QVERIFY(controller.state().notice().startsWith(noticeStart));
        auto* text = engine.rootWidget()->findChild<QLabel*>(QStringLiteral("page.errorText"));
        auto* dismiss = engine.rootWidget()->findChild<QPushButton*>(QStringLiteral("page.dismissNotice"));
        // findChild() gives null when no widget has the name, so this stops the test before the
        // pointers are used.
        QVERIFY(text && dismiss);
        QCOMPARE(text->text(), controller.state().notice());
        // isVisibleTo() asks whether the label would show if the root did, so the result does not
        // depend on the fake window manager showing anything.
        QVERIFY(text->isVisibleTo(engine.rootWidget()));
        dismiss->click();
        // click() emits its signal at once, so no wait is needed here.
        QVERIFY(controller.state().notice().isEmpty());
        QVERIFY(!text->isVisibleTo(engine.rootWidget()));
    }
};

// The start-up test builds widgets, so it needs a full application object; the guiless main would
// not do.
QTEST_MAIN(TestDamagedPreferences)
#include "test_damaged_preferences.moc"
