#pragma once
#include "core/utils/clock.h"

#include <QAbstractButton>
#include <QDateTime>

#include <memory>
#include <optional>

class ConnectivityGateway;
class QTimer;
class SyncEngine;

// The chip in the desktop header that tells how long ago the last synchronisation was, coloured
// by its age (red while offline), and opens the synchronisation run on a tap, which comes back to
// the page it was opened from. It follows the sync engine's last sync time and the connectivity
// service of the service locator, and moves on with the age every minute.
class LastSyncBadge : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kRepaintMs = 60000;
    static constexpr QRgb kGreen = 0xFF22A06B;
    static constexpr QRgb kGrey = 0xFF8A9590;
    static constexpr QRgb kAmber = 0xFFF0A422;
    static constexpr QRgb kRed = 0xFFE5484D;

    explicit LastSyncBadge(QWidget *parent = nullptr, std::shared_ptr<const Clock> clock = nullptr);
    ~LastSyncBadge() override;

    // "sin sync", "<1min", "7min", "1h 5min", "3h" or "hace 2d".
    static QString labelFor(const std::optional<QDateTime> &last, const QDateTime &now);
    static QColor colorFor(bool online, const std::optional<QDateTime> &last, const QDateTime &now);
    static QString tooltipFor(bool online, const std::optional<QDateTime> &last);
    // The location the tap opens for the page at `location`.
    static QString syncLocationFor(const QString &location);

    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    // Enter opens the run as Space does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void open();

    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<SyncEngine> m_engine;
    std::optional<QDateTime> m_lastSync;
    bool m_online = true;
    QTimer *m_timer = nullptr;
};
