#include "features/sales/presentation/pos/pos_product_list.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "features/sales/presentation/pos/pos_catalog.h"
#include "features/sales/presentation/pos/pos_product_list_accessible.h"
#include "shared/utils/formatters.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <limits>

// ---- Model

void PosProductListModel::setProducts(std::shared_ptr<const QList<Product>> catalog, QVector<int> rows) {
    if (catalog == m_catalog && rows == m_rows) return;
    beginResetModel();
    m_catalog = std::move(catalog);
    m_rows = std::move(rows);
    endResetModel();
}

void PosProductListModel::setQuantities(QHash<QString, qint64> quantities) {
    if (quantities == m_quantities) return;
    m_quantities = std::move(quantities);
    if (!m_rows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {QuantityRole});
}

const Product &PosProductListModel::productAt(int row) const { return m_catalog->at(m_rows.at(row)); }

int PosProductListModel::rowOf(const QString &productId) const {
    for (int row = 0; row < m_rows.size(); ++row)
        if (productAt(row).id == productId) return row;
    return -1;
}

bool PosProductListModel::hasPrice(const Product &product) { return product.price && *product.price > 0; }

QString PosProductListModel::codeText(const Product &product) {
    const QString sku = product.sku.value_or(QString());
    if (!sku.isEmpty()) return QStringLiteral("Código: ") + sku;
    const QString barcode = product.barcode.value_or(QString());
    if (!barcode.isEmpty()) return QStringLiteral("Barras: ") + barcode;
    return QString();
}

int PosProductListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

Qt::ItemFlags PosProductListModel::flags(const QModelIndex &index) const {
    return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

QVariant PosProductListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Product &product = productAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return product.name;
    case ProductIdRole: return product.id;
    case PriceTextRole: return hasPrice(product) ? Formatters::currency(*product.price) : QStringLiteral("Sin precio");
    case CodeTextRole: return codeText(product);
    case SkuRole: return product.sku.value_or(QString()).trimmed();
    case QuantityRole: return m_quantities.value(product.id);
    case HasPriceRole: return hasPrice(product);
    case Qt::AccessibleDescriptionRole: {
        const qint64 quantity = m_quantities.value(product.id);
        QString text = data(index, PriceTextRole).toString();
        if (quantity > 0) text += QStringLiteral(", %1 en el ticket").arg(quantity);
        return text;
    }
    default: return {};
    }
}

// ---- Quantity field

PosQtyField::PosQtyField(QString productId, qint64 quantity, std::function<void(const QString &, qint64)> onCommit,
                         QWidget *parent)
    : QLineEdit(parent), m_productId(std::move(productId)), m_quantity(quantity), m_onCommit(std::move(onCommit)) {
    setObjectName(QStringLiteral("product_qty_field"));
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(QStringLiteral("0"));
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this));
    setInputMethodHints(Qt::ImhDigitsOnly);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setText(quantity > 0 ? QString::number(quantity) : QString());
    selectAll();
}

qint64 PosQtyField::limitedQuantity(const QString &text, bool *changed) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    qint64 read = trimmed.toLongLong(&ok);
    qint64 limited = 0;
    if (ok) {
        limited = std::clamp<qint64>(read, 0, kMaxQuantity);
    } else {
        // Digits too many for a number are a number too large, not text.
        const bool digits = !trimmed.isEmpty() &&
                            std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); });
        limited = digits ? kMaxQuantity : 0;
        read = digits ? std::numeric_limits<qint64>::max() : -1;
    }
    if (changed) *changed = limited != read;
    return limited;
}

void PosQtyField::takeBackScanKey() {
    if (m_committed) return;
    setText(m_quantity > 0 ? QString::number(m_quantity) : QString());
}

void PosQtyField::commit() {
    if (m_committed) return;
    m_committed = true;
    bool changed = false;
    const qint64 limited = limitedQuantity(text(), &changed);
    if (changed && !text().trimmed().isEmpty()) setText(QString::number(limited));
    if (limited != m_quantity && m_onCommit) m_onCommit(m_productId, limited);
}

// ---- Delegate

namespace {

constexpr int kRowPadding = 12;
constexpr int kButtonHeight = 36;
constexpr int kMinusSize = 36;
constexpr int kQtyWidth = 64;
constexpr int kAddWidth = 112;
constexpr int kTilePadding = 10;

QColor rgba(QRgb value) { return QColor::fromRgba(value); }

QFont fontOf(const QStyleOptionViewItem &option, int pixelSize, QFont::Weight weight) {
    QFont font = option.font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Draws `text` in at most `maxLines` lines of `width` from `top`, the last cut with an ellipsis;
// answers the bottom.
int drawLines(QPainter *painter, const QString &text, const QFont &font, int left, int top, int width, int maxLines) {
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = top;
    for (int lines = 0; lines < maxLines; ++lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool more = line.textStart() + line.textLength() < text.size();
        const QString shown = lines == maxLines - 1 && more
                                  ? metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width)
                                  : text.mid(line.textStart(), line.textLength()).trimmed();
        painter->drawText(QRect(left, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += lineHeight;
    }
    layout.endLayout();
    return y;
}

void drawBox(QPainter *painter, const QRect &box, bool highlighted, bool focused) {
    painter->setPen(QPen(rgba(focused || highlighted ? AppTheme::kPrimary : AppTheme::kBorder), focused ? 2 : 1));
    painter->setBrush(highlighted ? QColor(0xEC, 0xF7, 0xF5) : QColor(Qt::white));
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void drawAddButton(QPainter *painter, const QRect &rect, const QString &label, bool enabled, const QFont &font) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(enabled ? rgba(AppTheme::kPrimary) : QColor(0xD5, 0xDB, 0xD8));
    painter->drawRoundedRect(QRectF(rect), 10, 10);
    const QColor fg = enabled ? QColor(Qt::white) : rgba(AppTheme::kHint);
    const QFontMetrics metrics(font);
    const int iconSize = 18;
    const int textWidth = metrics.horizontalAdvance(label);
    const int total = iconSize + 4 + textWidth;
    const int left = rect.center().x() - total / 2;
    painter->drawPixmap(QRect(left, rect.center().y() - iconSize / 2, iconSize, iconSize),
                        AppIcons::pixmap(AppIcon::add, fg, iconSize));
    painter->setPen(fg);
    painter->setFont(font);
    painter->drawText(QRect(left + iconSize + 4, rect.top(), textWidth + 2, rect.height()), Qt::AlignVCenter, label);
}

}  // namespace

PosProductDelegate::Parts PosProductDelegate::partsOf(const QRect &itemRect, qint64 quantity) const {
    Parts parts;
    if (m_grid) {
        parts.box = itemRect.adjusted(0, 0, -poscatalog::kTileGap, -poscatalog::kTileGap);
        const QRect inner = parts.box.adjusted(kTilePadding, kTilePadding, -kTilePadding, -kTilePadding);
        const int y = inner.bottom() - kButtonHeight + 1;
        int left = inner.left();
        if (quantity > 0) {
            parts.minus = QRect(left, y, kMinusSize, kButtonHeight);
            parts.quantity = QRect(parts.minus.right() + 1, y, 36, kButtonHeight);
            left = parts.quantity.right() + 5;
        }
        parts.add = QRect(left, y, inner.right() - left + 1, kButtonHeight);
        return parts;
    }
    QRect box = itemRect.adjusted(0, 0, 0, -kRowGap);
    if (m_centred && box.width() > poscatalog::kWideContentMaxWidth) {
        const int extra = box.width() - poscatalog::kWideContentMaxWidth;
        box.adjust(extra / 2, 0, -(extra - extra / 2), 0);
    }
    parts.box = box;
    const int y = box.center().y() - kButtonHeight / 2;
    parts.add = QRect(box.right() - kRowPadding - kAddWidth + 1, y, kAddWidth, kButtonHeight);
    parts.quantity = QRect(parts.add.left() - 8 - kQtyWidth, y, kQtyWidth, kButtonHeight);
    if (quantity > 0) parts.minus = QRect(parts.quantity.left() - 6 - kMinusSize, y, kMinusSize, kButtonHeight);
    return parts;
}

QSize PosProductDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    if (m_grid) return QSize(poscatalog::kTileSlot, poscatalog::kTileHeight + poscatalog::kTileGap);
    return QSize(option.rect.width(), kRowHeight + kRowGap);
}

void PosProductDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_grid) paintTile(painter, option, index);
    else paintRow(painter, option, index);
    painter->restore();
}

void PosProductDelegate::paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const qint64 quantity = index.data(PosProductListModel::QuantityRole).toLongLong();
    const bool hasPrice = index.data(PosProductListModel::HasPriceRole).toBool();
    const Parts parts = partsOf(option.rect, quantity);
    drawBox(painter, parts.box, quantity >= 1, option.state & QStyle::State_HasFocus);

    const int textLeft = parts.box.left() + kRowPadding;
    const int textRight = (parts.minus.isNull() ? parts.quantity.left() : parts.minus.left()) - 10;
    const int textWidth = std::max(20, textRight - textLeft);
    const QFont nameFont = fontOf(option, 14, QFont::DemiBold);
    const QFont priceFont = fontOf(option, 13, QFont::Bold);
    const QFont codeFont = fontOf(option, 11, QFont::Normal);
    const QString code = index.data(PosProductListModel::CodeTextRole).toString();
    const int blockHeight = 2 * QFontMetrics(nameFont).height() + QFontMetrics(priceFont).height() +
                            (code.isEmpty() ? 0 : QFontMetrics(codeFont).height());
    int y = std::max(parts.box.top() + 6, parts.box.center().y() - blockHeight / 2);
    painter->setPen(rgba(AppTheme::kText));
    painter->setFont(nameFont);
    y = drawLines(painter, index.data(Qt::DisplayRole).toString(), nameFont, textLeft, y, textWidth, 2);
    painter->setFont(priceFont);
    painter->setPen(hasPrice ? rgba(AppTheme::kPrimary) : rgba(AppTheme::kHint));
    const int priceHeight = QFontMetrics(priceFont).height();
    painter->drawText(QRect(textLeft, y, textWidth, priceHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(PosProductListModel::PriceTextRole).toString());
    y += priceHeight;
    if (!code.isEmpty()) {
        painter->setFont(codeFont);
        painter->setPen(rgba(AppTheme::kHint));
        const QFontMetrics metrics(codeFont);
        painter->drawText(QRect(textLeft, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(code, Qt::ElideRight, textWidth));
    }

    if (!parts.minus.isNull()) {
        const int size = 24;
        painter->drawPixmap(QRect(parts.minus.center().x() - size / 2, parts.minus.center().y() - size / 2, size, size),
                            AppIcons::pixmap(AppIcon::removeCircle, rgba(AppTheme::kPrimary), size));
    }
    // The quantity field as it shows while closed: the units, or the grey hint "0".
    painter->setPen(QPen(rgba(AppTheme::kBorder), 1));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(QRectF(parts.quantity).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setFont(fontOf(option, 14, QFont::Bold));
    painter->setPen(quantity > 0 ? rgba(AppTheme::kText) : rgba(AppTheme::kHint));
    painter->drawText(parts.quantity, Qt::AlignCenter, QString::number(quantity));
    drawAddButton(painter, parts.add, QStringLiteral("Agregar"), hasPrice, fontOf(option, 13, QFont::DemiBold));
}

void PosProductDelegate::paintTile(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const qint64 quantity = index.data(PosProductListModel::QuantityRole).toLongLong();
    const bool hasPrice = index.data(PosProductListModel::HasPriceRole).toBool();
    const Parts parts = partsOf(option.rect, quantity);
    drawBox(painter, parts.box, quantity > 0, option.state & QStyle::State_HasFocus);
    const QRect inner = parts.box.adjusted(kTilePadding, kTilePadding, -kTilePadding, -kTilePadding);

    const QFont nameFont = fontOf(option, 14, QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(rgba(AppTheme::kText));
    int y = drawLines(painter, index.data(Qt::DisplayRole).toString(), nameFont, inner.left(), inner.top(), inner.width(), 3);
    y += 6;

    const QFont priceFont = fontOf(option, 14, QFont::Bold);
    const QFont skuFont = fontOf(option, 11, QFont::Normal);
    const QString sku = index.data(PosProductListModel::SkuRole).toString();
    const int skuWidth = sku.isEmpty() ? 0 : std::min(inner.width() / 2, QFontMetrics(skuFont).horizontalAdvance(sku));
    const int priceHeight = QFontMetrics(priceFont).height();
    painter->setFont(priceFont);
    painter->setPen(hasPrice ? rgba(AppTheme::kPrimary) : rgba(AppTheme::kHint));
    const QString price = index.data(PosProductListModel::PriceTextRole).toString();
    const int priceWidth = inner.width() - skuWidth - (skuWidth ? 6 : 0);
    painter->drawText(QRect(inner.left(), y, priceWidth, priceHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(priceFont).elidedText(price, Qt::ElideRight, priceWidth));
    if (skuWidth) {
        painter->setFont(skuFont);
        painter->setPen(rgba(AppTheme::kHint));
        painter->drawText(QRect(inner.right() - skuWidth + 1, y, skuWidth, priceHeight), Qt::AlignRight | Qt::AlignVCenter,
                          QFontMetrics(skuFont).elidedText(sku, Qt::ElideRight, skuWidth));
    }

    if (!parts.minus.isNull()) {
        painter->setPen(QPen(rgba(AppTheme::kPrimary), 1));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(QRectF(parts.minus).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter->drawPixmap(QRect(parts.minus.center().x() - 9, parts.minus.center().y() - 9, 18, 18),
                            AppIcons::pixmap(QStringLiteral("remove"), rgba(AppTheme::kPrimary), 18));
        painter->setFont(fontOf(option, 14, QFont::Bold));
        painter->setPen(rgba(AppTheme::kText));
        painter->drawText(parts.quantity, Qt::AlignCenter, QString::number(quantity));
    }
    drawAddButton(painter, parts.add, quantity < 1 ? QStringLiteral("Agregar") : QStringLiteral("Más"), hasPrice,
                  fontOf(option, 13, QFont::DemiBold));
}

QWidget *PosProductDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const {
    if (m_grid) return nullptr;
    auto *field = new PosQtyField(index.data(PosProductListModel::ProductIdRole).toString(),
                                  index.data(PosProductListModel::QuantityRole).toLongLong(), m_onCommit, parent);
    field->setAccessibleName(QStringLiteral("Cantidad de ") + index.data(Qt::AccessibleTextRole).toString());
    return field;
}

// The field shows the quantity it opened with; while the cashier types it is not overwritten.
void PosProductDelegate::setEditorData(QWidget *, const QModelIndex &) const {}

// The field commits to its own product, whichever row it sits on now.
void PosProductDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &) const {
    if (auto *field = qobject_cast<PosQtyField *>(editor)) field->commit();
}

void PosProductDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const {
    editor->setGeometry(partsOf(option.rect, index.data(PosProductListModel::QuantityRole).toLongLong()).quantity);
}

// ---- View

namespace {

// Installs the list's accessibility factory before the first list is built. Qt makes an object's
// interface the first time anything asks for it, also from inside a constructor (setting the
// accessible name announces the change), and keeps it: one made before the factory was there
// would stay Qt's generic list, whose current item claims the focus wherever the focus is.
QWidget *withAccessibleItems(QWidget *parent) {
    static const bool installed = (QAccessible::installFactory(posProductListAccessibleFactory), true);
    Q_UNUSED(installed);
    return parent;
}

}  // namespace

PosProductListView::PosProductListView(QWidget *parent)
    : QListView(withAccessibleItems(parent)), m_model(new PosProductListModel(this)),
      m_delegate(new PosProductDelegate(this)) {
    setObjectName(QStringLiteral("pos_product_list"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"
                                 "QListView::item, QListView::item:selected { background: transparent; }"));
    setAccessibleName(QStringLiteral("Productos"));
}

void PosProductListView::setActions(Actions actions) {
    m_actions = std::move(actions);
    m_delegate->setOnCommit(m_actions.setQuantity);
}

void PosProductListView::setGridMode(bool grid) {
    if (grid == m_delegate->gridMode() && (grid == (viewMode() == QListView::IconMode))) return;
    m_delegate->setGridMode(grid);
    setViewMode(grid ? QListView::IconMode : QListView::ListMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(grid);
    setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    layOutGrid();
}

void PosProductListView::setCentred(bool centred) {
    // Called at every render of the page: repainting every visible row when nothing changed cost
    // a whole list paint per cart change or catalogue swap.
    if (centred == m_delegate->centred()) return;
    m_delegate->setCentred(centred);
    viewport()->update();
}

void PosProductListView::layOutGrid() {
    if (!m_delegate->gridMode()) {
        setGridSize(QSize());
        m_columns = 1;
        scheduleDelayedItemsLayout();
        return;
    }
    // The available width is the viewport's plus the gap the last column does not need.
    const int available = viewport()->width();
    m_columns = poscatalog::gridColumns(available);
    const int cell = std::max(1, (available + poscatalog::kTileGap) / m_columns);
    const QSize size(cell, poscatalog::kTileHeight + poscatalog::kTileGap);
    if (gridSize() != size) setGridSize(size);
}

PosQtyField *PosProductListView::openQtyField() const {
    for (auto *field : viewport()->findChildren<PosQtyField *>())
        if (field->isVisible()) return field;
    return nullptr;
}

void PosProductListView::editQuantity(int row) {
    if (m_delegate->gridMode() || row < 0 || row >= m_model->rowCount()) return;
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    scrollTo(index);
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    if (PosQtyField *field = openQtyField()) field->setFocus(Qt::OtherFocusReason);
}

void PosProductListView::pressAdd(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const Product &product = m_model->productAt(row);
    if (!PosProductListModel::hasPrice(product) || !m_actions.add) return;
    const Product copy = product;
    m_actions.add(copy);
}

void PosProductListView::pressTakeOne(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const Product copy = m_model->productAt(row);
    if (m_model->quantityOf(copy.id) < 1 || !m_actions.takeOne) return;
    m_actions.takeOne(copy);
}

void PosProductListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    layOutGrid();
}

void PosProductListView::mousePressEvent(QMouseEvent *event) {
    // Focus and the current row follow the press; the buttons act on release.
    QListView::mousePressEvent(event);
}

void PosProductListView::mouseReleaseEvent(QMouseEvent *event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const qint64 quantity = index.data(PosProductListModel::QuantityRole).toLongLong();
    const PosProductDelegate::Parts parts = m_delegate->partsOf(visualRect(index), quantity);
    const QPoint at = event->position().toPoint();
    if (parts.add.contains(at)) pressAdd(index.row());
    else if (!parts.minus.isNull() && parts.minus.contains(at)) pressTakeOne(index.row());
    else if (!m_delegate->gridMode() && parts.quantity.contains(at)) editQuantity(index.row());
}

void PosProductListView::keyPressEvent(QKeyEvent *event) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && state() != QAbstractItemView::EditingState) {
        const int row = current.row();
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Plus:
            pressAdd(row);
            return;
        case Qt::Key_Minus:
            pressTakeOne(row);
            return;
        case Qt::Key_F2:
            editQuantity(row);
            return;
        default: break;
        }
        const QString text = event->text();
        if (!m_delegate->gridMode() && text.size() == 1 && text.at(0).isDigit()) {
            editQuantity(row);
            if (PosQtyField *field = openQtyField()) {
                field->setText(text);
                return;
            }
        }
    }
    QListView::keyPressEvent(event);
}
