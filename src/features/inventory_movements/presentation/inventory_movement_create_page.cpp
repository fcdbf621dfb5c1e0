/*
 * Builds and runs the form that records an entry or an exit of one product at one store. The
 * constructor lays out the widgets, draws the first state and starts bootstrap, which lists the
 * local catalogue, runs the light pull and lists the catalogue again. The user's choices of type,
 * product and cause are kept in members, and the render methods write that state back to the
 * widgets. submit checks the input, hands a request to the repository, tells the bloc about the
 * new movement and closes the page. The page can be destroyed while a coroutine waits, so each one
 * checks a QPointer before it touches members again.
 */
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/sync/local_data_pull_service.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/inventory_movements/presentation/inventory_movements_bloc.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/wheel_guard.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// QLineEdit stops typing and cuts pasted text at this length, so submit needs no length check of
// its own.
constexpr int kMovementReferenceMaxLength = 120;

const QString kMovementCreateTitle = QStringLiteral("Nuevo movimiento");
const QString kSaveText = QStringLiteral("Registrar movimiento");
const QString kSavingText = QStringLiteral("Guardando…");

// PlainText matters because store names and error texts are shown in these labels: with Qt's
// default of guessing the format, a name that holds markup would be drawn as rich text. The format
// stays when the text is replaced later.
QLabel *plainLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return label;
}

QLabel *fieldLabel(const QString &text, QWidget *parent) {
    return plainLabel(text, AppTypography::textTheme().labelLarge.withWeight(600), QStringLiteral("#4A5854"), parent);
}

}  // namespace

// The order is the order of the cause combo, whose index is mapped back through this same list.
// The lists share no cause, which is why a change of type has to drop the chosen one. Sale is in
// none of them, so this form cannot record it.
QList<InventoryMovementCause> inventoryMovementCausesFor(InventoryMovementType type) {
    using C = InventoryMovementCause;
    switch (type) {
    case InventoryMovementType::entry: return {C::purchase, C::customerReturn, C::transferIn, C::initialStock};
    case InventoryMovementType::exit: return {C::damage, C::internalUse, C::supplierReturn, C::transferOut, C::expiration};
    case InventoryMovementType::adjustment: return {C::inventoryCount, C::correction};
    }
    return {};
}

// Zero is turned away along with unreadable text. Writing the test as !(value > 0) also turns away
// NaN, for which every comparison is false. The reason for a refusal is lost here, so submit asks
// readQuantity for it again.
std::optional<double> parseMovementQuantity(const QString &text) {
    const std::optional<double> value = amount_input::readQuantity(text).value;
    if (!value || !(*value > 0)) return std::nullopt;
    return value;
}

// The empty Deps makes the other constructor take each of them from the service locator.
InventoryMovementCreatePage::InventoryMovementCreatePage(Location store, std::shared_ptr<InventoryMovementsBloc> bloc,
                                                         QWidget *parent)
    : InventoryMovementCreatePage(std::move(store), std::move(bloc), Deps{}, parent) {}

// Fills in only the dependencies left empty, so a caller can replace just one. The order of the
// last three calls matters: render writes to widgets that build creates, and bootstrap starts
// running at once, up to its first wait, so it may already call renderProducts before the
// constructor returns.
InventoryMovementCreatePage::InventoryMovementCreatePage(Location store, std::shared_ptr<InventoryMovementsBloc> bloc,
                                                         Deps deps, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_bloc(std::move(bloc)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("inventory_movement_create_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    if (!m_deps.catalog) m_deps.catalog = sl.get<CatalogRepository>();
    if (!m_deps.repository) m_deps.repository = sl.get<InventoryMovementsRepository>();
    if (!m_deps.lightPull) m_deps.lightPull = [] { return sl.get<LocalDataPullService>()->runLightPull(); };
    build();
    render();
    bootstrap();
}

// Runs once and must create each member widget, since the render methods and the handlers use them
// without a null check. The connections have the page as their context object, so they end when it
// is destroyed.
void InventoryMovementCreatePage::build() {
    const TextTheme theme = AppTypography::textTheme();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAccessibleName(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(back, &QToolButton::clicked, this, &InventoryMovementCreatePage::closePage);
    outer->addWidget(new PageAppBar(PageAppBar::Options{kMovementCreateTitle, back, {}, nullptr, {}, {}}, this));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("movement_form"));
    form->setProperty("role", "page");
    form->setAttribute(Qt::WA_StyledBackground);
    auto *formOuter = new QHBoxLayout(form);
    formOuter->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(form);
    column->setMaximumWidth(640);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    formOuter->addWidget(column, 1, Qt::AlignTop);

    // The light pull's notice.
    m_refreshNotice = new QWidget(column);
    m_refreshNotice->setObjectName(QStringLiteral("refresh_notice"));
    auto *noticeLayout = new QHBoxLayout(m_refreshNotice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->addWidget(new BrenmoSpinner(16, 2, QColor::fromRgba(AppTheme::kPrimary), m_refreshNotice));
    noticeLayout->addWidget(plainLabel(QStringLiteral("Actualizando catálogo y stock…"), theme.bodySmall,
                                       QStringLiteral("#4A5854"), m_refreshNotice),
                            1);
    layout->addWidget(m_refreshNotice);

    // The store.
    auto *storeCard = new QFrame(column);
    storeCard->setObjectName(QStringLiteral("store_card"));
    storeCard->setStyleSheet(QStringLiteral("QFrame#store_card { background: white; border: 1px solid #E1E5E2;"
                                            " border-radius: 14px; }"));
    auto *storeLayout = new QHBoxLayout(storeCard);
    storeLayout->setContentsMargins(14, 10, 14, 10);
    auto *storeIcon = new QLabel(storeCard);
    storeIcon->setPixmap(AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 22));
    storeIcon->setStyleSheet(QStringLiteral("border: none;"));
    storeLayout->addWidget(storeIcon);
    auto *storeTexts = new QVBoxLayout;
    storeTexts->setSpacing(2);
    storeTexts->addWidget(plainLabel(QStringLiteral("Tienda"), theme.labelSmall, QStringLiteral("#8A9590"), storeCard));
    auto *storeName = plainLabel(m_store.name, theme.bodyLarge.withWeight(600), QStringLiteral("#0F1F1A"), storeCard);
    storeName->setObjectName(QStringLiteral("store_name"));
    storeTexts->addWidget(storeName);
    storeLayout->addLayout(storeTexts, 1);
    layout->addWidget(storeCard);

    // The type switch.
    auto *toggle = new QWidget(column);
    toggle->setObjectName(QStringLiteral("type_toggle"));
    auto *toggleLayout = new QHBoxLayout(toggle);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    toggleLayout->setSpacing(0);
    auto segment = [toggle](const char *name, const QString &text, AppIcon icon) {
        auto *button = new QPushButton(AppIcons::icon(icon, QColor::fromRgba(AppTheme::kText), 18), text, toggle);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: white; color: #0F1F1A; border: 1px solid #E1E5E2; min-height: 40px; }"
            "QPushButton:checked { background: rgba(15,118,110,0.14); color: #0F766E; border-color: #0F766E; }"
            "QPushButton:focus { border: 2px solid #14B8A6; }"));
        return button;
    };
    m_entryButton = segment("type_entry", QStringLiteral("Entrada"), AppIcon::arrowDownward);
    m_exitButton = segment("type_exit", QStringLiteral("Salida"), AppIcon::arrowUpward);
    auto *group = new QButtonGroup(toggle);
    // With an exclusive group, a click on the checked button cannot uncheck it, so one type stays
    // selected.
    group->setExclusive(true);
    group->addButton(m_entryButton);
    group->addButton(m_exitButton);
    // Uses clicked and not toggled: render calls setChecked, which emits toggled, and a handler on
    // that signal would clear the cause and render again.
    connect(m_entryButton, &QPushButton::clicked, this, [this] { selectType(InventoryMovementType::entry); });
    connect(m_exitButton, &QPushButton::clicked, this, [this] { selectType(InventoryMovementType::exit); });
    toggleLayout->addWidget(m_entryButton, 1);
    toggleLayout->addWidget(m_exitButton, 1);
    layout->addWidget(toggle);

    // The product.
    layout->addWidget(fieldLabel(QStringLiteral("Producto"), column));
    m_productsBar = new QProgressBar(column);
    m_productsBar->setObjectName(QStringLiteral("products_loading"));
    // Equal limits of 0 make Qt draw a busy bar with no percentage, as the length of the read is
    // unknown.
    m_productsBar->setRange(0, 0);
    m_productsBar->setTextVisible(false);
    m_productsBar->setFixedHeight(3);
    layout->addWidget(m_productsBar);
    m_productsMessage = plainLabel(QString(), theme.bodyMedium, QStringLiteral("#4A5854"), column);
    m_productsMessage->setObjectName(QStringLiteral("products_message"));
    m_productsMessage->setWordWrap(true);
    layout->addWidget(m_productsMessage);
    m_productCombo = new QComboBox(column);
    m_productCombo->setObjectName(QStringLiteral("product_combo"));
    passWheelUnlessFocused(m_productCombo);
    m_productCombo->setAccessibleName(QStringLiteral("Producto"));
    // The width hint follows the 12-character minimum and not the longest product name, so one
    // long name cannot widen the form.
    m_productCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_productCombo->setMinimumContentsLength(12);
    // activated comes from a user's choice and not from setCurrentIndex. The index can be used
    // directly because renderProducts fills the combo in the order of m_products. The product is
    // copied, so the choice outlives a reload of the list.
    connect(m_productCombo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_products.size()) m_product = m_products.at(index);
    });
    layout->addWidget(m_productCombo);

    // The quantity.
    layout->addWidget(fieldLabel(QStringLiteral("Cantidad"), column));
    m_quantity = new QLineEdit(column);
    m_quantity->setObjectName(QStringLiteral("quantity_field"));
    m_quantity->setAccessibleName(QStringLiteral("Cantidad"));
    // Only a hint for on-screen keyboards; it rejects nothing, so the text still has to be parsed.
    m_quantity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(m_quantity, &QLineEdit::returnPressed, this, [this] { submit(); });
    layout->addWidget(m_quantity);
    m_quantityError = plainLabel(QStringLiteral("Cantidad inválida"), theme.bodySmall, QStringLiteral("#E5484D"), column);
    m_quantityError->setObjectName(QStringLiteral("quantity_error"));
    // Only submit shows or hides this line, so a half-typed figure raises no error.
    m_quantityError->hide();
    layout->addWidget(m_quantityError);
    // The figure the field was read as, in the form the app shows quantities, so "1.500" is seen
    // to be one thousand five hundred before it is saved.
    m_quantityReading = plainLabel(QString(), theme.bodySmall, QStringLiteral("#4A5854"), column);
    m_quantityReading->setObjectName(QStringLiteral("quantity_reading"));
    m_quantityReading->hide();
    layout->addWidget(m_quantityReading);
    connect(m_quantity, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The same function submit uses, so the figure shown is the one that goes into the
        // request. Text it refuses, an empty field included, hides the line.
        const std::optional<double> read = parseMovementQuantity(text);
        m_quantityReading->setText(read ? QStringLiteral("Se guardará: ") + Formatters::quantity(*read) : QString());
        m_quantityReading->setVisible(read.has_value());
    });

    // The cause.
    layout->addWidget(fieldLabel(QStringLiteral("Causa"), column));
    m_causeCombo = new QComboBox(column);
    m_causeCombo->setObjectName(QStringLiteral("cause_combo"));
    passWheelUnlessFocused(m_causeCombo);
    m_causeCombo->setAccessibleName(QStringLiteral("Causa"));
    // The list is looked up for the type in force at the moment of the choice. selectType refills
    // the combo whenever it sets the type, so the index and the list agree.
    connect(m_causeCombo, &QComboBox::activated, this, [this](int index) {
        const QList<InventoryMovementCause> causes = inventoryMovementCausesFor(m_type);
        if (index >= 0 && index < causes.size()) m_cause = causes.at(index);
    });
    layout->addWidget(m_causeCombo);

    // The reference.
    layout->addWidget(fieldLabel(QStringLiteral("Referencia (opcional)"), column));
    m_reference = new QLineEdit(column);
    m_reference->setObjectName(QStringLiteral("reference_field"));
    m_reference->setAccessibleName(QStringLiteral("Referencia (opcional)"));
    // The longest reference the back office keeps.
    m_reference->setMaxLength(kMovementReferenceMaxLength);
    m_reference->setPlaceholderText(QStringLiteral("Factura, remito, etc."));
    connect(m_reference, &QLineEdit::returnPressed, this, [this] { submit(); });
    layout->addWidget(m_reference);

    layout->addSpacing(8);
    m_saveButton = new QPushButton(QIcon(AppIcons::pixmap(QStringLiteral("save"), Qt::white, 20)), kSaveText, column);
    m_saveButton->setObjectName(QStringLiteral("save_button"));
    // Makes Enter click the button when it has the focus, as Space does.
    m_saveButton->setAutoDefault(true);
    m_saveButton->setMinimumHeight(48);
    m_saveButton->setCursor(Qt::PointingHandCursor);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { submit(); });
    layout->addWidget(m_saveButton);

    // The scroll area takes ownership of the form here. Qt wants the form's layout in place before
    // this call, so it comes after the fields are added.
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    // Each call puts its second widget right after its first, so the pairs must be chained in this
    // order for Tab to follow the form from top to bottom.
    setTabOrder(m_entryButton, m_exitButton);
    setTabOrder(m_exitButton, m_productCombo);
    setTabOrder(m_productCombo, m_quantity);
    setTabOrder(m_quantity, m_causeCombo);
    setTabOrder(m_causeCombo, m_reference);
    setTabOrder(m_reference, m_saveButton);
}

// Looks for the router at each show until one is found; closePage needs it when no close callback
// was given.
void InventoryMovementCreatePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_router)
        if (auto *app = LirvaneApp::of(this)) m_router = app->router();
    // A page can be shown more than once, for example after being hidden. The flag gives the first
    // button the focus only the first time, so a later show does not take it from the field in
    // use.
    if (!m_started) {
        m_started = true;
        m_entryButton->setFocus();
    }
}

// Receives Enter only when the focused child has left the key unhandled, and then submits if that
// child is the save button. Other keys go on to QWidget.
void InventoryMovementCreatePage::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_saveButton->hasFocus()) {
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A close callback wins over the router. With nothing to pop, as when this page is the first on
// the stack, the movement list is opened instead. With neither a callback nor a router, the call
// does nothing.
void InventoryMovementCreatePage::closePage() {
    if (m_deps.close) {
        m_deps.close();
    } else if (m_router) {
        if (m_router->canPop()) {
            m_router->pop();
        } else {
            m_router->go(QStringLiteral("/inventory-movements"));
        }
    }
}

// Lists the local catalogue before the pull, so the user can start filling in the form without
// waiting for the network. The first loadProducts needs no try here because it catches the errors
// of its own read.
QCoro::Task<> InventoryMovementCreatePage::bootstrap() {
    QPointer<InventoryMovementCreatePage> self(this);
    co_await loadProducts();
    if (!self) co_return;
    // Set after the first read, so the notice of the pull follows the loading bar and does not
    // appear beside it.
    m_refreshing = true;
    render();
    // The copy lives in the coroutine frame, so the callable and what it captures last through the
    // wait even if the page and its m_deps are destroyed.
    auto pull = m_deps.lightPull;
    try {
        co_await pull();
        if (!self) co_return;
        co_await loadProducts();
    } catch (...) {
        // The light pull and the second read report nothing: the local catalogue stays.
    }
    if (!self) co_return;
    // Reached after a failed pull too, so the notice cannot stay on screen.
    m_refreshing = false;
    render();
}

// bootstrap calls this twice. Both outcomes clear m_productsLoading and nothing here sets it
// again, so the second read does not bring back the loading bar or hide the combo while it runs.
QCoro::Task<> InventoryMovementCreatePage::loadProducts() {
    QPointer<InventoryMovementCreatePage> self(this);
    auto catalog = m_deps.catalog;
    try {
        const QList<Product> all = co_await catalog->getProducts(false);
        if (!self) co_return;
        QList<Product> forSale;
        for (const Product &product : all)
            if (product.isForSale) forSale.append(product);
        // The combo's indexes point into m_products, so a new list must be followed by
        // renderProducts, as it is below.
        m_products = std::move(forSale);
        m_productsLoading = false;
        m_productsError.reset();
    } catch (...) {
        // The read can also fail after the page has gone, so this check comes before any member is
        // written.
        if (!self) co_return;
        m_productsLoading = false;
        m_productsError = describeError(std::current_exception());
    }
    renderProducts();
}

// Shows one of four states, tested in this order: loading, error, empty list, combo. Loading must
// come first, because the list is still empty then and would be announced as an empty catalogue.
void InventoryMovementCreatePage::renderProducts() {
    m_productsBar->setVisible(m_productsLoading);
    if (m_productsLoading) {
        m_productsMessage->hide();
        m_productCombo->hide();
        return;
    }
    if (m_productsError) {
        m_productsMessage->setText(QStringLiteral("No se pudieron cargar los productos. ") + *m_productsError);
        m_productsMessage->setStyleSheet(QStringLiteral("color: #E5484D; background: transparent;"));
        m_productsMessage->show();
        m_productCombo->hide();
        return;
    }
    if (m_products.isEmpty()) {
        m_productsMessage->setText(QStringLiteral("No hay productos en el catálogo de esta organización."));
        m_productsMessage->setStyleSheet(QStringLiteral("color: #4A5854; background: transparent;"));
        m_productsMessage->show();
        m_productCombo->hide();
        return;
    }
    m_productsMessage->hide();
    // Clearing and filling move the current index; blocked signals keep those steps from looking
    // like changes of choice. The block ends with the function.
    const QSignalBlocker quiet(m_productCombo);
    m_productCombo->clear();
    // -1 means no selection. QComboBox selects the first item added to an empty list, which would
    // show a product that was never stored in m_product, so the index is set explicitly after the
    // loop.
    int current = -1;
    for (int i = 0; i < m_products.size(); ++i) {
        const Product &product = m_products.at(i);
        // A product without a price is listed with a price of 0.
        m_productCombo->addItem(product.name + QStringLiteral(" · ") + Formatters::currency(product.price.value_or(0)),
                                product.id);
        // Compared by id, because after the pull the same product may be at another index or have
        // a new name or price.
        if (m_product && m_product->id == product.id) current = i;
    }
    // The chosen product shows only while the list still holds it.
    m_productCombo->setCurrentIndex(current);
    m_productCombo->show();
}

// Refills the combo for the current type and selects m_cause again. For an exit with
// supplierReturn chosen the index is 2; with no cause chosen nothing matches and -1 leaves the
// combo blank, so the user has to pick one.
void InventoryMovementCreatePage::renderCauses() {
    const QSignalBlocker quiet(m_causeCombo);
    m_causeCombo->clear();
    const QList<InventoryMovementCause> causes = inventoryMovementCausesFor(m_type);
    int current = -1;
    for (int i = 0; i < causes.size(); ++i) {
        m_causeCombo->addItem(InventoryMovementCauseX::label(causes.at(i)));
        if (m_cause == causes.at(i)) current = i;
    }
    m_causeCombo->setCurrentIndex(current);
}

// The cause is dropped because it belongs to the old type: purchase, kept from an entry, would
// otherwise go out with an exit. Both members must be set before render, which reads them to fill
// the combo. The product and the quantity stay.
void InventoryMovementCreatePage::selectType(InventoryMovementType type) {
    m_type = type;
    m_cause.reset();
    render();
}

// Redraws the page from its members and changes none of them, so it can be called after any change
// of state once build has run. It leaves the quantity and reference fields alone, so typed text
// survives the redraws of bootstrap and of a failed save.
void InventoryMovementCreatePage::render() {
    m_refreshNotice->setVisible(m_refreshing);
    m_entryButton->setChecked(m_type == InventoryMovementType::entry);
    m_exitButton->setChecked(m_type == InventoryMovementType::exit);
    renderProducts();
    renderCauses();
    m_saveButton->setEnabled(!m_saving);
    m_saveButton->setText(m_saving ? kSavingText : kSaveText);
}

// Checks the quantity, the product, the cause and the ids in turn; the first failure ends the
// attempt with its message and nothing is queued. The save button and Enter in either text field
// lead here, so the m_saving test keeps a second call from recording the movement twice while
// create waits.
QCoro::Task<> InventoryMovementCreatePage::submit() {
    if (m_saving) co_return;
    // What the back office would refuse at every attempt (a sign, an exponent, more than its cap)
    // is refused here, never queued.
    const std::optional<double> quantity = parseMovementQuantity(m_quantity->text());
    // Read again for the refusal: a figure that is too large gets its own message, while zero or
    // unreadable text gets the general one.
    const amount_input::Refusal refusal = amount_input::readQuantity(m_quantity->text()).refusal;
    m_quantityError->setText(refusal == amount_input::Refusal::tooLarge ? amount_input::quantityMessage(refusal)
                                                                        : QStringLiteral("Cantidad inválida"));
    // Also hides the error of an earlier attempt once the quantity is usable.
    m_quantityError->setVisible(!quantity);
    if (!quantity) co_return;
    if (!m_product) {
        showBrenmoSnackbar(this, QStringLiteral("Elegí un producto."), SnackbarType::warning);
        co_return;
    }
    if (!m_cause) {
        showBrenmoSnackbar(this, QStringLiteral("Elegí una causa."), SnackbarType::warning);
        co_return;
    }
    bool productOk = false;
    bool storeOk = false;
    // The ids are text here, but the request needs 64-bit integers: "42" passes, while empty text
    // or a UUID clears the flag and stops the save.
    const qint64 productId = m_product->id.trimmed().toLongLong(&productOk);
    const qint64 storeId = m_store.id.trimmed().toLongLong(&storeOk);
    if (!productOk || !storeOk) {
        showBrenmoSnackbar(this, QStringLiteral("Producto o tienda inválidos."), SnackbarType::error);
        co_return;
    }
    // Set only after the last check, so no early return above can leave the button disabled. The
    // render that follows disables it before the wait.
    m_saving = true;
    render();

    // The form has no field for the supplier or the recording time, so both stay unset in the
    // request.
    CreateInventoryMovementRequest request;
    request.productId = productId;
    request.locationId = storeId;
    request.type = m_type;
    request.quantity = *quantity;
    request.reason = *m_cause;
    const QString reference = m_reference->text().trimmed();
    // A reference of spaces alone stays unset and does not become an empty text.
    if (!reference.isEmpty()) request.referenceDocument = reference;

    // What the save needs during or after the wait is copied out of the page first, since the user
    // may leave while create runs.
    QPointer<InventoryMovementCreatePage> self(this);
    auto repository = m_deps.repository;
    auto bloc = m_bloc;
    const QString productName = m_product->name;
    const std::optional<QString> storeName = m_store.name;
    std::optional<QString> failure;
    try {
        const CreateInventoryMovementOutcome outcome = co_await repository->create(request, storeName, productName);
        if (!self) co_return;
        // Passes on the movement that create returned, with the id it was given. A page opened
        // without a bloc skips this step.
        if (bloc) bloc->add(InventoryMovementInserted{outcome.movement});
        // Shown in the window, which stays when this screen closes.
        showBrenmoSnackbar(window(), QStringLiteral("Movimiento guardado. Se sincronizará cuando vuelva la red."),
                           SnackbarType::success);
        // Cleared before closePage, which may lead to the page being destroyed; no member is
        // touched after that call.
        m_saving = false;
        closePage();
        co_return;
    } catch (...) {
        // Only the text is kept here; it is shown after the check below, once the page is known to
        // exist.
        failure = describeError(std::current_exception());
    }
    if (!self) co_return;
    showBrenmoSnackbar(this, QStringLiteral("No se pudo registrar el movimiento: ") + failure.value_or(QString()),
                       SnackbarType::error);
    // Must be cleared before render, which reads it to enable the button again. The input is still
    // in place, so the user can retry at once.
    m_saving = false;
    render();
}
