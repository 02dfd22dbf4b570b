#pragma once

#include "engine/plugins.h"

#include <memory>

namespace velvane {

// The module's own start-at-login facility, for when the host registered none with the engine: an
// XDG autostart entry on Linux and, elsewhere, one that fails every call.
std::shared_ptr<LoginItem> createPlatformLoginItem();

// Throws unless `item` is bound.
void requireBound(const LoginItem& item);

} // namespace velvane
