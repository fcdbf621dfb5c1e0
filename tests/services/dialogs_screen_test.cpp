// The real confirmation dialog, as a person meets it by keyboard: the focus starts on "Cancelar",
// never on the destructive action, and each button shows when it holds the focus.
#include "services/dialogs.h"

#include "app/theme/app_theme.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

TEST(ScreenDialogs, ADestructiveQuestionStartsOnCancelAndEachButtonShowsItsFocus) {
    AppTheme::install(*qApp);
    // With the answerer emptied, confirm has to put up its real dialog, which is what the rest of
    // the test inspects.
    Dialogs::setAnswerer({});
    QWidget window;
    window.resize(800, 600);
    window.show();
    QString startedOn;
    QStringList unseen;
    bool reachedAccept = false;
    // The confirm call below blocks until the dialog is answered, so the checks are queued first
    // and run inside the dialog's own event loop. They only collect results, and the expectations
    // follow once the dialog is gone.
    QTimer::singleShot(0, [&] {
        QDialog *dialog = nullptr;
        testsupport::waitUntil([&] {
            dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        if (!dialog) return;
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog)) return;
        auto *cancel = dialog->findChild<QPushButton *>("confirm_cancel");
        auto *accept = dialog->findChild<QPushButton *>("confirm_accept");
        // Read before any key is sent, so this is the focus the dialog chose for itself.
        startedOn = testsupport::nameOf(QApplication::focusWidget());
        if (!testsupport::focusIsVisible(cancel)) unseen << "confirm_cancel";
        // Each button is measured while it holds the focus: "Cancelar" before this Tab, the accept
        // button after it.
        QTest::keyClick(cancel, Qt::Key_Tab);
        reachedAccept = QApplication::focusWidget() == accept;
        if (!testsupport::focusIsVisible(accept)) unseen << "confirm_accept";
        // Ends the modal loop, and confirm must report this as false.
        dialog->reject();
    });
    const bool confirmed = Dialogs::confirm(&window, QStringLiteral("Eliminar método de pago"),
                                            QStringLiteral("¿Eliminar \"Tarjeta\"?"), QStringLiteral("Cancelar"),
                                            QStringLiteral("Eliminar"), /*destructive=*/true);
    // The style sheet belongs to the whole application, so it is cleared before later tests run.
    qApp->setStyleSheet(QString());
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(startedOn, "confirm_cancel");
    EXPECT_TRUE(reachedAccept);
    EXPECT_EQ(unseen, QStringList{});
}
