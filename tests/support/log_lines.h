#pragma once
// Collects every log line written while it lives, from any thread. One at a time.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

namespace testsupport {

class LogLines {
public:
    LogLines() {
        std::lock_guard lock(mutex());
        lines().clear();
        m_previous = qInstallMessageHandler(collect);
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    // How many lines hold `part`.
    int count(const QString &part) const {
        std::lock_guard lock(mutex());
        return int(std::count_if(lines().begin(), lines().end(), [&](const QString &l) { return l.contains(part); }));
    }

private:
    static QStringList &lines() {
        static QStringList all;
        return all;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static void collect(QtMsgType, const QMessageLogContext &, const QString &text) {
        std::lock_guard lock(mutex());
        lines().append(text);
    }

    QtMessageHandler m_previous;
};

}  // namespace testsupport
