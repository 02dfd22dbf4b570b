/*
 * Pumps the event queue for a set number of rounds, requesting deferred deletions explicitly
 * because processEvents() can leave them pending.
 */
#include "tests/support/await.h"

#include <QCoreApplication>

namespace velvane::test {

void drainEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace velvane::test
