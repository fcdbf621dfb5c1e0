/*
 * Turns signal-based keychain jobs into awaitable answers and adds a one-way fallback to memory.
 * Reads, writes and removals go through ask(), which bounds the wait and yields either an answer
 * (done or not found) or nothing. Nothing means the store has switched to session memory, so reads
 * and writes then use m_memory instead. The switch is not undone, and later reads and writes skip
 * the keyring, while m_inKeyring tells removals which keys may still have to be deleted there.
 */
#include "core/auth/keychain_secure_store.h"

#include "core/async/async_event.h"
#include "core/async/with_timeout.h"
#include "core/utils/log.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

using Answer = KeychainSecureStore::Answer;
using Operation = KeychainSecureStore::Operation;

// Runs one keychain job to its end. The job never deletes itself and never falls back to an
// unencrypted file. It lives in this coroutine's frame, which stays alive until the job finished
// even when the caller stopped waiting for it.
QCoro::Task<Answer> runJob(QString service, Operation operation, QString key, QString value) {
    std::unique_ptr<QKeychain::Job> job;
    switch (operation) {
    case Operation::read:
        job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        break;
    case Operation::write: {
        auto write = std::make_unique<QKeychain::WritePasswordJob>(service);
        write->setTextData(value);
        job = std::move(write);
        break;
    }
    case Operation::remove:
        job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        break;
    }
    job->setKey(key);
    // The unique_ptr owns the job, so the library must not delete it as well; error() and
    // textData() are still read after the wait.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto done = std::make_shared<AsyncEvent>();
    // Connected before start(), so the finished signal cannot be missed.
    QObject::connect(job.get(), &QKeychain::Job::finished, job.get(), [done](QKeychain::Job *) { done->set(); });
    job->start();
    co_await done->wait();
    if (job->error() == QKeychain::NoError) {
        // The cast is valid because the switch above creates a ReadPasswordJob for exactly this
        // operation.
        if (operation == Operation::read) co_return Answer{Answer::Outcome::ok, static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData()};
        co_return Answer{Answer::Outcome::ok, {}};
    }
    if (job->error() == QKeychain::EntryNotFound) co_return Answer{Answer::Outcome::notFound, {}};
    co_return Answer{Answer::Outcome::failed, job->errorString()};
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds answerLimit, Backend backend)
    : m_service(std::move(service)), m_answerLimit(answerLimit), m_backend(std::move(backend)) {
    if (!m_backend) {
        // Copies the service name instead of capturing this, so a job that outlasts its time limit
        // needs nothing from the store.
        m_backend = [service = m_service](Operation operation, QString key, QString value) {
            return runJob(service, operation, std::move(key), std::move(value));
        };
    }
}

void KeychainSecureStore::switchToSessionMemory(const QString &reason) {
    // Several requests may be waiting when the keyring fails; only the first one to get here logs
    // and calls back. The flag is set before the callback, which therefore already sees
    // isSessionOnly() as true.
    if (m_sessionOnly) return;
    m_sessionOnly = true;
    LOG_WARN("KeychainSecureStore.switchToSessionMemory")
        << "el llavero no está disponible (" << reason
        << "): la sesión se guarda solo en memoria y no se recordará al cerrar la aplicación";
    if (m_onSessionOnly) m_onSessionOnly();
}

QCoro::Task<std::optional<KeychainSecureStore::Answer>> KeychainSecureStore::ask(Operation operation, QString key,
                                                                                 QString value) {
    // Named locals, not temporaries inside the awaited expressions: GCC 12 mishandles the latter.
    Answer answer;
    bool timedOut = false;
    QCoro::Task<Answer> job = m_backend(operation, std::move(key), std::move(value));
    try {
        answer = co_await withTimeout(std::move(job), m_answerLimit);
    } catch (const DeadlineExceeded &) {
        // Only the deadline becomes a fallback; any other exception from the backend reaches the
        // caller and leaves the mode unchanged.
        timedOut = true;
    }
    if (timedOut) {
        // A late answer is dropped: what the session writes from now on stays in memory.
        switchToSessionMemory(QStringLiteral("sin respuesta"));
        co_return std::nullopt;
    }
    // A missing entry is a normal answer and passes through below; only a failed outcome causes
    // the switch.
    if (answer.outcome == Answer::Outcome::failed) {
        switchToSessionMemory(answer.text);
        co_return std::nullopt;
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    std::optional<Answer> answer;
    if (!m_sessionOnly) answer = co_await ask(Operation::read, key);
    if (answer) {
        if (answer->outcome == Answer::Outcome::notFound) co_return std::nullopt;
        m_inKeyring.insert(key);
        co_return answer->text;
    }
    // Reached when the store had already switched or when this very read caused the switch; a key
    // not written since then gives nullopt.
    const auto it = m_memory.constFind(key);
    if (it == m_memory.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    std::optional<Answer> answer;
    if (!m_sessionOnly) answer = co_await ask(Operation::write, key, value);
    // Without an answer the value goes to memory, so the write during which the keyring failed is
    // not lost for this session.
    if (answer) m_inKeyring.insert(key);
    else m_memory.insert(key, value);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    m_memory.remove(key);
    // For a key stored in the keyring before the switch, the three conditions are true and the
    // keyring is asked once more. For a key only ever kept in memory, contains() is false and the
    // next line returns.
    const bool leftBehind = m_sessionOnly && m_inKeyring.contains(key) && !m_keyringRemovalFailed;
    if (m_sessionOnly && !leftBehind) co_return;
    const std::optional<Answer> answer = co_await ask(Operation::remove, key);
    if (answer) {
        m_inKeyring.remove(key);
    } else if (leftBehind) {
        m_keyringRemovalFailed = true;
        LOG_WARN("KeychainSecureStore.remove") << "no se pudo borrar del llavero la clave " << key
                                               << " guardada antes de que fallara";
    }
}
