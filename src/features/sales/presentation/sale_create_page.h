#pragma once
#include "app/router/stand_in_page.h"
#include "features/sales/presentation/sale_create_bloc.h"

#include <functional>
#include <memory>

// TODO: the sale wizard comes with its feature; this page shows its title.
// Owns the SaleCreateBloc its route created and closes it with the page.
class SaleCreatePage : public StandInPage {
    Q_OBJECT
public:
    SaleCreatePage(std::function<void()> onSaleCreated, std::shared_ptr<SaleCreateBloc> bloc, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sale_create_page"), QStringLiteral("Nueva venta"), {}, parent),
          m_onSaleCreated(std::move(onSaleCreated)),
          m_bloc(std::move(bloc)) {}
    ~SaleCreatePage() override {
        if (m_bloc) m_bloc->close();
    }

    // What the wizard calls after it has created a sale.
    const std::function<void()> &onSaleCreated() const { return m_onSaleCreated; }
    SaleCreateBloc *bloc() const { return m_bloc.get(); }

private:
    std::function<void()> m_onSaleCreated;
    std::shared_ptr<SaleCreateBloc> m_bloc;
};
