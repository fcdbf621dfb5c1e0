/*
 * Pins down how payment method records are read from server JSON, written to the cache form and
 * turned into request bodies. Reading is forgiving for some fields, which fall back to a default
 * or stay unset, and strict for others, where a wrong type raises JsonFormatError. Most tests are
 * tables that pair an input with its expected result, and the input is printed on failure in the
 * tables that read JSON or names. A new rule usually means a new row.
 */
#include "core/utils/json_fields.h"
#include "features/payment_types/domain/payment_method.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Text that is not a JSON object becomes an empty object. It has no id, so a typo in a test's JSON
// shows up as a JsonFormatError and not as a parse error.
PaymentMethod read(const char *json) {
    return PaymentMethod::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

}  // namespace

TEST(PaymentMethodRecord, ActiveFlagIsTolerant) {
    struct Case {
        const char *json;
        bool active;
    };
    // Only false and the number 0 switch a method off; text such as "false" or "0" leaves it
    // active, as do null, a missing key and a list. The camelCase key wins when it has a value,
    // and is_active is consulted when isActive is null or absent.
    const Case cases[] = {
        {R"({"id":1,"isActive":true})", true},
        {R"({"id":1,"isActive":false})", false},
        {R"({"id":1,"isActive":"false"})", true},
        {R"({"id":1,"isActive":"0"})", true},
        {R"({"id":1,"isActive":0})", false},
        {R"({"id":1,"isActive":2})", true},
        {R"({"id":1,"isActive":null})", true},
        {R"({"id":1})", true},
        {R"({"id":1,"is_active":0})", false},
        {R"({"id":1,"isActive":null,"is_active":0})", false},
        {R"({"id":1,"isActive":true,"is_active":0})", true},
        {R"({"id":1,"isActive":[]})", true},
    };
    for (const Case &c : cases) EXPECT_EQ(read(c.json).isActive, c.active) << c.json;
}

TEST(PaymentMethodRecord, SurchargeReadsNumbersAndPointDecimalsOnly) {
    struct Case {
        const char *json;
        double surcharge;
    };
    // A value that cannot be used counts as no surcharge: "7,5" gives 0, not 7, and negative
    // numbers give 0 as well. There is no cap at 100, since 150 is kept. Spaces around a number in
    // text are ignored.
    const Case cases[] = {
        {R"({"id":1,"surchargePercentage":3})", 3},
        {R"({"id":1,"surchargePercentage":"7.5"})", 7.5},
        {R"({"id":1,"surchargePercentage":" 7.5 "})", 7.5},
        {R"({"id":1,"surchargePercentage":"7,5"})", 0},
        {R"({"id":1,"surchargePercentage":"abc"})", 0},
        {R"({"id":1,"surchargePercentage":-3})", 0},
        {R"({"id":1,"surchargePercentage":"-3"})", 0},
        {R"({"id":1,"surchargePercentage":"nan"})", 0},
        {R"({"id":1})", 0},
        {R"({"id":1,"surcharge_percentage":2.25})", 2.25},
        {R"({"id":1,"surchargePercentage":100})", 100},
        {R"({"id":1,"surchargePercentage":150})", 150},
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(read(c.json).surchargePercentage, c.surcharge) << c.json;
}

TEST(PaymentMethodRecord, ReferenceIsTrimmedAndShapesTheLabel) {
    // A reference of only spaces becomes no reference at all, so the label is the bare name
    // without the separator.
    const PaymentMethod spaces = read(R"({"id":1,"name":"Transferencia","instrumentReference":"   "})");
    EXPECT_FALSE(spaces.instrumentReference);
    EXPECT_EQ(spaces.displayLabel(), "Transferencia");

    const PaymentMethod padded = read(R"({"id":1,"name":"Transferencia","instrumentReference":"  ****1234 "})");
    EXPECT_EQ(padded.instrumentReference, "****1234");
    EXPECT_EQ(padded.displayLabel(), QString::fromUtf8("Transferencia · ****1234"));

    // Numbers are accepted for the reference and the currency id, and both are kept as text. The
    // rate goes the other way, from the text "120" to the number 120.
    EXPECT_EQ(read(R"({"id":1,"instrument_reference":1234})").instrumentReference, "1234");
    EXPECT_EQ(read(R"({"id":1,"currency_id":2,"exchange_rate":"120"})").linkedCurrencyId, "2");
    EXPECT_EQ(read(R"({"id":1,"exchange_rate":"120"})").linkedExchangeRate, 120.0);
    // A decimal comma leaves the rate unset. The surcharge, by contrast, falls back to 0.
    EXPECT_FALSE(read(R"({"id":1,"linkedExchangeRate":"1,5"})").linkedExchangeRate);
}

TEST(PaymentMethodRecord, WrongTypesMakeTheRecordUnreadable) {
    // In turn: id as text, no id, name as a number, sort order as text and organization id as
    // text. None of these is converted or replaced by a default.
    for (const char *json : {R"({"id":"12","name":"Efectivo"})", R"({"name":"Efectivo"})",
                             R"({"id":1,"name":5})", R"({"id":1,"sortOrder":"3"})",
                             R"({"id":1,"organizationId":"1"})"})
        EXPECT_THROW(read(json), JsonFormatError) << json;

    // Fractions are cut off, not rounded: 12.9 gives 12 and 4.7 gives 4. A missing name reads as
    // empty, and a date that cannot be parsed is left unset without rejecting the record.
    const PaymentMethod m = read(R"({"id":12.9,"sortOrder":4.7,"createdAt":"2026-01-02T03:04:05Z","modifiedAt":"nunca"})");
    EXPECT_EQ(m.id, 12);
    EXPECT_EQ(m.sortOrder, 4);
    EXPECT_EQ(m.name, "");
    ASSERT_TRUE(m.createdAt);
    EXPECT_EQ(m.createdAt->timeSpec(), Qt::UTC);
    EXPECT_FALSE(m.modifiedAt);
}

TEST(PaymentMethodRecord, CashRuleLooksAtTheName) {
    // A cash word in either language counts whatever its case, but not when the name also speaks
    // of a transfer, even if the cash word comes first as in "Cash transfer".
    const std::pair<const char *, bool> cases[] = {
        {"Efectivo", true},       {"Efectivo USD", true}, {"CASH", true},
        {"Transferencia", false}, {"Transferencia en efectivo", false},
        {"Cash transfer", false}, {"Tarjeta", false},     {"", false},
    };
    for (const auto &[name, cash] : cases) {
        PaymentMethod m;
        m.name = QString::fromUtf8(name);
        EXPECT_EQ(m.countsAsCashInRegister(), cash) << name;
    }
}

TEST(PaymentMethodRecord, CacheFormDropsTheLinkedCurrency) {
    // The inactive flag, the surcharge and the sort order differ from what missing keys would
    // give, so losing one of them in the cache form would show in the final comparison.
    const PaymentMethod server = read(
        R"({"id":2,"organizationId":1,"name":"Efectivo USD","instrumentReference":null,"linkedCurrencyId":2,)"
        R"("linkedExchangeRate":120,"sortOrder":2,"surchargePercentage":1.5,"isActive":false,)"
        R"("createdAt":"2026-01-02T03:04:05Z"})");
    const QJsonObject cached = server.toJson();
    EXPECT_FALSE(cached.contains("linkedCurrencyId"));
    // Unset values are left out of the object altogether, not written as null.
    EXPECT_FALSE(cached.contains("instrumentReference"));
    EXPECT_FALSE(cached.contains("modifiedAt"));
    EXPECT_EQ(cached.value("isActive"), QJsonValue(false));
    // Dates are written in UTC with milliseconds. The text differs from the server's but names the
    // same instant, so the date read back is equal.
    EXPECT_EQ(cached.value("createdAt").toString(), "2026-01-02T03:04:05.000Z");

    const PaymentMethod back = PaymentMethod::fromJson(cached);
    EXPECT_NE(back, server);  // the linked currency and rate are gone
    EXPECT_FALSE(back.linkedCurrencyId);
    EXPECT_FALSE(back.linkedExchangeRate);
    EXPECT_EQ(back.organizationId, 1);
    EXPECT_EQ(back.createdAt, server.createdAt);
    // Once these two fields are cleared the records match, so nothing else that the comparison
    // covers is lost on the way through the cache.
    PaymentMethod withoutLink = server;
    withoutLink.linkedCurrencyId.reset();
    withoutLink.linkedExchangeRate.reset();
    EXPECT_EQ(back, withoutLink);
}

TEST(PaymentMethodRequests, CreateAndUpdateSendOnlyWhatTheyShould) {
    CreatePaymentMethodRequest create{QStringLiteral("  Transferencia "), 6, QStringLiteral("  ")};
    // The name is trimmed, and a reference of only spaces is left out of the body.
    EXPECT_EQ(create.toJson(), (QJsonObject{{"name", "Transferencia"}, {"sortOrder", 6}}));
    create.instrumentReference = QStringLiteral(" ****1234 ");
    EXPECT_EQ(create.toJson().value("instrumentReference").toString(), "****1234");

    struct Case {
        UpdatePaymentMethodRequest request;
        QJsonObject json;
        bool empty;
    };
    // A blank name counts as no change. The third field decides whether the reference is sent:
    // when true, an empty reference goes out as "" so that it can be cleared; when false, "****9"
    // is ignored. The last column must be true exactly where the body has no keys, because the
    // repository skips the update call for an empty request.
    const Case cases[] = {
        {{}, {}, true},
        {{QStringLiteral("   "), std::nullopt, false, {}}, {}, true},
        {{QStringLiteral(" Tarjeta "), std::nullopt, false, {}}, {{"name", "Tarjeta"}}, false},
        {{std::nullopt, false, false, {}}, {{"isActive", false}}, false},
        {{std::nullopt, std::nullopt, true, QString()}, {{"instrumentReference", ""}}, false},
        {{std::nullopt, std::nullopt, false, QStringLiteral("****9")}, {}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.request.toJson(), c.json);
        EXPECT_EQ(c.request.isEmpty(), c.empty);
    }
}

TEST(PaymentMethodRequests, FullAccountNumbersAreRecognised) {
    // What counts is the longest run of digits, where a single space or hyphen does not break the
    // run; 13 digits or more make a full number. "1234567 / 1234567" has 14 digits but two runs of
    // 7, and the double space below splits 15 digits into 4 and 11. Words before the digits do not
    // matter.
    const std::pair<const char *, bool> cases[] = {
        {"****1234", false},
        {"123456789012", false},          // 12 digits: still a short reference
        {"1234567890123", true},          // 13
        {"4111111111111111", true},
        {"4111 1111 1111 1111", true},
        {"4111-1111-1111-1111", true},
        {"CLABE 012180001234567897", true},
        {"12345678901234567890123", true},
        {"Cuenta ****5678 / 1234", false},
        {"1234567 / 1234567", false},
        {"4111  1111 1111 111", false},  // a double space ends a run
        {"", false},
    };
    for (const auto &[reference, full] : cases)
        EXPECT_EQ(looksLikeFullAccountNumber(QString::fromUtf8(reference)), full) << reference;
}
