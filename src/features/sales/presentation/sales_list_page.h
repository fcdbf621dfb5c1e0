#pragma once
#include "app/router/stand_in_page.h"

#include <QCoro/QCoroTask>

#include <functional>

// TODO: the sales history comes with its feature; this page shows its title.
class SalesListPage : public StandInPage {
    Q_OBJECT
public:
    using OpenSale = std::function<QCoro::Task<>(QString saleId)>;

    SalesListPage(OpenSale openSale, std::function<void()> newSale, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sales_list_page"), QStringLiteral("Historial de ventas"), {}, parent),
          m_openSale(std::move(openSale)),
          m_newSale(std::move(newSale)) {}

    const OpenSale &openSale() const { return m_openSale; }
    const std::function<void()> &newSale() const { return m_newSale; }

private:
    OpenSale m_openSale;
    std::function<void()> m_newSale;
};
