/*
 * Builds the checkout step of a quick sale and keeps it in line with the state held by the bloc.
 * The constructor creates the widgets once; from then on a press or an edit becomes an event added
 * to the bloc, and its stateChanged signal leads back to render, which redraws from the state
 * instead of from what the widgets show. While the step is hidden, render just marks it stale, and
 * showEvent draws it later. renderLayout has to run first, as it chooses between one and two
 * columns for the steps after it, and fixTabOrder last, once the rows and counters exist.
 */
#include "features/sales/presentation/pos/checkout_scaffold.h"

#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/money.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/payment_row.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "services/haptics.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/focus_chain.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/wheel_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSignalBlocker>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace quick_sale;

namespace {

constexpr int kColumnGap = 12;
constexpr int kBackButtonWidth = 170;
constexpr int kSubtotalSlotWidth = 88;
constexpr int kTileWidthTwoColumns = 168;
constexpr int kTileWidthOneColumn = 152;
constexpr int kTileGap = 8;
constexpr int kHighlightMs = 120;

const QString kNoMethodsText = QStringLiteral(
    "Sin métodos de pago para esta tienda. Conéctate al menos una vez para sincronizarlos, o configúralos en el menú "
    "lateral.");
const QString kSplitHint = QStringLiteral(
    "Al cambiar el importe de una línea, otra se ajusta sola al faltante para cuadrar el total (CUP contable; si hay "
    "divisa extranjera se usa la tasa). Con varias líneas, la que se completa es la inferior entre las que no estás "
    "editando.");

// Labels that take this font carry a style sheet with no font properties, because in Qt a font
// size or weight given in a style sheet wins over setFont.
QFont figures(int size, int weight) { return AppTypography::amount().withSize(size).withWeight(weight).font(); }

QLabel *label(const QString &text, const QString &style, QWidget *parent, const char *name = nullptr) {
    auto *l = new QLabel(text, parent);
    // Product, customer and currency texts come from data, so they are shown as typed. With
    // automatic detection, a name that looks like markup would be drawn as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

QLabel *heading(const QString &text, QWidget *parent) {
    return label(text, QStringLiteral("color: #4A5854; font-size: 12px; font-weight: 700; letter-spacing: 1px;"), parent);
}

QPushButton *textButton(const QString &text, const char *name, QWidget *parent, std::optional<AppIcon> icon = {}) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(true);  // Enter presses the focused button, as Space does
    if (icon) b->setIcon(AppIcons::icon(*icon, QColor::fromRgba(AppTheme::kPrimary), 18));
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: #0F766E; font-weight: 600; background: transparent; border: 1px solid #CFE3DE;"
        " border-radius: 10px; padding: 8px 12px; text-align: left; }"
        "QPushButton:hover { background: #F1F8F6; } QPushButton:focus { border: 2px solid #0F766E; }"));
    return b;
}

// Takes a widget out of the screen; it goes once the event that led here is over, as it may be
// the button whose press removed its line.
void retire(QWidget *widget) {
    // Hiding comes first so that the layout and the focus search skip the widget during the time
    // it still exists. The removal below reaches just the parent's own top layout; a widget placed
    // in a nested layout has to be taken out by the caller.
    widget->hide();
    if (QWidget *parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    widget->deleteLater();
}

// Empties a layout together with its widgets, going down into nested layouts. The widgets belong
// to the parent widget and not to the layout, so dropping the layout alone would leave them on
// screen. They are deleted at once, unlike in retire, so this must not be called on a row whose
// own button press is still being handled.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) delete w;
        else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        // For a nested row the item is the inner layout itself, so this also frees the layout
        // emptied by the recursive call. For a widget it frees the small wrapper that held it.
        delete item;
    }
}

// Tiles that flow over as many rows as the width asks, `gap` apart both ways.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int gap) : QLayout(parent), m_gap(gap) { setContentsMargins(0, 0, 0, 0); }
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // An index past the end gives null, which is how Qt's walks over a layout know they are done.
    // takeAt keeps the same rule, and the loops in the destructor and in clearLayout stop on it.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run: the same walk as the real placement with nothing moved, so the height answered
    // here and the rows laid out later cannot disagree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        // Places the tiles and learns the height they took. When that height differs from the
        // owner's minimum, the owner is given the new one, which asks for another layout pass; at
        // the same width that pass finds the same height and changes nothing more.
        const int height = arrange(rect, true);
        // The column above does not ask its items for a height at a width; the tiles claim the
        // rows they take as their minimum instead.
        if (QWidget *owner = parentWidget(); owner && owner->minimumHeight() != height) owner->setMinimumHeight(height);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single tile rather than the sum of them, so the panel may shrink until one tile
    // fills a row. The true height depends on the width and is claimed in setGeometry.
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem *item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Walks the tiles left to right and starts a new row when the next one would pass the right
    // edge. Three tiles of 168 by 52 with a gap of 8 in a width of 344: the second ends at exactly
    // 344 and stays, the third wraps to y = 60, and the height returned is 112. At 343 the second
    // would wrap as well. With no tiles shown the height is 0.
    int arrange(const QRect &rect, bool place) const {
        int x = rect.x(), y = rect.y(), rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            if (item->widget() && item->widget()->isHidden()) continue;
            const QSize hint = item->sizeHint();
            // The first test lets a tile wider than the whole row stay at the row's start, where
            // wrapping would only add an empty row above it. QRect::right() is the last pixel
            // inside, one less than x plus width, hence the + 1.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_gap;
                rowHeight = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_gap;
};

// One payment method of the single payment: its name and reference; the chosen one is filled,
// and takes or loses that fill in a short animation.
class MethodTile : public QAbstractButton {
public:
    MethodTile(qint64 methodId, const QString &name, const QString &reference, QWidget *parent)
        : QAbstractButton(parent), m_reference(reference) {
        setObjectName(QStringLiteral("method_tile_%1").arg(methodId));
        // renderSinglePanel reads this back to find which tile matches the chosen method, so its
        // name and type must stay the same in both places.
        setProperty("methodId", QVariant::fromValue<qint64>(methodId));
        setText(name);
        // The reference is painted by hand and is not part of the button's text, so a screen
        // reader would miss it without this.
        setAccessibleName(reference.isEmpty() ? name : name + QStringLiteral(" · ") + reference);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        m_animation.setDuration(kHighlightMs);
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_fill = v.toReal();
            update();
        });
    }
    void setTileWidth(int width) {
        // The class gives no size hint of its own, so this fixed size is what FlowLayout receives
        // as the tile's hint. The taller variant leaves room for the second line with the
        // reference.
        setFixedSize(width, m_reference.isEmpty() ? 52 : 64);
    }
    // Called on every render, mostly with no change. A tile at rest in the wanted state returns
    // early, so the animation does not restart with each state change. The checked flag is set at
    // once, and only the fill follows over time.
    void setHighlighted(bool on) {
        if (isChecked() == on && m_animation.state() != QAbstractAnimation::Running) {
            m_fill = on ? 1 : 0;
            return;
        }
        setChecked(on);
        m_animation.stop();
        // Starting from the current fill keeps a change of mind smooth: a tile caught at 0.4 on
        // its way up goes back from 0.4 to 0 instead of jumping to 1 first.
        m_animation.setStartValue(m_fill);
        m_animation.setEndValue(on ? 1.0 : 0.0);
        m_animation.start();
    }
    qreal fill() const { return m_fill; }

protected:
    void nextCheckState() override {}  // the state's choice decides the highlight, not the press
    void keyPressEvent(QKeyEvent *event) override {
        // A plain button reacts to Space; this adds Enter. Repeats from a held key are left out,
        // so one long press makes one choice.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor plain(0xF7, 0xF9, 0xF8), chosen = QColor::fromRgba(AppTheme::kPrimary);
        // Blends each colour channel in step with the fill: a channel going from 0.2 to 0.6 stands
        // at 0.3 when the fill is 0.25. Background, border and both texts use it, so they change
        // together.
        auto mix = [&](const QColor &a, const QColor &b) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * m_fill, a.greenF() + (b.greenF() - a.greenF()) * m_fill,
                                    a.blueF() + (b.blueF() - a.blueF()) * m_fill);
        };
        QPainterPath path;
        // The outline is moved in by one pixel because a pen is centred on its path: the 2-pixel
        // focus border reaches one pixel outwards and would be cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        p.fillPath(path, mix(plain, chosen));
        p.setPen(QPen(hasFocus() ? chosen : mix(QColor::fromRgba(AppTheme::kBorder), chosen), hasFocus() ? 2 : 1));
        p.drawPath(path);
        if (hasFocus() && m_fill > 0.5) {
            // On the chosen tile's own fill a ring of that colour does not show: a white one inside.
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 9, 9);
            p.setPen(QPen(Qt::white, 2));
            p.drawPath(ring);
        }
        const QColor text = mix(QColor::fromRgba(AppTheme::kText), Qt::white);
        QFont name = font();
        name.setPixelSize(14);
        name.setWeight(QFont::DemiBold);
        p.setFont(name);
        p.setPen(text);
        // With these margins a 52-pixel tile leaves 36 for the name, centred. A 64-pixel tile
        // leaves 48, shared as 24 for the name and 24 for the reference. A tile 152 wide has 128
        // pixels for text before it is elided.
        const QRect inner = rect().adjusted(12, 8, -12, -8);
        const QString shown = QFontMetrics(name).elidedText(this->text(), Qt::ElideRight, inner.width());
        if (m_reference.isEmpty()) {
            p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, shown);
            return;
        }
        p.drawText(QRect(inner.left(), inner.top(), inner.width(), inner.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                   shown);
        QFont small = font();
        small.setPixelSize(11);
        p.setFont(small);
        p.setPen(mix(QColor::fromRgba(AppTheme::kHint), QColor(0xE0, 0xF2, 0xEF)));
        p.drawText(QRect(inner.left(), inner.top() + inner.height() / 2, inner.width(), inner.height() / 2),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(small).elidedText(m_reference, Qt::ElideRight, inner.width()));
    }

private:
    QString m_reference;
    QVariantAnimation m_animation;
    qreal m_fill = 0;
};

// The scrolling column: it is given its minimum height and scrolls beyond it. A column that
// answered heights for widths would let the scroll area squeeze the payment rows into the window.
// Its minimum still counts every line a wrapped text takes at the column's width: a wrapped label
// alone claims one line, and the lines it really takes would come out of the payment rows.
class ScrollColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    bool hasHeightForWidth() const override { return false; }
    // Adds up margins, the height of each shown item at the current width, and the gaps between
    // them. With margins of 16 above and 14 below, a spacing of 14 and three items of 40, 60 and
    // 50, that is 30 + 150 + 28 = 208. The larger of this and the ordinary minimum is returned, so
    // the result is not below what the base class asks.
    QSize minimumSize() const override {
        QSize least = QVBoxLayout::minimumSize();
        const QMargins margins = contentsMargins();
        const int width = m_width - margins.left() - margins.right();
        // The width is 0 until the first setGeometry, and heights for an unknown width would mean
        // nothing, so the ordinary minimum stands in until then.
        if (width <= 0) return least;
        int height = margins.top() + margins.bottom();
        int shown = 0;
        for (int i = 0; i < count(); ++i) {
            QLayoutItem *item = itemAt(i);
            // Hidden widgets and the closing stretch count as empty. Skipping them leaves out
            // their height and also their gap, which is why the shown items are counted apart from
            // the index.
            if (item->isEmpty()) continue;
            const int own = item->hasHeightForWidth() ? item->heightForWidth(width) : -1;
            height += qMax(own, item->minimumSize().height());
            ++shown;
        }
        height += qMax(0, shown - 1) * spacing();
        return {least.width(), qMax(least.height(), height)};
    }
    void setGeometry(const QRect &rect) override {
        if (rect.width() != m_width) {
            m_width = rect.width();
            QVBoxLayout::invalidate();  // the minimum above depends on the width
        }
        QVBoxLayout::setGeometry(rect);
    }

private:
    int m_width = 0;
};

// One ticket line of the one-column layout: name, unit price, one less, quantity, one more, and
// the line total.
class TicketRow : public QWidget {
public:
    // The row keeps no ticket line of its own. The two callbacks decide what a press acts on, and
    // setLine just replaces texts, so one row can serve different lines during its life.
    TicketRow(std::function<void()> onLess, std::function<void()> onMore, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("ticket_row"));
        // A plain QWidget subclass does not paint style sheet borders or backgrounds without this,
        // and renderTicket draws the rule between rows as a border on this object name.
        setAttribute(Qt::WA_StyledBackground, true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_name = label(QString(), QStringLiteral("color: #0F1F1A; font-size: 14px; font-weight: 600;"), this,
                       "ticket_row_name");
        m_name->setWordWrap(true);
        // Limits a wrapped name to about two lines: a line spacing of 18 gives 42 pixels. Without
        // a limit a very long name would stretch its row.
        m_name->setMaximumHeight(QFontMetrics(m_name->font()).lineSpacing() * 2 + 6);
        texts->addWidget(m_name);
        m_price = label(QString(), QStringLiteral("color: #8A9590;"), this, "ticket_row_price");
        m_price->setFont(figures(12, 500));
        texts->addWidget(m_price);
        row->addLayout(texts, 1);
        m_less = roundButton(AppIcon::removeCircle, QStringLiteral("Quitar uno"), "ticket_decrement");
        connect(m_less, &QPushButton::clicked, this, [onLess = std::move(onLess)] { onLess(); });
        row->addWidget(m_less);
        m_quantity = label(QString(), QStringLiteral("color: #0F1F1A;"), this, "ticket_quantity");
        m_quantity->setFont(figures(15, 700));
        // Room for more than one digit, so the buttons on either side stay put when the quantity
        // goes from 9 to 10.
        m_quantity->setMinimumWidth(28);
        m_quantity->setAlignment(Qt::AlignCenter);
        row->addWidget(m_quantity);
        m_more = roundButton(AppIcon::addCircle, QStringLiteral("Agregar uno"), "ticket_increment");
        connect(m_more, &QPushButton::clicked, this, [onMore = std::move(onMore)] { onMore(); });
        row->addWidget(m_more);
        m_subtotal = label(QString(), QStringLiteral("color: #0F1F1A;"), this, "ticket_subtotal");
        m_subtotal->setFont(figures(14, 700));
        m_subtotal->setFixedWidth(kSubtotalSlotWidth);
        m_subtotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(m_subtotal);
    }
    // Writes the line's current values over the previous ones. A line without a unit price shows
    // 0, and both buttons are off during a submission so that the ticket cannot change under it.
    void setLine(const CreateSaleLineRequest &line, bool submitting, const QList<CurrencyInfo> &currencies) {
        m_name->setText(line.productName);
        m_price->setText(checkout::baseMoneyText(currencies, line.unitPrice.value_or(0.0)) + QStringLiteral(" c/u"));
        m_quantity->setText(QString::number(line.quantity));
        m_subtotal->setText(checkout::baseMoneyText(currencies, line.subtotal()));
        m_less->setEnabled(!submitting);
        m_more->setEnabled(!submitting);
    }

private:
    QPushButton *roundButton(AppIcon icon, const QString &tip, const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setIcon(AppIcons::icon(icon, QColor::fromRgba(AppTheme::kPrimary), 26));
        b->setIconSize(QSize(26, 26));
        b->setFlat(true);
        b->setAutoDefault(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px; border-radius: 17px; }"
                                        "QPushButton:focus { background: #E0F2EF; }"
                                        "QPushButton:disabled { opacity: 0.4; }"));
        return b;
    }

    QLabel *m_name, *m_price, *m_quantity, *m_subtotal;
    QPushButton *m_less, *m_more;
};

// Describes one more unit of a line already in the ticket. A line with quantity 3 gives an event
// with quantity 1, not 3, and no discount is copied. The unit price goes along because the
// matching decrement also names a line by product and price.
QuickSaleEvent lineAddedFor(const CreateSaleLineRequest &line) {
    CreateSaleLineRequest one;
    one.productId = line.productId;
    one.productName = line.productName;
    one.unitPrice = line.unitPrice;
    one.quantity = 1;
    one.discount = 0;
    return QuickSaleLineAdded{one};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CheckoutScaffold::CheckoutScaffold(QuickSaleBloc *bloc, std::function<void()> onPickCustomer,
                                   std::shared_ptr<CatalogRepository> catalog, QWidget *parent)
    : QWidget(parent), m_bloc(bloc), m_onPickCustomer(std::move(onPickCustomer)), m_catalog(std::move(catalog)) {
    setObjectName(QStringLiteral("checkout_scaffold"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#checkout_scaffold { background: #F2F2F7; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_appBarBack = new QPushButton(this);
    m_appBarBack->setObjectName(QStringLiteral("checkout_app_bar_back"));
    m_appBarBack->setToolTip(QStringLiteral("Volver al carrito"));
    m_appBarBack->setAccessibleName(QStringLiteral("Volver al carrito"));
    m_appBarBack->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 24));
    m_appBarBack->setIconSize(QSize(24, 24));
    m_appBarBack->setFlat(true);
    m_appBarBack->setAutoDefault(true);
    connect(m_appBarBack, &QPushButton::clicked, this, &CheckoutScaffold::goBack);
    PageAppBar::Options bar;
    bar.title = QStringLiteral("Cobrar");
    bar.leading = m_appBarBack;
    m_appBar = new PageAppBar(bar, this);
    m_appBar->setObjectName(QStringLiteral("checkout_app_bar"));
    outer->addWidget(m_appBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("checkout_scroll"));
    m_scroll->setAccessibleName(QStringLiteral("Cobro"));
    // Its controls take the Tab themselves (and bring themselves into view); the area would be a
    // stop with no mark.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The area gives the content the width of the viewport and no less height than its minimum.
    // That is why ScrollColumn has to compute an honest minimum: it decides when scrolling begins.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("checkout_content"));
    m_content->setStyleSheet(QStringLiteral("#checkout_content { background: #F2F2F7; }"));
    m_column = new ScrollColumn(m_content);
    m_column->setContentsMargins(16, 16, 16, 14);
    m_column->setSpacing(14);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);

    // 1. Ticket summary and notes beside the total card (two columns), or the total card alone.
    auto *top = new QHBoxLayout;
    top->setSpacing(kColumnGap);
    // Both forms of the ticket are built here: this column for two columns, and the list further
    // down for one. renderLayout shows one of them and renderTicket fills just that one.
    m_leftColumn = new QWidget(m_content);
    auto *left = new QVBoxLayout(m_leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(kColumnGap);
    auto *summary = new QFrame(m_leftColumn);
    summary->setObjectName(QStringLiteral("checkout_ticket_summary"));
    summary->setStyleSheet(QStringLiteral("#checkout_ticket_summary { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }"));
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(16, 14, 16, 14);
    summaryColumn->addWidget(heading(QStringLiteral("RESUMEN DEL TICKET"), summary));
    m_summaryLines = new QVBoxLayout;
    m_summaryLines->setSpacing(6);
    summaryColumn->addLayout(m_summaryLines);
    left->addWidget(summary);
    auto *notes = new QFrame(m_leftColumn);
    notes->setObjectName(QStringLiteral("checkout_ticket_notes"));
    notes->setStyleSheet(QStringLiteral("#checkout_ticket_notes { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }"));
    auto *notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(16, 14, 16, 14);
    notesColumn->addWidget(heading(QStringLiteral("NOTAS PARA EL TICKET"), notes));
    // A fixed sample: the box takes no input and the sale carries no notes.
    auto *notesBox = label(QStringLiteral("Para llevar, sin azúcar..."),
                           QStringLiteral("color: #8A9590; background: #F2F4F3; border-radius: 10px; padding: 0 12px;"),
                           notes, "checkout_ticket_notes_box");
    notesBox->setFixedHeight(44);
    notesColumn->addWidget(notesBox);
    left->addWidget(notes);
    top->addWidget(m_leftColumn, 1, Qt::AlignTop);
    auto *totalHolder = new QVBoxLayout;
    buildTotalCard(totalHolder);
    // Takes the spare height when the ticket summary beside it is the taller of the two, so the
    // dark card keeps its own height at the top.
    totalHolder->addStretch(1);
    top->addLayout(totalHolder, 1);
    m_column->addLayout(top);

    // 2. Customer.
    m_customerRow = new QPushButton(m_content);
    m_customerRow->setObjectName(QStringLiteral("checkout_customer_row"));
    m_customerRow->setCursor(Qt::PointingHandCursor);
    m_customerRow->setAutoDefault(true);
    // A push button sizes itself from its own text and icon, both absent here, and not from the
    // layout placed inside it. Without this minimum the row could come out too low for its
    // contents.
    m_customerRow->setMinimumHeight(52);
    m_customerRow->setStyleSheet(QStringLiteral(
        "#checkout_customer_row { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }"
        "#checkout_customer_row:focus { border: 2px solid #0F766E; }"));
    auto *customer = new QHBoxLayout(m_customerRow);
    customer->setContentsMargins(14, 8, 10, 8);
    customer->setSpacing(10);
    m_customerIcon = new QLabel(m_customerRow);
    m_customerIcon->setFixedSize(24, 24);
    customer->addWidget(m_customerIcon);
    m_customerText = label(QString(), QStringLiteral("color: #0F1F1A; font-size: 14px; font-weight: 600;"), m_customerRow,
                           "checkout_customer_text");
    customer->addWidget(m_customerText, 1);
    auto *chevron = new QLabel(m_customerRow);
    chevron->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, QColor::fromRgba(AppTheme::kHint), 20));
    customer->addWidget(chevron);
    // Lets presses and hovering go through the icon, text and chevron to the button below, so the
    // row behaves as one control.
    for (QLabel *l : {m_customerIcon, m_customerText, chevron}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_customerRow, &QPushButton::clicked, this, [this] {
        if (m_onPickCustomer) m_onPickCustomer();
    });
    m_column->addWidget(m_customerRow);

    // 3. Ticket list (one column).
    m_ticketHeading = heading(QStringLiteral("Productos en venta"), m_content);
    m_column->addWidget(m_ticketHeading);
    m_ticketList = new QFrame(m_content);
    m_ticketList->setObjectName(QStringLiteral("checkout_ticket_list"));
    m_ticketList->setStyleSheet(QStringLiteral("#checkout_ticket_list { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }"));
    m_ticketRows = new QVBoxLayout(m_ticketList);
    m_ticketRows->setContentsMargins(14, 4, 14, 4);
    m_ticketRows->setSpacing(0);
    m_column->addWidget(m_ticketList);

    // 4. Payment, 5. discount.
    m_column->addWidget(heading(QStringLiteral("MÉTODOS DE PAGO"), m_content));
    buildPaymentSection();
    buildDiscountSection();

    // 6. Buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kColumnGap);
    m_backButton = new BrenmoButton(QStringLiteral("Volver al carrito"), [this] { goBack(); }, m_content);
    m_backButton->setObjectName(QStringLiteral("checkout_back"));
    m_backButton->setOutlined(true);
    m_backButton->setFixedWidth(kBackButtonWidth);
    buttons->addWidget(m_backButton);
    m_confirmButton = new BrenmoButton(QStringLiteral("Confirmar venta"), [this] { confirm(); }, m_content);
    m_confirmButton->setObjectName(QStringLiteral("checkout_confirm"));
    buttons->addWidget(m_confirmButton, 1);
    m_column->addLayout(buttons);
    // Takes the spare height in a tall window, so the sections stay together at the top instead of
    // spreading out.
    m_column->addStretch(1);

    // Keyboard use: the field or button that takes the focus scrolls into view.
    connect(qApp, &QApplication::focusChanged, this,
            [content = QPointer<QWidget>(m_content), scroll = QPointer<QScrollArea>(m_scroll)](QWidget *, QWidget *now) {
                // The focus signal covers the whole application, so widgets outside this content
                // are ignored. The guarded pointers matter during destruction: deleting a focused
                // child can emit the signal while the content or the scroll area is already gone.
                if (now && content && scroll && content->isAncestorOf(now)) scroll->ensureWidgetVisible(now, 16, 24);
            });
    if (m_bloc) connect(m_bloc, &StateHolderBase::stateChanged, this, &CheckoutScaffold::render);
    // At this point the widget is not visible yet, so the call normally does no more than mark the
    // checkout stale; the first show does the drawing. Without a bloc it returns at once.
    render();
}

void CheckoutScaffold::buildTotalCard(QVBoxLayout *into) {
    m_totalCard = new QFrame(m_content);
    m_totalCard->setObjectName(QStringLiteral("checkout_total_card"));
    m_totalCard->setStyleSheet(QStringLiteral("#checkout_total_card { background: #0F2A22; border-radius: 18px; }"));
    auto *card = new QVBoxLayout(m_totalCard);
    card->setContentsMargins(20, 18, 20, 18);
    card->setSpacing(6);
    card->addWidget(label(QStringLiteral("TOTAL A COBRAR"),
                          QStringLiteral("color: #9CC9BF; font-size: 12px; font-weight: 700; letter-spacing: 1px;"),
                          m_totalCard, "checkout_total_caption"));
    m_totalAmount = label(QString(), QStringLiteral("color: white;"), m_totalCard, "checkout_total_amount");
    m_totalAmount->setFont(AppTypography::amountLarge().withSize(34).withWeight(700).font());
    card->addWidget(m_totalAmount);
    m_totalNote = label(QString(), QStringLiteral("color: #CFE3DE; font-size: 13px;"), m_totalCard, "checkout_total_note");
    card->addWidget(m_totalNote);
    auto *divider = new QFrame(m_totalCard);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #2C4A41;"));
    card->addSpacing(6);
    card->addWidget(divider);
    card->addSpacing(6);
    auto *halves = new QHBoxLayout;
    // Builds a caption with its value below it. The value label goes out through the reference,
    // the caption through the return value. The caption of the paid half never changes and is
    // dropped by the caller, while the other is kept because renderTotalCard switches its words.
    auto half = [&](const QString &caption, const char *captionName, const char *valueName, QLabel *&value) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        QLabel *c = label(caption, QStringLiteral("color: #9CC9BF; font-size: 11px; font-weight: 700; letter-spacing: 1px;"),
                          m_totalCard, captionName);
        column->addWidget(c);
        value = label(QString(), QStringLiteral("color: white;"), m_totalCard, valueName);
        value->setFont(figures(18, 700));
        column->addWidget(value);
        halves->addLayout(column, 1);
        return c;
    };
    half(QStringLiteral("PAGADO"), "checkout_paid_caption", "checkout_paid_value", m_paidValue);
    m_changeCaption = half(QStringLiteral("CAMBIO"), "checkout_change_caption", "checkout_change_value", m_changeValue);
    card->addLayout(halves);
    into->addWidget(m_totalCard);
}

// Both payment panels are made once and stay alive; render shows one of them, or neither when
// there are no methods. They have to be built before they are added below, and the order of adding
// is the order on screen.
void CheckoutScaffold::buildPaymentSection() {
    m_paymentCard = new QFrame(m_content);
    m_paymentCard->setObjectName(QStringLiteral("checkout_payment_card"));
    auto *column = new QVBoxLayout(m_paymentCard);
    column->setSpacing(12);
    m_noMethods = label(QString(), QStringLiteral("color: #E5484D; font-size: 13px;"), m_paymentCard,
                        "checkout_no_methods");
    m_noMethods->setWordWrap(true);
    column->addWidget(m_noMethods);
    buildSplitPanel();
    buildSinglePanel();
    column->addWidget(m_splitPanel);
    column->addWidget(m_singlePanel);
    m_column->addWidget(m_paymentCard);
}

void CheckoutScaffold::buildSinglePanel() {
    m_singlePanel = new QWidget(m_paymentCard);
    m_singlePanel->setObjectName(QStringLiteral("checkout_single_panel"));
    auto *column = new QVBoxLayout(m_singlePanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_tiles = new QWidget(m_singlePanel);
    m_tiles->setObjectName(QStringLiteral("checkout_method_tiles"));
    // Given the tile holder as parent, the layout installs itself there and is owned by it.
    // renderSinglePanel later reaches it through m_tiles->layout().
    new FlowLayout(m_tiles, kTileGap);
    column->addWidget(m_tiles);

    auto *amountBox = new QFrame(m_singlePanel);
    amountBox->setObjectName(QStringLiteral("checkout_amount_box"));
    amountBox->setStyleSheet(QStringLiteral("#checkout_amount_box { background: white; border: 1px solid #E1E5E2; border-radius: 12px; }"));
    auto *amountRow = new QHBoxLayout(amountBox);
    amountRow->setContentsMargins(14, 8, 8, 8);
    m_singleAmount = label(QString(), QStringLiteral("color: #0F1F1A;"), amountBox, "checkout_single_amount");
    m_singleAmount->setFont(figures(22, 700));
    amountRow->addWidget(m_singleAmount, 1);
    auto *rest = textButton(QStringLiteral("Resto"), "checkout_rest", amountBox);
    connect(rest, &QPushButton::clicked, this, [this] {
        if (m_bloc) m_bloc->add(QuickSalePayAmountChanged{0, restAmount(m_bloc->state())});
    });
    amountRow->addWidget(rest);
    column->addWidget(amountBox);
    // What the method adds, so a total raised by a card's surcharge says why.
    m_singleSurcharge = label(QString(), QStringLiteral("color: #4A5854; font-size: 13px;"), m_singlePanel,
                              "checkout_single_surcharge");
    m_singleSurcharge->setWordWrap(true);
    m_singleSurcharge->hide();
    column->addWidget(m_singleSurcharge);

    m_singleCurrencyBox = new QWidget(m_singlePanel);
    auto *currency = new QVBoxLayout(m_singleCurrencyBox);
    currency->setContentsMargins(0, 0, 0, 0);
    currency->setSpacing(4);
    QLabel *currencyLabel = label(QStringLiteral("Moneda de cobro"),
                                  QStringLiteral("color: #4A5854; font-size: 12px; font-weight: 600;"), m_singleCurrencyBox);
    currency->addWidget(currencyLabel);
    m_singleCurrency = new QComboBox(m_singleCurrencyBox);
    m_singleCurrency->setObjectName(QStringLiteral("checkout_currency_combo"));
    passWheelUnlessFocused(m_singleCurrency);
    m_singleCurrency->setAccessibleName(QStringLiteral("Moneda de cobro"));
    // Screen readers on Linux name a drop-down by its value and take its label from this tie.
    currencyLabel->setBuddy(m_singleCurrency);
    // activated answers to a choice made by the user and not to changes made in code. Filling the
    // list during a render therefore sends no event back to the bloc, which would otherwise answer
    // with another render.
    connect(m_singleCurrency, &QComboBox::activated, this, &CheckoutScaffold::chooseSingleCurrency);
    currency->addWidget(m_singleCurrency);
    column->addWidget(m_singleCurrencyBox);

    m_foreignSummary = label(QString(), QStringLiteral("color: #4A5854; font-size: 13px;"), m_singlePanel,
                             "checkout_foreign_summary");
    m_foreignSummary->setWordWrap(true);
    column->addWidget(m_foreignSummary);
    // An empty place for the note counter of a foreign currency, above the button that adds a
    // method; the one for the base currency sits below that button. renderSinglePanel hands both
    // slots to syncDenominationCounter.
    m_foreignCounterSlot = new QVBoxLayout;
    column->addLayout(m_foreignCounterSlot);
    auto *addMethod = textButton(QStringLiteral("Agregar método de pago"), "checkout_add_method", m_singlePanel, AppIcon::add);
    connect(addMethod, &QPushButton::clicked, this, [this] {
        if (m_bloc) m_bloc->add(QuickSaleSplitPaymentsRequested{});
    });
    column->addWidget(addMethod);
    m_baseCounterSlot = new QVBoxLayout;
    column->addLayout(m_baseCounterSlot);
}

void CheckoutScaffold::buildSplitPanel() {
    m_splitPanel = new QWidget(m_paymentCard);
    m_splitPanel->setObjectName(QStringLiteral("checkout_split_panel"));
    auto *column = new QVBoxLayout(m_splitPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *single = textButton(QStringLiteral("Volver a un solo método"), "checkout_single_method", m_splitPanel);
    // Going back to one method keeps the method of the first payment: from lines with methods 7
    // and 9, method 7 remains. When that line has no method yet (an id below 1), the first active
    // method is used instead.
    connect(single, &QPushButton::clicked, this, [this] {
        if (!m_bloc) return;
        const QuickSaleState &s = m_bloc->state();
        qint64 id = !s.paymentEntries.isEmpty() ? s.paymentEntries.first().paymentMethodId : 0;
        if (id < 1 && !s.activePaymentMethods.isEmpty()) id = s.activePaymentMethods.first().id;
        m_bloc->add(QuickSaleSinglePaymentSelected{id});
    });
    column->addWidget(single, 0, Qt::AlignLeft);
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(10);
    column->addLayout(m_rowsColumn);
    auto *add = textButton(QStringLiteral("Agregar pago"), "checkout_add_payment", m_splitPanel, AppIcon::add);
    connect(add, &QPushButton::clicked, this, [this] {
        if (m_bloc) m_bloc->add(QuickSalePayLineAdded{});
    });
    column->addWidget(add, 0, Qt::AlignLeft);
    auto *hint = label(kSplitHint, QStringLiteral("color: #8A9590; font-size: 12px;"), m_splitPanel, "checkout_split_hint");
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *sum = new QHBoxLayout;
    sum->addWidget(label(QStringLiteral("Suma pagos"), QStringLiteral("color: #0F1F1A; font-size: 14px; font-weight: 600;"),
                         m_splitPanel));
    sum->addStretch(1);
    m_paymentSum = label(QString(), QString(), m_splitPanel, "checkout_payment_sum");
    m_paymentSum->setFont(figures(16, 700));
    sum->addWidget(m_paymentSum);
    column->addLayout(sum);
    m_paymentGap = label(QString(), QStringLiteral("color: #E5484D; font-size: 13px;"), m_splitPanel, "checkout_payment_gap");
    m_paymentGap->setAlignment(Qt::AlignRight);
    column->addWidget(m_paymentGap);
}

void CheckoutScaffold::buildDiscountSection() {
    auto *section = new QFrame(m_content);
    section->setObjectName(QStringLiteral("checkout_discount"));
    section->setStyleSheet(QStringLiteral("#checkout_discount { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(8, 6, 8, 6);
    m_discountHeader = new QPushButton(QStringLiteral("Descuento"), section);
    m_discountHeader->setObjectName(QStringLiteral("checkout_discount_header"));
    m_discountHeader->setCheckable(true);
    m_discountHeader->setAutoDefault(true);
    m_discountHeader->setIcon(AppIcons::icon(AppIcon::tag, QColor::fromRgba(AppTheme::kPrimary), 20));
    m_discountHeader->setStyleSheet(QStringLiteral(
        "QPushButton { color: #0F1F1A; font-size: 14px; font-weight: 600; text-align: left;"
        " border: 2px solid transparent; border-radius: 8px; background: transparent; padding: 6px; }"
        " QPushButton:focus { background: #F1F8F6; border-color: #14B8A6; }"));
    column->addWidget(m_discountHeader);
    m_discountBody = new QWidget(section);
    auto *body = new QVBoxLayout(m_discountBody);
    body->setContentsMargins(8, 0, 8, 8);
    body->setSpacing(4);
    body->addWidget(label(QStringLiteral("Monto a descontar"), QStringLiteral("color: #4A5854; font-size: 12px; font-weight: 600;"),
                          m_discountBody));
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(label(QStringLiteral("$ "), QStringLiteral("color: #8A9590; font-size: 15px;"), m_discountBody));
    m_discountField = new QLineEdit(m_discountBody);
    m_discountField->setObjectName(QStringLiteral("checkout_discount_field"));
    m_discountField->setPlaceholderText(QStringLiteral("0,00"));
    m_discountField->setAccessibleName(QStringLiteral("Monto a descontar"));
    m_discountField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Digits and one decimal separator, as the decimal keypad offers: no sign.
    m_discountField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*[.,]?\\d*")), m_discountField));
    // textEdited comes from typing and not from setText, and it fires on each keystroke, so the
    // totals follow while the cashier types. Text that gives no number counts as 0 and removes the
    // discount.
    connect(m_discountField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_bloc) m_bloc->add(QuickSaleDiscountUpdated{checkout::readDecimal(text).value_or(0.0)});
    });
    fieldRow->addWidget(m_discountField, 1);
    body->addLayout(fieldRow);
    m_discountBody->hide();
    column->addWidget(m_discountBody);
    // Order matters here: the field is made visible first, the tab chain is built with it, and
    // then it takes the focus, which a hidden field could not do. The Tab reason makes the line
    // edit select its old content, so typing replaces it.
    connect(m_discountHeader, &QPushButton::toggled, this, [this](bool open) {
        m_discountBody->setVisible(open);
        fixTabOrder();
        if (open) m_discountField->setFocus(Qt::TabFocusReason);
    });
    m_column->addWidget(section);
}

// ---- Drawing from the state

void CheckoutScaffold::setEmbedded(bool embedded) {
    // The page hands this over at every render; the state's changes render on their own.
    if (embedded == m_embedded) return;
    m_embedded = embedded;
    render();
}

void CheckoutScaffold::setOwnAppBar(bool own) {
    if (m_ownAppBar == own) return;
    m_ownAppBar = own;
    render();
}

void CheckoutScaffold::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The window's width decides, not this widget's, because the step may be embedded beside
    // something else. A redraw follows only when the threshold is crossed. m_twoColumn is written
    // in renderLayout alone, so a crossing that render skips while hidden is picked up at the next
    // drawing.
    const bool twoColumn = window()->width() >= kTwoColumnMinWidth;
    if (twoColumn != m_twoColumn) render();
}

void CheckoutScaffold::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Drawing comes before the focus is set, so the first control is looked for among widgets that
    // already match the current state.
    if (m_stale && m_bloc) render();
    if (event->spontaneous()) return;  // the window coming back, not the step opening
    // Each sale's checkout starts at its top with the focus on its first control, not where the
    // previous sale left the scroll and the focus (possibly on a control hidden since).
    m_scroll->verticalScrollBar()->setValue(0);
    // Waits for one turn of the event loop so that showing and laying out are finished. The step
    // may have been hidden again by then, hence the test on arrival.
    QTimer::singleShot(0, this, [self = QPointer<CheckoutScaffold>(this)] {
        if (self && self->isVisible()) self->focusFirstControl();
    });
}

void CheckoutScaffold::focusFirstControl() {
    QList<QWidget *> chain;
    // The app bar is outside the scrolling column, so its back button has to be put in front by
    // hand; fixTabOrder does the same. isHidden tells whether the bar was switched off, whatever
    // the state of its parents.
    if (!m_appBar->isHidden()) chain.append(m_appBarBack);
    collectFocusChain(m_column, chain);
    for (QWidget *w : std::as_const(chain)) {
        if (!w->isVisibleTo(this) || !w->isEnabled()) continue;
        w->setFocus(Qt::TabFocusReason);
        break;
    }
    // Repeated after the focus change, because the handler in the constructor scrolls the focused
    // control into view and may have moved the page away from the top.
    m_scroll->verticalScrollBar()->setValue(0);
}

void CheckoutScaffold::keyPressEvent(QKeyEvent *event) {
    // During a submission the back button is disabled, and Escape then does nothing here but goes
    // on to the parent like any other key.
    if (event->key() == Qt::Key_Escape && m_backButton->isEnabled()) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The single way from state to screen, run on each state change and callable at any time. The
// steps depend on their order: renderLayout sets m_twoColumn, which the ticket and the method
// tiles read, and the tab order is built when the rows and counters of this pass exist.
void CheckoutScaffold::render() {
    if (!m_bloc) return;
    // While the catalogue step is shown instead, every scan, re-pricing and catalogue swap would
    // lay out panels nobody sees: the whole checkout is drawn when it shows again.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    const QuickSaleState &state = m_bloc->state();
    renderLayout();
    renderTotalCard(state);

    const bool hasCustomer = state.selectedContact.has_value();
    m_customerIcon->setPixmap(
        AppIcons::pixmap(AppIcon::person, QColor::fromRgba(hasCustomer ? AppTheme::kPrimary : AppTheme::kHint), 24));
    m_customerText->setText(hasCustomer ? QStringLiteral("Cliente: ") + state.selectedContact->name
                                        : QStringLiteral("Cliente — opcional"));
    // The button itself has no text, since the words are in a label inside it, so the label's text
    // is handed to screen readers here.
    m_customerRow->setAccessibleName(m_customerText->text());

    renderTicket(state);
    const bool noMethods = state.activePaymentMethods.isEmpty();
    m_noMethods->setVisible(noMethods);
    m_noMethods->setText(state.paymentMethodsError.value_or(kNoMethodsText));
    // Without methods neither panel is shown, whatever the payment entries say, and the message
    // takes their place.
    const bool split = !noMethods && state.isPaymentSplit();
    m_splitPanel->setVisible(split);
    m_singlePanel->setVisible(!noMethods && !split);
    if (split) renderSplitPanel(state);
    else {
        // Rows belong to a split; leaving it lets them go with their fields.
        for (PaymentRow *row : std::as_const(m_rows)) retire(row);
        // The retired rows are deleted on a later turn of the event loop, so their pointers must
        // be dropped now. A later split then starts with new rows.
        m_rows.clear();
    }
    if (!noMethods && !split) renderSinglePanel(state);
    else {
        syncDenominationCounter(m_foreignCounter, m_foreignCounterSlot, m_singlePanel, std::nullopt, {}, m_catalog);
        syncDenominationCounter(m_baseCounter, m_baseCounterSlot, m_singlePanel, std::nullopt, {}, m_catalog);
    }
    renderButtons(state);
    // A note counter gets its count fields only once its notes have loaded: the chain is set again
    // then, or Tab would reach them only after the rest of the page.
    for (DenominationExpansion *counter : findChildren<DenominationExpansion *>()) {
        // Each render finds the same counters again. Without the unique connection every pass
        // would add one more, and a single signal would run the slot several times. Qt can check
        // this for member function slots but not for lambdas, so these must stay member functions.
        connect(counter, &DenominationExpansion::loaded, this, &CheckoutScaffold::fixTabOrder, Qt::UniqueConnection);
        connect(counter, &DenominationExpansion::lastCountEntered, this, &CheckoutScaffold::moveOnAfterNotes,
                Qt::UniqueConnection);
    }
    fixTabOrder();
}

// Enter in the last note of a counter: the next payment's method when another follows, else
// "Confirmar venta" — the notes received are the last thing a cashier types before confirming.
void CheckoutScaffold::moveOnAfterNotes() {
    auto *counter = qobject_cast<DenominationExpansion *>(sender());
    // Looks for the payment row that holds the counter, leaving out the last row because nothing
    // follows it. With two rows, a counter in the first leads to the second row's method and one
    // in the second leads to the confirm button. In the single panel there are no rows, so it goes
    // straight to the button.
    for (qsizetype i = 0; counter && i + 1 < m_rows.size(); ++i) {
        if (!m_rows[i]->isAncestorOf(counter)) continue;
        m_rows[i + 1]->methodCombo()->setFocus(Qt::TabFocusReason);
        return;
    }
    if (m_confirmButton->isEnabled()) m_confirmButton->setFocus(Qt::TabFocusReason);
}

void CheckoutScaffold::renderLayout() {
    m_twoColumn = window()->width() >= kTwoColumnMinWidth;
    m_appBar->setVisible(!m_embedded && m_ownAppBar);
    m_leftColumn->setVisible(m_twoColumn);
    m_ticketHeading->setVisible(!m_twoColumn);
    m_ticketList->setVisible(!m_twoColumn);
    const QString card =
        m_twoColumn ? QStringLiteral("#checkout_payment_card { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }")
                    : QStringLiteral("#checkout_payment_card { background: transparent; border: none; }");
    // Setting a style sheet makes Qt style the card and its children again even when the text is
    // the same, so it is compared first; this runs on every render.
    if (m_paymentCard->styleSheet() != card) m_paymentCard->setStyleSheet(card);
    m_paymentCard->layout()->setContentsMargins(m_twoColumn ? QMargins(16, 16, 16, 16) : QMargins(0, 0, 0, 0));
    const int tileWidth = m_twoColumn ? kTileWidthTwoColumns : kTileWidthOneColumn;
    // Covers the tiles that already exist when the layout changes. Tiles made later in the same
    // pass take their width from m_twoColumn in renderSinglePanel.
    for (MethodTile *tile : m_tiles->findChildren<MethodTile *>(QString(), Qt::FindDirectChildrenOnly))
        tile->setTileWidth(tileWidth);
}

// Gives the headline amount and a note. A single payment in a foreign currency with a usable rate
// is shown in that currency with the accounting amount as the note: 1200 to charge at a rate of
// 300 asks for 4. Otherwise, with several lines, no base currency or no usable rate, the base
// amount is shown and the note stays empty.
CheckoutScaffold::AmountToCollect CheckoutScaffold::amountToCollect(const QuickSaleState &state) {
    const double toCharge = state.totalToCharge();
    const std::optional<QString> base = baseCurrencyId(state.currencies);
    if (state.paymentEntries.size() == 1 && base && state.paymentEntries.first().paysInNonBaseCurrency(base)) {
        const QuickSalePayLine &line = state.paymentEntries.first();
        const std::optional<CurrencyInfo> currency = currencyById(state.currencies, line.currencyId);
        // The rate stored on the line comes first and the currency's current rate is used when the
        // line has none, so the headline matches the rate the line was priced at.
        std::optional<double> rate = line.exchangeRateSnapshot;
        if (!rate && currency) rate = currency->exchangeRate;
        if (isUsableRate(rate)) {
            const double asked = checkout::roundUpForCurrency(currency, toCharge / *rate);
            const int baseDecimals = checkout::decimalsOf(checkout::baseCurrencyInfo(state.currencies));
            return {checkout::formatAmountForCurrency(currency, asked),
                    checkout::equivalenceLead(asked, *rate, toCharge, baseDecimals) +
                        checkout::baseMoneyText(state.currencies, toCharge) +
                        QStringLiteral(" contables")};
        }
    }
    return {checkout::baseMoneyText(state.currencies, toCharge), {}};
}

void CheckoutScaffold::renderTotalCard(const QuickSaleState &state) {
    const AmountToCollect collect = amountToCollect(state);
    m_totalAmount->setText(collect.amount);
    m_totalNote->setText(collect.note);
    m_totalNote->setVisible(!collect.note.isEmpty());
    const double paid = state.paymentSum();
    // Rounded before its sign is read. Sums of decimals leave tiny remainders: 0.3 less the sum of
    // 0.1 and 0.2 is slightly below zero and would show as money still owed, where rounding gives
    // 0 and the caption for change.
    const double difference = money::round(paid - state.totalToCharge(), 2);
    m_paidValue->setText(checkout::baseMoneyText(state.currencies, paid));
    m_changeCaption->setText(difference >= 0 ? QStringLiteral("CAMBIO") : QStringLiteral("RESTANTE"));
    // Once notes are counted, the change is what the note counters give back (and what the
    // confirmation shows), never a second figure worked out from the payment lines.
    const QList<checkout::GivenChange> given = difference >= 0 ? checkout::changeGiven(state) : QList<checkout::GivenChange>{};
    const int baseDecimals = checkout::decimalsOf(checkout::baseCurrencyInfo(state.currencies));
    // The caption already says which way the difference goes, so the figure is shown without a
    // sign: 80 paid of 100 reads as 20 remaining.
    m_changeValue->setText(!given.isEmpty() ? checkout::givenChangeText(given, baseDecimals)
                                            : checkout::baseMoneyText(state.currencies, std::abs(difference)));
}

void CheckoutScaffold::renderTicket(const QuickSaleState &state) {
    // The ticket has a widget row per line: while the catalogue step is shown instead, each scan or
    // quantity change would rebuild hundreds of hidden widgets. It is drawn when it shows again.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    // Cleared past the visibility test, so a skipped drawing keeps the mark and showEvent knows
    // that it has to render.
    m_stale = false;
    if (m_twoColumn) {
        // Drawn again only when the cart changes.
        QStringList shown;
        // Describes the summary by the very texts it shows. Comparing these catches a changed
        // quantity, name, subtotal or money format, and spares rebuilding the labels when a render
        // has another cause, such as an edited payment.
        for (const CreateSaleLineRequest &line : state.items)
            shown << QString::number(line.quantity) + QLatin1Char('|') + line.productName + QLatin1Char('|') +
                         checkout::baseMoneyText(state.currencies, line.subtotal());
        if (shown == m_summaryShown && m_summaryLines->count() == state.items.size()) return;
        m_summaryShown = shown;
        clearLayout(m_summaryLines);
        QWidget *parent = m_summaryLines->parentWidget();
        for (const CreateSaleLineRequest &line : state.items) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            auto *pill = label(QString::number(line.quantity),
                               QStringLiteral("color: #0F766E; background: #E0F2EF; border-radius: 9px; padding: 1px 7px;"),
                               parent, "ticket_summary_quantity");
            pill->setFont(figures(12, 700));
            row->addWidget(pill);
            auto *name = new ElidedLabel(line.productName, parent);
            name->setObjectName(QStringLiteral("ticket_summary_name"));
            name->setStyleSheet(QStringLiteral("color: #0F1F1A; font-size: 13px;"));
            row->addWidget(name, 1);
            auto *subtotal = label(checkout::baseMoneyText(state.currencies, line.subtotal()),
                                   QStringLiteral("color: #0F1F1A;"), parent,
                                   "ticket_summary_subtotal");
            subtotal->setFont(figures(13, 600));
            row->addWidget(subtotal);
            m_summaryLines->addLayout(row);
        }
        // The rows of the one-column list are left as they are, since that list is hidden. When
        // the window narrows, the code below brings their number and texts up to date.
        return;
    }
    // Rows stay with their positions, so a pressed button keeps the focus while its line changes.
    QList<TicketRow *> rows;
    // The layout is the only record of the rows. TicketRow declares no Q_OBJECT, so qobject_cast
    // cannot tell it apart and dynamic_cast is used.
    for (int i = 0; i < m_ticketRows->count(); ++i)
        if (auto *row = dynamic_cast<TicketRow *>(m_ticketRows->itemAt(i)->widget())) rows.append(row);
    while (rows.size() > state.items.size()) retire(rows.takeLast());
    while (rows.size() < state.items.size()) {
        const qsizetype index = rows.size();
        // Holds the position and not the line, and looks the line up at the moment of the press.
        // When a line above is removed, the row at position 2 acts on whatever is now at position
        // 2, which is also what it shows. A position beyond the ticket gives nothing, and the
        // press is ignored.
        auto at = [this, index]() -> std::optional<CreateSaleLineRequest> {
            if (!m_bloc || index >= m_bloc->state().items.size()) return std::nullopt;
            return m_bloc->state().items.at(index);
        };
        auto *row = new TicketRow(
            [this, at] {
                const auto line = at();
                if (!line) return;
                Haptics::selectionClick();
                m_bloc->add(QuickSaleProductDecrement{line->productId, line->unitPrice});
            },
            [this, at] {
                const auto line = at();
                if (!line) return;
                Haptics::selectionClick();
                m_bloc->add(lineAddedFor(*line));
            },
            m_ticketList);
        m_ticketRows->addWidget(row);
        rows.append(row);
    }
    // Old and new rows alike get their line here. By now there are as many rows as items, so the
    // index is valid for both lists.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        rows[i]->setLine(state.items.at(i), state.isSubmitting, state.currencies);
        // Thin rules between the rows.
        const QString rule =
            i + 1 < rows.size() ? QStringLiteral("#ticket_row { border-bottom: 1px solid #E1E5E2; }") : QString();
        if (rows[i]->styleSheet() != rule) rows[i]->setStyleSheet(rule);
    }
}

void CheckoutScaffold::renderSinglePanel(const QuickSaleState &state) {
    // Tiles: made again only when the methods change.
    QList<QPair<qint64, QString>> methods;
    for (const PaymentMethod &m : state.activePaymentMethods) methods.append({m.id, m.displayLabel()});
    // Compares ids and labels in order, so a renamed, added, removed or moved method rebuilds the
    // tiles. In other renders they survive, which keeps the keyboard focus and lets the highlight
    // animate instead of starting over.
    if (methods != m_tileMethods) {
        m_tileMethods = methods;
        for (MethodTile *tile : m_tiles->findChildren<MethodTile *>(QString(), Qt::FindDirectChildrenOnly)) delete tile;
        for (const PaymentMethod &m : state.activePaymentMethods) {
            auto *tile = new MethodTile(m.id, m.name, m.instrumentReference.value_or(QString()).trimmed(), m_tiles);
            tile->setTileWidth(m_twoColumn ? kTileWidthTwoColumns : kTileWidthOneColumn);
            const qint64 id = m.id;
            // A press only reports the method. The tile does not check itself; the fill comes
            // through setHighlighted below, once the state names this method.
            connect(tile, &QAbstractButton::clicked, this, [this, id] {
                if (m_bloc) m_bloc->add(QuickSaleSinglePaymentSelected{id});
            });
            m_tiles->layout()->addWidget(tile);
        }
    }
    const std::optional<qint64> chosen = singleMethodId(state);
    for (MethodTile *tile : m_tiles->findChildren<MethodTile *>(QString(), Qt::FindDirectChildrenOnly))
        tile->setHighlighted(chosen && tile->property("methodId").toLongLong() == *chosen);

    const bool hasLine = !state.paymentEntries.isEmpty();
    const QuickSalePayLine line = hasLine ? state.paymentEntries.first() : QuickSalePayLine{};
    // The base-currency figure is shown even when the line pays in another currency; the foreign
    // amount has its own summary further down. Before there is a line, the sale's total stands in.
    m_singleAmount->setText(checkout::baseMoneyText(state.currencies, hasLine ? line.amount : state.total()));
    const QString surcharge =
        hasLine ? PaymentRow::surchargeText({0, state.activePaymentMethods, state.currencies, baseCurrencyId(state.currencies), line, false})
                : QString();
    m_singleSurcharge->setText(surcharge);
    m_singleSurcharge->setVisible(!surcharge.isEmpty());

    const std::optional<QString> base = baseCurrencyId(state.currencies);
    const bool showCurrency = !state.currencies.isEmpty() && base;
    m_singleCurrencyBox->setVisible(showCurrency);
    if (showCurrency) {
        QList<std::pair<QString, QVariant>> items;
        for (const CurrencyInfo &c : checkout::sortedCurrenciesForPay(state.currencies))
            items.append({currencyPayLabel(c), c.id});
        const std::optional<QString> value = singleCurrencyFieldValue(state);
        setComboChoices(m_singleCurrency, items, value ? QVariant(*value) : QVariant());
        m_singleCurrency->setEnabled(hasLine);
    }

    const bool foreign = hasLine && line.paysInNonBaseCurrency(base);
    m_foreignSummary->setVisible(foreign);
    m_foreignSummary->setText(foreign ? singleForeignPaySummary(state) : QString());
    const DenominationsSink sink = [this](QuickSalePayDenominationsChanged e) { sendDenominations(std::move(e)); };
    std::optional<DenominationInputs> foreignCounter;
    // A foreign note counter needs a cash method and a currency id that is not blank. The base
    // counter further down requires a line that pays in the base currency, so at most one of the
    // two receives inputs in a pass.
    if (foreign && lineIsCash(state) && !line.currencyId.value_or(QString()).trimmed().isEmpty()) {
        DenominationInputs in;
        in.currencies = state.currencies;
        in.currencyId = line.currencyId->trimmed();
        // The amount due is in the notes' own currency and the next one in base money: 4 and 1200
        // for a line at a rate of 300. Swapping them would make the counter compare notes with the
        // wrong figure.
        in.amountDue = line.amountForeign.value_or(0);
        in.baseAmountDue = line.amount;
        in.tender = line.tenderDenominations;
        in.change = line.changeDenominations;
        in.baseCurrency = checkout::baseCurrencyInfo(state.currencies);
        in.exchangeRate = line.exchangeRateSnapshot;
        foreignCounter = in;
    }
    syncDenominationCounter(m_foreignCounter, m_foreignCounterSlot, m_singlePanel, foreignCounter, sink, m_catalog);
    std::optional<DenominationInputs> baseCounter;
    if (showBaseCashCounter(state)) {
        DenominationInputs in;
        in.currencies = state.currencies;
        // Reading base directly relies on showBaseCashCounter, which is false when there is no
        // base currency, when its id is blank or when there is no payment line.
        in.currencyId = base->trimmed();
        in.amountDue = line.amount;
        in.tender = line.tenderDenominations;
        in.change = line.changeDenominations;
        baseCounter = in;
    }
    syncDenominationCounter(m_baseCounter, m_baseCounterSlot, m_singlePanel, baseCounter, sink, m_catalog);
}

void CheckoutScaffold::renderSplitPanel(const QuickSaleState &state) {
    const std::optional<QString> base = baseCurrencyId(state.currencies);
    while (m_rows.size() > state.paymentEntries.size()) {
        PaymentRow *row = m_rows.takeLast();
        // The rows sit in a layout nested in the split panel, and retire looks only at the panel's
        // top layout, so the row is taken out here first.
        m_rowsColumn->removeWidget(row);
        retire(row);
    }
    for (qsizetype i = 0; i < state.paymentEntries.size(); ++i) {
        PaymentRow::Inputs inputs{i, state.activePaymentMethods, state.currencies, base, state.paymentEntries.at(i), true};
        if (i < m_rows.size()) {
            // An existing row is given new inputs rather than replaced, so the field being typed
            // in keeps its focus.
            m_rows[i]->setInputs(std::move(inputs));
            continue;
        }
        PaymentRow::Callbacks callbacks;
        callbacks.onMethodChanged = [this, i](qint64 id) { m_bloc->add(QuickSalePayTypeChanged{i, id}); };
        callbacks.onCurrencyChanged = [this, i](QString id) { m_bloc->add(QuickSalePayCurrencyChanged{i, id}); };
        callbacks.onAmountChanged = [this, i](double amount) { m_bloc->add(QuickSalePayAmountChanged{i, amount}); };
        callbacks.onRemove = [this, i] { m_bloc->add(QuickSalePayLineRemoved{i}); };
        callbacks.onDenominations = [this](QuickSalePayDenominationsChanged e) { sendDenominations(std::move(e)); };
        auto *row = new PaymentRow(std::move(inputs), std::move(callbacks), m_catalog, m_splitPanel);
        row->setObjectName(QStringLiteral("payment_row"));
        m_rowsColumn->addWidget(row);
        // Shown now rather than on the next turn of the event loop, so the focus chain and the
        // column's height already count it.
        row->show();
        m_rows.append(row);
    }
    const bool balanced = state.paymentsBalanced();
    m_paymentSum->setText(checkout::baseMoneyText(state.currencies, state.paymentSum()));
    m_paymentSum->setStyleSheet(balanced ? QStringLiteral("color: #0F766E;") : QStringLiteral("color: #E5484D;"));
    m_paymentSum->setProperty("balanced", balanced);
    QString gap;
    // Shows how much is missing or left over against the total to charge. A difference within the
    // tolerance shows no text even if the state does not call the payments balanced, and a sale
    // with no total shows none either.
    if (!balanced && state.total() > 0) {
        const double difference = state.paymentSum() - state.totalToCharge();
        if (difference < -money::kPaymentTolerance)
            gap = QStringLiteral("Faltan ") + checkout::baseMoneyText(state.currencies, -difference);
        else if (difference > money::kPaymentTolerance)
            gap = QStringLiteral("Sobran ") + checkout::baseMoneyText(state.currencies, difference);
    }
    m_paymentGap->setText(gap);
    m_paymentGap->setVisible(!gap.isEmpty());
}

void CheckoutScaffold::renderButtons(const QuickSaleState &state) {
    const bool idle = !state.isSubmitting;
    m_appBarBack->setEnabled(idle);
    m_backButton->setEnabled(idle);
    m_confirmButton->setLabel(QStringLiteral("Confirmar venta · ") +
                              checkout::baseMoneyText(state.currencies, state.totalToCharge()));
    // Depends on the submission alone and not on whether the sale can be confirmed. The button
    // stays active on an incomplete sale so that confirm can say what is missing.
    m_confirmButton->setEnabled(idle);
}

void CheckoutScaffold::fixTabOrder() {
    QList<QWidget *> chain;
    if (!m_appBar->isHidden()) chain.append(m_appBarBack);
    collectFocusChain(m_column, chain);
    // Links each control to the next in layout order. Qt's own order follows creation, which would
    // put rows and tiles made during a render after everything built in the constructor. A chain
    // of none or one needs no link.
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// ---- Actions

void CheckoutScaffold::goBack() {
    if (m_bloc && !m_bloc->state().isSubmitting) m_bloc->add(QuickSaleStepChanged{0});
}

// Submits a complete sale, and otherwise shows why it is held back, with a general sentence when
// the state gives no reason. A press during a submission does nothing, so one sale is not sent
// twice from here.
void CheckoutScaffold::confirm() {
    if (!m_bloc) return;
    const QuickSaleState &state = m_bloc->state();
    if (state.isSubmitting) return;
    if (state.canSubmit()) {
        m_bloc->add(QuickSaleSubmitted{});
        return;
    }
    const QString reason = state.submitBlockedReason().value_or(QString());
    showBrenmoSnackbar(this, reason.isEmpty() ? QStringLiteral("No se puede confirmar la venta.") : reason,
                       SnackbarType::warning);
}

void CheckoutScaffold::chooseSingleCurrency(int index) {
    if (!m_bloc) return;
    const QuickSaleState &state = m_bloc->state();
    const QString chosen = m_singleCurrency->itemData(index).toString();
    // The choice is checked before an event is sent. A refused currency brings a message, while a
    // blank entry is refused silently because there is no currency to speak of.
    if (!checkout::currencyChoiceAllowed(state.currencies, baseCurrencyId(state.currencies), chosen)) {
        if (!chosen.trimmed().isEmpty()) showBrenmoSnackbar(this, checkout::kNoRateMessage, SnackbarType::error);
        render();  // the drop-down shows the line's currency again
        return;
    }
    m_bloc->add(QuickSalePayCurrencyChanged{0, chosen});
}

void CheckoutScaffold::sendDenominations(QuickSalePayDenominationsChanged event) {
    if (m_bloc) m_bloc->add(std::move(event));
}

// ---- Texts and choices

QString CheckoutScaffold::currencyPayLabel(const CurrencyInfo &currency) {
    if (currency.isBase) return currency.code + QStringLiteral(" (base / contable)");
    QString text = currency.code + QStringLiteral(" (") + currency.symbol + QLatin1Char(')');
    // A missing, zero or negative rate is left out of the label, so no entry advertises a rate
    // that cannot be used.
    if (currency.exchangeRate && *currency.exchangeRate > 0)
        text += QStringLiteral(" · tasa ") + checkout::plainDecimal(*currency.exchangeRate);
    return text;
}

// Decides which tile is filled: the method of the first line while it is still active, else the
// first active method. With active methods 3 and 5, a line with 5 gives 5, and a line with 8, or
// no line, gives 3. This is for display and does not change the state.
std::optional<qint64> CheckoutScaffold::singleMethodId(const QuickSaleState &state) {
    if (state.activePaymentMethods.isEmpty()) return std::nullopt;
    if (!state.paymentEntries.isEmpty()) {
        const qint64 id = state.paymentEntries.first().paymentMethodId;
        for (const PaymentMethod &m : state.activePaymentMethods)
            if (m.id == id) return id;
    }
    return state.activePaymentMethods.first().id;
}

// Returns the id exactly as the currency list spells it, since the drop-down's entries carry that
// form, while the comparison ignores surrounding spaces. A line paying in base, or in a currency
// no longer listed, shows the base currency.
std::optional<QString> CheckoutScaffold::singleCurrencyFieldValue(const QuickSaleState &state) {
    const std::optional<QString> base = baseCurrencyId(state.currencies);
    if (!base) return std::nullopt;
    if (state.paymentEntries.isEmpty() || !state.paymentEntries.first().paysInNonBaseCurrency(base)) return base;
    const QString own = state.paymentEntries.first().currencyId.value_or(QString()).trimmed();
    for (const CurrencyInfo &c : state.currencies)
        if (c.id.trimmed() == own) return c.id;
    return base;
}

QString CheckoutScaffold::singleForeignPaySummary(const QuickSaleState &state) {
    if (state.paymentEntries.isEmpty()) return {};
    const QuickSalePayLine &line = state.paymentEntries.first();
    if (!line.amountForeign) return {};
    const std::optional<CurrencyInfo> currency = currencyById(state.currencies, line.currencyId);
    const int decimals = checkout::decimalsOf(currency);
    QString text = QStringLiteral("Pagado: ") +
                   Formatters::currency(checkout::roundUpForCurrency(currency, *line.amountForeign), decimals,
                                        currency ? currency->code : QStringLiteral("—")) +
                   QStringLiteral(" · Contable: ") + checkout::baseMoneyText(state.currencies, line.amount);
    // The rate is the one stored on the line, the same one the amounts were worked out with, and
    // it is left out when absent or not above 0.
    if (line.exchangeRateSnapshot.value_or(0) > 0)
        text += QStringLiteral(" (tasa ") + checkout::plainDecimal(*line.exchangeRateSnapshot) + QLatin1Char(')');
    return text;
}

bool CheckoutScaffold::lineIsCash(const QuickSaleState &state) {
    if (state.paymentEntries.isEmpty()) return false;
    const qint64 id = state.paymentEntries.first().paymentMethodId;
    if (id <= 0) return false;
    for (const PaymentMethod &m : state.activePaymentMethods)
        if (m.id == id) return m.name.toLower().contains(QLatin1String("efectivo"));
    return false;
}

bool CheckoutScaffold::showBaseCashCounter(const QuickSaleState &state) {
    const std::optional<QString> base = baseCurrencyId(state.currencies);
    if (!base || base->trimmed().isEmpty() || state.paymentEntries.isEmpty()) return false;
    return !state.paymentEntries.first().paysInNonBaseCurrency(base) && lineIsCash(state);
}

// The full amount for the single payment, in the currency of its line. The method's surcharge is
// added to the total first and the result is then divided by the rate: 1050 with surcharge at a
// rate of 300 gives 3.5. A line in base currency gets 1050 as it is, and without a line it is the
// plain total. Nothing is rounded here.
double CheckoutScaffold::restAmount(const QuickSaleState &state) {
    const double total = state.total();
    if (state.paymentEntries.isEmpty()) return total;
    const QuickSalePayLine &line = state.paymentEntries.first();
    const double withMethod = withSurcharge(total, surchargePctFor(line.paymentMethodId, state.activePaymentMethods));
    if (!line.paysInNonBaseCurrency(baseCurrencyId(state.currencies))) return withMethod;
    // The rate the holder prices the line at: the currency's current one, else the line's own.
    const std::optional<CurrencyInfo> currency = currencyById(state.currencies, line.currencyId);
    const std::optional<double> rate =
        currency && isUsableRate(currency->exchangeRate) ? currency->exchangeRate : line.exchangeRateSnapshot;
    if (!isUsableRate(rate)) return total;
    return withMethod / *rate;
}
