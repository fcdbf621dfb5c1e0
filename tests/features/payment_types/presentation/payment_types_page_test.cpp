#include "core/api/api_exception.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/payment_types/fake_payment_method_remote_source.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "features/payment_types/presentation/payment_types_page.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/pos_shell.h"
#include "app/theme/app_theme.h"
#include "services/dialogs.h"
#include "shared/widgets/action_card_delegate.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/modal_shade.h"
#include "support/shows_as_typed.h"
#include "support/wait_until.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ScreenPaymentTypes : public ::testing::Test {
protected:
    void SetUp() override {
        PaymentMethod transfer = methodOf(3, "Transferencia", 3);
        transfer.instrumentReference = QStringLiteral("****4521");
        repo->methods = {methodOf(1, "Efectivo", 1), transfer, methodOf(5, "Cheque", 5, false)};
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Opens the page for a user holding `permissions`, at `width` px wide, and waits for the list.
    void open(QList<int> permissions, int width = 1300) {
        page.reset();
        authRepo->restoreResult = userWith(std::move(permissions));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth->state().is<Authenticated>(); }));
        page = std::make_unique<PaymentTypesPage>(auth.get(), repo);
        // In the shell, as the router shows it: the desktop header lives in the shell's slot.
        shell = std::make_unique<PosShell>(page.get());
        shell->resize(width, 800);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !page->bloc()->state().isLoading && repo->loads > 0; }));
        QCoreApplication::processEvents();  // lets the layout place the controls
        if (width >= 1180) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return shown("sales_module_desktop_header"); }));
        }
        list = page->findChild<QListView *>("payment_methods_list");
        delegate = page->findChild<ActionCardDelegate *>();
    }
    bool shown(const char *name) {
        auto *w = shell->findChild<QWidget *>(name);
        return w && w->isVisible();
    }
    QRect rowRect(int row) { return list->visualRect(list->model()->index(row, 0)); }
    void clickEdit(int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->editButtonRect(rowRect(row)).center());
    }
    QDialog *dialog(const char *name) {
        QDialog *found = nullptr;
        testsupport::waitUntil([&] { return (found = page->findChild<QDialog *>(name)) && found->isVisible(); });
        return found;
    }
    void save(QDialog *d) { QTest::mouseClick(d->findChild<QPushButton *>("save_button"), Qt::LeftButton); }

    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthBloc> auth;
    std::shared_ptr<FakePaymentMethodsRepository> repo = std::make_shared<FakePaymentMethodsRepository>();
    std::unique_ptr<PosShell> shell;
    std::unique_ptr<PaymentTypesPage> page;
    QListView *list = nullptr;
    ActionCardDelegate *delegate = nullptr;
};

}  // namespace

TEST_F(ScreenPaymentTypes, ListsActiveAndInactiveMethodsInBothForms) {
    open({1});
    ASSERT_EQ(list->model()->rowCount(), 3);
    const auto subtitle = [&](int row) {
        return list->model()->index(row, 0).data(PaymentMethodListModel::SubtitleRole).toString();
    };
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "Transferencia");
    EXPECT_EQ(subtitle(0), "");
    EXPECT_EQ(subtitle(1), "****4521");
    EXPECT_EQ(subtitle(2), "Inactivo");
    PaymentMethod both = methodOf(7, "Tarjeta", 7, false);
    both.instrumentReference = QStringLiteral(" ****0042 ");
    EXPECT_EQ(PaymentMethodListModel::subtitleOf(both), QString::fromUtf8("****0042 · Inactivo"));
    // A surcharge the point of sale adds is said here too.
    both.surchargePercentage = 4.5;
    EXPECT_EQ(PaymentMethodListModel::subtitleOf(both), QString::fromUtf8("****0042 · Recargo 4,5 % · Inactivo"));

    ASSERT_TRUE(testsupport::waitUntil([&] { return shown("sales_module_desktop_header"); }));
    EXPECT_TRUE(shown("add_method_button"));
    EXPECT_FALSE(shown("add_method_fab"));
    EXPECT_FALSE(shown("app_bar"));
    shell->resize(900, 800);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shown("sales_module_desktop_header"); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown("app_bar"); }));
    // One bar, the page's, in the shell's place: no "Lirvane" bar above it.
    QStringList bars;
    for (const PageAppBar *bar : shell->findChildren<PageAppBar *>())
        if (bar->isVisible()) bars << bar->title();
    EXPECT_EQ(bars, QStringList{QStringLiteral("Métodos de pago")});
    EXPECT_TRUE(shown("add_method_fab"));
    EXPECT_FALSE(shown("add_method_button"));
}

// Seen in the app with its theme: the header's add button keeps the header as high as on a page
// without it, an open dialog lies over a shaded page instead of blending into it, and the narrow
// form's floating button is round-ended.
TEST_F(ScreenPaymentTypes, HeaderKeepsItsHeightAndADialogShadesThePage) {
    AppTheme::install(*qApp);
    const auto headerHeight = [&] { return shell->findChild<QWidget *>("sales_module_desktop_header")->height(); };
    open({1071});  // may see the list, not add to it
    ASSERT_FALSE(shown("add_method_button"));
    const int plain = headerHeight();
    open({1});
    ASSERT_TRUE(shown("add_method_button"));
    EXPECT_EQ(headerHeight(), plain);
    EXPECT_LE(shell->findChild<QPushButton *>("add_method_button")->height(), 40);

    EXPECT_FALSE(shown(ModalShade::kObjectName));
    clickEdit(0);
    QDialog *edit = dialog("payment_method_edit_dialog");
    ASSERT_TRUE(edit);
    // The dialog has the theme's round corners, not a window's square ones.
    EXPECT_FALSE(edit->mask().contains(QPoint(1, 1)));
    EXPECT_FALSE(edit->mask().contains(QPoint(edit->width() - 2, edit->height() - 2)));
    EXPECT_TRUE(edit->mask().contains(edit->rect().center()));
    EXPECT_TRUE(edit->mask().contains(QPoint(edit->width() / 2, 0)));
    auto *shade = shell->findChild<QWidget *>(ModalShade::kObjectName);
    ASSERT_TRUE(shade && shade->isVisible());
    EXPECT_EQ(shade->geometry(), shell->rect());
    // Above every other child of the window: the page is seen through it, darkened.
    EXPECT_EQ(shell->children().last(), shade);
    const QImage seen = shell->grab().toImage();
    EXPECT_LT(qGray(seen.pixel(shell->width() / 2, shell->height() - 20)), 200);
    // Grows with the window, and goes with the dialog.
    shell->resize(1400, 860);
    QCoreApplication::processEvents();
    EXPECT_EQ(shade->geometry(), shell->rect());
    QTest::mouseClick(edit->findChild<QPushButton *>("cancel_button"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shown(ModalShade::kObjectName); }));

    // The narrow form's floating button has round ends: its corners show the page, not its fill.
    shell->resize(800, 700);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown("add_method_fab"); }));
    auto *fab = shell->findChild<QPushButton *>("add_method_fab");
    EXPECT_EQ(fab->height(), 56);
    // Grabbed from under it, so its corners show what the button leaves of the page.
    const QImage face = fab->parentWidget()->grab(fab->geometry()).toImage();
    const QColor fill = QColor::fromRgba(AppTheme::kPrimary);
    EXPECT_EQ(face.pixelColor(face.width() / 2, 3).rgb(), fill.rgb());
    EXPECT_NE(face.pixelColor(1, 1).rgb(), fill.rgb());
    EXPECT_NE(face.pixelColor(face.width() - 2, face.height() - 2).rgb(), fill.rgb());
    qApp->setStyleSheet(QString());
}

TEST_F(ScreenPaymentTypes, ControlsFollowThePermissions) {
    struct Case {
        QList<int> permissions;
        bool add, edit, remove;
    };
    const Case cases[] = {
        {{1071}, false, false, false},
        {{1071, 1072}, true, false, false},
        {{1071, 1070}, false, true, false},
        {{1071, 1069}, false, false, true},
        {{1}, true, true, true},
    };
    int deletes = 0;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &) {
        ++deletes;
        return std::optional<bool>(false);
    });
    for (const Case &c : cases) {
        open(c.permissions);
        EXPECT_EQ(shown("add_method_button"), c.add);
        EXPECT_EQ(!delegate->editButtonRect(rowRect(0)).isNull(), c.edit);
        EXPECT_EQ(!delegate->deleteButtonRect(rowRect(0)).isNull(), c.remove);

        // Without the permission the keyboard does not reach the action either.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        const int before = deletes;
        QTest::keyClick(list, Qt::Key_Delete);
        QCoreApplication::processEvents();  // the question opens once the key has been handled
        EXPECT_EQ(deletes - before, c.remove ? 1 : 0);
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_EQ(page->findChild<QDialog *>("payment_method_edit_dialog") != nullptr, c.edit);
        QTest::keyClick(page.get(), Qt::Key_Insert);
        EXPECT_EQ(page->findChild<QDialog *>("payment_method_add_dialog") != nullptr, c.add);
    }
}

TEST_F(ScreenPaymentTypes, AddDialogSendsTheNameAndReloads) {
    open({1});
    QTest::mouseClick(shell->findChild<QPushButton *>("add_method_button"), Qt::LeftButton);
    QDialog *add = dialog("payment_method_add_dialog");
    ASSERT_TRUE(add);
    auto *name = add->findChild<QLineEdit *>("name_field");
    EXPECT_EQ(add->focusWidget(), name);  // the name field gets the keyboard when the dialog opens
    EXPECT_EQ(name->maxLength(), 120);
    QTest::keyClicks(name, "   ");
    save(add);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page->findChild<QDialog *>("payment_method_add_dialog"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(repo->created.isEmpty());
    EXPECT_EQ(BrenmoSnackbar::current(page.get()), nullptr);

    QTest::mouseClick(shell->findChild<QPushButton *>("add_method_button"), Qt::LeftButton);
    add = dialog("payment_method_add_dialog");
    QTest::keyClicks(add->findChild<QLineEdit *>("name_field"), "Vale");
    EXPECT_EQ(add->findChild<QLabel *>("name_counter")->text(), "4/120");
    QTest::keyClicks(add->findChild<QLineEdit *>("reference_field"), " ****7788 ");
    save(add);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 4; }));
    ASSERT_EQ(repo->created.size(), 1);
    EXPECT_EQ(repo->created[0].name, "Vale");
    EXPECT_EQ(repo->created[0].sortOrder, 6);
    EXPECT_EQ(repo->created[0].instrumentReference, "****7788");
}

TEST_F(ScreenPaymentTypes, EditDialogSendsOnlyTheChanges) {
    open({1});
    struct Case {
        QString name, reference;
        bool active;
        std::optional<UpdatePaymentMethodRequest> sent;
    };
    const Case cases[] = {
        {"Transferencia", "****4521", true, std::nullopt},                 // nothing changed
        {"Transferencia", "  ****4521  ", true, std::nullopt},             // only spaces around the reference
        {"", "****4521", true, std::nullopt},                              // an empty name is not sent
        {"", "****4521", false, UpdatePaymentMethodRequest{QString(), false, false, "****4521"}},
        {"Transferencia", "", true, UpdatePaymentMethodRequest{std::nullopt, std::nullopt, true, ""}},
        {" SPEI ", "****4521", true, UpdatePaymentMethodRequest{"SPEI", std::nullopt, false, "****4521"}},
    };
    for (const Case &c : cases) {
        repo->updated.clear();
        clickEdit(1);
        QDialog *edit = dialog("payment_method_edit_dialog");
        ASSERT_TRUE(edit);
        auto *name = edit->findChild<QLineEdit *>("name_field");
        auto *reference = edit->findChild<QLineEdit *>("reference_field");
        auto *active = edit->findChild<QCheckBox *>("active_switch");
        EXPECT_EQ(name->text(), "Transferencia");
        EXPECT_EQ(reference->text(), "****4521");
        EXPECT_TRUE(active->isChecked());
        name->setText(c.name);
        reference->setText(c.reference);
        active->setChecked(c.active);
        save(edit);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !page->findChild<QDialog *>("payment_method_edit_dialog"); }));
        QCoreApplication::processEvents();
        if (!c.sent) {
            EXPECT_TRUE(repo->updated.isEmpty()) << c.name.toStdString() << "|" << c.reference.toStdString();
        } else {
            ASSERT_EQ(repo->updated.size(), 1);
            EXPECT_EQ(repo->updated[0].first, 3);
            EXPECT_EQ(repo->updated[0].second, *c.sent);
        }
    }
}

TEST_F(ScreenPaymentTypes, DeleteAsksFirstThenReloads) {
    open({1});
    std::optional<Dialogs::Confirm> asked;
    bool answer = false;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked = c;
        return std::optional<bool>(answer);
    });
    const QPoint bin = delegate->deleteButtonRect(rowRect(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, bin);
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.has_value(); }));
    EXPECT_EQ(asked->title, QString::fromUtf8("Eliminar método de pago"));
    EXPECT_EQ(asked->message, QString::fromUtf8("¿Eliminar \"Cheque\"? Dejará de ofrecerse para cobrar; las ventas ya "
                                                "cobradas con él, también las que una caja aún no ha sincronizado, "
                                                "se conservan."));
    EXPECT_EQ(asked->confirmLabel, "Eliminar");
    EXPECT_TRUE(asked->destructive);
    QCoreApplication::processEvents();
    EXPECT_TRUE(repo->removed.isEmpty());

    answer = true;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, bin);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 2; }));
    EXPECT_EQ(repo->removed, QList<qint64>{5});
}

TEST_F(ScreenPaymentTypes, FailuresShowInTheCentreAndTheMessageBar) {
    repo->methods.clear();
    repo->loadError = std::make_exception_ptr(std::runtime_error("caída"));
    open({1});
    // Bars show over the window holding the page: the shell once the page is placed in it (the
    // first load may answer before that, over the page itself).
    const auto bar = [&]() -> BrenmoSnackbar * {
        if (auto *shown = BrenmoSnackbar::current(page->window())) return shown;
        return BrenmoSnackbar::current(page.get());
    };
    const QString text = QString::fromUtf8("No se pudieron cargar los métodos de pago");
    EXPECT_TRUE(shown("empty_message"));
    EXPECT_EQ(page->findChild<QLabel *>("empty_message")->text(), text);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar(); }));
    EXPECT_EQ(bar()->message(), text);
    EXPECT_EQ(bar()->type(), SnackbarType::error);

    repo->loadError = nullptr;
    page->bloc()->add(PaymentTypesLoaded{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page->bloc()->state().isLoading; }));
    EXPECT_EQ(page->findChild<QLabel *>("empty_message")->text(), "No hay métodos de pago");

    // A refused write keeps the screen as it is and tells why.
    repo->writeError = std::make_exception_ptr(ApiException(kFullAccountNumberMessage));
    page->bloc()->add(PaymentTypesAdded{QStringLiteral("Tarjeta"), QStringLiteral("4111111111111111")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar() && bar()->message() == kFullAccountNumberMessage; }));

    // The server's own words fill the empty list as typed, never as markup.
    const QString markup = QStringLiteral("<b>Nombre</b> no permitido");
    repo->writeError = std::make_exception_ptr(ApiException(markup));
    page->bloc()->add(PaymentTypesAdded{QStringLiteral("<i>Zelle</i>"), std::nullopt});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return page->findChild<QLabel *>("empty_message")->text() == markup; }));
    EXPECT_TRUE(testsupport::showsAsTyped(page->findChild<QLabel *>("empty_message")));
}

// The question is a modal loop: a reload (F5) or the page closing while it is open must not leave
// the answer acting on a list or a view that is gone.
TEST_F(ScreenPaymentTypes, DeleteSurvivesAReloadOrTheClosingPageDuringTheQuestion) {
    repo->methods = {methodOf(3, "Transferencia", 1), methodOf(11, "Zelle", 2), methodOf(12, "Cheque", 3)};
    open({1});
    int asked = 0;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &) {
        ++asked;
        // The reload brings a list of its own, so the one the question was asked from is freed.
        repo->methods = {methodOf(12, "Cheque", 1), methodOf(11, "Zelle", 2), methodOf(3, "Transferencia", 3)};
        const int loads = repo->loads;
        QTest::keyClick(page.get(), Qt::Key_F5);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return repo->loads > loads && list->model()->index(0, 0).data().toString() == "Cheque"; }));
        return std::optional<bool>(true);
    });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->deleteButtonRect(rowRect(1)).center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !repo->removed.isEmpty(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(repo->removed, QList<qint64>{11});

    // The session ends while the question is open (by mouse, then by keyboard): the page goes,
    // nothing is deleted and nothing touches the closed page.
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "tecla Supr" : "botón");
        open({1});
        repo->removed.clear();
        asked = 0;
        Dialogs::setAnswerer([&](const Dialogs::Confirm &) {
            ++asked;
            page.reset();
            return std::optional<bool>(true);
        });
        if (byKeyboard) {
            list->setFocus();
            list->setCurrentIndex(list->model()->index(0, 0));
            QTest::keyClick(list, Qt::Key_Delete);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->deleteButtonRect(rowRect(0)).center());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return page == nullptr; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(repo->removed.isEmpty());
    }
}

// A change that did not go is never silent: the dialog stays with what was typed and says why,
// at every attempt (the same message twice included), and closes once a save goes through.
TEST_F(ScreenPaymentTypes, ARefusedChangeKeepsTheDialogAndSaysWhyEveryTime) {
    open({1});
    repo->writeError = std::make_exception_ptr(NetworkException(PaymentMethodsRepository::kOfflineWriteMessage));
    QTest::keyClick(page.get(), Qt::Key_Insert);
    QDialog *add = dialog("payment_method_add_dialog");
    ASSERT_TRUE(add);
    auto *name = add->findChild<QLineEdit *>("name_field");
    QTest::keyClicks(name, "Zelle");
    auto *error = add->findChild<QLabel *>("dialog_error");
    ASSERT_TRUE(error);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        error->clear();
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(testsupport::waitUntil([&] { return int(repo->created.size()) == attempt && !error->text().isEmpty(); }));
        EXPECT_EQ(error->text(), PaymentMethodsRepository::kOfflineWriteMessage);
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(add->isVisible());
        EXPECT_EQ(name->text(), "Zelle");
        EXPECT_TRUE(add->findChild<QPushButton *>("save_button")->isEnabled());
        EXPECT_EQ(page->bloc()->state().finishedChanges, attempt);
    }
    EXPECT_EQ(list->model()->rowCount(), 3);

    // Back online: the same dialog saves and closes, and the row shows.
    repo->writeError = nullptr;
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page->findChild<QDialog *>("payment_method_add_dialog"); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 4; }));

    // An edit the server refuses stays open with the new name as typed.
    repo->writeError = std::make_exception_ptr(ApiException(QStringLiteral("Ya existe un método de pago con ese nombre.")));
    clickEdit(1);
    QDialog *edit = dialog("payment_method_edit_dialog");
    ASSERT_TRUE(edit);
    auto *editName = edit->findChild<QLineEdit *>("name_field");
    editName->setText(QStringLiteral("Efectivo"));
    save(edit);
    auto *editError = edit->findChild<QLabel *>("dialog_error");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !editError->text().isEmpty(); }));
    EXPECT_EQ(editError->text(), "Ya existe un método de pago con ese nombre.");
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(editName->text(), "Efectivo");
}
