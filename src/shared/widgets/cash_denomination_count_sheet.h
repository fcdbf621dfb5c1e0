#pragma once
#include "features/catalog/domain/currency_info.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class CatalogRepository;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The cash calculator: a panel rising from the bottom of the window over a dimmed page, listing
// the active notes and coins of one currency (largest first) with a count field each. The notes
// and the total are written in that currency's symbol and on its grid (whole in a currency
// without cents). The total follows every keystroke; "Aplicar al campo" answers it, anything else (Cancelar, Cerrar, Esc, a
// click outside the panel, the window going away) answers nothing.
class CashDenominationCountSheet : public BottomSheetOf<double> {
    Q_OBJECT
public:
    CashDenominationCountSheet(QWidget *host, CurrencyInfo currency, std::shared_ptr<CatalogRepository> catalog);

    bool isLoading() const { return m_loading; }
    // Distinct values, largest first; empty until loaded (and when loading failed).
    const QList<double> &values() const { return m_values; }
    // Sum of value × count over the fields, on the currency's grid; unreadable counts count as 0.
    double currentTotal() const;

    void apply();

    // Distinct values, largest first.
    static QList<double> orderedValues(const QList<double> &values);
    // A count field's text as pieces: a whole number, else 0.
    static qint64 countOf(const QString &text);

protected:
    void placePanel() override;

private:
    QCoro::Task<> load(std::shared_ptr<CatalogRepository> catalog);
    void showLoading();
    void showValues(QList<double> values);
    void updateTotal();
    int decimals() const;
    QString moneyText(double amount) const;

    CurrencyInfo m_currency;
    bool m_loading = true;
    QList<double> m_values;
    QList<QLineEdit *> m_fields;
    QWidget *m_content = nullptr;
    QLabel *m_total = nullptr;
    double m_heightShare = 0.28;
};

// Opens the calculator for the notes of `currency` (by its id) over the window of `context`.
// Completes with the counted total when the cashier applies it, with nothing when the sheet is
// closed otherwise. The denominations come from the registered catalogue unless `catalog` is given.
QCoro::Task<std::optional<double>> showCashDenominationCountSheet(
    QWidget *context, CurrencyInfo currency, std::shared_ptr<CatalogRepository> catalog = nullptr);
