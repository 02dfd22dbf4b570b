// Special files named like pictures (a FIFO above all, whose opening blocks until someone writes)
// are unreadable: nothing opens them, and an import that meets one goes on to the end.
#include "data/media_repository.h"
#include "tests/module/controller_harness.h"
#include "tests/support/await.h"
#include "ui/image_cache.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace velvane;
using namespace velvane::test;

namespace {

// Both operations on a media repository must fail with exactly this text, so a timeout or any
// other failure shows up as a mismatch.
const QString fileSystemMessage = QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。");

// Flattens the outcome of a task into one comparable string: "ok" when it finishes, otherwise the
// text of whatever it threw.
template <typename T> QString messageOf(QCoro::Task<T> task)
{
    try {
        // The ten second limit turns a task that never finishes into a failed comparison instead
        // of a hung test.
        await(std::move(task), std::chrono::seconds(10));
    } catch (const std::runtime_error& timeout) {
        // Caught ahead of the general handler so that a std::runtime_error keeps its own text and
        // is not translated by failureMessage.
        return QString::fromUtf8(timeout.what());
    } catch (...) {
        return failureMessage(std::current_exception());
    }
    return QStringLiteral("ok");
}

} // namespace

class TestSpecialFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _fifo;

private slots:
    void initTestCase()
    {
#ifndef Q_OS_UNIX
        QSKIP("FIFOs are a POSIX thing");
#else
        QStandardPaths::setTestModeEnabled(true);
        _fifo = _dir.filePath(QStringLiteral("trap.png"));
        // Mode 0600 lets the owner read and write, so permission bits cannot be the reason the
        // file counts as unreadable.
        QCOMPARE(::mkfifo(QFile::encodeName(_fifo).constData(), 0600), 0);
#endif
    }

    void fifoIsUnreadable()
    {
        MediaRepository media(nullptr);
        QCOMPARE(messageOf(media.importFile(_fifo, {})), fileSystemMessage);
        const Wallpaper prepared = Wallpaper(Wallpaper::idFor(_fifo), QString(), QStringLiteral("trap"),
                                             QStringLiteral("本地"), 1, 1, _fifo, std::nullopt, false, true);
        QCOMPARE(messageOf(media.export_(prepared, _dir.filePath(QStringLiteral("copies")))),
                 fileSystemMessage);

        ImageCache cache(_dir.filePath(QStringLiteral("cache")));
        bool done = false;
        // Starts as a real 1 × 1 image, so the null check at the end passes only if the callback
        // delivered a null one.
        QImage shown(1, 1, QImage::Format_RGB32);
        auto ticket = cache.loadFile(_fifo, 720, [&](QImage image) {
            done = true;
            shown = image;
        });
        QTRY_VERIFY(done);
        QVERIFY(shown.isNull());
    }

    // The import reads the pictures around the FIFO, tells it as unreadable, and ends.
    void importOverAFifoEnds()
    {
        ControllerHarness h;
        const QString good = h.writePicture(QStringLiteral("good.png"));
        // The FIFO comes first in the list, with the good picture behind it.
        h.files->files = {_fifo, good};
        WallpaperController& c = h.controller();
        await(c.importImages(), std::chrono::seconds(10));
        QVERIFY(!h.state().busy());
        QCOMPARE(h.state().message(), QStringLiteral("已导入 1 张，1 张无法读取。"));
        // The message check above returns on a mismatch, so first() is not reached when the import
        // reported something else.
        QCOMPARE(h.state().library().first().id(), Wallpaper::idFor(good));
    }
};

QTEST_MAIN(TestSpecialFiles)
#include "test_special_files.moc"
