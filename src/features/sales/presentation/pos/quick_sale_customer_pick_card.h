#pragma once
#include "features/sales/presentation/quick_sale_state.h"

#include <QPushButton>

#include <functional>
#include <optional>

class QLabel;

// The sale's optional customer as one rounded, tappable card: person icon, title, subtitle and a
// chevron. A tap (or Enter / Space) runs the page's callback, which opens the customer picker.
class QuickSaleCustomerPickCard : public QPushButton {
    Q_OBJECT
public:
    explicit QuickSaleCustomerPickCard(std::function<void()> onTap, QWidget *parent = nullptr);

    void setState(const QuickSaleState &state);

    QString title() const;
    QString subtitle() const;
    bool hasCustomer() const { return m_hasCustomer; }

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    bool m_hasCustomer = false;
    // The customer shown, once set: the page hands over every state, and setting a label's pixmap
    // repaints it (and the card under it) even when it is the same.
    bool m_shown = false;
    std::optional<QString> m_shownCustomer;
};
