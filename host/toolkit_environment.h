#pragma once

namespace velvane {

// Chooses the toolkit's back ends; call before the application object is made. The program draws
// with the CPU only, so on X11 neither Qt nor the GTK style it may load starts an OpenGL driver
// (with a software driver that is some 50 MiB resident, for nothing). A value the user set is kept.
void prepareToolkitEnvironment();

} // namespace velvane
