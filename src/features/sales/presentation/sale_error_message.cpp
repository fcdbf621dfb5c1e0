/*
 * Turns a captured exception into screen text by rethrowing it; ApiException is tried first, so
 * its message() wins over what().
 */
#include "features/sales/presentation/sale_error_message.h"

#include "core/api/api_exception.h"

QString saleErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Error desconocido");
    }
}
