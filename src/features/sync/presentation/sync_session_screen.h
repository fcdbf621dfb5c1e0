#pragma once
#include "core/sync/sync_session/sync_session_state.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <memory>

class AuthBloc;
class BrenmoButton;
class QLabel;
class QPushButton;
class Router;
class SyncSessionService;
class SyncStepRow;
class SyncEngine;
struct RefusedSyncEntry;
enum class RefusedWayOut;

// The page of the guided synchronisation run. It starts the run once it is first shown (unless
// one is already going on, which it then only follows), shows the twelve steps as they go, and
// leaves by itself: for the target location a moment after a success (only while it is still the
// page on show), or to a new sign-in when the run found the sign-in expired. The back action
// does nothing here; the footer offers retry and cancel when they apply. A run that ended with
// work the server refused for good names each such record under the steps, with its ways out
// (discard it, or carry a count onto the open reconciliation), and waits for «Continuar».
class SyncSessionScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeaveDelayMs = 2500;

    SyncSessionScreen(QString target, QString cancel, Router *router, int leaveDelayMs = kLeaveDelayMs,
                      QWidget *parent = nullptr);
    ~SyncSessionScreen() override;

    const QString &target() const { return m_target; }
    const QString &cancelLocation() const { return m_cancel; }
    // The sign-in state holder told when the run asks for a new sign-in; without one, the root
    // view's.
    void setAuthBloc(AuthBloc *auth);
    // A run the person asked for: it first gives the entries that used up their attempts a new
    // round. The "Reintentar" of a failed run always does.
    void setManual(bool manual) { m_manual = manual; }

    // The texts and colour of the hero for one state.
    static QString heroTitle(const SyncSessionState &state);
    static QString heroSubtitle(const SyncSessionState &state);
    static QColor heroColor(const SyncSessionState &state);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> runOnce(bool manual);
    void display(const SyncSessionState &state);
    void onState(const SyncSessionState &state);
    void onSuccess();
    void onReLogin();
    void onRetry();
    void onCancel();
    // The records refused for good, read again; with `leaveWhenNone`, the page leaves as after any
    // success when there are none.
    QCoro::Task<> loadRefused(bool leaveWhenNone);
    QCoro::Task<> resolveRefused(RefusedSyncEntry entry, RefusedWayOut way);

    QString m_target;
    QString m_cancel;
    QPointer<Router> m_router;
    QPointer<AuthBloc> m_auth;
    int m_leaveDelayMs;
    std::shared_ptr<SyncSessionService> m_service;
    std::shared_ptr<SyncEngine> m_engine;
    bool m_started = false;
    bool m_manual = false;
    bool m_leaving = false;

    QLabel *m_heroIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QList<SyncStepRow *> m_rows;
    QWidget *m_failedFooter = nullptr;
    QPushButton *m_cancelRunning = nullptr;
    QWidget *m_refused = nullptr;
    QWidget *m_refusedLines = nullptr;
    QWidget *m_doneFooter = nullptr;
    int m_refusedLoads = 0;
};
