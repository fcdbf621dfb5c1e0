// The opening dialog in an offscreen window, driven by objectName, over the real shift repository,
// a tenant database and the stand-in server on loopback; and the point of sale's two shift signs.
#include "features/shift/presentation/open_shift_dialog.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/async/async_event.h"
#include "features/shift/data/shift_test_support.h"
#include "features/shift/presentation/shift_bloc.h"
#include "features/shift/presentation/shift_status_widgets.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using testsupport::runTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// With LIRVANE_SCREENSHOT_DIR set, the window as a person would see it goes there, to be looked at.
void saveShot(QWidget &window, const char *name) {
    // Without the variable the function returns before grabbing anything, so an ordinary run
    // writes no images.
    if (!qEnvironmentVariableIsSet("LIRVANE_SCREENSHOT_DIR")) return;
    // Pending layout and paint events run first; otherwise the grab could catch the window before
    // its latest changes are drawn.
    QApplication::processEvents();
    window.grab().save(QDir(qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR")).filePath(QLatin1String(name)));
}

// Drives the dialog as a running task: open() starts it and keeps it in answer, the test acts on
// widgets found under window, and finish() waits for the result. Whatever a test changes in
// offlineNotice or repository must be set before open(), which copies both into the options.
class ScreenOpenShiftDialog : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        AppTheme::install(*qApp);
        window.resize(1000, 800);
        window.show();
    }
    // Cleans up after a test that stopped early. Escape closes a dialog still on screen, which
    // lets the pending task end; finish() then takes its result, and the last wait holds until the
    // window has no dialog left.
    void TearDown() override {
        if (dialog()) QTest::keyClick(dialog(), Qt::Key_Escape);
        if (answer) finish();
        waitUntil([this] { return !dialog(); });
    }

    // Opens the dialog and waits for its first frame.
    void open(std::optional<QString> name = QStringLiteral("Tienda Centro"), qint64 location = 1) {
        OpenShiftDialogOptions options;
        options.offlineNoticeDuration = offlineNotice;
        options.repository = repository;
        // The task is stored rather than awaited, because it ends only when the dialog closes and
        // the test still has to act on it.
        answer.emplace(showOpenShiftDialog(&window, location, std::move(name), options));
        // Focus is the sign that the dialog is ready: the tests send Return or type straight away
        // and rely on the amount being selected. dialog() is checked first so that the field is
        // not looked up before it exists.
        ASSERT_TRUE(waitUntil([this] { return dialog() && cashField()->hasFocus(); }));
    }
    // The dialog's answer, once it has closed.
    std::optional<Shift> finish() {
        // Needs a task in answer, so call it once for each open(). Emptying answer afterwards
        // tells TearDown that nothing is pending. An empty result means the dialog closed without
        // a shift.
        std::optional<Shift> shift = runTask(std::move(*answer));
        answer.reset();
        return shift;
    }
    OpenShiftDialog *dialog() const { return window.findChild<OpenShiftDialog *>(); }
    QLineEdit *cashField() const { return window.findChild<QLineEdit *>("opening_cash_field"); }
    QPushButton *button(const char *name) const { return window.findChild<QPushButton *>(name); }
    void type(const QString &cash, const QString &notes = QString()) {
        // Clears by keyboard and then types, so the text passes through the field's own input
        // filter as a person's would. An empty cash leaves the field empty.
        cashField()->selectAll();
        QTest::keyClick(cashField(), Qt::Key_Backspace);
        if (!cash.isEmpty()) QTest::keyClicks(cashField(), cash);
        auto *notesField = window.findChild<QPlainTextEdit *>("opening_notes_field");
        // Notes are cleared on every call, so type("150") also removes notes left by an earlier
        // call.
        notesField->clear();
        if (!notes.isEmpty()) QTest::keyClicks(notesField, notes);
    }
    bool errorShown() const {
        auto *error = window.findChild<QLabel *>("opening_cash_error");
        // isVisibleTo asks whether the label itself is hidden, whatever the state of the window
        // around it. A missing label counts as not shown.
        return error && error->isVisibleTo(&window);
    }
    QString snackbar() {
        BrenmoSnackbar *bar = nullptr;
        // The assignment inside the condition is intended: it keeps the bar that ended the wait.
        // If none appears in time, the caller gets an empty text and its comparison fails instead
        // of a null pointer being read.
        waitUntil([&] { return (bar = BrenmoSnackbar::current(&window)) != nullptr; });
        return bar ? bar->message() : QString();
    }
    // Counts what reached the server, so 0 shows that an amount or note was refused before any
    // request was made.
    std::size_t opens() { return requestsFor("POST", "/shift/open").size(); }

    std::chrono::milliseconds offlineNotice{4000};
    QWidget window;
    // Declared after window, so it is destroyed first and an unfinished task never outlives the
    // window it was given.
    std::optional<QCoro::Task<std::optional<Shift>>> answer;
};

}  // namespace

TEST_F(ScreenOpenShiftDialog, StartsWithZeroSelectedAndOpensWithACommaAmount) {
    open();
    EXPECT_EQ(window.findChild<QLabel *>("open_shift_title")->text(), "Abrir turno");
    EXPECT_EQ(window.findChild<QLabel *>("open_shift_location")->text(), "Tienda Centro");
    EXPECT_EQ(cashField()->text(), "0");
    EXPECT_EQ(cashField()->selectedText(), "0");
    saveShot(window, "open-shift-dialog.png");
    // Typing replaces the 0; letters are not taken.
    QTest::keyClicks(cashField(), "12a,50");
    EXPECT_EQ(cashField()->text(), "12,50");
    QTest::keyClick(cashField(), Qt::Key_Return);
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    EXPECT_GT(shift->id, 0);
    // The comma is read as the decimal separator: "12,50" becomes 12.5.
    EXPECT_DOUBLE_EQ(shift->openingCash, 12.5);
    EXPECT_FALSE(shift->notes);
    EXPECT_EQ(opens(), 1u);
}

TEST_F(ScreenOpenShiftDialog, InvalidAmountsStayInTheDialog) {
    open(std::nullopt);
    // Without a name the location label is not created at all, rather than left blank.
    EXPECT_FALSE(window.findChild<QLabel *>("open_shift_location"));
    // None of these is a number: nothing typed, a separator with no digit beside it, or two
    // separators.
    for (const char *typed : {"", ",", "1.2.3", "."}) {
        type(QString::fromLatin1(typed));
        QTest::mouseClick(button("open_shift_submit"), Qt::LeftButton);
        EXPECT_TRUE(errorShown()) << typed;
        EXPECT_EQ(window.findChild<QLabel *>("opening_cash_error")->text(), "Importe inválido");
    }
    EXPECT_EQ(opens(), 0u);
    EXPECT_TRUE(dialog());
    // A valid amount hides the message again; Enter in the notes submits too.
    type("7.", "  Caja chica  ");
    QTest::keyClick(window.findChild<QPlainTextEdit *>("opening_notes_field"), Qt::Key_Return);
    EXPECT_FALSE(errorShown());
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    // A trailing separator is accepted once a digit precedes it, so "7." gives 7.
    EXPECT_DOUBLE_EQ(shift->openingCash, 7);
    // The blanks around the notes are cut, those inside are kept.
    EXPECT_EQ(shift->notes, "Caja chica");
}

TEST_F(ScreenOpenShiftDialog, BlankNotesAreSentAsNone) {
    open();
    type("100", "    ");
    QTest::mouseClick(button("open_shift_submit"), Qt::LeftButton);
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    // Four blanks trim down to nothing, and that becomes an absent value, not an empty text.
    EXPECT_FALSE(shift->notes);
}

TEST_F(ScreenOpenShiftDialog, NotesTakeWhatTheServerTakesCountedInCharacters) {
    open();
    auto *notes = window.findChild<QPlainTextEdit *>("opening_notes_field");
    auto *error = window.findChild<QLabel *>("opening_notes_error");
    ASSERT_TRUE(error);
    // 501 "ñ" are 1.002 bytes: refused here, never sent; 500 go through and reach the server.
    type("10");
    notes->setPlainText(QString(501, QChar(0x00F1)));
    QTest::mouseClick(button("open_shift_submit"), Qt::LeftButton);
    EXPECT_TRUE(error->isVisibleTo(&window));
    EXPECT_EQ(error->text(), "Las notas no pueden superar 500 caracteres.");
    EXPECT_EQ(opens(), 0u);
    // These 500 characters take 1000 bytes in UTF-8, so a limit counted in bytes would wrongly
    // refuse them.
    notes->setPlainText(QString(500, QChar(0x00F1)));
    QTest::mouseClick(button("open_shift_submit"), Qt::LeftButton);
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    EXPECT_FALSE(shift->id <= 0) << "the server took the 500 characters";
    EXPECT_EQ(shift->notes.value_or(QString()).size(), 500);
}

TEST_F(ScreenOpenShiftDialog, OfflineShowsTheNoticeThenAnswersTheTentativeShift) {
    offlineNotice = 400ms;
    // The hook throws in place of the server's reply, which the repository treats as being
    // offline: it queues the opening and answers a tentative shift.
    remote->beforeOpen = [] { throw NetworkException(); };
    open();
    type("50");
    QTest::keyClick(cashField(), Qt::Key_Return);
    EXPECT_EQ(snackbar(), "Turno abierto sin red. Se sincronizará cuando vuelvas a estar en línea.");
    // The dialog waits with its buttons off, so the shift cannot be opened twice.
    EXPECT_TRUE(dialog());
    EXPECT_FALSE(button("open_shift_submit")->isEnabled());
    EXPECT_FALSE(button("open_shift_cancel")->isEnabled());
    QTest::keyClick(cashField(), Qt::Key_Return);
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    // Id 0 marks a shift the server has not numbered yet.
    EXPECT_EQ(shift->id, 0);
    EXPECT_DOUBLE_EQ(shift->openingCash, 50);
    // A single queued entry shows that the second Return, sent during the notice, did nothing.
    EXPECT_EQ(queue(QStringLiteral("shift_open")).size(), 1);
}

TEST_F(ScreenOpenShiftDialog, ASecondOpeningAtTheStoreShowsTheServersRefusalAndStays) {
    // Opens a shift at location 1 directly, the same location open() uses by default, so the
    // dialog's attempt is the second one there.
    runTask(repository->open(1, std::nullopt, 10));
    open();
    QTest::keyClick(cashField(), Qt::Key_Return);
    EXPECT_EQ(snackbar(), "Ya hay un turno abierto en esta localización.");
    // The message can appear before the buttons are back on, so the test waits before it presses
    // Cancel.
    ASSERT_TRUE(waitUntil([this] { return button("open_shift_submit")->isEnabled(); }));
    EXPECT_TRUE(dialog());
    EXPECT_EQ(button("open_shift_submit")->text(), "Abrir turno");
    QTest::mouseClick(button("open_shift_cancel"), Qt::LeftButton);
    EXPECT_FALSE(finish());
}

// A shop without cents is told its float takes none, and the dialog stays for a whole figure.
TEST_F(ScreenOpenShiftDialog, AShopWithoutCentsRefusesAFloatWithCentsAndStays) {
    // Makes the base currency one with 0 decimals, before the dialog opens.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('cup', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    open();
    type("150,50");
    QTest::keyClick(cashField(), Qt::Key_Return);
    EXPECT_EQ(snackbar(), "La moneda base no usa decimales: indica un importe entero");
    ASSERT_TRUE(waitUntil([this] { return button("open_shift_submit")->isEnabled(); }));
    // The repository's check comes before the network: 150,50 never leaves as a request.
    EXPECT_EQ(opens(), 0u);
    type("150");
    QTest::keyClick(cashField(), Qt::Key_Return);
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    EXPECT_EQ(shift->openingCash, 150);
}

// Holding the opening midway gives the test a stable moment to look at the busy dialog, which
// would otherwise pass too quickly to check.
TEST_F(ScreenOpenShiftDialog, WhileOpeningBothButtonsAreOffAndEscIsIgnored) {
    // A repository whose opening the test holds.
    struct HeldOpen : ShiftRepository {
        using ShiftRepository::ShiftRepository;
        std::shared_ptr<AsyncEvent> gate = std::make_shared<AsyncEvent>();
        QCoro::Task<ShiftOpenResult> open(qint64 location, std::optional<QString> notes, double cash) override {
            // The local copy keeps the event alive in the suspended coroutine, even if the
            // repository is released meanwhile.
            auto held = gate;
            co_await held->wait();
            co_return co_await ShiftRepository::open(location, notes, cash);
        }
    };
    // Built on the fixture's own remote, stores and queue, so once released the opening reaches
    // the same server that opens() counts.
    auto held = std::make_shared<HeldOpen>(remote, shifts, syncQueue, connectivity, summaries, calculator);
    repository = held;
    open();
    QTest::keyClick(cashField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return button("open_shift_submit")->text() == "Abriendo…"; }));
    EXPECT_FALSE(button("open_shift_submit")->isEnabled());
    EXPECT_FALSE(button("open_shift_cancel")->isEnabled());
    QTest::keyClick(cashField(), Qt::Key_Return);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_TRUE(dialog());
    // Only now does the real opening run; the single request counted below shows that the extra
    // Return was dropped.
    held->gate->set();
    const std::optional<Shift> shift = finish();
    ASSERT_TRUE(shift);
    EXPECT_EQ(opens(), 1u);
}

TEST_F(ScreenOpenShiftDialog, EscAndAPressOutsideAnswerNothing) {
    open();
    QTest::keyClick(cashField(), Qt::Key_Escape);
    EXPECT_FALSE(finish());
    open();
    // The point is in the dialog's own coordinates, near its top left corner. The dialog widget
    // therefore reaches beyond its visible panel, and a press there counts as outside.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(finish());
    EXPECT_EQ(opens(), 0u);
}

TEST(ScreenShiftSigns, BannerTextsAndDismiss) {
    using N = QuickSaleShiftNotice;
    struct Case {
        N notice;
        std::optional<qint64> superseding, closed;
        const char *title;
        const char *text;
    };
    // Each notice uses one id and ignores the other: the second case passes superseding 5 yet its
    // text names no number, and the third names 31, not 12. The second and fourth show the wording
    // when the id is missing.
    const Case cases[] = {
        {N::closedRemotely, std::nullopt, 12, "Turno cerrado por otro dispositivo",
         "El turno #12 fue cerrado en otro dispositivo. Para seguir vendiendo, abre uno nuevo."},
        {N::closedRemotely, 5, std::nullopt, "Turno cerrado por otro dispositivo",
         "El turno fue cerrado en otro dispositivo. Para seguir vendiendo, abre uno nuevo."},
        {N::superseded, 31, 12, "Otro dispositivo abrió el turno primero", "Tus operaciones se asociarán al turno #31."},
        {N::superseded, std::nullopt, std::nullopt, "Otro dispositivo abrió el turno primero",
         "Tus operaciones se asociarán al turno actual del local."},
    };
    for (const Case &c : cases) {
        int dismissed = 0;
        ShiftReconciliationBanner banner(c.notice, c.superseding, c.closed, [&dismissed] { ++dismissed; });
        // The expected texts hold accented letters in UTF-8, hence the explicit conversion.
        EXPECT_EQ(banner.findChild<QLabel *>("shift_banner_title")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(banner.findChild<QLabel *>("shift_banner_text")->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(banner.accent(), c.notice == N::closedRemotely ? QColor("#E5484D") : QColor("#D97706"));
        auto *close = banner.findChild<QToolButton *>("shift_banner_dismiss");
        EXPECT_EQ(close->toolTip(), "Descartar");
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_EQ(dismissed, 1);
    }
    QWidget signs;
    // Adding a widget to this layout makes it a child of signs, which deletes it, so the widgets
    // made with new need no other owner.
    auto *column = new QVBoxLayout(&signs);
    column->addWidget(new ShiftReconciliationBanner(N::closedRemotely, std::nullopt, 12, [] {}));
    column->addWidget(new ShiftReconciliationBanner(N::superseded, 31, std::nullopt, [] {}));
    column->addWidget(new TentativeShiftChip);
    signs.resize(560, 220);
    signs.show();
    saveShot(signs, "shift-signs.png");
    TentativeShiftChip chip;
    EXPECT_EQ(chip.findChild<QLabel *>("tentative_shift_label")->text(), "Tentativo");
    // The signs' icons are glyphs of the icon font, never its letters.
    AppTheme::loadFonts();
    for (const char *name : {"lock_clock", "merge_type", "cloud_off"})
        EXPECT_TRUE(AppIcons::holds(AppIcons::kRegularFamily, QString::fromLatin1(name))) << name;
}
