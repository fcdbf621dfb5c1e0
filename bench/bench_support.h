#pragma once
// Driving the asynchronous data-access objects from a benchmark: an application object for the
// event loop (a widgets one on the offscreen platform, so benchmarks of screens and of data run in
// one process in any order), and a blocking wait for one task.
#include "app/theme/app_theme.h"
#include "core/auth/secure_store.h"
#include "core/network/connectivity_gateway.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QEventLoop>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace benchsupport {

// Tokens kept in memory: benchmarks sign in without a keyring.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        const auto it = m_values.constFind(key);
        co_return it == m_values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        m_values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> m_values;
};

// Connectivity the benchmark switches by hand.
class SwitchableConnectivity : public ConnectivityGateway {
public:
    bool online = true;
    bool isOnline() const override { return online; }
    bool isReady() const override { return true; }
    QCoro::Task<> ready() override { co_return; }
};

inline void ensureWidgetsApp() {
    static int argc = 1;
    static char name[] = "lirvane_bench";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

inline void ensureApp() { ensureWidgetsApp(); }

// Screens measured as the application shows them, with its theme (installed once; it stays for
// the rest of the process).
inline void ensureThemedApp() {
    ensureWidgetsApp();
    static bool themed = false;
    if (!themed) AppTheme::install(*qApp);
    themed = true;
}

namespace detail {
template <typename T>
QCoro::Task<> finishInto(QCoro::Task<T> task, std::optional<T> *out, std::exception_ptr *error, bool *done,
                         QEventLoop *loop) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<bool> asBool(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

}  // namespace detail

template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = detail::finishInto(std::move(task), &out, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void wait(QCoro::Task<> task) { wait(detail::asBool(std::move(task))); }


}  // namespace benchsupport
