#pragma once
// An AuthRepository driven by the test: scripted answers, and an optional hold so a test can see
// the state while the repository is still working.
#include "core/api/api_exception.h"
#include "core/async/async_event.h"
#include "features/auth/data/auth_repository.h"

#include <memory>
#include <stdexcept>

class FakeAuthRepository : public AuthRepository {
public:
    std::optional<User> restoreResult;
    std::optional<User> loginResult;
    QString loginError = QStringLiteral("Credenciales inválidas");
    bool loginUnreachable = false;  // the sign-in gets no answer from the server
    bool reachable = true;          // what serverAnswers says
    std::shared_ptr<AsyncEvent> hold;  // when set, every call waits for it
    int restoreCalls = 0;
    int logoutCalls = 0;
    int clearCalls = 0;
    int organizationCalls = 0;
    UnsentQueueCounts unsent;

    QCoro::Task<std::optional<User>> tryRestoreSession() override {
        ++restoreCalls;
        co_await waitForHold();
        auto copy = restoreResult;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<User> login(QString, QString) override {
        co_await waitForHold();
        if (loginUnreachable) throw NetworkException();
        if (!loginResult) throw std::runtime_error(loginError.toStdString());
        co_return *loginResult;
    }
    QCoro::Task<bool> serverAnswers() override { co_return reachable; }
    QCoro::Task<> logout() override {
        ++logoutCalls;
        co_await waitForHold();
    }
    QCoro::Task<User> refreshOrganizationMetadata(User user) override {
        ++organizationCalls;
        co_await waitForHold();
        co_return user;
    }
    QCoro::Task<UnsentQueueCounts> unsentWork() override {
        auto copy = unsent;
        co_return copy;
    }
    QCoro::Task<> clearLocalSession(bool) override {
        ++clearCalls;
        co_await waitForHold();
    }

private:
    QCoro::Task<> waitForHold() {
        auto gate = hold;
        if (gate) co_await gate->wait();
    }
};

inline User userWith(QList<int> permissionIds, QString id = QStringLiteral("7")) {
    User user;
    user.id = std::move(id);
    user.name = QStringLiteral("Ana");
    user.email = QStringLiteral("ana@example.com");
    user.organizationId = QStringLiteral("3");
    user.permissionIds = std::move(permissionIds);
    return user;
}
