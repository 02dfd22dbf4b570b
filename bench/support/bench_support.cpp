/*
 * Gives the benchmarks process figures read from /proc, statistics over several runs, an event
 * loop stall meter, and the whole program assembled in this process. ProgramApplication must exist
 * before a Program is built, and created() should be checked before start(). The module starts
 * only once the event loop runs, so a caller has to keep processing events after start(). stop()
 * ends the module before the window goes, and the destructor calls it too.
 */
#include "bench_support.h"

#include "engine/engine.h"
#include "host/desktop_channel.h"
#include "host/desktop_platform.h"
#include "host/host_window.h"
#include "host/toolkit_environment.h"
#include "module/module.h"
#include "module/startup.h"
#include "plugins/qt_file_selector.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_tray_icon.h"
#include "plugins/qt_window_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace velvane::bench {

namespace {

QByteArray procLine(const char* file, const QByteArray& prefix)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report a size of zero, so the whole text is read first and then split. The
    // first matching line wins.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

} // namespace

qint64 statusKiB(const char* key)
{
    // The added colon makes the key match a whole field name. "VmRSS:   2048 kB" becomes "2048 kB"
    // after trimming, and the first word gives 2048.
    const QByteArray value = procLine("/proc/self/status", QByteArray(key) + ':');
    return value.isEmpty() ? -1 : value.split(' ').value(0).toLongLong();
}

double rssMiB()
{
    return statusKiB("VmRSS") / 1024.0;
}

qint64 writtenBytes()
{
    return procLine("/proc/self/io", "wchar:").toLongLong();
}

QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
}

double Stats::median() const
{
    if (values.empty())
        return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    // An even count yields the upper of the two middle values: 1, 2, 3, 10 gives index 2, so 3.
    return v[v.size() / 2];
}

void Stats::print(const char* what, const char* unit) const
{
    if (values.empty())
        return;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-52s median %8.2f %s   min %8.2f   max %8.2f   (%zu runs)\n", what, median(), unit, *low,
                *high, values.size());
}

double longestGapMs(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    ticker.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Counts the stretch after the last tick, which no timeout has measured. With ticks at 1, 2
    // and 14 ms and the end at 15 ms, the result stays 12.
    worst = std::max(worst, clock.nsecsElapsed() - last);
    return worst / 1e6;
}

namespace {

char* programName()
{
    static char name[] = "velvane";
    return name;
}

// The toolkit's environment is chosen before the application object reads it.
int& prepared(int& argc)
{
    prepareToolkitEnvironment();
    return argc;
}

} // namespace

// QApplication keeps a reference to argc and the argv pointer, so both are static and outlive the
// object.
int ProgramApplication::_argc = 1;
char* ProgramApplication::_argv[] = {programName(), nullptr};

ProgramApplication::ProgramApplication() : QApplication(prepared(_argc), _argv)
{
    setApplicationName(QStringLiteral("Velvane"));
    setQuitOnLastWindowClosed(false);
}

Program::Program() : _engine(std::make_unique<Engine>())
{
    _window = new HostWindow(*_engine);
    _created = _window->createNativeWindow();
    // An early return leaves _tray and _channel null, so tray() must not be used then.
    if (!_created)
        return;
    _tray = std::make_shared<QtTrayIcon>();
    _engine->setFileSelector(std::make_shared<QtFileSelector>(_window));
    _engine->setScreenInfo(std::make_shared<QtScreenInfo>());
    _engine->setTrayIcon(_tray);
    _engine->setWindowManager(std::make_shared<QtWindowManager>(_window));
    _channel = std::make_unique<DesktopChannel>(_engine->messenger(), createDesktopPlatform());
}

Program::~Program()
{
    stop();
}

void Program::start(QString trayIconPath, std::function<void(module::StartupOptions&)> adjust)
{
    // The engine is the timer's context object, so destroying it first cancels the pending start.
    QTimer::singleShot(0, _engine.get(), [this, trayIconPath, adjust = std::move(adjust)] {
        module::StartupOptions options;
        options.trayIconPath = trayIconPath;
        if (adjust)
            adjust(options);
        module::main(*_engine, std::move(options));
    });
}

void Program::stop()
{
    if (!_window)
        return;
    module::shutdown();
    // Deleting the window clears the QPointer, which makes a second stop() return at once.
    delete _window.data();
}

} // namespace velvane::bench
