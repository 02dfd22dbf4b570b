#pragma once

namespace velvane {

// Sends the drawing requests queued for the window system now instead of at the next paint. On
// X11 a scroll is a copy the server makes; sent at once, the server makes it while the program lays
// out the rows coming into view, and the paint that follows does not wait for it.
void flushWindowSystem();

} // namespace velvane
