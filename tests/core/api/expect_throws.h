#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

// Runs `f` and returns the exception of type E it throws; records a failure when it throws
// nothing or something else.
template <typename E, typename F>
std::optional<E> catchAs(F &&f) {
    try {
        f();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no exception was thrown";
    return std::nullopt;
}

// The exception `f` throws (null when none), kept whole so its dynamic type can be tested.
template <typename F>
std::exception_ptr thrownBy(F &&f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename E>
bool holds(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}
