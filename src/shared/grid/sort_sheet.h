#pragma once
#include "shared/grid/grid_column.h"
#include "shared/grid/sort_config.h"
#include "shared/widgets/bottom_sheet.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

// What the sort sheet needs of a column, whatever the row type.
struct SortSheetColumn {
    QString id;
    QString label;
};

// One choice in the sort sheet: a tile with the direction icon, the column's label and, for the
// current column, its direction as text.
class SortSheetRow : public QAbstractButton {
    Q_OBJECT
public:
    SortSheetRow(const SortSheetColumn &column, std::optional<SortDirection> current, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_current;
};

// The sort choice, shown as a bottom sheet. Closing it without a choice (Esc, a click outside
// the panel) yields nothing.
class SortSheet : public BottomSheetOf<SortConfig> {
    Q_OBJECT
public:
    SortSheet(QWidget *host, const std::vector<SortSheetColumn> &columns, std::optional<SortConfig> current);

    void choose(const SortSheetColumn &column);

private:
    std::optional<SortConfig> m_current;
};

// Opens the sort sheet over the window that holds `context` with the sortable columns and
// completes with the chosen configuration, or with nothing when closed without a choice.
QCoro::Task<std::optional<SortConfig>> showSortSheet(std::vector<SortSheetColumn> columns, QWidget *context,
                                                     std::optional<SortConfig> current);

template <typename Row>
QCoro::Task<std::optional<SortConfig>> showSortSheet(const std::vector<GridColumn<Row>> &columns, QWidget *context,
                                                     std::optional<SortConfig> current) {
    std::vector<SortSheetColumn> offered;
    for (const auto &column : columns)
        if (column.sortable) offered.push_back({column.id, column.label});
    return showSortSheet(std::move(offered), context, std::move(current));
}
