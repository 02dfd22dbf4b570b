// Pictures that are cheap to send and costly to show: thumbnails keep to a budget of their own,
// decode scaled where the format allows, and large decodes run one at a time.
#include "tests/hostile/alloc_meter.h"
#include "tests/hostile/uniform_png.h"
#include "ui/image_cache.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

struct Loaded
{
    int done = 0;
    QList<QImage> images;
};

} // namespace

class TestCostlyPictures : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Loads every path at once for a card and waits for all; returns the peak heap growth.
    qint64 loadAll(const QStringList& paths, Loaded& loaded)
    {
        ImageCache cache(_dir.filePath(QStringLiteral("cache")));
        const qint64 before = qint64(AllocMeter::current());
        AllocMeter::resetPeak();
        QList<ImageCache::TicketPtr> tickets;
        for (const QString& path : paths)
            tickets.append(cache.loadFile(path, 720, [&loaded](QImage image) {
                ++loaded.done;
                loaded.images.append(image);
            }));
        [[maybe_unused]] const bool all =
            QTest::qWaitFor([&] { return loaded.done == int(paths.size()); }, 60000);
        return loaded.done == int(paths.size()) ? qint64(AllocMeter::peak()) - before : -1;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(AllocMeter::active());
    }

    // A 16-bit picture of nearly 40,000,000 pixels is a few megabytes of file and 320 MB decoded
    // whole (PNG cannot decode scaled): for a card it is refused from its header.
    void oversizedDecodeIsRefusedFromTheHeader()
    {
        const QString path = _dir.filePath(QStringLiteral("deep.png"));
        writeFile(path, uniformPng(6324, 6324, 16, true));
        Loaded loaded;
        const qint64 peak = loadAll({path}, loaded);
        QVERIFY(peak >= 0);
        QVERIFY(loaded.images.first().isNull());
        QVERIFY2(peak < 16 * MiB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak / MiB)));
    }

    // A JPEG decodes scaled down while decoding: a 12-megapixel photo for a card costs a few MB.
    void scalableFormatDecodesSmall()
    {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG", 80));
        photo = QImage();
        const QString path = _dir.filePath(QStringLiteral("photo.jpg"));
        writeFile(path, bytes);
        Loaded loaded;
        const qint64 peak = loadAll({path}, loaded);
        QVERIFY(peak >= 0);
        QCOMPARE(loaded.images.first().size(), QSize(720, 540));
        QVERIFY2(peak < 24 * MiB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak / MiB)));
    }

    // Eight 16-bit PNGs of 4.3 megapixels (decoded whole, about 35 MB each) requested together are
    // all shown, one large decode at a time: the peak stays near one decode, not the pool's width.
    // (8-bit PNGs decode scaled and cost next to nothing.)
    void largeDecodesRunOneAtATime()
    {
        const QByteArray png = uniformPng(2400, 1800, 16, false);
        QStringList paths;
        for (int i = 0; i < 8; ++i) {
            paths.append(_dir.filePath(QStringLiteral("large%1.png").arg(i)));
            writeFile(paths.last(), png);
        }
        Loaded loaded;
        const qint64 peak = loadAll(paths, loaded);
        QVERIFY(peak >= 0);
        for (const QImage& image : std::as_const(loaded.images))
            QCOMPARE(image.size(), QSize(720, 540));
        QVERIFY2(peak < 60 * MiB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak / MiB)));
    }
};

QTEST_MAIN(TestCostlyPictures)
#include "test_costly_pictures.moc"
