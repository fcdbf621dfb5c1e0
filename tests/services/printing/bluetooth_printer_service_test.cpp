#include "core/database/daos/location_dao.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "support/run_task.h"
#include "support/tcp_sink.h"
#include "support/temp_env.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using testsupport::runTask;
using testsupport::TcpSink;

namespace {

QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

QByteArray latin1(const QString &text) { return BluetoothPrinterService::latin1(text); }

SaleLine line(qint64 quantity, const QString &name, double subtotal) {
    SaleLine l;
    l.productId = QStringLiteral("p");
    l.productName = name;
    l.quantity = quantity;
    l.subtotal = subtotal;
    return l;
}

SaleOrderPayment payment(double amount, std::optional<QString> method) {
    SaleOrderPayment p;
    p.amount = amount;
    p.paymentMethodName = std::move(method);
    return p;
}

Sale cafeSale() {
    Sale sale;
    sale.id = QStringLiteral("s1");
    sale.folio = QStringLiteral("PROVISIONAL-ABC123");
    sale.lines = {line(2, QStringLiteral("Café con leche"), 1234.50)};
    sale.payments = {payment(1234.50, QStringLiteral("Efectivo"))};
    sale.total = 1234.50;
    sale.createdAt = QDateTime(QDate(2025, 3, 5), QTime(9, 7), Qt::LocalTime).toUTC();
    return sale;
}

// A service without logo whose store-photo look-ups would fail (no tenant is bound).
std::shared_ptr<BluetoothPrinterService> plainService(std::shared_ptr<LocationDao> dao = {}) {
    if (!dao) dao = std::make_shared<LocationDao>(std::make_shared<AppDatabase>(QDir::tempPath()));
    return std::make_shared<BluetoothPrinterService>(dao, std::make_shared<PcReceiptTransport>(), QStringList{});
}

QByteArray build(const Sale &sale, const ReceiptPrintMeta &meta = {}) {
    return runTask(plainService()->buildReceiptBytes(sale, meta));
}

const QByteArray kTail = bytesOf({10, 10, 10, 29, 86, 0});

}  // namespace

// ---- Text helpers -----------------------------------------------------------------------------

TEST(ReceiptText, MoneyIsGroupedWithDotsAndTwoDecimals) {
    const std::pair<double, const char *> cases[] = {
        {0, "$0,00"},           {1234.5, "$1.234,50"},    {1234567.891, "$1.234.567,89"},
        {-5, "-$5,00"},          {-0.001, "-$0,00"},       {1.005, "$1,01"},
        {999.995, "$1.000,00"},  {100, "$100,00"},         {123456789012.0, "$123.456.789.012,00"},
    };
    for (const auto &[amount, text] : cases) EXPECT_EQ(BluetoothPrinterService::fmtMoney(amount), text) << amount;
}

TEST(ReceiptText, PaddingFillsFortyEightColumnsOrBreaksTheLine) {
    const QString row = BluetoothPrinterService::padBetween(QStringLiteral("Subtotal:"), QStringLiteral("$5,00"));
    EXPECT_EQ(row, QStringLiteral("Subtotal:") + QString(34, ' ') + QStringLiteral("$5,00\n"));
    EXPECT_EQ(BluetoothPrinterService::padBetween(QString(43, 'a'), QStringLiteral("12345")),
              QString(43, 'a') + QStringLiteral("\n12345\n"));
    EXPECT_EQ(BluetoothPrinterService::padBetween(QString(42, 'a'), QStringLiteral("12345")),
              QString(42, 'a') + QStringLiteral(" 12345\n"));
    EXPECT_EQ(BluetoothPrinterService::padLeft(QStringLiteral("$1,00")), QString(43, ' ') + QStringLiteral("$1,00"));
    EXPECT_EQ(BluetoothPrinterService::padLeft(QString(50, 'x')), QString(50, 'x'));
    EXPECT_EQ(BluetoothPrinterService::two(5), QStringLiteral("05"));
    EXPECT_EQ(BluetoothPrinterService::two(23), QStringLiteral("23"));
}

TEST(ReceiptText, OneBytePerCharacterAndDataCannotCarryCommands) {
    // "é" is 233 and "€" 128 in the table the receipt selects; a character outside the basic plane
    // is one "?", not two.
    EXPECT_EQ(latin1(QStringLiteral("Café ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("€")),
              QByteArray("Caf\xe9 ?\x80"));
    // What the table holds prints as itself: curly quotes and dashes, the euro, accents typed as a
    // letter and a combining mark; what it does not hold is one "?".
    const struct {
        QString text;
        QString printable;
        QByteArray bytes;
    } mapped[] = {
        {QStringLiteral("Pan d’agua – bolsa"), QStringLiteral("Pan d’agua – bolsa"), QByteArray("Pan d\x92" "agua \x96 bolsa")},
        {QStringLiteral("1 €"), QStringLiteral("1 €"), QByteArray("1 \x80")},
        {QStringLiteral("Cafe") + QChar(0x0301), QStringLiteral("Café"), QByteArray("Caf\xe9")},
        {QStringLiteral("“Oferta” …"), QStringLiteral("“Oferta” …"), QByteArray("\x93Oferta\x94 \x85")},
        {QStringLiteral("Ω ≈ 1"), QStringLiteral("? ? 1"), QByteArray("? ? 1")},
    };
    for (const auto &c : mapped) {
        EXPECT_EQ(BluetoothPrinterService::printableText(c.text), c.printable) << c.text.toStdString();
        EXPECT_EQ(latin1(BluetoothPrinterService::printableText(c.text)), c.bytes) << c.text.toStdString();
    }
    EXPECT_EQ(BluetoothPrinterService::printableText(QStringLiteral("Av. 1\r\nEsq.\t2")), QStringLiteral("Av. 1  Esq. 2"));
    // ESC p (the cash drawer pulse), DEL and C1 controls are neutralised.
    EXPECT_EQ(BluetoothPrinterService::printableText(QStringLiteral("Ron\x1bp\x7f") + QChar(0x85) + QStringLiteral("ñ")),
              QStringLiteral("Ron?p??ñ"));
    EXPECT_EQ(BluetoothPrinterService::printableText(QString::fromUcs4(U"a\U0001F600b")), QStringLiteral("a?b"));
}

TEST(ReceiptText, LongTextsWrapBetweenUnitsWithinFortyEightColumns) {
    struct Case {
        QStringList units;
        QStringList lines;
    };
    const QString forty(40, 'a');
    const Case cases[] = {
        {{QStringLiteral("corto")}, {QStringLiteral("corto")}},
        {{QString(48, 'a')}, {QString(48, 'a')}},
        {{forty, QStringLiteral("bbbbbbb")}, {forty + QStringLiteral(" bbbbbbb")}},
        // The break falls between two units, never inside one that fits a line; its blank is dropped.
        {{forty, QStringLiteral("bb cccccc")}, {forty, QStringLiteral("bb cccccc")}},
        // A unit longer than a line breaks at its own blanks; a word longer than a line at the column.
        {{QStringLiteral("x"), forty + QStringLiteral(" yyyyyyyyyy zz")}, {QStringLiteral("x ") + forty, QStringLiteral("yyyyyyyyyy zz")}},
        {{QStringLiteral("x"), QString(50, 'w')}, {QStringLiteral("x"), QString(48, 'w'), QStringLiteral("ww")}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BluetoothPrinterService::wrapToColumns(c.units), c.lines.join('\n') + '\n')
            << c.units.join('|').toStdString();
    }
}

// ---- The receipt ------------------------------------------------------------------------------

TEST(Receipt, AWholeSmallReceiptByteForByte) {
    Sale sale = cafeSale();
    sale.locationName = QStringLiteral("Tienda Centro");
    sale.discountAmount = 123.45;
    sale.total = 1111.05;
    sale.payments = {payment(1000, QStringLiteral(" Efectivo ")), payment(111.05, QStringLiteral(""))};
    const ReceiptPrintMeta meta{QStringLiteral(" Mi Café "), QStringLiteral("Calle 1"), std::nullopt};
    const QString single = QString(32, '-') + '\n';
    const QString expected = QStringLiteral("\x1b@\x1bt\x10") + QStringLiteral("\x1b" "a\x01") + QStringLiteral("\x1b" "E\x01") +
                             QStringLiteral("Mi Café\n") + QStringLiteral("\x1b" "E") + QChar(0) +
                             QStringLiteral("Calle 1\nTienda Centro\n") + single + QStringLiteral("\x1b" "a") + QChar(0) +
                             QStringLiteral("Fecha: 05/03/2025    Hora: 09:07\n") +
                             QStringLiteral("Comprobante #PROVISIONAL-ABC123\n") + single +
                             QStringLiteral("\x1b" "E\x01") +
                             QStringLiteral("CANT") + QString(37, ' ') + QStringLiteral("IMPORTE\n     PRODUCTO\n") +
                             QStringLiteral("\x1b" "E") + QChar(0) + single + QStringLiteral("2x Café con leche") +
                             QString(22, ' ') + QStringLiteral("$1.234,50\n") + single +
                             BluetoothPrinterService::padBetween(QStringLiteral("Subtotal:"), QStringLiteral("$1.234,50")) +
                             BluetoothPrinterService::padBetween(QStringLiteral("Descuento (10.0%):"),
                                                                 QStringLiteral("-$123,45")) +
                             QString(32, '=') + '\n' + QStringLiteral("\x1b" "E\x01") +
                             BluetoothPrinterService::padBetween(QStringLiteral("TOTAL:"), QStringLiteral("$1.111,05")) +
                             QStringLiteral("\x1b" "E") + QChar(0) + QString(32, '=') + '\n' +
                             QStringLiteral("Método de pago: Efectivo $1.000,00 ·\nPago $111,05\n") + single +
                             QStringLiteral("\x1b" "a\x01") + QStringLiteral("¡Gracias por su compra!\nMi Café\n") +
                             QStringLiteral("\x1b" "a") + QChar(0) + QStringLiteral("\n\n\n\x1d" "V") + QChar(0);
    EXPECT_EQ(build(sale, meta), latin1(expected));
}

TEST(Receipt, HeaderDefaultsAndEmptyLines) {
    Sale sale = cafeSale();
    sale.locationName = QStringLiteral("  Tienda Playa ");
    // No name: the default in the header and in the thanks; the sale's store as third line.
    QByteArray bytes = build(sale, {});
    EXPECT_EQ(bytes.count(latin1(QStringLiteral("Tu negocio\n"))), 2);
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("\x1b" "E") + QChar(0) + QStringLiteral("Tienda Playa\n"))));
    // A blank name prints empty lines; a blank address and a blank store name print nothing.
    bytes = build(sale, {QStringLiteral("   "), QStringLiteral("  "), QStringLiteral(" ")});
    EXPECT_FALSE(bytes.contains("Tu negocio"));
    EXPECT_FALSE(bytes.contains("Tienda Playa"));
    EXPECT_TRUE(bytes.contains(bytesOf({27, 69, 1, 10, 27, 69, 0, '-'})));
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("compra!\n\n\x1b" "a")) + QByteArray(1, 0)));
    // A company address of two lines prints on one.
    bytes = build(sale, {QStringLiteral("Tienda"), QStringLiteral("Calle 5\n#12"), QStringLiteral("Centro")});
    EXPECT_TRUE(bytes.contains("Calle 5 #12\nCentro\n"));
}

TEST(Receipt, PaymentLine) {
    Sale sale = cafeSale();
    sale.payments.clear();
    EXPECT_TRUE(build(sale).contains(latin1(QStringLiteral("Método de pago: -\n"))));
    sale.payments = {payment(10, std::nullopt), payment(20, QStringLiteral("  ")), payment(5, QStringLiteral("Tarjeta\x1b"))};
    EXPECT_TRUE(build(sale).contains(latin1(QStringLiteral("Método de pago: Pago $10,00 · Pago $20,00 ·\nTarjeta? $5,00\n"))));

    // A line of 72 characters prints as two lines of the paper's width, broken at a blank.
    sale.payments = {payment(1000, QStringLiteral("Efectivo")), payment(25, QStringLiteral("Transferencia")),
                     payment(5, QStringLiteral("Cheque"))};
    ASSERT_EQ(QStringLiteral("Método de pago: Efectivo $1.000,00 · Transferencia $25,00 · Cheque $5,00").size(), 72);
    const QByteArray bytes = build(sale);
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("\nMétodo de pago: Efectivo $1.000,00 ·\n"
                                                     "Transferencia $25,00 · Cheque $5,00\n"))))
        << bytes.toStdString();
}

// Paid in US$: the line says what was handed over and at which rate, beside its worth in pesos.
TEST(Receipt, APaymentInAnotherCurrencyPrintsAsOne) {
    Sale sale = cafeSale();
    SaleOrderPayment usd = payment(1200, QStringLiteral("Efectivo"));
    usd.currencyCode = QStringLiteral("USD");
    usd.amountForeign = 10;
    usd.exchangeRateSnapshot = 120;
    sale.payments = {usd};
    // Too long for one line of paper beside its caption: the payment goes on the next, whole.
    EXPECT_TRUE(build(sale).contains(latin1(QStringLiteral("Método de pago:\nEfectivo 10,00 USD (tasa 120) = $1.200,00\n"))))
        << build(sale).toStdString();
    usd.exchangeRateSnapshot = 24.3456;
    usd.amount = 243.46;
    sale.payments = {usd};
    EXPECT_TRUE(build(sale).contains(latin1(QStringLiteral("Efectivo 10,00 USD (tasa 24,3456) = $243,46"))));
    // The figure handed over is printed as it was charged, beside what it is worth, never rounded
    // down: 1.000 at 120 asked 8,34 (or 9 without decimals), whether the sale keeps that figure or,
    // recorded earlier, the base amount at the rate. Where that is worth more than the payment paid,
    // the change handed back and what the payment paid follow, so the payments printed add up to
    // the total.
    ReceiptPrintMeta withoutCents;
    withoutCents.moneyDecimals = 0;
    withoutCents.currencyDecimals = {{QStringLiteral("USD"), 2}, {QStringLiteral("CUC"), 0}};
    const struct {
        double amount, foreign;
        const char *code;
        ReceiptPrintMeta meta;
        const char *printed;
    } charged[] = {
        {1000, 8.34, "USD", {}, "Efectivo 8,34 USD (tasa 120) = $1.000,80, vuelto $0,80, cobrado $1.000,00"},
        {1000, 1000.0 / 120, "USD", {}, "Efectivo 8,34 USD (tasa 120) = $1.000,80, vuelto $0,80, cobrado $1.000,00"},
        {1000, 9, "USD", {}, "Efectivo 9,00 USD (tasa 120) = $1.080,00, vuelto $80,00, cobrado $1.000,00"},
        {1000, 8.334, "USD", {}, "Efectivo 8,334 USD (tasa 120) = $1.000,08, vuelto $0,08, cobrado $1.000,00"},
        {120000, 1000, "USD", {}, "Efectivo 1.000,00 USD (tasa 120) = $120.000,00 -"},
        {1000, 9, "CUC", withoutCents, "Efectivo 9 CUC (tasa 120) = $1.080, vuelto $80, cobrado $1.000 -"},
    };
    for (const auto &c : charged) {
        usd.amount = c.amount;
        usd.amountForeign = c.foreign;
        usd.exchangeRateSnapshot = 120;
        usd.currencyCode = QString::fromLatin1(c.code);
        sale.payments = {usd};
        sale.total = c.amount;
        sale.lines = {line(1, QStringLiteral("Café con leche"), c.amount)};
        // The payments as read, whatever the paper's width broke them into.
        QByteArray printed = build(sale, c.meta);
        printed.replace('\n', ' ');
        EXPECT_TRUE(printed.contains(latin1(QString::fromUtf8(c.printed)))) << c.printed << "\n" << printed.toStdString();
    }
    // A shop without cents prints none: "TOTAL: $1.000", not "$1.000,00".
    EXPECT_TRUE(build(sale, withoutCents).contains("$1.000\n")) << build(sale, withoutCents).toStdString();
    EXPECT_FALSE(build(sale, withoutCents).contains(",00"));
    sale = cafeSale();
    // In pesos: the amount alone, as before.
    sale.payments = {payment(1200, QStringLiteral("Efectivo"))};
    EXPECT_TRUE(build(sale).contains(latin1(QStringLiteral("Método de pago: Efectivo $1.200,00\n"))));
}

// A reprint of a cancelled or fully returned sale says so.
TEST(Receipt, AReprintSaysWhatBecameOfTheSale) {
    Sale sale = cafeSale();
    sale.folio = QStringLiteral("V-000012");
    const struct {
        SaleStatus status;
        const char *mark;
    } cases[] = {{SaleStatus::confirmed, nullptr}, {SaleStatus::cancelled, "*** ANULADA ***\n"},
                 {SaleStatus::fullyReturned, "*** DEVUELTA ***\n"}};
    for (const auto &c : cases) {
        sale.status = c.status;
        const QByteArray bytes = build(sale);
        for (const char *mark : {"*** ANULADA ***", "*** DEVUELTA ***"})
            EXPECT_EQ(bytes.contains(mark), c.mark && QByteArray(c.mark).startsWith(mark)) << saleStatusName(c.status).toStdString();
    }
    // The folio prints as it is, provisional or not, with the rule right after it.
    sale.status = SaleStatus::confirmed;
    sale.folio = QStringLiteral("PROVISIONAL-ABC123");
    EXPECT_TRUE(build(sale).contains("Comprobante #PROVISIONAL-ABC123\n" + QByteArray(32, '-') + '\n'));
}

// A partly returned sale (2 × oil, one returned) reprints each returned line's units under it and
// what was given back under the total; everything else is the ordinary receipt, byte for byte.
TEST(Receipt, AReprintMarksWhatTheSalesReturnsTookBack) {
    Sale sale = cafeSale();
    sale.status = SaleStatus::confirmed;
    SaleLine oil = line(2, QStringLiteral("Aceite de girasol 1 L"), 1900);
    oil.id = QStringLiteral("L1");
    SaleLine rice = line(1, QStringLiteral("Arroz"), 300);
    rice.id = QStringLiteral("L2");
    sale.lines = {oil, rice};
    sale.total = 2200;
    sale.payments = {payment(2200, QStringLiteral("Efectivo"))};
    const QByteArray plain = build(sale);

    ReceiptPrintMeta meta;
    meta.returned = ReceiptReturns{{{QStringLiteral("L1"), 1}}, 950};
    const QByteArray marked = build(sale, meta);
    const QByteArray oilRow = latin1(BluetoothPrinterService::padBetween(QStringLiteral("2x Aceite de girasol 1 L"),
                                                                        QStringLiteral("$1.900,00")));
    const QByteArray lineMark = "   Devuelto: 1\n";
    const QByteArray totalMark = latin1(BluetoothPrinterService::padBetween(QStringLiteral("Devuelto:"),
                                                                           QStringLiteral("-$950,00")));
    EXPECT_TRUE(marked.contains(oilRow + lineMark)) << marked.toStdString();
    EXPECT_EQ(marked.count(lineMark), 1) << "the rice was not returned";
    const QByteArray total = latin1(BluetoothPrinterService::padBetween(QStringLiteral("TOTAL:"), QStringLiteral("$2.200,00")));
    EXPECT_TRUE(marked.contains(total + bytesOf({27, 69, 0}) + totalMark)) << marked.toStdString();
    QByteArray withoutMarks = marked;
    withoutMarks.replace(lineMark, "").replace(totalMark, "");
    EXPECT_EQ(withoutMarks, plain);

    // No returns known, or a return that gave nothing back on a line this sale does not hold: the
    // ordinary receipt.
    meta.returned = ReceiptReturns{};
    EXPECT_EQ(build(sale, meta), plain);
    meta.returned = ReceiptReturns{{{QStringLiteral("other"), 1}}, 0};
    EXPECT_EQ(build(sale, meta), plain);
}

TEST(Receipt, SelectsTheCodePageOfItsBytesAfterEveryInitialise) {
    // ESC t 16: the printer's Windows Latin-1 table, in which the bytes of ISO 8859-1 print as
    // themselves. ESC @ resets the table, so the selection follows it at once.
    const QByteArray select = bytesOf({27, 64, 27, 116, 16});
    Sale sale = cafeSale();
    const QByteArray receipt = build(sale, {QStringLiteral("Café"), std::nullopt, std::nullopt});
    EXPECT_TRUE(receipt.startsWith(select));
    EXPECT_EQ(receipt.count(bytesOf({27, 116})), 1);
    EXPECT_TRUE(receipt.contains(bytesOf({'C', 'a', 'f', 0xE9, '\n'})));
    EXPECT_TRUE(receipt.contains(bytesOf({'M', 0xE9, 't', 'o', 'd', 'o'})));
    EXPECT_TRUE(receipt.contains(bytesOf({0xA1, 'G', 'r', 'a', 'c', 'i', 'a', 's'})));
    const QByteArray test = BluetoothPrinterService::testPageBytes();
    EXPECT_TRUE(test.startsWith(select));
    EXPECT_TRUE(test.contains(QByteArray("Prueba de impresi\xf3n\n")));
}

TEST(Receipt, SurchargeIsWhatTheTotalHoldsBeyondTheDiscountedSubtotal) {
    struct Case {
        double subtotal, discount, total;
        QList<double> payments;
        const char *surchargeRow;  // the whole row, 48 columns; nullptr: none
        const char *totalText;
    } cases[] = {
        // the total decides (it is what the customer paid), not the payments
        {100, 0, 100, {105}, nullptr, "$100,00"},
        // the sale after checkout and on a reprint alike
        {100, 0, 105, {105}, "Recargo (5.0%):                           +$5,00", "$105,00"},
        {100, 0, 105, {60, 45}, "Recargo (5.0%):                           +$5,00", "$105,00"},
        // after a discount, of the discounted subtotal it was added to
        {100, 10, 94.5, {94.5}, "Recargo (5.0%):                           +$4,50", "$94,50"},
        {100, 0, 100, {100}, nullptr, "$100,00"},
        {100, 0, 100, {100.008}, nullptr, "$100,00"},
        {100, 0, 100, {}, nullptr, "$100,00"},
        // subtotal too small for a percentage
        {0.004, 0, 0.5, {0.5}, "Recargo (0.0%):                           +$0,50", "$0,50"},
    };
    for (const Case &c : cases) {
        Sale sale = cafeSale();
        sale.lines = {line(1, QStringLiteral("Pan"), c.subtotal)};
        sale.discountAmount = c.discount;
        sale.total = c.total;
        sale.payments.clear();
        for (double amount : c.payments) sale.payments << payment(amount, QStringLiteral("Tarjeta"));
        const QByteArray bytes = build(sale);
        if (c.surchargeRow) {
            ASSERT_EQ(qstrlen(c.surchargeRow), 48u);
            EXPECT_TRUE(bytes.contains(latin1(QString::fromLatin1(c.surchargeRow) + '\n')))
                << c.subtotal << " " << c.total << "\n" << bytes.toStdString();
        } else {
            EXPECT_FALSE(bytes.contains("Recargo")) << c.subtotal << " " << c.total;
        }
        EXPECT_TRUE(bytes.contains(latin1(BluetoothPrinterService::padBetween(QStringLiteral("TOTAL:"),
                                                                             QString::fromLatin1(c.totalText)))))
            << c.subtotal << " " << c.total;
    }
}

// The subtotal is the sum of the amounts printed above it, even for a copy whose lines were kept
// unrounded: three lines of 0,335 print 0,34 each and a subtotal of 1,02.
TEST(Receipt, TheLinesAddUpToTheSubtotalPrinted) {
    Sale sale = cafeSale();
    sale.lines = {line(1, QStringLiteral("Pan"), 0.335), line(1, QStringLiteral("Pan"), 0.335),
                  line(1, QStringLiteral("Pan"), 0.335)};
    sale.discountAmount = 0;
    sale.total = 1.02;
    sale.payments.clear();
    const QByteArray bytes = build(sale);
    EXPECT_EQ(bytes.count(latin1(BluetoothPrinterService::fmtMoney(0.34) + '\n')), 3);
    EXPECT_TRUE(bytes.contains(latin1(BluetoothPrinterService::padBetween(QStringLiteral("Subtotal:"),
                                                                         BluetoothPrinterService::fmtMoney(1.02)))))
        << bytes.toStdString();
    EXPECT_FALSE(bytes.contains("Recargo")) << bytes.toStdString();
}

TEST(Receipt, DiscountRowOnlyAboveTheToleranceAndZeroPercentWithoutSubtotal) {
    Sale sale = cafeSale();
    sale.discountAmount = 0.009;
    EXPECT_FALSE(build(sale).contains("Descuento"));
    sale.lines = {line(1, QStringLiteral("Regalo"), 0)};
    sale.discountAmount = 0.5;
    sale.total = 0;
    sale.payments.clear();
    EXPECT_TRUE(build(sale).contains(latin1(BluetoothPrinterService::padBetween(QStringLiteral("Descuento (0.0%):"),
                                                                               QStringLiteral("-$0,50")))));
}

TEST(Receipt, ItemRowsEndAtColumnFortyEight) {
    Sale sale = cafeSale();
    sale.lines = {
        line(12, QString(40, 'N'), 15000),                                   // cut to exactly the room
        line(3, QStringLiteral("Ron \x1bp añejo"), 30),                     // a command in a name is not one
        line(1, QString(50, 'L'), 123456789012345.0),                        // no room left: two lines
    };
    const QByteArray bytes = build(sale);
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("12x ") + QString(31, 'N') + QStringLiteral("...$15.000,00\n"))));
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("3x Ron ?p añejo") + QString(27, ' ') + QStringLiteral("$30,00\n"))));
    EXPECT_FALSE(bytes.contains(bytesOf({27, 'p'})));
    const QString big = BluetoothPrinterService::fmtMoney(123456789012345.0);
    const qsizetype room = 48 - 3 - big.size();
    EXPECT_TRUE(bytes.contains(latin1(QStringLiteral("1x ") + QString(room - 3, 'L') + QStringLiteral("...") + big + '\n')));
    // A quantity so long that no room is left: the amount goes to a line of its own.
    sale.lines = {line(1'000'000'000'000'000'000, QStringLiteral("Tornillo"), 1e17)};
    const QByteArray twoLines = build(sale);
    EXPECT_TRUE(twoLines.contains(latin1(QStringLiteral("1000000000000000000x Tornillo\n") +
                                         BluetoothPrinterService::padLeft(QStringLiteral("$100.000.000.000.000.000,00")) + '\n')))
        << twoLines.toStdString();
}

TEST(Receipt, DateAndTimeAreTheDevicesLocalOnes) {
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "EST5");  // five hours behind UTC: 23:30 here is 04:30 the next day in UTC
    tzset();
    Sale sale = cafeSale();
    sale.createdAt = QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::LocalTime).toUTC();
    const QByteArray bytes = build(sale);
    if (previous.isNull()) qunsetenv("TZ"); else qputenv("TZ", previous);
    tzset();
    EXPECT_EQ(sale.createdAt.date(), QDate(2026, 1, 1));
    EXPECT_TRUE(bytes.contains("Fecha: 31/12/2025    Hora: 23:30\n")) << bytes.toStdString();
}

TEST(Receipt, StartsWithInitialiseAndEndsWithTheCut) {
    for (const Sale &sale : {Sale(), cafeSale()}) {
        const QByteArray bytes = build(sale);
        EXPECT_TRUE(bytes.startsWith(bytesOf({27, 64})));
        EXPECT_TRUE(bytes.endsWith(latin1(QStringLiteral("compra!\nTu negocio\n\x1b" "a")) + QByteArray(1, 0) + kTail));
    }
}

// ---- Printing through a network printer -------------------------------------------------------

class PrintingToSink : public testsupport::TempEnvTest {
protected:
    void SetUp() override { runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), sink.port())); }
    TcpSink sink;
    std::shared_ptr<LocationDao> dao = std::make_shared<LocationDao>(std::make_shared<AppDatabase>(env.path()));
    BluetoothPrinterService service{dao, std::make_shared<PcReceiptTransport>()};
};

TEST_F(PrintingToSink, TheTestPage) {
    runTask(service.printTest());
    ASSERT_TRUE(sink.waitForClosed());
    EXPECT_EQ(sink.received(), bytesOf({27, 64, 27, 116, 16, 27, 97, 1, 27, 69, 1}) + QByteArray("Prueba de impresi\xf3n\n") +
                                   bytesOf({27, 69, 0, 27, 97, 0}) + QByteArray("Lirvane - POS\n\n\n\n") +
                                   bytesOf({29, 86, 0}));
}

TEST_F(PrintingToSink, AReceiptWithTheLogoFirst) {
    runTask(service.printReceipt(cafeSale(), {}));
    ASSERT_TRUE(sink.waitForClosed());
    const QByteArray bytes = sink.received();
    ASSERT_TRUE(bytes.startsWith(bytesOf({27, 64, 27, 116, 16, 29, 118, 48, 0, 72, 0})));
    const int rows = static_cast<unsigned char>(bytes[11]) | static_cast<unsigned char>(bytes[12]) << 8;
    EXPECT_GT(rows, 0);
    // The logo is followed by LF and the centred header.
    EXPECT_EQ(bytes.mid(13 + 72 * rows, 4), bytesOf({10, 27, 97, 1}));
    EXPECT_TRUE(bytes.endsWith(kTail));
    EXPECT_TRUE(bytes.contains("Fecha: 05/03/2025    Hora: 09:07\n"));
    EXPECT_TRUE(bytes.contains("Comprobante #PROVISIONAL-ABC123\n"));
    EXPECT_TRUE(bytes.contains(QByteArray("CANT") + QByteArray(37, ' ') + "IMPORTE"));
    EXPECT_TRUE(bytes.contains(QByteArray("2x Caf\xe9 con leche") + QByteArray(22, ' ') + "$1.234,50\n"));
}

TEST_F(PrintingToSink, AMissingOrBrokenLogoOnlyMovesOnToTheNext) {
    const QString broken = env.file(QStringLiteral("roto.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no es una imagen");
    f.close();
    BluetoothPrinterService withBroken(dao, std::make_shared<PcReceiptTransport>(),
                                       {QStringLiteral(":/images/no-existe.png"), broken});
    EXPECT_TRUE(runTask(withBroken.buildReceiptBytes(cafeSale(), {})).startsWith(bytesOf({27, 64, 27, 116, 16, 27, 97, 1})));
    BluetoothPrinterService withFallback(dao, std::make_shared<PcReceiptTransport>(),
                                         {broken, QStringLiteral(":/images/logo.png")});
    EXPECT_TRUE(runTask(withFallback.buildReceiptBytes(cafeSale(), {})).startsWith(bytesOf({27, 64, 27, 116, 16, 29, 118, 48, 0, 72, 0})));
}

// ---- The store photo --------------------------------------------------------------------------

class DbReceiptPhoto : public testsupport::TenantDbTest {
protected:
    void SetUp() override {
        Location store;
        store.id = QStringLiteral("7");
        store.name = QStringLiteral("Tienda Playa");
        runTask(dao->upsertAll({store}));
    }

    // A picture of the given size, black on its left half, saved in the given format.
    QString fixture(const QString &name, int width, int height, const char *format) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(0, 0, width / 2, height, Qt::black);
        const QString path = tenant.env().file(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    QByteArray printWithPhoto(const std::optional<QString> &path) {
        runTask(dao->setPhotoLocalPath(QStringLiteral("7"), path));
        Sale sale = cafeSale();
        sale.locationId = QStringLiteral(" 7 ");
        return runTask(service->buildReceiptBytes(sale, {}));
    }

    static QByteArray thanksEnd() { return QByteArray("compra!\nTu negocio\n\x1b" "a") + QByteArray(1, 0); }

    std::shared_ptr<LocationDao> dao = std::make_shared<LocationDao>(db);
    std::shared_ptr<BluetoothPrinterService> service = plainService(dao);
};

// The store's photo follows the thanks as a raster 576 dots (72 bytes) wide, then LF and the
// tail: a wide one scaled down to the line, a narrow one passed on as it is and drawn at that width.
TEST_F(DbReceiptPhoto, APhotoIsDrawnAtTheLineWidthAfterTheThanks) {
    struct Case {
        const char *file;
        int width, height;
        const char *format;
        int rows;
    };
    const Case cases[] = {
        {"foto.png", 1152, 300, "PNG", 150},   // half the size
        {"foto.jpg", 400, 300, "JPEG", 432},   // 400 × 300 at 576 dots wide
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = printWithPhoto(fixture(QString::fromLatin1(c.file), c.width, c.height, c.format));
        const qsizetype start = bytes.indexOf(thanksEnd());
        ASSERT_GE(start, 0);
        const QByteArray afterThanks = bytes.mid(start + thanksEnd().size());
        ASSERT_EQ(afterThanks.size(), 1 + 8 + 72 * c.rows + 1 + kTail.size());
        EXPECT_TRUE(afterThanks.startsWith(bytesOf({10, 29, 118, 48, 0, 72, 0, c.rows & 0xFF, c.rows >> 8})));
        EXPECT_TRUE(afterThanks.endsWith(QByteArray(1, 10) + kTail));
        // The fixture's left half is black, its right half white, on every row.
        if (std::string_view(c.format) == "PNG") {
            const QByteArray row = afterThanks.mid(9, 72);
            EXPECT_EQ(row, QByteArray(36, '\xff') + QByteArray(36, '\0'));
            EXPECT_EQ(afterThanks.mid(9 + (c.rows - 1) * 72, 72), row);
        }
    }
}

TEST_F(DbReceiptPhoto, NoPhotoEndsWithTheThanksBlock) {
    const QString notAPicture = tenant.env().file(QStringLiteral("foto.png"));
    {
        QFile f(notAPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n pero no");
    }
    for (const std::optional<QString> &path :
         {std::optional<QString>(), std::optional<QString>(tenant.env().file(QStringLiteral("no-existe.png"))),
          std::optional<QString>(notAPicture), std::optional<QString>(tenant.env().path())}) {
        EXPECT_TRUE(printWithPhoto(path).endsWith(thanksEnd() + kTail)) << path.value_or("<none>").toStdString();
    }
}

TEST_F(DbReceiptPhoto, AFailingPhotoLookUpFailsThePrint) {
    runTask(db->unbindTenant());
    Sale sale = cafeSale();
    sale.locationId = QStringLiteral("7");
    EXPECT_THROW(runTask(service->printReceipt(sale, {})), NoTenantBoundError);
    // Without a store nothing is looked up.
    sale.locationId = QStringLiteral("  ");
    EXPECT_TRUE(runTask(service->buildReceiptBytes(sale, {})).endsWith(kTail));
}
