#pragma once
#include "app/router/stand_in_page.h"

#include <memory>

class QuickSaleBloc;

// TODO: the point of sale comes with its feature; this page shows its title.
// Reads the process-wide QuickSaleBloc its route provides and never closes it.
class SalesPosShellPage : public StandInPage {
    Q_OBJECT
public:
    explicit SalesPosShellPage(std::shared_ptr<QuickSaleBloc> bloc, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sales_pos_shell_page"), QStringLiteral("Punto de venta"), {}, parent),
          m_bloc(std::move(bloc)) {}

    QuickSaleBloc *bloc() const { return m_bloc.get(); }

private:
    std::shared_ptr<QuickSaleBloc> m_bloc;
};
