#pragma once
#include "features/sales/domain/sale.h"

#include <QColor>
#include <QLabel>

// A small rounded label naming a sale's status in its colours; the compact one (list cards) is
// smaller than the normal one (the detail header).
class SaleStatusBadge : public QLabel {
    Q_OBJECT
public:
    explicit SaleStatusBadge(SaleStatus status, bool compact = false, QWidget *parent = nullptr);

    void setStatus(SaleStatus status);
    SaleStatus status() const { return m_status; }
    bool isCompact() const { return m_compact; }

    // "Borrador", "Confirmada", "Cancelada" or "Devolución total".
    static QString textOf(SaleStatus status);
    static QColor foregroundOf(SaleStatus status);
    static QColor backgroundOf(SaleStatus status);

private:
    SaleStatus m_status;
    bool m_compact;
};
