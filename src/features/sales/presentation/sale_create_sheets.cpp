/*
 * Builds two bottom sheets and a card button for picking and entering the parts of a sale. Each
 * sheet fills its panel in the constructor, presents itself and hands its result over through
 * answerWith(): a row index from the selection sheet, a filled CreateSaleLineRequest from the
 * product sheet. Typing in a search field narrows the list under it, and an event filter on that
 * field lets the keyboard reach the rows. The product sheet has two halves, a finder and an
 * editor, and whether m_chosen is set decides which one shows. The card holds no choice of its own
 * beyond what setValue() last gave it to display.
 */
#include "features/sales/presentation/sale_create_sheets.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "features/sales/domain/sale_request_amounts.h"
#include "features/sales/presentation/sale_create_state.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_button.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kRequired = QStringLiteral("Requerido");
const QString kAboveZero = QStringLiteral("> 0");
// The limit is written out in the text, so a change to kMaxSaleLineQuantity needs this message
// changed with it.
const QString kAtMostLineQuantity = QStringLiteral("Máximo 999.999");

QVBoxLayout *sheetColumn(QWidget *panel, const char *name) {
    panel->setObjectName(QLatin1String(name));
    panel->setProperty("role", "bottom_sheet");
    // A plain QWidget subclass paints no style sheet background without this attribute, and the
    // panel arrives here as a QWidget.
    panel->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(10);
    auto *handle = new QFrame(panel);
    handle->setProperty("role", "drag_handle");
    handle->setFixedSize(40, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    return layout;
}

QLineEdit *searchLine(const QString &hint, const char *name, QWidget *parent) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    field->addAction(QIcon(AppIcons::pixmap(QStringLiteral("search"), QColor::fromRgba(AppTheme::kLabel), 20)),
                     QLineEdit::LeadingPosition);
    return field;
}

QListWidget *dividedList(const char *name, QWidget *parent) {
    auto *list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setFrameShape(QFrame::NoFrame);
    // The current row shows by its tint; the style's focus frame would be a box drawn around its
    // text only, offset from the row.
    list->setStyleSheet(QStringLiteral("QListWidget { outline: none; }"
                                       "QListWidget::item { padding: 10px 4px; border-bottom: 1px solid #E1E5E2; }"));
    return list;
}

// Passing the list to the item's constructor appends the item and gives the list ownership. Title
// and subtitle share one text, split by a line break, while the accessible text is the title
// alone.
QListWidgetItem *rowItem(QListWidget *list, const QString &title, const QString &subtitle) {
    auto *item = new QListWidgetItem(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle, list);
    item->setData(Qt::AccessibleTextRole, title);
    return item;
}

// The label starts hidden, so a field shows no message until setMessage() gives it a text.
QLabel *fieldMessage(const char *name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #E5484D; font-size: 12px; background: transparent;"));
    label->hide();
    return label;
}

// An empty message hides the label as well as clearing it, which takes its height out of the
// panel's size hint.
void setMessage(QLabel *label, const QString &message) {
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

// Down in a search field moves into its list; true when the key was taken.
bool searchKeyIntoList(QKeyEvent *key, QListWidget *list) {
    if (key->key() != Qt::Key_Down || list->count() == 0) return false;
    // Rows hidden by a filter still count in the list, so the search for a target skips them. With
    // rows 0 and 1 hidden, Down lands on row 2.
    int row = 0;
    while (row < list->count() && list->item(row)->isHidden()) ++row;
    // Every row is hidden: the key is reported as not taken and focus stays in the search field.
    if (row >= list->count()) return false;
    list->setCurrentRow(row);
    list->setFocus(Qt::TabFocusReason);
    return true;
}

}  // namespace

// ---- Selection sheet

SaleCreateSelectionSheet::SaleCreateSelectionSheet(QWidget *host, QList<SelectionRow> rows)
    : BottomSheetOf(host, new QFrame), m_rows(std::move(rows)) {
    setObjectName(QStringLiteral("selection_sheet"));
    QVBoxLayout *layout = sheetColumn(panel(), "selection_sheet_panel");
    m_search = searchLine(QStringLiteral("Buscar..."), "selection_search", panel());
    layout->addWidget(m_search);
    m_list = dividedList("selection_list", panel());
    // Items are added in the order of m_rows and are not removed or sorted later, so a list row is
    // also an index into m_rows. The filter, shownLabels() and the answer all rely on this.
    for (const SelectionRow &row : m_rows) rowItem(m_list, row.label, row.subtitle);
    layout->addWidget(m_list, 1);
    connect(m_search, &QLineEdit::textChanged, this, &SaleCreateSelectionSheet::filter);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *) { chooseCurrent(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // chooseCurrent() reads the list's current row, so the clicked item is made current first.
        m_list->setCurrentItem(item);
        chooseCurrent();
    });
    // The filter sees key presses before the line edit does, which is how Down and Enter get their
    // meaning here while focus stays in the field.
    m_search->installEventFilter(this);
    present();
    m_search->setFocus(Qt::PopupFocusReason);
}

// Reads the hidden flags that filter() sets, so the labels come back in their original order
// without the rows filtered out.
QStringList SaleCreateSelectionSheet::shownLabels() const {
    QStringList labels;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden()) labels << m_rows.at(i).label;
    return labels;
}

void SaleCreateSelectionSheet::placePanel() {
    // 70 % of the window's height, at least 40 %, at most 90 %.
    const int height = std::clamp(this->height() * 70 / 100, this->height() * 40 / 100, this->height() * 90 / 100);
    // With a height of 800 the panel gets 560, between the bounds of 320 and 720. The height does
    // not depend on the number of rows, so the panel does not jump while the user types.
    panel()->setGeometry(bottomRect(kMaxPanelWidth, height));
}

bool SaleCreateSelectionSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (searchKeyIntoList(key, m_list)) return true;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter in the field chooses the first row shown.
            for (int i = 0; i < m_list->count(); ++i) {
                if (m_list->item(i)->isHidden()) continue;
                m_list->setCurrentRow(i);
                chooseCurrent();
                break;
            }
            // Enter is consumed even when no row matches, so it does not travel on to the base
            // class or the field.
            return true;
        }
    }
    return BottomSheetOf::eventFilter(watched, event);
}

// Rows are hidden rather than removed to keep list rows and m_rows aligned. The match ignores case
// and looks at the label, not the subtitle; the needle is not trimmed, so a typed space has to
// match too.
void SaleCreateSelectionSheet::filter() {
    const QString needle = m_search->text().toLower();
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setHidden(!needle.isEmpty() && !m_rows.at(i).label.toLower().contains(needle));
}

void SaleCreateSelectionSheet::chooseCurrent() {
    const int row = m_list->currentRow();
    // A row can stay current after the filter has hidden it, so being in range is not enough: a
    // row the user no longer sees must not be answered.
    if (row < 0 || row >= m_rows.size() || m_list->item(row)->isHidden()) return;
    // The answer is the position in the rows given to the constructor, not among those shown. If
    // only the third row passes the filter, the answer is 2.
    answerWith(row);
}

// ---- Add-product sheet

SaleCreateAddProductSheet::SaleCreateAddProductSheet(QWidget *host, QList<Product> products, int moneyDecimals)
    : BottomSheetOf(host, new QFrame), m_products(std::move(products)), m_moneyDecimals(std::clamp(moneyDecimals, 0, 8)) {
    // The decimals are clamped to 0..8 in the initializer list, before filter() uses them for the
    // row details.
    setObjectName(QStringLiteral("add_product_sheet"));
    const TextTheme theme = AppTypography::textTheme();
    QVBoxLayout *layout = sheetColumn(panel(), "add_product_sheet_panel");
    auto *title = new QLabel(QStringLiteral("Agregar producto"), panel());
    title->setObjectName(QStringLiteral("add_product_title"));
    title->setFont(theme.titleLarge.font());
    layout->addWidget(title);

    m_finder = new QWidget(panel());
    auto *finder = new QVBoxLayout(m_finder);
    finder->setContentsMargins(0, 0, 0, 0);
    m_search = searchLine(QStringLiteral("Buscar producto..."), "product_search", m_finder);
    finder->addWidget(m_search);
    m_list = dividedList("product_list", m_finder);
    // The panel takes its height from its size hint, so the cap stops a long product list from
    // stretching the sheet; the list scrolls instead.
    m_list->setMaximumHeight(200);
    finder->addWidget(m_list);
    layout->addWidget(m_finder);

    m_editor = new QWidget(panel());
    auto *editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(10);
    auto *chosenBox = new QFrame(m_editor);
    chosenBox->setObjectName(QStringLiteral("chosen_product"));
    // The selector names the object because QLabel derives from QFrame: a bare QFrame rule would
    // also draw the border and background around the icon and name inside.
    chosenBox->setStyleSheet(QStringLiteral("QFrame#chosen_product { background: #ECF7F5; border: 1px solid #0F766E;"
                                            " border-radius: 12px; }"));
    auto *chosenRow = new QHBoxLayout(chosenBox);
    chosenRow->setContentsMargins(12, 8, 8, 8);
    auto *boxIcon = new QLabel(chosenBox);
    boxIcon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor::fromRgba(AppTheme::kPrimary), 22));
    boxIcon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    chosenRow->addWidget(boxIcon);
    m_chosenName = new QLabel(chosenBox);
    m_chosenName->setObjectName(QStringLiteral("chosen_product_name"));
    // Product names are data, so they are shown literally; markup characters in a name are not
    // interpreted as rich text.
    m_chosenName->setTextFormat(Qt::PlainText);
    m_chosenName->setWordWrap(true);
    m_chosenName->setFont(theme.bodyLarge.withWeight(600).font());
    m_chosenName->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    chosenRow->addWidget(m_chosenName, 1);
    auto *clear = new QToolButton(chosenBox);
    clear->setObjectName(QStringLiteral("clear_product"));
    clear->setToolTip(QStringLiteral("Quitar producto"));
    clear->setAccessibleName(QStringLiteral("Quitar producto"));
    clear->setAutoRaise(true);
    clear->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kLabel), 20));
    connect(clear, &QToolButton::clicked, this, &SaleCreateAddProductSheet::unchoose);
    chosenRow->addWidget(clear);
    editor->addWidget(chosenBox);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(12);
    // Builds one captioned field with its message label below. The field and message pointers are
    // taken by reference, so the call itself sets the members; they must not be used before their
    // fieldColumn() call.
    auto fieldColumn = [&](const QString &label, const QString &icon, QLineEdit *&field, QLabel *&message,
                           const char *fieldName, const char *messageName) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        auto *caption = new QLabel(label, m_editor);
        caption->setFont(theme.labelLarge.font());
        column->addWidget(caption);
        field = new QLineEdit(m_editor);
        field->setObjectName(QLatin1String(fieldName));
        field->setAccessibleName(label);
        field->addAction(QIcon(AppIcons::pixmap(icon, QColor::fromRgba(AppTheme::kLabel), 20)), QLineEdit::LeadingPosition);
        caption->setBuddy(field);
        column->addWidget(field);
        message = fieldMessage(messageName, m_editor);
        column->addWidget(message);
        fields->addLayout(column, 1);
    };
    fieldColumn(QStringLiteral("Cantidad"), QStringLiteral("numbers"), m_quantity, m_quantityError, "quantity_field",
                "quantity_error");
    fieldColumn(QStringLiteral("Precio unit."), QStringLiteral("attach_money"), m_price, m_priceError, "price_field",
                "price_error");
    // Digits only: letters cannot be typed.
    m_quantity->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_quantity));
    // Starting at 1 means a product that has a price can be added as a single unit without typing
    // anything.
    m_quantity->setText(QStringLiteral("1"));
    editor->addLayout(fields);
    m_addButton = new BrenmoButton(QStringLiteral("Agregar"), [this] { add(); }, m_editor);
    m_addButton->setObjectName(QStringLiteral("add_line_button"));
    m_addButton->setIcon(AppIcon::add);
    editor->addWidget(m_addButton);
    layout->addWidget(m_editor);

    connect(m_search, &QLineEdit::textChanged, this, &SaleCreateAddProductSheet::filter);
    auto chooseRow = [this](QListWidgetItem *item) {
        const int row = m_list->row(item);
        // m_shown holds the products in the same order as the list rows, so the row finds its
        // product there. choose() receives a reference into m_shown and must copy it before
        // anything refilters.
        if (row >= 0 && row < m_shown.size()) choose(m_shown.at(row));
    };
    // A style that activates items on a single click can emit both signals for one click. That is
    // harmless here, since choosing the same row again sets the same product and price.
    connect(m_list, &QListWidget::itemActivated, this, chooseRow);
    connect(m_list, &QListWidget::itemClicked, this, chooseRow);
    connect(m_quantity, &QLineEdit::returnPressed, this, &SaleCreateAddProductSheet::add);
    connect(m_price, &QLineEdit::returnPressed, this, &SaleCreateAddProductSheet::add);
    m_search->installEventFilter(this);
    // With an empty search text this lists all products. List and visible half are set up before
    // the sheet is presented, so it opens in its finder form.
    filter();
    refresh();
    present();
    m_search->setFocus(Qt::PopupFocusReason);
}

QString SaleCreateAddProductSheet::priceFieldText(double price, int moneyDecimals) {
    // Starts from the currency's decimals and adds more, up to 8, until rounding no longer changes
    // the price. With 2 decimals, 2.5 gives "2.50" but 2.345 gives "2.345", so the field does not
    // silently alter a finer unit price.
    int decimals = std::clamp(moneyDecimals, 0, 8);
    while (decimals < 8 && std::fabs(money::round(price, decimals) - price) > 1e-9) ++decimals;
    return QString::number(money::round(price, decimals), 'f', decimals);
}

// Missing parts leave no stray separator, and an empty code counts as missing. The price is tested
// for presence, not value, so a price of 0 is still listed.
QString SaleCreateAddProductSheet::productDetail(const Product &product, int moneyDecimals) {
    QStringList parts;
    const QString sku = product.sku.value_or(QString());
    const QString barcode = product.barcode.value_or(QString());
    if (!sku.isEmpty()) parts << QStringLiteral("Cód: ") + sku;
    if (!barcode.isEmpty()) parts << QStringLiteral("Barras: ") + barcode;
    if (product.price) parts << Formatters::currency(*product.price, std::clamp(moneyDecimals, 0, 8), QStringLiteral("$"));
    return parts.join(QStringLiteral(" • "));
}

// isHidden() tells whether the label itself was hidden, whereas isVisible() would also be false
// whenever a parent is not on screen.
QString SaleCreateAddProductSheet::quantityMessage() const { return m_quantityError->isHidden() ? QString() : m_quantityError->text(); }
QString SaleCreateAddProductSheet::priceMessage() const { return m_priceError->isHidden() ? QString() : m_priceError->text(); }

// Rebuilds the rows and m_shown together, since chooseRow maps one to the other by position. A
// product matches when its name, sku or barcode contains the text, ignoring case.
void SaleCreateAddProductSheet::filter() {
    const QString needle = m_search->text().toLower();
    m_shown.clear();
    m_list->clear();
    for (const Product &p : m_products) {
        const bool matches = needle.isEmpty() || p.name.toLower().contains(needle) ||
                             p.sku.value_or(QString()).toLower().contains(needle) ||
                             p.barcode.value_or(QString()).toLower().contains(needle);
        if (!matches) continue;
        m_shown.append(p);
        rowItem(m_list, p.name, productDetail(p, m_moneyDecimals));
    }
}

void SaleCreateAddProductSheet::choose(const Product &product) {
    m_chosen = product;
    // A product without a price leaves the field empty, and add() then refuses it as required
    // until the user types one.
    m_price->setText(product.price ? priceFieldText(*product.price, m_moneyDecimals) : QString());
    // The editor half has to be shown before its quantity field can take the focus.
    refresh();
    m_quantity->setFocus(Qt::OtherFocusReason);
    // Selecting the text lets the first digit typed replace the old quantity: typing 5 over "1"
    // gives 5, not 15.
    m_quantity->selectAll();
}

void SaleCreateAddProductSheet::unchoose() {
    // The quantity and the search text stay.
    m_chosen.reset();
    m_price->clear();
    // Both messages were about the product being dropped and must not greet the next one chosen.
    setMessage(m_quantityError, QString());
    setMessage(m_priceError, QString());
    refresh();
    m_search->setFocus(Qt::OtherFocusReason);
}

void SaleCreateAddProductSheet::refresh() {
    m_finder->setVisible(!m_chosen);
    m_editor->setVisible(m_chosen.has_value());
    if (m_chosen) m_chosenName->setText(m_chosen->name);
    // The two halves differ in height, so the panel is placed again after the switch, unless the
    // sheet has already finished.
    if (!isFinished()) placePanel();
}

// Checks both fields and answers with a line if neither has an error. The button and Enter in
// either field all come through here, so this is the one place where a line is validated.
void SaleCreateAddProductSheet::add() {
    if (!m_chosen) return;
    const QString quantityText = m_quantity->text().trimmed();
    const QString priceText = m_price->text().trimmed();
    bool whole = false;
    // The conversion also fails on digits that do not fit 64 bits, so an enormous number is
    // refused instead of wrapping into a valid quantity.
    const qint64 quantity = quantityText.toLongLong(&whole);
    const std::optional<double> price = readSaleCreatePrice(priceText);
    // The till sells at most kMaxSaleLineQuantity units a line; more would be stored here and
    // refused by the server for good.
    const QString quantityError = quantityText.isEmpty()           ? kRequired
                                  : (!whole || quantity < 1)       ? kAboveZero
                                  : quantity > kMaxSaleLineQuantity ? kAtMostLineQuantity
                                                                    : QString();
    // A price that does not read says why ("abc", "1e3", above the cap); one that reads must be above 0.
    const amount_input::Refusal priceRefusal = amount_input::readAmount(priceText).refusal;
    // The cases run in order: empty, unreadable or too large, then not above zero. The missing
    // value is tested before *price is read, and !(*price > 0) refuses NaN as well as 0 and
    // negatives.
    const QString priceError = priceText.isEmpty()                     ? kRequired
                               : priceRefusal == amount_input::Refusal::unreadable ||
                                       priceRefusal == amount_input::Refusal::tooLarge
                                   ? amount_input::amountMessage(priceRefusal)
                               : (!price || !(*price > 0)) ? kAboveZero
                                                           : QString();
    // Both messages are set on each attempt, so two bad fields are reported together and a
    // corrected one loses its old message.
    setMessage(m_quantityError, quantityError);
    setMessage(m_priceError, priceError);
    if (!quantityError.isEmpty() || !priceError.isEmpty()) {
        // Messages that appear or vanish change the panel's size hint. The sheet stays open with
        // the typed text intact.
        placePanel();
        return;
    }
    CreateSaleLineRequest line;
    line.productId = m_chosen->id;
    line.productName = m_chosen->name;
    line.quantity = quantity;
    // Reading *price depends on priceError being empty, so a new price check has to set that
    // message before this point.
    line.unitPrice = *price;
    line.discount = 0;
    answerWith(line);
}

void SaleCreateAddProductSheet::placePanel() {
    // Hidden widgets do not count in the layout's size hint, so the height follows the half on
    // show and its messages. Callers must run this after changing visibility.
    panel()->setGeometry(bottomRect(kMaxPanelWidth, panel()->sizeHint().height()));
}

bool SaleCreateAddProductSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (searchKeyIntoList(key, m_list)) return true;
        // Enter picks a product when exactly one is listed. With several matches the key goes on
        // to the base class, so the user has to narrow the search or move into the list.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_shown.size() == 1) {
            choose(m_shown.first());
            return true;
        }
    }
    return BottomSheetOf::eventFilter(watched, event);
}

// ---- Selection card

SelectionCard::SelectionCard(const QString &hint, const QString &iconName, bool allowClear, QWidget *parent)
    : QPushButton(parent), m_hint(hint), m_iconName(iconName), m_allowClear(allowClear) {
    // Outside a dialog a push button has autoDefault off and ignores Enter; with it on, Enter
    // presses the focused card just as Space does.
    setAutoDefault(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(60);
    setAccessibleName(hint);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    // The labels cover most of the button, so each lets mouse events through; otherwise a click on
    // the icon or text would not press the card. The clear button keeps its own clicks.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("card_text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_text);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("card_subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px; background: transparent;"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(this);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setPixmap(AppIcons::pixmap(AppIcon::expandMore, QColor::fromRgba(AppTheme::kLabel), 22));
    row->addWidget(m_chevron);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(objectName() + QStringLiteral("_clear"));
    m_clear->setToolTip(QStringLiteral("Quitar"));
    m_clear->setAccessibleName(QStringLiteral("Quitar"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kLabel), 20));
    // The click is only passed on: the card keeps showing its value until its owner calls
    // setValue(std::nullopt).
    connect(m_clear, &QToolButton::clicked, this, &SelectionCard::cleared);
    row->addWidget(m_clear);
    // Sets the empty look through the same path as later changes; it comes last because setValue()
    // touches all the child widgets built above.
    setValue(std::nullopt);
}

// Presence of the label decides, not its text, so an empty string still counts as a value. Without
// one the hint takes its place and any subtitle stays hidden. The clear button and the chevron
// swap places, so exactly one of them is left unhidden.
void SelectionCard::setValue(const std::optional<QString> &label, const QString &subtitle) {
    m_hasValue = label.has_value();
    m_text->setText(label.value_or(m_hint));
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(m_hasValue && !subtitle.isEmpty());
    const bool clearable = m_hasValue && m_allowClear;
    m_clear->setVisible(clearable);
    m_chevron->setVisible(!clearable);
    restyle();
}

QString SelectionCard::shownText() const { return m_text->text(); }
QString SelectionCard::shownSubtitle() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }

void SelectionCard::restyle() {
    // This QColor constructor ignores the alpha byte and gives an opaque grey, whereas fromRgba()
    // would read the same number as fully transparent.
    const QColor accent = m_hasValue ? QColor::fromRgba(AppTheme::kPrimary) : QColor(0x8A9590);
    m_icon->setPixmap(AppIcons::pixmap(m_iconName, accent, 22));
    m_text->setStyleSheet(m_hasValue ? QStringLiteral("color: #0F1F1A; font-weight: 500; background: transparent;")
                                     : QStringLiteral("color: #8A9590; background: transparent;"));
    const QString border = m_hasValue ? QStringLiteral("#0F766E") : QStringLiteral("#C7CCC9");
    // The class selector confines the border and background to the card, so its child labels do
    // not inherit a frame. The whole sheet is set again on each change because the border colour
    // depends on whether there is a value.
    setStyleSheet(QStringLiteral("SelectionCard { background: white; border: 1px solid %1; border-radius: 12px;"
                                 " text-align: left; padding: 0; }"
                                 "SelectionCard:focus { border: 2px solid #0F766E; }")
                      .arg(border));
}
