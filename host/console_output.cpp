/*
 * Writes an answer's text in one go to the output stream that its exit code selects, adding a line
 * end only where one is missing.
 */
#include "host/console_output.h"

#ifdef Q_OS_WIN
#include "host/windows/win32_process.h"
#else
#include <cstdio>
#endif

namespace velvane {

void printAnswer(const InstanceAnswer& answer)
{
    if (answer.text.isEmpty())
        return;
    const QString text = answer.text.endsWith(u'\n') ? answer.text : answer.text + u'\n';
    const bool error = answer.exitCode != 0;
#ifdef Q_OS_WIN
    // wchar_t has 16 bits on Windows, so the cast keeps the UTF-16 units and size counts them.
    win32::writeText(error, reinterpret_cast<const wchar_t*>(text.utf16()),
                     static_cast<unsigned long>(text.size()));
#else
    const QByteArray bytes = text.toUtf8();
    std::FILE* stream = error ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
#endif
}

} // namespace velvane
