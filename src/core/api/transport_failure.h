#pragma once
#include "core/api/api_exception.h"

#include <exception>

// Whether the failure is a transport failure (no connection, or no answer in time) rather than an
// answer of the server: the failures that offline-first work turns into queued work.
inline bool isTransportFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkException &) {
        return true;
    } catch (const TimeoutException &) {
        return true;
    } catch (...) {
        return false;
    }
}
