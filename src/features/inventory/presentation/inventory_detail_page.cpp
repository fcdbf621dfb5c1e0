/*
 * Shows one stock record, found by its id, as a page of cards. The constructor builds the frame
 * once and starts a load; each load ends in a render, which puts the loading view, an error or a
 * newly built body into that frame. The name of the open-bag child product may need a second read,
 * which runs on its own and later fills in one label of the body already shown. Both reads are
 * coroutines that can outlast the page or be overtaken, so each one checks a guarded pointer and a
 * generation number before it touches the page.
 */
#include "features/inventory/presentation/inventory_detail_page.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/database/daos/product_dao.h"
#include "core/di/service_locator.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_format.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/detail_page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Detalle de inventario");
const QString kNotFound = QStringLiteral("No se encontró el registro");
const QString kDetailLoadFailed = QStringLiteral("No se pudo cargar el inventario");
// The two colours recur further down in other notations: #0F766E is also 0x0F766E and
// rgba(15,118,110), and #E5484D is also 0xE5484D and rgba(229,72,77). Change them together, or
// icons and tints stop matching the text.
const QString kTeal = QStringLiteral("#0F766E");
const QString kRed = QStringLiteral("#E5484D");

using inventoryformat::shortQuantity;

// Absent, empty and blank text all give an empty string, so callers need a single isEmpty test.
QString trimmedOrEmpty(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// A figure of the stock card: its caption over the number.
QWidget *figure(const char *key, const QString &caption, const QString &value, const QString &color, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = detailparts::plainLabel(caption, AppTypography::textTheme().bodySmall, QStringLiteral("#8A9590"), box);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    auto *number = detailparts::plainLabel(value, AppTypography::amountLarge().withWeight(700), color, box);
    // The key becomes the object name, by which a style sheet or findChild can reach the number;
    // the caption has none.
    number->setObjectName(QLatin1String(key));
    number->setAlignment(Qt::AlignHCenter);
    layout->addWidget(number);
    return box;
}

}  // namespace

InventoryDetailPage::InventoryDetailPage(const QString &id, QWidget *parent) : InventoryDetailPage(id, Deps{}, parent) {}

InventoryDetailPage::InventoryDetailPage(const QString &id, Deps deps, QWidget *parent)
    : QWidget(parent), m_id(id), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("inventory_detail_page"));
    setProperty("role", "page");
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Only a repository that was not passed in comes from the service locator. The product DAO is
    // left until a name has to be looked up.
    if (!m_deps.repository) m_deps.repository = sl.get<InventoryRepository>();
    // The frame must exist before the load starts, because load renders into it before its first
    // wait.
    build();
    load();
}

void InventoryDetailPage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The callback captures the page, which is sound because the frame is the page's child and is
    // destroyed with it.
    m_frame = new DetailPageFrame(kTitle, QStringLiteral("/inventory"), [this] { reload(); },
                                  new BrenmoLoading(QStringLiteral("Cargando...")), this);
    outer->addWidget(m_frame);
}

void InventoryDetailPage::reload() {
    // A reload asked for while a read is running is ignored, not queued.
    if (m_loading) return;
    load();
}

QCoro::Task<> InventoryDetailPage::load() {
    // Each load takes its own number, and only the holder of the latest one may write its result.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_error.reset();
    render();
    QPointer<InventoryDetailPage> self(this);
    // Repository and id are held in locals, so the read does not depend on the page's members
    // while it waits.
    auto repository = m_deps.repository;
    const QString id = m_id;
    std::optional<InventoryItem> item;
    bool failed = false;
    try {
        item = co_await repository->getInventoryById(id);
    } catch (...) {
        // Only a local flag is set here: the page may already be gone, so its error field must
        // wait for the check below.
        failed = true;
    }
    // The page may have gone, or a newer load started, while this one waited.
    if (!self || generation != m_loadGeneration) co_return;
    // Cleared before the render, which would otherwise show the loading view again.
    m_loading = false;
    if (failed) {
        m_error = kDetailLoadFailed;
    } else if (!item) {
        m_error = kNotFound;
    } else {
        // An earlier item is replaced only on success. After a failed reload it stays in the
        // field, but the error hides it.
        m_item = std::move(item);
    }
    render();
}

void InventoryDetailPage::render() {
    // The order matters: loading wins over an error, and an error wins over an item kept from an
    // earlier load.
    if (m_loading) {
        m_frame->showLoading();
    } else if (m_error || !m_item) {
        m_frame->showError(m_error.value_or(kNotFound));
    } else {
        // Runs before the body is built, because the open-bag text reads the child name.
        resolveChildName(*m_item);
        m_frame->showBody(buildBody(*m_item));
    }
}

void InventoryDetailPage::resolveChildName(const InventoryItem &item) {
    const std::pair<QString, QString> key{item.id, trimmedOrEmpty(item.displayOpenBagChildProductId)};
    // The same record with the same child product keeps the name it has, so a reload neither
    // blanks it nor starts another lookup.
    if (m_childKey == key) return;
    m_childKey = key;
    // Bumped even when the name comes with the item, so that a lookup still running for the
    // previous pair cannot overwrite it.
    const quint64 generation = ++m_childGeneration;
    const QString given = trimmedOrEmpty(item.displayOpenBagChildProductName);
    if (!given.isEmpty()) {
        m_childName = given;
        return;
    }
    m_childName.reset();
    // Without a child product id there is nothing to look up, and the name stays unset.
    if (!key.second.isEmpty()) lookUpChildName(key.second, generation);
}

// The id is taken by value because the caller's string is gone once this coroutine first waits.
QCoro::Task<> InventoryDetailPage::lookUpChildName(QString productId, quint64 generation) {
    QPointer<InventoryDetailPage> self(this);
    if (!m_deps.products) m_deps.products = sl.get<ProductDao>();
    auto products = m_deps.products;
    std::optional<QString> name;
    try {
        const std::optional<Product> product = co_await products->getById(productId);
        if (product) name = product->name;
    } catch (...) {
        // Not known: the fraction shows without a name.
    }
    if (!self || generation != m_childGeneration) co_return;
    m_childName = name;
    // The label exists only while a body with an open-bag row is shown. If the name arrives before
    // that body is built, buildBody picks it up instead.
    if (m_openBagValue) m_openBagValue->setText(openBagText());
}

// Joins the approximate quantity and the child name: a quantity formatted as "3" with the name
// "Arroz" gives "~3 · Arroz", and "~3" while the name is unknown. Without a quantity the text is
// empty.
QString InventoryDetailPage::openBagText() const {
    if (!m_item || !m_item->displayOpenBagInChildSaleUnits) return QString();
    QString text = QLatin1Char('~') + shortQuantity(*m_item->displayOpenBagInChildSaleUnits);
    const QString name = m_childName.value_or(QString()).trimmed();
    if (!name.isEmpty()) text += QStringLiteral(" · ") + name;
    return text;
}

QWidget *InventoryDetailPage::buildBody(const InventoryItem &item) {
    const TextTheme theme = AppTypography::textTheme();
    QVBoxLayout *layout = nullptr;
    QWidget *body = detailparts::bodyColumn("inventory_detail_body", &layout);
    // The cards take as parent the widget that holds the layout, which need not be the body
    // returned.
    QWidget *column = layout->parentWidget();

    // Header: the product, and the store under it.
    auto *header = new QWidget(column);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(14);
    auto *square = new QLabel(header);
    square->setFixedSize(52, 52);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor(0x0F766E), 28));
    square->setStyleSheet(QStringLiteral("background: rgba(15,118,110,0.12); border-radius: 14px;"));
    headerLayout->addWidget(square, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    auto *product = detailparts::plainLabel(item.productName ? *item.productName : QStringLiteral("Producto"),
                               theme.headlineSmall.withWeight(700), QStringLiteral("#0F1F1A"), header);
    product->setObjectName(QStringLiteral("product_name"));
    product->setWordWrap(true);
    names->addWidget(product);
    // A name that is not blank is also present, so the dereference below is valid.
    if (!trimmedOrEmpty(item.locationName).isEmpty()) {
        auto *storeRow = new QHBoxLayout;
        storeRow->setSpacing(6);
        auto *icon = new QLabel(header);
        icon->setPixmap(AppIcons::pixmap(AppIcon::storefront, QColor(0x8A9590), 16));
        storeRow->addWidget(icon);
        auto *store = detailparts::plainLabel(*item.locationName, theme.bodyMedium, QStringLiteral("#4A5854"), header);
        store->setObjectName(QStringLiteral("store_name"));
        storeRow->addWidget(store, 1);
        names->addLayout(storeRow);
    }
    headerLayout->addLayout(names, 1);
    layout->addWidget(header);

    // Stock against its minimum.
    const bool low = item.currentStock < item.minimumStock;
    QVBoxLayout *stockLayout = nullptr;
    QFrame *stock = detailparts::card("stock_card", QStringLiteral("Stock"), column, &stockLayout);
    auto *figures = new QHBoxLayout;
    figures->addWidget(figure("stock_value", QStringLiteral("En esta fila"), shortQuantity(item.currentStock),
                              low ? kRed : kTeal, stock),
                       1);
    auto *divider = new QFrame(stock);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: #E1E5E2;"));
    figures->addWidget(divider);
    figures->addWidget(figure("minimum_value", QStringLiteral("Mínimo"), shortQuantity(item.minimumStock),
                              QStringLiteral("#0F1F1A"), stock),
                       1);
    stockLayout->addLayout(figures);
    if (low) {
        auto *notice = new QFrame(stock);
        notice->setObjectName(QStringLiteral("low_stock_notice"));
        notice->setStyleSheet(QStringLiteral("QFrame#low_stock_notice { background: rgba(229,72,77,0.10);"
                                             " border-radius: 10px; border: none; }"));
        auto *noticeLayout = new QHBoxLayout(notice);
        noticeLayout->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel(notice);
        icon->setPixmap(AppIcons::pixmap(AppIcon::warning, QColor(0xE5484D), 18));
        noticeLayout->addWidget(icon);
        auto *text = detailparts::plainLabel(QStringLiteral("Stock por debajo del mínimo"), theme.bodyMedium.withWeight(600), kRed, notice);
        text->setObjectName(QStringLiteral("low_stock_text"));
        noticeLayout->addWidget(text, 1);
        stockLayout->addWidget(notice);
    }
    layout->addWidget(stock);

    // The open-bag breakdown, when the server worked one out.
    m_openBagValue.clear();
    // Either quantity opens the card; a child product id alone does not.
    if (item.displayWholeParentUnits || item.displayOpenBagInChildSaleUnits) {
        QVBoxLayout *breakdownLayout = nullptr;
        QFrame *breakdown =
            detailparts::card("breakdown_card", QStringLiteral("Desglose en ubicación"), column, &breakdownLayout);
        detailparts::InfoRows rows(breakdownLayout, breakdown);
        // Trimming drops the space left when there is no unit: "4" and "kg" give "4 kg", "4" alone
        // gives "4".
        if (item.displayWholeParentUnits)
            rows.add("whole_units", QStringLiteral("Unidad padre (agregado)"),
                     (shortQuantity(*item.displayWholeParentUnits) + QLatin1Char(' ') + item.unitOfMeasure.value_or(QString()))
                         .trimmed());
        // The label is kept so that lookUpChildName can rewrite its text without rebuilding the
        // body.
        if (item.displayOpenBagInChildSaleUnits)
            m_openBagValue = rows.add("open_bag", QStringLiteral("Fracción (unid. venta hijo)"), openBagText());
        if (!trimmedOrEmpty(item.displayOpenBagChildProductId).isEmpty())
            rows.add("child_id", QStringLiteral("Id producto hijo"), *item.displayOpenBagChildProductId);
        auto *note = detailparts::plainLabel(QStringLiteral("Si hay varias filas del mismo producto en la misma tienda, estos valores "
                                               "son el total agregado (no se suman entre filas en pantalla)."),
                                theme.bodySmall, QStringLiteral("#8A9590"), breakdown);
        note->setObjectName(QStringLiteral("breakdown_note"));
        note->setWordWrap(true);
        breakdownLayout->addWidget(note);
        layout->addWidget(breakdown);
    }

    // The row's data.
    QVBoxLayout *dataLayout = nullptr;
    QFrame *data = detailparts::card("data_card", QStringLiteral("Datos"), column, &dataLayout);
    detailparts::InfoRows rows(dataLayout, data);
    rows.add("unit", QStringLiteral("Unidad"), item.unitOfMeasure.value_or(QStringLiteral("—")));
    // A missing product id leaves the row out, whereas a missing unit shows a dash.
    if (item.productId) rows.add("product_id", QStringLiteral("Id producto"), *item.productId);
    // As stored, without a change of time zone.
    QString updated = QStringLiteral("—");
    // A record without an update time shows its creation time under the same caption, and a dash
    // if it has neither.
    if (item.updatedAt) {
        updated = Formatters::dateTime(*item.updatedAt);
    } else if (item.createdAt) {
        updated = Formatters::dateTime(*item.createdAt);
    }
    rows.add("updated", QStringLiteral("Actualizado"), updated);
    layout->addWidget(data);
    // Takes up the spare height, so the cards stay together at the top.
    layout->addStretch(1);
    return body;
}
