/*
 * Walks the candidate directories in order and installs the first qtbase catalogue that loads; the
 * application object must already exist.
 */
#include "host/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velvane {

QStringList toolkitTranslationDirectories()
{
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool installToolkitTranslations()
{
    // The interface is Chinese whatever the system's language.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    for (const QString& directory : toolkitTranslationDirectories()) {
        // Parented to the application because installTranslator does not take ownership; an
        // installed translator has to outlive this call.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), directory) &&
            QCoreApplication::installTranslator(translator))
            return true;
        // Otherwise a failed attempt would linger as the application's child until exit.
        delete translator;
    }
    return false;
}

} // namespace velvane
