#pragma once
// The filter of the sales history: a status and a date range, kept in the sheet until "Aplicar"
// or "Limpiar" hands a new filter to the list.
#include "features/sales/domain/sale.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QToolButton;

class SaleFilterSheet : public BottomSheetOf<SaleFilter> {
    Q_OBJECT
public:
    using DateRange = std::pair<QDateTime, QDateTime>;
    // Asks for a range between `first` and `last` starting at `initial`; nothing when cancelled.
    using RangePicker = std::function<std::optional<DateRange>(QWidget *parent, QDateTime first, QDateTime last,
                                                               DateRange initial)>;

    SaleFilterSheet(QWidget *host, SaleFilter current);

    // Opens the sheet over the window of `context`, runs `onApply` with the filter chosen by
    // "Aplicar" or "Limpiar", and completes when the sheet closes.
    static QCoro::Task<> show(QWidget *context, SaleFilter current, std::function<void(SaleFilter)> onApply);
    // Replaces the date-range dialog (tests); an empty picker restores it.
    static void setRangePicker(RangePicker picker);

    std::optional<SaleStatus> selectedStatus() const { return m_selectedStatus; }
    std::optional<QDateTime> dateFrom() const { return m_dateFrom; }
    std::optional<QDateTime> dateTo() const { return m_dateTo; }

    void chooseStatus(std::optional<SaleStatus> status);
    void pickRange();
    void clearRange();
    void apply();
    void clear();

private:
    void refresh();

    SaleFilter m_current;
    std::optional<SaleStatus> m_selectedStatus;
    std::optional<QDateTime> m_dateFrom;
    std::optional<QDateTime> m_dateTo;
    QList<std::pair<QPushButton *, std::optional<SaleStatus>>> m_chips;
    QPushButton *m_rangeBox = nullptr;
    QToolButton *m_clearRange = nullptr;
};
