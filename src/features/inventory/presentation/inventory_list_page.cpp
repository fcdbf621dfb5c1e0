/*
 * Shows stock rows as a list of cards with search, sorting, multiple selection, paging and CSV or
 * XLSX export. Searching, sorting, selecting and paging become events added to the shared holder
 * m_bloc; its stateChanged signal runs onStateChanged() and then render(), which hands rows and
 * selection to InventoryListModel and picks the visible view. The model condenses a row into an
 * InventoryCard, whose values InventoryCardDelegate reads through roles and paints. Child product
 * names missing from a row are looked up asynchronously, and a generation counter discards answers
 * from before a reload. The page requests its store's rows when first shown, not on construction.
 */
#include "features/inventory/presentation/inventory_list_page.h"

#include "app/lirvane_app.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/database/daos/product_dao.h"
#include "core/di/service_locator.h"
#include "features/inventory/presentation/inventory_format.h"
#include "shared/grid/grid_export_service.h"
#include "shared/grid/sort_sheet.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/list_page_frame.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// QColor built from a plain RGB number is opaque, so these need no alpha byte. The translucent
// variants further down spell out their alpha instead.
const QColor kListTeal(0x0F766E);
const QColor kListRed(0xE5484D);
const QString kListTitle = QStringLiteral("Inventario");
// Goes on a row that carries breakdown values while an earlier row of its group already displays
// them, so the same bags don't seem to be counted twice.
const QString kAggregatedNote = QStringLiteral("Desglose agregado en otra fila del mismo producto/ubicación");

using inventoryformat::shortQuantity;

// Tests presence, not size: a breakdown of 0 still counts as one. Either value is enough.
bool rowHasBreakdown(const InventoryItem &item) {
    return item.displayWholeParentUnits.has_value() || item.displayOpenBagInChildSaleUnits.has_value();
}

// Turns a missing text and a blank one into the same empty string, so callers need a single
// isEmpty() test.
QString listTrimmed(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// An unknown column id gives an empty label, which render() takes as "no sort to show": it hides
// both the chip and the sort row.
QString columnLabel(const QString &id) {
    for (const auto &column : inventoryColumns())
        if (column.id == id) return column.label;
    return QString();
}

// A chip of the active-filters bar: its text and a small cross; pressing it removes the filter.
QPushButton *filterChip(const char *name, QWidget *parent) {
    // The chip is created without text; render() writes the current search or sort label into it
    // and decides whether it is visible.
    auto *chip = new QPushButton(parent);
    chip->setObjectName(QLatin1String(name));
    chip->setIcon(AppIcons::icon(AppIcon::close, kListTeal, 16));
    chip->setLayoutDirection(Qt::RightToLeft);  // the cross after the text
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(15,118,110,0.10); color: #0F766E; border: none; border-radius: 14px;"
        " padding: 4px 12px; min-height: 0; }"
        "QPushButton:focus { border: 2px solid #14B8A6; }"));
    return chip;
}

}  // namespace

// --- columns and card texts ------------------------------------------------------------------

const std::vector<GridColumn<InventoryItem>> &inventoryColumns() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // can be held across a suspended export. Each column has one function that yields a QVariant,
    // numeric for the two stocks, and one that yields text. A missing name or unit becomes an
    // empty string. The ids matter beyond this table: columnLabel() matches them against the
    // holder's sort configuration.
    static const std::vector<GridColumn<InventoryItem>> columns = {
        {QStringLiteral("productName"), QStringLiteral("Producto"), true,
         [](const InventoryItem &i) { return QVariant(i.productName.value_or(QString())); },
         [](const InventoryItem &i) { return i.productName.value_or(QString()); }},
        {QStringLiteral("locationName"), QStringLiteral("Ubicación"), true,
         [](const InventoryItem &i) { return QVariant(i.locationName.value_or(QString())); },
         [](const InventoryItem &i) { return i.locationName.value_or(QString()); }},
        {QStringLiteral("currentStock"), QStringLiteral("Stock Actual"), true,
         [](const InventoryItem &i) { return QVariant(i.currentStock); }, inventoryStockExportText},
        {QStringLiteral("minimumStock"), QStringLiteral("Stock Mínimo"), true,
         [](const InventoryItem &i) { return QVariant(i.minimumStock); },
         [](const InventoryItem &i) { return QString::number(i.minimumStock, 'f', 2); }},
        {QStringLiteral("unitOfMeasure"), QStringLiteral("Unidad"), false,
         [](const InventoryItem &i) { return QVariant(i.unitOfMeasure.value_or(QString())); },
         [](const InventoryItem &i) { return i.unitOfMeasure.value_or(QString()); }},
    };
    return columns;
}

// Appends the breakdown values to the row's own stock, leaving out those that are absent. Stock
// 3.5 with 3 whole units and 0.75 open gives "3.50 | sacos_agreg(3.0) | fraccion_hijo(0.75)".
// Unlike the cards, it does not ask whether the row is the first of its group.
QString inventoryStockExportText(const InventoryItem &item) {
    QString text = QString::number(item.currentStock, 'f', 2);
    if (item.displayWholeParentUnits)
        text += QStringLiteral(" | sacos_agreg(") + inventoryformat::shortestWithDecimal(*item.displayWholeParentUnits) +
                QLatin1Char(')');
    if (item.displayOpenBagInChildSaleUnits)
        text += QStringLiteral(" | fraccion_hijo(") +
                inventoryformat::shortestWithDecimal(*item.displayOpenBagInChildSaleUnits) + QLatin1Char(')');
    return text;
}

// The result depends on the order of the rows: sorting differently can make another row of the
// same group the one that shows the breakdown. The model therefore recomputes it on each
// setRows().
QSet<QString> inventoryFirstBreakdownRowIds(const QList<InventoryItem> &rows) {
    // One pass: the first row of each product-and-store group that carries a breakdown value.
    QSet<QString> groups;
    QSet<QString> first;
    for (const InventoryItem &row : rows) {
        // Rows without a breakdown are skipped before the group is recorded, so they can't take
        // the place of a later row that has one.
        if (!rowHasBreakdown(row)) continue;
        const QString key = row.inventoryGroupKey();
        if (groups.contains(key)) continue;
        groups.insert(key);
        first.insert(row.id);
    }
    return first;
}

// Works out the card's texts from the row alone plus two facts the model supplies: whether this
// row displays its group's breakdown, and the child product's name if known.
InventoryCard InventoryCard::of(const InventoryItem &row, bool firstBreakdownRow, const std::optional<QString> &childName) {
    InventoryCard card;
    card.title = row.productName ? *row.productName : QStringLiteral("Producto");
    card.store = row.locationName.value_or(QString());
    card.unit = row.unitOfMeasure.value_or(QString());
    card.aggregatedNote = rowHasBreakdown(row) && !firstBreakdownRow;
    // Compares the row's own stock, even when the card's large figure is the whole-unit count.
    // Stock equal to the minimum is not low: 5 against 5 is fine, 4.99 is low.
    card.low = row.currentStock < row.minimumStock;
    // Decides the large figure. With stock 7.5 and 7 whole units, the first breakdown row shows
    // "7" and adds "Fila: 7.50"; other rows of the group show "7.50" as the large figure and no
    // extra line.
    const bool wholeUnits = firstBreakdownRow && row.displayWholeParentUnits.has_value();
    card.mainQuantity = shortQuantity(wholeUnits ? *row.displayWholeParentUnits : row.currentStock);
    // The tolerance hides differences that are mere floating-point noise: 7.00005 against 7
    // differs by 0.00005 and adds no line.
    if (wholeUnits && std::abs(row.currentStock - *row.displayWholeParentUnits) > 0.0001)
        card.rowLine = QStringLiteral("Fila: ") + shortQuantity(row.currentStock);
    if (firstBreakdownRow && row.displayOpenBagInChildSaleUnits) {
        // The tilde marks the open bag's amount as approximate. An amount of 2.5 and the name
        // "Arroz" give "~2.50 · Arroz"; until the name is known the line is just "~2.50".
        card.openBagLine = QLatin1Char('~') + shortQuantity(*row.displayOpenBagInChildSaleUnits);
        if (childName && !childName->trimmed().isEmpty()) card.openBagLine += QStringLiteral(" · ") + childName->trimmed();
    }
    card.minimumLine = QStringLiteral("Mín ") + shortQuantity(row.minimumStock);
    return card;
}

// --- model -----------------------------------------------------------------------------------

InventoryListModel::InventoryListModel(std::shared_ptr<ProductDao> products, QObject *parent)
    : QAbstractListModel(parent), m_products(std::move(products)) {}

// Replaces the rows in one of two ways: as an insertion at the end, or as a full reset. With 20
// rows shown and 40 arriving whose first 20 are equal and in the same order, rows 20 to 39 are
// inserted. A changed earlier row, a shorter or equally long list, a list that was empty, or
// forgetNames leads to a reset. forgetNames also drops the looked-up names, for rows that were
// loaded anew.
void InventoryListModel::setRows(QList<InventoryItem> rows, bool forgetNames) {
    const qsizetype before = m_rows.size();
    // Rows added after the ones shown (a next page) are inserted, so the view keeps its place.
    bool appended = rows.size() > before && before > 0 && !forgetNames;
    for (qsizetype i = 0; appended && i < before; ++i) appended = rows.at(i).id == m_rows.at(i).id && rows.at(i) == m_rows.at(i);
    if (forgetNames) {
        // Raising the generation makes lookups still under way discard their answers. Clearing
        // m_pending along with it lets the same products be asked for again.
        ++m_generation;
        m_names.clear();
        m_pending.clear();
    }
    if (appended) {
        // The rows have to change between the begin and end calls, since the view adjusts its row
        // bookkeeping around them. The breakdown set is renewed inside the same bracket, so a view
        // that reads on the end signal finds it matching the rows.
        beginInsertRows({}, int(before), int(rows.size() - 1));
        m_rows = std::move(rows);
        m_firstBreakdown = inventoryFirstBreakdownRowIds(m_rows);
        endInsertRows();
        // A new row may take over its group's breakdown from none; only the rows shown before matter.
        if (before > 0) emit dataChanged(index(0), index(int(before) - 1));
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        m_firstBreakdown = inventoryFirstBreakdownRowIds(m_rows);
        endResetModel();
    }
    // Comes last because it reads both the new rows and the new breakdown set.
    lookUpChildNames();
}

// Equal selections return early, which matters because render() calls this on every state change.
// Otherwise the whole range is announced, not just the toggled row: when the first row is selected
// or the last one deselected, every card gains or loses its checkbox. Naming the two roles tells
// views that the rest is unchanged.
void InventoryListModel::setSelection(const GridSelection &selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    if (!m_rows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole, SelectionModeRole});
}

// A name that came with the row wins over a looked-up one. An empty result can mean that there is
// no child product, that the lookup is still running, or that it found no name; the card treats
// these alike.
std::optional<QString> InventoryListModel::childNameOf(const InventoryItem &item) const {
    const QString given = listTrimmed(item.displayOpenBagChildProductName);
    if (!given.isEmpty()) return given;
    const QString id = listTrimmed(item.displayOpenBagChildProductId);
    if (id.isEmpty()) return std::nullopt;
    return m_names.value(id, std::nullopt);
}

// Starts at most one lookup per product id, and only for rows whose card really shows an open-bag
// line. m_pending covers ids being asked for, m_names those already answered, including answers
// without a name, so a failed lookup is not repeated until the names are forgotten.
void InventoryListModel::lookUpChildNames() {
    for (const InventoryItem &item : std::as_const(m_rows)) {
        if (!item.displayOpenBagInChildSaleUnits || !m_firstBreakdown.contains(item.id)) continue;
        if (!listTrimmed(item.displayOpenBagChildProductName).isEmpty()) continue;
        const QString id = listTrimmed(item.displayOpenBagChildProductId);
        if (id.isEmpty() || m_names.contains(id) || m_pending.contains(id)) continue;
        // Marked before the lookup starts, so another row with the same child product further down
        // this loop doesn't ask again.
        m_pending.insert(id);
        lookUp(id);
    }
}

// Takes the id by value because the coroutine outlives the loop that called it; a reference would
// point at a string that is gone once the lookup suspends.
QCoro::Task<> InventoryListModel::lookUp(QString productId) {
    // Model and generation are noted before the wait so both can be compared after it. If the
    // lookup starts in generation 3 and a reload moves the model to 4, the answer is dropped.
    QPointer<InventoryListModel> self(this);
    const quint64 generation = m_generation;
    if (!m_products) m_products = sl.get<ProductDao>();
    // The local copy keeps the DAO alive during the wait even if the model, and with it
    // m_products, is destroyed.
    auto products = m_products;
    std::optional<QString> name;
    try {
        const std::optional<Product> product = co_await products->getById(productId);
        if (product && !product->name.trimmed().isEmpty()) name = product->name.trimmed();
    } catch (...) {
        // An unknown name leaves the line without one.
    }
    // The answer is dropped when the cards are gone or were loaded anew meanwhile.
    if (!self || generation != m_generation) co_return;
    // Done after the generation test on purpose: an outdated answer must not remove the mark of a
    // newer lookup for the same product.
    m_pending.remove(productId);
    // Stored even when no name was found, which records the question as settled.
    m_names.insert(productId, name);
    // Several rows may refer to the same child product, so the scan goes on after the first match.
    // Just the open-bag line depends on the name, hence the single role.
    for (int row = 0; row < m_rows.size(); ++row)
        if (listTrimmed(m_rows.at(row).displayOpenBagChildProductId) == productId)
            emit dataChanged(index(row), index(row), {OpenBagLineRole});
}

// The row must be within range; data() checks that before it calls here.
InventoryCard InventoryListModel::cardAt(int row) const {
    const InventoryItem &item = m_rows.at(row);
    return InventoryCard::of(item, m_firstBreakdown.contains(item.id), childNameOf(item));
}

// A flat list: an item has no children, so a valid parent has zero rows.
int InventoryListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant InventoryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const InventoryItem &item = m_rows.at(index.row());
    // These roles need no card texts, so they are answered before one is built. For the others the
    // card is worked out anew on each call and nothing is cached, which keeps it in step with the
    // rows and names.
    switch (role) {
    case ItemIdRole: return item.id;
    case SelectedRole: return m_selection.isSelected(item.id);
    case SelectionModeRole: return m_selection.isNotEmpty();
    default: break;
    }
    const InventoryCard card = cardAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return card.title;
    case StoreRole: return card.store;
    case UnitRole: return card.unit;
    case NoteRole: return card.aggregatedNote ? kAggregatedNote : QString();
    case MainQuantityRole: return card.mainQuantity;
    case LowRole: return card.low;
    case RowLineRole: return card.rowLine;
    case OpenBagLineRole: return card.openBagLine;
    case MinimumLineRole: return card.minimumLine;
    case Qt::AccessibleTextRole: {
        // Reads as, for example, "Arroz, Centro, 3, Mín 5, Bajo stock". Low stock is put into
        // words because on the card it is otherwise carried by colour and a badge. Empty parts are
        // removed so that a missing store leaves no stray comma.
        QStringList parts{card.title, card.store, card.mainQuantity, card.minimumLine};
        if (card.low) parts << QStringLiteral("Bajo stock");
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

// --- delegate --------------------------------------------------------------------------------

void InventoryCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // Paired with the restore() at the end: the painter is shared with the other items, so pens,
    // fonts and render hints must not leak into them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = index.data(InventoryListModel::SelectedRole).toBool();
    const bool selectionMode = index.data(InventoryListModel::SelectionModeRole).toBool();
    // The gap below the card is taken out of the item's own rectangle. The inset of 0.75 is half
    // of the 1.5 wide selected border, which keeps that stroke inside the card's area.
    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    painter->fillPath(path, selected ? QColor(15, 118, 110, 20) : QColor(Qt::white));
    painter->setPen(QPen(selected ? kListTeal : QColor(0xE1E5E2), selected ? 1.5 : 1.0));
    // Set after the selection pen so that keyboard focus wins when a card is both focused and
    // selected; the tinted background still shows the selection.
    if (option.state.testFlag(QStyle::State_HasFocus)) painter->setPen(QPen(QColor(0x14B8A6), 2.0));
    painter->drawPath(path);

    QRect inner = card.toRect().adjusted(16, 10, -16, -10);
    if (selectionMode) {
        const QRect box(inner.left(), inner.top() + 2, 20, 20);
        QPainterPath boxPath;
        boxPath.addRoundedRect(box, 4, 4);
        if (selected) {
            painter->fillPath(boxPath, kListTeal);
            // The 20 pixel box shrunk by 2 on each side leaves exactly the 16 pixels of the check
            // icon, so it isn't scaled.
            painter->drawPixmap(box.adjusted(2, 2, -2, -2), AppIcons::pixmap(AppIcon::check, Qt::white, 16));
        } else {
            painter->setPen(QPen(QColor(0xB8C0BC), 1.5));
            painter->drawPath(boxPath);
        }
        // QRect::right() is left + width - 1, so the content moves 31 pixels to the right: 19 for
        // the box's last pixel plus 12.
        inner.setLeft(box.right() + 12);
    }

    const TextTheme theme = AppTypography::textTheme();
    const bool low = index.data(InventoryListModel::LowRole).toBool();
    const QString mainQuantity = index.data(InventoryListModel::MainQuantityRole).toString();
    const QString rowLine = index.data(InventoryListModel::RowLineRole).toString();
    const QString openBag = index.data(InventoryListModel::OpenBagLineRole).toString();
    const QString minimum = index.data(InventoryListModel::MinimumLineRole).toString();

    // Right column.
    const QFont quantityFont = AppTypography::amount().withWeight(700).font();
    const QFontMetrics quantityMetrics(quantityFont);
    const QFont smallFont = theme.bodySmall.font();
    const QFontMetrics smallMetrics(smallFont);
    const QFont badgeFont = theme.labelSmall.withWeight(600).font();
    const QFontMetrics badgeMetrics(badgeFont);
    const QString badgeText = QStringLiteral("Bajo stock");
    // The right column is as wide as its widest text, badge padding included, but takes at most 45
    // % of the inner width so the product name keeps room. With 400 pixels inside, the limit is
    // 180.
    int rightWidth = quantityMetrics.horizontalAdvance(mainQuantity);
    for (const QString &text : {rowLine, openBag, minimum}) rightWidth = qMax(rightWidth, smallMetrics.horizontalAdvance(text));
    if (low) rightWidth = qMax(rightWidth, badgeMetrics.horizontalAdvance(badgeText) + 14);
    rightWidth = qMin(rightWidth + 2, inner.width() * 45 / 100);
    const QRect right(inner.right() - rightWidth, inner.top(), rightWidth, inner.height());
    // y is the running baseline of the column, advanced by each drawn part. Both line helpers
    // capture it by reference, and it is set back to the top for the left column.
    int y = right.top();
    painter->setFont(quantityFont);
    painter->setPen(low ? kListRed : QColor(0x0F1F1A));
    painter->drawText(QRect(right.left(), y, right.width(), quantityMetrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                      mainQuantity);
    y += quantityMetrics.height();
    // An empty text takes up no height, so the lines below move up. Text wider than the column is
    // cut with an ellipsis.
    auto smallLine = [&](const QString &text, const QColor &color) {
        if (text.isEmpty()) return;
        painter->setFont(smallFont);
        painter->setPen(color);
        painter->drawText(QRect(right.left(), y, right.width(), smallMetrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                          smallMetrics.elidedText(text, Qt::ElideRight, right.width()));
        y += smallMetrics.height() + 1;
    };
    smallLine(rowLine, QColor(0x4A5854));
    smallLine(openBag, kListTeal);
    smallLine(minimum, QColor(0x8A9590));
    // Placed after the small lines because it sits wherever they ended, 3 pixels further down. The
    // 14 extra pixels must match those in the width calculation above, or the badge could outgrow
    // its column.
    if (low) {
        const int badgeWidth = badgeMetrics.horizontalAdvance(badgeText) + 14;
        const QRect badge(right.right() - badgeWidth, y + 3, badgeWidth, badgeMetrics.height() + 4);
        QPainterPath badgePath;
        badgePath.addRoundedRect(badge, 6, 6);
        painter->fillPath(badgePath, QColor(229, 72, 77, 30));
        painter->setFont(badgeFont);
        painter->setPen(kListRed);
        painter->drawText(badge, Qt::AlignCenter, badgeText);
    }

    // Left column: the product on up to two lines, the store, the unit and the note.
    const QRect left(inner.left(), inner.top(), right.left() - inner.left() - 12, inner.height());
    y = left.top();
    const QFont titleFont = theme.titleSmall.withWeight(600).font();
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(QColor(0x0F1F1A));
    const QString title = index.data(InventoryListModel::TitleRole).toString();
    const QRect titleRect(left.left(), y, left.width(), titleMetrics.height() * 2);
    // Measures the wrapped title so that a one-line name pulls the store line up. The measured
    // height may exceed the two-line rectangle for a long name, so the advance is capped at that
    // rectangle.
    const QRect used = painter->boundingRect(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    painter->drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    y += qMin(used.height(), titleRect.height()) + 2;
    auto leftLine = [&](const QString &text, QFont font, const QColor &color) {
        if (text.isEmpty()) return;
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(QRect(left.left(), y, left.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(text, Qt::ElideRight, left.width()));
        y += metrics.height() + 1;
    };
    leftLine(index.data(InventoryListModel::StoreRole).toString(), theme.bodySmall.font(), QColor(0x4A5854));
    leftLine(index.data(InventoryListModel::UnitRole).toString(), theme.bodySmall.font(), QColor(0x8A9590));
    QFont noteFont = theme.bodySmall.font();
    noteFont.setItalic(true);
    leftLine(index.data(InventoryListModel::NoteRole).toString(), noteFont, QColor(0x8A9590));
    painter->restore();
}

// --- page ------------------------------------------------------------------------------------

InventoryListPage::InventoryListPage(std::function<void(QString)> openItem, std::shared_ptr<InventoryBloc> bloc,
                                     QWidget *parent)
    : InventoryListPage(std::move(openItem), std::move(bloc), Deps{}, parent) {}

// The order matters: build() creates the widgets that the later steps touch, the kept search is
// restored before the state is drawn, and render() comes last to show what the holder already has.
InventoryListPage::InventoryListPage(std::function<void(QString)> openItem, std::shared_ptr<InventoryBloc> bloc,
                                     Deps deps, QWidget *parent)
    : QWidget(parent), m_openItem(std::move(openItem)), m_bloc(std::move(bloc)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("inventory_list_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    build();
    // The screen finds the list as it was left; the search field shows the search kept there.
    if (!m_bloc->state().search.isEmpty()) {
        // Without the blocker, filling the field would emit textChanged and send the holder its
        // own search back as a new event.
        const QSignalBlocker quiet(m_search);
        m_search->setText(m_bloc->state().search);
    }
    // Taken before connecting, so a message left in the holder from an earlier visit isn't
    // announced again by the first change.
    m_seen = m_bloc->state();
    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &InventoryListPage::onStateChanged);
    if (m_deps.locations) bindLocations(m_deps.locations);
    render();
}

// The holder belongs to the whole app: it stays open.
InventoryListPage::~InventoryListPage() = default;

void InventoryListPage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header menu, shared by the desktop header and the narrow app bar.
    m_menu = ListPageFrame::buildActionsMenu(
        this, QStringLiteral("inventory"),
        {[this] { m_bloc->add(InventorySelectAllToggled{}); }, [this] { m_bloc->add(InventoryLoadAllPages{}); },
         [this](bool xlsx) { exportAll(xlsx); }});
    // A function and not a widget, because the desktop header and the app bar each need their own
    // instance: a widget can have just one parent. m_menu has to exist before it is called.
    auto headerActions = [this] { return ListPageFrame::headerActions(m_menu, [this] { openSort(); }); };

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("inventory_list_body"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 12, 16, 0);
    bodyLayout->setSpacing(10);

    m_search = ListPageFrame::searchField(QStringLiteral("inventory_search_field"),
                                          QStringLiteral("Buscar por producto, ubicación..."), body);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_bloc->add(InventorySearchChanged{text}); });
    bodyLayout->addWidget(m_search);

    // The active-filters bar.
    m_filtersBar = new QWidget(body);
    m_filtersBar->setObjectName(QStringLiteral("active_filters_bar"));
    auto *filtersLayout = new QHBoxLayout(m_filtersBar);
    filtersLayout->setContentsMargins(0, 0, 0, 0);
    filtersLayout->setSpacing(8);
    m_searchChip = filterChip("search_chip", m_filtersBar);
    connect(m_searchChip, &QPushButton::clicked, this, &InventoryListPage::clearSearch);
    filtersLayout->addWidget(m_searchChip);
    m_sortChip = filterChip("sort_chip", m_filtersBar);
    connect(m_sortChip, &QPushButton::clicked, this, [this] { m_bloc->add(InventorySortCleared{}); });
    filtersLayout->addWidget(m_sortChip);
    filtersLayout->addStretch(1);
    auto *clear = new QPushButton(QStringLiteral("Limpiar"), m_filtersBar);
    clear->setObjectName(QStringLiteral("clear_button"));
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setStyleSheet(QStringLiteral("QPushButton { color: #0F766E; border: none; min-height: 0; padding: 4px 8px; }"
                                        "QPushButton:focus { border: 2px solid #14B8A6; border-radius: 8px; }"));
    connect(clear, &QPushButton::clicked, this, &InventoryListPage::clearFilters);
    filtersLayout->addWidget(clear);
    bodyLayout->addWidget(m_filtersBar);

    ListPageFrame::Options frame;
    frame.name = QStringLiteral("inventory");
    frame.loadingMessage = QStringLiteral("Cargando inventario...");
    frame.retry = [this] { m_bloc->add(InventoryLocationFilterChanged{selectedStoreId()}); };
    frame.emptyView = new BrenmoEmptyState(QStringLiteral("warehouse"), QStringLiteral("Sin inventario"),
                                           QStringLiteral("No se encontraron registros de inventario."));
    frame.emptyView->setObjectName(QStringLiteral("inventory_empty_state"));
    // The DAO may be null here; the model then fetches it from the service locator at the first
    // name lookup.
    m_model = new InventoryListModel(m_deps.products, this);
    frame.model = m_model;
    frame.delegate = [](QListView *list) { return new InventoryCardDelegate(list); };
    frame.listSpacing = 6;
    frame.refreshIndicator = true;
    frame.nextPageWithoutScrolling = true;
    frame.noun = QStringLiteral("registros");
    frame.clearSelection = [this] { m_bloc->add(InventorySelectionCleared{}); };
    frame.exportSelected = [this](bool xlsx) { exportSelected(xlsx); };
    m_frame = new ListPageFrame(std::move(frame), body);
    connect(m_frame, &ListPageFrame::rowActivated, this, &InventoryListPage::activateRow);
    connect(m_frame, &ListPageFrame::rowToggled, this, &InventoryListPage::toggleRow);
    connect(m_frame, &ListPageFrame::nextPageWanted, this, [this] { m_bloc->add(InventoryNextPage{}); });

    m_clearFiltersButton = new QPushButton(QStringLiteral("Limpiar filtros"));
    m_clearFiltersButton->setObjectName(QStringLiteral("clear_filters_button"));
    connect(m_clearFiltersButton, &QPushButton::clicked, this, &InventoryListPage::clearFilters);
    m_noResultsView = new BrenmoEmptyState(QStringLiteral("search_off"), QStringLiteral("Sin resultados"), QStringLiteral(" "),
                                           m_clearFiltersButton);
    m_noResultsView->setObjectName(QStringLiteral("inventory_no_results"));
    // Found by object name, so the message label inside BrenmoEmptyState must keep the name
    // "empty_state_message". render() rewrites its text.
    m_noResultsText = m_noResultsView->findChild<QLabel *>(QStringLiteral("empty_state_message"));
    // The message quotes what the user typed. Plain text keeps a search such as "<b>" visible as
    // typed, where the label's automatic detection could take it for markup.
    m_noResultsText->setTextFormat(Qt::PlainText);
    m_frame->addView(m_noResultsView);

    m_sortRow = new QWidget;
    m_sortRow->setObjectName(QStringLiteral("sort_row"));
    auto *sortLayout = new QHBoxLayout(m_sortRow);
    sortLayout->setContentsMargins(0, 0, 0, 0);
    sortLayout->setSpacing(4);
    m_sortArrow = new QLabel(m_sortRow);
    m_sortArrow->setObjectName(QStringLiteral("sort_arrow"));
    sortLayout->addWidget(m_sortArrow);
    m_sortIndicator = new QLabel(m_sortRow);
    m_sortIndicator->setObjectName(QStringLiteral("sort_indicator"));
    m_sortIndicator->setTextFormat(Qt::PlainText);
    m_sortIndicator->setStyleSheet(QStringLiteral("color: #4A5854;"));
    sortLayout->addWidget(m_sortIndicator, 1);
    m_frame->addAboveList(m_sortRow);
    bodyLayout->addWidget(m_frame, 1);
    setTabOrder(m_search, m_frame->list());

    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(
        kListTitle, AppIcons::icon(AppIcon::inventory, QColor::fromRgba(AppTheme::kPrimary), 22), true, headerActions());
    chrome.mobileAppBar = new PageAppBar(PageAppBar::Options{kListTitle, nullptr, headerActions(), nullptr, {}, {}});
    chrome.mobileAppBar->setObjectName(QStringLiteral("inventory_app_bar"));
    outer->addWidget(new PageWithShellChrome(chrome, body, this), 1);
}

// Does nothing for null or for the cubit already bound, so repeated calls don't stack connections.
// A previous cubit is disconnected first; otherwise its store changes would go on triggering
// events.
void InventoryListPage::bindLocations(CurrentLocationCubit *locations) {
    if (!locations || m_locations == locations) return;
    if (m_locations) disconnect(m_locations, nullptr, this, nullptr);
    m_locations = locations;
    // Each new store choice of the frame reloads; the holder ignores the store it already shows.
    connect(m_locations, &StateHolderBase::stateChanged, this,
            [this] { m_bloc->add(InventoryLocationFilterChanged{selectedStoreId()}); });
}

// Empty both when no cubit is bound yet and when the cubit has no store selected.
std::optional<QString> InventoryListPage::selectedStoreId() const {
    if (!m_locations) return std::nullopt;
    const std::optional<Location> &selected = m_locations->state().selected;
    return selected ? std::optional<QString>(selected->id) : std::nullopt;
}

// Runs each time the page is shown. The app is looked up here and not in the constructor because
// the widget may not have its place in the window until then; the search is repeated on later
// shows while no cubit is bound. m_setUp limits the initial request to the first show.
void InventoryListPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_locations)
        if (auto *app = LirvaneApp::of(this)) bindLocations(app->locationCubit());
    if (m_setUp) return;
    m_setUp = true;
    // After the first frame: the store selected in the frame.
    QTimer::singleShot(0, this, [this] { m_bloc->add(InventoryLocationFilterChanged{selectedStoreId()}); });
}

void InventoryListPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    // While the search field has focus, select-all is left to the default handling, as it belongs
    // to the text there and not to the rows.
    if (event->matches(QKeySequence::SelectAll) && !m_search->hasFocus()) {
        m_bloc->add(InventorySelectAllToggled{});
        return;
    }
    QWidget::keyPressEvent(event);
}

// Activating means two things: while something is selected it toggles the row, so a selection can
// be extended by plain clicks; otherwise it opens the item. Row numbers outside the model are
// ignored.
void InventoryListPage::activateRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    // Copied out of the model, so the id stays valid whatever the handlers below do to the rows.
    const QString id = m_model->itemAt(row).id;
    if (m_bloc->state().selection.isNotEmpty()) {
        m_bloc->add(InventorySelectionToggled{id});
    } else if (m_openItem) {
        m_openItem(id);
    }
}

void InventoryListPage::toggleRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    m_bloc->add(InventorySelectionToggled{m_model->itemAt(row).id});
}

void InventoryListPage::refresh() {
    m_bloc->add(InventoryRefreshed{});
    m_frame->showRefreshing();
}

// clear() emits textChanged, and thus the event, just when the field had text. The explicit event
// covers a field that is already empty while the holder still has a search.
void InventoryListPage::clearSearch() {
    m_search->clear();
    m_bloc->add(InventorySearchChanged{QString()});
}

void InventoryListPage::clearFilters() {
    clearSearch();
    m_bloc->add(InventoryFiltersCleared{});
}

// The sheet stays open for as long as the user likes, and the page may be gone by the time it
// closes, hence the guarded pointer. Closing it without a choice leaves the current sort alone.
QCoro::Task<> InventoryListPage::openSort() {
    QPointer<InventoryListPage> self(this);
    const std::optional<SortConfig> chosen = co_await showSortSheet(inventoryColumns(), this, m_bloc->state().sortConfig);
    if (self && chosen) m_bloc->add(InventorySortChanged{*chosen});
}

// Exports the same sorted list that render() gives to the model, not the raw items of the state.
QCoro::Task<> InventoryListPage::exportAll(bool xlsx) {
    co_await runExport(m_bloc->state().sortedItems(), xlsx, QStringLiteral("inventario"));
}

// Rows come out in the list's order, not in the order they were selected. A selected row that the
// current search leaves out of sortedItems() is not exported.
QCoro::Task<> InventoryListPage::exportSelected(bool xlsx) {
    const InventoryState &state = m_bloc->state();
    QList<InventoryItem> rows;
    for (const InventoryItem &item : state.sortedItems())
        if (state.selection.isSelected(item.id)) rows.append(item);
    // The state reference is used only up to this point; the rows travel as a copy, so changes in
    // the holder during the export don't affect the file.
    co_await runExport(std::move(rows), xlsx, QStringLiteral("inventario_sel"));
}

// Shared end of both exports. Parameters, table and exporter live in the coroutine's frame and so
// last through the wait, even if the page closes. After it, the page is touched solely through the
// guarded pointer, to report an export error.
QCoro::Task<> InventoryListPage::runExport(QList<InventoryItem> rows, bool xlsx, QString fileName) {
    QPointer<InventoryListPage> self(this);
    auto exporter = m_deps.exporter ? m_deps.exporter : sl.get<GridExportService>();
    const std::vector<InventoryItem> table(rows.begin(), rows.end());
    try {
        if (xlsx) {
            co_await exporter->exportXlsx(table, inventoryColumns(), fileName);
        } else {
            co_await exporter->exportCsv(table, inventoryColumns(), fileName);
        }
    } catch (const GridExportException &e) {
        if (self) showBrenmoSnackbar(self, e.message(), SnackbarType::error);
    }
}

// Compares the new state with the last one seen, so a message is announced when it changes and not
// again on each unrelated change, such as a selection toggle.
void InventoryListPage::onStateChanged() {
    const InventoryState &state = m_bloc->state();
    // Handles a search that was emptied elsewhere, with the field still showing the old text.
    // Signals are blocked so that emptying the field doesn't send another search event.
    if (state.search != m_seen.search && state.search.isEmpty() && !m_search->text().isEmpty()) {
        const QSignalBlocker quiet(m_search);
        m_search->clear();
    }
    if (state.successMessage != m_seen.successMessage && state.successMessage)
        showBrenmoSnackbar(this, *state.successMessage, SnackbarType::success);
    // With no rows the error shows in the list area instead.
    if (state.error != m_seen.error && state.error && !state.items.isEmpty())
        showBrenmoSnackbar(this, *state.error, SnackbarType::error);
    // Updated after the comparisons above, which need the previous state.
    m_seen = state;
    render();
}

// Brings all widgets in line with the holder's state. It can be called at any time after build(),
// since it works from the state and the m_shown copies alone.
void InventoryListPage::render() {
    const InventoryState &state = m_bloc->state();
    const bool rowsChanged = !(state.items == m_shownFrom);
    // Sorting and refilling the model happen just when the items, the search or the sort changed.
    // Changes of selection or of a loading flag skip this and leave the scroll position alone.
    if (rowsChanged || state.search != m_shownSearch || state.sortConfig != m_shownSort) {
        // Changed items on page 1 count as a fresh load: names are forgotten and the model resets.
        // Changed items on page 2 or later can be inserted, provided the earlier rows keep their
        // places; an active sort may mix new rows in between, and then the model resets too.
        const bool reloaded = rowsChanged && state.currentPage == 1;
        m_shownFrom = state.items;
        m_shownSearch = state.search;
        m_shownSort = state.sortConfig;
        m_shown = state.sortedItems();
        m_model->setRows(m_shown, reloaded);
    }
    // After setRows(), so the change signal covers the rows now in the model.
    m_model->setSelection(state.selection);

    const bool filtered = state.hasActiveFilters();
    const QString search = state.search.trimmed();
    m_searchChip->setVisible(!search.isEmpty());
    m_searchChip->setText(QStringLiteral("Búsqueda: ") + search);
    const QString sortLabel = state.sortConfig ? columnLabel(state.sortConfig->columnId) : QString();
    m_sortChip->setVisible(!sortLabel.isEmpty());
    m_sortChip->setText(QStringLiteral("Orden: ") + sortLabel);

    // The branches below go by priority. Loading and error views appear just when there are no
    // items, so a reload or a failed request leaves rows already on display in place. The filters
    // bar stays hidden in those two cases.
    bool showFilters = false;
    if (state.isLoading && state.items.isEmpty()) {
        m_frame->showLoading();
    } else if (state.error && state.items.isEmpty()) {
        m_frame->showError(*state.error);
    } else if (state.items.isEmpty()) {
        showFilters = filtered;
        m_frame->showEmpty();
    } else if (m_shown.isEmpty()) {
        showFilters = filtered;
        m_noResultsText->setText(search.isEmpty() ? QStringLiteral("Prueba a quitar filtros u ordenación.")
                                                  : QStringLiteral("No hay productos que coincidan con «") + search +
                                                        QStringLiteral("»."));
        m_clearFiltersButton->setVisible(filtered);
        m_frame->showView(m_noResultsView);
    } else {
        showFilters = filtered;
        m_frame->showList();
    }
    m_filtersBar->setVisible(showFilters);
    m_frame->setLoadingAll(state.isLoadingAll);
    m_sortRow->setVisible(!sortLabel.isEmpty());
    // A non-empty label also proves that sortConfig has a value, so reading the direction through
    // it is valid here.
    if (!sortLabel.isEmpty()) {
        const bool asc = state.sortConfig->direction == SortDirection::asc;
        m_sortArrow->setPixmap(AppIcons::pixmap(asc ? AppIcon::arrowUpward : AppIcon::arrowDownward, QColor(0x4A5854), 16));
        m_sortArrow->setProperty("ascending", asc);
        m_sortIndicator->setText(QStringLiteral("Ordenado por ") + sortLabel);
    }
    m_frame->setLoadingMore(state.isLoadingMore);
    m_frame->setSelectionCount(state.selection.count());
}
