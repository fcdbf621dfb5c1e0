// The server's own money rounding, instant parsing, report cells and page text.
#include "api.h"
#include "support/build_paths.h"
#include "util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <stdexcept>

TEST(ServerUtil, MoneyRoundsHalfAwayFromZeroOnTheDecimalValue) {
    const std::vector<std::pair<double, double>> cases = {
        {1.005, 1.01}, {10.075, 10.08}, {-0.125, -0.13}, {2.675, 2.68}, {1.004999, 1.0},
        {0.0, 0.0},    {1730.4, 1730.4}, {-1.005, -1.01}, {0.005, 0.01}, {0.0049, 0.0}, {123456789.125, 123456789.13}};
    for (const auto &[in, out] : cases) EXPECT_EQ(backoffice::roundMoney(in), out) << in;
    EXPECT_EQ(backoffice::roundMoney(1.23456, 4), 1.2346);
    EXPECT_EQ(backoffice::roundMoney(1e21), 1e21) << "large but finite stays itself";
    // An amount that overflowed is a fault to refuse, never a zero to store.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(backoffice::roundMoney(bad), std::domain_error) << bad;
}

TEST(ServerUtil, InstantsAndDays) {
    using backoffice::parseInstant;
    const int64_t base = *parseInstant("2026-05-01T14:03:07.120Z", 0);
    EXPECT_EQ(backoffice::isoFromMs(base), "2026-05-01T14:03:07.120Z");
    EXPECT_EQ(*parseInstant("2026-05-01T14:03:07.120123Z", 0), base);
    EXPECT_EQ(*parseInstant("2026-05-01T10:03:07.120-04:00", 0), base);
    EXPECT_EQ(*parseInstant("2026-05-01T10:03:07.120", -4), base) << "zone-less text at the business offset";
    EXPECT_FALSE(parseInstant("2026-02-30", 0));
    EXPECT_FALSE(parseInstant("ayer", 0));
    EXPECT_FALSE(parseInstant("2026-05-01T25:00:00Z", 0));
    EXPECT_EQ(backoffice::dayOf(*parseInstant("2026-05-02T02:00:00Z", 0), -4), "2026-05-01");
    EXPECT_EQ(backoffice::wallTextFromMs(base, -4), "2026-05-01T10:03:07.120");
}

// One table of cells, shared with the till's own export test: what a spreadsheet could run is led
// by an apostrophe, what a reader could split or trim is quoted, figures stay numbers.
TEST(ServerUtil, ReportCellsNeverRunAsFormulas) {
    std::ifstream file(testpaths::testDataDir().toStdString() + "/grid/csv_cells.json");
    const nlohmann::json cases = nlohmann::json::parse(file);
    ASSERT_GT(cases.size(), 20u);
    for (const auto &c : cases)
        EXPECT_EQ(backoffice::csvTextCell(c["cell"].get<std::string>()), c["csv"].get<std::string>())
            << c["case"].get<std::string>();
    EXPECT_TRUE(backoffice::readsAsNumber(" -12,50 "));
    EXPECT_FALSE(backoffice::readsAsNumber("1,2,3"));
}

// A page written item by item is the same text as the page built as one tree: empty, one item, and
// several items of a later page, with text that is not valid UTF-8 replaced alike.
TEST(ServerUtil, APageWrittenItemByItemReadsAsThePageBuiltWhole) {
    using nlohmann::json;
    const std::vector<std::pair<json, backoffice::Paging>> cases{
        {json::array(), {1, 50}},
        {json::array({json{{"id", 7}, {"notes", "caf\xc3\xa9"}}}), {1, 1}},
        {json::array({json{{"id", 4}, {"items", json::array({1, 2})}}, json{{"id", 5}, {"notes", "mal \xff"}},
                      json{{"id", 6}, {"total", 12.5}}}),
         {3, 3}},
    };
    for (const auto &[items, paging] : cases) {
        backoffice::PageText page;
        for (const auto &item : items) page.add(item);
        const backoffice::Reply reply = page.finish(40, paging);
        const json whole{{"result", backoffice::pageJson(items, 40, paging)}};
        EXPECT_TRUE(reply.raw);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.bytes, whole.dump(-1, ' ', false, json::error_handler_t::replace)) << items.size();
    }
}
