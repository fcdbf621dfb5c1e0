#pragma once
#include <QFrame>
#include <QPointer>
#include <QCoro/QCoroTask>

class CurrentLocationCubit;
class ElidedLabel;

// The band under the mobile app bar that shows the selected store ("Todas las tiendas" when none)
// and opens the store picker. It takes no room while there are no stores.
class BrenmoMobileStoreSelectorStrip : public QFrame {
    Q_OBJECT
public:
    explicit BrenmoMobileStoreSelectorStrip(QWidget *parent = nullptr);

    // The holder it follows; without a call, the root view's is taken when it is first shown.
    void bind(CurrentLocationCubit *cubit);
    // Whether the shell wants the strip at all (the page asked for it).
    void setWanted(bool wanted);
    QString label() const;
    bool isBound() const { return m_bound; }

protected:
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    QCoro::Task<> pick();

    QPointer<CurrentLocationCubit> m_cubit;
    ElidedLabel *m_name = nullptr;
    bool m_wanted = true;
    bool m_bound = false;
    bool m_picking = false;
};
