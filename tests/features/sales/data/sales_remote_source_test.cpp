// The sale-order calls against the stand-in server on loopback, and the readers of their answers.
#include "features/sales/data/sales_remote_source.h"

#include "core/api/api_exception.h"
#include "core/api/unwrap.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// The smallest sale the parser takes in these tests: the id is a JSON number that the parsed sale
// gives back as text ("9"), and the total must stay a number, as the last check of the list test
// shows.
QJsonObject saleJson(int id) {
    return QJsonObject{{"id", id},         {"folio", QStringLiteral("V-%1").arg(id)}, {"status", "confirmed"},
                       {"total", 10.5},    {"createdAt", "2026-01-10T08:00:00Z"},      {"items", QJsonArray{}}};
}

// The parser reads these back from the query when the answer is a bare list and names neither page
// nor total.
QueryParams pageQuery(int page, int perPage) {
    return {{QStringLiteral("page"), page}, {QStringLiteral("perPage"), perPage}};
}

// Turns the outcome of a call into text that one comparison can check. Another exception type gets
// the prefix "other: ", so it cannot pass for the expected message, and a call that did not throw
// reads "no error".
std::string apiMessage(const std::function<void()> &call) {
    try {
        call();
    } catch (const ApiException &error) {
        return error.message().toStdString();
    } catch (const std::exception &error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

TEST(SalesRemoteSourceParsing, ListAnswersOfEveryShape) {
    QJsonArray fifty, seven;
    for (int i = 0; i < 50; ++i) fifty.append(saleJson(i + 1));
    for (int i = 0; i < 7; ++i) seven.append(saleJson(i + 1));
    // A bare list carries no total, so the parser estimates one. A full page may have more behind
    // it and counts one extra: 2 earlier pages × 50 + 50 + 1 = 151.
    const PaginatedSales full = SalesRemoteSource::parseSalesPage(fifty, pageQuery(3, 50));
    EXPECT_EQ(full.total, 151);
    EXPECT_EQ(full.page, 3);
    // A short page is the last one, so the count is exact: 2 × 50 + 7 = 107.
    EXPECT_EQ(SalesRemoteSource::parseSalesPage(seven, pageQuery(3, 50)).total, 107);

    const QJsonObject enveloped{{"data", QJsonObject{{"items", seven}, {"total", 120}, {"page", 2}, {"limit", 50}}}};
    // What the envelope says wins over the query: page 2 and total 120 come from the answer,
    // although page 1 of 20 was asked for.
    const PaginatedSales page = SalesRemoteSource::parseSalesPage(unwrapFully(enveloped), pageQuery(1, 20));
    EXPECT_EQ(page.total, 120);
    EXPECT_EQ(page.page, 2);
    EXPECT_EQ(page.items.size(), 7);

    // An answer that is no list at all gives an empty page with total 0, not the 50 sales that lie
    // before page 2.
    const PaginatedSales empty = SalesRemoteSource::parseSalesPage(QJsonValue(QStringLiteral("x")), pageQuery(2, 50));
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_EQ(empty.total, 0);

    QJsonObject textTotal = saleJson(1);
    textTotal.insert("total", "10");
    // A total sent as text is refused rather than read as 0 or 10.
    EXPECT_THROW(SalesRemoteSource::parseSalesPage(QJsonArray{textTotal}, pageQuery(1, 50)), std::exception);
}

TEST(SalesRemoteSourceParsing, SaleEnvelopes) {
    // The outer object has an id of its own (5), yet the sale under "saleOrder" is the one taken.
    const QJsonObject nested{{"result", QJsonObject{{"saleOrder", saleJson(9)}, {"id", 5}}}};
    EXPECT_EQ(SalesRemoteSource::parseSaleEnvelope(nested, 201, "t").id, "9");
    // With "saleOrder" null the object around it is read as the sale.
    QJsonObject outer = saleJson(5);
    outer.insert("saleOrder", QJsonValue::Null);
    EXPECT_EQ(SalesRemoteSource::parseSaleEnvelope(QJsonObject{{"result", outer}}, 200, "t").id, "5");
    try {
        // A list is refused even when it holds a valid sale, and the error carries the status that
        // was passed in.
        SalesRemoteSource::parseSaleEnvelope(QJsonArray{saleJson(1)}, 200, "t");
        ADD_FAILURE();
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message(), "Respuesta de venta inesperada");
        EXPECT_EQ(error.statusCode(), 200);
    }
}

class ServerSalesRemoteSource : public testsupport::BackofficeTest {
protected:
    // Must stay declared before remote, which is built from its api.
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    SalesRemoteSource remote{signedIn.api};

    // Keeps the sale-order requests apart from the others in the log, such as those of signing in.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto &r : backoffice.server().requestLog())
            if (r.path.find("/sale-order") != std::string::npos) out.push_back(r.method + " " + r.path);
        return out;
    }
};

TEST_F(ServerSalesRemoteSource, ListsTheServersSales) {
    const PaginatedSales page = runTask(remote.getSales(
        {{"page", 1}, {"perPage", 50}, {"sortOrder", "asc"}, {"updatedAfter", "2000-01-01T00:00:00.000Z"}}));
    EXPECT_GT(page.items.size(), 0);
    // Holds while the server's sales fit in one page of 50.
    EXPECT_EQ(page.total, page.items.size());
    for (qsizetype i = 1; i < page.items.size(); ++i)
        EXPECT_LE(page.items[i - 1].updatedAt.value_or(QDateTime()), page.items[i].updatedAt.value_or(QDateTime()));

    backoffice.server().addFault({"GET", "/sale-order", 500, "", 1, 0, false});
    EXPECT_THROW(runTask(remote.getSales(pageQuery(1, 50))), ServerException);
}

TEST_F(ServerSalesRemoteSource, OneSaleTakesTheSecondPathOnlyAfterNotFound) {
    backoffice.server().clearRequestLog();
    EXPECT_EQ(runTask(remote.getSaleById(QStringLiteral("1"))).id, "1");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /sale-order/id"}));

    backoffice.server().clearRequestLog();
    // A 404 that carried a token is refreshed and sent once more by the authentication step before
    // the caller sees it, so the first path answers 404 twice.
    backoffice.server().addFault({"GET", "/sale-order/id", 404, "", 2, 0, false});
    // The id is trimmed before it goes into the second path: " 1 " becomes /sale-order/1.
    EXPECT_EQ(runTask(remote.getSaleById(QStringLiteral(" 1 "))).id, "1");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /sale-order/id", "GET /sale-order/id", "GET /sale-order/1"}));

    backoffice.server().clearRequestLog();
    // A server error says nothing about whether the sale exists, so the second path is not tried.
    backoffice.server().addFault({"GET", "/sale-order/id", 500, "", 1, 0, false});
    EXPECT_THROW(runTask(remote.getSaleById(QStringLiteral("1"))), ServerException);
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /sale-order/id"}));

    backoffice.server().clearRequestLog();
    // A blank id fails before any request is sent.
    EXPECT_EQ(apiMessage([&] { runTask(remote.getSaleById(QStringLiteral("  "))); }), "Identificador de venta inválido");
    EXPECT_TRUE(paths().empty());
}

TEST_F(ServerSalesRemoteSource, CreatesADraftAndConfirmsItOnlyWhenItWasPaid) {
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    CreateSaleLineRequest line;
    line.productId = QStringLiteral("3");
    line.quantity = 1;
    request.items = {line};
    const Sale draft = runTask(remote.createSale(request, RequestContext::scoped(QStringLiteral("venta-a"))));
    EXPECT_EQ(draft.status, SaleStatus::draft);
    backoffice.server().clearRequestLog();
    // Unpaid, the draft comes back as it is and no request is made.
    EXPECT_EQ(runTask(remote.confirmDraftSaleIfNeeded(draft, false)).status, SaleStatus::draft);
    EXPECT_TRUE(paths().empty());
    const Sale confirmed = runTask(remote.confirmDraftSaleIfNeeded(draft, true));
    EXPECT_EQ(confirmed.status, SaleStatus::confirmed);
    backoffice.server().clearRequestLog();
    EXPECT_EQ(runTask(remote.confirmDraftSaleIfNeeded(confirmed, true)).status, SaleStatus::confirmed);
    EXPECT_TRUE(paths().empty()) << "a confirmed sale is not confirmed again";
}

}  // namespace
