// The desktop channel as the Windows program ships it: DesktopService over the messenger to
// DesktopChannel, over Win32DesktopPlatform, to the desktop wallpaper object. That object is the
// registered stand-in (tests/windows/desktop_wallpaper_stand_in), or nothing, as Wine has it.

#include "data/desktop_service.h"
#include "domain/app_failure.h"
#include "engine/binary_messenger.h"
#include "host/desktop_channel.h"
#include "host/desktop_platform.h"
#include "host/windows/win32_process.h"
#include "tests/support/await.h"
#include "tests/windows/desktop_wallpaper_stand_in/registration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velvane;

namespace {

constexpr qlonglong ClassNotRegistered = -2147221164; // 0x80040154
constexpr qlonglong AccessDenied = -2147024891;       // 0x80070005

using StandIn = wintest::StandInRegistration;

struct Fixture
{
    QTemporaryDir dir;
    QString picture;
    QString log;
    BinaryMessenger messenger;
    DesktopChannel channel{messenger, createDesktopPlatform()};
    DesktopService service{messenger};

    Fixture()
    {
        // A name beyond ASCII, so that the path's UTF-8 and UTF-16 forms both get exercised.
        picture = dir.filePath(QStringLiteral("壁纸 — 🖼.png"));
        log = dir.filePath(QStringLiteral("calls.log"));
        QFile file(picture);
        if (!file.open(QIODevice::WriteOnly) || file.write("not really a picture") < 0)
            qFatal("cannot write the picture");
        qputenv("VELVANE_WALLPAPER_LOG", QDir::toNativeSeparators(log).toUtf8());
    }
    ~Fixture()
    {
        qunsetenv("VELVANE_WALLPAPER_LOG");
        qunsetenv("VELVANE_WALLPAPER_FAIL");
    }

    QStringList calls() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Calls the service and answers with the failure's code and details, or "ok".
    std::pair<QString, QVariant> setWallpaper(const QString& path, const QString& fit)
    {
        try {
            test::await(service.setWallpaper(path, fit));
            return {QStringLiteral("ok"), {}};
        } catch (const PlatformFailure& failure) {
            return {failure.code(), failure.details()};
        }
    }
};

} // namespace

class TestWindowsDesktopChannel : public QObject
{
    Q_OBJECT

    // COM on this thread, as the program has it on its UI thread.
    const velvane::win32::ComApartment _com;

private slots:
    void positionsReachTheDesktopWallpaperObject_data();
    void positionsReachTheDesktopWallpaperObject();
    void failingCallsAnswerWithTheirResult();
    void pathsAreCheckedBeforeTheObjectIsAsked();
};

void TestWindowsDesktopChannel::positionsReachTheDesktopWallpaperObject_data()
{
    QTest::addColumn<QString>("fit");
    QTest::addColumn<int>("position");
    QTest::newRow("fill") << "fill" << 4;
    QTest::newRow("fit") << "fit" << 3;
    QTest::newRow("stretch") << "stretch" << 2;
    QTest::newRow("center") << "center" << 0;
}

void TestWindowsDesktopChannel::positionsReachTheDesktopWallpaperObject()
{
    QFETCH(QString, fit);
    QFETCH(int, position);
    const StandIn standIn;
    Fixture f;

    QCOMPARE(f.setWallpaper(f.picture, fit).first, QStringLiteral("ok"));
    // The position for every monitor, then the picture for every monitor (no monitor id).
    QCOMPARE(f.calls(),
             (QStringList{QStringLiteral("SetPosition\t%1").arg(position),
                          QStringLiteral("SetWallpaper\t(null)\t") + QDir::toNativeSeparators(f.picture)}));
}

void TestWindowsDesktopChannel::failingCallsAnswerWithTheirResult()
{
    Fixture f;
    // Wine has no desktop wallpaper class of its own.
    QCOMPARE(f.setWallpaper(f.picture, QStringLiteral("fill")),
             std::make_pair(QStringLiteral("wallpaper_failed"), QVariant(ClassNotRegistered)));
    try {
        test::await(f.service.setWallpaper(f.picture, QStringLiteral("fill")));
        QFAIL("no failure");
    } catch (const PlatformFailure&) {
        QCOMPARE(failureMessage(std::current_exception()),
                 QStringLiteral("Windows could not set the wallpaper."));
    }

    const StandIn standIn;
    qputenv("VELVANE_WALLPAPER_FAIL", "SetWallpaper=80070005");
    QCOMPARE(f.setWallpaper(f.picture, QStringLiteral("fit")),
             std::make_pair(QStringLiteral("wallpaper_failed"), QVariant(AccessDenied)));
    QCOMPARE(f.calls(),
             (QStringList{QStringLiteral("SetPosition\t3"),
                          QStringLiteral("SetWallpaper\t(null)\t") + QDir::toNativeSeparators(f.picture)}));

    // The first failing call ends the sequence.
    qputenv("VELVANE_WALLPAPER_FAIL", "SetPosition=80070005");
    QCOMPARE(f.setWallpaper(f.picture, QStringLiteral("center")),
             std::make_pair(QStringLiteral("wallpaper_failed"), QVariant(AccessDenied)));
    QCOMPARE(f.calls().last(), QStringLiteral("SetPosition\t0"));
}

void TestWindowsDesktopChannel::pathsAreCheckedBeforeTheObjectIsAsked()
{
    const StandIn standIn;
    Fixture f;
    const QString missing = f.dir.filePath(QStringLiteral("missing.png"));

    QCOMPARE(f.setWallpaper(missing, QStringLiteral("fill")).first, QStringLiteral("missing_file"));
    QCOMPARE(f.setWallpaper(f.dir.path(), QStringLiteral("fill")).first, QStringLiteral("invalid_path"));
    QCOMPARE(f.setWallpaper(f.picture, QStringLiteral("Fill")).first, QStringLiteral("invalid_fit"));
    // Forward slashes are as good as backslashes to the system.
    QCOMPARE(f.setWallpaper(QDir::fromNativeSeparators(f.picture), QStringLiteral("fill")).first,
             QStringLiteral("ok"));

    // Only the good call reached the object.
    QCOMPARE(f.calls().size(), 2);

    // A directory opens in the file manager.
    test::await(f.service.openPath(f.dir.path()));
}

QTEST_MAIN(TestWindowsDesktopChannel)
#include "test_windows_desktop_channel.moc"
