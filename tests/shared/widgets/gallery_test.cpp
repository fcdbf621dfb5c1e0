// A window with every shared feedback view, grabbed to a picture so the look can be checked by
// eye (run under xvfb-run; the picture goes to $LIRVANE_SCREENSHOT_DIR or the temporary folder).
// Each picture is checked for what it must show: the texts, every part at its full size.
#include "app/router/router.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "shared/utils/formatters.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_desktop_header.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/store_picker.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QPushButton>
#include <gtest/gtest.h>

// Builds one instance of each part in a two-column grid, shows the window, and checks sizes,
// states and texts before grabbing the picture. The pointers kept along the way (buttons, amounts,
// icons) are what the later checks read, so a part added to the grid but not to them is pictured
// without being checked.
TEST(ScreenGallery, PictureOfTheSharedKitShowsEveryPartWhole) {
    AppTheme::install(*qApp);
    QWidget window;
    // A style sheet matches dynamic properties when a widget is polished, so they are set before
    // the window is shown; changed later, they would need the style to be polished again.
    window.setProperty("role", "page");
    auto *grid = new QGridLayout(&window);
    // The bottom margin of 120, against 24 on the other sides, leaves a strip under the grid that
    // no part covers.
    grid->setContentsMargins(24, 24, 24, 120);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);

    auto *primary = new BrenmoButton("Iniciar sesión", [] {});
    auto *loading = new BrenmoButton("Iniciar sesión", [] {});
    loading->setLoading(true);
    // No action is passed here, unlike its neighbours, and that alone is why the button is
    // expected to be disabled below.
    auto *disabled = new BrenmoButton("Confirmar orden");
    auto *destructive = new BrenmoButton("Cerrar sesión", [] {});
    destructive->setDestructive(true);
    destructive->setIcon(AppIcon::logout);
    auto *outlined = new BrenmoButton("Atrás", [] {});
    outlined->setOutlined(true);
    auto *outlinedLoading = new BrenmoButton("Limpiar", [] {});
    outlinedLoading->setOutlined(true);
    outlinedLoading->setLoading(true);
    const QList<QWidget *> buttons{primary, loading, disabled, destructive, outlined, outlinedLoading};
    // Two buttons to a row: index 3, the destructive one, lands in row 1, column 1. Six buttons
    // fill rows 0 to 2, which is why the next parts start at row 3; a seventh would share a cell
    // with the input.
    for (int i = 0; i < buttons.size(); ++i) grid->addWidget(buttons[i], i / 2, i % 2);

    auto *input = new QLineEdit;
    input->setPlaceholderText("Correo electrónico");
    grid->addWidget(input, 3, 0);
    auto *wrong = new QLineEdit("sin-arroba");
    wrong->setProperty("error", true);
    grid->addWidget(wrong, 3, 1);

    // The three values cover one thousands group with a single decimal, a larger amount, and a
    // negative amount below one, where both the sign and the leading zero must survive.
    auto *amounts = new QLabel(Formatters::currency(1234.5) + "\n" + Formatters::currency(987654.3) +
                               "\n" + Formatters::currency(-0.5));
    amounts->setFont(AppTypography::amount().font());
    amounts->setAlignment(Qt::AlignRight);
    grid->addWidget(amounts, 4, 0);
    auto *headline = new QLabel("Resumen del día");
    headline->setFont(AppTypography::textTheme().displaySmall.font());
    grid->addWidget(headline, 4, 1);

    grid->addWidget(new BrenmoLoading("Cargando ventas..."), 5, 0);
    auto *retry = new BrenmoButton("Reintentar", [] {});
    retry->setOutlined(true);
    grid->addWidget(new BrenmoEmptyState(AppIcon::inbox, "Sin ventas",
                                         "No hay ventas en este turno todavía.", retry),
                    5, 1);
    // Every icon, in the text colour and in the primary colour.
    auto *icons = new QWidget;
    auto *iconRows = new QGridLayout(icons);
    iconRows->setSpacing(8);
    // The index is cast straight to AppIcon, so the enum's values must run from 0 to kAppIconCount
    // - 1 without gaps.
    for (int i = 0; i < kAppIconCount; ++i) {
        auto *icon = new QLabel;
        // Colours alternate by index, so an icon appears once, in one of the two: 0 in the text
        // colour, 1 in the primary, 2 in the text colour again.
        const QColor colour = QColor::fromRgba(i % 2 ? AppTheme::kPrimary : AppTheme::kText);
        icon->setPixmap(AppIcons::pixmap(static_cast<AppIcon>(i), colour, 24));
        icon->setToolTip(AppIcons::glyphOf(static_cast<AppIcon>(i)).name);
        // Fifteen icons to a row: index 17 goes to row 1, column 2.
        iconRows->addWidget(icon, i / 15, i % 15);
    }
    grid->addWidget(icons, 6, 0, 1, 2);
    window.resize(900, 1000);
    window.show();
    showBrenmoSnackbar(&window, "Venta guardada", SnackbarType::success);
    // Delivers the pending show, resize and layout events; the sizes checked below are only
    // settled after this.
    QApplication::processEvents();

    const QString dir = testsupport::screenshotDir();
    // Every button with its whole text, the loading ones busy and the one without an action off.
    for (QWidget *button : buttons) {
        // A layout may squeeze a widget below its size hint when space runs out, which would cut
        // its text; comparing with the hint catches that.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->objectName().toStdString();
    }
    EXPECT_TRUE(loading->isLoading());
    EXPECT_TRUE(outlinedLoading->isLoading());
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_TRUE(primary->isEnabled());
    // Dots group the thousands, a comma starts the decimals, and two decimals are shown even for
    // 1234.5. The space before the sign is a no-break one (U+00A0), so an ordinary space here
    // would fail the comparison.
    EXPECT_EQ(amounts->text(), QStringLiteral("1.234,50\u00A0$\n987.654,30\u00A0$\n-0,50\u00A0$"));
    EXPECT_GE(amounts->height(), amounts->sizeHint().height());
    // Every icon drawn, and the snackbar over the window.
    int drawn = 0;
    for (QLabel *icon : icons->findChildren<QLabel *>())
        if (!icon->pixmap().isNull() && icon->pixmap().width() > 0) ++drawn;
    EXPECT_EQ(drawn, kAppIconCount);
    // Stops the test on null, because the next line dereferences the result.
    ASSERT_NE(BrenmoSnackbar::current(&window), nullptr);
    EXPECT_EQ(BrenmoSnackbar::current(&window)->message(), "Venta guardada");

    const QPixmap shot = window.grab();
    // A pixmap's size counts device pixels and a window's does not, so the two agree only at a
    // device pixel ratio of 1.
    EXPECT_EQ(shot.size(), window.size());
    EXPECT_TRUE(shot.save(QDir(dir).filePath("lirvane-gallery.png")));
    // The application object outlives this test, so the style sheet is cleared to keep it from
    // styling the tests that follow in the same process.
    qApp->setStyleSheet(QString());
}

// For each width the test opens the picker, finds where it was placed, checks and pictures its
// list, closes it, and only then runs the task that opening it returned.
TEST(ScreenGallery, PicturesOfTheStorePickerListEveryStoreAtBothWidths) {
    AppTheme::install(*qApp);
    const QString dir = testsupport::screenshotDir();
    std::vector<Location> stores(3);
    const char *names[] = {"Centro", "Playa", "Vedado"};
    for (int i = 0; i < 3; ++i) {
        stores[i].id = QString::number(i + 1);
        stores[i].name = names[i];
    }
    // Only the first store has an address, so the list is pictured with both kinds of store.
    stores[0].address = "Calle 23 #45, Plaza";
    for (const int width : {1280, 600}) {
        QWidget window;
        window.setProperty("role", "page");
        window.resize(width, 800);
        window.show();
        // The picker has to appear from this call and the event processing after it, since the
        // task is not run until the picker has been closed. The current store passed is index 1,
        // which is why "Playa" is the expected selection.
        auto task = showStorePicker(&window, true, stores[1], stores);
        QApplication::processEvents();
        // The picker may be a separate dialog or a part of the window itself. The search starts
        // from the window and moves to a dialog only if a visible one has the expected name; the
        // visibility check passes over a hidden one.
        QWidget *shown = &window;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "store_picker_dialog" && top->isVisible()) shown = top;
        }
        // The picker's list holds every store by name, the current one chosen.
        auto *list = shown->findChild<QListWidget *>("store_picker_list");
        ASSERT_NE(list, nullptr) << width;
        EXPECT_TRUE(list->isVisible()) << width;
        QStringList names;
        // The lookup below compares whole strings, so a row's text must be exactly the store's
        // name: "Centro" with its address appended would not match.
        for (int row = 0; row < list->count(); ++row) names << list->item(row)->text();
        for (const char *name : {"Centro", "Playa", "Vedado"})
            EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << width << " " << name << ": " << names.join('|').toStdString();
        ASSERT_NE(list->currentItem(), nullptr) << width;
        EXPECT_EQ(list->currentItem()->text(), "Playa") << width;
        EXPECT_TRUE(shown->grab().save(QDir(dir).filePath(QString("lirvane-store-picker-%1.png").arg(width))));
        // The two forms close differently: by a close button where there is one, otherwise by a
        // click on the scrim.
        if (auto *close = shown->findChild<QWidget *>("store_picker_close")) {
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            // Without a position the click would land in the scrim's centre; (5, 5) is close to
            // its top left corner instead.
            QTest::mouseClick(window.findChild<QWidget *>("store_picker_scrim"), Qt::LeftButton, {}, QPoint(5, 5));
        }
        // Run after the closing click, and while the window handed to the picker is still alive;
        // the window is destroyed when this pass of the loop ends.
        testsupport::runTask(std::move(task));
    }
    qApp->setStyleSheet(QString());
}

// Two desktop headers, one with the store chip, an action and a long store name, one with a title
// too long for most bars: each shows its texts (cut with an ellipsis where they must be) and keeps
// every part inside the window.
TEST(ScreenGallery, PictureOfTheDesktopHeadersKeepsEveryPartInside) {
    AppTheme::install(*qApp);
    const QString dir = testsupport::screenshotDir();
    Router router(std::vector<RouteDef>{
        {"/home", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        {"/profile", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
    });
    router.go("/home");
    auto catalog = std::make_shared<FakeCatalogRepository>();
    std::vector<Location> stores(2);
    stores[0].id = "1";
    stores[0].name = "Sucursal del centro comercial de la avenida principal";
    stores[1].id = "2";
    stores[1].name = "Playa";
    // The repository's answer has to be in place before bootstrap runs on the next lines.
    catalog->answers = {{stores}};
    CurrentLocationCubit locations(catalog);
    testsupport::runTask(locations.bootstrap());
    // Chooses the store with the long name, the one the first header's chip is expected to show.
    locations.select(stores[0]);
    auto authRepo = std::make_shared<FakeAuthRepository>();
    User user = userWith({1});
    user.name = "María Fernanda de la Caridad Rodríguez";
    user.organizationName = "Tiendas del Sol";
    authRepo->restoreResult = user;
    AuthBloc auth(authRepo);
    // The event is answered with the restoreResult set above, so that must come first. The state
    // may change later than this call, hence the wait before any header is built.
    auth.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));

    QWidget window;
    window.setProperty("role", "page");
    window.resize(1280, 300);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Takes the options by value, so moving from them leaves the caller's object whole:
    // plain.title is read again in the last checks.
    auto addHeader = [&](BrenmoDesktopHeader::Options options) {
        auto *header = new BrenmoDesktopHeader(std::move(options), &window);
        header->bind(&auth, &locations, &router);
        column->addWidget(header);
    };
    BrenmoDesktopHeader::Options sales;
    sales.icon = AppIcons::icon(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 22);
    sales.title = "Punto de venta";
    sales.showStoreSelector = true;
    sales.allowAllStores = true;
    auto *action = new BrenmoButton("Nueva venta", [] {});
    sales.actions = {action};
    addHeader(sales);
    BrenmoDesktopHeader::Options plain;
    plain.icon = AppIcons::icon(AppIcon::inbox, QColor::fromRgba(AppTheme::kPrimary), 22);
    plain.title = "Informe de cierre diario con un título larguísimo que no cabe en la barra";
    addHeader(plain);
    // Takes up the spare height of the window, so the headers are not stretched to fill it.
    column->addStretch();
    window.show();
    QApplication::processEvents();

    // Children come back in the order they were created, so index 0 is the sales header and index
    // 1 the plain one.
    const QList<BrenmoDesktopHeader *> headers = window.findChildren<BrenmoDesktopHeader *>();
    ASSERT_EQ(headers.size(), 2);
    // Reports a missing label but still returns null, so callers need a check of their own before
    // first using the result.
    auto label = [](QWidget *header, const char *name) {
        auto *found = header->findChild<ElidedLabel *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    // A text shown whole, or its beginning and an ellipsis.
    auto showsOrCuts = [](ElidedLabel *l) {
        // For "Punto…" the last character is dropped and "Punto" must begin the full text. A lone
        // ellipsis is refused by the size check, since any text begins with an empty string.
        const QString shown = l->displayedText();
        return shown == l->fullText() ||
               (shown.endsWith(QChar(0x2026)) && l->fullText().startsWith(shown.chopped(1)) && shown.size() > 1);
    };
    for (BrenmoDesktopHeader *header : headers) {
        EXPECT_TRUE(window.rect().contains(header->geometry())) << header->geometry().width();
        for (QWidget *part : header->findChildren<QWidget *>()) {
            if (!part->isVisible()) continue;
            // A part may sit several levels deep and its geometry is relative to its own parent,
            // so its corner is mapped to the header before comparing.
            const QRect inHeader(part->mapTo(header, QPoint(0, 0)), part->size());
            EXPECT_TRUE(header->rect().contains(inHeader)) << part->objectName().toStdString();
        }
        for (const char *name : {"view_title", "user_chip_name", "user_chip_organization"}) {
            ElidedLabel *l = label(header, name);
            ASSERT_NE(l, nullptr);
            EXPECT_TRUE(l->isVisible()) << name;
            EXPECT_TRUE(showsOrCuts(l)) << name << ": " << l->displayedText().toStdString();
        }
        EXPECT_EQ(label(header, "user_chip_name")->fullText(), user.name);
        EXPECT_EQ(label(header, "user_chip_organization")->fullText(), "Tiendas del Sol");
    }
    EXPECT_EQ(label(headers[0], "view_title")->fullText(), "Punto de venta");
    // This title is short enough to be required whole, where the loop above would also accept a
    // cut one.
    EXPECT_EQ(label(headers[0], "view_title")->displayedText(), "Punto de venta");
    ElidedLabel *store = label(headers[0], "store_chip_label");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->fullText(), stores[0].name);
    EXPECT_TRUE(showsOrCuts(store)) << store->displayedText().toStdString();
    EXPECT_GE(action->width(), action->sizeHint().width());
    EXPECT_TRUE(action->isVisible());
    // The plain options never ask for a store selector, so the chip must not exist at all, not
    // merely be hidden.
    EXPECT_EQ(headers[1]->findChild<QWidget *>("store_selector_chip"), nullptr);
    EXPECT_EQ(label(headers[1], "view_title")->fullText(), plain.title);

    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir(dir).filePath("lirvane-desktop-header.png")));
    qApp->setStyleSheet(QString());
}
