#include "core/utils/log.h"

#ifdef LIRVANE_RELEASE_BUILD
Q_LOGGING_CATEGORY(lcLirvane, "lirvane", QtWarningMsg)
#else
Q_LOGGING_CATEGORY(lcLirvane, "lirvane", QtDebugMsg)
#endif
