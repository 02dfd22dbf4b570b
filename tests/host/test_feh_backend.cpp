/*
 * Runs FehBackend with the real feh on a virtual X server and looks at the pixels that come out.
 * initTestCase starts Xvfb, builds the environment that leads to it and writes the test picture;
 * the tests share all three. fitsAreDrawn applies the picture, takes a screenshot with import and
 * compares the colours at chosen points. cleanupTestCase stops the server.
 */
#include "host/linux/feh_backend.h"
#include "host/linux/program_run.h"
#include "tests/support/await.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;

// feh on a real X server: each fit must put the 300 × 100 red | green | blue picture where it
// belongs on the 800 × 600 screen.
class TestFehBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fitsAreDrawn_data();
    void fitsAreDrawn();
    void failureCarriesFehsMessage();

private:
    QImage screenshot();

    QTemporaryDir _dir;
    QProcess _xvfb;
    // Handed to feh and import alike, so both use the virtual display while the test's own
    // environment stays as it was.
    QProcessEnvironment _env;
    QString _picture;
};

void TestFehBackend::initTestCase()
{
    // A skip in initTestCase skips the whole class, so a machine without these tools reports no
    // failure.
    for (const char* tool : {"Xvfb", "feh", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps installs it)")
                                 .arg(QString::fromUtf8(tool))));
    }
    QVERIFY(_dir.isValid());
    // Xvfb picks a free display itself and names it on the descriptor given.
    _xvfb.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-noreset"),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(_xvfb.waitForStarted());
    // Descriptor 1 is standard output, which QProcess reads. The server writes a line such as "99"
    // once it has a display, and DISPLAY then becomes ":99".
    QTRY_VERIFY_WITH_TIMEOUT(_xvfb.canReadLine(), 15000);
    const QByteArray display = _xvfb.readLine().trimmed();
    QVERIFY(!display.isEmpty());

    _env = QProcessEnvironment::systemEnvironment();
    _env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display));
    _env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // feh writes a .fehbg file to the home folder when it sets a background; this keeps it out of
    // the user's own.
    _env.insert(QStringLiteral("HOME"), _dir.path());

    QImage picture(300, 100, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 100, 100, Qt::red);
    painter.fillRect(100, 0, 100, 100, Qt::green);
    painter.fillRect(200, 0, 100, 100, Qt::blue);
    painter.end();
    // The space and the dash would split the name or look like an option if the path were not
    // passed as one argument.
    _picture = _dir.filePath(QStringLiteral("rgb -picture.png"));
    QVERIFY(picture.save(_picture));
}

void TestFehBackend::cleanupTestCase()
{
    // Nothing runs if the tests were skipped. Otherwise the server gets five seconds to end by
    // itself before it is killed, and the last wait collects it.
    if (_xvfb.state() != QProcess::NotRunning) {
        _xvfb.terminate();
        if (!_xvfb.waitForFinished(5000))
            _xvfb.kill();
        _xvfb.waitForFinished(5000);
    }
}

QImage TestFehBackend::screenshot()
{
    const QString file = _dir.filePath(QStringLiteral("screen.png"));
    QStringList arguments;
    arguments << QStringLiteral("-window") << QStringLiteral("root") << file;
    const ProgramResult run = test::await(runProgram(QStringLiteral("import"), arguments, _env));
    if (!run.succeeded())
        qWarning() << run.failureText(QStringLiteral("import"));
    return QImage(file);
}

// Fill scales by 6 and cuts 500 columns from each side, leaving red in columns 0 to 99 and blue
// from 700. Fit scales by 800/300, so the picture spans roughly rows 167 to 433. Centre starts at
// (800 - 300) / 2 = 250 and (600 - 100) / 2 = 250 and ends before column 550 and row 350.
void TestFehBackend::fitsAreDrawn_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QString>("colours"); // one letter per point: r, g, b or k for black

    // Fill: scaled to 1800 × 600 and cropped; only a little red and blue at the sides.
    QTest::newRow("fill") << int(WallpaperPosition::Fill)
                          << QList<QPoint>{{40, 300}, {400, 300}, {760, 300}, {400, 5}, {400, 595}}
                          << "rgbgg";
    // Fit: 800 × 267 in the middle, black above and below.
    QTest::newRow("fit") << int(WallpaperPosition::Fit)
                         << QList<QPoint>{{100, 300}, {400, 300}, {700, 300}, {400, 100}, {400, 500}}
                         << "rgbkk";
    // Stretch: the thirds over the whole screen, from top to bottom.
    QTest::newRow("stretch") << int(WallpaperPosition::Stretch)
                             << QList<QPoint>{{100, 5}, {400, 300}, {700, 595}, {100, 595}} << "rgbr";
    // Centre: unscaled at (250, 250), black around it.
    QTest::newRow("center") << int(WallpaperPosition::Center)
                            << QList<QPoint>{{260, 260}, {400, 300}, {540, 340},
                                             {100, 300}, {400, 200}, {400, 400}}
                            << "rgbkkk";
}

void TestFehBackend::fitsAreDrawn()
{
    QFETCH(int, position);
    QFETCH(QList<QPoint>, points);
    QFETCH(QString, colours);

    FehBackend backend(_env);
    const BackendOutcome outcome = test::await(backend.apply(_picture, WallpaperPosition(position)));
    QVERIFY2(outcome.ok, qPrintable(outcome.systemMessage));

    const QImage screen = screenshot();
    QCOMPARE(screen.size(), QSize(800, 600));
    // The limits allow for small changes from scaling. A blend of two colours gives "?", which is
    // in no expected string and so fails the row.
    const auto name = [](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        if (r > 200 && g < 60 && b < 60)
            return u'r';
        if (g > 200 && r < 60 && b < 60)
            return u'g';
        if (b > 200 && r < 60 && g < 60)
            return u'b';
        if (r < 30 && g < 30 && b < 30)
            return u'k';
        return u'?';
    };
    // Collects all points before comparing, so a failure shows the whole pattern and not just the
    // first wrong point.
    QString seen;
    for (const QPoint& p : points)
        seen += name(screen.pixel(p));
    QCOMPARE(seen, colours);
}

void TestFehBackend::failureCarriesFehsMessage()
{
    // The name promises a picture but the content is text, so feh itself has to fail on loading it
    // and its message must reach the outcome.
    const QString notAPicture = _dir.filePath(QStringLiteral("not-a-picture.png"));
    QFile file(notAPicture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("plain text");
    file.close();
    FehBackend backend(_env);
    const BackendOutcome outcome = test::await(backend.apply(notAPicture, WallpaperPosition::Fill));
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.systemMessage.isEmpty());
}

// The test process needs no display of its own: it only uses QImage, and feh and import talk to
// the X server.
QTEST_GUILESS_MAIN(TestFehBackend)
#include "test_feh_backend.moc"
