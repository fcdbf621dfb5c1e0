#include "services/printing/bluetooth_printer_service.h"

#include "core/database/daos/location_dao.h"
#include "core/utils/money.h"
#include "services/printing/receipt_image.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

// The logo lives in the application's resources, which a static library only registers on demand.
static void initAssetResources() { Q_INIT_RESOURCE(assets); }

namespace {

const QByteArray kInit("\x1b\x40", 2);
// ESC t 16: the printer's Windows-1252 character table, in which every byte the receipt sends
// (the text mapped to that table; its unused bytes are never sent) prints as the character it
// stands for. A
// printer left in its default table prints "é" as a Greek letter. ESC @ resets the table, so the
// selection always follows it.
const QByteArray kLatin1CodePage("\x1b\x74\x10", 3);
const QByteArray kCentre("\x1b\x61\x01", 3);
const QByteArray kLeft("\x1b\x61\x00", 3);
const QByteArray kBoldOn("\x1b\x45\x01", 3);
const QByteArray kBoldOff("\x1b\x45\x00", 3);
const QByteArray kCut("\x1d\x56\x00", 3);
constexpr char kLf = '\n';

// The rule lines are 32 characters wide; plain substitutes print the same on every code table.
const QString kSingleRule = QString(32, QLatin1Char('-')) + QLatin1Char('\n');
const QString kDoubleRule = QString(32, QLatin1Char('=')) + QLatin1Char('\n');

// A rate as it was stored, with the decimals it has (at most six), in the receipt's own style.
QString fmtRate(double rate) {
    QString fixed = QString::number(money::round(rate, 6), 'f', 6);
    while (fixed.endsWith(QLatin1Char('0'))) fixed.chop(1);
    if (fixed.endsWith(QLatin1Char('.'))) fixed.chop(1);
    return fixed.replace(QLatin1Char('.'), QLatin1Char(','));
}

// The figure a customer handed over in another currency. Sales recorded before figures were kept on
// that currency's grid hold the base amount at the rate (8,333333 for 1.000 at 120); the customer
// was asked for it rounded up to the cent, never down.
double handedForeignFigure(double stored) {
    for (const int decimals : {2, 3})
        if (std::fabs(stored - money::round(stored, decimals)) < 1e-9) return money::round(stored, decimals);
    return money::ceilTo(stored, 2);
}

// A foreign figure with two decimals, or three when it has them, grouped like the money.
QString fmtForeign(double figure) {
    const double cents = money::round(figure, 2);
    if (std::fabs(figure - cents) < 1e-9) return BluetoothPrinterService::fmtMoney(cents).mid(1);
    const double whole = std::trunc(figure);
    const QString thousandths = QString::number(std::llround((figure - whole) * 1000)).rightJustified(3, QLatin1Char('0'));
    return BluetoothPrinterService::fmtMoney(whole).mid(1).chopped(3) + QLatin1Char(',') + thousandths;
}

QString percentText(double part, double subtotal) {
    const double percent = subtotal > money::kPaymentTolerance ? part / subtotal * 100.0 : 0.0;
    return QString::number(money::round(percent, 1), 'f', 1);
}

}  // namespace

BluetoothPrinterService::BluetoothPrinterService(std::shared_ptr<LocationDao> locationDao,
                                                 std::shared_ptr<ReceiptPrintTransport> receiptPrintTransport,
                                                 QStringList logoAssets)
    : m_locationDao(std::move(locationDao)),
      m_receiptPrintTransport(std::move(receiptPrintTransport)),
      m_logoAssets(std::move(logoAssets)) {
    static const bool resourcesReady = (initAssetResources(), true);
    Q_UNUSED(resourcesReady);
}

QCoro::Task<> BluetoothPrinterService::printReceipt(Sale sale, ReceiptPrintMeta meta) {
    QByteArray bytes = co_await buildReceiptBytes(std::move(sale), std::move(meta));
    co_await m_receiptPrintTransport->send(std::move(bytes));
}

QCoro::Task<> BluetoothPrinterService::printTest() { co_await m_receiptPrintTransport->send(testPageBytes()); }

QByteArray BluetoothPrinterService::testPageBytes() {
    QByteArray out;
    out += kInit;
    out += kLatin1CodePage;
    out += kCentre;
    out += kBoldOn;
    out += latin1(QStringLiteral("Prueba de impresión\n"));
    out += kBoldOff;
    out += kLeft;
    out += latin1(QStringLiteral("Lirvane - POS\n"));
    out += QByteArray(3, kLf);
    out += kCut;
    return out;
}

QString BluetoothPrinterService::fmtMoney(double amount) { return fmtMoney(amount, 2); }

QString BluetoothPrinterService::fmtMoney(double amount, int places) {
    const int grid = std::clamp(places, 0, 8);
    const bool negative = amount < 0;
    const QString fixed = QString::number(money::round(std::fabs(amount), grid), 'f', grid);
    const qsizetype point = grid > 0 ? fixed.indexOf(QLatin1Char('.')) : fixed.size();
    const QString digits = fixed.left(point);
    const QString decimals = grid > 0 ? fixed.mid(point + 1) : QString();
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QLatin1Char('.');
        grouped += digits.at(i);
    }
    return (negative ? QStringLiteral("-$") : QStringLiteral("$")) + grouped +
           (decimals.isEmpty() ? QString() : QLatin1Char(',') + decimals);
}

QString BluetoothPrinterService::padBetween(const QString &left, const QString &right) {
    const qsizetype gap = kColumns - left.size() - right.size();
    if (gap >= 1) return left.leftJustified(kColumns - right.size(), QLatin1Char(' ')) + right + QLatin1Char('\n');
    return left + QLatin1Char('\n') + right + QLatin1Char('\n');
}

QString BluetoothPrinterService::wrapToColumns(const QStringList &units) {
    QString out;
    QString line;
    const auto place = [&](QString word) {
        if (!line.isEmpty() && line.size() + 1 + word.size() <= kColumns) {
            line += QLatin1Char(' ') + word;
            return;
        }
        if (!line.isEmpty()) out += line + QLatin1Char('\n');
        while (word.size() > kColumns) {
            out += word.left(kColumns) + QLatin1Char('\n');
            word.remove(0, kColumns);
        }
        line = word;
    };
    for (const QString &unit : units) {
        if (unit.size() <= kColumns) {
            place(unit);
        } else {
            for (const QString &word : unit.split(QLatin1Char(' '))) place(word);
        }
    }
    return out + line + QLatin1Char('\n');
}

QString BluetoothPrinterService::padLeft(const QString &text) {
    return text.rightJustified(kColumns, QLatin1Char(' '));
}

QString BluetoothPrinterService::two(int value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

namespace {

// The characters the Windows-1252 table holds in 128-159, where ISO 8859-1 has controls, by byte.
constexpr char32_t kWindows1252High[32] = {
    U'€', 0,    U'‚', U'ƒ', U'„', U'…', U'†', U'‡', U'ˆ', U'‰', U'Š', U'‹', U'Œ', 0,    U'Ž', 0,
    0,    U'‘', U'’', U'“', U'”', U'•', U'–', U'—', U'˜', U'™', U'š', U'›', U'œ', 0,    U'ž', U'Ÿ'};

// The byte of a character in the Windows-1252 table; none for a character it does not hold.
std::optional<char> windows1252Byte(char32_t code) {
    if (code < 128 || (code >= 160 && code <= 255)) return static_cast<char>(code);
    for (int i = 0; i < 32; ++i)
        if (code != 0 && kWindows1252High[i] == code) return static_cast<char>(128 + i);
    return std::nullopt;
}

}  // namespace

QByteArray BluetoothPrinterService::latin1(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char32_t code : text.toUcs4()) out.append(windows1252Byte(code).value_or('?'));
    return out;
}

QString BluetoothPrinterService::printableText(const QString &text) {
    // Accents typed as a letter and a combining mark ("Cafe" + U+0301) become the one character
    // the table holds.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QString out;
    out.reserve(composed.size());
    for (const char32_t code : composed.toUcs4()) {
        if (code == U'\r' || code == U'\n' || code == U'\t') {
            out += QLatin1Char(' ');
        } else if (code < 32 || (code >= 127 && code <= 159) || !windows1252Byte(code)) {
            out += QLatin1Char('?');
        } else {
            out += QString::fromUcs4(&code, 1);
        }
    }
    return out;
}

const QByteArray &BluetoothPrinterService::logoRaster() {
    if (m_logoRaster) return *m_logoRaster;
    m_logoRaster.emplace();
    for (const QString &asset : m_logoAssets) {
        QFile file(asset);
        if (!file.open(QIODevice::ReadOnly)) continue;
        try {
            *m_logoRaster = escposRasterFromImage(file.readAll());
            break;
        } catch (const std::exception &) {
            // Not a usable picture: try the next one.
        }
    }
    return *m_logoRaster;
}

QCoro::Task<QByteArray> BluetoothPrinterService::storePhotoRaster(const Sale &sale) {
    const QString locationId = sale.locationId.value_or(QString()).trimmed();
    if (locationId.isEmpty()) co_return QByteArray();
    // Outside the guard: a failing look-up fails the print.
    const std::optional<QString> path = co_await m_locationDao->getPhotoLocalPath(locationId);
    if (!path || path->isEmpty() || !QFileInfo::exists(*path)) co_return QByteArray();
    try {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) co_return QByteArray();
        const QByteArray photo = file.readAll();
        file.close();
        const std::optional<QByteArray> scaled = co_await receiptPngScaledForThermal(photo);
        if (!scaled || scaled->isEmpty()) co_return QByteArray();
        co_return escposRasterFromImage(*scaled);
    } catch (const std::exception &) {
        // A photo that cannot be read or drawn is left out; the receipt goes on.
    }
    co_return QByteArray();
}

QCoro::Task<QByteArray> BluetoothPrinterService::buildReceiptBytes(Sale sale, ReceiptPrintMeta meta) {
    QByteArray out;
    const auto text = [&out](const QString &value) { out += latin1(value); };
    // Every base figure on the shop's grid: a shop without cents prints none.
    const int baseGrid = std::clamp(meta.moneyDecimals, 0, 8);
    const auto fmtBase = [baseGrid](double amount) { return fmtMoney(amount, baseGrid); };

    out += kInit;
    out += kLatin1CodePage;
    if (const QByteArray &logo = logoRaster(); !logo.isEmpty()) {
        out += logo;
        out += kLf;
    }

    const QString businessName = meta.name ? printableText(*meta.name).trimmed() : QStringLiteral("Tu negocio");
    out += kCentre;
    out += kBoldOn;
    text(businessName + QLatin1Char('\n'));
    out += kBoldOff;
    const QString address = printableText(meta.address.value_or(QString())).trimmed();
    if (!address.isEmpty()) text(address + QLatin1Char('\n'));
    const QString thirdLine =
        printableText(meta.locationName ? *meta.locationName : sale.locationName.value_or(QString())).trimmed();
    if (!thirdLine.isEmpty()) text(thirdLine + QLatin1Char('\n'));
    text(kSingleRule);
    out += kLeft;

    const QDateTime local = sale.createdAt.toLocalTime();
    text(QStringLiteral("Fecha: %1/%2/%3    Hora: %4:%5\n")
             .arg(two(local.date().day()), two(local.date().month()), QString::number(local.date().year()),
                  two(local.time().hour()), two(local.time().minute())));
    text(QStringLiteral("Comprobante #") + printableText(sale.folio) + QLatin1Char('\n'));
    // A reprint says what became of the sale, so it never passes for an ordinary paid receipt.
    if (sale.status == SaleStatus::cancelled || sale.status == SaleStatus::fullyReturned) {
        out += kCentre;
        out += kBoldOn;
        text(sale.status == SaleStatus::cancelled ? QStringLiteral("*** ANULADA ***\n")
                                                  : QStringLiteral("*** DEVUELTA ***\n"));
        out += kBoldOff;
        out += kLeft;
    }
    text(kSingleRule);

    out += kBoldOn;
    text(padBetween(QStringLiteral("CANT"), QStringLiteral("IMPORTE")));
    text(QStringLiteral("     PRODUCTO\n"));
    out += kBoldOff;
    text(kSingleRule);

    // The subtotal is the sum of the amounts printed above it, so the receipt adds up as read.
    double subtotal = 0;
    for (const SaleLine &line : sale.lines) {
        subtotal = money::round(subtotal + money::round(line.subtotal, baseGrid), baseGrid);
        const QString amount = fmtBase(line.subtotal);
        const QString prefix = QString::number(line.quantity) + QStringLiteral("x ");
        const qsizetype room = kColumns - prefix.size() - amount.size();
        QString name = printableText(line.productName);
        if (room > 3 && name.size() > room) name = name.left(room - 3) + QStringLiteral("...");
        const QString row = prefix + name;
        const qsizetype gap = kColumns - row.size() - amount.size();
        if (gap >= 0) {
            text(row + QString(gap, QLatin1Char(' ')) + amount + QLatin1Char('\n'));
        } else {
            text(row + QLatin1Char('\n'));
            text(padLeft(amount) + QLatin1Char('\n'));
        }
        if (meta.returned && line.id)
            if (const qint64 units = meta.returned->unitsByLine.value(*line.id); units > 0)
                text(QStringLiteral("   Devuelto: ") + QString::number(units) + QLatin1Char('\n'));
    }

    text(kSingleRule);
    text(padBetween(QStringLiteral("Subtotal:"), fmtBase(subtotal)));
    const double discount = sale.discountAmount;
    if (discount > money::kPaymentTolerance) {
        text(padBetween(QStringLiteral("Descuento (") + percentText(discount, subtotal) + QStringLiteral("%):"),
                        QStringLiteral("-") + fmtBase(discount)));
    }
    // A sale's total is what the customer paid, a payment method's surcharge included; the
    // surcharge is what the total holds beyond the discounted subtotal, on the first print and on
    // a reprint alike.
    // Its percentage is taken over what it was added to, the discounted subtotal.
    const double surcharge = money::round(sale.total - (subtotal - discount), baseGrid);
    if (surcharge > money::kPaymentTolerance) {
        text(padBetween(QStringLiteral("Recargo (") + percentText(surcharge, money::round(subtotal - discount, baseGrid)) +
                            QStringLiteral("%):"),
                        QStringLiteral("+") + fmtBase(surcharge)));
    }
    text(kDoubleRule);
    out += kBoldOn;
    text(padBetween(QStringLiteral("TOTAL:"), fmtBase(sale.total)));
    out += kBoldOff;
    // What the returns gave back stands under the total it came out of.
    if (meta.returned && meta.returned->refunded > money::kPaymentTolerance)
        text(padBetween(QStringLiteral("Devuelto:"), QStringLiteral("-") + fmtBase(meta.returned->refunded)));
    text(kDoubleRule);

    // A line too long for the paper breaks between two payments, so a method keeps its amount.
    QStringList payments{QStringLiteral("Método de pago:")};
    for (const SaleOrderPayment &payment : sale.payments) {
        QString method = printableText(payment.paymentMethodName.value_or(QString())).trimmed();
        if (method.isEmpty()) method = QStringLiteral("Pago");
        if (payments.size() > 1) payments.last() += QStringLiteral(" ·");
        // Paid in another currency: what the customer handed over and at which rate, beside
        // what it is worth in the base currency; where that is more than the payment paid, the
        // change given back and what the payment paid, so the payments add up to the total.
        const QString code = printableText(payment.currencyCode.value_or(QString())).trimmed();
        if (!code.isEmpty() && payment.amountForeign && payment.exchangeRateSnapshot &&
            *payment.exchangeRateSnapshot > 0) {
            const double rate = *payment.exchangeRateSnapshot;
            const auto known = meta.currencyDecimals.constFind(code);
            const std::optional<int> foreignGrid =
                known != meta.currencyDecimals.constEnd() ? std::optional<int>(std::clamp(*known, 0, 8)) : std::nullopt;
            const double handed = foreignGrid ? money::round(*payment.amountForeign, *foreignGrid)
                                              : handedForeignFigure(*payment.amountForeign);
            const QString handedText = foreignGrid ? fmtMoney(handed, *foreignGrid).mid(1) : fmtForeign(handed);
            const double worth = money::round(handed * rate, baseGrid);
            const double paid = money::round(payment.amount, baseGrid);
            method += QLatin1Char(' ') + handedText + QLatin1Char(' ') + code + QStringLiteral(" (tasa ") + fmtRate(rate) +
                      QStringLiteral(") = ") + fmtBase(worth);
            const double change = money::round(worth - paid, baseGrid);
            if (std::abs(change) >= money::unit(baseGrid) / 2) {
                if (change > 0) method += QStringLiteral(", vuelto ") + fmtBase(change);
                method += QStringLiteral(", cobrado ") + fmtBase(paid);
            }
            payments << method;
            continue;
        }
        payments << method + QLatin1Char(' ') + fmtBase(payment.amount);
    }
    if (sale.payments.isEmpty()) payments << QStringLiteral("-");
    text(wrapToColumns(payments));
    text(kSingleRule);

    out += kCentre;
    text(QStringLiteral("¡Gracias por su compra!\n"));
    text(businessName + QLatin1Char('\n'));
    out += kLeft;

    if (const QByteArray photo = co_await storePhotoRaster(sale); !photo.isEmpty()) {
        out += kLf;
        out += photo;
        out += kLf;
    }

    out += QByteArray(3, kLf);
    out += kCut;
    co_return out;
}
