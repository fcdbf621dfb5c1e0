#pragma once
// Debug-console logging. Lines are Spanish, start with a "[Class.method] " tag and never carry a
// header, token, password or whole request/response body. The category is off in release builds.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLirvane)

#define LOG_DEBUG(tag) qCDebug(lcLirvane).noquote().nospace() << "[" tag "] "
#define LOG_WARN(tag) qCWarning(lcLirvane).noquote().nospace() << "[" tag "] "
