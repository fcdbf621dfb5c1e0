#pragma once
#include "app/theme/app_icons.h"
#include "core/sync/sync_status.h"

#include <QCoro/QCoroTask>
#include <QFrame>

#include <memory>
#include <optional>

class BrenmoSpinner;
class ConnectivityGateway;
class LineClampLabel;
class QLabel;
class QProgressBar;
class QPushButton;
class SyncEngine;
class SyncQueueDao;

// What the banner shows for one online flag and one engine status.
struct OfflineBannerView {
    enum class Kind { none, offline, syncing, progress, completed, error, failed, blocked, pending };
    Kind kind = Kind::none;
    QString text;
    std::optional<AppIcon> icon;  // none: the spinner
    QRgb background = 0;
    // The "Reintentar" link of the failed drain (retry failed entries, or drain again).
    bool retrySync = false;
    // The "Reintentar" link of the blocked entries.
    bool retryBlocked = false;
    // Processed ÷ total of a drain in progress.
    std::optional<double> progress;
    bool operator==(const OfflineBannerView &) const = default;
};

// The strip at the top of the shell's content that says whether work is waiting to reach the
// server: offline, a drain's progress and result, failed, blocked and pending changes (the till's,
// whoever queued them), with a retry where one helps. It takes no room while online with nothing
// pending, failed or blocked.
// It follows the connectivity service and the sync engine of the service locator; without them it
// stays hidden.
class OfflineBanner : public QFrame {
    Q_OBJECT
public:

    static constexpr QRgb kAmber = 0xFFF0A422;
    static constexpr QRgb kTeal = 0xFF0F766E;
    static constexpr QRgb kGreen = 0xFF22A06B;
    static constexpr QRgb kRed = 0xFFE5484D;

    // Where the control that opens the synchronisation lies in the form the banner is shown in: the
    // narrow form's menu has the entry «Sincronizar datos»; the wide form's side menu has none, and
    // the header's last-sync indicator opens it there.
    enum class SyncControl { menuEntry, headerIndicator };

    // `control` is what its hints name.
    explicit OfflineBanner(QWidget *parent = nullptr,
                           SyncControl control = SyncControl::menuEntry);
    ~OfflineBanner() override;

    // The first matching row of the banner's table. `newestReason` is the last error of the newest
    // entry of the failed or blocked row shown (for a failed one, after the entry's name), when known.
    // Its hints name `control`.
    static OfflineBannerView viewFor(bool online, const SyncStatus &status, const QString &newestReason = {},
                                     SyncControl control = SyncControl::menuEntry);
    // An entry as the user knows it: a sale by its provisional folio, anything else by its kind.
    static QString entryName(const QString &entityType, const QString &entityLocalId);

    const OfflineBannerView &view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void onConnectivityChanged(bool online);
    void onApplicationActive();
    void onRetrySync();
    void onRetryBlocked();
    // The row (failed or blocked) whose entries' reasons are shown, none for any other.
    OfflineBannerView::Kind reasonsRow() const;
    // Reads the reasons of that row's entries for its text and its tooltip.
    QCoro::Task<> loadReasons(OfflineBannerView::Kind row);

    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<SyncEngine> m_engine;
    std::shared_ptr<SyncQueueDao> m_queue;
    bool m_online = true;
    SyncStatus m_status = SyncIdle{};
    QStringList m_reasons;  // of the row shown, newest first
    OfflineBannerView::Kind m_reasonsRow = OfflineBannerView::Kind::none;
    int m_reasonLoads = 0;  // the latest read of the reasons; older answers are dropped
    OfflineBannerView m_view;
    SyncControl m_control;

    QLabel *m_icon = nullptr;
    BrenmoSpinner *m_spinner = nullptr;
    LineClampLabel *m_text = nullptr;
    QPushButton *m_retrySync = nullptr;
    QPushButton *m_retryBlocked = nullptr;
    QProgressBar *m_progress = nullptr;
};
