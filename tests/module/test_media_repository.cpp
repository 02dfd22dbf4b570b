/*
 * Runs MediaRepository against real files and a loopback HTTP server, checking how pictures become
 * PNGs in the media directory, how copies are exported and how download folders are chosen. The
 * helpers in the anonymous namespace build the input bytes and records. A test writes or serves
 * these bytes, awaits the repository's coroutine, then compares the returned record, the failure
 * text and the whole listing of the media directory. initTestCase has to redirect the platform
 * folders first, because init deletes them before each test and data row and then builds a new
 * repository. Slots ending in `_data` supply the rows for the slot they are named after.
 */
#include "data/media_repository.h"
#include "data/png_encoder.h"
#include "domain/image_decoding.h"
#include "engine/plugins.h"
#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"
#include "tests/support/files.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace velvane;
using velvane::test::await;
using velvane::test::readFile;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

namespace {

// Tests tell kinds of failure apart by these full texts, which messageOf obtains from the program,
// so a reworded message has to be changed here as well.
const QString tooLargeMessage = QStringLiteral("图片超过 40 MB，请选择较小的图片。");
const QString tooManyPixelsMessage = QStringLiteral("图片像素过大，请选择 4000 万像素以内的图片。");
const QString lostMessage = QStringLiteral("本地图片已丢失，请重新导入。");
const QString notPreparedMessage = QStringLiteral("图片尚未准备完成。");
const QString generalMessage = QStringLiteral("操作未完成，请重试。");
const QString fileSystemMessage = QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。");
const QString cancelledMessage = QStringLiteral("操作已取消。");

// A repeatable picture without transparency. The ellipse starts at a quarter of each side and
// covers half of it: for 40 x 30 its rectangle begins at (10, 7) and measures 20 x 15. Its outline
// has the painter's default black pen, so the picture also contains pixels whose channels are 0.
QImage scene(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(230, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(17, 125, 113));
    painter.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    return image;
}

// Encodes in memory with Qt's own writers, which keeps the input independent of the program's PNG
// encoder. The function returns a value, so it cannot use the QVERIFY macros; a missing format
// plugin stops the whole run with a message instead.
QByteArray encoded(const QImage& image, const char* format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write a %s test picture: %s", format, qPrintable(writer.errorString()));
    return buffer.data();
}

// The parent directory must exist already; older content is replaced. The check macros return from
// this function alone, so after a failed write the test is marked as failed but the caller still
// goes on to its next line.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// PNG stores its numbers with the highest byte first: 8001 is 0x1f41 and becomes 00 00 1f 41.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The signature, the header chunk and the start of a data chunk: enough for the size, nothing to decode.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // Thirteen bytes of header data: the two sizes, then 8 bits per channel, colour type 2 (RGB)
    // and three zero bytes for compression, filter and interlacing. The literal needs its explicit
    // length 5 because it would otherwise end at the first zero byte.
    const QByteArray data = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray chunk = QByteArray("IHDR") + data;
    // CRC-32 of type and data, computed here to keep the test independent of the writer under test.
    quint32 c = 0xffffffffu;
    // One bit per inner round: `0u - (c & 1u)` is all ones when the lowest bit is set and 0
    // otherwise, so the polynomial is mixed in without a branch.
    for (char ch : chunk) {
        // The cast matters where char is signed: a height of 5000 is 0x1388, and its byte 0x88
        // would otherwise be extended with ones and spoil the upper bits of the checksum.
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    // The checksum is inverted at the end, as PNG requires, and covers type and data but not the
    // length before them. The data chunk announces 1000 bytes while 16 follow, so a reader that
    // went past the header would fail with another message than the pixel limit's.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(quint32(data.size())) + chunk + be32(~c) + be32(1000) +
           QByteArray("IDAT") + QByteArray(16, '\0');
}

// A GIF of two frames, red then blue, over a two-colour table. The pixels go out as 3-bit LZW codes
// with a clear code before every two of them, so the code width never grows.
QByteArray twoFrameGif(QSize size)
{
    // GIF sizes are 16-bit with the lowest byte first, so 300 (0x012c) becomes 2c 01. Larger sizes
    // than 65535 do not fit.
    const auto le16 = [](int value) {
        QByteArray bytes(2, Qt::Uninitialized);
        qToLittleEndian(quint16(value), bytes.data());
        return bytes;
    };
    // In 800000, the top bit of the first byte says that a global colour table follows, and its
    // low bits 0 mean two entries. The other two bytes are the background index and the aspect
    // ratio.
    QByteArray gif = QByteArray("GIF89a") + le16(size.width()) + le16(size.height()) +
                     QByteArray::fromHex("800000"   // a global table of two colours
                                         "ff0000"   // 0: red
                                         "0000ff"); // 1: blue
    // Both frames cover the full picture in a single colour, so one pixel is enough to tell which
    // frame was decoded.
    for (int colour : {0, 1}) {
        // A tenth of a second per frame; the frame at 0,0 with its size, no table of its own, LZW codes
        // from 2 bits.
        gif += QByteArray::fromHex("21f904000a000000"
                                   "2c00000000") +
               le16(size.width()) + le16(size.height()) + QByteArray::fromHex("0002");
        // `bits` collects codes from the lowest bit upwards and `count` says how many bits are
        // waiting. For the blue frame the codes 4, 1, 1 give 4 + 8 + 64 = 0x4c: eight bits go out
        // as one byte and the ninth waits for the next code.
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        const auto put = [&](int code) {
            bits |= quint32(code) << count;
            for (count += 3; count >= 8; count -= 8, bits >>= 8)
                data += char(bits & 0xff);
        };
        // Each round writes two pixels, so the number of pixels has to be even: 40 x 30 gives 1200
        // pixels in 600 rounds.
        for (int pixel = 0; pixel < size.width() * size.height(); pixel += 2) {
            // With 2-bit colours the codes 0 to 3 stand for colours, 4 clears the decoder's table
            // and 5 ends the data, which is why a code starts out 3 bits wide.
            put(4);
            put(colour);
            put(colour);
        }
        // The end code rarely fills the last byte, so the rest is flushed with zero bits above it.
        // For 1200 pixels there are 600 x 9 + 3 = 5403 bits: 675 full bytes and one more for the
        // last 3 bits.
        put(5);
        if (count > 0)
            data += char(bits & 0xff);
        // GIF data travels in blocks of at most 255 bytes, each led by its length. The 676 bytes
        // of a 40 x 30 frame are split into 255, 255 and 166.
        for (qsizetype at = 0; at < data.size(); at += 255)
            gif += char(std::min<qsizetype>(255, data.size() - at)) + data.mid(at, 255);
        // An empty block ends the frame's data; without it the next frame would be read as more
        // pixels. The final `;` outside the loop ends the file.
        gif += '\0';
    }
    return gif + ';';
}

// The scene with fine noise on it: detail that chroma subsampling and smooth upsampling change.
QImage photo(QSize size)
{
    QImage image = scene(size);
    // The fixed start value gives the same noise in each run, so a failing comparison can be
    // repeated.
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y) {
        // Treating a row as QRgb values relies on scene() returning a 32-bit format.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so `d` runs from -8 to 7. Green moves against red,
            // which changes the hue and not just the brightness: 7 gives red +7, green -7, blue
            // +3. The clamping is needed at the black outline of the ellipse, where red 0 with -8
            // would go below 0.
            const int d = int(state >> 28) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + d, 255), qBound(0, qGreen(p) - d, 255),
                           qBound(0, qBlue(p) + d / 2, 255));
        }
    }
    return image;
}

// A picture from tests/module/pictures.
QByteArray picture(const char* name)
{
    // The directory is a string literal defined by the build and joined to the slash at compile
    // time. A missing picture ends the run, since an empty array would look like a decoding error
    // in the repository.
    QFile file(QStringLiteral(VELVANE_TEST_PICTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no test picture %s", name);
    return file.readAll();
}

// Looks at the content because several tests use files with a misleading suffix or none. The image
// is null when Qt cannot decode the file, so callers can also use it to confirm that an input is
// broken.
QImage decodedFile(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QString messageOf(const std::exception_ptr& failure)
{
    return failureMessage(failure);
}

// Runs `task` and returns what it threw (null when it succeeded).
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    // await consumes the task, hence the move, and rethrows what the coroutine threw.
    // current_exception keeps that exception alive after the handler ends, so callers can read its
    // message or rethrow it to look at its type.
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// The state of a picture before its download: the id is derived from the address, the size is 0 x
// 0 and there is no local path.
Wallpaper onlineRecord(const QUrl& url)
{
    const QString address = url.toString();
    return Wallpaper(Wallpaper::idFor(address), address, QStringLiteral("t"), QStringLiteral("QORV"), 0, 0,
                     std::nullopt, std::nullopt, false, false);
}

// The program's own id for a label: only ids of that form are used as file names.
QString idOf(const QString& label)
{
    // Short labels keep the tests readable but may not pass as ids, so an expected file name has
    // to go through this function too, not just the record.
    return Wallpaper::isSafeId(label) ? label : Wallpaper::idFor(label);
}

// The address lies under the reserved `.invalid` domain, which does not resolve, so a test that
// downloaded by mistake would fail instead of reaching a real host.
Wallpaper recordWithId(const QString& label)
{
    return Wallpaper(idOf(label), QStringLiteral("https://example.invalid/p.jpg"), QString(),
                     QStringLiteral("QORV"), 0, 0, std::nullopt, std::nullopt, false, false);
}

// Stands in for the system's file dialog: it keeps the arguments of the last call for the test to
// inspect and hands back a prepared answer.
class FakeFileSelector final : public FileSelector
{
public:
    QStringList answer;
    QList<FileTypeGroup> groups;
    std::optional<bool> multiple;
    // Starts with a visible text because the expected argument is an empty string; with an empty
    // start value the comparison would pass even if the argument had not been handed over.
    // `multiple` is optional for the same reason.
    QString confirm = QStringLiteral("unset");

    // `answer` has to outlive the call, since the test compares the repository's result with it
    // afterwards.
    QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> g, bool m, QString c) override
    {
        groups = g;
        multiple = m;
        confirm = c;
        co_return QStringList(answer); // QCoro moves from a co_returned lvalue
    }
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString) override { co_return std::nullopt; }
};

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around each test and data row. The tests
// therefore share nothing but the paths and the temporary home. `_home` is the first member and so
// is destroyed last, after the repository that works inside it.
class TestMediaRepository : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Where the repository is expected to put its PNGs. The tests build this path themselves and
    // use it both to plant files and to look for leftovers.
    QString _media;
    // The parent of the default `Wallpapers` folder, not that folder itself.
    QString _downloads;
    QString _work; // the user's own files
    std::unique_ptr<MediaRepository> _repo;

    // Compared as a whole, the listing also reveals a forgotten `.part` or `.tmp` file, which a
    // check for one name would miss. Directories count as well, and a media directory that does
    // not exist gives the same empty list as an empty one.
    QStringList mediaFiles() const
    {
        return QDir(_media).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        // Every platform folder of this run lives in the temporary home.
        qputenv("HOME", _home.path().toUtf8());
        // The environment and test mode must both be in place before the standard locations are
        // asked for below, because the answers depend on them.
        qputenv("XDG_CONFIG_HOME", (_home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (_home.path() + QStringLiteral("/.local/share")).toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        _media = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                     .filePath(QStringLiteral("wallpapers"));
#ifdef Q_OS_WIN
        // Windows takes its folders from the user's profile, whatever HOME says: the media directory is
        // in test mode's own area, and the download folder is made in the temporary home.
        _downloads = _home.filePath(QStringLiteral("Downloads"));
        // init deletes the media directory with everything in it, so the run must stop here if the
        // path is not in test mode's area.
        QVERIFY(_media.contains(QLatin1String("/qttest/")));
#else
        _downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // These checks protect the user's own folders: init removes both directories recursively,
        // and a failure here keeps the tests from starting.
        QVERIFY(_media.startsWith(_home.path()));
        QVERIFY(_downloads.startsWith(_home.path()));
#endif
        _work = _home.filePath(QStringLiteral("work"));
    }

    void init()
    {
        // The directories themselves go, not just their content, so that tests can show the
        // repository creating them. A test that plants a file in the media directory has to make
        // that directory first.
        QDir(_media).removeRecursively();
        QDir(_downloads).removeRecursively();
        QDir(_work).removeRecursively();
        // writeFile does not create directories, so the work folder is made again here.
        QVERIFY(QDir().mkpath(_work));
        // No file selector is given; selectImagesAsksForSeveralPictures relies on that for its
        // last check.
        _repo = std::make_unique<MediaRepository>(nullptr);
#ifdef Q_OS_WIN
        // Without this the repository would use the profile's real download folder on Windows,
        // where the environment set in initTestCase has no effect on it.
        _repo->setDownloadsParent(_downloads);
#endif
    }

    void cleanup()
    {
        // Ends the repository while its directories still exist; the next init removes them.
        _repo.reset();
    }

    void storageDirectoryIsCreated()
    {
        // init has just removed the directory, so finding it afterwards proves that the call made
        // it. Both paths are cleaned before comparing, so the style of separators does not matter.
        const QString dir = await(_repo->storageDirectory());
        QCOMPARE(QDir::cleanPath(dir), QDir::cleanPath(_media));
        QVERIFY(QFileInfo(dir).isDir());
    }

    // Fixes the limits a stalled download runs into: 15 seconds to connect and 40 to receive.
    // Sending has no limit, which is an unset value and not a zero.
    void clientTimeouts()
    {
        const HttpTimeouts& t = _repo->http().timeouts();
        QCOMPARE(t.connect, std::optional(std::chrono::milliseconds(15000)));
        QCOMPARE(t.receive, std::optional(std::chrono::milliseconds(40000)));
        QVERIFY(!t.send);
    }

    // ----- normalisation -------------------------------------------------------------------------------

    void normalizeWritesAPngOfTheSourceSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        // Two different odd sides, so swapped or rounded sizes would show in the result.
        const QImage image = scene({321, 123});
        QTest::newRow("jpeg") << encoded(image, "jpeg") << QStringLiteral("a.jpg");
        QTest::newRow("webp") << encoded(image, "webp") << QStringLiteral("a.webp");
        QTest::newRow("bmp") << encoded(image, "bmp") << QStringLiteral("a.bmp");
        QTest::newRow("png") << encoded(image, "png") << QStringLiteral("a.png");
        // The name does not decide the format.
        QTest::newRow("jpeg named .png") << encoded(image, "jpeg") << QStringLiteral("b.png");
        QTest::newRow("png without extension") << encoded(image, "png") << QStringLiteral("picture");
    }

    void normalizeWritesAPngOfTheSourceSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        const QString source = QDir(_work).filePath(fileName);
        writeFile(source, bytes);

        // The record passed in must stay as it was: normalize returns a new one with path and size
        // filled in, while id and address carry over.
        const Wallpaper before = recordWithId(QStringLiteral("0123456789abcdef01234567"));
        const Wallpaper after = await(_repo->normalize(before, source, std::make_shared<CancelToken>()));

        const QString target = QDir(_media).filePath(before.id() + QStringLiteral(".png"));
        // Records keep paths in the platform's own notation, so on Windows the expected path needs
        // backslashes.
        QCOMPARE(after.localPath(), std::optional<QString>(QDir::toNativeSeparators(target)));
        QCOMPARE(after.width(), 321);
        QCOMPARE(after.height(), 123);
        QCOMPARE(after.id(), before.id());
        QCOMPARE(after.url(), before.url());
        QVERIFY(!before.localPath());

        // The signature contains no zero byte, so the plain literal is compared in full length.
        QVERIFY(readFile(target).startsWith("\x89PNG\r\n\x1a\n"));
        QImageReader reader(target);
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.read().size(), QSize(321, 123));
        QCOMPARE(mediaFiles(), QStringList{before.id() + QStringLiteral(".png")});
        QCOMPARE(readFile(source), bytes); // the given file is only read
    }

    // The PNG holds exactly the pixels (and the colour profile) Qt's reader gives for the source, whichever
    // way it was decoded: JPEG row by row, anything else whole.
    void normalizeKeepsThePixels_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Neither 333 nor 217 is a multiple of 8, so the JPEG's last blocks in each direction are
        // partly outside the picture. With halved chroma the last column and row also share their
        // colour sample with nothing.
        const QImage odd = photo({333, 217});
        // `odd` turned into JPEG by ImageMagick's convert -quality 85, with -sampling-factor 2x2, 2x1 or
        // 1x1; 2x2 -interlace Plane; -colorspace Gray; -colorspace CMYK.
        QTest::newRow("jpeg 4:2:0, odd size") << picture("jpeg-420-odd.jpg");
        QTest::newRow("jpeg 4:2:2") << picture("jpeg-422.jpg");
        QTest::newRow("jpeg 4:4:4") << picture("jpeg-444.jpg");
        QTest::newRow("jpeg progressive") << picture("jpeg-progressive.jpg");
        QTest::newRow("jpeg grey") << picture("jpeg-grey.jpg");
        QTest::newRow("jpeg cmyk (decoded whole)") << picture("jpeg-cmyk.jpg");
        // 1200 x 900 RGB rows are more than one stripe.
        QTest::newRow("jpeg over a stripe boundary") << encoded(photo({1200, 900}), "jpeg");
        // Setting the colour space attaches the profile and leaves the pixel values alone. The
        // writers embed it in the file, and the test then expects the same profile in the
        // resulting PNG.
        QImage p3 = photo({160, 90});
        p3.setColorSpace(QColorSpace::DisplayP3);
        QTest::newRow("jpeg with a colour profile") << encoded(p3, "jpeg");
        QTest::newRow("png with a colour profile") << encoded(p3, "png");
        QTest::newRow("png 8-bit") << encoded(odd, "png");
        QTest::newRow("png 16-bit") << encoded(odd.convertToFormat(QImage::Format_RGBX64), "png");
        QTest::newRow("png grey") << encoded(odd.convertToFormat(QImage::Format_Grayscale8), "png");
        QImage alpha = odd.convertToFormat(QImage::Format_ARGB32);
        // Opacity rises from left to right: column 0 gets 0, and column 332 gets 332 * 255 / 333 =
        // 254. The old alpha is masked out first, because the converted picture is fully opaque
        // and OR alone could not lower it.
        for (int y = 0; y < alpha.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(alpha.scanLine(y));
            for (int x = 0; x < alpha.width(); ++x)
                line[x] = (line[x] & 0x00ffffffu) | (quint32(x * 255 / alpha.width()) << 24);
        }
        QTest::newRow("png alpha") << encoded(alpha, "png");
        QTest::newRow("webp") << encoded(odd, "webp");
        QTest::newRow("bmp") << encoded(odd, "bmp");
    }

    void normalizeKeepsThePixels()
    {
        QFETCH(QByteArray, bytes);
        const QString source = QDir(_work).filePath(QStringLiteral("picture"));
        writeFile(source, bytes);
        // The reference is Qt's decoding of the file and not the picture it was made from, since
        // JPEG is lossy and the original pixels cannot come back.
        const QImage expected = decodedFile(source);
        QVERIFY(!expected.isNull());

        const Wallpaper after =
            await(_repo->normalize(recordWithId(QStringLiteral("pixels")), source, nullptr));
        QImageReader reader(*after.localPath());
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage png = reader.read();
        QCOMPARE(png.size(), expected.size());
        QCOMPARE(png.colorSpace(), expected.colorSpace());
        QCOMPARE(png.hasAlphaChannel(), expected.hasAlphaChannel());
        // Decoders choose different memory layouts for the same picture, for example grey or
        // 32-bit RGB. Converting both sides to 16 bits per channel compares values instead of
        // layouts and loses nothing from 8-bit sources.
        QCOMPARE(png.convertToFormat(QImage::Format_RGBA64), expected.convertToFormat(QImage::Format_RGBA64));
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("pixels")) + QStringLiteral(".png")});
    }

    // A JPEG whose error shows only after its last row (a second frame header before the end): the PNG
    // was partly written by then, and neither it nor its temporary file stays.
    // A large picture decoded whole waits for the process's one turn at large decodes (which the gallery's
    // decodes take too), so two such pictures are never in memory at once.
    void largeWholeDecodeWaitsForItsTurn()
    {
        // BMP is a format the repository decodes whole, and six million pixels make this one large
        // enough to need the turn.
        const QString source = QDir(_work).filePath(QStringLiteral("large.bmp"));
        writeFile(source, encoded(scene({3000, 2000}), "bmp"));
        // The turn is taken before normalize starts, so the decode must queue behind it.
        auto held = std::make_unique<LargeDecodeTurn>();
        QCoro::Task<Wallpaper> normalizing =
            _repo->normalize(recordWithId(QStringLiteral("turn")), source, nullptr);
        // The count becomes 1 only once the repository's work has reached the decode, so the test
        // keeps the event loop running until then.
        QTRY_COMPARE(LargeDecodeTurn::waiting(), 1);
        // Has to come before the await, as the task cannot finish while the test itself holds the
        // turn.
        held.reset();
        QCOMPARE(await(std::move(normalizing)).width(), 3000);
        QCOMPARE(LargeDecodeTurn::waiting(), 0);
    }

    void failureAfterTheFirstStripesLeavesNothing()
    {
        // Large enough for several stripes, so part of the PNG has been written by the time the
        // error appears.
        QByteArray jpeg = encoded(photo({2000, 1200}), "jpeg");
        // FF C0 marks the frame header of a baseline JPEG. Its length field follows, highest byte
        // first, and counts itself but not the marker. For three colour channels it is 17, so 17 +
        // 2 = 19 bytes are copied.
        const qsizetype frame = jpeg.indexOf(QByteArrayView("\xFF\xC0", 2));
        QVERIFY(frame > 0);
        const int length = (quint8(jpeg.at(frame + 2)) << 8) | quint8(jpeg.at(frame + 3));
        // The last two bytes are the end marker. Inserting before them puts the second header
        // behind the complete pixel data.
        jpeg.insert(jpeg.size() - 2, jpeg.mid(frame, length + 2));
        const QString source = QDir(_work).filePath(QStringLiteral("twice.jpg"));
        writeFile(source, jpeg);
        QVERIFY(decodedFile(source).isNull()); // Qt's reader refuses it too

        QVERIFY(QDir().mkpath(_media));
        const QString target = QDir(_media).filePath(idOf(QStringLiteral("twice")) + QStringLiteral(".png"));
        // An earlier PNG under the same id shows that the result goes to a temporary file first: a
        // failed run may not touch what is already there.
        writeFile(target, "old");
        const auto failure =
            failureOf(_repo->normalize(recordWithId(QStringLiteral("twice")), source, nullptr));
        QCOMPARE(messageOf(failure), generalMessage);
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("twice")) + QStringLiteral(".png")});
        QCOMPARE(readFile(target), QByteArray("old"));
    }

    void normalizeKeepsOnlyTheFirstFrame()
    {
        const QString source = QDir(_work).filePath(QStringLiteral("anim.gif"));
        writeFile(source, twoFrameGif({40, 30}));
        // Each read() moves on by one frame, so the second call returns blue. Without this check
        // the test would also pass on a GIF that holds a single frame.
        QImageReader frames(source);
        frames.read();
        QCOMPARE(QColor(frames.read().pixel(20, 15)), QColor(Qt::blue)); // a second frame to leave out
        const Wallpaper after =
            await(_repo->normalize(recordWithId(QStringLiteral("anim")), source, nullptr));
        const QImage frame = decodedFile(*after.localPath());
        QCOMPARE(frame.size(), QSize(40, 30));
        QCOMPARE(QColor(frame.pixel(20, 15)), QColor(Qt::red));
    }

    void normalizeAppliesTheCameraOrientation()
    {
        // A landscape JPEG whose EXIF orientation (6: turn right) makes it portrait.
        QByteArray jpeg = encoded(scene({60, 20}), "jpeg");
        // The 34 bytes include the length field itself: 2 + 6 + 8 + 2 + 12 + 4. In the entry, tag
        // 0x0112 has type 3 (16-bit), count 1 and value 6, lowest byte first as the TIFF header
        // declares.
        const QByteArray exif = QByteArray::fromHex("ffe10022"                 // APP1, 34 bytes
                                                    "457869660000"             // "Exif\0\0"
                                                    "49492a0008000000"         // little-endian TIFF, IFD at 8
                                                    "0100"                     // one entry
                                                    "120103000100000006000000" // Orientation = 6
                                                    "00000000");
        // Position 2 is directly behind the start marker, ahead of the other segments.
        jpeg.insert(2, exif);
        const QString source = QDir(_work).filePath(QStringLiteral("rotated.jpg"));
        writeFile(source, jpeg);
        const Wallpaper after = await(_repo->normalize(recordWithId(QStringLiteral("rot")), source, nullptr));
        // The record must give the size after turning, and the check below shows that the PNG's
        // pixels were turned too, not merely marked.
        QCOMPARE(QSize(after.width(), after.height()), QSize(20, 60));
        QCOMPARE(decodedFile(*after.localPath()).size(), QSize(20, 60));
    }

    void pixelLimitIsInclusive()
    {
        // 8000 x 5000 is exactly the limit and decodes (the default allocation limit would refuse it).
        const QString accepted = QDir(_work).filePath(QStringLiteral("limit.png"));
        // 8000 x 5000 is 40,000,000 pixels, and at four bytes each the image takes 160 MB.
        QImage big(8000, 5000, QImage::Format_RGB32);
        big.fill(QColor(17, 125, 113));
        writeFile(accepted, PngEncoder::encode(big));
        // Frees those 160 MB before the repository decodes the same picture again.
        big = QImage();
        const Wallpaper ok = await(_repo->normalize(recordWithId(QStringLiteral("big")), accepted, nullptr),
                                   std::chrono::seconds(120));
        QCOMPARE(QSize(ok.width(), ok.height()), QSize(8000, 5000));

        // One column more is refused from the header alone: this file has nothing to decode.
        const QString refused = QDir(_work).filePath(QStringLiteral("over.png"));
        // 8001 x 5000 is 40,005,000 pixels. The pixel message, and not the general one for broken
        // files, proves that the size was judged before decoding.
        writeFile(refused, pngHeaderOnly(8001, 5000));
        const auto failure =
            failureOf(_repo->normalize(recordWithId(QStringLiteral("over")), refused, nullptr));
        QCOMPARE(messageOf(failure), tooManyPixelsMessage);
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("big")) + QStringLiteral(".png")});
    }

    void fileSizeLimitIsInclusive()
    {
        // A real picture followed by padding up to exactly the limit is read; one byte more is not.
        QByteArray bytes = encoded(scene({64, 48}), "png");
        // A PNG ends with its own closing chunk, so the zeros behind it do not disturb decoding;
        // they just bring the file to the limit.
        bytes.append(MediaRepository::maxBytes - bytes.size(), '\0');
        const QString exact = QDir(_work).filePath(idOf(QStringLiteral("exact")) + QStringLiteral(".png"));
        writeFile(exact, bytes);
        const Wallpaper ok = await(_repo->normalize(recordWithId(QStringLiteral("exact")), exact, nullptr));
        QCOMPARE(ok.width(), 64);

        const QString over = QDir(_work).filePath(QStringLiteral("over.png"));
        // Still a readable picture, so its length is the sole ground for refusing it.
        writeFile(over, bytes + QByteArray(1, '\0'));
        const auto failure = failureOf(_repo->normalize(recordWithId(QStringLiteral("over")), over, nullptr));
        QCOMPARE(messageOf(failure), tooLargeMessage);
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("exact")) + QStringLiteral(".png")});
    }

    void unreadableInputLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QByteArray("just some words, not a picture\n") << generalMessage;
        QTest::newRow("empty") << QByteArray() << generalMessage;
        // Half of the file keeps the header, so the size can still be read and the error comes
        // from the missing pixel data.
        QByteArray damaged = encoded(scene({200, 100}), "png");
        damaged.truncate(damaged.size() / 2);
        QTest::newRow("truncated png") << damaged << generalMessage;
        // The JPEG decoder fills the missing part with grey and only warns.
        QByteArray cut = encoded(scene({400, 300}), "jpeg");
        cut.truncate(cut.size() * 6 / 10);
        QTest::newRow("truncated jpeg") << cut << generalMessage;
    }

    void unreadableInputLeavesNothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // The suffix promises a PNG in each row, whatever the bytes are.
        const QString source = QDir(_work).filePath(QStringLiteral("notes.png"));
        writeFile(source, bytes);
        const auto failure =
            failureOf(_repo->normalize(recordWithId(QStringLiteral("bad")), source, nullptr));
        QCOMPARE(messageOf(failure), message);
        // Holds for failures before and during decoding: neither a PNG nor a temporary file may
        // remain.
        QVERIFY(mediaFiles().isEmpty());
        QCOMPARE(readFile(source), bytes);
    }

    void missingInputIsAFileSystemFailure()
    {
        // A file that cannot be opened gets the file system message, unlike one that opens but
        // holds no picture.
        const auto failure = failureOf(_repo->normalize(recordWithId(QStringLiteral("x")),
                                                        QDir(_work).filePath(QStringLiteral("no")), nullptr));
        QCOMPARE(messageOf(failure), fileSystemMessage);
    }

    void cancelledNormalizeKeepsTheOldPng()
    {
        const QString source = QDir(_work).filePath(QStringLiteral("a.jpg"));
        writeFile(source, encoded(scene({50, 40}), "jpeg"));
        QVERIFY(QDir().mkpath(_media));
        const QString target = QDir(_media).filePath(idOf(QStringLiteral("keep")) + QStringLiteral(".png"));
        writeFile(target, "old");

        auto token = std::make_shared<CancelToken>();
        // Cancelling before the call makes the outcome independent of timing. The source is a good
        // JPEG, so the token is what makes normalize fail.
        token->cancel();
        const auto failure = failureOf(_repo->normalize(recordWithId(QStringLiteral("keep")), source, token));
        QCOMPARE(messageOf(failure), cancelledMessage);
        QCOMPARE(readFile(target), QByteArray("old"));
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("keep")) + QStringLiteral(".png")});
    }

    void failedRenameRemovesTheTemporaryFile()
    {
        // A directory where the PNG must go: writing ".tmp" works, moving it into place fails.
        const QString source = QDir(_work).filePath(QStringLiteral("a.jpg"));
        writeFile(source, encoded(scene({50, 40}), "jpeg"));
        QVERIFY(QDir().mkpath(
            QDir(_media).filePath(idOf(QStringLiteral("blocked")) + QStringLiteral(".png/inside"))));
        const auto failure =
            failureOf(_repo->normalize(recordWithId(QStringLiteral("blocked")), source, nullptr));
        QCOMPARE(messageOf(failure), fileSystemMessage);
        // mediaFiles lists directories too: the single entry is the blocking directory, and the
        // temporary file is gone.
        QCOMPARE(mediaFiles(), QStringList{idOf(QStringLiteral("blocked")) + QStringLiteral(".png")});
    }

    void failedTemporaryWriteIsAFileSystemFailure()
    {
        const QString source = QDir(_work).filePath(QStringLiteral("a.jpg"));
        writeFile(source, encoded(scene({50, 40}), "jpeg"));
        // A directory takes the name of the temporary file, `<id>.png.tmp`, so it cannot be opened
        // for writing. The test depends on that naming.
        QVERIFY(QDir().mkpath(QDir(_media).filePath(idOf(QStringLiteral("w")) + QStringLiteral(".png.tmp"))));
        const auto failure = failureOf(_repo->normalize(recordWithId(QStringLiteral("w")), source, nullptr));
        QCOMPARE(messageOf(failure), fileSystemMessage);
        QVERIFY(
            !QFileInfo::exists(QDir(_media).filePath(idOf(QStringLiteral("w")) + QStringLiteral(".png"))));
    }

    // ----- import ----------------------------------------------------------------------------------------

    void importBuildsALocalRecord()
    {
        // Two dots in the name, because the title loses just the last suffix: `summer.beach.jpg`
        // becomes `summer.beach`.
        const QString source = QDir(_work).filePath(QStringLiteral("summer.beach.jpg"));
        const QByteArray bytes = encoded(scene({90, 60}), "jpeg");
        writeFile(source, bytes);

        const Wallpaper w = await(_repo->importFile(source, std::make_shared<CancelToken>()));
        // The id comes from the path, which is why importing the same file again replaces its PNG
        // instead of adding another. The address stays empty, so such a record cannot be
        // downloaded later.
        QCOMPARE(w.id(), Wallpaper::idFor(source));
        QCOMPARE(w.url(), QString());
        QCOMPARE(w.title(), QStringLiteral("summer.beach"));
        QCOMPARE(w.source(), QStringLiteral("本地"));
        QCOMPARE(QSize(w.width(), w.height()), QSize(90, 60));
        QVERIFY(w.imported());
        QVERIFY(!w.favorite());
        QVERIFY(!w.exportPath());
        QCOMPARE(QDir::cleanPath(QFileInfo(*w.localPath()).path()), QDir::cleanPath(_media));
        QCOMPARE(readFile(source), bytes);

        // The same path again gives the same id and rewrites the same file.
        const Wallpaper again = await(_repo->importFile(source, nullptr));
        QCOMPARE(again.id(), w.id());
        QCOMPARE(again.localPath(), w.localPath());
        QCOMPARE(mediaFiles().size(), 1);
    }

    void importOfAnUnreadableFileChangesNothing()
    {
        const QString source = QDir(_work).filePath(QStringLiteral("readme.jpg"));
        writeFile(source, "plain text");
        const auto failure = failureOf(_repo->importFile(source, nullptr));
        QCOMPARE(messageOf(failure), generalMessage);
        QCOMPARE(readFile(source), QByteArray("plain text"));
        QVERIFY(mediaFiles().isEmpty());
    }

    // ----- saved copies ------------------------------------------------------------------------------------

    void exportAddsNumberedCopies()
    {
        const QString source = QDir(_work).filePath(QStringLiteral("a.jpg"));
        writeFile(source, encoded(scene({40, 30}), "jpeg"));
        const Wallpaper prepared =
            await(_repo->normalize(recordWithId(QStringLiteral("abc")), source, nullptr));
        // Several missing levels at once, so the export has to create the whole path.
        const QString dir =
            QDir(_downloads).filePath(QStringLiteral("deep/er/Wallpapers")); // parents missing

        const auto copyPath = [&](const QString& name) {
            return QDir::toNativeSeparators(QDir(dir).filePath(name));
        };
        const Wallpaper first = await(_repo->export_(prepared, dir));
        QCOMPARE(first.exportPath(),
                 std::optional(copyPath(QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) +
                                        QStringLiteral(".png"))));
        QCOMPARE(first.localPath(), prepared.localPath());
        // Each export starts from the previous result, whose export path is already set: this does
        // not prevent a further copy, and the new record points to the newest one.
        const Wallpaper second = await(_repo->export_(first, dir));
        QCOMPARE(second.exportPath(),
                 std::optional(copyPath(QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) +
                                        QStringLiteral("_1.png"))));
        const Wallpaper third = await(_repo->export_(second, dir));
        QCOMPARE(third.exportPath(),
                 std::optional(copyPath(QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) +
                                        QStringLiteral("_2.png"))));
        // A saved copy is the stored PNG byte for byte, not a new encoding.
        QCOMPARE(readFile(*third.exportPath()), readFile(*prepared.localPath()));

        // The user deleted the first copy: its name is free again.
        QVERIFY(QFile::remove(*first.exportPath()));
        // `_1` and `_2` still exist, yet the plain name is used: the export takes the first free
        // name and does not count on from the last copy.
        const Wallpaper fourth = await(_repo->export_(third, dir));
        QCOMPARE(fourth.exportPath(),
                 std::optional(copyPath(QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) +
                                        QStringLiteral(".png"))));

        QStringList names = QDir(dir).entryList(QDir::Files);
        // Sorted by character code, where `.` comes before `_`, so the name without a number is
        // first.
        names.sort();
        QCOMPARE(
            names,
            (QStringList{QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) + QStringLiteral(".png"),
                         QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) + QStringLiteral("_1.png"),
                         QStringLiteral("qorv_") + idOf(QStringLiteral("abc")) + QStringLiteral("_2.png")}));
    }

    void exportFailures()
    {
        // Three obstacles in turn: a record without a local path, a local path whose file does not
        // exist, and a target directory that is really a file. The first has its own message
        // because nothing has been prepared yet.
        const QString dir = QDir(_downloads).filePath(QStringLiteral("Wallpapers"));
        QCOMPARE(messageOf(failureOf(_repo->export_(recordWithId(QStringLiteral("n")), dir))),
                 notPreparedMessage);

        const Wallpaper missing =
            recordWithId(QStringLiteral("m"))
                .copyWith({.localPath = QDir(_media).filePath(QStringLiteral("m.png"))});
        QCOMPARE(messageOf(failureOf(_repo->export_(missing, dir))), fileSystemMessage);
        // A failed copy may not leave an empty or partial file under the export name.
        QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());

        // A file where the directory must be.
        const QString source = QDir(_work).filePath(QStringLiteral("p.png"));
        writeFile(source, "x");
        const QString blocked = QDir(_work).filePath(QStringLiteral("file"));
        writeFile(blocked, "x");
        // The picture exists here, so the failure must come from the directory.
        const Wallpaper present = recordWithId(QStringLiteral("p")).copyWith({.localPath = source});
        QCOMPARE(messageOf(failureOf(_repo->export_(present, blocked))), fileSystemMessage);
    }

    // ----- download directories ----------------------------------------------------------------------------

    void defaultDownloadsIsCreated()
    {
        const QString dir = await(_repo->defaultDownloads());
        QCOMPARE(QDir::cleanPath(dir), QDir(_downloads).filePath(QStringLiteral("Wallpapers")));
        QVERIFY(QFileInfo(dir).isDir());

        // The parent is changed after the default was already used once, so an answer remembered
        // from the first call would be noticed.
        _repo->setDownloadsParent(_work);
        const QString given = await(_repo->defaultDownloads());
        QCOMPARE(QDir::cleanPath(given), QDir(_work).filePath(QStringLiteral("Wallpapers")));
        QVERIFY(QFileInfo(given).isDir());
    }

    // `becomesDefault` says whether the default folder is returned in place of the configured one,
    // and `defaultCreated` whether it exists afterwards. The two differ for a folder called
    // `Wallpaper` somewhere else: it is kept, but the default folder is made all the same.
    void prepareDownloads_data()
    {
        QTest::addColumn<QString>("configured"); // "~" stands for the home, "DL" for the Downloads folder
        QTest::addColumn<bool>("windowsRules");
        QTest::addColumn<bool>("becomesDefault");
        QTest::addColumn<bool>("defaultCreated");

        QTest::newRow("not chosen") << QString() << false << true << true;
        QTest::newRow("older 'Wallpaper' beside the default") << "DL/Wallpaper" << false << true << true;
        QTest::newRow("older 'QORV Wallpapers' beside the default")
            << "DL/QORV Wallpapers" << false << true << true;
        QTest::newRow("trailing and doubled separators") << "DL//Wallpaper/" << false << true << true;
        QTest::newRow("'Wallpaper' elsewhere") << "~/Pictures/Wallpaper" << false << false << true;
        QTest::newRow("any other name") << "~/Pictures/Mine" << false << false << false;
        // Already the right folder, so it comes back unchanged and is not created by this call.
        QTest::newRow("the default itself") << "DL/Wallpapers" << false << false << false;
        // Linux names are case-sensitive and "\" is an ordinary character.
        QTest::newRow("posix: other case is another folder") << "DL/wallpaper" << false << false << false;
#ifdef Q_OS_UNIX
        // (Qt's own path cleaning reads "\\" as a separator on Windows, where these rules are not used.)
        QTest::newRow("posix: backslash is part of the name") << "DL\\Wallpaper" << false << false << false;
#endif
        // Windows rules: either separator, ASCII letters in any case.
        QTest::newRow("windows: other case") << "DL/wallpaper" << true << true << true;
        // `DL-UPPER` and `DL-BACKSLASH` stand for the Downloads path in capitals or with
        // backslashes; the test replaces them with the real path.
        QTest::newRow("windows: upper-case parent") << "DL-UPPER/QORV WALLPAPERS" << true << true << true;
        QTest::newRow("windows: backslashes") << "DL-BACKSLASH\\Wallpaper" << true << true << true;
        QTest::newRow("windows: 'Wallpaper' elsewhere") << "~/Pictures/WALLPAPER" << true << false << true;
    }

    void prepareDownloads()
    {
        QFETCH(QString, configured);
        QFETCH(bool, windowsRules);
        QFETCH(bool, becomesDefault);
        QFETCH(bool, defaultCreated);

        QString downloads = _downloads;
        // The longer placeholders are tried first, because `DL` is a prefix of both. They are 8
        // and 12 characters long: `DL-BACKSLASH\Wallpaper` keeps `\Wallpaper`, which then gets the
        // rewritten Downloads path in front.
        if (configured.startsWith(QStringLiteral("DL-UPPER"))) {
            downloads = downloads.toUpper();
            configured.remove(0, 8);
        } else if (configured.startsWith(QStringLiteral("DL-BACKSLASH"))) {
            downloads.replace(QLatin1Char('/'), QLatin1Char('\\'));
            configured.remove(0, 12);
        } else if (configured.startsWith(QStringLiteral("DL"))) {
            configured.remove(0, 2);
        } else {
            // Neither a `~` path nor the empty row may get the Downloads path in front; the empty
            // string has to reach the repository as it is.
            downloads.clear();
        }
        if (!downloads.isEmpty())
            configured.prepend(downloads);
        configured.replace(QLatin1Char('~'), _home.path());

        // Setting the rules explicitly lets the Windows rows run on each platform.
        _repo->setPathRules(windowsRules ? MediaRepository::PathRules::Windows
                                         : MediaRepository::PathRules::Posix);
        const QString result = await(_repo->prepareDownloads(configured));
        const QString defaultDir = QDir(_downloads).filePath(QStringLiteral("Wallpapers"));
        // A replaced folder is compared after cleaning, but one that is kept must come back
        // character for character.
        if (becomesDefault)
            QCOMPARE(QDir::cleanPath(result), defaultDir);
        else
            QCOMPARE(result, configured);
        QCOMPARE(QFileInfo(defaultDir).isDir(), defaultCreated);
    }

    void samePathRules_data()
    {
        // One row carries the expected answer for both sets of rules, as the same pair may match
        // under one and differ under the other.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("posix");
        QTest::newRow("equal") << "/a/b"
                               << "/a/b" << true << true;
        // Letter case and separators differ together, and the Windows rules have to overlook both.
        QTest::newRow("case") << "C:/Users/X/Downloads"
                              << "c:\\users\\x\\DOWNLOADS" << true << false;
        QTest::newRow("dots") << "/a/./b/../b/"
                              << "/a/b" << true << true;
        // Only ASCII letters fold: the Windows rule, not Unicode case folding.
        QTest::newRow("non-ascii") << QStringLiteral("/Ä") << QStringLiteral("/ä") << false << false;
    }

    void samePathRules()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, windows);
        QFETCH(bool, posix);
        QCOMPARE(MediaRepository::samePath(a, b, MediaRepository::PathRules::Windows), windows);
        QCOMPARE(MediaRepository::samePath(a, b, MediaRepository::PathRules::Posix), posix);
    }

    // ----- picking files ---------------------------------------------------------------------------------

    void selectImagesAsksForSeveralPictures()
    {
        auto selector = std::make_shared<FakeFileSelector>();
        // Not in alphabetical order, so a repository that sorted the selection would fail the
        // comparison.
        selector->answer = {QStringLiteral("/b.png"), QStringLiteral("/a.jpg")};
        MediaRepository repo(selector);
        QCOMPARE(await(repo.selectImages()), selector->answer);
        QCOMPARE(selector->multiple, std::optional(true));
        QCOMPARE(selector->confirm, QString());
        QCOMPARE(selector->groups.size(), 1);
        QCOMPARE(selector->groups[0].label, QStringLiteral("Images"));
        // The order counts as well, since the lists are compared element by element. GIF is not
        // offered here although normalize can read it.
        QCOMPARE(selector->groups[0].extensions,
                 (QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                              QStringLiteral("webp"), QStringLiteral("bmp")}));
        // Apple's systems filter by type identifier instead of suffix; `public.image` covers
        // pictures in general.
        QCOMPARE(selector->groups[0].uniformTypeIdentifiers, QStringList{QStringLiteral("public.image")});

        selector->answer.clear(); // cancelled
        QVERIFY(await(repo.selectImages()).isEmpty());
        QVERIFY(await(_repo->selectImages()).isEmpty()); // no selector at all
    }

    // ----- materialize ---------------------------------------------------------------------------------

    void existingFileIsUsedAsItIs()
    {
        // The file is no picture and lies outside the media directory, so a repository that
        // decoded, moved or checked it would be noticed.
        const QString path = _home.filePath(QStringLiteral("ready.png"));
        writeFile(path, "anything");
        TestHttpServer server;
        const Wallpaper w = onlineRecord(server.url(QStringLiteral("/p.jpg"))).copyWith({.localPath = path});
        int reports = 0;
        const Wallpaper result = await(_repo->materialize(w, std::make_shared<CancelToken>(),
                                                          [&](std::optional<double>) { ++reports; }));
        QCOMPARE(result.localPath(), w.localPath());
        QCOMPARE(reports, 0);
        QCOMPARE(server.requestCount(), 0);
    }

    void staleLocalPathIsDownloadedAgain()
    {
        TestHttpServer server;
        const QByteArray jpeg = encoded(scene({120, 80}), "jpeg");
        TestResponse response = TestResponse::text(jpeg, 200, "image/jpeg");
        response.pieceSize = 4096;
        server.route(QStringLiteral("/p.jpg"), response);

        const Wallpaper online = onlineRecord(server.url(QStringLiteral("/p.jpg")));
        // The path names exactly the file the download will write, but nothing is there yet: a
        // recorded path counts only while its file exists.
        const QString stalePath =
            QDir::toNativeSeparators(QDir(_media).filePath(online.id() + QStringLiteral(".png")));
        const Wallpaper stale = online.copyWith({.localPath = stalePath});
        QList<std::optional<double>> reports;
        const Wallpaper result = await(_repo->materialize(stale, std::make_shared<CancelToken>(),
                                                          [&](std::optional<double> p) { reports << p; }));
        QCOMPARE(result.localPath(), std::optional(stalePath));
        QCOMPARE(QSize(result.width(), result.height()), QSize(120, 80));
        QCOMPARE(decodedFile(stalePath).size(), QSize(120, 80));
        QCOMPARE(server.requestCount(QStringLiteral("/p.jpg")), 1);
        QVERIFY(!reports.isEmpty());
        // The server announces the length here, so each report is a fraction above 0 and at most
        // 1, does not fall, and ends at exactly 1.
        for (qsizetype i = 0; i < reports.size(); ++i) {
            QVERIFY(reports[i].has_value());
            QVERIFY(*reports[i] > 0 && *reports[i] <= 1);
            if (i > 0)
                QVERIFY(*reports[i] >= *reports[i - 1]);
        }
        QCOMPARE(*reports.last(), 1.0);
        QCOMPARE(mediaFiles(), QStringList{online.id() + QStringLiteral(".png")});
    }

    void lostImportedPictureFails()
    {
        // An imported picture has no address, so there is nothing to download when its PNG is
        // gone. The second record has no local path at all and must give the same message.
        const Wallpaper imported(QStringLiteral("imp"), QString(), QStringLiteral("x"),
                                 QStringLiteral("本地"), 10, 10,
                                 QDir(_media).filePath(QStringLiteral("imp.png")), std::nullopt, false, true);
        QCOMPARE(messageOf(failureOf(_repo->materialize(imported, nullptr, {}))), lostMessage);
        const Wallpaper unprepared(QStringLiteral("imp"), QString(), QStringLiteral("x"),
                                   QStringLiteral("本地"), 0, 0, std::nullopt, std::nullopt, false, true);
        QCOMPARE(messageOf(failureOf(_repo->materialize(unprepared, nullptr, {}))), lostMessage);
    }

    void progressWithoutAKnownTotal_data()
    {
        QTest::addColumn<bool>("omitLength");
        QTest::addColumn<int>("encoding");
        QTest::newRow("no Content-Length") << true << int(TestResponse::Encoding::Identity);
        // The announced length of a compressed reply is the compressed size, which is no total for
        // the unpacked bytes. Progress is therefore unknown even though the header is present.
        QTest::newRow("gzip") << false << int(TestResponse::Encoding::Gzip);
        QTest::newRow("deflate") << false << int(TestResponse::Encoding::Deflate);
    }

    void progressWithoutAKnownTotal()
    {
        QFETCH(bool, omitLength);
        QFETCH(int, encoding);
        TestHttpServer server;
        const QByteArray bmp =
            encoded(scene({200, 100}), "bmp"); // compresses well: several pieces either way
        TestResponse response = TestResponse::text(bmp, 200, "image/bmp");
        response.omitContentLength = omitLength;
        response.encoding = TestResponse::Encoding(encoding);
        response.pieceSize = 1000;
        server.route(QStringLiteral("/p.bmp"), response);

        QList<std::optional<double>> reports;
        const Wallpaper result = await(_repo->materialize(onlineRecord(server.url(QStringLiteral("/p.bmp"))),
                                                          std::make_shared<CancelToken>(),
                                                          [&](std::optional<double> p) { reports << p; }));
        QCOMPARE(result.width(), 200);
        QVERIFY(!reports.isEmpty());
        // An empty value tells the caller that data arrives but no fraction can be given.
        for (const auto& p : reports)
            QVERIFY(!p.has_value());
    }

    void announcedSizeLimit_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one byte over") << MediaRepository::maxBytes + 1 << false;
        QTest::newRow("exactly the limit") << MediaRepository::maxBytes << true;
    }

    void announcedSizeLimit()
    {
        QFETCH(qint64, announced);
        QFETCH(bool, accepted);
        TestHttpServer server;
        QByteArray body = encoded(scene({64, 48}), "png");
        // In the refused case the body stays small and just the header names the excessive size,
        // so the refusal must come from the announcement.
        if (accepted)
            body.append(announced - body.size(), '\0'); // trailing bytes after the picture are ignored
        TestResponse response = TestResponse::text(body, 200, "image/png");
        response.announcedLength = announced;
        // Pieces of 1 MiB keep the number of steps low for a body at the limit.
        response.pieceSize = 1 << 20;
        server.route(QStringLiteral("/p.png"), response);

        auto token = std::make_shared<CancelToken>();
        QList<std::optional<double>> reports;
        const Wallpaper online = onlineRecord(server.url(QStringLiteral("/p.png")));
        const auto failure =
            failureOf(_repo->materialize(online, token, [&](std::optional<double> p) { reports << p; }));
        if (accepted) {
            QVERIFY(!failure);
            QCOMPARE(*reports.last(), 1.0);
            QCOMPARE(mediaFiles(), QStringList{online.id() + QStringLiteral(".png")});
        } else {
            // The limit works by cancelling the caller's token: the message is the ordinary one
            // for a cancelled operation, and the real cause is found in the token's reason. The
            // token stays cancelled afterwards.
            QCOMPARE(messageOf(failure), cancelledMessage);
            QVERIFY(token->isCancelled());
            QCOMPARE(token->failure().reason(), QStringLiteral("Image too large"));
            QVERIFY(reports.isEmpty()); // stopped at the first piece, before any report
            QVERIFY(mediaFiles().isEmpty());
        }
    }

    void actualSizeLimitWithoutAnnouncement()
    {
        TestHttpServer server;
        // One byte over the limit without an announced length, so the repository can notice it
        // only by counting what arrives. The reports before that point are what sets this case
        // apart from an announced size.
        TestResponse response =
            TestResponse::text(QByteArray(MediaRepository::maxBytes + 1, 'x'), 200, "image/png");
        response.omitContentLength = true;
        response.pieceSize = 1 << 20;
        server.route(QStringLiteral("/p.png"), response);
        auto token = std::make_shared<CancelToken>();
        QList<std::optional<double>> reports;
        const auto failure =
            failureOf(_repo->materialize(onlineRecord(server.url(QStringLiteral("/p.png"))), token,
                                         [&](std::optional<double> p) { reports << p; }));
        QCOMPARE(messageOf(failure), cancelledMessage);
        QCOMPARE(token->failure().reason(), QStringLiteral("Image too large"));
        QVERIFY(!reports.isEmpty());
        QVERIFY(mediaFiles().isEmpty());
    }

    void cancellingDuringTheDownloadLeavesNothing()
    {
        TestHttpServer server;
        TestResponse response = TestResponse::text(encoded(scene({300, 200}), "bmp"), 200, "image/bmp");
        // At three bytes a pixel the BMP has about 180,000 bytes, which makes some 90 pieces 20 ms
        // apart. The second report thus comes long before the end of the transfer.
        response.pieceSize = 2000;
        response.pieceDelay = std::chrono::milliseconds(20);
        server.route(QStringLiteral("/p.bmp"), response);
        auto token = std::make_shared<CancelToken>();
        int reports = 0;
        const Wallpaper online = onlineRecord(server.url(QStringLiteral("/p.bmp")));
        // Cancelling from inside the callback fixes the moment exactly. The count must stay at 2,
        // as no report may follow a cancellation.
        const auto failure = failureOf(_repo->materialize(online, token, [&](std::optional<double>) {
            if (++reports == 2)
                token->cancel();
        }));
        QCOMPARE(messageOf(failure), cancelledMessage);
        QCOMPARE(reports, 2);
        QVERIFY(mediaFiles().isEmpty()); // neither ".part" nor ".tmp" nor ".png"
    }

    void httpFailuresPassThrough()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/gone.jpg"), TestResponse::withStatus(404, "missing"));
        const auto failure =
            failureOf(_repo->materialize(onlineRecord(server.url(QStringLiteral("/gone.jpg"))), nullptr, {}));
        QVERIFY(failure);
        // The message alone would not show that the HTTP error arrived unchanged, so the exception
        // is thrown again to inspect its type and status.
        try {
            std::rethrow_exception(failure);
        } catch (const HttpFailure& f) {
            QCOMPARE(f.kind(), HttpFailure::Kind::BadResponse);
            QCOMPARE(f.status(), std::optional(404));
        } catch (...) {
            QFAIL("not an HTTP failure");
        }
        QVERIFY(mediaFiles().isEmpty());
    }

    void downloadedTextIsAGeneralFailure()
    {
        TestHttpServer server;
        // The reply has status 200, so the download itself succeeds and the error comes from
        // decoding, with the same message as for a local file that is no picture.
        server.route(QStringLiteral("/p.jpg"),
                     TestResponse::text("<html>not found</html>", 200, "text/html"));
        const auto failure =
            failureOf(_repo->materialize(onlineRecord(server.url(QStringLiteral("/p.jpg"))), nullptr, {}));
        QCOMPARE(messageOf(failure), generalMessage);
        QVERIFY(mediaFiles().isEmpty());
    }
};

// Needs no display: painting on a QImage and the image readers work with a plain core application.
QTEST_GUILESS_MAIN(TestMediaRepository)
#include "test_media_repository.moc"
