/*
 * Checks two helpers around a request: one strips nested envelopes from a JSON answer, the other
 * builds endpoint paths from identifiers. Both are compared with literal results.
 */
#include "core/api/api_endpoints.h"
#include "core/api/unwrap.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
using testsupport::jsonValue;
}  // namespace

TEST(UnwrapFully, FollowsEnvelopeKeys) {
    // Both layers come off, first "result" and then "data". In the next line "items" stays, as it
    // is content and not an envelope.
    EXPECT_EQ(unwrapFully(jsonValue(R"({"result":{"data":[1,2]}})")), jsonValue("[1,2]"));
    EXPECT_EQ(unwrapFully(jsonValue(R"({"Result":{"items":[1]}})")), jsonValue(R"({"items":[1]})"));
    // "result" wins over "data" even when it is null.
    EXPECT_TRUE(unwrapFully(jsonValue(R"({"result":null,"data":[1]})")).isNull());
    EXPECT_EQ(unwrapFully(jsonValue("[3]")), jsonValue("[3]"));
    EXPECT_EQ(unwrapFully(jsonValue("7")), jsonValue("7"));
    EXPECT_EQ(unwrapFully(jsonValue(R"({"Data":"x"})")), jsonValue(R"("x")"));
}

TEST(UnwrapFully, StopsAfterSixteenLevels) {
    QJsonValue value = QJsonObject{{"leaf", true}};
    // Of these 20 wrappers 16 are removed, so the expected value keeps 20 - 16 = 4.
    for (int i = 0; i < 20; ++i) value = QJsonObject{{"data", value}};
    QJsonValue expected = QJsonObject{{"leaf", true}};
    for (int i = 0; i < 4; ++i) expected = QJsonObject{{"data", expected}};
    EXPECT_EQ(unwrapFully(value), expected);
}

TEST(ApiEndpoints, IdentifiersStayOneSegment) {
    // An unescaped slash would split the identifier into two path segments.
    EXPECT_EQ(ApiEndpoints::shiftById("a/b"), "/shift/a%2Fb");
    EXPECT_EQ(ApiEndpoints::saleOrderDetail("x?y#z"), "/sale-order/x%3Fy%23z");
    EXPECT_EQ(ApiEndpoints::confirmSaleOrder("1/2"), "/sale-order/1%2F2/confirm");
    EXPECT_EQ(ApiEndpoints::currencyDenominations("cup 1"), "/currency/cup%201/denominations");
    // The letter is two bytes in UTF-8, C3 and B1, each escaped separately.
    EXPECT_EQ(ApiEndpoints::dailySummaryPhysicalCountItems("ñ"), "/daily-summary/physical-count/%C3%B1/items");
    // Unreserved marks stay as they are.
    EXPECT_EQ(ApiEndpoints::encodeSegment("aZ9-_.!~*'()"), "aZ9-_.!~*'()");
    EXPECT_EQ(ApiEndpoints::shiftClose("7"), "/shift/7/close");
    EXPECT_EQ(ApiEndpoints::dailySummaryPhysicalCountSummary("d1"), "/daily-summary/d1/physical-count/summary");
}
