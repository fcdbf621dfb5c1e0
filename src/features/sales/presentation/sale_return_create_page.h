#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class SaleReturnCreatePage : public StandInPage {
    Q_OBJECT
public:
    explicit SaleReturnCreatePage(const QString &saleOrderId, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sale_return_create_page"), QStringLiteral("Nueva devolución"), {{QStringLiteral("saleOrderId"), saleOrderId}}, parent), m_saleOrderId(saleOrderId) {}

    const QString &saleOrderId() const { return m_saleOrderId; }

private:
    QString m_saleOrderId;
};
