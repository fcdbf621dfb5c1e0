#include "core/auth/keychain_secure_store.h"

#include "core/async/async_event.h"
#include "core/utils/log.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs one keychain job to its end. The job is configured by the caller, never deletes itself and
// never falls back to an unencrypted file.
QCoro::Task<> runJob(QKeychain::Job *job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto done = std::make_shared<AsyncEvent>();
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *) { done->set(); });
    job->start();
    co_await done->wait();
}

// True when no keyring answered at all (no Secret Service on the session bus).
bool noKeyringAnswers(const QKeychain::Job &job) {
    if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented) return true;
    if (job.error() != QKeychain::OtherError) return false;
    const QString text = job.errorString();
    return text.contains(QLatin1String("org.freedesktop.secrets")) || text.contains(QLatin1String("ServiceUnknown")) ||
           text.contains(QLatin1String("not provided by any")) ||
           text.contains(QLatin1String("DBUS_SESSION_BUS_ADDRESS")) || text.contains(QLatin1String("Could not connect")) ||
           text.contains(QLatin1String("Cannot autolaunch D-Bus"), Qt::CaseInsensitive);
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

void KeychainSecureStore::switchToSessionMemory() {
    if (m_sessionOnly) return;
    m_sessionOnly = true;
    LOG_WARN("KeychainSecureStore") << "no hay llavero disponible: la sesión se guarda solo en memoria y no se "
                                       "recordará al cerrar la aplicación";
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    if (!m_sessionOnly) {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
        job->setKey(key);
        co_await runJob(job.get());
        if (job->error() == QKeychain::NoError) co_return job->textData();
        if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
        if (!noKeyringAnswers(*job)) {
            throw SecureStoreException(QStringLiteral("No se pudo leer del llavero: ") + job->errorString());
        }
        switchToSessionMemory();
    }
    const auto it = m_memory.constFind(key);
    if (it == m_memory.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    if (!m_sessionOnly) {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        job->setKey(key);
        job->setTextData(value);
        co_await runJob(job.get());
        if (job->error() == QKeychain::NoError) co_return;
        if (!noKeyringAnswers(*job)) {
            throw SecureStoreException(QStringLiteral("No se pudo guardar en el llavero: ") + job->errorString());
        }
        switchToSessionMemory();
    }
    m_memory.insert(key, value);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    if (!m_sessionOnly) {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        job->setKey(key);
        co_await runJob(job.get());
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return;
        if (!noKeyringAnswers(*job)) {
            throw SecureStoreException(QStringLiteral("No se pudo borrar del llavero: ") + job->errorString());
        }
        switchToSessionMemory();
    }
    m_memory.remove(key);
}
