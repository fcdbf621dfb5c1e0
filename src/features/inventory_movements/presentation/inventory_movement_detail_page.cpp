/*
 * Loads one movement by id and lays it out as a header and cards. load() is a coroutine that sets
 * the loading, error and movement fields, then calls render(), which turns them into one of the
 * frame's three views: spinner, error or a newly built body. The constructor starts the first
 * load, and the frame's reload callback comes back through reload(). A load that resumes after the
 * page is gone, or after a newer load began, stops before it touches the page.
 */
#include "features/inventory_movements/presentation/inventory_movement_detail_page.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/di/service_locator.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/detail_page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kMovementTitle = QStringLiteral("Detalle de movimiento");
// Stands for an answer that came back empty, while kLoadFailed below stands for a repository call
// that threw.
const QString kMovementNotFound = QStringLiteral("No se encontró el movimiento");
const QString kLoadFailed = QStringLiteral("No se pudo cargar el movimiento");


// A missing value becomes a dash, so a movement with just one of its two stock figures still gets
// a readable row, such as "— → 12".
QString stockText(const std::optional<double> &value) {
    return value ? Formatters::quantity(*value) : QStringLiteral("—");
}

// Built without a parent, since it is made as a constructor argument for the frame before the
// frame exists.
QWidget *centredSpinner() {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("movement_loading"));
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(new BrenmoSpinner(32, 3, QColor::fromRgba(AppTheme::kPrimary), view), 0, Qt::AlignCenter);
    return view;
}

}  // namespace

// The null repository makes the main constructor take the registered one from the service locator.
InventoryMovementDetailPage::InventoryMovementDetailPage(const QString &movementId, QWidget *parent)
    : InventoryMovementDetailPage(movementId, nullptr, parent) {}

// The frame has to exist before load() is called: load() runs straight away up to its first wait
// and calls render() on the way, which uses m_frame.
InventoryMovementDetailPage::InventoryMovementDetailPage(const QString &movementId,
                                                         std::shared_ptr<InventoryMovementsRepository> repository,
                                                         QWidget *parent)
    : QWidget(parent),
      m_movementId(movementId),
      m_repository(repository ? std::move(repository) : sl.get<InventoryMovementsRepository>()) {
    setObjectName(QStringLiteral("inventory_movement_detail_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new DetailPageFrame(kMovementTitle, QStringLiteral("/inventory-movements"), [this] { reload(); }, centredSpinner(),
                                  this);
    outer->addWidget(m_frame);
    load();
}

// Ignored while a load is running, so pressing refresh repeatedly does not pile up requests.
void InventoryMovementDetailPage::reload() {
    if (m_loading) return;
    load();
}

// Runs one load from start to finish. The caller drops the returned task and the coroutine carries
// on by itself, so failures are caught here and turned into m_error instead of reaching the
// caller.
QCoro::Task<> InventoryMovementDetailPage::load() {
    // Each load takes its own number. If another load starts during the wait, the numbers differ
    // and the older answer is dropped.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // The old error goes, but m_movement stays untouched until a new one has arrived.
    m_error.reset();
    render();
    // The page can be destroyed during the wait. The weak pointer reveals that afterwards, and the
    // repository and id are copied into locals so that the call does not depend on the page's
    // members.
    QPointer<InventoryMovementDetailPage> self(this);
    auto repository = m_repository;
    const QString id = m_movementId;
    std::optional<InventoryMovement> movement;
    bool failed = false;
    try {
        movement = co_await repository->loadMovementDetail(id);
    } catch (...) {
        // A flag is enough here: success and failure then pass through the same check below before
        // any member is written.
        failed = true;
    }
    // The pointer is tested first because reading m_loadGeneration already needs a living page.
    if (!self || generation != m_loadGeneration) co_return;
    m_loading = false;
    // Three outcomes: a throw gives the load error, an empty result gives "not found", and a
    // movement replaces the one held. m_loading is already false, so the render() that follows
    // leaves the spinner.
    if (failed) {
        m_error = kLoadFailed;
    } else if (!movement) {
        m_error = kMovementNotFound;
    } else {
        m_movement = std::move(movement);
    }
    render();
}

// The order of the tests matters: loading hides everything else, and an error wins over a movement
// kept from an earlier load. With neither error nor movement the text falls back to "not found".
void InventoryMovementDetailPage::render() {
    if (m_loading) {
        m_frame->showLoading();
    } else if (m_error || !m_movement) {
        m_frame->showError(m_error.value_or(kMovementNotFound));
    } else {
        m_frame->showBody(buildBody(*m_movement));
    }
}

// Builds the whole body from the movement alone, top to bottom: header, local notice if there is
// one, quantity, data. Nothing is updated in place; the next successful load builds another body.
QWidget *InventoryMovementDetailPage::buildBody(const InventoryMovement &movement) {
    const TextTheme theme = AppTypography::textTheme();
    // An adjustment that raised the stock reads as an entry does.
    const bool entry = movement.raisesStock();
    // One flag decides colour, arrow and sign, so the three agree: green, down arrow and plus when
    // the stock rises; red, up arrow and minus otherwise.
    const QColor colour(entry ? 0x22A06B : 0xE5484D);
    QVBoxLayout *layout = nullptr;
    // bodyColumn() hands the layout back through the pointer. The sections are parented to the
    // widget that owns this layout, while the function returns the body around it.
    QWidget *body = detailparts::bodyColumn("movement_detail_body", &layout);
    QWidget *column = layout->parentWidget();

    // Header: the arrow in the movement's colour, the product, the type and cause.
    auto *header = new QWidget(column);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(14);
    auto *square = new QLabel(header);
    square->setObjectName(QStringLiteral("type_badge"));
    square->setFixedSize(52, 52);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(AppIcons::pixmap(entry ? AppIcon::arrowDownward : AppIcon::arrowUpward, colour, 28));
    // The badge background is the movement's colour at 12% opacity; 0x22A06B becomes
    // rgba(34,160,107,0.12).
    square->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,0.12); border-radius: 14px;")
                              .arg(colour.red())
                              .arg(colour.green())
                              .arg(colour.blue()));
    headerLayout->addWidget(square, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    auto *product = detailparts::plainLabel(movement.productName.isEmpty() ? QStringLiteral("Producto") : movement.productName,
                               theme.headlineSmall.withWeight(700), QStringLiteral("#0F1F1A"), header);
    product->setObjectName(QStringLiteral("product_name"));
    product->setWordWrap(true);
    names->addWidget(product);
    // The cause is optional. Without one the line is the type's label alone, with no trailing
    // separator.
    QString kind = InventoryMovementTypeX::label(movement.type);
    if (movement.cause) kind += QStringLiteral(" · ") + InventoryMovementCauseX::label(*movement.cause);
    auto *kindLabel = detailparts::plainLabel(kind, theme.bodyMedium, QStringLiteral("#4A5854"), header);
    kindLabel->setObjectName(QStringLiteral("movement_kind"));
    names->addWidget(kindLabel);
    headerLayout->addLayout(names, 1);
    layout->addWidget(header);

    if (movement.isLocalPending) {
        auto *notice = new QFrame(column);
        notice->setObjectName(QStringLiteral("local_notice"));
        // The rule names the object because QLabel derives from QFrame: a plain QFrame rule would
        // draw the border around the icon and text as well.
        notice->setStyleSheet(QStringLiteral("QFrame#local_notice { background: #FFF4E6; border: 1px solid #D97706;"
                                             " border-radius: 12px; }"));
        auto *noticeLayout = new QHBoxLayout(notice);
        noticeLayout->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel(notice);
        icon->setPixmap(AppIcons::pixmap(QStringLiteral("cloud_off"), QColor(0xD97706), 18));
        icon->setStyleSheet(QStringLiteral("border: none;"));
        noticeLayout->addWidget(icon);
        // A refused movement says why the server would not take it.
        const QString noticeText = movement.refusal
                                       ? QStringLiteral("Rechazado por el servidor: ") + *movement.refusal
                                       : QStringLiteral("Referencia local hasta sincronizar con el servidor.");
        auto *text = detailparts::plainLabel(noticeText, theme.bodyMedium,
                                QStringLiteral("#D97706"), notice);
        text->setObjectName(QStringLiteral("local_notice_text"));
        text->setWordWrap(true);
        noticeLayout->addWidget(text, 1);
        layout->addWidget(notice);
    }

    // The quantity, with the stock before and after when the server gave them.
    QVBoxLayout *quantityLayout = nullptr;
    QFrame *quantityCard = detailparts::card("quantity_card", QStringLiteral("Cantidad"), column, &quantityLayout);
    // The sign is put in front here, from the entry flag, and the number comes from changeSize().
    // A change of 3 that lowers the stock reads as a minus sign followed by 3.
    auto *quantity = detailparts::plainLabel((entry ? QStringLiteral("+") : QStringLiteral("\u2212")) +
                                    Formatters::quantity(movement.changeSize()),
                                AppTypography::amountLarge().withWeight(700), colour.name(), quantityCard);
    quantity->setObjectName(QStringLiteral("quantity_value"));
    quantityLayout->addWidget(quantity);
    // One known figure is enough for the row; stockText() fills in the other. With neither, the
    // card holds the quantity alone.
    if (movement.previousStock || movement.newStock) {
        detailparts::InfoRows rows(quantityLayout, quantityCard);
        rows.add("stock_change", QStringLiteral("Stock antes → después"),
                 stockText(movement.previousStock) + QStringLiteral(" → ") + stockText(movement.newStock));
    }
    layout->addWidget(quantityCard);

    QVBoxLayout *dataLayout = nullptr;
    QFrame *data = detailparts::card("data_card", QStringLiteral("Datos"), column, &dataLayout);
    detailparts::InfoRows rows(dataLayout, data);
    rows.add("location", QStringLiteral("Ubicación"), movement.locationName.value_or(QStringLiteral("—")));
    rows.add("location_id", QStringLiteral("Id ubicación"), QString::number(movement.locationId));
    rows.add("product_id", QStringLiteral("Id producto"), QString::number(movement.productId));
    // Trimmed before the test, so a reference made of spaces gets no row, just like a missing one.
    const QString reference = movement.referenceDocument.value_or(QString()).trimmed();
    if (!reference.isEmpty()) rows.add("reference", QStringLiteral("Referencia"), reference);
    // The time is converted to the machine's local time zone for display; a movement without a
    // time keeps the row, with a dash.
    rows.add("date", QStringLiteral("Fecha"),
             movement.createdAt ? Formatters::dateTime(movement.createdAt->toLocalTime()) : QStringLiteral("—"));
    rows.add("movement_id", QStringLiteral("Id movimiento"), movement.id);
    layout->addWidget(data);
    // Takes the spare height, so the cards stay together at the top of a tall window.
    layout->addStretch(1);
    return body;
}
