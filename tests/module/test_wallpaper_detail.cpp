// The preview dialog over a real controller: it follows every snapshot and acts on the library's
// version of its wallpaper.

#include "tests/module/controller_harness.h"
#include "ui/app_theme.h"
#include "ui/image_cache.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/wallpaper_detail.h"
#include "ui/widgets/wallpaper_image.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace velvane;
using namespace velvane::test;

namespace {

// A picture whose answer waits until the test releases it, so an operation stays busy. The held
// answers outlive the test function: the server may still call the route during clean-up.
struct HeldPicture
{
    // install() copies this pointer into the route's handler, so the list lives as long as either
    // holder. Responders are appended in order of arrival and answered in that order.
    std::shared_ptr<QList<TestResponder>> pending = std::make_shared<QList<TestResponder>>();
    QByteArray bytes = ControllerHarness::pngBytes(640, 400);

    // Registers /img/<name>.png and returns its full address for a wallpaper record. The handler
    // answers nothing itself: it stores the responder, and the request stays open until release().
    QString install(ControllerHarness& h, const QString& name)
    {
        const QString path = QStringLiteral("/img/") + name + QStringLiteral(".png");
        // The capture copies the shared pointer instead of this, because the struct is a local of
        // the test function and the route stays registered after that function returns.
        h.server.routeAsync(path, [pending = pending](const TestRequest&, TestResponder respond) {
            pending->append(std::move(respond));
        });
        return h.server.url(path).toString();
    }
    qsizetype waiting() const { return pending->size(); }
    // Answers the oldest waiting request and no other, so a test that expects two requests calls
    // this twice. At least one must be waiting, since takeFirst() needs a non-empty list; callers
    // wait for waiting() to reach 1 first.
    void release()
    {
        TestResponse response = TestResponse::withStatus(200, bytes);
        response.header(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png"));
        pending->takeFirst()(response);
    }
};

// Searches at any depth by object name and type together, and gives null if either differs. The
// names used below must therefore match the ones the dialog sets on its widgets.
template <typename T> T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QLatin1String(name));
}

} // namespace

class TestWallpaperDetail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTheLibrarysVersion_data();
    void showsTheLibrarysVersion();
    void switchesToTheLocalFileWhileOpen();
    void cancelShowsTheFailureInside();
    void closesByButtonEscapeAndOutside();
    void keptInsideTheWindow_data();
    void keptInsideTheWindow();

private:
    DialogHost* openDetail(const Wallpaper& wallpaper);

    std::unique_ptr<ControllerHarness> _h;
    std::unique_ptr<ImageCache> _cache;
    std::unique_ptr<QWidget> _window;
};

void TestWallpaperDetail::initTestCase()
{
    // Applied once, before the first widget is built. cancelShowsTheFailureInside later compares a
    // label's colour with the theme that is current from here on.
    AppTheme::make(false).apply();
}

// Runs before every test function and every data row, so a row starts with an empty cache and a
// controller no earlier row has touched. The harness comes first because the cache directory lies
// in its home.
void TestWallpaperDetail::init()
{
    _h = std::make_unique<ControllerHarness>();
    _cache = std::make_unique<ImageCache>(_h->home() + QStringLiteral("/image-cache"));
    _window = std::make_unique<QWidget>();
    // Large enough for the panel at its full 1060 × 780 with a strip of the host left free around
    // it, which the outside click in closesByButtonEscapeAndOutside needs.
    _window->resize(1280, 840);
    // A child widget counts as visible only while its window is shown, so without this every
    // isVisible() check below would be false.
    _window->show();
}

// The reverse of init(): the window goes first, because a dialog still open in it was given the
// cache and the controller.
void TestWallpaperDetail::cleanup()
{
    _window.reset();
    _cache.reset();
    _h.reset();
}

// The caller doesn't own the returned host. It is deleted after closing, which is why
// closesByButtonEscapeAndOutside keeps it in a QPointer.
DialogHost* TestWallpaperDetail::openDetail(const Wallpaper& wallpaper)
{
    return WallpaperDetail::open(_window.get(), _h->controller(), wallpaper, _cache.get());
}

// The kind column selects how the test builds its record; the other columns are the texts and the
// notice the dialog must then show.
void TestWallpaperDetail::showsTheLibrarysVersion_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dimensions");
    QTest::addColumn<QString>("storage");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("favorite");
    QTest::newRow("online, not kept")
        << "online"
        << "online" << QStringLiteral("来源  在线壁纸") << QStringLiteral("尺寸待读取")
        << QStringLiteral("在线图片") << true << QStringLiteral("收藏");
    QTest::newRow("downloaded favourite")
        << "saved"
        << "saved" << QStringLiteral("来源  在线壁纸") << QStringLiteral("32 × 24")
        << QStringLiteral("已保存本地") << true << QStringLiteral("已收藏");
    QTest::newRow("imported") << "imported"
                              << "imported" << QStringLiteral("来源  本地") << QStringLiteral("32 × 24")
                              << QStringLiteral("已保存本地") << false << QStringLiteral("收藏");
    // This record's title is two spaces, so a title made of white space must get the placeholder
    // just as an empty one would.
    QTest::newRow("blank title") << "blank" << QStringLiteral("未命名壁纸")
                                 << QStringLiteral("来源  在线壁纸") << QStringLiteral("1920 × 1080")
                                 << QStringLiteral("在线图片") << true << QStringLiteral("收藏");
}

void TestWallpaperDetail::showsTheLibrarysVersion()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, source);
    QFETCH(QString, dimensions);
    QFETCH(QString, storage);
    QFETCH(bool, notice);
    QFETCH(QString, favorite);
    Wallpaper shown;
    if (kind == QLatin1String("online")) {
        shown = ControllerHarness::online(_h->servePicture(QStringLiteral("online")));
    } else if (kind == QLatin1String("blank")) {
        // This record has neither an address nor a file, so its picture can't become ready; the
        // wait for the picture further down leaves this kind out.
        shown = Wallpaper(QStringLiteral("b"), QString(), QStringLiteral("  "), QStringLiteral("QORV"), 1920,
                          1080, std::nullopt, std::nullopt, false, false);
    } else {
        const Wallpaper kept =
            _h->localRecord(kind, kind == QLatin1String("saved"), kind == QLatin1String("imported"),
                            kind == QLatin1String("saved"));
        // The record must be in the library before the dialog opens. The copy made next keeps its
        // id but drops the path, the favourite mark and the size (0 × 0), so the expected 32 × 24
        // and the saved label can only come from the library.
        _h->seed({kept});
        // The card may hold an older copy: the dialog shows the library's.
        shown = Wallpaper(kept.id(), kept.url(), kept.title(), kept.source(), 0, 0, std::nullopt,
                          std::nullopt, false, kept.imported());
    }
    DialogHost* host = openDetail(shown);
    auto* detail = qobject_cast<WallpaperDetail*>(host->panel());
    QVERIFY(detail);
    QCOMPARE(child<ElidedLabel>(detail, "previewTitle")->text(), title);
    QCOMPARE(child<QLabel>(detail, "previewSource")->text(), source);
    QCOMPARE(child<QLabel>(detail, "previewDimensions")->text(), dimensions);
    QCOMPARE(child<QLabel>(detail, "previewStorage")->text(), storage);
    QCOMPARE(child<QLabel>(detail, "licenseNotice")->isVisible(), notice);
    QCOMPARE(child<QLabel>(detail, "licenseNotice")->text(),
             QStringLiteral("接口未提供作者与逐图许可，商用或再分发前请确认授权。"));
    QCOMPARE(child<QPushButton>(detail, "previewFavoriteButton")->text(), favorite);
    QCOMPARE(child<QPushButton>(detail, "previewUseButton")->text(), QStringLiteral("设为桌面壁纸"));
    QCOMPARE(child<QPushButton>(detail, "previewDownloadButton")->text(), QStringLiteral("下载"));
    QVERIFY(!child<QPushButton>(detail, "previewCancelButton")->isVisible());
    QVERIFY(!child<LinearProgress>(detail, "previewProgress")->isVisible());
    QVERIFY(!child<QLabel>(detail, "previewError")->isVisible());
    QCOMPARE(child<QToolButton>(detail, "closePreviewButton")->accessibleName(), QStringLiteral("关闭预览"));
    // A QLabel left on Qt's default format would render a title that looks like HTML as rich text,
    // so each label has to be set to plain text.
    for (QLabel* label : detail->findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // The picture: contained, 1920 wide, on the dark backdrop.
    WallpaperImage* image = detail->image();
    QCOMPARE(image->fit(), WallpaperImage::Fit::contain);
    QVERIFY(image->large());
    if (kind == QLatin1String("online") || kind == QLatin1String("saved") ||
        kind == QLatin1String("imported"))
        QTRY_COMPARE(image->status(), WallpaperImage::Status::ready);
    const QImage shot = image->grab().toImage();
    // Two pixels in from the left at half height lies beside the contained picture, where the
    // backdrop shows. The OR forces full alpha, so the comparison depends on the colour alone.
    QCOMPARE(shot.pixel(2, shot.height() / 2) | 0xFF000000u, WallpaperDetail::backdropColor);
}

// Two requests reach the same route, first the view's and then the operation's. Each is held and
// released on its own, so the dialog can be examined before, during and after the operation.
void TestWallpaperDetail::switchesToTheLocalFileWhileOpen()
{
    HeldPicture held;
    const Wallpaper w = ControllerHarness::online(held.install(*_h, QStringLiteral("sea")));
    DialogHost* host = openDetail(w);
    auto* detail = qobject_cast<WallpaperDetail*>(host->panel());
    auto* storage = child<QLabel>(detail, "previewStorage");
    auto* use = child<QPushButton>(detail, "previewUseButton");
    auto* download = child<QPushButton>(detail, "previewDownloadButton");
    auto* favorite = child<QPushButton>(detail, "previewFavoriteButton");
    auto* cancel = child<QPushButton>(detail, "previewCancelButton");
    QCOMPARE(storage->text(), QStringLiteral("在线图片"));
    QTRY_COMPARE(held.waiting(), 1); // the picture view's own request
    held.release();
    QTRY_COMPARE(detail->image()->status(), WallpaperImage::Status::ready);
    // While the picture comes from the network, the key is the wallpaper's id followed by the
    // reload count.
    QCOMPARE(detail->image()->identityKey(), w.id() + QStringLiteral("/0"));

    QTest::mouseClick(use, Qt::LeftButton);
    // The controller can't finish yet, because its download is held; the busy checks below
    // therefore don't race with the operation.
    QTRY_VERIFY(_h->controller().state().busy());
    QCOMPARE(use->text(), QStringLiteral("正在准备壁纸"));
    QVERIFY(!use->isEnabled());
    QVERIFY(!download->isEnabled());
    QVERIFY(cancel->isVisible());
    QVERIFY(child<LinearProgress>(detail, "previewProgress")->isVisible());
    // Favourites stay available while busy, and the dialog follows at once.
    QVERIFY(favorite->isEnabled());
    QTest::mouseClick(favorite, Qt::LeftButton);
    // The favourite is changed in the middle of the operation on purpose: the record written when
    // the download ends must not bring back the older mark, which is checked again at the end.
    QTRY_COMPARE(favorite->text(), QStringLiteral("已收藏"));

    QTRY_COMPARE(held.waiting(), 1); // the download of the operation
    held.release();
    QTRY_COMPARE(storage->text(), QStringLiteral("已保存本地"));
    // The saved label can appear before the operation as a whole is over, so the end of the busy
    // state is awaited separately before the buttons are checked.
    QTRY_VERIFY(!_h->controller().state().busy());
    QCOMPARE(use->text(), QStringLiteral("设为桌面壁纸"));
    QVERIFY(use->isEnabled());
    QVERIFY(!cancel->isVisible());
    QCOMPARE(child<QLabel>(detail, "previewMessage")->text(), QStringLiteral("已设置为桌面壁纸。"));
    QVERIFY(child<QLabel>(detail, "previewMessage")->isVisible());
    QCOMPARE(favorite->text(), QStringLiteral("已收藏")); // the toggle made during the set is kept
    // The picture is now drawn from the file.
    const QString localPath = detail->shown().localPath().value_or(QString());
    // With an empty path the next comparison would expect just "/0", so the path is required
    // first.
    QVERIFY(!localPath.isEmpty());
    QCOMPARE(detail->image()->identityKey(), localPath + QStringLiteral("/0"));
    QTRY_COMPARE(detail->image()->status(), WallpaperImage::Status::ready);
    // A file read must have been counted, which shows that the view went to the disk and not just
    // to the picture it already had.
    QVERIFY(_cache->counters().fileReads >= 1);
    QCOMPARE(_h->desktop->wallpapers.size(), 1);
    QVERIFY(host->isVisible()); // the dialog stays open after its actions
}

void TestWallpaperDetail::cancelShowsTheFailureInside()
{
    HeldPicture held;
    const Wallpaper w = ControllerHarness::online(held.install(*_h, QStringLiteral("hold")));
    DialogHost* host = openDetail(w);
    auto* detail = qobject_cast<WallpaperDetail*>(host->panel());
    // The view's own request is waited for and left unanswered, so the operation below is not
    // confused with it. Neither request is released in this test.
    QTRY_COMPARE(held.waiting(), 1);
    QTest::mouseClick(child<QPushButton>(detail, "previewDownloadButton"), Qt::LeftButton);
    QTRY_VERIFY(_h->controller().state().busy());
    QCOMPARE(child<QPushButton>(detail, "previewUseButton")->text(), QStringLiteral("正在下载"));
    QTest::mouseClick(child<QPushButton>(detail, "previewCancelButton"), Qt::LeftButton);
    // The route never answers, so only the cancellation can end the busy state here.
    QTRY_VERIFY(!_h->controller().state().busy());
    auto* error = child<QLabel>(detail, "previewError");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("操作已取消。"));
    QCOMPARE(error->palette().color(QPalette::WindowText), AppTheme::current().error());
    // A cancelled download leaves the record as it was: nothing is marked as stored.
    QCOMPARE(child<QLabel>(detail, "previewStorage")->text(), QStringLiteral("在线图片"));
}

// Each pass opens a new dialog and closes it another way: the button, Escape, a click outside, and
// finally reject() after a click inside has been ignored. All four must report rejected.
void TestWallpaperDetail::closesByButtonEscapeAndOutside()
{
    const Wallpaper w(QStringLiteral("c"), QString(), QStringLiteral("关"), QStringLiteral("QORV"), 10, 10,
                      std::nullopt, std::nullopt, false, false);
    for (int way = 0; way < 4; ++way) {
        // The QPointer turns null when the host is deleted, which the end of the pass waits for; a
        // plain pointer would be left dangling.
        QPointer<DialogHost> host = openDetail(w);
        QVERIFY(host->isVisible());
        // The host covers the whole window, so a click beside the panel lands on the host itself.
        QCOMPARE(host->geometry(), _window->rect());
        auto* detail = qobject_cast<WallpaperDetail*>(host->panel());
        int answer = -1;
        // The handler writes to a variable of this pass, while its context object lives on. The
        // host has to be gone before the pass ends, so that no late signal reaches the variable.
        connect(host, &DialogHost::finished, this, [&answer](int result) { answer = result; });
        switch (way) {
        case 0:
            QTest::mouseClick(child<QToolButton>(detail, "closePreviewButton"), Qt::LeftButton);
            break;
        case 1:
            // The key goes to whichever widget has the focus, as a real key press would, so Escape
            // must work from where the focus lands when the dialog opens.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case 2:
            // In a 1280 × 840 window the centred 1060 × 780 panel starts at about (110, 30), so
            // (10, 10) is outside it.
            QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(10, 10));
            break;
        default:
            // A click on the dialog itself leaves it open.
            QTest::mouseClick(host, Qt::LeftButton, {}, detail->geometry().center());
            QVERIFY(host->isVisible());
            // Closes the dialog that the click left open, so this pass ends with the same checks
            // as the others.
            host->reject();
            break;
        }
        QTRY_VERIFY(!host);
        QCOMPARE(answer, DialogHost::rejected);
    }
}

// The panel is 1060 × 780 where that fits and otherwise leaves 24 pixels on every side: 900 − 48 =
// 852 and 620 − 48 = 572.
void TestWallpaperDetail::keptInsideTheWindow_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("panel");
    QTest::newRow("large window") << QSize(1600, 1000) << QSize(1060, 780);
    QTest::newRow("small window") << QSize(900, 620) << QSize(852, 572);
}

void TestWallpaperDetail::keptInsideTheWindow()
{
    QFETCH(QSize, window);
    QFETCH(QSize, panel);
    // Resized before opening, so the test covers the size chosen on opening, not a later
    // adjustment.
    _window->resize(window);
    const Wallpaper w(QStringLiteral("k"), QString(), QStringLiteral("大小"), QStringLiteral("QORV"), 10, 10,
                      std::nullopt, std::nullopt, false, false);
    DialogHost* host = openDetail(w);
    QCOMPARE(host->panel()->size(), panel);
    QCOMPARE(host->panel()->geometry().center(), _window->rect().center());
    host->reject();
}

QTEST_MAIN(TestWallpaperDetail)
#include "test_wallpaper_detail.moc"
