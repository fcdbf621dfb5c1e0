/*
 * Lists the products of the point of sale as rows or tiles that are painted rather than built from
 * widgets, so the buttons exist only as rectangles. The model shows a shared catalogue through a
 * list of positions and looks up the units on the ticket by product id. The delegate derives a
 * row's button rectangles from its quantity, and the view uses the same rectangles to decide what
 * a click hit. Presses leave through the callbacks given to setActions, and new numbers come back
 * through setQuantities, so the list itself never changes a quantity. In row mode one real text
 * field can open over the painted quantity, and it reports its number once, under the id of the
 * product it was opened for.
 */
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
#include <QPixmapCache>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <limits>

// ---- Model

void PosProductListModel::setProducts(std::shared_ptr<const QList<Product>> catalog, QVector<int> rows,
                                      std::shared_ptr<const void> productsKey) {
    // The catalogue is compared by pointer, not by content, so a new list holding equal products
    // still goes on to the key check below.
    if (catalog == m_catalog && rows == m_rows) return;
    // An equal, non-null key with the same rows means the same products in the same places, for
    // which a new catalogue object needs no reset. A null key never matches. The comparison has to
    // come before the key is moved into the member on the next line.
    const bool sameProducts = productsKey && productsKey == m_productsKey && rows == m_rows;
    m_productsKey = std::move(productsKey);
    if (sameProducts) {
        m_catalog = std::move(catalog);
        // A data change instead of a reset keeps the current row, the scroll position and an open
        // quantity field, all of which a model reset would drop.
        if (!m_rows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    // The catalogue and the rows change together between begin and end, because the rows are
    // positions in that catalogue and mean nothing against another one.
    beginResetModel();
    m_catalog = std::move(catalog);
    m_rows = std::move(rows);
    endResetModel();
}

void PosProductListModel::setQuantities(QHash<QString, qint64> quantities) {
    // Equal quantities stop here, so a ticket change that leaves the units alone causes no
    // repaint.
    if (quantities == m_quantities) return;
    m_quantities = std::move(quantities);
    if (!m_rows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {QuantityRole});
}

void PosProductListModel::setMoneyDecimals(int decimals) {
    // Clamped before the comparison, so asking for 12 decimals when 8 are already shown counts as
    // no change.
    decimals = std::clamp(decimals, 0, 8);
    if (decimals == m_moneyDecimals) return;
    m_moneyDecimals = decimals;
    if (!m_rows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {PriceTextRole, Qt::AccessibleDescriptionRole});
}

// The row must lie within rowCount(), as nothing here checks it. The reference points into the
// shared catalogue and may dangle once setProducts replaces it, so callers that run foreign code
// copy the product first.
const Product &PosProductListModel::productAt(int row) const { return m_catalog->at(m_rows.at(row)); }

// Walks the rows in display order and answers the first match, or -1 when the product is not among
// the rows shown, even if the catalogue holds it.
int PosProductListModel::rowOf(const QString &productId) const {
    for (int row = 0; row < m_rows.size(); ++row)
        if (productAt(row).id == productId) return row;
    return -1;
}

// A missing price, zero and a negative price all count as no price; such a product shows "Sin
// precio", a grey button, and is refused by pressAdd.
bool PosProductListModel::hasPrice(const Product &product) { return product.price && *product.price > 0; }

// The SKU wins over the barcode, and an empty string counts as absent for both. With neither, the
// text is empty and the row gives the line no height.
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

// Out-of-range positions give an invalid index, so index(0) on an empty model is invalid; the
// setters above therefore test for rows before they announce a change.
QModelIndex PosProductListModel::index(int row, int column, const QModelIndex &parent) const {
    return !parent.isValid() && column == 0 && row >= 0 && row < m_rows.size() ? createIndex(row, 0) : QModelIndex();
}

Qt::ItemFlags PosProductListModel::flags(const QModelIndex &index) const {
    // Qt refuses to open an editor on an item that is not editable, even when editing is asked for
    // in code as editQuantity does.
    return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

QVariant PosProductListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Product &product = productAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return product.name;
    case ProductIdRole: return product.id;
    case PriceTextRole: return hasPrice(product) ? Formatters::currency(*product.price, m_moneyDecimals, QStringLiteral("$"))
                                                  : QStringLiteral("Sin precio");
    case CodeTextRole: return codeText(product);
    case SkuRole: return product.sku.value_or(QString()).trimmed();
    // A product that is not on the ticket has no entry, and the lookup then answers 0.
    case QuantityRole: return m_quantities.value(product.id);
    case HasPriceRole: return hasPrice(product);
    case Qt::AccessibleDescriptionRole: {
        const qint64 quantity = m_quantities.value(product.id);
        // Built from the price role so that the spoken price matches the painted one; with three
        // units on the ticket ", 3 en el ticket" follows it.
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
    // The field sits in the row's small quantity slot: the theme's roomy input padding would leave
    // its digits a few pixels high.
    setStyleSheet(QStringLiteral("QLineEdit#product_qty_field { padding: 0px 2px; }"
                                 " QLineEdit#product_qty_field:focus { padding: 0px 1px; }"));
    setTextMargins(0, 0, 0, 0);
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(QStringLiteral("0"));
    // The pattern also accepts an empty field, which lets the cashier clear the number; commit()
    // reads that as 0.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this));
    setInputMethodHints(Qt::ImhDigitsOnly);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // Zero is left empty so that the placeholder shows and no 0 has to be deleted before typing.
    setText(quantity > 0 ? QString::number(quantity) : QString());
    // With everything selected, the first digit typed replaces the old quantity instead of being
    // added to it.
    selectAll();
}

// Turns typed text into a quantity between 0 and kMaxQuantity, and tells through `changed` whether
// that differs from what was read. "007" gives 7 unchanged, "-3" gives 0 changed, and twenty
// nines, too large for 64 bits, give kMaxQuantity. Empty or other text gives 0 and counts as
// changed.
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
        // These stand in for a number that could not be read: -1 can never equal the 0 chosen for
        // text, so `changed` comes out true.
        read = digits ? std::numeric_limits<qint64>::max() : -1;
    }
    if (changed) *changed = limited != read;
    return limited;
}

// Puts back the quantity the field opened with and drops what was typed since, without reporting
// anything. After a commit it does nothing, as the number has already gone out.
void PosQtyField::takeBackScanKey() {
    if (m_committed) return;
    setText(m_quantity > 0 ? QString::number(m_quantity) : QString());
}

void PosQtyField::commit() {
    if (m_committed) return;
    // Set before the text is rewritten and the callback runs, so a second commit, whether from
    // inside the callback or when the editor closes, reports nothing.
    m_committed = true;
    bool changed = false;
    const qint64 limited = limitedQuantity(text(), &changed);
    // Shows the cashier the limited number. A cleared field stays empty, although it too counts as
    // changed.
    if (changed && !text().trimmed().isEmpty()) setText(QString::number(limited));
    // Compared with the quantity at opening, not with the model's present one. A field opened at 3
    // and cleared reports 0; one opened at 0 and left empty reports nothing.
    if (limited != m_quantity && m_onCommit) m_onCommit(m_productId, limited);
}

// ---- Delegate

namespace {

// Logical pixels. Measured from the right edge of a row's box, the add button starts at 12 + 112 =
// 124, the quantity at 124 + 8 + 64 = 196 and the minus button at 196 + 6 + 36 = 238.
constexpr int kRowPadding = 12;
constexpr int kButtonHeight = 36;
constexpr int kMinusSize = 36;
constexpr int kQtyWidth = 64;
constexpr int kAddWidth = 112;
constexpr int kTilePadding = 10;

// Constructing a QColor straight from a QRgb would ignore the alpha; fromRgba keeps it.
QColor rgba(QRgb value) { return QColor::fromRgba(value); }

QFont fontOf(const QStyleOptionViewItem &option, int pixelSize, QFont::Weight weight) {
    QFont font = option.font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Where QPainter::drawText in a rectangle `height` high, vertically centred, puts the top of a
// line `lineHeight` high laid out at y 0: below the font's leading, rounded up to a whole pixel.
qreal centredLineTop(const QFontMetricsF &metrics, qreal lineHeight, int height) {
    const qreal leading = std::ceil(metrics.leading());
    return (height - (leading + lineHeight)) / 2 + leading;
}

// Draws `text` in at most `maxLines` lines of `width` from `top`, the last cut with an ellipsis;
// answers the bottom. The lines are drawn from the layout that broke the text, where drawText in
// a rectangle of a line's height would draw them, without laying them out and shaping them again.
int drawLines(QPainter *painter, const QString &text, const QFont &font, int left, int top, int width, int maxLines) {
    // The caller must have set the same font on the painter: the layout carries its own, but the
    // cut last line goes through drawText, which uses the painter's.
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QTextLine> lines;
    bool cut = false;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width has to be set before the line's length is read and before the next line is
        // created, since it decides where the text breaks.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        lines.append(line);
        // Worked out again for each line, so after the loop it says whether any text is left over
        // after the last line kept.
        cut = line.textStart() + line.textLength() < text.size();
    }
    layout.endLayout();
    const QFontMetricsF exact(font);
    int y = top;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QTextLine &line = lines[i];
        // The last line is cut from all the text that remains, not just from its own words. With
        // two lines allowed and text for three, the second is filled up to the ellipsis with what
        // follows its start.
        if (i == lines.size() - 1 && cut)
            painter->drawText(QRect(left, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
        else
            line.draw(painter, QPointF(left, y + centredLineTop(exact, line.height(), lineHeight)));
        y += lineHeight;
    }
    return y;
}

// `text` on one line in `rect` (left, vertically centred), cut with an ellipsis when longer: laid
// out and shaped once when it fits.
void drawElidedLine(QPainter *painter, const QRect &rect, const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    QTextOption option;
    // Without this the line would break at the width, its natural width would never exceed the
    // rectangle, and the rest of the text would vanish with no ellipsis.
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (!line.isValid()) return;
    if (line.naturalTextWidth() <= rect.width()) {
        line.draw(painter, QPointF(rect.left(), rect.top() + centredLineTop(QFontMetricsF(font), line.height(), rect.height())));
        return;
    }
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

// What a rendering of a rounded box depends on (lengths in 64ths of a pixel).
struct BoxLook {
    // Whole numbers make equal looks compare and hash exactly: an edge of 0.5 is kept as 32 and a
    // radius of 14 as 896. Whatever changes the picture must be a field here, or two different
    // boxes would share one rendering.
    QRgb pen = 0;
    int penWidth = 0;
    QRgb fill = 0;
    int edge = 0;
    int radius = 0;
    int ratio = 1;
    QSize size;
    bool operator==(const BoxLook &) const = default;
};

size_t qHash(const BoxLook &look, size_t seed = 0) {
    return qHashMulti(seed, look.pen, look.penWidth, look.fill, look.edge, look.radius, look.ratio, look.size.width(),
                      look.size.height());
}

// A box `look.size` (logical pixels) whose outline lies `edge` in from each side, rendered once
// and kept in the pixmap cache (under a key looked up by value: formatting a textual key for each
// box cost more than drawing it).
QPixmap renderedBox(const BoxLook &look, const QPen &pen, const QColor &fill, qreal edge, qreal radius) {
    static QHash<BoxLook, QPixmapCache::Key> keys;
    QPixmap box;
    const auto it = keys.constFind(look);
    // The key outlives its pixmap, which the cache may drop when it is full. The lookup then
    // fails, the box is rendered again, and the insert below replaces the stale key.
    if (it != keys.constEnd() && QPixmapCache::find(*it, &box)) return box;
    box = QPixmap(look.size * look.ratio);
    // The pixmap is sized in device pixels, and this makes the painter below work in logical ones,
    // so the edge and radius need no scaling.
    box.setDevicePixelRatio(look.ratio);
    // A new pixmap has undefined contents, and the area outside the rounded corners must stay
    // clear.
    box.fill(Qt::transparent);
    QPainter draw(&box);
    draw.setRenderHint(QPainter::Antialiasing);
    draw.setPen(pen);
    draw.setBrush(fill);
    draw.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(look.size)).adjusted(edge, edge, -edge, -edge), radius, radius);
    draw.end();
    keys.insert(look, QPixmapCache::insert(box));
    return box;
}

// A rounded box as QPainter::drawRoundedRect(QRectF(rect) shrunk by `inset` on each side,
// `radius`, `radius`) draws it with antialiasing, `pen` and `fill`, from renderings kept in the
// pixmap cache. Stroking a row's outline with antialiasing went pixel by pixel along its 3,400
// pixels of border, the largest part of painting a row. A small box (a button, a field) is one
// rendering of its own size; a large one (a row, a tile) is made of a small rendering of the same
// box: its corners as rendered, its straight borders stretched from its middle column and row, its
// inside filled. Where the pieces would not fall on whole device pixels (a transformed painter, a
// fractional pixel ratio) the box is drawn directly.
void drawRoundedBox(QPainter *painter, const QRect &rect, qreal inset, qreal radius, const QPen &pen,
                    const QColor &fill) {
    constexpr int kSmallBoxArea = 8192;
    const qreal penWidth = pen.style() == Qt::NoPen ? 0 : pen.widthF();
    // A pen wider than twice the inset reaches outside `rect`: the renderings cover that margin.
    const int margin = std::max(0, static_cast<int>(std::ceil(penWidth / 2 - inset)));
    // The square that holds a whole corner, with one pixel to spare so that the middle column and
    // row are straight border. A row's box with inset 0.5, radius 14 and pen 1 gives 0 + 15 + 1 =
    // 16 and a side of 33; with the focus pen of 2 the margin is 1, the corner 1 + 16 + 1 = 18 and
    // the side 37.
    const int corner = margin + static_cast<int>(std::ceil(inset + radius + penWidth / 2)) + 1;
    const int side = 2 * corner + 1;
    const QRect area = rect.adjusted(-margin, -margin, margin, margin);
    const qreal ratio = painter->device()->devicePixelRatio();
    const QTransform transform = painter->transform();
    const bool whole = ratio == std::round(ratio) && transform.type() <= QTransform::TxTranslate &&
                       transform.dx() == std::round(transform.dx()) && transform.dy() == std::round(transform.dy());
    const bool small = area.width() * area.height() <= kSmallBoxArea;
    // A large box that is narrower or lower than two corners and a middle pixel cannot be put
    // together from pieces. This path leaves its pen and brush on the painter, so callers set
    // their own pen again before drawing text.
    if (!whole || (!small && (area.width() < side || area.height() < side))) {
        painter->setPen(pen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), radius, radius);
        return;
    }
    const int d = static_cast<int>(ratio);
    // The rendering includes the margin, so the outline lies that much further in: 1 + 0.5 = 1.5
    // for a focused row.
    const qreal edge = margin + inset;
    // A large box is keyed by the small square and not by its own size, so rows of any width share
    // one rendering per look.
    BoxLook look{pen.style() == Qt::NoPen ? 0u : pen.color().rgba(), qRound(penWidth * 64), fill.rgba(), qRound(edge * 64),
                 qRound(radius * 64), d, small ? area.size() : QSize(side, side)};
    const QPixmap box = renderedBox(look, pen, fill, edge, radius);
    if (small) {
        painter->drawPixmap(area.topLeft(), box);
        return;
    }
    // In the rendering: the corners' squares, the middle column and row (device pixels).
    const int c = corner * d, middle = corner * d, far = (corner + 1) * d;
    const int left = area.left(), top = area.top();
    // Where the right and bottom corners start. The stretch between the corners is at least one
    // pixel, since smaller areas were drawn directly above.
    const int right = left + area.width() - corner, bottom = top + area.height() - corner;
    const int width = area.width() - 2 * corner, height = area.height() - 2 * corner;
    const bool smooth = painter->testRenderHint(QPainter::SmoothPixmapTransform);
    // Sampling without smoothing keeps the stretched strips plain copies of the single middle
    // column or row. The painter's own setting is put back at the end.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Targets are logical pixels, sources are pixels of the pixmap. With a corner of 16 at ratio
    // 2, the corner squares are 32 wide, the middle strip covers 32 and 33, and the far corners
    // start at 34 and end at 66, the rendering's full width.
    painter->drawPixmap(QRect(left, top, corner, corner), box, QRect(0, 0, c, c));
    painter->drawPixmap(QRect(right, top, corner, corner), box, QRect(far, 0, c, c));
    painter->drawPixmap(QRect(left, bottom, corner, corner), box, QRect(0, far, c, c));
    painter->drawPixmap(QRect(right, bottom, corner, corner), box, QRect(far, far, c, c));
    painter->drawPixmap(QRect(left + corner, top, width, corner), box, QRect(middle, 0, d, c));
    painter->drawPixmap(QRect(left + corner, bottom, width, corner), box, QRect(middle, far, d, c));
    painter->drawPixmap(QRect(left, top + corner, corner, height), box, QRect(0, middle, c, d));
    painter->drawPixmap(QRect(right, top + corner, corner, height), box, QRect(far, middle, c, d));
    const QRect inside(left + corner, top + corner, width, height);
    if (fill.alpha() == 255) painter->fillRect(inside, fill);
    else painter->drawPixmap(inside, box, QRect(middle, middle, d, d));
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// An inset of 0.5 puts a one-pixel stroke exactly on whole pixels. Units on the ticket tint the
// box and colour its border, while focus shows in the border's width, so a row can show both at
// once.
void drawBox(QPainter *painter, const QRect &box, bool highlighted, bool focused) {
    drawRoundedBox(painter, box, 0.5, 14,
                   QPen(rgba(focused || highlighted ? AppTheme::kPrimary : AppTheme::kBorder), focused ? 2 : 1),
                   highlighted ? QColor(0xEC, 0xF7, 0xF5) : QColor(Qt::white));
}

}  // namespace

// Keeps laid-out texts for one font at a time and forgets them all when the font changes, which is
// why prices, quantities and labels each have their own cache. The reference answered points into
// the cache, and a later call may clear it.
const QStaticText &PosProductDelegate::Texts::of(const QString &text, const QFont &font) {
    // Prices and quantities repeat from row to row; kept up to a bound, then started again.
    constexpr qsizetype kMostKept = 2048;
    if (!(font == m_font)) {
        m_font = font;
        const QFontMetricsF metrics(font);
        m_leading = std::ceil(metrics.leading());
        m_lineHeight = metrics.ascent() + metrics.descent();
        m_texts.clear();
    }
    auto it = m_texts.find(text);
    if (it != m_texts.end()) return it->laidOut;
    // Checked only after the lookup failed, so a text already kept is still found when the cache
    // is full.
    if (m_texts.size() >= kMostKept) m_texts.clear();
    Entry entry{QStaticText(text), QFontMetrics(font).horizontalAdvance(text)};
    entry.laidOut.setTextFormat(Qt::PlainText);
    // Lays the text out now for an unscaled painter, so the first drawing does not have to.
    entry.laidOut.prepare(QTransform(), font);
    return m_texts.insert(text, entry)->laidOut;
}

void PosProductDelegate::drawShortText(QPainter *painter, const QRect &rect, Qt::Alignment horizontal,
                                       const QString &text, const QFont &font, Texts &texts) const {
    const QStaticText &laidOut = texts.of(text, font);
    // drawStaticText lays the text out again when the painter's font differs from the one it was
    // prepared with.
    painter->setFont(font);
    const qreal width = laidOut.size().width();
    // Longer than its place: drawText cuts it at the rectangle.
    if (width > rect.width()) {
        painter->drawText(rect, horizontal | Qt::AlignVCenter, text);
        return;
    }
    // Any alignment other than centred or right means left. A text 8 wide centred in the 64 of the
    // quantity box starts 28 in.
    qreal x = rect.left();
    if (horizontal & Qt::AlignHCenter) x += (rect.width() - width) / 2;
    else if (horizontal & Qt::AlignRight) x += rect.width() - width;
    painter->drawStaticText(QPointF(x, rect.top() + texts.top(rect.height())), laidOut);
}

void PosProductDelegate::drawAddButton(QPainter *painter, const QRect &rect, const QString &label, bool enabled,
                                       const QFont &font) const {
    drawRoundedBox(painter, rect, 0, 10, Qt::NoPen, enabled ? rgba(AppTheme::kPrimary) : QColor(0xD5, 0xDB, 0xD8));
    const QColor fg = enabled ? QColor(Qt::white) : rgba(AppTheme::kHint);
    // Laying the label out first puts it and its width into the cache before the width is asked
    // for.
    m_labels.of(label, font);
    const int iconSize = 18;
    const int textWidth = m_labels.advance(label);
    // Icon, gap and label are centred as one group: a label 50 wide makes 18 + 4 + 50 = 72, which
    // starts 36 left of the centre.
    const int total = iconSize + 4 + textWidth;
    const int left = rect.center().x() - total / 2;
    painter->drawPixmap(QRect(left, rect.center().y() - iconSize / 2, iconSize, iconSize),
                        AppIcons::pixmap(AppIcon::add, fg, iconSize));
    painter->setPen(fg);
    // The advance is in whole pixels, and the two extra leave room for a fraction that would
    // otherwise send the label down drawShortText's path for texts that are too long.
    drawShortText(painter, QRect(left + iconSize + 4, rect.top(), textWidth + 2, rect.height()), Qt::AlignLeft, label,
                  font, m_labels);
}

// The one source of a row's geometry, used for painting, for clicks and for placing the quantity
// field, so a change here moves all three together. A rectangle left null means the part is
// absent, which callers test with isNull(). QRect's right() is the last pixel inside, hence the
// ones added and taken away.
PosProductDelegate::Parts PosProductDelegate::partsOf(const QRect &itemRect, qint64 quantity) const {
    Parts parts;
    if (m_grid) {
        // The gap belongs to the item but not to its box, so a click there finds the product yet
        // hits no button.
        parts.box = itemRect.adjusted(0, 0, -poscatalog::kTileGap, -poscatalog::kTileGap);
        const QRect inner = parts.box.adjusted(kTilePadding, kTilePadding, -kTilePadding, -kTilePadding);
        const int y = inner.bottom() - kButtonHeight + 1;
        int left = inner.left();
        // On a tile with units the minus button and the number take 36 each and a gap 4 more, so
        // the add button starts 76 further right and keeps the rest of the width.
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
        // The odd pixel goes to the right: an excess of 101 takes 50 from the left and 51 from the
        // right, leaving exactly the maximum width.
        box.adjust(extra / 2, 0, -(extra - extra / 2), 0);
    }
    parts.box = box;
    const int y = box.center().y() - kButtonHeight / 2;
    parts.add = QRect(box.right() - kRowPadding - kAddWidth + 1, y, kAddWidth, kButtonHeight);
    parts.quantity = QRect(parts.add.left() - 8 - kQtyWidth, y, kQtyWidth, kButtonHeight);
    if (quantity > 0) parts.minus = QRect(parts.quantity.left() - 6 - kMinusSize, y, kMinusSize, kButtonHeight);
    return parts;
}

// Must not depend on the index, because the view is told that all items have the same size and
// does not measure each one.
QSize PosProductDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    if (m_grid) return QSize(poscatalog::kTileSlot, poscatalog::kTileHeight + poscatalog::kTileGap);
    return QSize(option.rect.width(), kRowHeight + kRowGap);
}

void PosProductDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The drawing helpers freely change pen, brush and font; saving here keeps that from reaching
    // the next item.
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
    // The text ends 10 pixels before the leftmost control. In a box 600 wide the name gets 382
    // pixels, and 340 once the minus button is there. The minimum below keeps the width positive
    // on very narrow windows.
    const int textRight = (parts.minus.isNull() ? parts.quantity.left() : parts.minus.left()) - 10;
    const int textWidth = std::max(20, textRight - textLeft);
    const QFont nameFont = fontOf(option, 14, QFont::DemiBold);
    const QFont priceFont = fontOf(option, 13, QFont::Bold);
    const QFont codeFont = fontOf(option, 11, QFont::Normal);
    const QString code = index.data(PosProductListModel::CodeTextRole).toString();
    const int priceHeight = QFontMetrics(priceFont).height();
    const int codeHeight = QFontMetrics(codeFont).height();
    // Two name lines are counted even when the name needs one, so the block starts at the same
    // height for short and long names.
    const int blockHeight = 2 * QFontMetrics(nameFont).height() + priceHeight + (code.isEmpty() ? 0 : codeHeight);
    int y = std::max(parts.box.top() + 6, parts.box.center().y() - blockHeight / 2);
    painter->setPen(rgba(AppTheme::kText));
    painter->setFont(nameFont);
    y = drawLines(painter, index.data(Qt::DisplayRole).toString(), nameFont, textLeft, y, textWidth, 2);
    painter->setPen(hasPrice ? rgba(AppTheme::kPrimary) : rgba(AppTheme::kHint));
    drawShortText(painter, QRect(textLeft, y, textWidth, priceHeight), Qt::AlignLeft,
                  index.data(PosProductListModel::PriceTextRole).toString(), priceFont, m_prices);
    y += priceHeight;
    if (!code.isEmpty()) {
        painter->setFont(codeFont);
        painter->setPen(rgba(AppTheme::kHint));
        drawElidedLine(painter, QRect(textLeft, y, textWidth, codeHeight), code, codeFont);
    }

    if (!parts.minus.isNull()) {
        const int size = 24;
        painter->drawPixmap(QRect(parts.minus.center().x() - size / 2, parts.minus.center().y() - size / 2, size, size),
                            AppIcons::pixmap(AppIcon::removeCircle, rgba(AppTheme::kPrimary), size));
    }
    // The quantity field as it shows while closed: the units, or the grey hint "0".
    drawRoundedBox(painter, parts.quantity, 0.5, 8, QPen(rgba(AppTheme::kBorder), 1), Qt::white);
    painter->setPen(quantity > 0 ? rgba(AppTheme::kText) : rgba(AppTheme::kHint));
    drawShortText(painter, parts.quantity, Qt::AlignHCenter, QString::number(quantity), fontOf(option, 14, QFont::Bold),
                  m_quantities);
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
    // The SKU takes at most half of the tile: with 160 inside and a SKU of 100, it is cut to 80
    // and the price gets 160 - 80 - 6 = 74.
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

    // On a tile the number has a place only when the minus button does, so both are drawn together
    // or not at all.
    if (!parts.minus.isNull()) {
        drawRoundedBox(painter, parts.minus, 0.5, 8, QPen(rgba(AppTheme::kPrimary), 1), Qt::white);
        painter->drawPixmap(QRect(parts.minus.center().x() - 9, parts.minus.center().y() - 9, 18, 18),
                            AppIcons::pixmap(QStringLiteral("remove"), rgba(AppTheme::kPrimary), 18));
        painter->setPen(rgba(AppTheme::kText));
        drawShortText(painter, parts.quantity, Qt::AlignHCenter, QString::number(quantity), fontOf(option, 14, QFont::Bold),
                      m_quantities);
    }
    drawAddButton(painter, parts.add, quantity < 1 ? QStringLiteral("Agregar") : QStringLiteral("Más"), hasPrice,
                  fontOf(option, 13, QFont::DemiBold));
}

QWidget *PosProductDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const {
    // Tiles have no quantity field; Qt opens no editor when it gets null.
    if (m_grid) return nullptr;
    // The field takes its own copy of the product id and callback, so neither a reordered list nor
    // a later setActions changes where its number goes.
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
    // Places the field exactly over the painted quantity box, also after the list is resized or
    // scrolled.
    editor->setGeometry(partsOf(option.rect, index.data(PosProductListModel::QuantityRole).toLongLong()).quantity);
}

// ---- View

namespace {

// Installs the list's accessibility factory before the first list is built. Qt makes an object's
// interface the first time anything asks for it, also from inside a constructor (setting the
// accessible name announces the change), and keeps it: one made before the factory was there
// would stay Qt's generic list, whose current item claims the focus wherever the focus is.
QWidget *withAccessibleItems(QWidget *parent) {
    // The static runs its initialiser once, however many lists are built. The comma supplies the
    // value it needs, since installFactory returns nothing.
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
    // No click or key opens the editor by itself; editQuantity is the way in, so presses on the
    // painted buttons cannot start an edit.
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
    // The delegate gets only the quantity callback, which it hands to the fields it creates;
    // adding and taking one are called by the view.
    m_delegate->setOnCommit(m_actions.setQuantity);
}

void PosProductListView::setGridMode(bool grid) {
    // Both the delegate and the view must already be in the mode asked for, since the two are
    // switched separately.
    if (grid == m_delegate->gridMode() && (grid == (viewMode() == QListView::IconMode))) return;
    m_delegate->setGridMode(grid);
    setViewMode(grid ? QListView::IconMode : QListView::ListMode);
    // Icon mode would by default let items be dragged about. Wrapping and flow are set for both
    // modes too, because setViewMode leaves properties alone once they have been set explicitly.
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
        // An empty size turns the grid off, so rows go back to the height from sizeHint.
        setGridSize(QSize());
        m_columns = 1;
        scheduleDelayedItemsLayout();
        return;
    }
    // The available width is the viewport's plus the gap the last column does not need.
    const int available = viewport()->width();
    m_columns = poscatalog::gridColumns(available);
    // The width is shared out in whole pixels. If the gap were 10, a viewport 800 wide with 4
    // columns would give cells of 810 / 4 = 202, each holding a tile of 192.
    const int cell = std::max(1, (available + poscatalog::kTileGap) / m_columns);
    const QSize size(cell, poscatalog::kTileHeight + poscatalog::kTileGap);
    // Setting a grid size lays all items out again, so a resize that changes only the height is
    // spared that.
    if (gridSize() != size) setGridSize(size);
}

// Qt hides a closed editor and deletes it later, so a finished field can still be among the
// children; only a visible one counts as open.
PosQtyField *PosProductListView::openQtyField() const {
    for (auto *field : viewport()->findChildren<PosQtyField *>())
        if (field->isVisible()) return field;
    return nullptr;
}

void PosProductListView::editQuantity(int row) {
    if (m_delegate->gridMode() || row < 0 || row >= m_model->rowCount()) return;
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    // Scrolled into view first, so the field opens where the cashier can see it.
    scrollTo(index);
    // The trigger value AllEditTriggers forces the editor open although the view's own triggers
    // are switched off.
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    if (PosQtyField *field = openQtyField()) field->setFocus(Qt::OtherFocusReason);
}

void PosProductListView::pressAdd(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const Product &product = m_model->productAt(row);
    if (!PosProductListModel::hasPrice(product) || !m_actions.add) return;
    // The callback may lead to setProducts, which can release the catalogue the reference points
    // into; the copy outlives that.
    const Product copy = product;
    m_actions.add(copy);
}

void PosProductListView::pressTakeOne(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const Product copy = m_model->productAt(row);
    // Without units there is nothing to take, so the minus key on such a row does nothing.
    if (m_model->quantityOf(copy.id) < 1 || !m_actions.takeOne) return;
    m_actions.takeOne(copy);
}

void PosProductListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                     const QList<int> &roles) {
    // One row: the base class repaints it (and hands an open field its data).
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Many rows: the base class would work out the area of each one; the rows in view are
    // repainted whole instead. The quantity field keeps what is typed in it (the delegate hands an
    // open field nothing), so there is no field to update.
    viewport()->update();
    // Going around the base class also skips its notice to assistive technology, so it is sent
    // here, and only when something is listening.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
}

void PosProductListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // The number of columns follows the viewport's width, so the grid is worked out after each
    // resize.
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
    // Uses the quantity at the moment of release, so the rectangles tested are those of the
    // current state. A grey add button is still hit here and refused in pressAdd.
    const PosProductDelegate::Parts parts = m_delegate->partsOf(visualRect(index), quantity);
    const QPoint at = event->position().toPoint();
    if (parts.add.contains(at)) pressAdd(index.row());
    else if (!parts.minus.isNull() && parts.minus.contains(at)) pressTakeOne(index.row());
    else if (!m_delegate->gridMode() && parts.quantity.contains(at)) editQuantity(index.row());
}

void PosProductListView::keyPressEvent(QKeyEvent *event) {
    const QModelIndex current = currentIndex();
    // While a field is open the keys are left to the base class, so plus, minus and Enter do not
    // change the ticket during an edit.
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
        // A digit starts an edit in its place: on a row with 3 units, pressing 5 opens the field,
        // replaces the 3 with "5", and a following 2 makes 52. In the base class the digit would
        // start a search by text, which still happens on tiles or when no field opens.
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
