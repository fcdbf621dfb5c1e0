#pragma once
#include "features/auth/domain/user.h"

#include <QString>

#include <optional>
#include <variant>

// Before the stored sign-in has been looked at.
struct AuthInitial {
    bool operator==(const AuthInitial &) const = default;
};
// Checking the stored sign-in, or signing in.
struct AuthLoading {
    bool operator==(const AuthLoading &) const = default;
};
struct Authenticated {
    User user;
    bool operator==(const Authenticated &) const = default;
};
// Signed out; the message, when present, is shown once by the sign-in screen. serverUnreachable:
// the last sign-in got no answer from the server (the screen keeps saying so).
struct Unauthenticated {
    std::optional<QString> message;
    bool serverUnreachable = false;
    bool operator==(const Unauthenticated &) const = default;
};

// One of the four authentication states, compared by kind and fields.
struct AuthState {
    std::variant<AuthInitial, AuthLoading, Authenticated, Unauthenticated> value;

    AuthState() = default;
    template <typename S>
    AuthState(S state) : value(std::move(state)) {}  // NOLINT: states convert implicitly

    template <typename S>
    bool is() const { return std::holds_alternative<S>(value); }
    template <typename S>
    const S *as() const { return std::get_if<S>(&value); }

    bool operator==(const AuthState &) const = default;
};

// Events of AuthBloc.
struct AuthCheckRequested {
    bool operator==(const AuthCheckRequested &) const = default;
};
struct AuthLoginRequested {
    QString email;
    QString password;
    bool operator==(const AuthLoginRequested &) const = default;
};
struct AuthLogoutRequested {
    bool operator==(const AuthLogoutRequested &) const = default;
};
struct AuthSessionExpired {
    QString message = QStringLiteral("Tu sesión venció. Inicia sesión nuevamente.");
    bool operator==(const AuthSessionExpired &) const = default;
};
struct AuthOrganizationMetadataRequested {
    bool operator==(const AuthOrganizationMetadataRequested &) const = default;
};

using AuthEvent = std::variant<AuthCheckRequested, AuthLoginRequested, AuthLogoutRequested, AuthSessionExpired,
                               AuthOrganizationMetadataRequested>;
