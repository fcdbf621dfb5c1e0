/*
 * Counts the notes handed over in one currency and turns the counts into tender, change and
 * missing amount. An expansion first loads its currency's note values in a coroutine, then builds
 * an editor with one count field per value inside a section that opens and closes. Inputs come
 * down at a redraw through syncDenominationCounter; an edit goes up through the sink as an event,
 * and the stored counts come back with later inputs. Filling the fields from those inputs
 * therefore must not report again, or state and fields would feed each other.
 */
#include "features/sales/presentation/pos/denomination_expansion.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "shared/widgets/cash_denomination_count_sheet.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kValueColumnWidth = 76;

// Plain text keeps an amount or currency symbol from being read as markup. The object name lets
// style sheets and lookups find the label.
QLabel *figureLabel(QWidget *parent, const char *name, const QString &style) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

QFont amountFont(int size, int weight) { return AppTypography::amount().withSize(size).withWeight(weight).font(); }

// Tender lists are replaced whole by the state holder at every change; a list shared with the
// previous one is the same stored count.
bool sameStoredList(const QList<PaymentDenominationLine> &a, const QList<PaymentDenominationLine> &b) {
    // The pointer test spares the element comparison when both lists share one buffer. Equal lines
    // in separate buffers still count as the same, while the same notes in another order count as
    // new.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Zero or less becomes an empty text, so the field shows its placeholder instead of "0". Both the
// stored counts and the normal form of typed counts go through here, which keeps them comparable
// as text.
QString countText(qint64 count) { return count > 0 ? QString::number(count) : QString(); }

}  // namespace

// ---------------------------------------------------------------------------------------------

DenominationEditor::DenominationEditor(DenominationInputs inputs, QList<double> values, DenominationsSink sink,
                                       QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_values(std::move(values)), m_sink(std::move(sink)) {
    setObjectName(QStringLiteral("denomination_editor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    const std::optional<CurrencyInfo> shownIn = currency();
    // One validator serves all the fields; a line edit does not own its validator, so the editor
    // is its parent. The pattern accepts an empty text and sets no upper length, which is why a
    // text too long for a number has to be handled where it is parsed.
    auto *validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this);
    // One width for the note column, wide enough for the longest note ("1.000,00 $" is cut at the
    // usual width).
    int valueWidth = kValueColumnWidth;
    {
        // Measured with the same font the notes get below. A text of 90 px gives a column of 96;
        // one of 60 px leaves it at 76.
        const QFontMetrics metrics(amountFont(13, 600));
        for (double value : m_values)
            valueWidth = std::max(valueWidth, metrics.horizontalAdvance(checkout::formatAmountForCurrency(shownIn, value)) + 6);
    }
    for (double value : m_values) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *note = new QLabel(checkout::formatAmountForCurrency(shownIn, value), this);
        note->setObjectName(QStringLiteral("denomination_value"));
        note->setFixedWidth(valueWidth);
        note->setFont(amountFont(13, 600));
        note->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
        row->addWidget(note);
        // Starting from the stored tender lets a rebuilt editor show the counts entered in the one
        // it replaces.
        auto *field = new QLineEdit(countText(checkout::countFor(m_inputs.tender, value)), this);
        field->setObjectName(QStringLiteral("denomination_count"));
        field->setPlaceholderText(QStringLiteral("Cantidad"));
        field->setAccessibleName(QStringLiteral("Cantidad de ") + note->text());
        field->setValidator(validator);
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        // The editor watches its fields from outside to catch focus and Enter without a line edit
        // subclass.
        field->installEventFilter(this);
        // textEdited fires for the user's typing but not for setText, so counts written by
        // setInputs are not sent back to the holder. The figures are brought up to date first,
        // since reporting may lead to a redraw.
        connect(field, &QLineEdit::textEdited, this, [this] {
            refreshFigures();
            emitToBloc();
        });
        row->addWidget(field, 1);
        column->addLayout(row);
        // Field i counts the note m_values[i]. The loops over the fields rely on this shared
        // index, so a value must not be skipped or reordered here.
        m_fields.append(field);
    }

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E1E5E2;"));
    column->addWidget(divider);

    const QString plain = QStringLiteral("color: #4A5854; font-size: 13px;");
    // The value label is made beforehand and only placed here. Its style sheet gives just the
    // colour, leaving size and weight to the font set in this helper.
    auto figureRow = [&](const QString &caption, QLabel *value, bool emphasised) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(caption, this);
        label->setStyleSheet(emphasised ? QStringLiteral("color: #0F766E; font-size: 14px; font-weight: 700;") : plain);
        row->addWidget(label);
        row->addStretch(1);
        value->setFont(amountFont(emphasised ? 15 : 13, emphasised ? 700 : 500));
        row->addWidget(value);
        column->addLayout(row);
    };
    m_handed = figureLabel(this, "denomination_handed", QStringLiteral("color: #0F1F1A;"));
    m_due = figureLabel(this, "denomination_due", QStringLiteral("color: #0F1F1A;"));
    m_change = figureLabel(this, "denomination_change", QStringLiteral("color: #0F766E;"));
    figureRow(QStringLiteral("Total entregado"), m_handed, false);
    figureRow(QStringLiteral("Total a cobrar"), m_due, false);
    figureRow(QStringLiteral("Vuelto"), m_change, true);
    m_baseEquivalent = figureLabel(this, "denomination_base_equivalent", QStringLiteral("color: #8A9590; font-size: 12px;"));
    m_baseEquivalent->setAlignment(Qt::AlignRight);
    column->addWidget(m_baseEquivalent);
    m_missing = figureLabel(this, "denomination_missing",
                            QStringLiteral("color: #E5484D; font-size: 13px; font-weight: 600;"));
    m_missing->setWordWrap(true);
    column->addWidget(m_missing);
    // Fills the figures from the starting counts without calling the sink: building an editor is
    // not an edit.
    refreshFigures();
}

// Looked up again at each call, because the list of currencies is replaced with the inputs. The
// result is empty when the lookup finds no currency for the id.
std::optional<CurrencyInfo> DenominationEditor::currency() const {
    return quick_sale::currencyById(m_inputs.currencies, m_inputs.currencyId);
}

// True needs a base currency, a usable rate and a counted currency other than the base one.
// Callers depend on the first condition: refreshFigures reads baseCurrency without a further check
// once this returns true.
bool DenominationEditor::countsForeign() const {
    if (!m_inputs.baseCurrency || !quick_sale::isUsableRate(m_inputs.exchangeRate)) return false;
    const std::optional<CurrencyInfo> own = currency();
    return !checkout::sameCurrencyId(own ? own->id : QString(), m_inputs.baseCurrency->id);
}

void DenominationEditor::setInputs(DenominationInputs inputs) {
    // Must be worked out before the move below overwrites the old tender. When the tender is
    // unchanged, a redraw for some other reason leaves the typed texts alone.
    const bool newCounts = !sameStoredList(inputs.tender, m_inputs.tender);
    m_inputs = std::move(inputs);
    if (newCounts) {
        for (qsizetype i = 0; i < m_fields.size(); ++i) {
            const QString stored = countText(checkout::countFor(m_inputs.tender, m_values.at(i)));
            // Writing an equal text again would still move the cursor to the end, so a field being
            // typed in is left as it is: typing "12" stores 12 and changes nothing, while "012"
            // becomes "12".
            if (m_fields.at(i)->text() != stored) m_fields.at(i)->setText(stored);
        }
    }
    refreshFigures();
}

// Adds up the fields and derives the shown figures from that sum. Two notes of 20 and one of 10
// give 50 handed over. The fields are the source here, not the stored tender, so the figures
// follow a keystroke before the new state arrives.
void DenominationEditor::refreshFigures() {
    double sum = 0;
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const qint64 count = CashDenominationCountSheet::countOf(m_fields.at(i)->text());
        if (count > 0) sum += m_values.at(i) * static_cast<double>(count);
    }
    const bool foreign = countsForeign();
    const int baseDecimals = checkout::decimalsOf(m_inputs.baseCurrency);
    // The rate and the note values go in only for a foreign count; otherwise the rate is absent
    // and the list empty. emitToBloc makes the same call and must keep the same arguments, or the
    // reported change would differ from the one on screen.
    const checkout::CashCount count =
        checkout::countCash(sum, m_inputs.amountDue, currency(), foreign ? m_inputs.exchangeRate : std::nullopt,
                            baseDecimals, m_inputs.baseAmountDue, foreign ? m_values : QList<double>{});
    const std::optional<CurrencyInfo> shownIn = currency();
    m_handed->setText(checkout::formatAmountForCurrency(shownIn, count.handed));
    m_due->setText(checkout::formatAmountForCurrency(shownIn, count.due));
    // The change names all that is handed back: what the counted currency's notes cannot give goes
    // back in the base currency, and is part of it ("0,00 US$" alone would read as nothing owed).
    QString change = checkout::formatAmountForCurrency(shownIn, count.change);
    // The tolerance keeps a leftover of floating point arithmetic from showing as money. With a
    // change of 5 and a base rest of 250 both amounts are joined by a plus sign; with a change of
    // 0 the 250 stands alone.
    const bool restInBase = foreign && count.baseRest > money::kQuantityTolerance;
    if (restInBase) {
        const QString rest = checkout::formatAmountForCurrency(m_inputs.baseCurrency, count.baseRest);
        change = count.change > money::kQuantityTolerance ? change + QStringLiteral(" + ") + rest : rest;
    }
    m_change->setText(change);
    m_baseEquivalent->setVisible(foreign);
    // The two base amounts are added first and rounded once. With two decimals, 600.004 and 20.004
    // give 620.01, whereas rounding them one by one would lose the last cent.
    if (foreign) {
        // What the whole change is worth in the base currency.
        m_baseEquivalent->setText(QStringLiteral("Equiv. base (") + m_inputs.baseCurrency->code + QStringLiteral(") ") +
                                  checkout::formatAmountForCurrency(
                                      m_inputs.baseCurrency,
                                      money::round(count.baseChange + count.baseRest,
                                                   checkout::decimalsOf(m_inputs.baseCurrency))));
    }
    m_missing->setVisible(count.showMissing);
    m_missing->setText(count.showMissing ? QStringLiteral("Faltan ") +
                                               checkout::formatAmountForCurrency(shownIn, count.missing) +
                                               QStringLiteral(" en billetes.")
                                         : QString());
}

// Builds the tender from the fields with a positive count, in the order of m_values. Three notes
// of 100, none of 50 and one of 20 give the lines (100, 3) and (20, 1) and a sum of 320. Clearing
// all the fields sends an empty tender, which is how a count is withdrawn.
void DenominationEditor::emitToBloc() {
    QList<PaymentDenominationLine> tender;
    double sum = 0;
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const qint64 count = CashDenominationCountSheet::countOf(m_fields.at(i)->text());
        if (count <= 0) continue;
        tender.append({m_values.at(i), count});
        sum += m_values.at(i) * static_cast<double>(count);
    }
    const bool foreign = countsForeign();
    const checkout::CashCount count =
        checkout::countCash(sum, m_inputs.amountDue, currency(), foreign ? m_inputs.exchangeRate : std::nullopt,
                            checkout::decimalsOf(m_inputs.baseCurrency), m_inputs.baseAmountDue,
                            foreign ? m_values : QList<double>{});
    // An empty sink is allowed and simply drops the report; calling it would throw. The event
    // carries count.change broken into this currency's notes, while the rest returned in the base
    // currency is not part of it.
    if (m_sink)
        m_sink(QuickSalePayDenominationsChanged{m_inputs.lineIndex, std::move(tender),
                                                checkout::changeBreakdown(m_values, count.change)});
}

bool DenominationEditor::eventFilter(QObject *watched, QEvent *event) {
    // The focus event is not consumed, so the line edit still handles it as usual.
    if (event->type() == QEvent::FocusIn) {
        if (auto *field = qobject_cast<QLineEdit *>(watched); field && m_fields.contains(field))
            normaliseAfterFocus(field);
    }
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // For an object that is not one of the count fields the index is -1 and the key passes on
        // untouched.
        const qsizetype at = m_fields.indexOf(qobject_cast<QLineEdit *>(watched));
        // Enter on the number pad arrives with the keypad modifier, so that one is masked out.
        // Enter with Shift, Ctrl or Alt is left to others.
        if (at >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Enter goes on to the next note, as Tab does; the last one hands over to the form.
            if (at + 1 < m_fields.size()) m_fields.at(at + 1)->setFocus(Qt::TabFocusReason);
            else emit lastCountEntered();
            // Consumed here, or the line edit would let Enter travel on to the parent widgets
            // after the focus has already moved.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Leaves alone a text that is not a whole number within 64 bits, the empty one included: nothing
// is scheduled for it.
void DenominationEditor::normaliseAfterFocus(QLineEdit *field) {
    bool whole = false;
    field->text().trimmed().toLongLong(&whole, 10);
    if (!whole) return;
    // After the press that gave the focus has placed the cursor; by then the editor may be gone.
    QTimer::singleShot(0, field, [this, field] {
        // Parsed again, since the text may have changed between the focus event and this call. The
        // field is the timer's context object, so its destruction cancels the call.
        bool ok = false;
        const qint64 n = field->text().trimmed().toLongLong(&ok, 10);
        if (!ok) return;
        const QString normal = countText(n);
        // "007" becomes "7" and "0" becomes empty. setText raises no textEdited, hence the
        // explicit refresh and report, which are skipped when the text was already normal.
        if (field->text() != normal) {
            field->setText(normal);
            field->setCursorPosition(static_cast<int>(normal.size()));
            refreshFigures();
            emitToBloc();
        }
        // With the whole count selected, the next digit replaces it instead of being added to it.
        if (!field->text().isEmpty()) field->selectAll();
    });
}

// ---------------------------------------------------------------------------------------------

DenominationExpansion::DenominationExpansion(DenominationInputs inputs, DenominationsSink sink,
                                             std::shared_ptr<CatalogRepository> catalog, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_sink(std::move(sink)), m_catalog(std::move(catalog)) {
    setObjectName(QStringLiteral("denomination_expansion"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 6, 0, 0);
    m_column->setSpacing(6);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("denomination_loading"));
    // An empty range turns the bar into a busy indicator, as the load reports no progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_column->addWidget(m_progress);

    m_empty = new QLabel(QStringLiteral("Sin billetes configurados para esta moneda."), this);
    m_empty->setObjectName(QStringLiteral("denomination_empty"));
    m_empty->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    m_empty->hide();
    m_column->addWidget(m_empty);

    m_header = new QPushButton(this);
    m_header->setObjectName(QStringLiteral("denomination_header"));
    m_header->setText(QStringLiteral("RECIBIDO EN EFECTIVO"));
    // The checked state is the one record of whether the section is open. It outlives a reload,
    // during which the body is hidden whatever the button says.
    m_header->setCheckable(true);
    m_header->setAutoDefault(true);  // Enter opens and closes the section, as Space does
    m_header->setIcon(AppIcons::icon(AppIcon::payments, QColor::fromRgba(AppTheme::kPrimary), 18));
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_header->setStyleSheet(QStringLiteral(
        "QPushButton { color: #0F766E; font-size: 12px; font-weight: 700; letter-spacing: 1px; text-align: left;"
        " background: #F1F8F6; border: 1px solid #D5EAE5; border-radius: 10px; padding: 8px 10px; }"
        "QPushButton:focus { border: 2px solid #0F766E; }"));
    m_header->hide();
    connect(m_header, &QPushButton::toggled, this, [this](bool open) { m_body->setVisible(open); });
    m_column->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("denomination_body"));
    new QVBoxLayout(m_body);
    m_body->layout()->setContentsMargins(4, 0, 4, 0);
    m_body->hide();
    m_column->addWidget(m_body);
    // Comes last because the coroutine runs at once up to its first suspension and already touches
    // the widgets made above. Should it finish without suspending, loaded is emitted before a
    // caller can connect, and isLoading tells the outcome instead.
    load();
}

bool DenominationExpansion::isExpanded() const { return m_header->isChecked(); }

void DenominationExpansion::setExpanded(bool expanded) { m_header->setChecked(expanded); }

void DenominationExpansion::setInputs(DenominationInputs inputs) {
    // Spaces around the id do not make a new currency. Both comparisons have to precede the move,
    // which replaces the old values.
    const bool newCurrency = inputs.currencyId.trimmed() != m_inputs.currencyId.trimmed();
    const bool newEditor = inputs.lineIndex != m_inputs.lineIndex || inputs.amountDue != m_inputs.amountDue;
    m_inputs = std::move(inputs);
    if (newCurrency) {
        // No editor is built here: load removes the present one and makes the next from m_inputs
        // once the new notes are known.
        load();
        return;
    }
    if (m_loading) return;  // the editor starts from the inputs held when the notes arrive
    // A changed amount due or line replaces the editor; other changes are passed into it. Without
    // notes there is no editor either, and showEditor then returns without making one.
    if (newEditor || !m_editor) showEditor();
    else m_editor->setInputs(m_inputs);
}

QCoro::Task<> DenominationExpansion::load() {
    // Numbers the loads so that a late answer can be told from the current one. If load 1 is still
    // waiting when a new currency starts load 2, load 1 wakes to find 2 in m_generation and leaves
    // the widgets alone.
    const quint64 generation = ++m_generation;
    // The widget may be deleted while the coroutine is suspended; this pointer then turns null.
    QPointer<DenominationExpansion> self(this);
    m_loading = true;
    m_progress->show();
    m_empty->hide();
    m_header->hide();
    m_body->hide();
    // The old fields belong to notes that are being replaced. Deleting the object also clears the
    // guarded pointer, so editor() returns null during the load.
    delete m_editor;

    // A copy in the coroutine keeps the catalogue alive across the suspension even if this widget,
    // and its own reference, are gone by then.
    std::shared_ptr<CatalogRepository> catalog = m_catalog;
    const QString currencyId = m_inputs.currencyId;
    QList<double> values;
    try {
        // Inside the try block, so an exception from the lookup ends like a failed load.
        if (!catalog) catalog = sl.get<CatalogRepository>();
        const QList<CurrencyDenomination> notes = co_await catalog->getCurrencyDenominations(currencyId);
        for (const CurrencyDenomination &note : notes) values.append(note.value);
    } catch (...) {
        // The rest of the checkout works on; the section only says there are no notes to count.
        LOG_DEBUG("DenominationExpansion._loadDenoms") << describeError(std::current_exception());
        values.clear();
    }
    // The order matters: m_generation may be read only after self has shown that the object still
    // exists. A superseded load leaves without emitting loaded.
    if (!self || generation != m_generation) co_return;
    m_values = checkout::distinctNoteValues(values);
    m_loading = false;
    m_progress->hide();
    if (m_values.isEmpty()) {
        m_empty->show();
    } else {
        m_header->show();
        // Brings back the open or closed state the section had before the load hid it.
        m_body->setVisible(m_header->isChecked());
        showEditor();
    }
    emit loaded();
}

void DenominationExpansion::showEditor() {
    // Asked before the delete, which would take the focus away with the field that had it.
    const bool hadFocus = m_editor && m_editor->isAncestorOf(QApplication::focusWidget());
    delete m_editor;
    if (m_values.isEmpty()) return;
    m_editor = new DenominationEditor(m_inputs, m_values, m_sink, m_body);
    connect(m_editor, &DenominationEditor::lastCountEntered, this, &DenominationExpansion::lastCountEntered);
    m_body->layout()->addWidget(m_editor);
    // The field that had the focus no longer exists, so the header takes it. Keyboard work thus
    // stays in this section instead of losing its place.
    if (hadFocus) m_header->setFocus(Qt::OtherFocusReason);
}

void syncDenominationCounter(QPointer<DenominationExpansion> &counter, QBoxLayout *slot, QWidget *parent,
                             const std::optional<DenominationInputs> &wanted, const DenominationsSink &sink,
                             const std::shared_ptr<CatalogRepository> &catalog) {
    if (counter && (!wanted || counter->inputs().lineIndex != wanted->lineIndex ||
                    counter->inputs().currencyId.trimmed().compare(wanted->currencyId.trimmed(), Qt::CaseInsensitive) != 0))
        delete counter;
    if (!wanted) return;
    if (counter) {
        counter->setInputs(*wanted);
        return;
    }
    // The parent owns the counter and the caller keeps a guarded pointer to it. A replacement
    // starts with its section closed.
    counter = new DenominationExpansion(*wanted, sink, catalog, parent);
    slot->addWidget(counter);
    counter->show();  // at once, like the payment rows: the focus chain is rebuilt right after
}
