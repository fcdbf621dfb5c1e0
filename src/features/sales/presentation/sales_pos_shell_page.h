#pragma once
#include <QWidget>

#include <memory>

class QuickSaleBloc;
class QuickSalePage;

// After a sale recorded on this device: pulls the recent sales from the server in the background
// (nobody waits for it) and tells the stock list to reload. Services not registered are skipped.
void refreshAfterSale();

// The page of "/sales": the point of sale over the process-wide QuickSaleBloc its route provides
// (never closed here), refreshing recent sales and stock after each sale. It takes the back
// action while the checkout is open.
class SalesPosShellPage : public QWidget {
    Q_OBJECT
public:
    explicit SalesPosShellPage(std::shared_ptr<QuickSaleBloc> bloc, QWidget *parent = nullptr);

    QuickSaleBloc *bloc() const { return m_bloc.get(); }
    QuickSalePage *page() const { return m_page; }

private:
    std::shared_ptr<QuickSaleBloc> m_bloc;
    QuickSalePage *m_page = nullptr;
};
