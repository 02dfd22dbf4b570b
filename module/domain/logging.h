#pragma once

#include <QLoggingCategory>

// The module's logging categories; enable one with QT_LOGGING_RULES, e.g. "velvane.desktop.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcStartup) // velvane.startup: start-up and its failure screen
Q_DECLARE_LOGGING_CATEGORY(lcDesktop) // velvane.desktop: window, tray and the desktop channel
Q_DECLARE_LOGGING_CATEGORY(lcStore)   // velvane.store: preference and library stores
Q_DECLARE_LOGGING_CATEGORY(lcHttp)    // velvane.http: the HTTP client and the online service
Q_DECLARE_LOGGING_CATEGORY(lcUi)      // velvane.ui: theme, icon font and widgets
