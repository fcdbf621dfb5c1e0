/*
 * Checks how a page of results is read from differently shaped JSON payloads: bare arrays, objects
 * with the items under various keys, and pagination data in the payload or in a separate envelope.
 * A table gives payloads with the expected numbers, and two shorter tests cover item order,
 * further pages and bad items. The items are plain ints made by a small reader function, so only
 * the paging logic is under test.
 */
#include "core/api/paginated_response.h"
#include "core/api/expect_throws.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::jsonValue;


// Ids run from 0 to n - 1; n = 0 gives an empty array.
QJsonArray objects(int n) {
    QJsonArray array;
    for (int i = 0; i < n; ++i) array.append(QJsonObject{{"id", i}});
    return array;
}

int readId(const QJsonObject &o) { return o.value("id").toInt(); }

using Page = PaginatedResponse<int>;

}  // namespace

TEST(PaginatedResponse, ShapesOfPayload) {
    struct Case {
        const char *name;
        QJsonValue payload;
        std::optional<QJsonObject> envelope;
        // Expected results, not inputs. They can exceed what the payload states: seven items with
        // perPage 5 and total 3 give a page size and a total of 7.
        int total, page, pageSize, count;
    };
    const auto withItems = [](const char *key, int n, QJsonObject extra) {
        extra.insert(key, objects(n));
        return QJsonValue(extra);
    };
    // Without a total, one is estimated from the earlier pages. A full page 3 of 20 gives 3 * 20 +
    // 1 = 61, the extra one standing for a possible next page; a short page with 8 items gives 2 *
    // 20 + 8 = 48. Page 0 with 20 items gives 0 * 20 + 1 = 1.
    const Case cases[] = {
        {"array without envelope", objects(7), std::nullopt, 7, 1, 7, 7},
        {"empty array", QJsonArray(), std::nullopt, 0, 1, 1, 0},
        {"array with envelope pagination", objects(7),
         jsonValue(R"({"pagination":{"page":2,"perPage":5,"total":3}})").toObject(), 7, 2, 7, 7},
        {"full page without total", withItems("data", 20, {{"page", 3}, {"limit", 20}}), std::nullopt, 61, 3, 20, 20},
        {"short page without total", withItems("data", 8, {{"page", 3}, {"limit", 20}}), std::nullopt, 48, 3, 20, 8},
        {"total as padded text", withItems("items", 2, {{"totalCount", " 135 "}}), std::nullopt, 135, 1, 20, 2},
        {"total with fraction", withItems("items", 2, {{"total", 12.9}}), std::nullopt, 12, 1, 20, 2},
        {"items that is text falls to data",
         jsonValue(R"({"items":"x","data":[{"id":1},{"id":2}],"total":2})"), std::nullopt, 2, 1, 20, 2},
        {"total nested in meta", withItems("results", 3, {{"meta", QJsonObject{{"count", 40}}}}), std::nullopt, 40, 1,
         20, 3},
        {"total in envelope meta", withItems("items", 3, {}),
         jsonValue(R"({"meta":{"Total":"90"}})").toObject(), 90, 1, 20, 3},
        {"page zero with a full page", withItems("items", 20, {{"page", 0}}), std::nullopt, 1, 0, 20, 20},
        {"page size from pagination object", withItems("Items", 2, {{"Pagination", QJsonObject{{"PerPage", 50}}}}),
         std::nullopt, 2, 1, 50, 2},
        {"more items than page size", withItems("products", 30, {{"limit", 10}, {"total", 100}}), std::nullopt, 100, 1,
         30, 30},
        // The estimate of a total never sent stays inside an int, however far the page numbers go.
        {"estimate past the int range", withItems("items", 0, {{"page", 2147483647}, {"limit", 100}}), std::nullopt,
         2147483647, 2147483647, 100, 0},
        {"estimate below the int range", withItems("items", 0, {{"page", "-2147483648"}, {"limit", 2}}), std::nullopt,
         -2147483647 - 1, -2147483647 - 1, 2, 0},
        {"number payload", QJsonValue(5), std::nullopt, 0, 1, 20, 0},
        {"null payload", QJsonValue(), std::nullopt, 0, 1, 20, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = Page::fromJson(c.payload, readId, c.envelope);
        EXPECT_EQ(page.total, c.total);
        EXPECT_EQ(page.page, c.page);
        EXPECT_EQ(page.pageSize, c.pageSize);
        EXPECT_EQ(page.items.size(), c.count);
    }
}

TEST(PaginatedResponse, ItemsKeepOrderAndMorePagesRule) {
    // Two of five items are on page 1, so more must follow. A bare array of three is its own
    // total, so nothing does.
    const auto page = Page::fromJson(jsonValue(R"({"items":[{"id":4},{"id":9}],"page":1,"limit":2,"total":5})"), readId);
    EXPECT_EQ(page.items, (QList<int>{4, 9}));
    EXPECT_TRUE(page.hasMore());
    EXPECT_FALSE(Page::fromJson(objects(3), readId).hasMore());
}

TEST(PaginatedResponse, ItemThatIsNotAnObjectFailsClearly) {
    // The number 2 must raise an error and not be skipped, which would silently shorten the page.
    const auto e = catchAs<ApiException>([] { Page::fromJson(jsonValue(R"([{"id":1}, 2])"), readId); });
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->message().isEmpty());
}
