/*
 * Drives AuthBloc through sign-ins against a scripted repository and checks the resulting states.
 * One test turns different exceptions into the message shown to the user; the other holds a
 * sign-in open to prove that a second submit starts no second call. The bloc works asynchronously,
 * so each step waits for a state before the next one.
 */
#include "features/auth/presentation/auth_bloc.h"

#include "core/api/api_exception.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/fake_auth_repository.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <exception>

namespace {

// Sign-in fails with the scripted exception, or succeeds; counts its calls.
class ThrowingAuthRepository : public FakeAuthRepository {
public:
    // An exception_ptr keeps the exact exception type, so the bloc sees the same type as from a
    // real repository.
    std::exception_ptr error;
    int loginCalls = 0;
    QCoro::Task<User> login(QString email, QString password) override {
        ++loginCalls;
        if (error) {
            // This branch never reaches the base login, so it has to honour the hold itself. The
            // local copy keeps the event alive while waiting.
            auto gate = hold;
            if (gate) co_await gate->wait();
            std::rethrow_exception(error);
        }
        co_return co_await FakeAuthRepository::login(email, password);
    }
};

}  // namespace

TEST(AuthBlocSignIn, FailuresShowTheirMessage) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString message;
    };
    // An exception without text falls back to "No autorizado", and a format error is shown with
    // its "FormatException: " prefix.
    const Case cases[] = {
        {"server text", std::make_exception_ptr(UnauthorizedException("Contraseña incorrecta")), "Contraseña incorrecta"},
        {"no usable text", std::make_exception_ptr(UnauthorizedException()), "No autorizado"},
        {"answer without token",
         std::make_exception_ptr(AuthFormatException("No se recibió token en los headers. Headers: [content-type]")),
         "FormatException: No se recibió token en los headers. Headers: [content-type]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = std::make_shared<ThrowingAuthRepository>();
        repo->error = c.error;
        // A fresh bloc per case, so the wait below cannot be satisfied by the previous failure.
        AuthBloc bloc(repo);
        bloc.add(AuthLoginRequested{"ana@tienda.cu", "x"});
        ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Unauthenticated>(); }));
        EXPECT_EQ(bloc.state(), AuthState(Unauthenticated{c.message}));
    }
}

TEST(AuthBlocSignIn, SubmitWhileSigningInIsIgnored) {
    auto repo = std::make_shared<ThrowingAuthRepository>();
    repo->loginResult = userWith({1});
    // Keeps the first sign-in pending, so the second submit surely arrives while it is running.
    repo->hold = std::make_shared<AsyncEvent>();
    AuthBloc bloc(repo);
    bloc.add(AuthLoginRequested{"ana@tienda.cu", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<AuthLoading>(); }));
    bloc.add(AuthLoginRequested{"ana@tienda.cu", "x"});
    repo->hold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));
    // The count is read after the sign-in has finished; a queued second submit must not have
    // reached the repository.
    EXPECT_EQ(repo->loginCalls, 1);
    EXPECT_TRUE(bloc.hasPermission("sale.create"));
    // Once it ended, a new sign-in is accepted again.
    bloc.add(AuthLogoutRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Unauthenticated>(); }));
    bloc.add(AuthLoginRequested{"ana@tienda.cu", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));
    EXPECT_EQ(repo->loginCalls, 2);
}
