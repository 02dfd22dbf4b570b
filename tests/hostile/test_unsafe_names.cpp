// Ids read back from the library document are not trusted as file names: one that is not of the
// program's own form never reaches a path, and every path the media code builds stays inside its
// directory.
#include "data/media_repository.h"
#include "domain/app_failure.h"
#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

// Encodes a genuine 64 × 48 picture in memory, used both as a served body and as a file on disk,
// so bad image data is never why an operation fails.
QByteArray pngBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every file under `root`, relative to it.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    // Without the Hidden flag a stray dotfile would go unnoticed. Directories are not listed, so
    // creating empty ones does not change the result.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, and the lists taken before and after an operation are
    // compared element by element.
    files.sort();
    return files;
}

} // namespace

class TestUnsafeNames : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        // Everything the repository writes lands under this home, so the whole tree can be listed.
        QVERIFY(_home.isValid());
        // Set before the test asks for a storage directory, because the standard paths are derived
        // from HOME on Unix.
        qputenv("HOME", QFile::encodeName(_home.path()));
        QStandardPaths::setTestModeEnabled(true);
    }

    // Six ids are each tried with both operations, giving twelve rows. The last id has 24
    // characters, 23 of them hexadecimal digits, so a check of length alone would let it through.
    void unsafeIdNeverReachesAPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("download");
        // QDir::filePath returns an absolute argument unchanged, so joining such an id to a
        // directory would drop that directory altogether.
        const QString absolute = QDir(_home.path()).filePath(QStringLiteral("outside/abs"));
        for (const bool download : {true, false}) {
            const char* operation = download ? "download" : "save a copy";
            QTest::addRow("%s: up and out", operation) << QStringLiteral("../../../outside/evil") << download;
            QTest::addRow("%s: one up", operation) << QStringLiteral("../evil") << download;
            QTest::addRow("%s: absolute", operation) << absolute << download;
            QTest::addRow("%s: below", operation) << QStringLiteral("sub/evil") << download;
            QTest::addRow("%s: empty", operation) << QString() << download;
            QTest::addRow("%s: id-sized with a dot", operation)
                << QStringLiteral("0123456789abcdef0123456.") << download;
        }
    }
    // Passes only if the operation throws the file system message, leaves the set of files as it
    // was and sends no request.
    void unsafeIdNeverReachesAPath()
    {
        QFETCH(QString, id);
        QFETCH(bool, download);
        TestHttpServer server;
        server.route(QStringLiteral("/a.png"), TestResponse::text(pngBytes(), 200, "image/png"));
        MediaRepository media(nullptr);
        const QString directory = await(media.storageDirectory());
        // Directories an escaping name would write into exist, so nothing but the check stops it.
        for (const QString& up : {QStringLiteral("../outside"), QStringLiteral("../../outside"),
                                  QStringLiteral("../../../outside"), QStringLiteral("sub")})
            QVERIFY(QDir(directory).mkpath(up));
        const QString source = _home.filePath(QStringLiteral("source.png"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pngBytes()) > 0);
        file.close();
        // Taken after the directories and source.png are in place, so any difference later comes
        // from the operation itself.
        const QStringList before = filesUnder(_home.path());

        // Holding the exception lets the checks run after the try block. A pointer that is still
        // null means that nothing was thrown, which fails the test.
        std::exception_ptr failure;
        try {
            if (download) {
                // The address is one the server really answers and no local file is given, which
                // leaves the id as the only obstacle to the download.
                const Wallpaper record(id, server.url(QStringLiteral("/a.png")).toString(),
                                       QStringLiteral("a"), QString(), 0, 0, std::nullopt, std::nullopt,
                                       false, false);
                await(media.materialize(record, {}, {}));
            } else {
                // Here the record points at an existing picture and states its true size, so again
                // only the id is out of order.
                const Wallpaper record(id, QStringLiteral("https://pictures.example/a.png"),
                                       QStringLiteral("a"), QString(), 64, 48, source, std::nullopt, false,
                                       false);
                await(media.export_(record, _home.filePath(QStringLiteral("Downloads/Wallpapers"))));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QCOMPARE(failureMessage(failure), QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。"));
        QCOMPARE(filesUnder(_home.path()), before);
        // For the download rows this shows that the refusal comes before any network traffic, not
        // after the bytes have arrived.
        QCOMPARE(server.requestCount(), 0);
    }

    // The program's own ids still work (the check is not in the way).
    void ownIdIsStillUsed()
    {
        // Follows a proper id through both steps: materialize returns a record with a local path,
        // and that returned record, not the original, is what export_ receives.
        TestHttpServer server;
        server.route(QStringLiteral("/a.png"), TestResponse::text(pngBytes(), 200, "image/png"));
        MediaRepository media(nullptr);
        const QString url = server.url(QStringLiteral("/a.png")).toString();
        const Wallpaper record(Wallpaper::idFor(url), url, QStringLiteral("a"), QString(), 0, 0, std::nullopt,
                               std::nullopt, false, false);
        const Wallpaper prepared = await(media.materialize(record, {}, {}));
        QVERIFY(QFileInfo(*prepared.localPath()).isFile());
        const Wallpaper copied = await(media.export_(prepared, _home.filePath(QStringLiteral("Downloads"))));
        // The exported name is built from the id, which is why its form matters: prefix, id, then
        // the suffix of the picture.
        QCOMPARE(QFileInfo(*copied.exportPath()).fileName(),
                 QStringLiteral("qorv_") + record.id() + QStringLiteral(".png"));
    }
};

// QImage and its PNG writer work without a GUI application, so the core application is enough
// here.
QTEST_GUILESS_MAIN(TestUnsafeNames)
#include "test_unsafe_names.moc"
