#pragma once
#include <QLabel>

// The age of the last synchronisation in the desktop header.
// TODO: the age from the engine's last-sync signal and opening the manual run come with the
// synchronisation work; until then it shows that there was none.
class LastSyncBadge : public QLabel {
    Q_OBJECT
public:
    explicit LastSyncBadge(QWidget *parent = nullptr) : QLabel(QStringLiteral("sin sync"), parent) {
        setObjectName(QStringLiteral("last_sync_badge"));
    }
};
