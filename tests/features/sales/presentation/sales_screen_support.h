/*
 * Gives a test body a tenant database, a sales repository and a window, and the steps to drive
 * them. A test can store sales, sign in, build its own page over salesRepo and auth, and hand that
 * page to show; the lookups then read it through window by object name, and press works its
 * buttons. The DAOs share one database and one fake clock with the repository, so what store
 * writes is there for the page to read. auth is null until signIn has run.
 */
#pragma once
// What the sales screen tests share: a tenant file with the real sales repository (offline), a
// signed-in user with chosen rights, and sales to store.
#include "app/theme/app_theme.h"
#include "core/database/app_database.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sales_repository.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"
#include "support/test_text.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace salestest {

using testsupport::kNbsp;

// The product id is cut from the first three characters of the name: "Refresco" gives "p-Ref", so
// two names that start alike count as one product. Three units at 12.5 give a subtotal of 37.5. An
// empty id leaves whatever id a new SaleLine starts with.
inline SaleLine saleLine(const QString &id, const QString &name, qint64 quantity, double unitPrice) {
    SaleLine line;
    if (!id.isEmpty()) line.id = id;
    line.productId = QStringLiteral("p-") + name.left(3);
    line.productName = name;
    line.quantity = quantity;
    line.unitPrice = unitPrice;
    line.subtotal = unitPrice * double(quantity);
    return line;
}

// The total is taken as given and no lines are added, so a test that needs both must keep them in
// step.
inline Sale makeSale(const QString &id, SaleStatus status, double total, const QDateTime &createdAt) {
    Sale sale;
    sale.id = id;
    sale.folio = QStringLiteral("V-") + id;
    sale.locationId = QStringLiteral("1");
    sale.locationName = QStringLiteral("Tienda Centro");
    sale.status = status;
    sale.total = total;
    sale.createdAt = createdAt.toUTC();
    return sale;
}

class SalesScreenFixture : public ::testing::Test {
protected:
    void SetUp() override { AppTheme::install(*qApp); }
    void TearDown() override {
        for (auto *sheet : window.findChildren<BottomSheet *>()) sheet->dismiss();
        // Widgets that closed with deleteLater are destroyed here, while the repositories and auth
        // they may use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qApp->setStyleSheet(QString());
    }

    void signIn(QList<int> permissions) {
        authRepo->restoreResult = userWith(std::move(permissions));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        // A failed ASSERT ends signIn alone, not the test that called it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth->state().is<Authenticated>(); }));
    }
    void store(const Sale &sale, bool synced = true) { testsupport::runTask(saleDao->upsertSale(sale, synced)); }
    // Puts `page` alone in a shown window.
    void show(QWidget *page, QSize size = QSize(760, 900)) {
        // A widget holds one layout, so show works once per test.
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T = QWidget>
    T *find(const QString &name) const {
        return window.findChild<T *>(name);
    }
    // The text of a label a person can see now, or empty.
    QString visibleText(const QString &name) const {
        for (auto *label : window.findChildren<QLabel *>(name))
            if (label->isVisibleTo(&window)) return label->text();
        return QString();
    }
    // The first widget of that name a person can see now, or none.
    template <typename T = QWidget>
    T *findVisible(const QString &name) const {
        for (auto *widget : window.findChildren<T *>(name))
            if (widget->isVisibleTo(&window)) return widget;
        return nullptr;
    }
    bool visible(const QString &name) const {
        for (auto *widget : window.findChildren<QWidget *>(name))
            if (widget->isVisibleTo(&window)) return true;
        return false;
    }
    QString barText() const {
        auto *bar = BrenmoSnackbar::current(const_cast<QWidget *>(static_cast<const QWidget *>(&window)));
        return bar ? bar->message() : QString();
    }
    void press(QWidget *button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
    }
    qint64 queued() {
        return tenant.sql([](Db &db) {
            Statement st = db.prepare(QStringLiteral("SELECT COUNT(*) FROM sync_queue"));
            // -1 marks a count that returned no row, which keeps it apart from an empty queue, 0.
            return st.step() ? st.text(0).toLongLong() : -1;
        });
    }

    // Declared first because the initialisers below call tenant.db(), and so destroyed last.
    // window is at the end, so a page shown in it goes before auth and the repositories.
    testsupport::TenantDb tenant;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(tenant.db(), clock);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(tenant.db(), clock);
    // The two nulls take the places of the remote source and the inventory repository, so this
    // suits only paths that need neither.
    std::shared_ptr<SalesRepository> salesRepo = std::make_shared<SalesRepository>(
        nullptr, saleDao, queue, std::make_shared<testsupport::FakeConnectivityGateway>(false), nullptr,
        std::make_shared<DailySummaryDao>(tenant.db()), std::make_shared<ShiftDao>(tenant.db(), clock), clock);
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthBloc> auth;
    QWidget window;
};

}  // namespace salestest
