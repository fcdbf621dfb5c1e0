/*
 * Checks how returns of sales are read from JSON that names the same field in several ways, and
 * how they are written back. Summaries and details are read by fromJson, which accepts alternative
 * keys and nested objects but throws on many values of the wrong type. Their toJson output must
 * read back to the same values. The last test covers the request that creates a return and the
 * label shown for a status.
 */
#include "core/utils/json_fields.h"
#include "features/sales/domain/sale_return.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

// The order and the store can come as nested objects that supply both id and name or folio.
// Numeric ids become text, while a shift id given as the text "17" becomes a number. A missing id
// gives an empty text, not an error.
TEST(SaleReturnReader, SummaryKeysAndNestedObjects) {
    auto s = SaleReturnSummary::fromJson(obj(R"({"saleOrder":{"id":812,"folio":"V-1"},"location":{"id":3,"name":"Centro"},
        "amount":12.5,"status":"  Completed ","createdAt":"2025-01-02T03:04:05Z","userName":"Ana","shiftId":"17"})"));
    EXPECT_EQ(s.id, "");
    EXPECT_EQ(s.saleOrderId, QStringLiteral("812"));
    EXPECT_EQ(s.saleOrderFolio, QStringLiteral("V-1"));
    EXPECT_EQ(s.locationId, QStringLiteral("3"));
    EXPECT_EQ(s.locationName, QStringLiteral("Centro"));
    EXPECT_EQ(s.totalAmount, 12.5);
    EXPECT_EQ(s.status, "Completed");
    EXPECT_EQ(s.createdAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(s.userFullName, QStringLiteral("Ana"));
    EXPECT_EQ(s.shiftId, 17);

    // With no nested order the top-level folio is used. total wins over totalAmount, 3 against 4,
    // and a ShiftId of 17.9 is cut to 17.
    s = SaleReturnSummary::fromJson(obj(R"({"id":1,"saleOrder":"812","folio":"F","total":3,"totalAmount":4,"ShiftId":17.9})"));
    EXPECT_FALSE(s.saleOrderId) << "a text saleOrder is ignored";
    EXPECT_EQ(s.saleOrderFolio, QStringLiteral("F"));
    EXPECT_EQ(s.totalAmount, 3.0);
    EXPECT_EQ(s.shiftId, 17);
    EXPECT_FALSE(SaleReturnSummary::fromJson(obj(R"({"saleOrder":"x"})")).saleOrderFolio);
    EXPECT_FALSE(SaleReturnSummary::fromJson(obj(R"({"shiftId":"abc"})")).shiftId);

    // Being lenient depends on the field: a text saleOrder or an unreadable shift id is passed
    // over, but a text location throws.
    for (const char *bad : {R"({"saleOrderFolio":5})", R"({"total":"3"})", R"({"status":1})",
                            R"({"location":"Centro"})", R"({"userFullName":true})"})
        EXPECT_THROW(SaleReturnSummary::fromJson(obj(bad)), JsonFormatError) << bad;
}

TEST(SaleReturnReader, DetailAndLines) {
    // Several keys compete here: the nested folio beats the top-level one, totalAmount 10 beats
    // amount 99, and createdByUserName beats userName. The items may come under "lines", and the
    // second one spells its price unit_price.
    auto d = SaleReturnDetail::fromJson(obj(R"({"returnId":"r9","folio":"ignored","saleOrder":{"folio":"V-2"},
        "amount":99,"totalAmount":10,"userName":"x","createdByUserName":"Beto","reason":"roto",
        "lines":[{"id":4410,"product":{"id":7,"name":"Arroz"},"quantity":2.7,"unitPrice":1.5},
                 {"productId":"8","quantity":1,"unit_price":2,"subtotal":1.8}]})"));
    EXPECT_EQ(d.id, "r9");
    EXPECT_EQ(d.saleOrderFolio, QStringLiteral("V-2"));
    EXPECT_EQ(d.totalAmount, 10.0);
    EXPECT_EQ(d.userFullName, QStringLiteral("Beto"));
    ASSERT_EQ(d.items.size(), 2);
    EXPECT_EQ(d.items[0].id, QStringLiteral("4410"));
    EXPECT_EQ(d.items[0].productId, QStringLiteral("7"));
    EXPECT_EQ(d.items[0].productName, QStringLiteral("Arroz"));
    EXPECT_EQ(d.items[0].quantity, 2);
    // 2.7 is first cut to 2, so the line is 2 x 1.5 = 3 and not 4.05. A subtotal that was sent is
    // kept: the next line stays at 1.8, though 1 x 2 would give 2.
    EXPECT_EQ(d.items[0].lineTotal, 3.0) << "quantity truncated before the product";
    EXPECT_EQ(d.items[1].lineTotal, 1.8);
    EXPECT_EQ(SaleReturnDetail::fromJson(obj(R"({"saleReturnId":5})")).id, "5");
    EXPECT_TRUE(SaleReturnDetail::fromJson(obj(R"({})")).items.isEmpty());

    for (const char *bad : {R"({"items":{}})", R"({"items":[1]})", R"({"items":[{"quantity":"2"}]})",
                            R"({"items":[{"product":"x"}]})", R"({"reason":1})"})
        EXPECT_THROW(SaleReturnDetail::fromJson(obj(bad)), JsonFormatError) << bad;
}

TEST(SaleReturnReader, CacheJsonRoundTrip) {
    SaleReturnSummary s;
    s.id = QStringLiteral("local_1");
    s.saleOrderId = QStringLiteral("812");
    s.totalAmount = 12.25;
    s.status = QStringLiteral("Pendiente sinc.");
    // The 600 milliseconds matter: if writing cut the time to whole seconds, the equality below
    // would fail.
    s.createdAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
    s.shiftId = 17;
    EXPECT_EQ(SaleReturnSummary::fromJson(s.toJson()), s);
    s.shiftId.reset();
    // An empty shift id leaves its key out, while an empty folio is written as null. isNull is
    // false for a missing key, so the next check proves that the key is there.
    EXPECT_FALSE(s.toJson().contains("shiftId"));
    EXPECT_TRUE(s.toJson().value("saleOrderFolio").isNull());
    EXPECT_EQ(SaleReturnSummary::fromJson(s.toJson()), s);

    SaleReturnDetail d = SaleReturnDetail::fromJson(obj(R"({"id":"r1","notes":"n","total":5,
        "items":[{"id":"1","productId":"7","quantity":2,"unitPrice":2.5}]})"));
    const QJsonObject j = d.toJson();
    // Fields the input did not have are written too, so the count is fixed. Adding a field to the
    // detail's JSON means changing this number.
    EXPECT_EQ(j.keys().size(), 12);
    const auto back = SaleReturnDetail::fromJson(j);
    EXPECT_EQ(back.id, "r1");
    EXPECT_EQ(back.notes, QStringLiteral("n"));
    EXPECT_EQ(back.items, d.items);
    // The input gave no line total, so this is the worked-out 2 x 2.5, kept through the trip.
    EXPECT_EQ(back.items[0].lineTotal, 5.0);
}

TEST(SaleReturnRequest, JsonBothWaysAndStatusLabel) {
    // Ids made of digits go out as numbers, so "0812" is sent as 812 and reads back as "812"
    // without its zero. The blank reason is left out and the notes are trimmed.
    CreateSaleReturnRequest r{QStringLiteral("0812"), QStringLiteral("  "), QStringLiteral(" roto "),
                              {{QStringLiteral("4410"), 2}, {QStringLiteral("a-uuid"), 1}}};
    const QJsonObject j = r.toJson();
    EXPECT_EQ(j.value("saleOrderId"), QJsonValue(qint64(812)));
    EXPECT_FALSE(j.contains("reason"));
    EXPECT_EQ(j.value("notes").toString(), "roto");
    const QJsonArray items = j.value("items").toArray();
    EXPECT_EQ(items[0].toObject().value("saleOrderItemId"), QJsonValue(qint64(4410)));
    EXPECT_EQ(items[1].toObject().value("saleOrderItemId").toString(), "a-uuid");

    const auto back = CreateSaleReturnRequest::fromJson(j);
    EXPECT_EQ(back.saleOrderId, "812");
    EXPECT_FALSE(back.reason);
    ASSERT_EQ(back.items.size(), 2);
    EXPECT_EQ(back.items[0].saleOrderItemId, "4410");
    EXPECT_EQ(back.items[0].quantity, 2);
    // A line without a quantity throws; no default is assumed.
    EXPECT_THROW(CreateSaleReturnRequest::fromJson(obj(R"({"saleOrderId":1,"items":[{"saleOrderItemId":2}]})")),
                 JsonFormatError);

    // Spaces and letter case do not matter for a known status. One with no translation is shown as
    // it is, and a blank one gives an empty label.
    EXPECT_EQ(saleReturnStatusDisplayLabel(QStringLiteral(" COMPLETED ")), "Completada");
    EXPECT_EQ(saleReturnStatusDisplayLabel(QStringLiteral("Pendiente sinc.")), "Pendiente sinc.");
    EXPECT_EQ(saleReturnStatusDisplayLabel(QStringLiteral("  ")), "");
}
