// velvane-demo-service: a local stand-in for the online wallpaper service, with painted pictures.

#include "demo_service.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

// Turns the command line into DemoOptions, starts the service and runs the event loop until the
// program quits. Exit code 2 means an unusable port and 1 means the service could not listen;
// otherwise the event loop's own code is returned. The service is built after the application
// object and destroyed before it, since both live on this stack.
int main(int argc, char* argv[])
{
    // Painting needs fonts, not a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable has to be
    // set before it. A value already in the environment wins.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velvane-demo-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the online wallpaper service's protocol on 127.0.0.1 "
                       "with generated pictures."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption fail429(QStringLiteral("fail-429"),
                                     QStringLiteral("Answer every query with HTTP 429."));
    const QCommandLineOption fail503(QStringLiteral("fail-503"),
                                     QStringLiteral("Answer every query with HTTP 503."));
    const QCommandLineOption slow(
        QStringLiteral("slow"),
        QStringLiteral("Answer queries after 1.5 s and send pictures over about 2 s."));
    const QCommandLineOption broken(QStringLiteral("broken-body"),
                                    QStringLiteral("Close the connection half-way through every picture."));
    const QCommandLineOption cache(
        QStringLiteral("cache-dir"),
        QStringLiteral("Directory for painted pictures (default: a folder in the temporary "
                       "directory)."),
        QStringLiteral("dir"));
    parser.addOptions({port, fail429, fail503, slow, broken, cache});
    // Prints help or an unknown-option error and exits the process itself, so nothing below runs
    // in those cases.
    parser.process(app);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // toUInt rejects text such as "abc" or "-1", but 70000 parses, and the quint16 cast below
    // would wrap it to 4464.
    if (!portOk || portNumber > 65535) {
        std::fprintf(stderr, "velvane-demo-service: bad port %s\n", qPrintable(parser.value(port)));
        return 2;
    }
    velvane::demo::DemoOptions options;
    options.port = quint16(portNumber);
    options.fail429 = parser.isSet(fail429);
    options.fail503 = parser.isSet(fail503);
    options.slow = parser.isSet(slow);
    options.brokenBody = parser.isSet(broken);
    // This option has no default value, so without --cache-dir the string is empty.
    options.cacheDirectory = parser.value(cache);

    velvane::demo::DemoService service(options);
    if (!service.isListening()) {
        std::fprintf(stderr, "velvane-demo-service: cannot listen on 127.0.0.1:%u\n", portNumber);
        return 1;
    }
    // The first line of output is the endpoint; scripts and tests read it.
    std::printf("%s\n", service.endpoint().toString().toUtf8().constData());
    // Output to a pipe is block-buffered, and exec() does not return while serving; without the
    // flush a waiting script would not see the endpoint.
    std::fflush(stdout);
    return app.exec();
}
