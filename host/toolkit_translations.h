#pragma once

#include <QStringList>

namespace velvane {

// Where the toolkit's own translations are looked for, first match wins: "translations" beside the
// program (what a Windows package carries), then the toolkit's installed translations.
QStringList toolkitTranslationDirectories();

// Installs the toolkit's Chinese translations (qtbase_zh_CN.qm), so standard dialogs, buttons and
// context menus read Chinese like the rest of the interface. False when none was found.
bool installToolkitTranslations();

} // namespace velvane
