#pragma once
// Two small signs of the point of sale about its shift: why the shift changed under it (another
// device opened or closed it) and that the shift was opened offline.
#include "features/sales/presentation/quick_sale_state.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

// A rounded panel tinted with the notice's colour: icon, title and text, and a close button
// ("Descartar") that runs the dismiss action.
class ShiftReconciliationBanner : public QWidget {
    Q_OBJECT
public:
    ShiftReconciliationBanner(QuickSaleShiftNotice notice, std::optional<qint64> supersedingShiftServerId,
                              std::optional<qint64> closedShiftServerId, std::function<void()> onDismiss,
                              QWidget *parent = nullptr);

    static QColor accentOf(QuickSaleShiftNotice notice);
    static QString titleOf(QuickSaleShiftNotice notice);
    static QString textOf(QuickSaleShiftNotice notice, std::optional<qint64> supersedingShiftServerId,
                          std::optional<qint64> closedShiftServerId);

    QColor accent() const { return m_accent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_accent;
};

// "Tentativo" with a cloud-off icon, in amber: the shift was opened offline and waits for the
// synchronisation.
class TentativeShiftChip : public QWidget {
    Q_OBJECT
public:
    explicit TentativeShiftChip(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
