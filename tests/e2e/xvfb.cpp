#include "xvfb.h"

#include <QTest>

namespace velvane::e2e {

std::optional<QString> startXvfb(QProcess& xvfb)
{
    // -displayfd: the server picks a free display and prints its number; -noreset: the server keeps
    // its state when the last client goes.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1600x1000x24")});
    if (!xvfb.waitForStarted() || !QTest::qWaitFor([&xvfb] { return xvfb.canReadLine(); }, 15000))
        return std::nullopt;
    return u':' + QString::fromLatin1(xvfb.readLine()).trimmed();
}

} // namespace velvane::e2e
