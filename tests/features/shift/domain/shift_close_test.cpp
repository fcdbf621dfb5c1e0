// The close body and the readers of a queued closing's declared non-cash lines.
#include "features/shift/domain/shift_close.h"

#include "core/utils/json_fields.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

// The counted cash goes out under two keys with the same figure. The non-cash list and the notes
// are left out entirely when they have nothing to say, so no empty list or empty text is sent.
TEST(ShiftCloseBody, SendsOnlyWhatCarriesAValue) {
    struct Case {
        const char *name;
        ShiftCloseRequestBody body;
        const char *expected;
    };
    const Case cases[] = {
        {"counted cash only", {150, {}, std::nullopt}, R"({"actualPhysicalCash":150,"actualCash":150})"},
        {"lines of 0.009 and 0.0 dropped, 0.01 sent",
         {80, {{3, 0.009}, {4, 0.0}, {5, 0.01}}, std::nullopt},
         R"({"actualPhysicalCash":80,"actualCash":80,"actualNonCashDeclared":[{"paymentMethodId":5,"amount":0.01}]})"},
        {"blank notes left out", {1, {}, QStringLiteral("   ")}, R"({"actualPhysicalCash":1,"actualCash":1})"},
        {"notes sent trimmed", {1, {}, QStringLiteral("  sin novedad ")},
         R"({"actualPhysicalCash":1,"actualCash":1,"notes":"sin novedad"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as JSON objects, so the order of the keys does not matter.
        EXPECT_EQ(c.body.toJson(), obj(c.expected));
    }
}

TEST(ShiftCloseBody, QueuedPayloadLinesAndTheOlderSingleTotal) {
    // The method id 2.7 loses its fraction and becomes 2. The bare 7 is no object and is skipped,
    // and 0.009 lies below the 0.01 a line needs.
    const QJsonObject lines = obj(R"({"actualNonCashDeclared": [{"paymentMethodId": 2.7, "amount": 12.5}, 7,
                                      {"paymentMethodId": 3, "amount": 0.009}]})");
    EXPECT_EQ(DeclaredNonCashLine::parseFromClosePayload(lines), (QList<DeclaredNonCashLine>{{2, 12.5}}));
    EXPECT_FALSE(DeclaredNonCashLine::payloadHasLegacyNonCashAmount(lines));

    // Here the same key holds one number instead of a list. It yields no lines, as it names no
    // method, and the second reader reports that such a total exists.
    const QJsonObject legacy = obj(R"({"actualNonCashDeclared": 35.5})");
    EXPECT_TRUE(DeclaredNonCashLine::parseFromClosePayload(legacy).isEmpty());
    EXPECT_TRUE(DeclaredNonCashLine::payloadHasLegacyNonCashAmount(legacy));
    EXPECT_FALSE(DeclaredNonCashLine::payloadHasLegacyNonCashAmount(obj(R"({"actualNonCashDeclared": 0.009})")));

    // Unlike an entry that is no object, a line whose method id is text throws.
    EXPECT_THROW(DeclaredNonCashLine::parseFromClosePayload(
                     obj(R"({"actualNonCashDeclared": [{"paymentMethodId": "2", "amount": 1}]})")),
                 JsonFormatError);
}
