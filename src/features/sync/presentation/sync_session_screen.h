#pragma once
#include "app/router/stand_in_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>

class Router;

// The guided synchronisation run's screen: starts the run at its first frame, opens the target
// location a moment after a successful run, and the cancel location when the user cancels.
// TODO: progress of the twelve steps, errors and re-sign-in come with the synchronisation work.
class SyncSessionScreen : public StandInPage {
    Q_OBJECT
public:
    static constexpr int kLeaveDelayMs = 2500;

    SyncSessionScreen(QString target, QString cancel, Router *router, int leaveDelayMs = kLeaveDelayMs,
                      QWidget *parent = nullptr);

    const QString &target() const { return m_target; }
    const QString &cancelLocation() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> runOnce();
    void cancel();

    QString m_target;
    QString m_cancel;
    QPointer<Router> m_router;
    int m_leaveDelayMs;
    bool m_started = false;
};
