#include "host/toolkit_environment.h"

#include <QByteArray>
#include <QtGlobal>

namespace velvane {

namespace {

void setUnlessSet(const char* name, const char* value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, QByteArray(value));
}

} // namespace

void prepareToolkitEnvironment()
{
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    // The GTK platform theme opens a GDK display, which probes OpenGL unless told not to.
    setUnlessSet("GDK_GL", "disable");
}

} // namespace velvane
