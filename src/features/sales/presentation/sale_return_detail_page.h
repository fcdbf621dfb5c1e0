#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class SaleReturnDetailPage : public StandInPage {
    Q_OBJECT
public:
    explicit SaleReturnDetailPage(const QString &returnId, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sale_return_detail_page"), QStringLiteral("Devolución"), {{QStringLiteral("returnId"), returnId}}, parent), m_returnId(returnId) {}

    const QString &returnId() const { return m_returnId; }

private:
    QString m_returnId;
};
