/*
 * Puts rows of one type on screen and turns what the user does with them into signals. The model
 * keeps the row ids and a value getter, the delegate asks it for roles while painting, and the
 * grid ties both to the table and the toolbar. Clicks, double clicks, Space and Enter leave as
 * signals, mostly carrying a row id. No mark changes by itself: it appears once the owner answers
 * through `setSelection`, which feeds the model and the toolbar from the same selection.
 */
#include "shared/grid/data_grid.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "shared/grid/grid_bulk_toolbar.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QColor kPrimary(AppTheme::kPrimary);
const QColor kText(AppTheme::kText);
const QColor kBorder(AppTheme::kBorder);
}  // namespace

GridTableModel::GridTableModel(QObject *parent) : QAbstractTableModel(parent) {}

// The swap must sit between begin and end, so that the view never asks for a row of the old size
// from the new data. Selection and sort order are not part of the source and survive: a row whose
// id comes back is marked again.
void GridTableModel::reset(Source source) {
    beginResetModel();
    m_source = std::move(source);
    endResetModel();
}

// The selection is stored even while there are no rows, so rows that arrive later are painted with
// it. The early return for an empty table is needed because `rowCount() - 1` would be -1 and give
// an invalid index.
void GridTableModel::setSelection(const GridSelection &selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    if (m_source.ids.isEmpty()) return;
    // One range for the whole table: the view repaints only what is visible.
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {SelectedRole});
}

// Only the heading text changes here; the rows keep the order in which they were set.
void GridTableModel::setSortConfig(std::optional<SortConfig> config) {
    if (config == m_sort) return;
    m_sort = std::move(config);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int GridTableModel::columnOf(const QString &columnId) const {
    const auto at = m_source.columnIds.indexOf(columnId);
    // The check column comes first, so the id at position 2 is model column 3. A missing id needs
    // its own case, as -1 + 1 would name the check column.
    return at < 0 ? -1 : static_cast<int>(at) + 1;
}

int GridTableModel::rowCount(const QModelIndex &parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(m_source.ids.size());
}

int GridTableModel::columnCount(const QModelIndex &parent) const {
    // The added 1 is the check column, which exists even before any rows or columns were set.
    return parent.isValid() ? 0 : static_cast<int>(m_source.columnIds.size()) + 1;
}

QVariant GridTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
    case RowIdRole: return m_source.ids.at(index.row());
    case SelectedRole: return m_selection.isSelected(m_source.ids.at(index.row()));
    case Qt::DisplayRole:
        if (index.column() == kCheckColumn) return {};
        // The getter counts the grid's columns from 0, without the check column: model column 1 is
        // its column 0.
        return m_source.value(index.row(), index.column() - 1);
    case Qt::AccessibleTextRole:
        if (index.column() == kCheckColumn)
            return m_selection.isSelected(m_source.ids.at(index.row())) ? QStringLiteral("Seleccionada")
                                                                        : QStringLiteral("Sin seleccionar");
        return m_source.value(index.row(), index.column() - 1).toString();
    default: return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole && section > kCheckColumn) {
        const QString label = m_source.labels.value(section - 1);
        // `value()` yields an empty string for a section beyond the lists, so a header query out
        // of range gives an empty label.
        if (!m_sort || m_source.columnIds.value(section - 1) != m_sort->columnId) return label;
        return label + (m_sort->direction == SortDirection::asc ? QStringLiteral(" ↑") : QStringLiteral(" ↓"));
    }
    if (role == Qt::ToolTipRole && section == kCheckColumn) return QStringLiteral("Seleccionar todo");
    return {};
}

void GridCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The view paints many cells with one painter; without save and restore, the pen, font and
    // antialiasing of this cell would carry over to the next.
    painter->save();
    const QRect r = option.rect;
    const bool selected = index.data(GridTableModel::SelectedRole).toBool();
    QColor fill = selected ? kPrimary : QColor(Qt::white);
    // Alpha 20 of 255 is a tint of about 8 %. It needs the white laid down first, and the focus
    // tint comes on top, so a selected cell with the focus shows both.
    if (selected) fill.setAlpha(20);
    painter->fillRect(r, Qt::white);
    if (selected) painter->fillRect(r, fill);
    if (option.state & QStyle::State_HasFocus) {
        QColor focus = kPrimary;
        focus.setAlpha(14);
        painter->fillRect(r, focus);
    }
    // The table's own grid is switched off, so this line is what separates the rows.
    painter->setPen(kBorder);
    painter->drawLine(r.bottomLeft(), r.bottomRight());

    if (index.column() == GridTableModel::kCheckColumn) {
        painter->setRenderHint(QPainter::Antialiasing);
        // The half pixel puts the one-pixel outline on whole pixels. In a cell from x = 0 to 43
        // the centre is 21, so the box runs from 12.5 to 30.5.
        const QRectF box(r.center().x() - 9 + 0.5, r.center().y() - 9 + 0.5, 18, 18);
        painter->setPen(selected ? QPen(kPrimary, 1) : QPen(QColor(0xB8, 0xC0, 0xBC), 1.5));
        painter->setBrush(selected ? QBrush(kPrimary) : QBrush(Qt::white));
        painter->drawRoundedRect(box, 5, 5);
        if (selected) {
            painter->drawPixmap(box.topLeft(), AppIcons::pixmap(AppIcon::check, Qt::white, 18,
                                                                painter->device()->devicePixelRatioF()));
        }
    } else {
        const QVariant value = index.data(Qt::DisplayRole);
        // Alignment follows the type the getter returned: a number handed over as text, or in a
        // type not named here, is set to the left.
        const bool numeric = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int ||
                             value.typeId() == QMetaType::LongLong;
        // The 12 pixels match the header's padding, so a left-aligned value starts under its
        // heading; `sizeHint` adds the same 24 in total.
        const QRect textRect = r.adjusted(12, 0, -12, 0);
        painter->setFont(option.font);
        painter->setPen(kText);
        const QString text = option.fontMetrics.elidedText(value.toString(), Qt::ElideRight, textRect.width());
        painter->drawText(textRect, Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft), text);
    }
    painter->restore();
}

QSize GridCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (index.column() == GridTableModel::kCheckColumn) return QSize(44, kRowHeight);
    return QSize(option.fontMetrics.horizontalAdvance(index.data().toString()) + 24, kRowHeight);
}

DataGrid::DataGrid(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("data_grid"));
    m_model = new GridTableModel(this);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("data_grid_table"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new GridCellDelegate(m_view));
    // Qt's own selection is off because the marks come from the model. The current index still
    // moves with clicks and arrow keys, and `eventFilter` relies on it.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setStyleSheet(QStringLiteral("QTableView#data_grid_table { background: #FFFFFF; }"
                                         "QHeaderView::section { background: #F7F8F7; color: #5B6662; "
                                         "border: none; border-bottom: 1px solid #E1E5E2; padding: 0 12px; "
                                         "font-weight: 600; height: 36px; }"));
    // Fixed row heights and no content-based sizing keep large tables cheap: nothing is measured
    // beyond the rows on screen.
    auto *vertical = m_view->verticalHeader();
    vertical->hide();
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setDefaultSectionSize(GridCellDelegate::kRowHeight);
    auto *horizontal = m_view->horizontalHeader();
    horizontal->setHighlightSections(false);
    horizontal->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontal->setSortIndicatorShown(false);
    horizontal->setSectionResizeMode(QHeaderView::Interactive);
    horizontal->setStretchLastSection(true);
    horizontal->setDefaultSectionSize(160);
    // No column can be dragged narrower than the width of the check column.
    horizontal->setMinimumSectionSize(44);
    m_view->installEventFilter(this);

    m_toolbar = new GridBulkToolbar(this);

    // The bar sits at the grid's bottom edge and, while hidden, takes no room; the last rows stay
    // reachable above it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_toolbar);

    // A reset can bring sections back to the default width of 160, so the check column is narrowed
    // after each one. The connection is made after `setModel`, so the header has already handled
    // the reset.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_view->horizontalHeader()->resizeSection(GridTableModel::kCheckColumn, 44);
    });
    // A single click acts only in the check column and a double click only outside it, so ticking
    // a box quickly twice never opens the row.
    connect(m_view, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == GridTableModel::kCheckColumn) emit toggleRequested(m_model->rowId(index.row()));
    });
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.column() != GridTableModel::kCheckColumn) emit rowActivated(m_model->rowId(index.row()));
    });
    // Clicking any other heading does nothing here; sorting is not started from the header.
    connect(horizontal, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == GridTableModel::kCheckColumn) emit selectAllRequested();
    });
}

void DataGrid::setSelection(const GridSelection &selection) {
    m_model->setSelection(selection);
    // The number comes from the selection itself, not from the rows now in the table.
    m_toolbar->setCount(selection.count());
}

// Sees the table's key presses before the table does. Space toggles and either Enter key activates
// the current row, whatever its column. Returning true keeps the table from also acting on the
// key; with no current row, the key goes on to it.
bool DataGrid::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_view->currentIndex();
        if (current.isValid() && key->key() == Qt::Key_Space) {
            emit toggleRequested(m_model->rowId(current.row()));
            return true;
        }
        if (current.isValid() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            emit rowActivated(m_model->rowId(current.row()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
