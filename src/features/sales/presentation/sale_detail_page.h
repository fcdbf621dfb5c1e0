#pragma once
#include "app/router/stand_in_page.h"
#include "features/sales/presentation/sale_detail_bloc.h"

#include <memory>

// TODO: the sale detail comes with its feature; this page shows its title and the sale id.
// Owns the SaleDetailBloc its route created and closes it with the page.
class SaleDetailPage : public StandInPage {
    Q_OBJECT
public:
    SaleDetailPage(const QString &id, std::shared_ptr<SaleDetailBloc> bloc, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sale_detail_page"), QStringLiteral("Detalle de venta"), {{QStringLiteral("id"), id}},
                      parent),
          m_id(id),
          m_bloc(std::move(bloc)) {}
    ~SaleDetailPage() override {
        if (m_bloc) m_bloc->close();
    }

    const QString &id() const { return m_id; }
    SaleDetailBloc *bloc() const { return m_bloc.get(); }

private:
    QString m_id;
    std::shared_ptr<SaleDetailBloc> m_bloc;
};
