#pragma once
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <memory>
#include <stdexcept>

// Thrown at the next await of work whose token was cancelled.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("operación cancelada") {}
};

// Shared cancellation flag for one unit of work (for example one sync attempt). Cancelling it
// aborts every in-flight reply registered with it, so nothing keeps running once the attempt
// has been given up; the work itself checks `throwIfCancelled()` after each await.
class CancellationToken {
public:
    static std::shared_ptr<CancellationToken> create() { return std::make_shared<CancellationToken>(); }

    bool isCancelled() const { return m_cancelled; }
    void throwIfCancelled() const {
        if (m_cancelled) throw OperationCancelled();
    }

    void cancel() {
        if (m_cancelled) return;
        m_cancelled = true;
        const auto replies = m_replies;
        m_replies.clear();
        for (const auto &reply : replies) {
            if (reply && reply->isRunning()) reply->abort();
        }
    }

    // Registers a reply to abort on cancel; aborts it at once when already cancelled.
    void registerReply(QNetworkReply *reply) {
        if (!reply) return;
        if (m_cancelled) {
            reply->abort();
            return;
        }
        m_replies.removeIf([](const QPointer<QNetworkReply> &r) { return r.isNull(); });
        m_replies.append(reply);
    }

private:
    bool m_cancelled = false;
    QList<QPointer<QNetworkReply>> m_replies;
};

using CancellationTokenPtr = std::shared_ptr<CancellationToken>;
