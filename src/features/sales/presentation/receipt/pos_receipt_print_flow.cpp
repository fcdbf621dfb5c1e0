/*
 * Takes a receipt from a widget on screen to a printed page and a closing message. The main
 * coroutine asks the transport whether a printer is available, gathers the business header, the
 * returned amounts and the currency decimals into one meta object, prints once and turns the
 * outcome into a message. The page can go away during a wait, so the widget is held weakly and
 * checked again before the flow goes on. Failures while reading optional data leave that data out.
 * A failed print leaves a message whose action prints the same sale and meta again by a shorter
 * path.
 */
#include "features/sales/presentation/receipt/pos_receipt_print_flow.h"

#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/database/daos/currency_dao.h"
#include "core/di/service_locator.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/settings/data/settings_repository.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/printer_exceptions.h"
#include "services/printing/receipt_print_transport.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPrinterSettingsRoute = QStringLiteral("/settings/bluetooth-printer");
const QString kPrinted = QStringLiteral("Comprobante impreso ✓");
// How long, in milliseconds, the plain messages of a failed retry are asked to stay; 4000 is four
// seconds.
constexpr int kRetryFailureMs = 4000;

// Carries the result of one attempt as a value, so that the first print and the retry each pick
// their message with a switch instead of repeating the catch chain. A new outcome counts as
// printed until a catch block says otherwise.
struct PrintOutcome {
    enum class Kind { printed, notConfigured, bluetoothOff, failed, other };
    Kind kind = Kind::printed;
    QString message;  // the transport's own words for `failed`
};

// Takes the sale and the meta by value because the coroutine can stay suspended after the caller's
// own objects are gone. The service lookup sits inside the try as well, so its failure also ends
// as an outcome and not as an exception.
QCoro::Task<PrintOutcome> printOnce(Sale sale, ReceiptPrintMeta meta) {
    PrintOutcome outcome;
    try {
        const std::shared_ptr<BluetoothPrinterService> service = sl.get<BluetoothPrinterService>();
        co_await service->printReceipt(std::move(sale), std::move(meta));
    } catch (const BluetoothPrinterNotConfiguredException &) {
        outcome.kind = PrintOutcome::Kind::notConfigured;
    } catch (const BluetoothDisabledException &) {
        outcome.kind = PrintOutcome::Kind::bluetoothOff;
    } catch (const BluetoothPrintFailedException &error) {
        outcome.kind = PrintOutcome::Kind::failed;
        // Kept because this text is what the user reads, after the first attempt and after a retry
        // alike.
        outcome.message = error.message();
    } catch (const std::exception &error) {
        // The text of an unexpected error goes only to the log; the outcome carries no message and
        // the callers show a fixed one.
        LOG_WARN("PosReceipt.print") << error.what();
        outcome.kind = PrintOutcome::Kind::other;
    } catch (...) {
        outcome.kind = PrintOutcome::Kind::other;
    }
    co_return outcome;
}

// The business header from the grouped settings: absent values stay absent.
std::optional<QString> textOf(const QJsonObject &group, const QString &key) {
    // A missing key reads as undefined and a JSON null as null, and both give nullopt. An empty
    // string is still a present value and is returned as it is.
    const QJsonValue value = group.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.isString()) return value.toString();
    // Other types go through QVariant, so a name stored as the number 123 becomes the text "123".
    return value.toVariant().toString();
}

// Turns a failed lookup or read into nullopt, so the caller tests one optional and needs no
// handler of its own.
QCoro::Task<std::optional<GroupedSettings>> groupedSettings() {
    std::optional<GroupedSettings> settings;
    try {
        const std::shared_ptr<SettingsRepository> repository = sl.get<SettingsRepository>();
        settings = co_await repository->getGroupedSettings();
    } catch (const std::exception &error) {
        // The receipt then prints without the business name and address.
        LOG_DEBUG("PosReceipt.settings") << error.what();
        settings.reset();
    } catch (...) {
        settings.reset();
    }
    co_return settings;
}

// What the sale's returns took back, for the receipt to mark; none for a sale without returns or
// when the returns cannot be read (the receipt then prints as the sale stands).
QCoro::Task<std::optional<ReceiptReturns>> returnsOf(Sale sale) {
    // A sale in another status gets its answer here, before the repository is looked up.
    if (sale.status != SaleStatus::confirmed && sale.status != SaleStatus::fullyReturned) co_return std::nullopt;
    // An id made only of blanks counts as no id. Registration is tested first, so running without
    // the repository gives none instead of a failed lookup.
    if (sale.id.trimmed().isEmpty() || !sl.isRegistered<SaleReturnsRepository>()) co_return std::nullopt;
    std::optional<ReceiptReturns> returned;
    try {
        const std::shared_ptr<SaleReturnsRepository> repository = sl.get<SaleReturnsRepository>();
        const SaleReturnedSoFar soFar = co_await repository->returnedSoFar(sale.id);
        // A refund within the payment tolerance counts as zero, but returned units alone are
        // enough: a line given back with 0 refunded still marks the receipt.
        if (soFar.refunded > money::kPaymentTolerance || !soFar.unitsByLine.isEmpty())
            returned = ReceiptReturns{soFar.unitsByLine, soFar.refunded};
    } catch (const std::exception &error) {
        LOG_DEBUG("PosReceipt.returns") << error.what();
    } catch (...) {
    }
    co_return returned;
}

// The grids the receipt prints on, as this device stores the currencies: the base one's for every
// base figure and each other one's (by code) for what was handed over in it. The receipt keeps its
// two decimals when they cannot be read.
QCoro::Task<> readMoneyGrids(ReceiptPrintMeta &meta) {
    // Writes into the caller's object through a reference, so the caller must keep `meta` alive
    // until this task has finished.
    if (!sl.isRegistered<CurrencyDao>()) co_return;
    try {
        const QList<QVariantMap> currencies = co_await sl.get<CurrencyDao>()->getAll();
        for (const QVariantMap &currency : currencies) {
            bool ok = false;
            const int decimals = currency.value(QStringLiteral("decimals")).toInt(&ok);
            // A row whose decimals do not read as an integer is passed over whole and affects
            // neither the base decimals nor the map.
            if (!ok) continue;
            // Held to 0 to 8, so a stored 12 becomes 8 and -1 becomes 0. If several rows are
            // marked as base, the last one decides.
            if (currency.value(QStringLiteral("is_base")).toInt() == 1) meta.moneyDecimals = std::clamp(decimals, 0, 8);
            const QString code = currency.value(QStringLiteral("code")).toString().trimmed();
            // The base currency is entered here too when it has a code.
            if (!code.isEmpty()) meta.currencyDecimals.insert(code, std::clamp(decimals, 0, 8));
        }
    } catch (const std::exception &error) {
        LOG_DEBUG("PosReceipt.grids") << error.what();
    }
}

// Starts at the widget itself, so a sheet passed in is its own answer. The nearest sheet wins, and
// a null widget gives nullptr.
BottomSheet *enclosingSheet(QWidget *widget) {
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<BottomSheet *>(w)) return sheet;
    }
    return nullptr;
}

// Opens the printer settings over the screen of `context` and waits until they are closed. A
// dialog holding `context` steps aside meanwhile, so it does not cover the settings.
QCoro::Task<> openPrinterSettings(QPointer<QWidget> context) {
    // Looked up before the sheet is hidden, so that the early return below leaves the sheet
    // visible.
    Router *router = Router::of(context);
    if (!router) {
        LOG_WARN("PosReceipt.openPrinterSettings") << "sin navegador para abrir los ajustes de impresora";
        co_return;
    }
    QPointer<BottomSheet> cover = enclosingSheet(context);
    if (cover) cover->hide();
    co_await router->push(kPrinterSettingsRoute);
    // The sheet may have been destroyed or answered while the settings were open, so it comes back
    // only if it still exists and is unfinished.
    if (cover && !cover->isFinished()) {
        cover->show();
        cover->raise();
    }
}

// Prints with the meta of the first attempt and reads neither settings, returns nor currencies
// again. Its failure messages carry no action, so the retry does not offer another one.
QCoro::Task<> retryPrint(QPointer<QWidget> context, Sale sale, ReceiptPrintMeta meta) {
    const PrintOutcome outcome = co_await printOnce(std::move(sale), std::move(meta));
    if (!posReceiptContextShown(context)) co_return;
    switch (outcome.kind) {
    case PrintOutcome::Kind::printed: showBrenmoSnackbar(context, kPrinted, SnackbarType::success); break;
    case PrintOutcome::Kind::failed: showPlainSnackbar(context, outcome.message, kRetryFailureMs); break;
    // A missing printer setup, Bluetooth turned off and any other error share one text here, while
    // the first attempt tells them apart.
    default: showPlainSnackbar(context, QStringLiteral("Error al imprimir"), kRetryFailureMs); break;
    }
}

QPushButton *sheetRow(QWidget *parent, const char *name, AppIcon icon, const QString &text) {
    auto *row = new QPushButton(AppIcons::icon(icon, QColor::fromRgba(AppTheme::kText), 24), text, parent);
    row->setObjectName(QLatin1String(name));
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    row->setAutoDefault(true);  // Enter presses the focused row
    row->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; padding: 0 20px; border: none; border-radius: 0; background: transparent;"
        " color: #0F1F1A; font-size: 15px; }"
        "QPushButton:hover { background: #F2F2F7; }"
        "QPushButton:focus { background: #E3F1EF; }"));
    return row;
}

}  // namespace

bool posReceiptContextShown(const QWidget *context) {
    // A page the router has let go (or covered) counts as gone.
    if (!context || !Router::isInCurrentPage(context)) return false;
    // The walk includes the widget itself, and one finished sheet anywhere above it is enough to
    // answer false, even if a nearer sheet is still open.
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<const BottomSheet *>(w); sheet && sheet->isFinished()) return false;
    }
    return true;
}

PrintReceiptOfferSheet::PrintReceiptOfferSheet(QWidget *host) : BottomSheetOf(host, new QFrame) {
    setObjectName(QStringLiteral("print_receipt_sheet"));
    panel()->setObjectName(QStringLiteral("print_receipt_panel"));
    panel()->setProperty("role", "bottom_sheet");
    panel()->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(0, 10, 0, 16);
    layout->setSpacing(0);

    auto *handle = new QFrame(panel());
    handle->setProperty("role", "drag_handle");
    handle->setFixedSize(40, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    const TextTheme &theme = AppTypography::textTheme();
    auto *titleBox = new QWidget(panel());
    auto *titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(20, 8, 20, 12);
    titleLayout->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("¿Imprimir comprobante?"), titleBox);
    title->setObjectName(QStringLiteral("print_sheet_title"));
    title->setFont(theme.titleMedium.font());
    auto *subtitle = new QLabel(QStringLiteral("Configura IP:9100 o puerto COM en Impresora POS."), titleBox);
    subtitle->setObjectName(QStringLiteral("print_sheet_subtitle"));
    subtitle->setFont(theme.bodyMedium.font());
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(AppTheme::kLabel).name()));
    titleLayout->addWidget(title);
    titleLayout->addWidget(subtitle);
    layout->addWidget(titleBox);

    auto *configure =
        sheetRow(panel(), "print_sheet_configure", AppIcon::printer, QStringLiteral("Configurar impresora"));
    auto *skip = sheetRow(panel(), "print_sheet_skip", AppIcon::skip, QStringLiteral("Omitir por ahora"));
    layout->addWidget(configure);
    layout->addWidget(skip);
    // Each row answers with its own constant, and the print flow compares the answer with
    // kConfigure, so these values must stay distinct.
    connect(configure, &QPushButton::clicked, this, [this] { answerWith(kConfigure); });
    connect(skip, &QPushButton::clicked, this, [this] { answerWith(kSkip); });

    present();
    configure->setFocus(Qt::PopupFocusReason);
}

QCoro::Task<> tryPrintPosReceiptAfterSale(QWidget *context, Sale sale) {
    // The raw pointer is read only here, before the first wait. Later steps go through the
    // QPointer, which turns null if the widget is deleted meanwhile.
    QPointer<QWidget> ctx(context);
    // A failure here leaves the flow: the caller decides what it means.
    const std::shared_ptr<ReceiptPrintTransport> transport = sl.get<ReceiptPrintTransport>();
    const bool available = co_await transport->isAvailable();
    if (!posReceiptContextShown(ctx)) co_return;

    if (!available) {
        // Nothing prints in this branch, not even once the printer has been configured.
        const std::optional<QString> answer = co_await showBottomSheet<PrintReceiptOfferSheet>(ctx.data());
        // A dismissed sheet gives nullopt, which differs from kConfigure, so it ends the flow just
        // as a skip does.
        if (answer != PrintReceiptOfferSheet::kConfigure || !posReceiptContextShown(ctx)) co_return;
        co_await openPrinterSettings(ctx);
        co_return;
    }

    const std::optional<GroupedSettings> settings = co_await groupedSettings();
    if (!posReceiptContextShown(ctx)) co_return;

    ReceiptPrintMeta meta;
    if (settings) {
        meta.name = textOf(settings->company, QStringLiteral("name"));
        meta.address = textOf(settings->company, QStringLiteral("address"));
    }
    // Comes from the sale itself, so it is set even when the settings could not be read.
    meta.locationName = sale.locationName;
    meta.returned = co_await returnsOf(sale);
    if (!posReceiptContextShown(ctx)) co_return;
    co_await readMoneyGrids(meta);
    if (!posReceiptContextShown(ctx)) co_return;

    // Passes copies, because the failure branches below still need the sale and the meta for the
    // retry.
    const PrintOutcome outcome = co_await printOnce(sale, meta);
    if (!posReceiptContextShown(ctx)) co_return;
    switch (outcome.kind) {
    case PrintOutcome::Kind::printed: showBrenmoSnackbar(ctx, kPrinted, SnackbarType::success); break;
    case PrintOutcome::Kind::notConfigured:
        showBrenmoSnackbar(ctx, QStringLiteral("Configura la impresora en Ajustes"), SnackbarType::warning);
        break;
    case PrintOutcome::Kind::bluetoothOff:
        showBrenmoSnackbar(ctx, QStringLiteral("Activa el Bluetooth para imprimir"), SnackbarType::error);
        break;
    // Only this outcome and `other` offer a retry. The two above name something the user has to do
    // first.
    case PrintOutcome::Kind::failed: showPrintErrorSnack(ctx, std::move(sale), std::move(meta), outcome.message); break;
    case PrintOutcome::Kind::other:
        showPrintErrorSnack(ctx, std::move(sale), std::move(meta), QStringLiteral("No se pudo imprimir"));
        break;
    }
}

void showPrintErrorSnack(QWidget *context, Sale sale, ReceiptPrintMeta meta, QString message) {
    QPointer<QWidget> ctx(context);
    // The action owns its copies because the message can outlast the flow. The lambda is not
    // mutable, so a press copies them again for the coroutine and leaves the captured ones intact.
    showPlainSnackbarWithAction(context, message, QStringLiteral("Reintentar"),
                                [ctx, sale = std::move(sale), meta = std::move(meta)] { retryPrint(ctx, sale, meta); });
}
