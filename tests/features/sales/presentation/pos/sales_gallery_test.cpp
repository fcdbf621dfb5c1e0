// The sales module's parts side by side, grabbed to a picture so the look can be checked by eye
// (the picture goes to $LIRVANE_SCREENSHOT_DIR or the temporary folder).
#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "core/sync/sync_engine.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/pos/desktop_ticket_panel.h"
#include "features/sales/presentation/pos/pos_category_strip.h"
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"
#include "features/sales/presentation/sales_module/sales_module_sidebar.h"
#include "features/sales/presentation/sales_module/shift_header_actions.h"
#include "features/sync/sync_test_doubles.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Builds one window holding the sales sidebar, the drawer, the shift buttons, the category strip
// and two ticket panels, one empty and one filled, then grabs it to a PNG. A fake sign-in comes
// first because several of these widgets read the same auth holder. Sample data and sync signals
// follow, and the grab comes last. Only a non-null picture and a successful save are checked, so
// the look itself is left to the eye.
TEST(ScreenSalesGallery, RendersTheMenusTicketStripAndShiftControls) {
    AppTheme::install(*qApp);
    auto authRepo = std::make_shared<FakeAuthRepository>();
    authRepo->restoreResult = userWith({1});
    AuthBloc auth(authRepo);
    auth.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    auto engine = std::make_shared<synctest::FakeSyncEngine>();
    auto clock = std::make_shared<testsupport::FakeClock>();

    // Declared after auth so that it is destroyed first, taking along the child widgets that were
    // handed a pointer to auth.
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *sidebar = new SalesModuleSidebar;
    sidebar->bind(&auth, nullptr);
    row->addWidget(sidebar);
    auto *drawer = new SalesModuleDrawerContent(true);
    drawer->bind({&auth, nullptr, engine, std::make_shared<testsupport::FakeConnectivityGateway>(true), clock});
    drawer->setFixedWidth(304);
    row->addWidget(drawer);

    auto *middle = new QVBoxLayout;
    auto *actions = new QHBoxLayout;
    Shift open;
    // Three variants side by side: no shift with the flag off, no shift with it on, and a
    // default-built shift.
    for (QWidget *w : shiftHeaderActions(std::nullopt, false, {}, {}, &auth)) actions->addWidget(w);
    for (QWidget *w : shiftHeaderActions(std::nullopt, true, {}, {}, &auth)) actions->addWidget(w);
    for (QWidget *w : shiftHeaderActions(open, false, {}, {}, &auth)) actions->addWidget(w);
    actions->addStretch(1);
    middle->addLayout(actions);
    auto *strip = new PosCategoryStrip({});
    // Only "all", c1 and c2 have counts, so the strip is also drawn with categories missing from
    // the count map.
    strip->setData("all", {{"c1", "Panadería"}, {"c2", "Bebidas"}, {"c3", "Café"}, {"c4", "Dulces"}, {"c5", "Almuerzos"},
                           {"c6", "Limpieza"}},
                   {{"all", 128}, {"c1", 12}, {"c2", 30}});
    middle->addWidget(strip);
    auto *emptyPanel = new DesktopTicketPanel({}, {});
    emptyPanel->setFixedWidth(380);
    middle->addWidget(emptyPanel, 1);
    row->addLayout(middle, 1);

    auto *panel = new DesktopTicketPanel({}, {});
    QuickSaleState state;
    CreateSaleLineRequest a, b;
    a.productName = QStringLiteral("Pan de molde integral con semillas de la casa, bolsa grande de 750 g");
    a.quantity = 3;
    a.unitPrice = 1234.5;
    // This line gets no unit price, unlike the first, which comes to 3 × 1234.5 = 3703.5.
    b.productName = QStringLiteral("Agua mineral 1,5 L");
    b.quantity = 2;
    state.items = {a, b};
    state.discountAmount = 100;
    Contact contact;
    contact.name = QStringLiteral("María López");
    state.selectedContact = contact;
    panel->setState(state);
    panel->setFixedWidth(380);
    row->addWidget(panel);

    window.resize(1500, 820);
    window.show();
    // Emitted after bind, since a signal sent before a connection exists is lost. Taking 1200
    // seconds off the fake clock gives a sync 20 minutes old whatever the real time.
    emit engine->lastSyncChanged(clock->nowUtc().addSecs(-20 * 60));
    emit engine->statusChanged(SyncIdle{2, 1, 0});
    QApplication::processEvents();

    const QString dir = testsupport::screenshotDir();
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir(dir).filePath("lirvane-sales-module.png")));
    // The style sheet belongs to the application, so it would otherwise carry over to later tests
    // in this process.
    qApp->setStyleSheet(QString());
}
