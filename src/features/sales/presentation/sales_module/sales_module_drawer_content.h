#pragma once
#include "core/sync/sync_engine.h"
#include "core/sync/sync_status.h"
#include "features/sync/presentation/refused_entry_ways_out.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class Clock;
class ConnectivityGateway;
class Router;
class SyncEngine;
class SyncQueueDao;
namespace salesmenu {
class Row;
}

// The content of the mobile shell's side drawer: the heading "Ventas", the sales module's
// destinations with their subtitles, the synchronisation entry with the age of the last run and
// the queue, and a note on the printer. Every action first asks the drawer to close.
class SalesModuleDrawerContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRepaintIntervalMs = 30'000;

    // What the content follows. Parts left empty are taken from the root view and the registry
    // the first time the content is shown.
    struct Services {
        QPointer<AuthBloc> auth;
        QPointer<Router> router;
        std::shared_ptr<SyncEngine> engine;
        std::shared_ptr<ConnectivityGateway> connectivity;
        std::shared_ptr<const Clock> clock;
    };

    // `inDrawer` changes nothing; the shell passes it.
    explicit SalesModuleDrawerContent(bool inDrawer, QWidget *parent = nullptr);
    ~SalesModuleDrawerContent() override;

    void bind(Services services);
    bool inDrawer() const { return m_inDrawer; }

    // "Sin sincronizar todavía", or "Última: hace …" with the age in seconds, minutes, hours or days.
    static QString formatLastSync(const std::optional<QDateTime> &lastSync, const QDateTime &now);
    // Red with work that did not go (refused, unanswered or blocked), amber when never
    // synchronised, teal offline or within 15 minutes, else amber.
    static QColor syncAccentColor(int failedCount, const std::optional<QDateTime> &lastSync, bool online,
                                  const QDateTime &now);
    // What waits ("2 ops en cola", "1 op en cola"), what did not go ("1 con error — toca para
    // reintentar") and what waits for the cashier ("1 bloqueado — revisa el aviso"), joined by " · ";
    // empty when nothing is left.
    static QString queueNote(int pendingCount, int failedCount, int blockedCount = 0);

    // Waiting and never tried; refused or unanswered (given up or still retried); blocked.
    int pendingCount() const { return m_pending; }
    int failedCount() const { return m_failed; }
    int blockedCount() const { return m_blocked; }
    QColor currentSyncAccent() const;

Q_SIGNALS:
    // The drawer holding the content should close (before an action runs).
    void closeRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void resolveServices();
    void subscribe();
    void unsubscribe();
    void applyStatus(const SyncStatus &status);
    void refreshSyncRow();
    void runManualSync();
    bool online() const;
    QDateTime now() const;

    bool m_inDrawer;
    bool m_built = false;
    bool m_resolved = false;
    Services m_services;
    salesmenu::Row *m_syncRow = nullptr;
    QTimer m_repaintTimer;
    QList<QMetaObject::Connection> m_subscriptions;
    std::optional<QDateTime> m_lastSync;
    int m_pending = 0;
    int m_failed = 0;
    int m_blocked = 0;
    // Where the reasons of the work that did not go are read (the sync row's tooltip).
    std::shared_ptr<SyncQueueDao> m_queue;
    int m_reasonLoads = 0;
    void takeCounts(const SyncIdle &counts);
    QCoro::Task<> loadReasons();
    // Under the sync entry: each shift opening no drain sends by itself any more, with its reason
    // and its two ways out (send it again; join the shift the server has open, once confirmed).
    QWidget *m_stuckOpenings = nullptr;
    int m_stuckLoads = 0;
    QCoro::Task<> loadStuckOpenings();
    void resendOpening(qint64 entryId);
    QCoro::Task<> joinServerShift(StuckShiftOpening opening);
    // A record the server refused for good: the cashier confirms what is lost (or, for a count,
    // where it goes), then it is discarded or carried over.
    QCoro::Task<> resolveRefused(RefusedSyncEntry entry, RefusedWayOut way);
    // Runs a way out the cashier confirmed, says how it went, then reads the lines again.
    QCoro::Task<> runWayOut(std::function<QCoro::Task<>()> action, QString done);
};
