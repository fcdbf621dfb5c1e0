// The checkout's note counter over the real catalogue repository: the tenant's stored notes
// offline, the server's notes online.
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/pos/payment_row.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_test_data.h"
#include "services/location_photo_cache_service.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace quick_sale_test;
using testsupport::runTask;

namespace {

using Lines = QList<PaymentDenominationLine>;

// Runs the checkout screen with two catalogues: the bloc takes its currencies from the fake one,
// while the scaffold reads note values through the real repository in `notes`. Switching
// `connectivity` therefore changes which notes the counter offers and leaves the sale itself
// alone.
class ScreenCheckoutNotes : public ::testing::Test {
protected:
    void SetUp() override {
        auth->signIn(QStringLiteral("1"));
        // The repository shares the `denominations` DAO that is filled below, so offline it reads
        // exactly those rows.
        notes = std::make_shared<CatalogRepository>(
            std::make_shared<CatalogRemoteSource>(signedIn.api), auth, std::make_shared<ProductDao>(db),
            std::make_shared<LocationDao>(db), std::make_shared<ContactDao>(db), std::make_shared<CatalogSyncMetaDao>(db),
            std::make_shared<CurrencyDao>(db), denominations, std::make_shared<ProductConversionLinkDao>(db), connectivity,
            std::make_shared<LocationPhotoCacheService>(std::make_shared<LocationDao>(db), connectivity,
                                                        signedIn.api));
        // The tenant's own notes of the base currency, as an earlier sync stored them.
        QList<CurrencyDenomination> stored;
        for (double value : {500.0, 100.0, 50.0, 20.0, 10.0, 5.0, 1.0, 0.5}) stored.append({std::nullopt, value, 0, true});
        // The rows must be stored before a counter loads, since offline they are its source of
        // notes.
        runTask(denominations->replaceForCurrency(QStringLiteral("1"), stored));

        CurrencyInfo usd = currency("2", 120, false, 2, QStringLiteral("USD"));
        usd.symbol = QStringLiteral("US$");
        catalog->currencies = {currency("1", std::nullopt, true, 2, QStringLiteral("CUP")), usd};
        methods->methods = {method(1, "Efectivo"), method(4, "Tarjeta", 3)};
    }

    // Splits the sale of 1187.50 into 587.50 in pesos and 5 dollars, counts 1 × 500 and 1 × 100
    // in the peso row and answers the change lines the holder stored.
    Lines changeForSixHundred() {
        QuickSaleState initial;
        initial.selectedLocation = storeOf(QStringLiteral("1"));
        initial.activeShift = openShiftAt(*initial.selectedLocation);
        // 2 × 250 + 387.50 + 300 = 1187.50.
        initial.items = {lineOf("A", 250, 2), lineOf("B", 387.5), lineOf("C", 300)};
        QuickSaleBloc bloc(catalog, nullptr, methods, nullptr, nullptr, initial);
        bloc.add(QuickSaleStepChanged{1});
        // The split comes first because the following events address the second payment line by
        // index 1.
        bloc.add(QuickSaleSplitPaymentsRequested{});
        bloc.add(QuickSalePayTypeChanged{1, 1});
        bloc.add(QuickSalePayCurrencyChanged{1, QStringLiteral("2")});
        // The amount follows the currency change so that 5 means dollars: at 120 it covers 600 and
        // leaves 587.50 on the peso line.
        bloc.add(QuickSalePayAmountChanged{1, 5});

        // Declared after the bloc, the host is destroyed before it and takes the scaffold, its
        // child, along; the scaffold's pointer to the bloc thus stays valid for its whole life.
        QWidget host;
        auto *scaffold = new CheckoutScaffold(&bloc, {}, notes, &host);
        host.resize(1000, 1000);
        scaffold->resize(1000, 1000);
        host.show();
        EXPECT_EQ(scaffold->paymentRows().size(), 2);
        // A fatal assertion can't be used in a function that returns a value, so the helper leaves
        // by hand before indexing the rows.
        if (scaffold->paymentRows().size() != 2) return {};
        DenominationExpansion *counter = scaffold->paymentRows()[0]->counter();
        EXPECT_TRUE(counter);
        if (!counter) return {};
        // The note values arrive asynchronously; the fields can be matched to values once loading
        // has ended.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !counter->isLoading(); }));
        QTest::mouseClick(counter->header(), Qt::LeftButton);
        EXPECT_EQ(counter->header()->text(), "RECIBIDO EN EFECTIVO");
        const QList<QLineEdit *> fields = counter->editor()->countFields();
        // Fields and values run in parallel, so the index of a value finds its count field. Typing
        // 1 beside 500 and 100 hands over 600.
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const double value = counter->editor()->values()[i];
            if (value == 500 || value == 100) QTest::keyClicks(fields[i], "1");
        }
        // Labels are found by object name, which ties these names to the ones the editor sets.
        auto figure = [&](const char *name) { return counter->editor()->findChild<QLabel *>(name)->text(); };
        // Amounts are formatted with a non-breaking space before the symbol; an ordinary space
        // would not compare equal.
        const QString nbsp(QChar(0x00A0));
        EXPECT_EQ(figure("denomination_handed"), "600,00" + nbsp + "$");
        EXPECT_EQ(figure("denomination_due"), "587,50" + nbsp + "$");
        // 600 − 587.50 = 12.50, the amount the change lines have to make up.
        EXPECT_EQ(figure("denomination_change"), "12,50" + nbsp + "$");
        // Notes left uncounted don't appear in the stored tender.
        EXPECT_EQ(bloc.state().paymentEntries[0].tenderDenominations, (Lines{{500, 1}, {100, 1}}));
        return bloc.state().paymentEntries[0].changeDenominations;
    }

    // Members are initialised in the order they are declared, and later ones use earlier ones:
    // `db` needs `tenant`, `signedIn` needs `backoffice`, and `denominations` needs `db`. Keep
    // that order when adding or moving any.
    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<CurrencyDenominationsDao> denominations = std::make_shared<CurrencyDenominationsDao>(db);
    // Starts offline, so the first count in a test uses the stored notes.
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(false);
    std::shared_ptr<CatalogRepository> notes;
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<FakePaymentMethodsRepository> methods = std::make_shared<FakePaymentMethodsRepository>();
};

}  // namespace

TEST_F(ScreenCheckoutNotes, ChangeUsesTheNotesOfTheTenantOfflineAndOfTheServerOnline) {
    // Drops whatever the set-up sent, so that the empty log checked below speaks for the offline
    // count alone.
    backoffice.server().clearRequestLog();
    // Offline the stored notes hold a coin of 0.50.
    EXPECT_EQ(changeForSixHundred(), (Lines{{10, 1}, {1, 2}, {0.5, 1}}));
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    // Online the server's notes have none: the half is dropped.
    connectivity->setOnline(true);
    // Each call builds a new bloc and scaffold, so nothing counted offline carries over. Of the
    // 12.50 owed, 10 + 2 × 1 can be given and 0.50 has no coin.
    EXPECT_EQ(changeForSixHundred(), (Lines{{10, 1}, {1, 2}}));
}
