#pragma once
#include "features/catalog/domain/currency_info.h"
#include "features/sales/domain/sale_request.h"
#include "features/sales/presentation/quick_sale_event.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CatalogRepository;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QBoxLayout;
class QVBoxLayout;

// What a note counter is given by its payment line at every redraw.
struct DenominationInputs {
    qsizetype lineIndex = 0;
    QList<CurrencyInfo> currencies;
    QString currencyId;                 // the currency whose notes are counted
    double amountDue = 0;               // in that currency
    std::optional<double> baseAmountDue;  // what the line pays of the sale, for another currency
    QList<PaymentDenominationLine> tender;
    QList<PaymentDenominationLine> change;
    // Given for a line paying in another currency: the change is then also shown in the base one.
    std::optional<CurrencyInfo> baseCurrency;
    std::optional<double> exchangeRate;
};

using DenominationsSink = std::function<void(QuickSalePayDenominationsChanged)>;

// The count fields of one currency's notes, highest first, with what was handed over, what is
// due, the change and what is missing. Every keystroke reports the counted notes and the change
// broken into notes. The fields mirror the line's stored counts: when the state holds new counts,
// each field takes its note's stored count.
class DenominationEditor : public QWidget {
    Q_OBJECT
public:
    DenominationEditor(DenominationInputs inputs, QList<double> values, DenominationsSink sink,
                       QWidget *parent = nullptr);

    // Newer counts of the same line, currency and amount due.
    void setInputs(DenominationInputs inputs);

    const QList<double> &values() const { return m_values; }
    QList<QLineEdit *> countFields() const { return m_fields; }

signals:
    // Enter in the last note's field: the count is done and the form goes on.
    void lastCountEntered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshFigures();
    void emitToBloc();
    // The field's text in its normal form, then selected whole, once the focus has settled.
    void normaliseAfterFocus(QLineEdit *field);
    std::optional<CurrencyInfo> currency() const;
    bool countsForeign() const;

    DenominationInputs m_inputs;
    QList<double> m_values;
    QList<QLineEdit *> m_fields;
    DenominationsSink m_sink;
    QLabel *m_handed = nullptr;
    QLabel *m_due = nullptr;
    QLabel *m_change = nullptr;
    QLabel *m_baseEquivalent = nullptr;
    QLabel *m_missing = nullptr;
};

// The note counter under a cash payment line: loads the currency's active notes, then offers them
// in a section "RECIBIDO EN EFECTIVO", closed at first. A failed load or no notes says so.
class DenominationExpansion : public QWidget {
    Q_OBJECT
public:
    // Notes come from `catalog`, or from the registered catalogue when none is given.
    DenominationExpansion(DenominationInputs inputs, DenominationsSink sink,
                          std::shared_ptr<CatalogRepository> catalog = nullptr, QWidget *parent = nullptr);

    // A new currency loads its notes again; a new amount due makes a fresh editor.
    void setInputs(DenominationInputs inputs);

    bool isLoading() const { return m_loading; }
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QPushButton *header() const { return m_header; }
    DenominationEditor *editor() const { return m_editor; }
    const DenominationInputs &inputs() const { return m_inputs; }

signals:
    // The notes have been loaded (or failed to) and the section shows its final content.
    void loaded();
    // Enter in the last note's field (Enter in any other goes to the next note).
    void lastCountEntered();

private:
    QCoro::Task<> load();
    void showEditor();

    DenominationInputs m_inputs;
    DenominationsSink m_sink;
    std::shared_ptr<CatalogRepository> m_catalog;
    quint64 m_generation = 0;
    bool m_loading = true;
    QList<double> m_values;
    QVBoxLayout *m_column = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_header = nullptr;
    QWidget *m_body = nullptr;
    QPointer<DenominationEditor> m_editor;
};

// Keeps the counter shown in `slot` in step with `wanted`: none removes it; another line or
// currency brings a fresh counter (which loads that currency's notes); otherwise the counter gets
// the new inputs.
void syncDenominationCounter(QPointer<DenominationExpansion> &counter, QBoxLayout *slot, QWidget *parent,
                             const std::optional<DenominationInputs> &wanted, const DenominationsSink &sink,
                             const std::shared_ptr<CatalogRepository> &catalog);
