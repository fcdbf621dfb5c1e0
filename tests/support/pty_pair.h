#pragma once
#include "support/wait_until.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace testsupport {

// A pseudo-terminal whose slave path stands for the serial printer; the master side reads back
// everything written to it. A slave handle stays open so the line never hangs up.
class PtyPair {
public:
    PtyPair() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
    }
    ~PtyPair() {
        m_notifier.reset();
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    bool ok() const { return m_slave >= 0 && !m_slavePath.isEmpty(); }
    const QString &slavePath() const { return m_slavePath; }
    const QByteArray &read() const { return m_read; }
    // Off: the master side stops reading, as a printer out of paper or holding its flow control;
    // the terminal's buffer fills and writes to the slave back up.
    void setReading(bool on) {
        m_reading = on;
        m_notifier->setEnabled(on);
        if (on) drain();
    }
    bool waitForBytes(qsizetype count) {
        return waitUntil([&] {
            drain();
            return m_read.size() >= count;
        });
    }

private:
    void drain() {
        if (!m_reading) return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) return;
            m_read.append(buffer, n);
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_read;
    bool m_reading = true;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace testsupport
