/*
 * Shows the physical product count of a daily summary as a collapsible card: an invitation to
 * start, the entry form or the valued result. render() reads the DailySummaryState, picks the
 * mode, and creates, updates or discards the form and the result view to match. Taps, the start
 * button and the form's save leave through m_send as events; the mode and the expanded flag change
 * with the next render(). Free functions decide which result applies and which message links the
 * cash difference to missing products. The result view fills a list as tall as its rows, so the
 * surrounding page does the scrolling.
 */
#include "features/daily_summary/presentation/conteo_productos_section.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/utils/money.h"
#include "features/daily_summary/presentation/conteo_fisico_form.h"
#include "features/daily_summary/presentation/summary_card.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_button.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

// Differences smaller than this count as none, so rounding noise of doubles is no surplus or
// shortage: 0.00005 reads as OK, 0.001 does not. The valued totals in conteoContextMessage use the
// same limit.
constexpr double kQuantityEpsilon = 0.0001;

// Plain text keeps a product name or server message that contains markup from being rendered as
// rich text. The parent owns the label.
QLabel *textLabel(const QString &text, QWidget *parent, const char *name = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

// An error box: light red, an error icon and the text (server text stays plain).
QWidget *errorBox(QWidget *parent, QLabel **text, const char *name) {
    auto *box = new QFrame(parent);
    box->setObjectName(QLatin1String(name) + QStringLiteral("_box"));
    // The selector names this one frame because QLabel derives from QFrame: a bare QFrame rule
    // would draw the border and background around the icon and the text as well.
    box->setStyleSheet(QStringLiteral("QFrame#%1_box { background: #FDECEC; border: 1px solid #F5C2C4; "
                                      "border-radius: 12px; }")
                           .arg(QLatin1String(name)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto *icon = new QLabel(box);
    icon->setPixmap(AppIcons::pixmap(AppIcon::errorCircle, summarycolors::kRed, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    *text = textLabel(QString(), box, name);
    (*text)->setStyleSheet(QStringLiteral("color: #B42318; background: transparent;"));
    row->addWidget(*text, 1);
    return box;
}

// Returns the value label, not the card: callers reach the card through the label's
// parentWidget(). `into` is written without a check and must not be null.
QLabel *totalCard(const QString &label, const QString &background, QWidget *parent, QVBoxLayout **into,
                  const char *name) {
    auto *card = new QFrame(parent);
    card->setObjectName(QLatin1String(name) + QStringLiteral("_card"));
    card->setStyleSheet(QStringLiteral("QFrame#%1_card { background: %2; border: 1px solid #E1E5E2; border-radius: 12px; }")
                            .arg(QLatin1String(name), background));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(2);
    auto *caption = textLabel(label, card);
    caption->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px; background: transparent;"));
    layout->addWidget(caption);
    auto *value = textLabel(QString(), card, name);
    layout->addWidget(value);
    *into = layout;
    return value;
}

// The whole style is written each time because setStyleSheet replaces the earlier sheet. The
// colour is also kept in the "valueColor" property, where it can be read without parsing the
// style.
void showValue(QLabel *label, const QString &text, const QColor &color) {
    label->setText(text);
    label->setProperty("valueColor", color);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 700; font-size: 16px; background: transparent;").arg(color.name()));
}


}  // namespace

QString conteoResumenQuantityText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    if (value == std::trunc(value)) return QString::number(static_cast<qint64>(value));
    QString text = QString::number(value, 'f', 2);
    // Stripping zeros is harmless to the integer part because text formatted with two decimals has
    // a point before them: "10.00" loses ".00" and stays "10".
    static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
    text.remove(trailing);
    // A small negative such as -0.001 is formatted as "-0.00" and stripped to "-0", so the sign is
    // dropped here.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// A result held in the state wins over the totals of the summary. No value means that no finished
// count is known, which is what lets render() offer the form or the start button.
std::optional<ConteoFisicoResumen> conteoEffectiveResumen(const DailySummaryState &state) {
    if (state.conteoResumen) return state.conteoResumen;
    // The net impact marks a finished count; a surplus or shortage total without it is not enough.
    // Either of those totals may be missing and then counts as 0.
    if (state.summary && state.summary->physicalCountNetValuedImpact) {
        ConteoFisicoResumen fromServer;
        fromServer.totalSurplusValued = state.summary->physicalCountTotalSurplusValued.value_or(0);
        fromServer.totalShortageValued = state.summary->physicalCountTotalShortageValued.value_or(0);
        fromServer.netValuedImpact = *state.summary->physicalCountNetValuedImpact;
        // The lines stay empty here, and conteoContextMessage and the result view treat that as
        // "totals only".
        return fromServer;
    }
    return std::nullopt;
}

// A verdict that comes with the result overrides the arithmetic, even if the difference says
// otherwise. Without one, the cash is balanced when the difference, in either direction, is below
// the tolerance.
bool conteoCashOk(double difference, const ConteoFisicoResumen &resumen) {
    if (resumen.cashBalanced) return *resumen.cashBalanced;
    return std::abs(difference) < money::kAmountTolerance;
}

QString conteoContextMessage(double difference, const ConteoFisicoResumen &resumen, int moneyDecimals) {
    // Keeps the number of decimals between 0 and 8: -1 becomes 0 and 12 becomes 8.
    const int moneyGrid = std::clamp(moneyDecimals, 0, 8);
    const bool ok = conteoCashOk(difference, resumen);
    // Without lines no product can be named, so the message rests on the totals alone.
    if (resumen.lines.isEmpty()) {
        const double shortage = resumen.totalShortageValued;
        // Both the shortage and the net impact must be near zero. With balanced cash, no shortage
        // and a net impact of 50 from a surplus, this test and the next two fail, and the neutral
        // "totals loaded" text is returned.
        if (ok && shortage < kQuantityEpsilon && std::abs(resumen.netValuedImpact) < kQuantityEpsilon)
            return QStringLiteral("✓ Caja y productos cuadran correctamente");
        if (ok && shortage > kQuantityEpsilon)
            return QStringLiteral("La caja cuadra pero hay faltante valorizado en productos (%1). Revisar registro de ventas.")
                .arg(Formatters::currency(shortage, moneyGrid, QStringLiteral("$")));
        if (!ok && shortage > kQuantityEpsilon)
            return QStringLiteral("Posible causa del desbrenmo: faltante valorizado en productos (%1).")
                .arg(Formatters::currency(shortage, moneyGrid, QStringLiteral("$")));
        if (ok) return QStringLiteral("Totales de conteo físico cargados desde el servidor.");
        return QStringLiteral("Revisa la diferencia de caja y los totales de conteo físico.");
    }
    const ConteoFisicoResumenLine *firstShortage = nullptr;
    // The first short line in list order is named, not the one with the largest shortage.
    // Reordering the lines can therefore change the message.
    for (const ConteoFisicoResumenLine &line : resumen.lines) {
        if (line.differenceQuantity < -kQuantityEpsilon) {
            firstShortage = &line;
            break;
        }
    }
    // Surpluses alone end up here too: with balanced cash they still give the "all balanced" text,
    // unlike the totals-only branch above.
    if (!firstShortage)
        return ok ? QStringLiteral("✓ Caja y productos cuadran correctamente")
                  : QStringLiteral("Revisa la diferencia de caja y el detalle de productos abajo.");
    const QString product = firstShortage->productName;
    if (ok) return QStringLiteral("La caja cuadra pero hay faltante en %1. Revisar registro de ventas.").arg(product);
    // The absolute value accepts a shortage given with either sign. A missing or near-zero value
    // is reported as not informed rather than as an amount of $0.
    const double valued = std::abs(firstShortage->valuedShortage.value_or(0));
    const QString value = valued > kQuantityEpsilon ? Formatters::currency(valued, moneyGrid, QStringLiteral("$")) : QStringLiteral("valor no informado");
    // Joined piece by piece: with chained arg() calls, a "%2" inside the product name would be
    // taken for a place marker.
    return QStringLiteral("Posible causa del desbrenmo: faltante en ") + product + QStringLiteral(" por ") + value;
}

// ---- the lines ----

void ConteoResumenLinesModel::setLines(const QList<ConteoFisicoResumenLine> &lines) {
    // A reset makes attached views drop their current index and scroll state, which is why
    // setData() calls this only when the result has changed.
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

// Rows exist only under the invalid root index, as a flat list model must report.
int ConteoResumenLinesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant ConteoResumenLinesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_lines.size()) return {};
    const ConteoFisicoResumenLine &line = m_lines.at(index.row());
    // Signed: positive is a surplus, negative a shortage. The text and colour roles below use the
    // same limit, so they agree on what counts as OK.
    const double d = line.differenceQuantity;
    switch (role) {
    case Qt::DisplayRole: return line.productName;
    case QuantitiesRole:
        return QStringLiteral("Esperada: ") + conteoResumenQuantityText(line.expectedQuantity) +
               QStringLiteral(" · Contada: ") + conteoResumenQuantityText(line.countedQuantity);
    case DiffTextRole:
        if (std::abs(d) < kQuantityEpsilon) return QStringLiteral("✓ OK");
        if (d > 0) return QStringLiteral("Sobrante +") + conteoResumenQuantityText(d);
        // The word already says the direction, so the quantity goes without its sign: -2 reads
        // "Faltante 2".
        return QStringLiteral("Faltante ") + conteoResumenQuantityText(std::abs(d));
    case DiffColorRole:
        if (std::abs(d) < kQuantityEpsilon) return summarycolors::kGrey;
        return d > 0 ? summarycolors::kGreen : summarycolors::kRed;
    case Qt::AccessibleTextRole:
        // Built from the model's own roles so that a screen reader says what the card shows, for
        // example "Arroz, Esperada: 12 · Contada: 10, Faltante 2".
        return line.productName + QStringLiteral(", ") + data(index, QuantitiesRole).toString() + QStringLiteral(", ") +
               data(index, DiffTextRole).toString();
    default: return {};
    }
}

// The list computes its height from the same kRowHeight, so a height that varied by row would cut
// off cards or leave a gap.
QSize ConteoResumenLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {option.rect.width(), kRowHeight};
}

// Draws the name above the quantities on the left and the difference at the right, centred over
// the full height. Font and pen changes stay between save() and restore() so they do not leak into
// the next row.
void ConteoResumenLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const {
    painter->save();
    const QRect card = paintSummaryListCard(painter, option.rect, option.state & QStyle::State_HasFocus);
    const QRect text = card.adjusted(12, 8, -12, -8);
    QFont name = option.font;
    name.setPixelSize(14);
    name.setWeight(QFont::DemiBold);
    QFont small = option.font;
    small.setPixelSize(12);
    const QString diff = index.data(ConteoResumenLinesModel::DiffTextRole).toString();
    QFont diffFont = small;
    diffFont.setWeight(QFont::DemiBold);
    // The difference is measured first, in its bold font, because the left column gets what
    // remains. In a text area 300 wide, a difference of 60 takes 64 with its slack, and the gap of
    // 8 leaves 228 for the name.
    const int diffWidth = QFontMetrics(diffFont).horizontalAdvance(diff) + 4;
    painter->setFont(name);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    const QRect nameRect(text.left(), text.top(), text.width() - diffWidth - 8, text.height() / 2);
    // A long name is shortened with an ellipsis at the column's width, so it cannot run under the
    // difference.
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(name).elidedText(index.data().toString(), Qt::ElideRight, nameRect.width()));
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(AppTheme::kLabel));
    painter->drawText(QRect(text.left(), text.center().y(), text.width() - diffWidth - 8, text.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(ConteoResumenLinesModel::QuantitiesRole).toString());
    painter->setFont(diffFont);
    painter->setPen(index.data(ConteoResumenLinesModel::DiffColorRole).value<QColor>());
    painter->drawText(QRect(text.right() - diffWidth, text.top(), diffWidth, text.height()),
                      Qt::AlignRight | Qt::AlignVCenter, diff);
    painter->restore();
}

// Both scroll bars are off because the list is meant to show all its rows at once. Uniform item
// sizes let the view measure one row instead of each of them.
SummaryFittedListView::SummaryFittedListView(int rowHeight, QWidget *parent) : QListView(parent), m_rowHeight(rowHeight) {
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"
                                 "QListView::item, QListView::item:selected { background: transparent; }"));
}

// Must be called after the model's rows change, since nothing here listens to the model. Three
// rows of 60 give 182; without a model the height is 2.
void SummaryFittedListView::fitHeight() {
    const int rows = model() ? model()->rowCount() : 0;
    setFixedHeight(rows * m_rowHeight + 2);
}

// An ignored wheel event passes on to the parent widget; the inherited handler could consume it
// and stop the page under the pointer.
void SummaryFittedListView::wheelEvent(QWheelEvent *event) {
    // The page around the list scrolls; the list itself never does.
    event->ignore();
}

// ---- the valued count ----

ConteoFisicoResumenView::ConteoFisicoResumenView(double cashDifference, const ConteoFisicoResumen &resumen,
                                                 QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conteo_resumen_view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *totals = new QHBoxLayout;
    totals->setSpacing(8);
    // totalCard writes its layout through this pointer, so it needs a valid target even though the
    // layout is not used afterwards.
    QVBoxLayout *unused = nullptr;
    m_surplus = totalCard(QStringLiteral("Total sobrante en productos"), QStringLiteral("#E3F5EC"), this, &unused,
                          "conteo_total_surplus");
    // The card goes into the row, not the label: adding the label itself would take it out of its
    // card.
    totals->addWidget(m_surplus->parentWidget(), 1);
    m_shortage = totalCard(QStringLiteral("Total faltante en productos"), QStringLiteral("#FCE4E5"), this, &unused,
                           "conteo_total_shortage");
    totals->addWidget(m_shortage->parentWidget(), 1);
    layout->addLayout(totals);
    m_net = totalCard(QStringLiteral("Impacto neto"), QStringLiteral("#F7F8F8"), this, &unused, "conteo_net");
    layout->addWidget(m_net->parentWidget());

    auto *messageBox = new QFrame(this);
    messageBox->setObjectName(QStringLiteral("conteo_message_box"));
    messageBox->setStyleSheet(QStringLiteral(
        "QFrame#conteo_message_box { background: #EEF6F5; border: 1px solid #CFE5E2; border-radius: 12px; }"));
    auto *messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(12, 10, 12, 10);
    m_message = textLabel(QString(), messageBox, "conteo_context_message");
    m_message->setStyleSheet(QStringLiteral("color: #0F1F1A; background: transparent;"));
    messageLayout->addWidget(m_message);
    layout->addWidget(messageBox);

    auto *heading = textLabel(QStringLiteral("Detalle"), this, "conteo_detail_heading");
    heading->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 15px; background: transparent;"));
    layout->addWidget(heading);
    m_noLines = textLabel(QStringLiteral("Sin líneas en el resumen."), this, "conteo_no_lines");
    m_noLines->setStyleSheet(QStringLiteral("color: #8A9590; background: transparent;"));
    layout->addWidget(m_noLines);
    m_model = new ConteoResumenLinesModel(this);
    // The row height must be the one the delegate reports, because fitHeight() multiplies it by
    // the number of rows.
    m_list = new SummaryFittedListView(ConteoResumenLineDelegate::kRowHeight, this);
    m_list->setObjectName(QStringLiteral("conteo_resumen_lines"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ConteoResumenLineDelegate(m_list));
    layout->addWidget(m_list);
    // Comes last because setData() writes to the labels, the model and the list created above.
    setData(cashDifference, resumen);
}

// The list is reloaded only for a changed result, while totals and message are refreshed on each
// call, because the cash difference or the number of decimals can change with the result staying
// the same.
void ConteoFisicoResumenView::setData(double cashDifference, const ConteoFisicoResumen &resumen, int moneyDecimals) {
    const int moneyGrid = std::clamp(moneyDecimals, 0, 8);
    // m_bound forces the first load: an empty first result could equal the default m_resumen, and
    // the list and the "no lines" text would then not get their visibility.
    if (!m_bound || !(resumen == m_resumen) || resumen.lines.size() != m_model->rowCount()) {
        m_bound = true;
        m_resumen = resumen;
        m_model->setLines(resumen.lines);
        // Follows setLines() because the height is taken from the model's new row count.
        m_list->fitHeight();
        m_list->setVisible(!resumen.lines.isEmpty());
        m_noLines->setVisible(resumen.lines.isEmpty());
    }
    m_resumen = resumen;
    showValue(m_surplus, Formatters::currency(resumen.totalSurplusValued, moneyGrid, QStringLiteral("$")), summarycolors::kGreen);
    showValue(m_shortage, Formatters::currency(resumen.totalShortageValued, moneyGrid, QStringLiteral("$")), summarycolors::kRed);
    showValue(m_net, Formatters::currency(resumen.netValuedImpact, moneyGrid, QStringLiteral("$")),
              resumen.netValuedImpact >= 0 ? summarycolors::kGreen : summarycolors::kRed);
    m_message->setText(conteoContextMessage(cashDifference, resumen, moneyGrid));
}

QString ConteoFisicoResumenView::message() const { return m_message->text(); }

// ---- the section ----

ConteoProductosSection::ConteoProductosSection(Send send, QWidget *parent) : QFrame(parent), m_send(std::move(send)) {
    // Builds the parts that exist in all modes. The form and the result view are created by
    // render() when needed and appended to the body after these. The section stays hidden until a
    // render() with a summary.
    setObjectName(QStringLiteral("conteo_productos_section"));
    setStyleSheet(QStringLiteral(
        "QFrame#conteo_productos_section { background: white; border: 1px solid #E1E5E2; border-radius: 16px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new SummaryTapFrame(this);
    m_header->setObjectName(QStringLiteral("conteo_section_header"));
    m_header->setAccessibleName(QStringLiteral("Conteo de productos"));
    m_header->setStyleSheet(QStringLiteral("QFrame#conteo_section_header { background: transparent; border: none; }"
                                           "QFrame#conteo_section_header:focus { border: 2px solid #0F766E; "
                                           "border-radius: 16px; }"));
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(14, 12, 14, 12);
    headerRow->setSpacing(10);
    auto *icon = new QLabel(m_header);
    icon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor::fromRgba(AppTheme::kPrimary), 24));
    headerRow->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = textLabel(QStringLiteral("Conteo de productos"), m_header, "conteo_section_title");
    title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 15px; background: transparent;"));
    titles->addWidget(title);
    m_subtitle = textLabel(QString(), m_header, "conteo_section_subtitle");
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px; background: transparent;"));
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_arrow = new QLabel(m_header);
    headerRow->addWidget(m_arrow);
    // Asks for the opposite of the last rendered state without changing m_expanded; the section
    // opens or closes when render() brings the new flag.
    connect(m_header, &SummaryTapFrame::tapped, this,
            [this] { m_send(DailySummaryPhysicalCountSectionExpanded{!m_expanded}); });
    layout->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("conteo_section_body"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(14, 0, 14, 14);
    m_bodyLayout->setSpacing(10);
    auto *line = new QFrame(m_body);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E1E5E2; border: none;"));
    m_bodyLayout->addWidget(line);
    // The error box sits above the mode-dependent content, so it is available in all three modes.
    m_errorBox = errorBox(m_body, &m_error, "conteo_error");
    m_bodyLayout->addWidget(m_errorBox);

    m_notStarted = new QWidget(m_body);
    auto *notStartedLayout = new QVBoxLayout(m_notStarted);
    notStartedLayout->setContentsMargins(0, 0, 0, 0);
    notStartedLayout->setSpacing(10);
    m_startText = textLabel(QString(), m_notStarted, "conteo_start_text");
    m_startText->setStyleSheet(QStringLiteral("color: #4A5854; background: transparent;"));
    notStartedLayout->addWidget(m_startText);
    m_startButton = new BrenmoButton(QStringLiteral("Iniciar conteo de productos"),
                                     [this] { m_send(DailySummaryPhysicalCountStarted{}); }, m_notStarted);
    m_startButton->setObjectName(QStringLiteral("start_count_button"));
    m_startButton->setIcon(AppIcon::check);
    notStartedLayout->addWidget(m_startButton);
    m_bodyLayout->addWidget(m_notStarted);
    layout->addWidget(m_body);
    hide();
}

// Only stores the permission; the form and the start button follow at the next render(), so call
// this before it.
void ConteoProductosSection::setMayCount(bool mayCount) { m_mayCount = mayCount; }

// Brings the section in line with the state and may be called for each state change. The order
// matters: mode first, then the early return for a closed section, then the views that no longer
// fit, and last the one that does.
void ConteoProductosSection::render(const DailySummaryState &state) {
    if (!state.summary) {
        hide();
        discardLater(m_form);
        // Cleared at once so that a later render() builds a new form instead of updating a
        // discarded one.
        m_form = nullptr;
        discardLater(m_resumenView);
        m_resumenView = nullptr;
        return;
    }
    show();
    const DailySummary &summary = *state.summary;
    const std::optional<ConteoFisicoResumen> effective = conteoEffectiveResumen(state);
    // A finished result takes precedence over open lines: a state that holds both is shown as
    // done.
    m_mode = effective ? Mode::done : (!state.conteoLines.isEmpty() ? Mode::inProgress : Mode::notStarted);
    m_expanded = state.conteoExpanded;
    switch (m_mode) {
    case Mode::done: m_subtitle->setText(QStringLiteral("Conteo guardado")); break;
    case Mode::inProgress: m_subtitle->setText(QStringLiteral("Completa cantidades contadas")); break;
    case Mode::notStarted: m_subtitle->setText(QStringLiteral("Opcional — no bloquea el cierre del brenmo")); break;
    }
    m_arrow->setPixmap(AppIcons::pixmap(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                        QColor::fromRgba(AppTheme::kLabel), 24));
    // The subtitle and arrow above are updated even when the section is closed; the error and the
    // content below wait until it is open.
    m_body->setVisible(m_expanded);
    if (!m_expanded) {
        // A closed section keeps no typed quantities: opening it again starts the form afresh.
        discardLater(m_form);
        m_form = nullptr;
        discardLater(m_resumenView);
        m_resumenView = nullptr;
        return;
    }
    m_error->setText(state.conteoError.value_or(QString()));
    m_errorBox->setVisible(state.conteoError.has_value());

    if (m_mode != Mode::done) {
        discardLater(m_resumenView);
        m_resumenView = nullptr;
    }
    // Losing the permission to count removes the form too, and with it the quantities typed so
    // far. In that case an open count shows just the subtitle and any error.
    if (m_mode != Mode::inProgress || !m_mayCount) {
        discardLater(m_form);
        m_form = nullptr;
    }
    m_notStarted->setVisible(m_mode == Mode::notStarted);

    if (m_mode == Mode::done) {
        // An existing view is updated in place, which keeps its list untouched when the result is
        // unchanged.
        if (m_resumenView) {
            m_resumenView->setData(summary.difference, *effective, state.moneyDecimals);
        } else {
            m_resumenView = new ConteoFisicoResumenView(summary.difference, *effective, m_body);
            // The constructor fills the view without the state's number of decimals, so the
            // amounts are written again with it.
            m_resumenView->setData(summary.difference, *effective, state.moneyDecimals);
            m_bodyLayout->addWidget(m_resumenView);
            m_resumenView->show();
        }
    } else if (m_mode == Mode::inProgress) {
        if (m_mayCount) {
            if (m_form) {
                // Hands over the state's own list object: the form tells a new count from a
                // repeated render by it, and a rebuilt list with equal contents would empty the
                // fields.
                m_form->rebuild(state.conteoLines, state.conteoSaving);
            } else {
                // The form does not save by itself: its callback turns the counted quantities,
                // keyed by row key, into an event. `this` stays valid in it because the form is a
                // child of the section's body.
                m_form = new ConteoFisicoForm(
                    state.conteoLines, state.conteoSaving,
                    [this](const QHash<QString, double> &counted) { m_send(DailySummaryPhysicalCountSaved{counted}); },
                    m_body);
                m_bodyLayout->addWidget(m_form);
                m_form->show();
            }
        }
    } else {
        // An id made up of spaces counts as missing. Without an id the text asks for the draft to
        // be saved first, and the start button stays visible but disabled.
        const bool hasId = summary.id && !summary.id->trimmed().isEmpty();
        m_startText->setText(
            hasId ? QStringLiteral("Genera la lista esperada según el brenmo del día y registra lo contado en tienda.")
                  : QStringLiteral("Este brenmo no tiene id en el servidor; guarda el borrador con conexión antes de "
                                   "contar productos."));
        m_startButton->setVisible(m_mayCount);
        // While a start is running the button shows it and is disabled below, so a second tap
        // cannot send the event again.
        m_startButton->setLoading(state.conteoStarting);
        m_startButton->setEnabled(hasId && !state.conteoStarting && !summary.physicalCountNetValuedImpact);
    }
}
