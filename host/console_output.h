#pragma once

#include "host/single_instance.h"

namespace velvane {

// Prints a command's answer with a line end: on standard output for exit code 0, on standard error
// otherwise; nothing for an empty text. On Windows a console gets the text as UTF-16, so Chinese
// reads right whatever its code page; a file or pipe gets UTF-8.
void printAnswer(const InstanceAnswer& answer);

} // namespace velvane
