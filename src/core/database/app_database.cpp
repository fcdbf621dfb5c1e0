#include "core/database/app_database.h"
#include "core/database/database_jobs_in_flight.h"

#include "core/database/schema.h"
#include "core/utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace {

const QString kNoTenantMessage =
    QStringLiteral("AppDatabase: sin tenant enlazado. Debe iniciarse sesión antes de usar SQLite.");
const QString kLegacyFileName = QStringLiteral("lirvane.db");
const QString kLegacyBackupName = QStringLiteral("lirvane.pre_multitenant.bak");

QString sanitizeSegment(const QString &value) {
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) out.append(unsafe.contains(c) || c.isSpace() ? QChar(u'_') : c);
    return out;
}

std::filesystem::path toPath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

bool fileExists(const QString &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(toPath(path), ec);
}

// Moves a file if it is there; failures are left for the caller to ignore.
void moveIfPresent(const QString &from, const QString &to) {
    std::error_code ec;
    if (std::filesystem::exists(toPath(from), ec)) std::filesystem::rename(toPath(from), toPath(to), ec);
}

constexpr QFileDevice::Permissions kOwnerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner | QFileDevice::ExeUser;

// A shop's data is readable by its owner only, from the moment its file exists: a missing file is
// created empty and owner-only (SQLite takes an empty file as a new database, and gives its "-wal"
// and "-shm" companions the database file's permissions); an existing one is made private again.
bool makeOwnerOnlyFile(const QString &path) {
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) return false;
        file.close();
    }
    return QFile::permissions(path) == kOwnerOnlyFile || QFile::setPermissions(path, kOwnerOnlyFile);
}

// The database file with its two companions (those that exist) owner-only; throws when it cannot.
void secureDatabaseFiles(const QString &path) {
    bool ok = makeOwnerOnlyFile(path);
    for (const QString &companion : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (QFileInfo::exists(companion)) ok = QFile::setPermissions(companion, kOwnerOnlyFile) && ok;
    if (!ok)
        throw std::runtime_error(
            QStringLiteral("No se pudo dejar la base de datos solo para su dueño: %1").arg(path).toStdString());
}

// Copies a whole database through SQLite's backup API, so rows still waiting in the source's
// write-ahead log are part of the copy.
bool backupDatabase(sqlite3 *source, const QString &destinationPath) {
    if (!makeOwnerOnlyFile(destinationPath)) return false;
    sqlite3 *destination = nullptr;
    int rc = sqlite3_open_v2(destinationPath.toUtf8().constData(), &destination,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup *backup = sqlite3_backup_init(destination, "main", source, "main");
        if (backup) {
            rc = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        } else {
            rc = sqlite3_errcode(destination);
        }
    }
    sqlite3_close_v2(destination);
    return rc == SQLITE_OK;
}

}  // namespace

NoTenantBoundError::NoTenantBoundError() : std::logic_error(kNoTenantMessage.toStdString()) {}

NoTenantBoundError::NoTenantBoundError(const QString &message) : std::logic_error(message.toStdString()) {}

TenantChangedError::TenantChangedError()
    : NoTenantBoundError(QStringLiteral("AppDatabase: la sesión cambió de cuenta mientras se esperaba; "
                                        "no se escribe en la base de datos de otra cuenta.")) {}

bool isTenantChange(const std::exception_ptr &failure) {
    if (!failure) return false;  // no failure at all
    try {
        std::rethrow_exception(failure);
    } catch (const NoTenantBoundError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString tenantStorageFileKey(const QString &email, const std::optional<QString> &organizationId,
                             const QString &userId) {
    if (organizationId && !organizationId->trimmed().isEmpty())
        return QStringLiteral("org_") + sanitizeSegment(organizationId->trimmed());
    if (!userId.trimmed().isEmpty()) return QStringLiteral("user_") + sanitizeSegment(userId.trimmed());
    const QString mail = email.trimmed().toLower();
    if (!mail.isEmpty()) return QStringLiteral("email_") + sanitizeSegment(mail);
    return QStringLiteral("unknown");
}

// ---- the database thread ----

// Owns the connection and runs queued jobs one at a time, in the order they were queued. Its
// members other than the queue are touched only by jobs, i.e. on the database thread.
class DatabaseThread {
public:
    explicit DatabaseThread(QString folder) : m_folder(std::move(folder)), m_thread([this] { loop(); }) {}

    ~DatabaseThread() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
        closeConnection();
    }

    void enqueue(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // ---- called on the database thread only ----

    // The connection for a job started under `generation`.
    sqlite3 *connectionFor(quint64 generation) {
        if (generation != m_generation) throw TenantChangedError();
        return connection();
    }

    // Whether a job changed a row of the sync queue since the last call; clears the mark.
    bool takeQueueTouched() { return std::exchange(m_queueTouched, false); }

    sqlite3 *connection() {
        if (m_key.isEmpty()) throw NoTenantBoundError();
        if (!m_connection) m_connection = openFile(pathFor(m_key));
        return m_connection;
    }

    void bind(const QString &key, quint64 generation) {
        m_generation = generation;
        if (key == m_key && m_connection) return;
        closeConnection();
        m_key = key;
        ensureFolder();
        migrateLegacyMonolithicDb(pathFor(key));
        m_connection = openFile(pathFor(key));
    }

    void closeConnection() {
        if (m_connection) sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }

    void unbind(quint64 generation) {
        m_generation = generation;
        closeConnection();
        m_key.clear();
    }

    bool wipe(quint64 generation) {
        m_generation = generation;
        if (m_key.isEmpty()) return false;
        const QString path = pathFor(m_key);
        closeConnection();
        bool deleted = false;
        for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            std::error_code ec;
            if (std::filesystem::exists(toPath(file), ec) && std::filesystem::remove(toPath(file), ec))
                deleted = true;
        }
        m_key.clear();
        return deleted;
    }

private:
    QString pathFor(const QString &key) const {
        return QDir(m_folder).filePath(AppDatabase::fileNameForKey(key));
    }

    // The databases folder, owner-only: created so, or made so again when an older one is wider.
    void ensureFolder() const {
        const QString parent = QFileInfo(m_folder).absolutePath();
        const bool made = QFileInfo(m_folder).isDir() ||
                          (QDir().mkpath(parent) &&
                           (QDir().mkdir(m_folder, kOwnerOnlyFolder) || QFileInfo(m_folder).isDir()));
        if (!made)
            throw std::runtime_error(
                QStringLiteral("No se pudo crear la carpeta de bases de datos: %1").arg(m_folder).toStdString());
        if (QFile::permissions(m_folder) != kOwnerOnlyFolder && !QFile::setPermissions(m_folder, kOwnerOnlyFolder))
            throw std::runtime_error(
                QStringLiteral("No se pudo dejar la carpeta de bases de datos solo para su dueño: %1")
                    .arg(m_folder)
                    .toStdString());
    }

    void migrateLegacyMonolithicDb(const QString &tenantPath) const {
        if (fileExists(tenantPath)) return;
        const QString legacy = QDir(m_folder).filePath(kLegacyFileName);
        if (!fileExists(legacy)) return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(toPath(m_folder), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            const QString name = QString::fromStdU16String(it->path().filename().u16string());
            if (name.startsWith(QStringLiteral("lirvane__")) && name.endsWith(QStringLiteral(".db"))) return;
        }
        if (ec)
            throw std::runtime_error(QStringLiteral("No se pudo listar la carpeta de bases de datos %1: %2")
                                         .arg(m_folder, QString::fromStdString(ec.message()))
                                         .toStdString());

        sqlite3 *source = nullptr;
        bool copied = false;
        if (sqlite3_open_v2(legacy.toUtf8().constData(), &source, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            copied = backupDatabase(source, tenantPath);
        sqlite3_close_v2(source);
        if (!copied) {
            // A half-written copy would be opened as the tenant's data; start fresh instead.
            std::error_code removeError;
            std::filesystem::remove(toPath(tenantPath), removeError);
            LOG_WARN("AppDatabase._maybeMigrateLegacyMonolithicDb") << "no se pudo copiar la base heredada";
            return;
        }
        const QString backup = QDir(m_folder).filePath(kLegacyBackupName);
        moveIfPresent(legacy, backup);
        moveIfPresent(legacy + QStringLiteral("-wal"), backup + QStringLiteral("-wal"));
        moveIfPresent(legacy + QStringLiteral("-shm"), backup + QStringLiteral("-shm"));
        LOG_DEBUG("AppDatabase._maybeMigrateLegacyMonolithicDb") << "base heredada copiada al tenant";
    }

    // Marks changes to the sync queue; runs for every row a statement changes, so it only compares.
    static void onRowChanged(void *self, int, const char *, const char *table, sqlite3_int64) {
        if (std::strcmp(table, "sync_queue") == 0) static_cast<DatabaseThread *>(self)->m_queueTouched = true;
    }

    sqlite3 *openFile(const QString &path) {
        ensureFolder();
        if (!fileExists(path) && !QFileInfo(m_folder).isWritable())
            throw std::runtime_error(
                QStringLiteral("La carpeta de bases de datos no admite escritura: %1").arg(m_folder).toStdString());
        secureDatabaseFiles(path);
        sqlite3 *handle = nullptr;
        // Only this thread ever uses the connection, so SQLite need not lock it around every call
        // (reading a row's columns would otherwise take and release its mutex once per column).
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                           : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close_v2(handle);
            throw SqlError(rc, message);
        }
        try {
            sqlite3_extended_result_codes(handle, 1);
            Db db(handle);
            configure(db);
            prepareSchema(db, path);
            sqlite3_update_hook(handle, &DatabaseThread::onRowChanged, this);
        } catch (...) {
            sqlite3_close_v2(handle);
            throw;
        }
        return handle;
    }

    static void configure(Db &db) {
        db.execScript(QStringLiteral("PRAGMA foreign_keys = ON"));
        try {
            db.query(QStringLiteral("PRAGMA journal_mode = WAL"));
            db.execScript(QStringLiteral("PRAGMA synchronous = NORMAL"));
            db.execScript(QStringLiteral("PRAGMA wal_autocheckpoint = 100"));
        } catch (const std::exception &error) {
            LOG_WARN("AppDatabase") << "WAL no aplicado (fallback journal clásico): " << error.what();
            try {
                db.execScript(QStringLiteral("PRAGMA synchronous = FULL"));
            } catch (const std::exception &) {
                // The version read that follows reports what is wrong with the file.
            }
        }
    }

    void prepareSchema(Db &db, const QString &path) const {
        const int version = db.userVersion();
        if (version == AppDatabase::kSchemaVersion) return;
        if (version > AppDatabase::kSchemaVersion) {
            // Written by a newer build: nothing here knows its layout, and relabelling it would make
            // that build upgrade it a second time. It is used as it is, version included.
            LOG_WARN("AppDatabase._onUpgrade") << "archivo de una versión más nueva (" << version
                                               << "); se abre sin cambios";
            return;
        }
        if (version >= 1 && version < 24) backupBeforeQueueRebuild(db, path);
        db.execScript(QStringLiteral("BEGIN EXCLUSIVE"));
        try {
            if (version == 0) {
                schema::createAll(db);
            } else if (version < AppDatabase::kSchemaVersion) {
                schema::upgradeFrom(db, version);
            }
            db.execScript(QStringLiteral("PRAGMA user_version = %1").arg(AppDatabase::kSchemaVersion));
            db.execScript(QStringLiteral("COMMIT"));
        } catch (...) {
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        if (version != 0)
            LOG_DEBUG("AppDatabase._onUpgrade") << "esquema actualizado de " << version << " a "
                                                << AppDatabase::kSchemaVersion;
    }

    // The upgrade to version 24 rebuilds the sync queue and drops what it cannot carry; when the
    // file still holds unsent work, a consistent copy is kept beside it first.
    static void backupBeforeQueueRebuild(Db &db, const QString &path) {
        bool unsent = false;
        if (db.tableExists(QStringLiteral("sync_queue")))
            unsent = db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")).toLongLong() > 0;
        if (!unsent && db.tableExists(QStringLiteral("sales")))
            unsent = db.scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE is_synced = 0")).toLongLong() > 0;
        if (!unsent) return;
        QString backupPath = path;
        if (backupPath.endsWith(QStringLiteral(".db"))) backupPath.chop(3);
        backupPath += QStringLiteral(".pre_v24.bak");
        std::error_code ec;
        std::filesystem::remove(toPath(backupPath), ec);
        if (!backupDatabase(db.handle(), backupPath))
            throw std::runtime_error(
                QStringLiteral("No se pudo guardar la copia previa a la actualización: %1").arg(backupPath).toStdString());
        LOG_DEBUG("AppDatabase._onUpgrade") << "copia de seguridad con trabajo sin enviar guardada en " << backupPath;
    }

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty()) return;  // stopping, and everything queued has run
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    const QString m_folder;
    QString m_key;
    quint64 m_generation = 1;  // the binding the open key belongs to
    sqlite3 *m_connection = nullptr;
    bool m_queueTouched = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts after every other member exists
};

namespace {
std::atomic<int> g_jobsInFlight{0};
}  // namespace

int databaseJobsInFlight() { return g_jobsInFlight.load(); }

namespace {
// Runs a job on the database thread and resumes the awaiting coroutine from the event loop of
// the application thread, with the job's exception if it threw.
struct DatabaseJobAwaiter {
    DatabaseThread *thread;
    std::function<void()> job;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        ++g_jobsInFlight;
        thread->enqueue([this, handle, app] {
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            job = nullptr;  // the closure's captures go on this thread, before the caller resumes
            if (!app) {
                --g_jobsInFlight;
                return;
            }
            QMetaObject::invokeMethod(
                app.data(),
                [handle] {
                    // Counted down after the resumption, which may already have queued the
                    // coroutine's next job: the count never touches zero in between.
                    handle.resume();
                    --g_jobsInFlight;
                },
                Qt::QueuedConnection);
        });
    }
    void await_resume() {
        if (error) std::rethrow_exception(error);
    }
};
}  // namespace

// ---- AppDatabase ----

AppDatabase::AppDatabase(QString databasesFolder) : m_folder(std::move(databasesFolder)) {
    if (m_folder.isEmpty())
        m_folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                       .filePath(QStringLiteral("databases"));
    m_thread = std::make_unique<DatabaseThread>(m_folder);
}

AppDatabase::~AppDatabase() = default;

bool AppDatabase::hasTenantBound() const { return m_key && !m_key->trimmed().isEmpty(); }

std::optional<QString> AppDatabase::boundTenantKey() const { return m_key; }

void AppDatabase::ensureBinding(TenantBinding binding) const {
    if (binding.generation != m_generation) throw TenantChangedError();
}

QString AppDatabase::fileNameForKey(const QString &tenantFileKey) {
    return QStringLiteral("lirvane__") + tenantFileKey + QStringLiteral(".db");
}

QString AppDatabase::databasePath() const {
    if (!hasTenantBound()) return {};
    return QDir(m_folder).filePath(fileNameForKey(*m_key));
}

QCoro::Task<> AppDatabase::post(std::function<void()> job) {
    DatabaseJobAwaiter awaiter{m_thread.get(), std::move(job), nullptr};
    co_await awaiter;
}

QCoro::Task<> AppDatabase::submit(std::function<void(Db &)> job, bool inTransaction) {
    DatabaseThread *thread = m_thread.get();
    const quint64 generation = m_generation;
    auto queueTouched = std::make_shared<bool>(false);
    std::function<void()> fn = [thread, generation, job = std::move(job), inTransaction, queueTouched] {
        // Taken however the job ends: a failed job outside a transaction may have changed rows.
        struct TakeMark {
            DatabaseThread *thread;
            bool *touched;
            ~TakeMark() { *touched = thread->takeQueueTouched(); }
        } take{thread, queueTouched.get()};
        Db db(thread->connectionFor(generation));
        if (inTransaction) {
            db.transaction([&] { job(db); });
        } else {
            job(db);
        }
    };
    std::exception_ptr failure;
    try {
        co_await post(std::move(fn));
    } catch (...) {
        failure = std::current_exception();
    }
    if (*queueTouched) notifyQueueChanged();
    if (failure) std::rethrow_exception(failure);
}

void AppDatabase::watchQueue(QObject *owner, std::function<void()> listener) {
    m_queueWatchers.push_back({QPointer<QObject>(owner), std::move(listener)});
}

void AppDatabase::notifyQueueChanged() {
    std::erase_if(m_queueWatchers, [](const QueueWatcher &watcher) { return watcher.owner.isNull(); });
    // A listener may add another: call the ones present now.
    const std::vector<QueueWatcher> watchers = m_queueWatchers;
    for (const QueueWatcher &watcher : watchers) {
        if (watcher.owner) watcher.listener();
    }
}

QCoro::Task<> AppDatabase::bindToTenant(QString tenantFileKey) {
    const QString key = tenantFileKey.trimmed();
    if (key.isEmpty())
        throw std::invalid_argument(
            QStringLiteral("Argumento no válido (tenantFileKey): no puede estar vacío: \"%1\"")
                .arg(tenantFileKey)
                .toStdString());
    // Binding the same key again (a restore that confirms the account) keeps the work under way.
    if (m_key != key) m_generation = ++m_lastGeneration;
    m_key = key;
    DatabaseThread *thread = m_thread.get();
    const quint64 generation = m_generation;
    std::function<void()> fn = [thread, key, generation] { thread->bind(key, generation); };
    co_await post(std::move(fn));
    LOG_DEBUG("AppDatabase.bindToTenant") << "tenant enlazado: " << key;
}

QCoro::Task<> AppDatabase::database() {
    if (!hasTenantBound()) throw NoTenantBoundError();
    DatabaseThread *thread = m_thread.get();
    std::function<void()> fn = [thread] { thread->connection(); };
    co_await post(std::move(fn));
}

QCoro::Task<> AppDatabase::close() {
    DatabaseThread *thread = m_thread.get();
    std::function<void()> fn = [thread] { thread->closeConnection(); };
    co_await post(std::move(fn));
}

QCoro::Task<> AppDatabase::unbindTenant() {
    m_key.reset();
    const quint64 generation = m_generation = ++m_lastGeneration;
    DatabaseThread *thread = m_thread.get();
    std::function<void()> fn = [thread, generation] { thread->unbind(generation); };
    co_await post(std::move(fn));
}

QCoro::Task<bool> AppDatabase::wipeCurrentTenantData() {
    m_key.reset();
    const quint64 generation = m_generation = ++m_lastGeneration;
    DatabaseThread *thread = m_thread.get();
    auto deleted = std::make_shared<bool>(false);
    std::function<void()> fn = [thread, deleted, generation] { *deleted = thread->wipe(generation); };
    co_await post(std::move(fn));
    co_return *deleted;
}

QCoro::Task<bool> AppDatabase::wipeCurrentTenantDataUnless(std::function<bool(Db &)> keep) {
    DatabaseThread *thread = m_thread.get();
    const quint64 current = m_generation;
    const quint64 next = ++m_lastGeneration;
    auto wiping = std::make_shared<bool>(false);
    auto deleted = std::make_shared<bool>(false);
    std::function<void()> fn = [thread, current, next, wiping, deleted, keep = std::move(keep)] {
        Db db(thread->connectionFor(current));
        if (keep(db)) return;
        *wiping = true;
        *deleted = thread->wipe(next);
    };
    co_await post(std::move(fn));
    // The thread forgot the key with the wipe; so does this side, unless a bind came meanwhile.
    if (*wiping && m_generation == current) {
        m_generation = next;
        m_key.reset();
    }
    co_return *deleted;
}
