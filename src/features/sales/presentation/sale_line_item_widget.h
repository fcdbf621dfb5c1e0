#pragma once
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;

// One sale line: the product name and, under it in small grey, "<quantity> × <unit price>"; the
// subtotal at the right, and a small close button when the line can be removed. Prices are shown
// on the base currency's grid of `moneyDecimals` (whole in a shop without cents).
class SaleLineItemWidget : public QWidget {
    Q_OBJECT
public:
    SaleLineItemWidget(const QString &productName, qint64 quantity, double unitPrice, double subtotal, int moneyDecimals,
                       std::function<void()> onRemove = {}, QWidget *parent = nullptr);

    QToolButton *removeButton() const { return m_remove; }

private:
    std::function<void()> m_onRemove;
    QToolButton *m_remove = nullptr;
};
