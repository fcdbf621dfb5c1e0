/*
 * Defines the logging category; the quiet build switch raises its default threshold to warnings.
 */
#include "core/utils/log.h"

#ifdef LIRVANE_QUIET_DEBUG_LOG
Q_LOGGING_CATEGORY(lcLirvane, "lirvane", QtWarningMsg)
#else
Q_LOGGING_CATEGORY(lcLirvane, "lirvane", QtDebugMsg)
#endif
