#pragma once
#include <QWidget>

// The offline and synchronisation banner at the top of the shell. It takes no room while the
// device is online and the engine is idle with nothing pending.
// TODO: the offline state and the sync progress come with the synchronisation work; until then
// it never shows.
class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    explicit OfflineBanner(QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("offline_banner"));
        setVisible(false);
    }
};
