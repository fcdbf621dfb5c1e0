/*
 * Pins how the settings records are read from JSON and database rows and written back. Missing or
 * null values mostly become empty, while a wrong type is refused with JsonFormatError in groups
 * and currencies but tolerated in a subscription. The written forms are checked too, since cached
 * copies and table rows are read back through the same records.
 */
#include "core/utils/json_fields.h"
#include "features/settings/domain/currency_model.h"
#include "features/settings/domain/grouped_settings.h"
#include "features/settings/domain/my_subscription.h"
#include "support/test_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

TEST(SettingsRecords, GroupedSettingsReadsGroupsAndRefusesNonObjects) {
    const auto s = GroupedSettings::fromJson(obj(R"({"company":{"name":"Tienda","address":"Calle 1"},"inventory":null})"));
    EXPECT_EQ(s.company.value("name").toString(), "Tienda");
    // A group given as null and one left out, like notifications here, both read as empty; an
    // array or a string in its place throws.
    EXPECT_TRUE(s.inventory.isEmpty());
    EXPECT_TRUE(s.notifications.isEmpty());
    EXPECT_EQ(GroupedSettings::fromJson(s.toJson()).company, s.company);
    EXPECT_THROW(GroupedSettings::fromJson(obj(R"({"company":[1]})")), JsonFormatError);
    EXPECT_THROW(GroupedSettings::fromJson(obj(R"({"notifications":"on"})")), JsonFormatError);
}

TEST(SettingsRecords, SubscriptionPlanNameStatusAndDates) {
    // An empty optional means that the record must hold no value, which differs from an empty
    // string.
    struct Case {
        const char *json;
        std::optional<QString> plan;
        std::optional<QString> status;
    };
    // A planName that is not null wins; otherwise plan is used, as text or as an object. In the
    // third case planName and plan.name are null, so plan.planName is taken and trimmed from "
    // Plus " to "Plus". Numbers and booleans become their text, as 3 gives "3".
    const Case cases[] = {
        {R"({"plan":{"title":"Pro"},"status":"active"})", "Pro", "active"},
        {R"({"planName":"   ","plan":"Basic","status":3})", std::nullopt, "3"},  // a blank planName is not skipped
        {R"({"planName":null,"plan":{"name":null,"planName":" Plus "}})", "Plus", std::nullopt},
        {R"({"plan":{"id":1}})", std::nullopt, std::nullopt},
        {R"({"planName":12.5,"status":true})", "12.5", "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto s = MySubscription::fromJson(obj(c.json));
        EXPECT_EQ(s.planName, c.plan);
        EXPECT_EQ(s.status, c.status);
    }
    const auto dated = MySubscription::fromJson(
        obj(R"({"startDate":"2026-01-01T00:00:00Z","endDate":"no es fecha","limits":{"stores":3}})"));
    ASSERT_TRUE(dated.startDate);
    EXPECT_EQ(*dated.startDate, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    // Text that is no date leaves the field empty and does not throw, just as limits given as an
    // array read as empty.
    EXPECT_FALSE(dated.endDate);
    EXPECT_EQ(dated.limits.value("stores").toInt(), 3);
    EXPECT_TRUE(MySubscription::fromJson(obj(R"({"limits":[1,2]})")).limits.isEmpty());
}

TEST(SettingsRecords, SubscriptionCacheFormKeepsKeyOrderAndReadsBack) {
    MySubscription s;
    s.planName = "Pro";
    s.startDate = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
    s.limits = obj(R"({"users":5})");
    const QByteArray json = s.toCacheJson();
    // Compared as bytes because the key order counts: QJsonObject sorts its keys, so comparing
    // parsed objects would not notice a change. Unset fields are written as null, not left out.
    EXPECT_EQ(json, R"({"planName":"Pro","status":null,"startDate":"2026-02-03T04:05:06.000Z","endDate":null,"limits":{"users":5}})");
    const auto back = MySubscription::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.startDate, s.startDate);
    EXPECT_EQ(back.limits, s.limits);
    EXPECT_EQ(MySubscription{}.toCacheJson(),
              R"({"planName":null,"status":null,"startDate":null,"endDate":null,"limits":{}})");
}

TEST(SettingsRecords, CurrencyModelServerAndRowForms) {
    // The id may come under _id and as a number: 7 becomes "7". A null name becomes an empty
    // string, while the absent symbol stays unset.
    const auto c = CurrencyModel::fromJson(obj(R"({"_id":7,"name":null,"code":"USD","isDefault":true})"));
    EXPECT_EQ(c.id, "7");
    EXPECT_EQ(c.name, "");
    EXPECT_EQ(c.code, "USD");
    EXPECT_FALSE(c.symbol);
    EXPECT_TRUE(c.isDefault);
    const QVariantMap row = c.toRow();
    // QVariantMap keeps its keys sorted, hence the alphabetical list.
    EXPECT_EQ(row.keys(), (QStringList{"code", "id", "is_default", "name", "symbol"}));  // no rate, no base flag
    EXPECT_EQ(row.value("is_default").toInt(), 1);
    EXPECT_EQ(CurrencyModel::fromRow(row).code, "USD");
    EXPECT_TRUE(CurrencyModel::fromRow(row).isDefault);
    EXPECT_EQ(CurrencyModel::fromJson(obj(R"({"name":"Peso"})")).id, "");

    // Present with the wrong type is an error in each of these, unlike null or missing.
    for (const char *bad : {R"({"id":1,"isDefault":1})", R"({"id":1,"name":5})", R"({"id":1,"code":true})",
                            R"({"id":1,"symbol":{}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CurrencyModel::fromJson(obj(bad)), JsonFormatError);
    }
    // A row's id must be text, though the JSON form takes a number. The missing name is not what
    // throws, as the next row lacks it as well.
    EXPECT_THROW(CurrencyModel::fromRow(QVariantMap{{"id", 5}}), JsonFormatError);
    // A stored 2 does not count as true.
    EXPECT_FALSE(CurrencyModel::fromRow(QVariantMap{{"id", "1"}, {"is_default", 2}}).isDefault);
}
