/*
 * Shows a physical stock count as a searchable list of cards, one per line, where the user enters
 * the counted quantity and sees the difference from the expected one. The form hands its lines to
 * the model, which keeps the typed text per row key and a list of the rows that pass the search;
 * the delegate paints the cards and opens the editors, and the view moves the editor from row to
 * row. Each keystroke goes from editor to model, whose signals refresh the card and the progress
 * text. A model reset drives visibility and list height. Submitting reads every line, searched for
 * or not.
 */
#include "features/daily_summary/presentation/conteo_fisico_form.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The surplus colour also marks a complete count in the progress row.
const QColor kSurplusColor(0x22, 0xA0, 0x6B);
const QColor kShortageColor(0xE5, 0x48, 0x4D);

// Text that cannot be read shares the shortage red, while a matching count keeps the same grey as
// the hint. The switch has no default, so a new tone falls through to that grey as well.
QColor toneColor(ConteoFisicoLinesModel::DiffTone tone) {
    switch (tone) {
    case ConteoFisicoLinesModel::DiffTone::surplus: return kSurplusColor;
    case ConteoFisicoLinesModel::DiffTone::shortage:
    case ConteoFisicoLinesModel::DiffTone::invalid: return kShortageColor;
    case ConteoFisicoLinesModel::DiffTone::ok:
    case ConteoFisicoLinesModel::DiffTone::hint: break;
    }
    return QColor::fromRgba(AppTheme::kHint);
}

// Heights of the stacked parts of a card. With the gaps of 4, 6, 4 and 6 between them they add up
// to 154 pixels, so kCardHeight has to hold that plus the padding. paint(), fillButtonRect() and
// fieldRect() each add them up, so a changed gap must be changed in all of them.
constexpr int kNameHeight = 22;
constexpr int kExpectedHeight = 28;
constexpr int kFieldLabelHeight = 18;
constexpr int kFieldHeight = 48;
constexpr int kDiffHeight = 18;

// Plain text format matters because the search text ends up in one of these labels: typed "<b>"
// must show as typed and not be read as markup.
QLabel *textLabel(const QString &text, const TextStyle &style, QWidget *parent, const char *name = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setFont(style.font());
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

// Writes a quantity without needless decimals: 3.0 gives "3" and 2.5 gives "2.5". Infinity and NaN
// give "0".
QString conteoQuantityText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    if (value == std::trunc(value)) {
        // Negative zero also compares equal to 0 and would otherwise print as "-0".
        if (value == 0) return QStringLiteral("0");
        return QString::number(value, 'f', 0);
    }
    // The shortest digits that read back as the same double, with a point as separator whatever
    // the locale.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Empty when the text holds no readable quantity; callers use that to tell "not counted" from a
// counted zero.
std::optional<double> parseConteoQuantity(const QString &text) { return amount_input::readQuantity(text).value; }

// ---- model ----

void ConteoFisicoLinesModel::bind(const QList<ConteoFisicoLine> &lines) {
    // Starts a new count: every field goes blank and the counted total returns to zero. The
    // current search is kept and applied to the new lines.
    beginResetModel();
    m_lines = lines;
    m_fields.clear();
    m_linesOfKey.clear();
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString key = m_lines[i].rowKey();
        m_fields.insert(key, QString());
        // Lines with the same row key share one field, so the key maps to a list of line numbers.
        m_linesOfKey[key].append(i);
    }
    m_countedLines = 0;
    filterVisible();
    endResetModel();
    // Sent after the reset has ended, so listeners read a model that is whole again.
    emit countedLinesChanged();
}

void ConteoFisicoLinesModel::filterVisible() {
    m_visible.clear();
    m_rowOfLine.clear();
    const QString needle = m_search.trimmed().toLower();
    for (int i = 0; i < m_lines.size(); ++i) {
        if (!needle.isEmpty() && !m_lines[i].productName.toLower().contains(needle)) continue;
        m_rowOfLine.insert(i, int(m_visible.size()));
        m_visible.append(i);
    }
}

void ConteoFisicoLinesModel::setSearch(const QString &search) {
    // Typed texts are stored by row key and not by row, so filtering neither loses them nor
    // changes the counted total.
    if (search == m_search) return;
    beginResetModel();
    m_search = search;
    filterVisible();
    endResetModel();
}

// Stores the text and announces the change without emitting edited(), which setData() keeps for
// text coming from an editor. Unknown keys and unchanged text do nothing.
void ConteoFisicoLinesModel::setFieldText(const QString &rowKey, const QString &text) {
    const auto field = m_fields.find(rowKey);
    if (field == m_fields.end() || *field == text) return;
    // Must be read before the text is overwritten, as the total moves only when a field turns
    // readable or stops being so.
    const bool counted = parseConteoQuantity(*field).has_value();
    *field = text;
    const bool countedNow = parseConteoQuantity(text).has_value();
    const QList<int> &sharing = m_linesOfKey.value(rowKey);
    for (const int line : sharing) {
        const auto row = m_rowOfLine.constFind(line);
        // A line hidden by the search has no row to repaint, though it still counts in the total
        // below.
        if (row == m_rowOfLine.constEnd()) continue;
        const QModelIndex at = index(*row);
        emit dataChanged(at, at);
    }
    if (counted != countedNow) {
        // The total counts lines, not fields: when two lines share a key, filling the field adds 2
        // and clearing it takes 2 away. Going from 3 to 35 changes nothing.
        m_countedLines += (countedNow ? 1 : -1) * int(sharing.size());
        emit countedLinesChanged();
    }
}

int ConteoFisicoLinesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant ConteoFisicoLinesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_visible.size()) return {};
    // The row is a position among the visible lines; lineAt() turns it into the line itself.
    const ConteoFisicoLine &line = lineAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return line.productName;
    case ExpectedTextRole: return QStringLiteral("Esperada: ") + conteoQuantityText(line.expectedQuantity);
    case Qt::EditRole:
    case FieldTextRole: return m_fields.value(line.rowKey());
    case DiffTextRole: return diffText(line, m_fields.value(line.rowKey()));
    case DiffToneRole: {
        DiffTone tone = DiffTone::hint;
        // The text is discarded here; the call is made for the tone, so wording and colour come
        // from the same decision.
        diffText(line, m_fields.value(line.rowKey()), &tone);
        return int(tone);
    }
    case RowKeyRole: return line.rowKey();
    default: return {};
    }
}

bool ConteoFisicoLinesModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.row() >= m_visible.size() || (role != Qt::EditRole && role != FieldTextRole))
        return false;
    const QString key = lineAt(index.row()).rowKey();
    const QString text = value.toString();
    // Committing the same text again, as happens when an editor closes after its keystrokes were
    // already stored, must not emit edited(), because the form answers that by unticking its check
    // box.
    if (m_fields.value(key) == text) return true;
    setFieldText(key, text);
    emit edited(key);
    return true;
}

Qt::ItemFlags ConteoFisicoLinesModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QString ConteoFisicoLinesModel::diffText(const ConteoFisicoLine &line, const QString &field, DiffTone *tone) {
    DiffTone result = DiffTone::hint;
    QString text;
    const std::optional<double> counted = parseConteoQuantity(field);
    if (!counted) {
        // Blank text is simply not counted yet and gets the hint; anything else unreadable is
        // marked invalid.
        if (!field.trimmed().isEmpty()) {
            result = DiffTone::invalid;
            text = QStringLiteral("Valor no válido");
        } else {
            text = QStringLiteral("Escribe la cantidad contada para ver la diferencia");
        }
    } else {
        const double d = *counted - line.expectedQuantity;
        // Compared within a tolerance because decimal fractions are inexact in a double, so an
        // exact comparison could report a difference where there is none.
        if (std::abs(d) < money::kQuantityTolerance) {
            result = DiffTone::ok;
            text = QStringLiteral("✓ OK");
        } else if (d > 0) {
            result = DiffTone::surplus;
            text = QStringLiteral("Sobrante +") + conteoQuantityText(d);
        } else {
            result = DiffTone::shortage;
            text = QStringLiteral("Faltante ") + conteoQuantityText(std::abs(d));
        }
    }
    if (tone) *tone = result;
    return text;
}

// ---- delegate ----

QRect ConteoFisicoCardDelegate::fillButtonRect(const QRect &row) {
    // Measured from the top of the whole row, which is also the top of the card, since the gap
    // lies below it. Painting, clicks and tooltips all take the rectangle from here.
    const int top = row.top() + kPadding + kNameHeight + 4;
    // QRect::right() is left + width - 1, hence the + 1: in a row 300 wide starting at 0, the
    // button's last pixel is 299 - kPadding.
    return QRect(row.right() - kPadding - kExpectedHeight + 1, top, kExpectedHeight, kExpectedHeight);
}

QRect ConteoFisicoCardDelegate::fieldRect(const QRect &row) {
    // Adds up to kPadding + 82, the place paint() reaches after the name, the expected quantity
    // and the field label. The editor is put on this same rectangle and so covers the painted
    // field exactly.
    const int top = row.top() + kPadding + kNameHeight + 4 + kExpectedHeight + 6 + kFieldLabelHeight + 4;
    return QRect(row.left() + kPadding, top, row.width() - 2 * kPadding, kFieldHeight);
}

QSize ConteoFisicoCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    // Every row has the same height, which the view's uniform item sizes and fitHeight() depend
    // on.
    return QSize(option.rect.width(), kCardHeight + kRowGap);
}

void ConteoFisicoCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The gap between cards belongs to the row but stays unpainted at its bottom.
    const QRect card = option.rect.adjusted(0, 0, 0, -kRowGap);
    painter->setPen(QPen(QColor::fromRgba(AppTheme::kBorder), 1));
    painter->setBrush(Qt::white);
    // Half a pixel inwards centres the one-pixel pen on whole pixels, so the border is crisp and
    // stays inside the card.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), AppRadius::lg, AppRadius::lg);

    const TextTheme theme = AppTypography::textTheme();
    const int left = card.left() + kPadding;
    const int width = card.width() - 2 * kPadding;
    int top = card.top() + kPadding;

    QFont nameFont = theme.titleMedium.font();
    nameFont.setBold(true);
    const QFontMetrics nameMetrics(nameFont);
    painter->setFont(nameFont);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    painter->drawText(QRect(left, top, width, kNameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    top += kNameHeight + 4;

    // The gap is added back because the rectangle helpers take the full row.
    const QRect fill = fillButtonRect(card.adjusted(0, 0, 0, kRowGap));
    painter->setFont(theme.bodyMedium.font());
    painter->setPen(QColor::fromRgba(AppTheme::kLabel));
    painter->drawText(QRect(left, top, fill.left() - left - 4, kExpectedHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(ConteoFisicoLinesModel::ExpectedTextRole).toString());
    painter->drawPixmap(fill.adjusted(2, 2, -2, -2),
                        AppIcons::pixmap(QStringLiteral("done_all"),
                                         QColor::fromRgba(m_saving ? AppTheme::kHint : AppTheme::kPrimary), 24));
    top += kExpectedHeight + 6;

    painter->setFont(theme.bodySmall.font());
    // Drawn with the label colour still set from the expected quantity; drawing the pixmap did not
    // change the pen.
    painter->drawText(QRect(left, top, width, kFieldLabelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral("Cantidad contada"));
    const QRect field = fieldRect(card.adjusted(0, 0, 0, kRowGap));
    painter->setPen(QPen(QColor::fromRgba(AppTheme::kBorder), 1));
    painter->setBrush(QColor::fromRgba(AppTheme::kPage));
    painter->drawRoundedRect(QRectF(field).adjusted(0.5, 0.5, -0.5, -0.5), AppRadius::md, AppRadius::md);
    painter->setFont(theme.bodyMedium.font());
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    painter->drawText(field.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(ConteoFisicoLinesModel::FieldTextRole).toString());
    top = field.bottom() + 1 + 6;

    const auto tone = ConteoFisicoLinesModel::DiffTone(index.data(ConteoFisicoLinesModel::DiffToneRole).toInt());
    QFont diffFont = theme.bodySmall.font();
    diffFont.setWeight(tone == ConteoFisicoLinesModel::DiffTone::hint ? QFont::Normal : QFont::DemiBold);
    painter->setFont(diffFont);
    painter->setPen(toneColor(tone));
    painter->drawText(QRect(left, top, width, kDiffHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(diffFont).elidedText(index.data(ConteoFisicoLinesModel::DiffTextRole).toString(),
                                                        Qt::ElideRight, width));
    painter->restore();
}

QWidget *ConteoFisicoCardDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                const QModelIndex &) const {
    // The signal commitData() is not const while this method is, which is why the connection below
    // casts. It listens to textEdited, which setText() does not emit, so a filled-in value does
    // not come back as typing.
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("conteo_quantity_field"));
    editor->setAccessibleName(QStringLiteral("Cantidad contada"));
    editor->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Digits, at most one point and six decimals; a comma cannot be typed.
    static const QRegularExpression kQuantity(QStringLiteral("\\d*\\.?\\d{0,6}"));
    editor->setValidator(new QRegularExpressionValidator(kQuantity, editor));
    // Every keystroke reaches the model, so the difference and the progress follow it.
    connect(editor, &QLineEdit::textEdited, this, [this, editor] { emit const_cast<ConteoFisicoCardDelegate *>(this)->commitData(editor); });
    return editor;
}

void ConteoFisicoCardDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    auto *field = static_cast<QLineEdit *>(editor);
    const QString text = index.data(ConteoFisicoLinesModel::FieldTextRole).toString();
    // Each keystroke changes the model, and the view then refreshes the open editor. Setting equal
    // text again would throw the cursor to the end while the user types in the middle.
    if (field->text() != text) field->setText(text);
}

void ConteoFisicoCardDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
    model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
}

void ConteoFisicoCardDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                    const QModelIndex &) const {
    // Without this the base class would place the editor over the item's standard text area
    // instead of the drawn field.
    editor->setGeometry(fieldRect(option.rect));
}

bool ConteoFisicoCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) {
    if (event->type() == QEvent::ToolTip && fillButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Poner contada = esperada"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool ConteoFisicoCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Clicks elsewhere on the card are left to the view, which may open the field for them.
    if (mouse->button() != Qt::LeftButton || !fillButtonRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    // The button takes the press; a disabled one does nothing.
    if (event->type() == QEvent::MouseButtonRelease && !m_saving) emit fillRequested(index);
    // Press and double click are claimed too, even while saving, so the view does not take them as
    // a request to edit. Only the release asks for the fill.
    return true;
}

bool ConteoFisicoCardDelegate::eventFilter(QObject *object, QEvent *event) {
    auto *editor = qobject_cast<QLineEdit *>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // "=" puts the expected quantity into the field: the fill button, from the keyboard.
        if (key->text() == QLatin1String("=")) {
            if (!m_saving) {
                // The editor's parent is the viewport, and the viewport's parent is the view. The
                // row being edited is the view's current one.
                auto *view = qobject_cast<QAbstractItemView *>(editor->parentWidget()->parentWidget());
                if (view) emit fillRequested(view->currentIndex());
            }
            // Swallowed even while saving, so the key never reaches the field.
            return true;
        }
        // Enter goes on to the next product, as Tab does.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Commit comes before close, since closing alone does not write the text to the model.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---- view ----

ConteoFisicoLinesView::ConteoFisicoLinesView(QWidget *parent) : QListView(parent) {
    setObjectName(QStringLiteral("conteo_lines"));
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    // With CurrentChanged, making a card current opens its editor. focusInEvent() and
    // closeEditor() rely on this: they set the current index and do not open the editor
    // themselves.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ConteoFisicoLinesView::fitHeight() {
    // Makes the list as tall as all its rows, so that the surrounding page does the scrolling.
    // Needed again whenever the row count changes; without rows the height is 0.
    const int rows = model() ? model()->rowCount() : 0;
    setFixedHeight(rows * (ConteoFisicoCardDelegate::kCardHeight + ConteoFisicoCardDelegate::kRowGap));
}

void ConteoFisicoLinesView::scrollTo(const QModelIndex &index, ScrollHint) {
    // The list never scrolls by itself: the page that holds it brings the card into sight.
    if (!index.isValid()) return;
    const QRect card = visualRect(index);
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(up);
        // Skips scroll areas that do not hold the list in their content widget, because mapTo()
        // needs an ancestor as its target.
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        const QPoint at = viewport()->mapTo(area->widget(), card.center());
        // The margins around the centre take in the whole card plus 8 pixels above and below: for
        // a card 200 high, 108 each way.
        area->ensureVisible(at.x(), at.y(), card.width() / 2, card.height() / 2 + 8);
        return;
    }
}

void ConteoFisicoLinesView::focusInEvent(QFocusEvent *event) {
    QListView::focusInEvent(event);
    if (!model() || model()->rowCount() == 0) return;
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason) return;
    // Tabbing in opens the first field (the last when going back).
    const int row = event->reason() == Qt::TabFocusReason ? 0 : model()->rowCount() - 1;
    const QModelIndex target = model()->index(row, 0);
    // Setting an index that is already current triggers nothing, so in that case the editor is
    // opened directly.
    if (currentIndex() != target) setCurrentIndex(target);
    else edit(target);
}

void ConteoFisicoLinesView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QListView::closeEditor(editor, hint);
        return;
    }
    // Worked out before the editor closes. With three rows, going on from row 2 gives 3 and going
    // back from row 0 gives -1; both lie outside the list.
    const int row = currentIndex().row() + (hint == QAbstractItemDelegate::EditNextItem ? 1 : -1);
    // NoHint makes the base class only close the editor; the step to the next row is done below.
    QListView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (row < 0 || row >= model()->rowCount()) {
        // Past either end the focus leaves the list.
        if (hint == QAbstractItemDelegate::EditNextItem) focusNextChild();
        else focusPreviousChild();
        return;
    }
    setCurrentIndex(model()->index(row, 0));
}

// ---- form ----

ConteoFisicoForm::ConteoFisicoForm(QList<ConteoFisicoLine> lines, bool isSaving, SubmitCallback onSubmit,
                                   QWidget *parent)
    : QWidget(parent), m_saving(isSaving), m_onSubmit(std::move(onSubmit)) {
    setObjectName(QStringLiteral("conteo_fisico_form"));
    const TextTheme theme = AppTypography::textTheme();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_emptyText = textLabel(QStringLiteral("No hay líneas de conteo. El servidor devolvió una lista vacía."),
                            theme.bodyMedium, this, "conteo_empty_lines");
    m_emptyText->setWordWrap(true);
    layout->addWidget(m_emptyText);

    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    layout->addWidget(m_body);

    m_searchField = new QLineEdit(m_body);
    m_searchField->setObjectName(QStringLiteral("conteo_search"));
    m_searchField->setPlaceholderText(QStringLiteral("Buscar producto"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->addAction(QIcon(AppIcons::pixmap(QStringLiteral("search"), QColor::fromRgba(AppTheme::kHint), 20)),
                             QLineEdit::LeadingPosition);
    // textChanged, unlike textEdited, also fires for the clear button.
    connect(m_searchField, &QLineEdit::textChanged, this, &ConteoFisicoForm::setSearch);
    body->addWidget(m_searchField);

    auto *progress = new QHBoxLayout;
    progress->setSpacing(6);
    m_progressIcon = new QLabel(m_body);
    m_progressIcon->setObjectName(QStringLiteral("conteo_progress_icon"));
    m_progressText = textLabel(QString(), theme.bodyMedium, m_body, "conteo_progress");
    progress->addWidget(m_progressIcon);
    progress->addWidget(m_progressText, 1);
    body->addLayout(progress);

    auto *tile = new QWidget(m_body);
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->setSpacing(2);
    m_allExpected = new QCheckBox(QStringLiteral("Cantidad contada = esperada en todos"), tile);
    m_allExpected->setObjectName(QStringLiteral("conteo_all_expected"));
    m_allExpected->setFont(theme.bodyLarge.font());
    connect(m_allExpected, &QCheckBox::toggled, this, &ConteoFisicoForm::setAllAsExpected);
    auto *hint = textLabel(QStringLiteral("Los campos empiezan vacíos: registra lo que contaste. Marca aquí (o usa el "
                                          "botón de cada fila) si lo contado coincide con lo esperado."),
                           theme.bodySmall, tile, "conteo_all_expected_hint");
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(AppTheme::kLabel).name()));
    tileLayout->addWidget(m_allExpected);
    tileLayout->addWidget(hint);
    body->addWidget(tile);

    m_noResults = textLabel(QString(), theme.bodyMedium, m_body, "conteo_no_results");
    m_noResults->setWordWrap(true);
    body->addWidget(m_noResults);

    m_model = new ConteoFisicoLinesModel(this);
    m_delegate = new ConteoFisicoCardDelegate(this);
    m_list = new ConteoFisicoLinesView(m_body);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    body->addWidget(m_list);
    connect(m_model, &ConteoFisicoLinesModel::countedLinesChanged, this, &ConteoFisicoForm::refreshProgress);
    connect(m_model, &ConteoFisicoLinesModel::edited, this, [this] {
        // Typing in any field means the lines are no longer all as expected.
        m_allAsExpected = false;
        // Blocked so that unticking does not run setAllAsExpected() through the toggled signal.
        const QSignalBlocker quiet(m_allExpected);
        m_allExpected->setChecked(false);
    });
    // Both a new set of lines and a new search reset the model, so this one connection keeps the
    // messages and the list height up to date.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ConteoFisicoForm::refreshVisibility);
    connect(m_delegate, &ConteoFisicoCardDelegate::fillRequested, this, &ConteoFisicoForm::fillOne);

    m_saveButton = new BrenmoButton(QStringLiteral("Guardar Conteo"), [this] { submit(); }, m_body);
    m_saveButton->setObjectName(QStringLiteral("conteo_save"));
    m_saveButton->setIcon(AppIcon::save);
    body->addWidget(m_saveButton);

    // Room left over in a taller page stays below the form.
    layout->addStretch(1);

    setTabOrder(m_searchField, m_allExpected);
    setTabOrder(m_allExpected, m_list);
    setTabOrder(m_list, m_saveButton);

    // Comes after the connections, because binding resets the model and that reset sets the first
    // visibility and height.
    bindLines(lines);
    refreshSaving();
}

void ConteoFisicoForm::rebuild(const QList<ConteoFisicoLine> &lines, bool isSaving) {
    // Asks whether both lists share the same data, not whether they are equal. Passing the same
    // list again keeps what was typed; a separately built list, even with equal contents, starts
    // the count over.
    if (!lines.isSharedWith(m_lines)) bindLines(lines);
    if (isSaving != m_saving) {
        m_saving = isSaving;
        refreshSaving();
    }
}

void ConteoFisicoForm::bindLines(const QList<ConteoFisicoLine> &lines) {
    // Set before the model is bound, because the slots run by the model's signals read m_lines.
    m_lines = lines;
    m_allAsExpected = false;
    {
        const QSignalBlocker quiet(m_allExpected);
        m_allExpected->setChecked(false);
    }
    // Closes an open editor while its row still exists in the model.
    m_list->setCurrentIndex({});
    m_model->bind(lines);
    refreshProgress();
}

void ConteoFisicoForm::setSearch(const QString &text) {
    m_search = text;
    // As in bindLines(), the open editor has to go before its row may be filtered away.
    m_list->setCurrentIndex({});
    m_model->setSearch(text);
}

void ConteoFisicoForm::setAllAsExpected(bool checked) {
    m_allAsExpected = checked;
    // Unticking leaves the quantities in place; ticking fills all lines, including those the
    // search hides.
    if (!checked) return;
    for (const ConteoFisicoLine &line : m_lines) m_model->fillExpected(line.rowKey(), line.expectedQuantity);
}

void ConteoFisicoForm::fillOne(const QModelIndex &index) {
    if (!index.isValid() || m_saving) return;
    const ConteoFisicoLine &line = m_model->lineAt(index.row());
    m_model->fillExpected(line.rowKey(), line.expectedQuantity);
    // Filling one card ends the "all as expected" state, even if it was ticked before.
    m_allAsExpected = false;
    const QSignalBlocker quiet(m_allExpected);
    m_allExpected->setChecked(false);
}

void ConteoFisicoForm::refreshProgress() {
    const int counted = m_model->countedLines();
    // Counts every line whatever the search shows, matching the model's total.
    const int total = int(m_lines.size());
    const bool complete = counted == total;
    m_progressText->setText(QStringLiteral("Contadas: %1 de %2").arg(counted).arg(total));
    // A new style sheet costs a re-polish: only when the line turns complete or back.
    if (m_progressText->property("complete").isValid() && m_progressText->property("complete").toBool() == complete)
        return;
    // Reached on the first call as well, since the property is not set yet and so not valid.
    const QColor color = complete ? kSurplusColor : QColor::fromRgba(AppTheme::kHint);
    m_progressText->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    m_progressIcon->setPixmap(AppIcons::pixmap(complete ? QStringLiteral("check_circle") : QStringLiteral("timelapse"),
                                               color, 18));
    m_progressText->setProperty("complete", complete);
}

void ConteoFisicoForm::refreshSaving() {
    m_allExpected->setEnabled(!m_saving);
    m_delegate->setSaving(m_saving);
    m_saveButton->setLoading(m_saving);
    // The fill icon's colour depends on the saving state, which is no model data, so no
    // dataChanged would repaint it.
    m_list->viewport()->update();
}

void ConteoFisicoForm::refreshVisibility() {
    const bool empty = m_lines.isEmpty();
    m_emptyText->setVisible(empty);
    m_body->setVisible(!empty);
    // An empty list has its own message, so this one needs a search that matched nothing.
    const bool noneShown = m_model->rowCount() == 0 && !m_search.isEmpty();
    m_noResults->setText(QStringLiteral("Sin resultados para «") + m_search + QStringLiteral("»"));
    m_noResults->setVisible(noneShown);
    m_list->fitHeight();
}

// Goes through the lines in their order and stops at the first without a readable quantity, naming
// its product; nothing is handed over until all are counted.
void ConteoFisicoForm::submit() {
    if (m_saving) return;
    QHash<QString, double> counted;
    for (const ConteoFisicoLine &line : m_lines) {
        const QString key = line.rowKey();
        const std::optional<double> value = parseConteoQuantity(m_model->fieldText(key));
        // Tests for a missing value, so a counted zero passes.
        if (!value) {
            const QString name = line.productName.trimmed();
            showBrenmoSnackbar(this,
                               name.isEmpty() ? QStringLiteral("Completa la cantidad contada en todos los productos.")
                                              : QStringLiteral("Indica la cantidad contada de «") + name + QStringLiteral("»."),
                               SnackbarType::warning);
            return;
        }
        // Lines sharing a row key end up as one entry, with the value of their common field.
        counted.insert(key, *value);
    }
    if (m_onSubmit) m_onSubmit(counted);
}
