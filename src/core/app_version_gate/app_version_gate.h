#pragma once
#include "core/app_version/app_version.h"

#include <QObject>

#include <memory>

// The process-wide holder of the last version record; the router reads it at every navigation
// and re-runs its redirect whenever a record is stored.
class AppVersionGate : public QObject {
    Q_OBJECT
public:
    static AppVersionGate &instance();

    // Stores the record and tells the listeners, every time (records compare by identity).
    void set(std::shared_ptr<const AppVersionInfo> info) {
        m_info = std::move(info);
        Q_EMIT changed();
    }
    std::shared_ptr<const AppVersionInfo> info() const { return m_info; }
    bool requiresUpdate() const { return m_info && m_info->requiresUpdate(); }

Q_SIGNALS:
    void changed();

private:
    AppVersionGate() = default;
    std::shared_ptr<const AppVersionInfo> m_info;
};
