// The till's own reference of a sale or a withdrawal: kept with the record and answered back by
// every read of it, so a till whose answer was lost knows its record when a pull brings it.
#include "server_api.h"
#include "util.h"

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

using ServerClientReference = BackofficeTest;

TEST_F(ServerClientReference, SalesAndWithdrawalsAnswerTheTillsReferenceBack) {
    Api api(backoffice, demo::kManager);
    struct Case {
        const char *what;
        json reference;
        json answered;
    };
    const std::vector<Case> cases = {{"a reference", " 3f2a-till ", "3f2a-till"},
                                     {"none", json(), json()},
                                     {"a blank one", "   ", json()},
                                     {"one too long to be a till's", std::string(101, 'x'), json()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        json saleBody{{"locationId", 2},
                      {"discountAmount", 0.0},
                      {"items", {{{"productId", 1}, {"quantity", 1}, {"unitPrice", 250}, {"discount", 0.0}}}},
                      {"payments", {{{"paymentMethodId", 1}, {"amount", 250}}}}};
        if (!c.reference.is_null()) saleBody["clientReference"] = c.reference;
        auto sale = api.post("/sale-order", saleBody);
        ASSERT_EQ(sale.status, 201) << sale.raw;
        EXPECT_EQ(sale.result()["clientReference"], c.answered);
        const int64_t saleId = sale.result()["id"].get<int64_t>();
        EXPECT_EQ(api.get("/sale-order/" + std::to_string(saleId)).result()["clientReference"], c.answered);

        json outflowBody{{"date", "2026-01-10"}, {"amount", 12.5}, {"locationId", 2}};
        if (!c.reference.is_null()) outflowBody["clientReference"] = c.reference;
        auto outflow = api.post("/cash-outflow", outflowBody);
        ASSERT_EQ(outflow.status, 201) << outflow.raw;
        EXPECT_EQ(outflow.result()["clientReference"], c.answered);
        const json day = api.get("/cash-outflow?date=2026-01-10&locationId=2").result();
        ASSERT_TRUE(day.is_array());
        bool found = false;
        for (const auto &item : day)
            if (item["id"] == outflow.result()["id"]) {
                found = true;
                EXPECT_EQ(item["clientReference"], c.answered);
            }
        EXPECT_TRUE(found);
    }
    // Anything but a text is refused, as any field of the wrong type.
    auto wrong = api.post("/cash-outflow", json{{"date", "2026-01-10"}, {"amount", 1}, {"locationId", 2}, {"clientReference", 7}});
    EXPECT_EQ(wrong.status, 422) << wrong.raw;
}
