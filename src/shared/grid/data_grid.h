#pragma once
#include "shared/grid/grid_column.h"
#include "shared/grid/grid_selection.h"
#include "shared/grid/sort_config.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class GridBulkToolbar;
class QTableView;

// The rows of a grid for a QTableView, whatever their type. Column 0 shows whether the row is
// selected; the grid's columns follow. Values are read on demand, so tens of thousands of rows
// cost only what is on screen.
class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { RowIdRole = Qt::UserRole + 1, SelectedRole };
    static constexpr int kCheckColumn = 0;

    explicit GridTableModel(QObject *parent = nullptr);

    template <typename Row>
    void setRows(std::vector<Row> rows, std::vector<GridColumn<Row>> columns,
                 std::function<QString(const Row &)> rowId) {
        auto shared = std::make_shared<const std::vector<Row>>(std::move(rows));
        auto cols = std::make_shared<const std::vector<GridColumn<Row>>>(std::move(columns));
        Source source;
        for (const auto &column : *cols) {
            source.columnIds.append(column.id);
            source.labels.append(column.label);
        }
        source.ids.reserve(static_cast<qsizetype>(shared->size()));
        for (const Row &row : *shared) source.ids.append(rowId(row));
        source.value = [shared, cols](int row, int column) -> QVariant {
            const auto &getter = (*cols)[static_cast<size_t>(column)].value;
            return getter ? getter((*shared)[static_cast<size_t>(row)]) : QVariant();
        };
        reset(std::move(source));
    }

    void setSelection(const GridSelection &selection);
    const GridSelection &selection() const { return m_selection; }
    // The heading of the sorted column carries an arrow for its direction.
    void setSortConfig(std::optional<SortConfig> config);

    QString rowId(int row) const { return m_source.ids.value(row); }
    const QStringList &rowIds() const { return m_source.ids; }
    // The model column of a grid column id, or -1.
    int columnOf(const QString &columnId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Source {
        QStringList columnIds;
        QStringList labels;
        QStringList ids;
        std::function<QVariant(int, int)> value;
    };
    void reset(Source source);

    Source m_source;
    GridSelection m_selection;
    std::optional<SortConfig> m_sort;
};

// Paints a grid cell: the selection mark in column 0, otherwise the value's text on one line.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kRowHeight = 44;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A list screen's grid: the table, its selection marks and the bulk toolbar over its bottom edge.
// The selection and the sort order belong to the list's state holder; the grid only shows them
// and reports what the user asked for.
class DataGrid : public QWidget {
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);

    template <typename Row>
    void setRows(std::vector<Row> rows, std::vector<GridColumn<Row>> columns,
                 std::function<QString(const Row &)> rowId) {
        m_model->setRows(std::move(rows), std::move(columns), std::move(rowId));
    }
    void setSelection(const GridSelection &selection);
    // Shows the list's sort order in the header; nothing for an unsorted list.
    void setSortConfig(std::optional<SortConfig> config) { m_model->setSortConfig(std::move(config)); }

    GridTableModel *model() const { return m_model; }
    QTableView *view() const { return m_view; }
    GridBulkToolbar *bulkToolbar() const { return m_toolbar; }

signals:
    void toggleRequested(const QString &rowId);
    void selectAllRequested();
    void rowActivated(const QString &rowId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GridTableModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    GridBulkToolbar *m_toolbar = nullptr;
};
