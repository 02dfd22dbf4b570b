#pragma once

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velvane {

class DesktopChannel;
class Engine;
class HostWindow;
class QtTrayIcon;

namespace module {
struct StartupOptions;
}

namespace bench {

// Kibibytes from a line of /proc/self/status ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 statusKiB(const char* key);
double rssMiB();
// Bytes this process has written to storage so far (`wchar` of /proc/self/io).
qint64 writtenBytes();
// /proc/loadavg, trimmed.
QByteArray loadAverage();

// Figures of several runs: median, min and max.
struct Stats
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const;
    void print(const char* what, const char* unit = "ms") const;
};

// Runs the event loop until `done` returns true; the longest gap between ticks of a 1 ms timer
// meanwhile, in ms.
double longestGapMs(const std::function<bool()>& done);

// The application object as `velvane` makes it: the toolkit's back ends chosen first, the program's name,
// and no end when the last window closes (the tray keeps it).
class ProgramApplication : public QApplication
{
public:
    ProgramApplication();

private:
    static int _argc;
    static char* _argv[];
};

// The program's parts as `velvane` puts them together (window, engine, plug-ins, desktop channel),
// in this process; the module is started by start(). Needs a QApplication.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the window-system window could not be made.
    bool created() const { return _created; }
    // Starts the module from the event loop; `trayIconPath` empty means the program's default.
    // `adjust` changes the start-up options before the start.
    void start(QString trayIconPath = {}, std::function<void(module::StartupOptions&)> adjust = {});
    // Ends the module and closes the window.
    void stop();

    Engine& engine() { return *_engine; }
    HostWindow* window() const { return _window; }
    QtTrayIcon& tray() { return *_tray; }

private:
    std::unique_ptr<Engine> _engine;
    QPointer<HostWindow> _window;
    std::shared_ptr<QtTrayIcon> _tray;
    std::unique_ptr<DesktopChannel> _channel;
    bool _created = false;
};

} // namespace bench
} // namespace velvane
