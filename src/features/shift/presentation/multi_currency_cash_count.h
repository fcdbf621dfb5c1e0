#pragma once
// The till's cash counted currency by currency: one card per currency of the organisation, each
// with its counted total (typed, or taken from the note calculator) and its value in the base
// currency, and the total in the base currency under them. Every change is reported to the owner.
#include "features/catalog/domain/currency_info.h"
#include "features/shift/domain/cash_count.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CatalogRepository;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

class MultiCurrencyCashCount : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(CurrencyCounts)>;
    static constexpr std::chrono::milliseconds kLoadTimeout{20000};

    // `initialAmounts`: currency id → the amount counted earlier. The currencies come from the
    // registered catalogue unless `catalog` is given.
    MultiCurrencyCashCount(QMap<QString, double> initialAmounts, OnChanged onChanged,
                           std::shared_ptr<CatalogRepository> catalog = nullptr, QWidget *parent = nullptr,
                           std::chrono::milliseconds loadTimeout = kLoadTimeout);

    bool isLoading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    // In display order.
    const QList<CurrencyInfo> &currencies() const { return m_currencies; }
    CurrencyCounts counts() const;

    // Loads the currencies again (both retry buttons).
    QCoro::Task<> reload();

private:
    struct Card {
        CurrencyInfo currency;
        QLineEdit *field = nullptr;
        QLabel *equivalent = nullptr;
        QLabel *refusal = nullptr;  // why the text typed cannot be counted
    };

    QCoro::Task<> load();
    void render();
    QWidget *buildList();
    QWidget *buildCard(Card &card, QWidget *parent);
    // Why the card's text cannot be counted (unreadable, or finer than its currency's grid where
    // that is coarser than the cent); empty when it can.
    static QString refusalOf(const Card &card);
    void amountEdited();
    void updateTotal();
    void report();
    QCoro::Task<> openCalculator(QString currencyId);

    QMap<QString, double> m_initialAmounts;
    OnChanged m_onChanged;
    std::shared_ptr<CatalogRepository> m_catalog;
    std::chrono::milliseconds m_loadTimeout;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<CurrencyInfo> m_currencies;
    QList<Card> m_cards;

    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_shown;
    QLabel *m_total = nullptr;
    QLabel *m_incomplete = nullptr;
};
