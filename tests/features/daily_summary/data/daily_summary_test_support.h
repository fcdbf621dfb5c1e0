/*
 * Each test built on the fixture gets its own server, tenant and client, because GoogleTest
 * constructs a new fixture object per test. A test scripts server failures with fault, runs the
 * code it checks, then looks at what was sent through requestsFor and at what was stored through
 * queue. That second reader selects from the table itself rather than through syncQueue, so a
 * check does not lean on the DAO being tested.
 */
#pragma once
// Shared arrangements of the daily reconciliation tests: the stand-in server with a signed-in
// client, a tenant database, fake connectivity, and readers of the queue and the local rows.
#include <QJsonArray>
#include "core/api/api_exception.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dailysummarytest {

struct QueueRow {
    qint64 id = 0;
    QString operation;
    QString entityType;
    QString entityLocalId;
    QJsonObject payload;
    bool completed = false;
    int attempts = 0;
};

class ServerAndTenant : public ::testing::Test {
protected:
    // Method and path must match exactly. The query string is held apart in the logged request, so
    // it plays no part here and is read with queryValue. The result holds copies in log order.
    std::vector<backoffice::LoggedRequest> requestsFor(const std::string &method, const std::string &path) {
        std::vector<backoffice::LoggedRequest> out;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }
    static QString queryValue(const backoffice::LoggedRequest &request, const char *key) {
        return QUrlQuery(QString::fromStdString(request.query)).queryItemValue(QString::fromLatin1(key));
    }
    void fault(const std::string &method, const std::string &path, int status, const std::string &body, int times = 1) {
        backoffice::Fault f{method, path, status, body};
        f.times = times;
        backoffice.server().addFault(f);
    }
    // Completed rows are returned too, and the ascending id order makes checks by index
    // repeatable.
    QList<QueueRow> queue(const QString &entityType) {
        auto read = [entityType](Db &d) {
            return d.query(QStringLiteral("SELECT * FROM sync_queue WHERE entity_type = ? ORDER BY id"), {entityType});
        };
        QList<QueueRow> out;
        for (const SqlRow &row : tenant.sql(read)) {
            QueueRow q;
            q.id = row.value("id").toLongLong();
            q.operation = row.value("operation").toString();
            q.entityType = row.value("entity_type").toString();
            q.entityLocalId = row.value("entity_local_id").toString();
            // Text that is not valid JSON, or not an object, gives an empty payload here and no
            // error.
            q.payload = QJsonDocument::fromJson(row.value("payload_json").toString().toUtf8()).object();
            q.completed = row.value("is_completed").toLongLong() == 1;
            q.attempts = row.value("attempts").toInt();
            out.append(q);
        }
        return out;
    }
    // The device's base currency, on a grid of `decimals`.
    void setBaseDecimals(int decimals) {
        tenant.sql([decimals](Db &d) {
            d.exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, symbol, exchange_rate, is_base, "
                                  "decimals) VALUES ('cup', 'Peso', 'CUP', '$', 1, 1, ?)"),
                   {decimals});
        });
    }
    // Turns the outcome of a task into text that one EXPECT_EQ can compare. An ApiException gives
    // its message(), other standard exceptions their what(). A task that succeeds gives a marker
    // text, so a missing failure shows up as a readable mismatch.
    template <typename Task>
    QString failureOf(Task task) {
        try {
            testsupport::runTask(std::move(task));
        } catch (const std::exception &e) {
            if (const auto *api = dynamic_cast<const ApiException *>(&e)) return api->message();
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no failure>");
    }

    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    // Members are built in declaration order, so this must stay below backoffice, just as db must
    // stay below tenant and syncQueue below db.
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SyncQueueDao> syncQueue = std::make_shared<SyncQueueDao>(db);
};

using testsupport::arr;
using testsupport::obj;

}  // namespace dailysummarytest
