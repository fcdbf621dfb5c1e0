#pragma once
#include "features/payment_types/domain/payment_method.h"

#include <QList>
#include <QString>

#include <optional>

struct PaymentTypesState {
    QList<PaymentMethod> methods;  // in the order received
    bool isLoading = false;
    std::optional<QString> error;
    // Changes (add, edit, delete) that came back, succeeded or failed: every one is a new state,
    // so a failure repeated word for word is still shown.
    int finishedChanges = 0;
    // The last change that came back: its ticket (0 without one) and, when it failed, why.
    int lastChangeTicket = 0;
    std::optional<QString> lastChangeError;

    bool operator==(const PaymentTypesState &) const = default;

    struct Changes {
        std::optional<QList<PaymentMethod>> methods{};
        std::optional<bool> isLoading{};
        std::optional<QString> error{};
    };
    // Given fields replace the old ones. With `clearError` the error becomes none whatever was
    // given; otherwise a given error replaces the old one and an absent one keeps it.
    PaymentTypesState copyWith(const Changes &changes, bool clearError = false) const {
        PaymentTypesState next = *this;
        if (changes.methods) next.methods = *changes.methods;
        if (changes.isLoading) next.isLoading = *changes.isLoading;
        if (clearError) next.error.reset();
        else if (changes.error) next.error = changes.error;
        return next;
    }
};
