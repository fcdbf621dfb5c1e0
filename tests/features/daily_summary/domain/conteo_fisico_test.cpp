/*
 * Checks the physical count from end to end: reading its lines, its start reply and its summary
 * from JSON, and building the same kind of summary locally from counted quantities. The readers
 * accept several key spellings and number formats, so most cases pair an input with the key or
 * value that must win. The last test covers the cash outflow request, which is written to JSON and
 * read back.
 */
#include "core/utils/json_fields.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/create_cash_outflow_request.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::obj;


// Builds an expected line for the local summary; fields not passed here keep their defaults.
ConteoFisicoLine line(const QString &id, std::optional<QString> productId, double expected,
                      std::optional<double> price) {
    ConteoFisicoLine l;
    l.id = id;
    l.productId = std::move(productId);
    l.expectedQuantity = expected;
    l.unitPrice = price;
    return l;
}

}  // namespace

// The row key is the trimmed product id when there is one, and the line's own id otherwise.
// Locally counted quantities are looked up by such keys, so a change here would detach counts from
// their lines.
TEST(ConteoFisicoLineReader, KeysNestedProductAndKeys) {
    const ConteoFisicoLine nested =
        ConteoFisicoLine::fromJson(obj(R"({"product":{"id":7,"name":"Arroz","price":"12,50"}})"));
    EXPECT_EQ(nested.id, "");
    EXPECT_EQ(nested.productId, QStringLiteral("7"));
    EXPECT_EQ(nested.productName, "Arroz");
    EXPECT_EQ(nested.expectedQuantity, 0);
    EXPECT_EQ(nested.unitPrice, 12.5);
    EXPECT_EQ(nested.rowKey(), "7");

    const ConteoFisicoLine spaced = ConteoFisicoLine::fromJson(obj(R"({"id":3,"productId":" 15 ","productName":"X"})"));
    EXPECT_EQ(spaced.rowKey(), "15");
    EXPECT_EQ(spaced.productIdAsInt(), 15);
    EXPECT_FALSE(ConteoFisicoLine::fromJson(obj(R"({"productId":"A-12"})")).productIdAsInt());
    EXPECT_EQ(ConteoFisicoLine::fromJson(obj(R"({"lineId":"L1"})")).rowKey(), "L1");
    EXPECT_EQ(ConteoFisicoLine::fromJson(obj(R"({"productId":12.0})")).productId, QStringLiteral("12"));

    // A value that cannot be read as a number does not end the search: "muchos" is passed over and
    // the next key gives 4.
    EXPECT_EQ(ConteoFisicoLine::fromJson(obj(R"({"expectedQuantity":"muchos","expected":4})")).expectedQuantity, 4);
    EXPECT_EQ(ConteoFisicoLine::fromJson(obj(R"({"nombre":"Sal"})")).productName, "Sal");
    EXPECT_EQ(ConteoFisicoLine::fromJson(obj(R"({})")).productName, "Producto");
    EXPECT_FALSE(ConteoFisicoLine::fromJson(obj(R"({"unitPrice":"n/a"})")).unitPrice);
}

// The count's id may sit in a nested object or at the top level, where conteoFisicoId wins over
// id. Without one the result is an empty string.
TEST(ConteoFisicoStartReader, IdsAndLineLists) {
    EXPECT_EQ(ConteoFisicoStartResult::fromJson(obj(R"({"conteoFisico":{"id":31}})")).conteoFisicoId, "31");
    EXPECT_EQ(ConteoFisicoStartResult::fromJson(obj(R"({"physicalInventoryCount":{"id":"8"}})")).conteoFisicoId, "8");
    EXPECT_EQ(ConteoFisicoStartResult::fromJson(obj(R"({"conteoFisicoId":5,"id":9})")).conteoFisicoId, "5");
    EXPECT_EQ(ConteoFisicoStartResult::fromJson(obj(R"({})")).conteoFisicoId, "");
    // "items" holds an object: the later keys are not tried.
    EXPECT_TRUE(ConteoFisicoStartResult::fromJson(obj(R"({"items":{"a":1},"lines":[{"id":1}]})")).lines.isEmpty());
    // The start reader skips entries that are not objects, while the summary reader throws on the
    // same kind of list.
    const auto mixed = ConteoFisicoStartResult::fromJson(obj(R"({"lines":[{"id":1},"texto",{"id":2}]})"));
    ASSERT_EQ(mixed.lines.size(), 2);
    EXPECT_EQ(mixed.lines[1].id, "2");
    EXPECT_THROW(ConteoFisicoResumen::fromJson(obj(R"({"lines":[{"id":1},"texto"]})")), JsonFormatError);
}

TEST(ConteoFisicoResumenReader, TotalsLinesAndVerdict) {
    // A net of 0 does not override the totals: 50 - 20 gives 30. A nonzero net is taken as sent,
    // so "7,5" stays 7.5 although the surplus is 1.
    EXPECT_EQ(ConteoFisicoResumen::fromJson(obj(R"({"totalSobrante":50,"totalFaltante":20,"neto":0})")).netValuedImpact,
              30);
    EXPECT_EQ(ConteoFisicoResumen::fromJson(obj(R"({"totalSobrante":0,"totalFaltante":0})")).netValuedImpact, 0);
    EXPECT_EQ(ConteoFisicoResumen::fromJson(obj(R"({"netImpact":"7,5","totalSurplusValue":1})")).netValuedImpact, 7.5);

    // Text counts as true only if it reads "true" in any letter case, so "yes" is false. An absent
    // key leaves the verdict unset, which differs from false.
    const struct {
        const char *json;
        std::optional<bool> verdict;
    } verdicts[] = {{R"({"cajaCuadra":"TRUE"})", true},
                    {R"({"cajaCuadra":"yes"})", false},
                    {R"({"cashBalanced":false})", false},
                    {R"({"isCashBalanced":1})", true},
                    {R"({})", std::nullopt}};
    for (const auto &c : verdicts) EXPECT_EQ(ConteoFisicoResumen::fromJson(obj(c.json)).cashBalanced, c.verdict) << c.json;

    const auto lines = ConteoFisicoResumen::fromJson(obj(R"({"items":[
        {"id":1,"countedQuantity":3,"expectedQuantity":5},
        {"id":2,"expectedQuantity":5,"valuedDifference":-40},
        {"id":3,"expectedQuantity":5,"cantidadContada":"6","valuedDifference":40},
        {"id":4,"expectedQuantity":5,"counted":1,"difference":"-3","faltanteValor":9}]})")).lines;
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].differenceQuantity, -2);
    EXPECT_EQ(lines[1].countedQuantity, 5) << "no counted key: as expected";
    EXPECT_EQ(lines[1].valuedShortage, 40);
    EXPECT_EQ(lines[2].countedQuantity, 6);
    EXPECT_FALSE(lines[2].valuedShortage);
    EXPECT_EQ(lines[3].differenceQuantity, -3);
    EXPECT_EQ(lines[3].valuedShortage, 9);
}

// Product 1 is over by 2 at price 2, a surplus of 4. Product 2 is short by 0.5 at price 3, a
// shortage of 1.5, so the net is 2.5. Its id is written " 2 " and still finds the count under "2".
// L5 is over by 0.00005 at price 100, yet adds nothing to the surplus.
TEST(ConteoFisicoValuation, LocalSummary) {
    const QList<ConteoFisicoLine> lines{line("", QStringLiteral("1"), 10, 2), line("", QStringLiteral(" 2 "), 5, 3),
                                        line("L3", std::nullopt, 4, std::nullopt),
                                        line("L4", QStringLiteral("4"), 1, std::nullopt),
                                        line("L5", QStringLiteral("5"), 1, 100)};
    const QHash<QString, double> counted{{"1", 12}, {"2", 4.5}, {"4", 0}, {"5", 1.00005}};
    const ConteoFisicoResumen r = buildLocalPhysicalCountResumen(counted, lines);
    EXPECT_DOUBLE_EQ(r.totalSurplusValued, 4);
    EXPECT_DOUBLE_EQ(r.totalShortageValued, 1.5);
    EXPECT_DOUBLE_EQ(r.netValuedImpact, 2.5);
    // The verdict is an optional, so this checks that it is unset; one holding false would fail
    // here.
    EXPECT_FALSE(r.cashBalanced);
    ASSERT_EQ(r.lines.size(), 5);
    // An empty line id is filled from the product id.
    EXPECT_EQ(r.lines[0].id, "1");
    EXPECT_FALSE(r.lines[0].valuedShortage);
    EXPECT_EQ(r.lines[1].id, "2");
    EXPECT_EQ(r.lines[1].valuedShortage, 1.5);
    EXPECT_EQ(r.lines[2].countedQuantity, 4) << "no counted quantity: as expected";
    EXPECT_EQ(r.lines[3].valuedShortage, 0.0) << "a shortage without price is valued 0, not none";
    EXPECT_FALSE(r.lines[4].valuedShortage);
    EXPECT_NEAR(r.lines[4].differenceQuantity, 0.00005, 1e-12) << "inside the tolerance the difference stays";

    // Surrounding spaces are ignored in the draft marker, but letter case is not.
    EXPECT_TRUE(conteoFisicoIdIsOfflineDraft(QStringLiteral("  __offline__ ")));
    EXPECT_FALSE(conteoFisicoIdIsOfflineDraft(QStringLiteral("__OFFLINE__")));
}

// A store id that reads as a whole number is sent as a number, other ids as text. Blank store and
// notes are left out of the JSON instead of being sent empty.
TEST(CreateCashOutflowRequestJson, StoreAndNotes) {
    const struct {
        std::optional<QString> store;
        std::optional<QString> notes;
        const char *json;
    } cases[] = {
        {QStringLiteral(" 12 "), QStringLiteral(" caja chica "), R"({"date":"2026-05-01","locationId":12,"amount":12.5,"notes":"caja chica"})"},
        {QStringLiteral("T-1"), std::nullopt, R"({"date":"2026-05-01","locationId":"T-1","amount":12.5})"},
        {QStringLiteral("  "), QStringLiteral("  "), R"({"date":"2026-05-01","amount":12.5})"},
    };
    // The extra parentheses are needed: without them the macro would split its arguments at the
    // commas inside the braces.
    for (const auto &c : cases)
        EXPECT_EQ((CreateCashOutflowRequest{QStringLiteral("2026-05-01"), c.store, 12.5, c.notes}.toJson()), obj(c.json))
            << c.json;

    // Reading back turns the numeric store into text again. The date is required, and an amount
    // sent as text throws.
    const auto back = CreateCashOutflowRequest::fromJson(obj(R"({"date":"2026-05-01","location_id":12,"amount":3})"));
    EXPECT_EQ(back.locationId, QStringLiteral("12"));
    EXPECT_EQ(back.amount, 3);
    EXPECT_THROW(CreateCashOutflowRequest::fromJson(obj(R"({"amount":3})")), JsonFormatError);
    EXPECT_THROW(CreateCashOutflowRequest::fromJson(obj(R"({"date":"2026-05-01","amount":"3"})")), JsonFormatError);
}
