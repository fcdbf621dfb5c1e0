/*
 * Checks how server JSON becomes a Sale with its lines and payments, and how a page of sales gets
 * its total. Each test parses inline JSON and compares the resulting fields, so no server or
 * database takes part. The cases pin three kinds of behaviour: alternative key names and loose
 * spellings are accepted, absent fields get defaults or computed values, and wrong types throw
 * JsonFormatError. The status tests cover both the whole-object rules in fromJson and the wording
 * lookup in saleStatusFromString.
 */
#include "features/sales/domain/sale.h"

#include "core/utils/json_fields.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

TEST(SaleRecord, MinimalSaleReadsWithDefaults) {
    // One second of slack keeps the later comparison true even if createdAt loses its fraction of
    // a second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Sale sale = Sale::fromJson(obj(R"({"id": 15, "status": 1})"));
    EXPECT_EQ(sale.id, "15");
    // With no folio in the JSON, the id stands in for it.
    EXPECT_EQ(sale.folio, "15");
    EXPECT_EQ(sale.status, SaleStatus::confirmed);
    EXPECT_TRUE(sale.lines.isEmpty());
    EXPECT_TRUE(sale.payments.isEmpty());
    EXPECT_EQ(sale.total, 0);
    EXPECT_TRUE(sale.isSynced);
    // A missing createdAt becomes the time of the read, in UTC.
    EXPECT_GE(sale.createdAt, before);
    EXPECT_EQ(sale.createdAt.timeSpec(), Qt::UTC);
}

TEST(SaleRecord, StatusRules) {
    struct Case {
        const char *json;
        SaleStatus expected;
    };
    // Numbers must match a known code exactly: 7 and 1.5 both give draft, with no truncation to 1.
    // A recognised full-return sign, be it a flag, returnStatus or statusName, beats a confirmed
    // status, while an unreadable flag such as "maybe" changes nothing. Inside a status object a
    // blank name is passed over for the code.
    const Case cases[] = {
        {R"({"status": 0})", SaleStatus::draft},
        {R"({"status": 1})", SaleStatus::confirmed},
        {R"({"status": 2})", SaleStatus::cancelled},
        {R"({"status": 7})", SaleStatus::draft},
        {R"({"status": 1.5})", SaleStatus::draft},
        {R"({"status": "Confirmed", "isFullyReturned": "yes"})", SaleStatus::fullyReturned},
        {R"({"statusName": "Devolución total", "status": "confirmed"})", SaleStatus::fullyReturned},
        {R"({"statusName": "Pagada", "status": " "})", SaleStatus::draft},
        {R"({"status": {"name": " ", "code": "cancelled"}})", SaleStatus::cancelled},
        {R"({"status": "PAID"})", SaleStatus::confirmed},
        {R"({"status": "Completed"})", SaleStatus::confirmed},
        {R"({"status": "Voided"})", SaleStatus::cancelled},
        {R"({"status": "fully returned"})", SaleStatus::fullyReturned},
        {R"({"status": "confirmed", "fullyReturned": 1})", SaleStatus::fullyReturned},
        {R"({"status": "confirmed", "isFullyReturned": "maybe"})", SaleStatus::confirmed},
        {R"({"returnStatus": "total_return", "status": "confirmed"})", SaleStatus::fullyReturned},
        {R"({"status": [1]})", SaleStatus::draft},
        {R"({})", SaleStatus::draft},
    };
    for (const Case &c : cases) EXPECT_EQ(Sale::fromJson(obj(c.json)).status, c.expected) << c.json;
}

TEST(SaleRecord, StatusFromStringWordings) {
    struct Case {
        const char *text;
        SaleStatus expected;
    };
    // Case, outer blanks and inner runs of spaces, including a non-breaking one, don't matter.
    // Unknown words such as "pagada" fall back to draft rather than fail.
    const Case cases[] = {
        {"", SaleStatus::draft},          {"  accepted ", SaleStatus::confirmed},
        {"Canceled", SaleStatus::cancelled}, {"fullyReturned", SaleStatus::fullyReturned},
        {"Devolución\u00a0 Total", SaleStatus::fullyReturned}, {"full refund", SaleStatus::fullyReturned},
        {"pagada", SaleStatus::draft},    {"draft", SaleStatus::draft},
    };
    for (const Case &c : cases)
        EXPECT_EQ(saleStatusFromString(QString::fromUtf8(c.text)), c.expected) << c.text;
    // Each status must survive the trip to its name and back, so a renamed status needs its
    // wording here too.
    for (SaleStatus status : {SaleStatus::draft, SaleStatus::confirmed, SaleStatus::cancelled, SaleStatus::fullyReturned})
        EXPECT_EQ(saleStatusFromString(saleStatusName(status)), status);
}

TEST(SaleRecord, LinesAndPayments) {
    const Sale sale = Sale::fromJson(obj(R"({
        "orderId": "s-1", "orderNumber": "F-9", "location": {"name": "Centro"}, "user": {"name": "Ana"},
        "items": [{"quantity": 3, "unitPrice": 2.5, "discount": 1, "product": {"name": "Pan"}, "productId": 7},
                  {"quantity": 3, "unitPrice": 2.5, "discount": 1, "subtotal": 7, "lineId": "L2"},
                  {"quantity": 2.9, "unit_price": 1}],
        "orderPayments": [{"amount": 10, "paymentMethodId": "4", "currencyCode": "USD", "amountForeign": 0.5}],
        "totalAmount": 20.5, "shiftId": 42.9, "createdAt": "2025-03-01T10:00:00", "updated_at": "2025-03-01T10:00:00Z"})"));
    EXPECT_EQ(sale.id, "s-1");
    EXPECT_EQ(sale.folio, "F-9");
    EXPECT_EQ(sale.locationName, QString("Centro"));
    EXPECT_EQ(sale.userName, QString("Ana"));
    ASSERT_EQ(sale.lines.size(), 3);
    // No subtotal was sent, so it is computed: 3 × 2.5 − 1 = 6.5. The second line has the same
    // figures but sends 7, and the sent value wins.
    EXPECT_DOUBLE_EQ(sale.lines[0].subtotal, 6.5);
    EXPECT_EQ(sale.lines[0].productName, "Pan");
    EXPECT_EQ(sale.lines[0].productId, "7");
    EXPECT_DOUBLE_EQ(sale.lines[1].subtotal, 7);
    EXPECT_EQ(sale.lines[1].id, QString("L2"));
    // Fractions are cut, not rounded: 2.9 becomes 2, as shiftId 42.9 becomes 42 below.
    EXPECT_EQ(sale.lines[2].quantity, 2);
    ASSERT_EQ(sale.payments.size(), 1);
    EXPECT_EQ(sale.payments[0].paymentMethodId, 4);
    EXPECT_EQ(sale.payments[0].currencyCode, QString("USD"));
    // The sent total is kept as it is; the three lines would add up to 15.5.
    EXPECT_DOUBLE_EQ(sale.total, 20.5);
    EXPECT_EQ(sale.shiftId, 42);
    // Without a zone the server's time is UTC-4; with "Z" it is UTC.
    EXPECT_EQ(sale.createdAt, QDateTime(QDate(2025, 3, 1), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(sale.updatedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    // The written line leaves out the product name and the computed subtotal, and productId goes
    // out as text although it came in as a number.
    EXPECT_EQ(sale.lines[0].toJson(),
              obj(R"({"productId": "7", "quantity": 3, "unitPrice": 2.5, "discount": 1})"));
}

// One bad field anywhere rejects the whole sale, nested lines included. A line without a quantity
// fails as well, and numeric text is refused for total and quantity even though paymentMethodId
// accepts "4".
TEST(SaleRecord, WrongTypesFailTheWholeRead) {
    for (const char *json : {R"({"total": "12"})", R"({"folio": 5})", R"({"items": [{"unitPrice": 1}]})",
                             R"({"items": [5]})", R"({"payments": {"amount": 1}})", R"({"notes": true})",
                             R"({"items": [{"quantity": "2"}]})"})
        EXPECT_THROW(Sale::fromJson(obj(json)), JsonFormatError) << json;
}

TEST(SaleRecord, PageTotalsAreInferredWhenMissing) {
    QJsonArray five;
    for (int i = 0; i < 5; ++i) five.append(QJsonObject{{"id", i}});
    QJsonArray twenty;
    for (int i = 0; i < 20; ++i) twenty.append(QJsonObject{{"id", i}});
    // Five rows on a page of 20 mark the end: one earlier page of 20 plus 5 gives 25.
    const PaginatedSales shortPage = PaginatedSales::fromJson({{"items", five}, {"page", 2}, {"limit", 20}});
    EXPECT_EQ(shortPage.total, 25);
    EXPECT_FALSE(shortPage.hasMore());
    // A full page may have a successor, so one is added to the rows known so far: 20 + 20 + 1 =
    // 41, which makes hasMore true.
    const PaginatedSales fullPage = PaginatedSales::fromJson({{"data", twenty}, {"currentPage", 2}, {"perPage", 20}});
    EXPECT_EQ(fullPage.total, 41);
    EXPECT_TRUE(fullPage.hasMore());
    // A total that was sent beats the inferred one.
    EXPECT_EQ(PaginatedSales::fromJson({{"results", five}, {"totalCount", 99}}).total, 99);
    EXPECT_THROW(PaginatedSales::fromJson({{"items", QJsonObject{}}}), JsonFormatError);
}
