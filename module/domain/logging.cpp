/*
 * Defines each category once, with the name that QT_LOGGING_RULES filters on.
 */
#include "domain/logging.h"

Q_LOGGING_CATEGORY(lcStartup, "velvane.startup")
Q_LOGGING_CATEGORY(lcDesktop, "velvane.desktop")
Q_LOGGING_CATEGORY(lcStore, "velvane.store")
Q_LOGGING_CATEGORY(lcHttp, "velvane.http")
Q_LOGGING_CATEGORY(lcUi, "velvane.ui")
