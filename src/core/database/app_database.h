#pragma once
// The bound tenant's SQLite database. One connection, opened lazily on its own database thread;
// every data-access call is one closure run there and awaited from the UI thread, so the UI never
// blocks on SQLite and a transaction or batch is one closure that nothing interleaves with.
//
//   auto names = co_await db->run([id](Db &db) {
//       return db.query("SELECT name FROM products WHERE location_id = ?", {id});
//   });
//   co_await db->transaction([sale](Db &db) { db.exec("INSERT ...", {...}); ... });
//
// Closures must capture by value (they run after the caller suspends) and must not touch UI
// objects. Remember: bind a capturing closure to a named local before a co_await expression.
#include "core/database/db.h"
#include "core/database/tenant_binding.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

class DatabaseThread;

// Raised by every data-access call while no tenant is bound.
class NoTenantBoundError : public std::logic_error {
public:
    NoTenantBoundError();

protected:
    explicit NoTenantBoundError(const QString &message);
};

// Raised by a data-access call started for a tenant binding that has ended since (sign-out, or
// another account signed in): the job touches no file.
class TenantChangedError : public NoTenantBoundError {
public:
    TenantChangedError();
};

// Whether `failure` says the account changed (or went) while its answer was awaited: then no local
// copy, which would be the next account's, may stand in for the answer.
bool isTenantChange(const std::exception_ptr &failure);


// The tenant key: "org_" + organisation id, else "user_" + user id, else "email_" + lower-cased
// e-mail, else "unknown"; characters unsafe in file names become "_".
QString tenantStorageFileKey(const QString &email, const std::optional<QString> &organizationId,
                             const QString &userId);

class AppDatabase {
public:
    static constexpr int kSchemaVersion = 36;

    // An empty folder means the default: "databases" under the application data location.
    explicit AppDatabase(QString databasesFolder = {});
    ~AppDatabase();
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    bool hasTenantBound() const;
    std::optional<QString> boundTenantKey() const;
    // The current binding. Work that awaits something else (a network answer) before it writes
    // takes it first and checks it with ensureBinding() right before each data-access call.
    TenantBinding binding() const { return TenantBinding{m_generation}; }
    // Throws TenantChangedError when `binding` is no longer the current one.
    void ensureBinding(TenantBinding binding) const;
    QString databasesFolder() const { return m_folder; }
    // "lirvane__<key>.db" (an absent key counts as empty).
    static QString fileNameForKey(const QString &tenantFileKey);
    // Full path of the bound tenant's file; empty while unbound.
    QString databasePath() const;

    // Closes the current file, binds the key, carries the legacy single file over once, opens the
    // tenant's file. A blank key throws std::invalid_argument and changes nothing. When opening
    // fails the key stays bound and the next call retries.
    QCoro::Task<> bindToTenant(QString tenantFileKey);
    // Makes sure the bound file is open (every run() does this itself). Throws NoTenantBoundError.
    QCoro::Task<> database();
    // Closes the connection; the key stays bound.
    QCoro::Task<> close();
    // Closes and forgets the key.
    QCoro::Task<> unbindTenant();
    // Closes, deletes the file with its "-wal" and "-shm" companions and forgets the key; true
    // when at least one file was deleted.
    QCoro::Task<bool> wipeCurrentTenantData();
    // Runs `keep` on the bound file and, when it answers false, wipes the file in the same job, so
    // nothing written in between is lost; when it answers true (or fails) the file and the
    // binding stay. True when the file was wiped. Throws NoTenantBoundError while unbound.
    QCoro::Task<bool> wipeCurrentTenantDataUnless(std::function<bool(Db &)> keep);

    // Runs fn(Db&) on the database thread and returns its result (or rethrows its exception).
    // The job carries the binding current when it is called; when the binding has changed by the
    // time it runs, it fails with TenantChangedError and touches no file.
    template <typename F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &, Db &>> {
        return runImpl<std::invoke_result_t<F &, Db &>>(std::move(fn), false);
    }
    // Same, inside one transaction: committed when fn returns, rolled back when it throws.
    template <typename F>
    auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F &, Db &>> {
        return runImpl<std::invoke_result_t<F &, Db &>>(std::move(fn), true);
    }

    // Calls `listener` on the application thread after every job that changed a row of the sync
    // queue (also a job that failed: it may have changed rows before it did), for as long as
    // `owner` lives. What is waiting to be sent can thus be counted again as it changes.
    void watchQueue(QObject *owner, std::function<void()> listener);

private:
    template <typename T, typename F>
    QCoro::Task<T> runImpl(F fn, bool inTransaction) {
        if constexpr (std::is_void_v<T>) {
            std::function<void(Db &)> job = [fn = std::move(fn)](Db &db) mutable { fn(db); };
            co_await submit(std::move(job), inTransaction);
        } else {
            auto out = std::make_shared<std::optional<T>>();
            std::function<void(Db &)> job = [fn = std::move(fn), out](Db &db) mutable {
                out->emplace(fn(db));
            };
            co_await submit(std::move(job), inTransaction);
            co_return std::move(**out);
        }
    }
    // Queues a job that needs the open connection; resumes the caller on its own thread.
    QCoro::Task<> submit(std::function<void(Db &)> job, bool inTransaction);
    // Queues a job on the database thread (no connection required).
    QCoro::Task<> post(std::function<void()> job);

    QString m_folder;
    std::optional<QString> m_key;  // UI-side view of the bound key
    quint64 m_generation = 1;      // UI-side view of the binding; the thread keeps its own
    quint64 m_lastGeneration = 1;  // the last number handed out
    std::unique_ptr<DatabaseThread> m_thread;

    struct QueueWatcher {
        QPointer<QObject> owner;
        std::function<void()> listener;
    };
    void notifyQueueChanged();
    std::vector<QueueWatcher> m_queueWatchers;
};
