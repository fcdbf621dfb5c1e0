/*
 * Gets at a stored exception by rethrowing it and catching it again, because an exception_ptr
 * offers no direct access to its message.
 */
#include "core/utils/error_text.h"

#include <stdexcept>

QString describeError(std::exception_ptr error) {
    if (!error) return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}
