/*
 * A button that shows the sale's selected customer, or an invitation to choose one. The
 * constructor builds the labels, connects the click to the callback and calls setState once with
 * an empty state, so the card has its texts before the page sends anything. Later calls to
 * setState compare the customer's name with the one shown and touch the labels only when it
 * differs.
 */
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QuickSaleCustomerPickCard::QuickSaleCustomerPickCard(std::function<void()> onTap, QWidget *parent)
    : QPushButton(parent) {
    setObjectName(QStringLiteral("customer_pick_card"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click leaves the focus where the cashier is typing, so that after the
    // picker the search field still takes the next product's name.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(60);
    // Each rule names the card's own object name, so the background and border do not spread to
    // the labels inside it. The name set above must match.
    setStyleSheet(QStringLiteral("#customer_pick_card { background: #F7F9F8; border: 1px solid #E1E5E2; border-radius: 14px; }"
                                 "#customer_pick_card:hover { background: #EEF3F1; }"
                                 "#customer_pick_card:focus { border: 2px solid #0F766E; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("customer_card_title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("color: #0F1F1A; font-weight: 600; font-size: 14px;"));
    texts->addWidget(m_title);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("customer_card_subtitle"));
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(this);
    chevron->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, QColor::fromRgba(AppTheme::kHint), 20));
    row->addWidget(chevron);
    // The labels cover most of the button. Letting mouse events through them makes a press on the
    // icon or the text count as a press on the card.
    for (QLabel *label : {m_icon, m_title, m_subtitle, chevron}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An empty std::function throws when called, hence the test before the call.
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    setState(QuickSaleState{});
}

void QuickSaleCustomerPickCard::setState(const QuickSaleState &state) {
    // Only the name is compared: a contact with another id but the same name leaves the card as it
    // is.
    const std::optional<QString> customer =
        state.selectedContact ? std::optional<QString>(state.selectedContact->name) : std::nullopt;
    // m_shown tells "nothing painted yet" from "painted without a customer", since m_shownCustomer
    // is empty in both cases. Without it the constructor's first call would return here and leave
    // the labels blank.
    if (m_shown && m_shownCustomer == customer) return;
    m_shown = true;
    m_shownCustomer = customer;
    m_hasCustomer = state.selectedContact.has_value();
    const QColor iconColor = QColor::fromRgba(m_hasCustomer ? AppTheme::kPrimary : AppTheme::kHint);
    m_icon->setPixmap(AppIcons::pixmap(AppIcon::person, iconColor, 24));
    // The name is the customer's own text: shown as plain text.
    m_title->setText(m_hasCustomer ? state.selectedContact->name : QStringLiteral("Cliente"));
    m_subtitle->setText(m_hasCustomer ? QStringLiteral("Toca para cambiar o quitar")
                                      : QStringLiteral("Opcional · toca para elegir"));
    // The texts are in child labels and the button has no text of its own, so the title is given
    // to it as its accessible name.
    setAccessibleName(m_title->text());
}

QString QuickSaleCustomerPickCard::title() const { return m_title->text(); }
QString QuickSaleCustomerPickCard::subtitle() const { return m_subtitle->text(); }
