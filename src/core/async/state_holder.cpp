/*
 * Logs a handler's exception under the holder's name; rethrowing the pointer, which must not be
 * null, gives access to its what() text.
 */
#include "core/async/state_holder.h"

#include <stdexcept>

void StateHolderBase::logHandlerFailure(const char *holder, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        LOG_WARN("StateHolder.handler") << holder << ": error no controlado: " << e.what();
    } catch (...) {
        LOG_WARN("StateHolder.handler") << holder << ": error no controlado";
    }
}
