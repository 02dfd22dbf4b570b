/*
 * Turns a launch's arguments into one CommandLine value that says what to do. The list is first
 * cut down to the program's own options, then parsed by a parser filled from the same option
 * table, so a new table row reaches the filter, the parser and the method lookup together. The
 * result is decided in a fixed order: help, version, conflicting commands, a misplaced --fit, a
 * plain start, and last the command with its checked arguments. Bad input comes back as an invalid
 * value carrying a text.
 */
#include "host/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <array>

namespace velvane {

namespace {

// The option the user types and the method sent over the command channel can differ:
// --toggle-pause sends togglePause.
struct CommandOption
{
    const char* name;
    const char* method;
    const char* description;
};

// In the order the help text lists them.
constexpr std::array commandOptions{
    CommandOption{"next", "next", "换下一张壁纸"},
    CommandOption{"pause", "pause", "暂停自动轮换"},
    CommandOption{"resume", "resume", "开启自动轮换"},
    CommandOption{"toggle-pause", "togglePause", "暂停或开启自动轮换"},
    CommandOption{"set", "set", "导入图片文件并设为桌面壁纸"},
    CommandOption{"favorite", "favorite", "收藏当前壁纸"},
    CommandOption{"get", "get", "输出当前壁纸的文件路径"},
    CommandOption{"info", "info", "以 JSON 输出当前壁纸的信息"},
    CommandOption{"show", "show", "打开 Velvane 窗口"},
    CommandOption{"quit", "quit", "退出正在运行的 Velvane"},
};

// Compared case-sensitively; DesktopChannel::positionForFit knows the same four words.
const QStringList fits{QStringLiteral("fill"), QStringLiteral("fit"), QStringLiteral("stretch"),
                       QStringLiteral("center")};

// The filter and the parser setup both ask this about --set, so they agree on whether the next
// argument belongs to it.
bool takesValue(const QString& name)
{
    return name == QLatin1String("set") || name == QLatin1String("fit");
}

QStringList knownNames()
{
    QStringList names{QStringLiteral("fit"), QStringLiteral("once"),    QStringLiteral("help"),
                      QStringLiteral("h"),   QStringLiteral("version"), QStringLiteral("v")};
    for (const CommandOption& option : commandOptions)
        names.append(QLatin1String(option.name));
    return names;
}

// The arguments that name one of the program's options (with their values), after a program name
// for the parser. Everything else goes, so it cannot make the parser fail.
QStringList ownArguments(const QStringList& arguments)
{
    const QStringList known = knownNames();
    QStringList kept{QStringLiteral("velvane")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        // A separate value of --set or --fit does not reach this test, because it is consumed
        // together with its option below.
        if (!argument.startsWith(u'-') || argument == QLatin1String("-"))
            continue;
        // One or two dashes are accepted: -set=a.png and --set=a.png both give the body set=a.png
        // and the name set.
        const QString body = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QString name = body.section(u'=', 0, 0);
        if (!known.contains(name))
            continue;
        kept.append(argument);
        // Takes the next argument whatever it looks like, so --set -a.png keeps -a.png as the
        // value. With nothing after it the option stays bare, and the parser then reports the
        // missing value.
        if (takesValue(name) && !body.contains(u'=') && i + 1 < arguments.size())
            kept.append(arguments[++i]);
    }
    return kept;
}

CommandLine invalid(QString text)
{
    CommandLine line;
    line.action = CommandLine::Action::invalid;
    line.text = std::move(text);
    return line;
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments, const QString& workingDirectory)
{
    QCommandLineParser parser;
    // Without this, -next would be read as the separate short options n, e, x and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Velvane 桌面壁纸。已在运行时，命令交给正在运行的 Velvane。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示帮助"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("显示版本"));
    parser.addOption(help);
    parser.addOption(version);
    for (const CommandOption& option : commandOptions) {
        QCommandLineOption entry(QLatin1String(option.name), QString::fromUtf8(option.description));
        if (takesValue(entry.names().first()))
            entry.setValueName(QStringLiteral("文件"));
        parser.addOption(entry);
    }
    const QCommandLineOption fit(QStringLiteral("fit"),
                                 QStringLiteral("与 --set 同用：fill、fit、stretch 或 center"),
                                 QStringLiteral("适配"));
    const QCommandLineOption once(QStringLiteral("once"),
                                  QStringLiteral("没有正在运行的 Velvane 时，做完命令就退出，不留在托盘"));
    parser.addOption(fit);
    parser.addOption(once);

    // Fails for a value on an option that takes none, such as --pause=3, and for --set or --fit
    // without a value.
    if (!parser.parse(ownArguments(arguments)))
        return invalid(parser.errorText());

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = Action::help;
        line.text = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.action = Action::version;
        line.text = QStringLiteral("Velvane ") + QCoreApplication::applicationVersion();
        return line;
    }

    // Collects distinct commands, so one option given twice still counts once. With several,
    // line.method holds the last match, but the size check returns before it is used.
    QStringList given;
    for (const CommandOption& option : commandOptions) {
        if (parser.isSet(QLatin1String(option.name))) {
            given.append(QLatin1String(option.name));
            line.method = QLatin1String(option.method);
        }
    }
    if (given.size() > 1)
        return invalid(QStringLiteral("一次只能给一个命令：--") + given.join(QStringLiteral("、--")));
    // Also refuses --fit without any command, since line.method is then empty; the plain-start
    // return must therefore come after this check.
    if (parser.isSet(fit) && line.method != QLatin1String("set"))
        return invalid(QStringLiteral("--fit 只能与 --set 同用。"));
    if (given.isEmpty())
        return line;

    line.action = Action::command;
    line.once = parser.isSet(once);
    if (line.method == QLatin1String("set")) {
        const QString file = parser.value(QStringLiteral("set"));
        // Reached by --set= with nothing after the equals sign, which the parser accepts.
        if (file.isEmpty())
            return invalid(QStringLiteral("--set 需要一个图片文件。"));
        // An absolute file ignores workingDirectory; from /home/u/pics, ../a.png becomes
        // /home/u/a.png.
        line.arguments.insert(QStringLiteral("path"),
                              QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(file)));
        if (parser.isSet(fit)) {
            const QString value = parser.value(fit);
            if (!fits.contains(value))
                return invalid(QStringLiteral("--fit 只能是 fill、fit、stretch 或 center。"));
            line.arguments.insert(QStringLiteral("fit"), value);
        }
    }
    return line;
}

// Also false for a plain start, since its action is not a command.
bool CommandLine::startsProgram() const
{
    return action == Action::command && !readsStoredLibrary() && method != QLatin1String("quit");
}

bool CommandLine::readsStoredLibrary() const
{
    return action == Action::command && (method == QLatin1String("get") || method == QLatin1String("info"));
}

} // namespace velvane
