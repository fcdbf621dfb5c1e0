// The daily reconciliation screen: its card, badge, count views and rules alone, then the page
// offscreen with the real state holder and repository against the stand-in server.
#include "features/daily_summary/presentation/daily_summary_page.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"

#include "app/shell/pos_shell.h"
#include "app/theme/app_theme.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/di/service_locator.h"
#include "app/state/current_location_cubit.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/daily_summary/presentation/conteo_productos_section.h"
#include "features/daily_summary/presentation/summary_card.h"
#include "features/shift/data/shift_test_support.h"
#include "server/server_api.h"
#include "support/backoffice_fixture.h"
#include "services/date_picker.h"
#include "services/dialogs.h"
#include "services/location_photo_cache_service.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/cash_denomination_count_sheet.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"
#include "support/test_text.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <ctime>

using testsupport::runTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;


// The device's time zone for the life of the object.
class ScopedTimeZone {
public:
    // The previous value and whether the variable existed are both read in the initialiser list,
    // before the body overwrites it. Both are needed: qgetenv gives an empty array for an unset
    // variable as well as for an empty one, and to the C library an empty TZ and a missing TZ mean
    // different zones.
    explicit ScopedTimeZone(const char *zone) : m_previous(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library keeps the zone it worked out earlier, so changing the variable alone need
        // not reach local time conversions. tzset makes it read TZ again, here and once more after
        // the old value is put back.
        tzset();
    }
    // Puts the process back as it was, unsetting the variable when it had not been set, so that a
    // zone chosen by one test does not leak into the tests run after it in the same process.
    ~ScopedTimeZone() {
        if (m_wasSet) qputenv("TZ", m_previous);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_wasSet;
};

// The month is fixed to December 2026, when Cuba is on standard time, five hours behind UTC.
// Expected texts can therefore be worked out by hand: utc(13, 13, 0) reads 08:00 on the 13th. A
// summer month would be one hour off these figures.
QDateTime utc(int day, int hour, int minute) { return QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::UTC); }

// Reads the colour from the "valueColor" property the widgets put on their labels, not from the
// palette or a style sheet. A missing label gives an invalid QColor, which equals none of the
// summary colours, so the comparison fails instead of dereferencing null.
QColor colorOf(const QWidget *root, const char *name) {
    const auto *label = root->findChild<QLabel *>(QLatin1String(name));
    return label ? label->property("valueColor").value<QColor>() : QColor();
}
QString textOf(const QWidget *root, const char *name) {
    const auto *label = root->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Builds a line of a saved count from its difference alone: the expected quantity is fixed at 10
// and the counted one follows from it. resumenLine("Arroz", -2, 40) is 10 expected, 8 counted, a
// shortage valued at 40. Leaving out the value stands for a shortage whose cost is not known.
ConteoFisicoResumenLine resumenLine(const char *name, double difference, std::optional<double> valued = std::nullopt) {
    ConteoFisicoResumenLine line;
    line.id = QString::fromUtf8(name);
    line.productName = QString::fromUtf8(name);
    line.expectedQuantity = 10;
    line.countedQuantity = 10 + difference;
    line.differenceQuantity = difference;
    line.valuedShortage = valued;
    return line;
}

}  // namespace

// ---- rules and views without a server ----

TEST(DailySummaryPageRules, WindowTextsAreOnTheBusinessClockWhateverTheDevicesZone) {
    // POSIX zone strings carry the sign the other way round: "JST-9" is nine hours ahead of UTC.
    // On such a device 13:00 UTC would read 22:00, so a text of 08:00 can only come from the
    // business clock and not from local time.
    ScopedTimeZone zone("JST-9");
    DailySummary s;
    s.periodStart = utc(13, 13, 0);
    s.closedAt = utc(13, 23, 30);
    EXPECT_EQ(DailySummaryPage::windowText(s), QString::fromUtf8("13/12/2026 08:00 — 13/12/2026 18:30"));
    EXPECT_EQ(summaryWindowText(s), QString::fromUtf8("13/12/2026 08:00 — 13/12/2026 18:30"));
    // The same summary is stripped of its instants one at a time, so the four forms are met in
    // turn: both ends, only the start, only the close, and none. Each expectation rests on what
    // the lines before it left set.
    s.closedAt.reset();
    EXPECT_EQ(DailySummaryPage::windowText(s), "Inicio: 13/12/2026 08:00");
    s.periodStart.reset();
    s.closedAt = utc(14, 2, 30);
    EXPECT_EQ(DailySummaryPage::windowText(s), "Cierre: 13/12/2026 21:30") << "02:30 UTC is 21:30 the day before";
    // A history tile with only the close starts with "—".
    s.difference = -3.5;
    // The history subtitle differs from windowText when the start is missing: it keeps the
    // two-ended shape with a dash in place of the start, where windowText writes "Cierre:". With
    // no instant at all the window line is dropped and only the difference remains.
    EXPECT_EQ(DailySummaryHistoryModel::subtitleOf(s),
              QString::fromUtf8("— — 13/12/2026 21:30\nDiferencia: ") + moneyText("-3,50"));
    s.closedAt.reset();
    EXPECT_EQ(DailySummaryPage::windowText(s), "Sin ventana horaria");
    EXPECT_EQ(DailySummaryHistoryModel::subtitleOf(s), QStringLiteral("Diferencia: ") + moneyText("-3,50"));
}

TEST(DailySummaryPageRules, BaseCurrencyCashFieldTextAndInventoryColumns) {
    // Takes the base flag apart from the code, because the choice below weighs them separately.
    const auto currency = [](const char *id, const char *code, bool base) {
        CurrencyInfo c;
        c.id = QString::fromLatin1(id);
        c.code = QString::fromLatin1(code);
        c.isBase = base;
        return c;
    };
    // The four lists walk down the order of choice: a currency flagged as base wins even when it
    // is second; without a flag the code CUP is taken, in whatever case it is written; failing
    // that, the first currency of the list; and an empty list gives no id at all.
    EXPECT_EQ(DailySummaryPage::resolveBaseCurrencyId({currency("1", "USD", false), currency("2", "EUR", true)}), "2");
    EXPECT_EQ(DailySummaryPage::resolveBaseCurrencyId({currency("1", "USD", false), currency("3", "cup", false)}), "3");
    EXPECT_EQ(DailySummaryPage::resolveBaseCurrencyId({currency("4", "USD", false), currency("5", "EUR", false)}), "4");
    EXPECT_EQ(DailySummaryPage::resolveBaseCurrencyId({}), std::nullopt);

    // Field text uses a dot, drops the decimals of a whole amount and otherwise writes two. The
    // pair {1.005, "1.01"} guards the rounding: the double nearest to 1.005 lies slightly below
    // it, so printing it plainly with two decimals would give 1.00. 150.004 rounds to a whole
    // amount first and so loses its decimals too.
    const std::pair<double, const char *> cash[] = {
        {150.0, "150"}, {150.5, "150.50"}, {150.004, "150"}, {150.005, "150.01"}, {1.005, "1.01"}, {0.1 + 0.2, "0.30"},
    };
    for (const auto &[amount, text] : cash) EXPECT_EQ(DailySummaryPage::formatCashForField(amount), text) << amount;

    using M = DailySummaryInventoryModel;
    // Quantities are shown whole, so 0.4 reads "+0" while its colour still marks a surplus. A
    // missing difference also reads "+0" but is green, because it is treated as zero; a missing
    // quantity, on the other hand, is shown as "-" and not as a number.
    EXPECT_EQ(M::differenceText(0.4), "+0");
    EXPECT_EQ(M::differenceColor(0.4), summarycolors::kAmber) << "the colour follows the value, not its rounding";
    EXPECT_EQ(M::differenceText(-2), "-2");
    EXPECT_EQ(M::differenceColor(-2), summarycolors::kRed);
    EXPECT_EQ(M::differenceText(std::nullopt), "+0");
    EXPECT_EQ(M::differenceColor(std::nullopt), summarycolors::kGreen);
    EXPECT_EQ(M::quantityText(std::nullopt), "-");
    EXPECT_EQ(M::quantityText(7.5), "8");
    M model;
    DailySummaryInventoryItem nameless;
    // A name of blanks only counts as no name: the row shows a dash, so the list has no line that
    // looks empty.
    nameless.productName = QStringLiteral("  ");
    model.setItems({nameless});
    EXPECT_EQ(model.index(0).data().toString(), QString::fromUtf8("—"));
}

TEST(SummaryCardAndBadge, DifferenceColoursBadgeWordsAndOptionalParts) {
    // The limit lies at the cent: 0.004 either way is still green and reads 0,00, while 0.01 is
    // amber and -0.01 is red. Without that tolerance the residue of floating point sums would
    // colour a balanced day.
    const std::tuple<double, QColor, QString> differences[] = {
        {-0.004, summarycolors::kGreen, moneyText("0,00")},
        {0, summarycolors::kGreen, moneyText("0,00")},
        {12.5, summarycolors::kAmber, moneyText("12,50")},
        {0.004, summarycolors::kGreen, moneyText("0,00")},
        {0.01, summarycolors::kAmber, moneyText("0,01")},
        {-0.01, summarycolors::kRed, moneyText("0,01")},
    };
    for (const auto &[difference, color, text] : differences) {
        DailySummary s;
        s.difference = difference;
        // This summary has no instants and no count totals, and the card gets neither an action
        // label nor a callback, so each optional part has to be absent, not merely empty.
        SummaryCard card(s, QStringLiteral("No realizado"));
        EXPECT_EQ(colorOf(&card, "difference_value"), color) << difference;
        // A minus sign is removed before comparing, so the table fixes the figure and leaves open
        // whether the card writes the sign. The direction of the difference is checked through the
        // colour above.
        EXPECT_EQ(textOf(&card, "difference_value").remove(QLatin1Char('-')), text) << difference;
        EXPECT_EQ(card.findChild<QLabel *>("summary_window"), nullptr) << "no instant, no shift line";
        EXPECT_EQ(card.findChild<QLabel *>("summary_count_info"), nullptr);
        EXPECT_EQ(card.actionButton(), nullptr);
    }

    DailySummary s;
    // With only the close set, the card's shift line keeps its two-ended form and puts a dash for
    // the start. 23:30 UTC reads 18:30 on the business clock.
    s.closedAt = utc(13, 23, 30);
    s.physicalCountNetValuedImpact = -12.5;
    // The callback holds this counter by reference, so it has to be declared before the card and
    // outlive it. One click must run the callback exactly once.
    int actions = 0;
    SummaryCard withAction(s, QStringLiteral("En progreso"), QStringLiteral("Ir al conteo"), [&] { ++actions; });
    EXPECT_EQ(textOf(&withAction, "summary_window"), QString::fromUtf8("Turno (Cuba): — — 13/12/2026 18:30"));
    EXPECT_EQ(textOf(&withAction, "summary_count_info"), "Conteo físico (info): neto " + moneyText("-12,50"));
    EXPECT_EQ(textOf(&withAction, "physical_count_value"), "En progreso");
    ASSERT_NE(withAction.actionButton(), nullptr);
    QTest::mouseClick(withAction.actionButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    // The action button needs both its label and something to call. A label with an empty
    // callback, or a callback with no label, gives no button, so the card cannot show a button
    // that does nothing.
    EXPECT_EQ(SummaryCard(s, "x", QStringLiteral("Ir al conteo"), {}).actionButton(), nullptr);
    EXPECT_EQ(SummaryCard(s, "x", std::nullopt, [] {}).actionButton(), nullptr);

    struct Case {
        const char *status, *label;
        QColor color;
        const char *icon;
    };
    // Statuses are matched in English and in Spanish without regard to case, but not trimmed: "
    // Balanced" with a leading space matches nothing and falls through to the grey badge, which
    // shows the status text as it came.
    const Case badges[] = {
        {"BALANCED", "Cuadrado", summarycolors::kGreen, "check_circle"},
        {"cuadrado", "Cuadrado", summarycolors::kGreen, "check_circle"},
        {"Surplus", "Sobrante", summarycolors::kAmber, "arrow_upward"},
        {"Sobrante", "Sobrante", summarycolors::kAmber, "arrow_upward"},
        {"shortage", "Faltante", summarycolors::kRed, "arrow_downward"},
        {" Balanced", " Balanced", summarycolors::kGrey, "help_outline"},
        {"Closed", "Closed", summarycolors::kGrey, "help_outline"},
    };
    for (const Case &c : badges) {
        const SummaryStatusBadge::Look look = SummaryStatusBadge::resolve(QString::fromUtf8(c.status));
        EXPECT_EQ(look.label, QString::fromUtf8(c.label)) << c.status;
        EXPECT_EQ(look.foreground, c.color) << c.status;
        EXPECT_EQ(look.iconName, QString::fromUtf8(c.icon)) << c.status;
    }
}

TEST(ConteoSummaryViews, QuantitiesAndTheContextSentence) {
    // Quantities have at most two decimals and no trailing zeros: 2.004 becomes "2", 9.999 rounds
    // up to "10", and 10.5 stays "10.5" and not "10.50". A residue such as 0.00005 reads "0", and
    // the sign of a real shortage is kept.
    const std::pair<double, const char *> quantities[] = {
        {12, "12"}, {2.5, "2.5"}, {2.004, "2"}, {0.00005, "0"}, {-0.5, "-0.5"}, {9.999, "10"}, {10.5, "10.5"},
    };
    for (const auto &[value, text] : quantities) EXPECT_EQ(conteoResumenQuantityText(value), text) << value;

    ConteoFisicoResumen none;
    struct Case {
        const char *name;
        double difference;
        ConteoFisicoResumen resumen;
        QString message;
    };
    // Totals without lines are what a reconciliation read from the server alone can bring. The
    // sentence then cannot name a product and has to speak of the valued total, or merely say that
    // totals were loaded.
    ConteoFisicoResumen shortTotals;
    shortTotals.totalShortageValued = 40;
    ConteoFisicoResumen netOnly;
    netOnly.netValuedImpact = -12.5;
    ConteoFisicoResumen twoShort;
    // A surplus line stands first on purpose. The sentence must skip it and name the first line
    // that is short, Arroz valued at 40; taking simply the first line would blame Azúcar.
    twoShort.lines = {resumenLine("Azúcar", 1), resumenLine("Arroz", -2, 40), resumenLine("Frijol", -1, 9)};
    ConteoFisicoResumen unvalued;
    unvalued.lines = {resumenLine("Arroz", -2)};
    ConteoFisicoResumen saysUnbalanced;
    // The count carries its own verdict on the cash. When it says the cash is not balanced, that
    // outweighs a difference of 0 passed beside it, as the case "count says unbalanced at 0"
    // shows.
    saysUnbalanced.cashBalanced = false;
    ConteoFisicoResumen surplusOnly;
    surplusOnly.lines = {resumenLine("Azúcar", 3)};
    // Each case crosses two questions: is the cash balanced, with 0.004 still counting as
    // balanced, and is a product short? A shortage is named as the likely cause only when the cash
    // is off; with balanced cash it becomes a hint to look at the sales. Surplus lines alone do
    // not spoil the balanced message.
    const Case cases[] = {
        {"all square", 0, none, QString::fromUtf8("✓ Caja y productos cuadran correctamente")},
        {"cash ok, valued shortage", 0.004, shortTotals,
         "La caja cuadra pero hay faltante valorizado en productos (" + moneyText("40,00") + "). Revisar registro de ventas."},
        {"cash off, valued shortage", 3, shortTotals,
         QString::fromUtf8("Posible causa del desbrenmo: faltante valorizado en productos (") + moneyText("40,00") + ")."},
        {"server totals only", 0.004, netOnly, QString::fromUtf8("Totales de conteo físico cargados desde el servidor.")},
        {"cash off, no shortage", -5, netOnly, QString::fromUtf8("Revisa la diferencia de caja y los totales de conteo físico.")},
        {"count says unbalanced at 0", 0, saysUnbalanced,
         QString::fromUtf8("Revisa la diferencia de caja y los totales de conteo físico.")},
        {"first shortage named, valued", 3, twoShort,
         QString::fromUtf8("Posible causa del desbrenmo: faltante en Arroz por ") + moneyText("40,00")},
        {"first shortage, cash ok", 0, twoShort,
         QString::fromUtf8("La caja cuadra pero hay faltante en Arroz. Revisar registro de ventas.")},
        {"unvalued shortage", 3, unvalued, QString::fromUtf8("Posible causa del desbrenmo: faltante en Arroz por valor no informado")},
        {"surplus lines, cash ok", 0, surplusOnly, QString::fromUtf8("✓ Caja y productos cuadran correctamente")},
        {"surplus lines, cash off", 1, surplusOnly,
         QString::fromUtf8("Revisa la diferencia de caja y el detalle de productos abajo.")},
    };
    for (const Case &c : cases) EXPECT_EQ(conteoContextMessage(c.difference, c.resumen), c.message) << c.name;
    // A shop without cents reads the valued shortage whole.
    EXPECT_EQ(conteoContextMessage(3, shortTotals, 0),
              QString::fromUtf8("Posible causa del desbrenmo: faltante valorizado en productos (") + moneyText("40") + ").");
    // The last argument is the number of decimals of the base currency. It has to reach both forms
    // of the sentence, the one built from totals and the one that names a product.
    EXPECT_EQ(conteoContextMessage(3, twoShort, 0), QString::fromUtf8("Posible causa del desbrenmo: faltante en Arroz por ") + moneyText("40"));

    ConteoResumenLinesModel model;
    // The three rows take one branch each. 0.00005 is within the tolerance and reads as OK. A
    // shortage is worded, so its figure loses the sign: -0.5 reads "Faltante 0.5". A surplus keeps
    // a plus: 10 expected and 12.5 counted reads "Sobrante +2.5".
    model.setLines({resumenLine("A", 0.00005), resumenLine("B", -0.5), resumenLine("C", 2.5)});
    const auto diff = [&](int row) { return model.index(row).data(ConteoResumenLinesModel::DiffTextRole).toString(); };
    EXPECT_EQ(diff(0), QString::fromUtf8("✓ OK"));
    EXPECT_EQ(diff(1), "Faltante 0.5");
    EXPECT_EQ(model.index(1).data(ConteoResumenLinesModel::DiffColorRole).value<QColor>(), summarycolors::kRed);
    EXPECT_EQ(diff(2), "Sobrante +2.5");
    EXPECT_EQ(model.index(2).data(ConteoResumenLinesModel::QuantitiesRole).toString(),
              QString::fromUtf8("Esperada: 10 · Contada: 12.5"));
}

namespace {

// The line's own id and its product id get the same value, so a test can address the row in the
// form by that one string, as setFieldText does with "1" below.
ConteoFisicoLine countLine(const char *id, double expected) {
    ConteoFisicoLine line;
    line.id = QString::fromLatin1(id);
    line.productId = QString::fromLatin1(id);
    line.productName = QStringLiteral("Producto ") + QString::fromLatin1(id);
    line.expectedQuantity = expected;
    return line;
}

// Runs the section with no state holder behind it: what it asks for is recorded in `sent` and
// nothing answers. A test therefore plays the other half itself, changing a state by hand and
// rendering it. The list is declared before the section, so it exists before the section is built
// and is destroyed after it.
struct SectionHarness {
    QList<DailySummaryEvent> sent;
    ConteoProductosSection section{[this](DailySummaryEvent e) { sent.append(std::move(e)); }};
    // Looks the button up on each call instead of keeping a pointer, because the section may
    // replace its contents between two renders.
    BrenmoButton *start() { return section.findChild<BrenmoButton *>("start_count_button"); }
};

}  // namespace

// One state is changed step by step and rendered after each change, so the blocks depend on their
// order: none, done, not started, in progress. A field left set by one block is part of the
// starting point of the next.
TEST(ConteoSummaryViews, SectionModesFollowTheState) {
    SectionHarness h;
    // The right to count belongs to the section and not to the rendered state. The second harness
    // at the end leaves this call out and so shows what a user without the right sees.
    h.section.setMayCount(true);
    DailySummaryState state;
    h.section.render(state);
    EXPECT_TRUE(h.section.isHidden()) << "no reconciliation, no section";

    // Done from the server's totals alone.
    state.summary = DailySummary{};
    state.summary->id = QStringLiteral("8");
    state.summary->difference = 0.004;
    // The net impact alone is enough to count as done: there are no lines and no surplus or
    // shortage totals. Those two then read 0,00 in the view instead of staying blank.
    state.summary->physicalCountNetValuedImpact = -12.5;
    // The body is built only while the section is expanded. Without this the mode would still be
    // right, but there would be no view or form to look into.
    state.conteoExpanded = true;
    h.section.render(state);
    ASSERT_EQ(h.section.mode(), ConteoProductosSection::Mode::done);
    EXPECT_EQ(textOf(&h.section, "conteo_section_subtitle"), "Conteo guardado");
    ConteoFisicoResumenView *view = h.section.resumenView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(textOf(view, "conteo_total_surplus"), moneyText("0,00"));
    EXPECT_EQ(textOf(view, "conteo_total_shortage"), moneyText("0,00"));
    EXPECT_EQ(textOf(view, "conteo_net"), moneyText("-12,50"));
    EXPECT_EQ(colorOf(view, "conteo_net"), summarycolors::kRed);
    // The section is not shown on a screen in this test, so isVisible would be false for every
    // child. isVisibleTo asks instead whether the label would show if the view did.
    EXPECT_TRUE(view->findChild<QLabel *>("conteo_no_lines")->isVisibleTo(view));
    EXPECT_EQ(view->message(), QString::fromUtf8("Totales de conteo físico cargados desde el servidor."));
    // A recalculation that changes only the cash difference updates the sentence.
    state.summary->difference = -7;
    h.section.render(state);
    // The same view must remain: replacing it at each state would do needless work and lose its
    // scroll position and focus. The sentence inside still has to follow the new difference,
    // though the count itself did not change.
    EXPECT_EQ(h.section.resumenView(), view);
    EXPECT_EQ(view->message(), QString::fromUtf8("Revisa la diferencia de caja y los totales de conteo físico."));

    // Not started: without an id the start is refused; a local draft's id counts.
    state.summary->physicalCountNetValuedImpact.reset();
    // An id of blanks only is treated like no id, so the start is refused with an explanation
    // instead of asking for a count under an empty id.
    state.summary->id = QStringLiteral("  ");
    h.section.render(state);
    EXPECT_EQ(h.section.mode(), ConteoProductosSection::Mode::notStarted);
    EXPECT_EQ(textOf(&h.section, "conteo_start_text"),
              QString::fromUtf8("Este brenmo no tiene id en el servidor; guarda el borrador con conexión antes de contar "
                                "productos."));
    EXPECT_FALSE(h.start()->isEnabled());
    state.summary->id = QStringLiteral("local:0a1b");
    h.section.render(state);
    EXPECT_TRUE(h.start()->isEnabled());
    EXPECT_EQ(textOf(&h.section, "conteo_start_text"),
              QString::fromUtf8("Genera la lista esperada según el brenmo del día y registra lo contado en tienda."));
    QTest::mouseClick(h.start(), Qt::LeftButton);
    ASSERT_EQ(h.sent.size(), 1);
    EXPECT_TRUE(std::holds_alternative<DailySummaryPhysicalCountStarted>(h.sent[0]));
    // Set by hand, since nothing answers the recorded event. The spinner marks the start as under
    // way, and the second click must not add another event: the list stays at one.
    state.conteoStarting = true;
    h.section.render(state);
    EXPECT_TRUE(h.start()->showsSpinner());
    QTest::mouseClick(h.start(), Qt::LeftButton);
    EXPECT_EQ(h.sent.size(), 1) << "a start under way does nothing";
    // A started count with no lines stays not started.
    state.conteoStarting = false;
    // Having the id of a count is not enough to be in progress; there must be lines to fill in.
    // With none the section stays at its start button, because an empty form would leave nothing
    // to count.
    state.conteoFisicoId = QStringLiteral("3");
    h.section.render(state);
    EXPECT_EQ(h.section.mode(), ConteoProductosSection::Mode::notStarted);
    EXPECT_EQ(h.section.form(), nullptr);

    // In progress: the form keeps what was typed across states with the same lines, and a closed
    // and reopened section starts it afresh.
    state.conteoLines = {countLine("1", 4), countLine("2", 6)};
    h.section.render(state);
    ASSERT_EQ(h.section.mode(), ConteoProductosSection::Mode::inProgress);
    EXPECT_EQ(textOf(&h.section, "conteo_section_subtitle"), "Completa cantidades contadas");
    ConteoFisicoForm *form = h.section.form();
    ASSERT_NE(form, nullptr);
    // Typed text lives in the form's model and not in the state. It is therefore lost if the form
    // is rebuilt, which is what the next renders check.
    form->linesModel()->setFieldText(QStringLiteral("1"), QStringLiteral("3"));
    // A copy, so that `state` keeps its lines and its expanded flag for the read-only harness at
    // the end. The difference and the export flag change here while the lines do not, so the form
    // has to be the same object and still hold "3".
    DailySummaryState later = state;
    later.summary->difference = 99;
    later.isExporting = true;
    h.section.render(later);
    EXPECT_EQ(h.section.form(), form);
    EXPECT_EQ(form->fieldText(QStringLiteral("1")), "3");
    later.conteoExpanded = false;
    h.section.render(later);
    EXPECT_EQ(h.section.form(), nullptr);
    later.conteoExpanded = true;
    h.section.render(later);
    ASSERT_NE(h.section.form(), nullptr);
    EXPECT_EQ(h.section.form()->fieldText(QStringLiteral("1")), "");

    // The header toggles through the state holder; keyboard too.
    h.sent.clear();
    auto *header = h.section.findChild<SummaryTapFrame *>("conteo_section_header");
    QTest::keyClick(header, Qt::Key_Space);
    ASSERT_EQ(h.sent.size(), 1);
    // The event carries the wanted value and not a bare toggle: the last render was expanded, so
    // the header asks for false. The section does not fold itself; it waits for a state that says
    // so.
    EXPECT_EQ(std::get<DailySummaryPhysicalCountSectionExpanded>(h.sent[0]).expanded, false);

    // Without the right to record: no start button and no form.
    SectionHarness readOnly;
    // The state still holds two lines, which gave the first harness a form. Here the missing right
    // alone keeps the form away; once the lines are cleared, the start button must be hidden as
    // well.
    readOnly.section.render(state);
    EXPECT_EQ(readOnly.section.form(), nullptr);
    state.conteoLines.clear();
    readOnly.section.render(state);
    EXPECT_FALSE(readOnly.start()->isVisibleTo(&readOnly.section));
    // Widgets released through deleteLater go only when their deletion event is delivered, and
    // this test runs no event loop of its own. Sending those events here clears what the renders
    // let go of before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- the page against the stand-in server ----

namespace {

class ScreenDailySummary : public shifttest::ShiftServerAndTenant {
protected:
    // The answerers are set for the whole process and often hold references to a test's local
    // variables, so they are cleared before anything else runs. The page goes next, and the
    // service locator last, since the page may still finish work while closing.
    void TearDown() override {
        Dialogs::setAnswerer({});
        DatePicker::setAnswerer({});
        close();
        sl.reset();
    }
    void close() {
        if (page) {
            // Waits for running work before the page is destroyed, so no answer arrives for a page
            // that is gone. It is an EXPECT and not an ASSERT, because the objects below must be
            // released even when the wait fails.
            EXPECT_TRUE(waitUntil([&] { return !page->isLoadingStores() && !busy(); }));
            QCoreApplication::processEvents();
        }
        // The page belongs to its own pointer while the shell was given the bare one. Qt widgets
        // delete their children, so the page has to go first: destroying it takes it out of its
        // parent, and the shell cannot delete it a second time.
        page.reset();
        shell.reset();
    }
    // True while one of the state holder's jobs is marked as running. It reads through `page`, so
    // a page must exist. The flag isResolvingBlockedCopy is not among them; the test that discards
    // a refused copy waits for it by itself.
    bool busy() {
        const DailySummaryState &s = page->bloc()->state();
        return s.isLoading || s.isHistoryLoading || s.isGenerating || s.isRecalculating || s.isFinalizing ||
               s.isExporting || s.conteoStarting || s.conteoSaving || s.conteoLoadingResumen;
    }

    // The catalogue of the signed-in organisation, read from the server once.
    std::shared_ptr<CatalogRepository> catalogFor(const catalogtest::SignedInApi &api, const char *organization) {
        auto orgAuth = std::make_shared<catalogtest::FakeAuth>();
        orgAuth->signIn(QString::fromLatin1(organization));
        auto locations = std::make_shared<LocationDao>(db);
        auto catalog = std::make_shared<CatalogRepository>(
            std::make_shared<CatalogRemoteSource>(api.api), orgAuth, std::make_shared<ProductDao>(db), locations,
            std::make_shared<ContactDao>(db), std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
            std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db), connectivity,
            std::make_shared<LocationPhotoCacheService>(locations, connectivity, api.api));
        // Stores and currencies are fetched here, before a page exists, so the page opens on a
        // catalogue whose local tables are already filled.
        runTask(catalog->getLocations(true));
        runTask(catalog->syncCurrencies());
        return catalog;
    }

    // Opens the page for a user holding `permissions` and waits until the day and its history are in.
    void open(QList<int> permissions = {1}, std::shared_ptr<CatalogRepository> catalog = nullptr,
              std::shared_ptr<DailySummaryRepository> repository = nullptr, int width = 1300) {
        // A page from an earlier open has to go before the sign-in below is replaced, because it
        // was bound to the old AuthBloc by a bare pointer.
        close();
        // The answer is put in place before the state holder is created and asked to check the
        // session, as that check is what reads it. The page is bound only once the user is
        // authenticated.
        authRepo->restoreResult = userWith(std::move(permissions));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(waitUntil([&] { return auth->state().is<Authenticated>(); }));
        // Without a catalogue of its own a test gets organisation 1's, built at the first open and
        // kept for the later ones. This saves the requests when a test opens the page several
        // times.
        if (!catalog) catalog = orgOneCatalog ? orgOneCatalog : (orgOneCatalog = catalogFor(signedIn, "1"));
        // Each open makes a new state holder, so the chosen day, store and section state start
        // afresh. The repository underneath is shared, so drafts and queued entries from before
        // are still found.
        page = std::make_unique<DailySummaryPage>(
            std::make_shared<DailySummaryBloc>(repository ? repository : summaries), catalog);
        page->bind(auth.get());
        shell = std::make_unique<PosShell>(page.get());
        shell->resize(width, 1000);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        settle();
    }
    // Waits until nothing is marked as running, then lets queued events through so the widgets
    // match the state. It can only wait for work already marked; where the start is delayed, tests
    // first wait for a visible result and then settle. A failed ASSERT here leaves this helper
    // only, not the test that called it.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return !page->isLoadingStores() && !busy(); }));
        QCoreApplication::processEvents();
    }
    const DailySummaryState &state() { return page->bloc()->state(); }

    // Searches below the page only. What belongs to the window around it, such as the snackbar,
    // the banknote sheet or the tabs in the app bar, has to be sought from `shell`.
    template <typename T = QWidget>
    T *find(const char *name) {
        return page->findChild<T *>(QLatin1String(name));
    }
    bool shown(const char *name) {
        auto *w = find(name);
        return w && w->isVisible();
    }
    QString text(const char *name) {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // A simulated click on a hidden or disabled button would quietly do nothing, and the test
    // would fail later and far from the cause. Checking both first names the button that could not
    // be pressed.
    void click(const char *name) {
        auto *button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString bar() {
        auto *shownBar = BrenmoSnackbar::current(shell.get());
        return shownBar ? shownBar->message() : QString();
    }
    // Takes direct children only, so a frame nested inside a tile is not counted as a tile. Tests
    // ask for the list again after a state change and do not keep old pointers, because the tiles
    // may have been rebuilt.
    QList<SummaryTapFrame *> tiles() {
        return find<QWidget>("day_tiles")->findChildren<SummaryTapFrame *>("day_tile", Qt::FindDirectChildrenOnly);
    }
    // Organisation 1's stores come in name order: "Obrador Norte" (3) is the one chosen at start.
    DailySummary serverDraft(const QString &day, double opening = 100, const QString &store = QStringLiteral("3")) {
        return runTask(summaries->generate({day, opening, opening, std::nullopt, store}));
    }
    static QString today() { return businessday::today(SystemClock()).toString(Qt::ISODate); }
    // The stand-in server's own day (it keeps business time at its own offset from UTC): in the
    // hours when the device's date is already the next one, windows asked for the device's date lie
    // in the server's future and come back out of order.
    static QDate businessDay() {
        // Moves the current instant by the server's offset and takes the date of the result. With
        // an offset of five hours behind, 02:30 UTC on the 14th becomes 21:30 on the 13th, and the
        // 13th is the day asked for.
        return QDateTime::currentDateTimeUtc().addSecs(backoffice::Options{}.businessUtcOffsetHours * 3600).date();
    }
    // Shows `day` when it is not the device's date, as a person picks it.
    void showDay(const QDate &day) {
        if (day == businessday::today(SystemClock())) return;
        DatePicker::setAnswerer([day](const DatePicker::Request &) { return day; });
        click("date_button");
        ASSERT_TRUE(waitUntil([&] { return state().selectedDate.date() == day; }));
        settle();
    }
    int requests(const std::string &method, const std::string &path) {
        return static_cast<int>(requestsFor(method, path).size());
    }
    // Pictures are written only when the environment names a folder. Without it the call does
    // nothing, so it can stand in a test without leaving files behind.
    void savePng(const QString &name) {
        const QString dir = qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR");
        if (!dir.isEmpty()) shell->grab().save(dir + QLatin1Char('/') + name);
    }

    // The sign-in is declared before the page and so is destroyed after it, which matters because
    // the page holds it by a bare pointer. TearDown has normally closed the page and the window
    // before these members go.
    std::shared_ptr<CatalogRepository> orgOneCatalog;
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<DailySummaryPage> page;
    std::unique_ptr<PosShell> shell;
};

}  // namespace

TEST_F(ScreenDailySummary, OneStoreShowsItsCardAndThreeStoresADropDownThatReloadsTheSameDay) {
    // Organisation 2 has one store.
    const catalogtest::SignedInApi other = catalogtest::signIn(backoffice, testsupport::demo::kOtherOrgAdmin);
    // The repository is built over the second organisation's API while sharing the local tables,
    // the queue and the connectivity of the fixture. With the fixture's own repository the page
    // would list organisation 2's store but ask for the day as organisation 1.
    auto otherRepo = std::make_shared<DailySummaryRepository>(std::make_shared<DailySummaryRemoteSource>(other.api),
                                                              summaryDao, sales, std::make_shared<InventoryItemDao>(db),
                                                              syncQueue, connectivity, calculator);
    open({1}, catalogFor(other, "2"), otherRepo);
    EXPECT_TRUE(shown("store_card"));
    EXPECT_EQ(text("store_card_title"), "Tienda");
    EXPECT_EQ(text("store_card_name"), QString::fromUtf8("Cafetería Prueba"));
    EXPECT_FALSE(shown("store_selector_box"));
    EXPECT_EQ(state().selectedLocationId, "4");
    EXPECT_FALSE(state().error) << state().error->toStdString();
    EXPECT_EQ(find<QPushButton>("date_button")->text(), businessday::today(SystemClock()).toString("dd/MM/yyyy"));
    savePng("daily_summary_one_store.png");

    // Organisation 1 has three: the first is chosen; the second reloads the day shown.
    open({1}, catalogFor(signedIn, "1"));
    auto *selector = find<QComboBox>("store_selector");
    ASSERT_TRUE(shown("store_selector_box"));
    EXPECT_FALSE(shown("store_card"));
    ASSERT_EQ(selector->count(), 3);
    EXPECT_EQ(selector->currentText(), "Obrador Norte");
    EXPECT_EQ(state().selectedLocationId, "3");
    // A day other than today is chosen before the store changes. If the change of store fell back
    // to today, the date in the request below would show it.
    DatePicker::setAnswerer([](const DatePicker::Request &) { return QDate(2026, 3, 2); });
    click("date_button");
    ASSERT_TRUE(waitUntil([&] { return state().selectedDate.date() == QDate(2026, 3, 2); }));
    settle();
    // Emptied after the day has loaded, so the log holds only what the change of store causes.
    // Exactly one request is expected: a second would mean the day is loaded twice for one choice.
    backoffice.server().clearRequestLog();
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Down);  // the keyboard's way to the next store
    ASSERT_TRUE(waitUntil([&] { return state().selectedLocationId == QStringLiteral("1"); }));
    settle();
    EXPECT_EQ(selector->currentText(), "Tienda Centro");
    const auto asked = requestsFor("GET", "/daily-summary");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(queryValue(asked[0], "date"), "2026-03-02");
    EXPECT_EQ(queryValue(asked[0], "locationId"), "1");
    EXPECT_EQ(find<QPushButton>("date_button")->text(), "02/03/2026");
}

// The header's store does not drive this page: it opens on the first store of the list.
TEST_F(ScreenDailySummary, OpensOnTheFirstStoreWhateverTheHeaderHolds) {
    auto catalog = catalogFor(signedIn, "1");
    auto cubit = std::make_shared<CurrentLocationCubit>(catalog);
    sl.registerSingleton<CurrentLocationCubit>([cubit] { return cubit; });
    runTask(cubit->bootstrap());
    ASSERT_GE(cubit->state().locations.size(), 2u);
    const Location first = cubit->state().locations.front();
    // The header is put on the last store and the page is expected on the first. With at least two
    // stores, checked above, a page that followed the header would end on a different one.
    cubit->select(cubit->state().locations.back());
    open({1}, catalog);
    EXPECT_EQ(state().selectedLocationId, first.id);
    EXPECT_EQ(find<QComboBox>("store_selector")->currentText(), first.name);
}

TEST_F(ScreenDailySummary, TwoWindowsListTheLaterAsSelectedAndATapSelectsTheOtherAndResetsTheCount) {
    const QDate day = businessDay();
    const DailySummary first = serverDraft(day.toString(Qt::ISODate));
    // The first window has to be closed before the second draft is made, so the day holds two
    // windows and not one draft saved twice. The second opens with 50, which also tells them apart
    // on the card.
    runTask(summaries->finalize(*first.id));
    const DailySummary second = serverDraft(day.toString(Qt::ISODate), 50);
    open();
    showDay(day);
    ASSERT_EQ(state().daySummaries.size(), 2);
    EXPECT_EQ(text("day_heading"), QString::fromUtf8("Cierres del día (2)"));
    QList<SummaryTapFrame *> shownTiles = tiles();
    ASSERT_EQ(shownTiles.size(), 2);
    // Tiles run in time order, so the closed window is first and the open one second. The page
    // selects the later one by itself, as that is where a cashier goes on working.
    EXPECT_FALSE(shownTiles[0]->property("selected").toBool());
    EXPECT_TRUE(shownTiles[1]->property("selected").toBool()) << "the later window";
    EXPECT_EQ(shownTiles[1]->property("summaryId").toString(), second.id);
    EXPECT_TRUE(shown("server_actions")) << "an open server reconciliation";

    // Open the count section, then pick the other window with the keyboard.
    QTest::keyClick(find<SummaryTapFrame>("conteo_section_header"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state().conteoExpanded; }));
    EXPECT_TRUE(shown("conteo_section_body"));
    savePng("daily_summary_two_windows.png");
    // Fetched again, because opening the section changed the state. The tile is given the focus
    // and pressed with Return, the way a keyboard user would choose it.
    shownTiles = tiles();
    shownTiles[0]->setFocus();
    QTest::keyClick(shownTiles[0], Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state().summary && state().summary->id == first.id; }));
    // The count section belongs to the window that was selected. It has to close with the change,
    // or the count of one window would stay open over the other.
    EXPECT_FALSE(state().conteoExpanded);
    EXPECT_FALSE(shown("conteo_section_body"));
    shownTiles = tiles();
    EXPECT_TRUE(shownTiles[0]->property("selected").toBool());
    // The tile is compared with one fetched after the reload. If the list was rebuilt, the focus
    // must have been handed to the new tile for that window, or the next key would land somewhere
    // else.
    EXPECT_EQ(shell->focusWidget(), shownTiles[0]) << "focus stays on the tile that was pressed";
    EXPECT_FALSE(shown("server_actions")) << "a closed reconciliation offers no recalculation or finalisation";
    EXPECT_TRUE(shown("export_actions"));
    // The draft form for another window waits, closed, under "Nuevo cierre de turno".
    EXPECT_TRUE(shown("new_shift_box"));
    EXPECT_FALSE(shown("draft_form"));
    QTest::keyClick(find<SummaryTapFrame>("new_shift_toggle"), Qt::Key_Space);
    EXPECT_TRUE(shown("draft_form"));
}

// A shop whose base currency has no cents reads every figure of the day whole: the card of the
// selected window and the tiles of the day.
TEST_F(ScreenDailySummary, AShopWithoutCentsReadsEveryFigureOfTheDayWhole) {
    // The decimals are set to zero on both sides: in the server's table here and in the device's
    // own table below. The figures on the page depend on what the device holds, and the device's
    // row may be rewritten from the server when the stores load.
    catalogtest::runServerSql(backoffice.dbPath(), "UPDATE currencies SET decimals = 0 WHERE is_base = 1");
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    const QDate day = businessDay();
    const DailySummary first = serverDraft(day.toString(Qt::ISODate), 1500);
    runTask(summaries->finalize(*first.id));
    serverDraft(day.toString(Qt::ISODate), 1500);
    open();
    showDay(day);
    ASSERT_EQ(state().daySummaries.size(), 2);
    // The day is read again once the store list has brought the server's currencies to the device.
    page->bloc()->add(DailySummaryDateSelected{state().selectedDate});
    // All three conditions are needed. The decimals alone could be in place while the day is still
    // loading, and the two windows alone could still be those of the load before.
    ASSERT_TRUE(waitUntil([&] { return state().moneyDecimals == 0 && !state().isLoading && state().daySummaries.size() == 2; }));
    settle();
    const std::pair<const char *, QString> card[] = {
        {"opening_cash_value", moneyText("1.500")}, {"actual_cash_value", moneyText("1.500")},
        {"sales_value", moneyText("0")},            {"returns_value", moneyText("0")},
        {"expenses_value", moneyText("0")},
    };
    for (const auto &[name, shownText] : card) EXPECT_EQ(text(name), shownText) << name;
    // These two depend on how the server books the openings of two windows, so only their shape is
    // checked: no decimal comma and the peso sign at the end.
    for (const char *name : {"expected_cash_value", "difference_value"}) {
        EXPECT_FALSE(text(name).contains(',')) << name << " " << text(name).toStdString();
        EXPECT_TRUE(text(name).endsWith(kNbsp + "$")) << name;
    }
    const QList<SummaryTapFrame *> shownTiles = tiles();
    ASSERT_EQ(shownTiles.size(), 2);
    for (SummaryTapFrame *tile : shownTiles) {
        auto *subtitle = tile->findChild<QLabel *>("day_tile_subtitle");
        ASSERT_NE(subtitle, nullptr);
        EXPECT_TRUE(subtitle->text().contains(QString::fromUtf8(" · Ventas ") + moneyText("0"))) << subtitle->text().toStdString();
        EXPECT_FALSE(subtitle->text().contains(',')) << subtitle->text().toStdString();
    }
}

// A sale made in a window before its close that reaches the server afterwards is booked there: the
// closed window says so, with how many records arrived and the last arrival; the open one does not.
TEST_F(ScreenDailySummary, AClosedWindowThatChangedAfterItsCloseSaysWhatArrivedAndWhen) {
    const QDate day = businessDay();
    const DailySummary first = serverDraft(day.toString(Qt::ISODate));
    // Taken before the window is closed and sent as the sale's own time, so the sale falls inside
    // the first window although the server receives it after the close. Taken later, it would
    // belong to the second window and nothing would have arrived late.
    const QString madeAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    runTask(summaries->finalize(*first.id));
    serverDraft(day.toString(Qt::ISODate), 50);
    servertest::Api manager(backoffice, testsupport::demo::kManager);
    const servertest::Res late = manager.post(
        "/sale-order",
        servertest::json{{"locationId", 3},
                         {"discountAmount", 0.0},
                         {"items", servertest::json::array({servertest::json{
                                       {"productId", 1}, {"quantity", 1}, {"unitPrice", 950.0}, {"discount", 0.0}}})},
                         {"payments", servertest::json::array({servertest::json{{"paymentMethodId", 1}, {"amount", 950.0}}})},
                         {"recordedAt", madeAt.toStdString()},
                         {"shiftId", nullptr}});
    ASSERT_EQ(late.status, 201) << late.raw;
    open();
    showDay(day);
    ASSERT_EQ(state().daySummaries.size(), 2);
    // The page opens on the later window, which is still open. Checking it before choosing the
    // other one shows that the notice belongs to the window that changed and not to the whole day.
    EXPECT_FALSE(shown("changed_after_close")) << "the open window took nothing late";
    QList<SummaryTapFrame *> shownTiles = tiles();
    ASSERT_EQ(shownTiles.size(), 2);
    shownTiles[0]->setFocus();
    QTest::keyClick(shownTiles[0], Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state().summary && state().summary->id == first.id; }));
    ASSERT_TRUE(state().summary->changedAfterCloseAt.has_value());
    EXPECT_TRUE(shown("changed_after_close"));
    const QString line = text("changed_after_close");
    EXPECT_TRUE(line.contains(QStringLiteral("1 registro(s)"))) << line.toStdString();
    // The arrival is expected in Cuban time, formatted from the UTC instant in the state, so the
    // text is compared with the server's own moment and not with the test's clock.
    EXPECT_TRUE(line.contains(Formatters::cubaDateTimeFromUtc(*state().summary->changedAfterCloseAt)))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("el efectivo contado no cambia"))) << line.toStdString();
}

TEST_F(ScreenDailySummary, PdfExportedTwiceIsAnnouncedTwiceAndHoldsTheServersBytes) {
    testsupport::TempEnv home;
    const DailySummary draft = serverDraft(today());
    open();
    click("export_pdf_button");
    ASSERT_TRUE(waitUntil([&] { return bar().startsWith("Archivo guardado: "); }));
    const QString path = bar().mid(QStringLiteral("Archivo guardado: ").size());
    EXPECT_EQ(state().exportedFilePath, path);
    // The second message is the same as the first, so the first has to be gone before the button
    // is pressed again. Otherwise the wait below would match the old message and prove nothing.
    BrenmoSnackbar::current(shell.get())->dismiss();
    ASSERT_TRUE(waitUntil([&] { return bar().isEmpty(); }));
    settle();
    click("export_pdf_button");
    ASSERT_TRUE(waitUntil([&] { return bar() == "Archivo guardado: " + path; })) << "the same file, announced again";
    settle();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The document is fetched once more straight from the server, past the page and the
    // repository, and compared byte for byte. This shows that saving to disk neither converts nor
    // cuts what was received.
    const QByteArray fromServer =
        runTask(DailySummaryRemoteSource(signedIn.api).exportPdf(today(), draft.id, QStringLiteral("3")));
    EXPECT_EQ(file.readAll(), fromServer);
}

TEST_F(ScreenDailySummary, FinaliseAsksFirstAndAQueuedCountKeepsTheButtons) {
    // Puts product 2 with a stock of 5 at store 3 into the device's own tables. The count further
    // down is opened while the server refuses its path, and this is the line it is expected to
    // show.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                              "VALUES ('3-2', '2', 'Arroz', '3', 5)"));
        d.exec(QStringLiteral("INSERT INTO products (id, name, price) VALUES ('2', 'Arroz', 3)"));
    });
    const DailySummary draft = serverDraft(today());
    open();
    QList<Dialogs::Confirm> asked;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.append(c);
        // An answer of false is the cashier declining. The question is recorded as well, so its
        // wording can be checked after the click.
        return std::optional<bool>(false);
    });
    click("finalize_button");
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].title, "Finalizar brenmo");
    EXPECT_EQ(asked[0].message, QString::fromUtf8("Esta acción cierra el brenmo de efectivo de forma irreversible. ¿Continuar?"));
    EXPECT_EQ(asked[0].confirmLabel, "Finalizar");
    // A finalisation starts by marking the queue on the database thread, then shows itself busy
    // and sends: a database job queued now answers after that first step would have.
    tenant.sql([](Db &) {});
    // Read only after the empty database job above has finished, so a finalisation started in
    // spite of the refusal would have had time to show itself.
    EXPECT_FALSE(state().isFinalizing) << "cancelled: nothing started";
    EXPECT_FALSE(state().error);
    EXPECT_EQ(requests("POST", "/daily-summary/" + draft.id->toStdString() + "/finalize"), 0) << "cancelled: nothing sent";

    // A count saved offline is still queued when the finalisation is asked for.
    const std::string id = draft.id->toStdString();
    // The server answers the count path with 404, and the section still has to reach its form,
    // with a line for the product seeded on the device.
    fault("POST", "/daily-summary/" + id + "/physical-count", 404, R"({"message":"Sin conteo."})", 2);
    QTest::keyClick(find<SummaryTapFrame>("conteo_section_header"), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return shown("start_count_button"); }));
    click("start_count_button");
    ASSERT_TRUE(waitUntil([&] { return find<ConteoFisicoForm>("conteo_fisico_form") != nullptr; }));
    settle();
    EXPECT_EQ(text("conteo_section_subtitle"), "Completa cantidades contadas");
    auto *count = find<QPushButton>("count_action_button");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "Ir al conteo");
    EXPECT_EQ(text("physical_count_value"), "En progreso");
    // The device goes offline between filling in the form and submitting it, so the count is kept
    // and queued here instead of being sent.
    connectivity->setOnline(false);
    ConteoFisicoForm *form = find<ConteoFisicoForm>("conteo_fisico_form");
    form->linesModel()->setFieldText(QStringLiteral("2"), QStringLiteral("4"));
    form->submit();
    ASSERT_TRUE(waitUntil([&] { return state().conteoResumen.has_value(); }));
    settle();
    EXPECT_EQ(text("conteo_section_subtitle"), "Conteo guardado");
    EXPECT_EQ(find<QPushButton>("count_action_button")->text(), "Ver detalle del conteo");
    connectivity->setOnline(true);
    Dialogs::setAnswerer([](const Dialogs::Confirm &) { return std::optional<bool>(true); });
    // Cleared once the device is back online and just before the press. The empty log checked at
    // the end then means that the finalisation was held back before any request, because a count
    // for the same reconciliation was still waiting in the queue.
    backoffice.server().clearRequestLog();
    click("finalize_button");
    ASSERT_TRUE(waitUntil([&] { return state().error.has_value(); }));
    settle();
    EXPECT_TRUE(shown("summary_error_box"));
    EXPECT_EQ(text("summary_error"), DailySummaryBloc::kFinalizeDeferredMessage);
    EXPECT_TRUE(shown("finalize_button"));
    EXPECT_TRUE(shown("recalculate_button"));
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    savePng("daily_summary_count_done.png");
}

TEST_F(ScreenDailySummary, DraftFormReadsCommasRefusesUnreadableTextAndALocalDraftKeepsOnlyExport) {
    open();
    ASSERT_TRUE(shown("draft_form")) << "an empty day offers the draft";
    EXPECT_FALSE(shown("summary_panel"));
    auto *opening = find<QLineEdit>("opening_cash_field");
    auto *actual = find<QLineEdit>("actual_cash_field");
    // Only the counted cash gets unreadable text and the opening cash stays empty. An empty field
    // reads as zero, so the error has to appear beside one field and not the other.
    QTest::keyClicks(actual, "abc");
    click("generate_button");
    EXPECT_TRUE(shown("actual_cash_error"));
    EXPECT_EQ(text("actual_cash_error"), QString::fromUtf8("Importe inválido"));
    EXPECT_FALSE(shown("opening_cash_error"));
    // The press is refused on the spot: a save would have shown itself busy before the click returned.
    EXPECT_FALSE(state().isGenerating);
    EXPECT_EQ(requests("POST", "/daily-summary/draft"), 0);
    EXPECT_FALSE(state().summary);

    // Offline: "12,50" is 12.5, an empty field is 0, and the local draft shows without the
    // server's actions. Enter in a field saves.
    connectivity->setOnline(false);
    actual->clear();
    QTest::keyClicks(opening, "12,50");
    // The blanks around the note are there to be trimmed. The payload is later searched for the
    // text with its quotes directly around it, which would not match if a blank had been kept.
    QTest::keyClicks(find<QPlainTextEdit>("notes_field"), "  turno tarde ");
    QTest::keyClick(opening, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state().summary.has_value(); }));
    settle();
    EXPECT_FALSE(shown("actual_cash_error"));
    // The id made on the device is what marks the draft as local. Recalculating and finalising
    // need a reconciliation on the server and are hidden for it, while the export buttons remain.
    EXPECT_TRUE(dailySummaryIsLocalDraftId(state().summary->id));
    EXPECT_DOUBLE_EQ(state().summary->openingCash, 12.5);
    EXPECT_DOUBLE_EQ(state().summary->actualCash, 0);
    const QList<dailysummarytest::QueueRow> queued = queue(QStringLiteral("daily_summary"));
    ASSERT_EQ(queued.size(), 1);
    const QString payload = QString::fromUtf8(QJsonDocument(queued[0].payload).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(payload.contains(QStringLiteral("\"turno tarde\""))) << payload.toStdString();
    EXPECT_FALSE(shown("recalculate_button"));
    EXPECT_FALSE(shown("finalize_button"));
    EXPECT_TRUE(shown("export_csv_button"));
    EXPECT_TRUE(shown("export_pdf_button"));
    EXPECT_EQ(opening->text(), "12,50") << "nothing clears the fields after a save";
    savePng("daily_summary_local_draft.png");
}

// The save button works disabled, and Qt moves the focus of a disabled control on (to the menu):
// a cashier who saved from the keyboard and was refused finds the focus back on "Guardar borrador".
TEST_F(ScreenDailySummary, ARefusedSaveLeavesTheFocusOnItsButton) {
    open();
    shell->activateWindow();
    // QApplication::focusWidget answers null while no window of the application is active, so the
    // test cannot judge the focus until the window really has it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    connectivity->setOnline(false);
    localRow(QStringLiteral("turno-abierto"), 3, std::nullopt, true);  // a shift holds the store's till
    auto *button = find<BrenmoButton>("generate_button");
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state().error.has_value(); }));
    settle();
    EXPECT_EQ(text("summary_error"), DailySummaryRepository::kDayDraftBesideShiftMessage);
    // Waits instead of checking once: the focus can only come back after the button is enabled
    // again, which may be later than the moment the error shows in the state.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == button; }))
        << testsupport::nameOf(QApplication::focusWidget()).toStdString();
}

// Tab goes round the whole window, page and menu, and every stop shows that it holds the focus:
// with the server in reach or not, before a draft and with one. A stop that shows nothing (a
// scroll area, a frame) loses a keyboard user, who cannot tell where the next key lands.
TEST_F(ScreenDailySummary, EveryTabStopShowsItsFocus) {
    // The focus marks being checked come from the application's theme, so it is installed on the
    // application before a page is built. It is not undone when the page closes.
    AppTheme::install(*qApp);
    struct Case {
        const char *name;
        bool online;
        enum { none, local, server } draft;
        int width;
    };
    const Case cases[] = {
        {"en línea, sin borrador", true, Case::none, 1440},
        {"sin conexión, sin borrador", false, Case::none, 1440},
        {"sin conexión, borrador local", false, Case::local, 1440},
        {"en línea, borrador del servidor", true, Case::server, 1440},
        {"estrecha, sin conexión", false, Case::none, 800},
    };
    // The cases share one store of data, so their order counts: the two without a draft run first,
    // before the local one and then the server's are made. The connectivity is set before the
    // draft, because that decides whether generate makes a local draft or one on the server.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectivity->setOnline(c.online);
        if (c.draft == Case::local) runTask(summaries->generate({today(), 100, 100, std::nullopt, QStringLiteral("3")}));
        if (c.draft == Case::server) serverDraft(today());
        open({1}, nullptr, nullptr, c.width);
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        auto *start = find<QComboBox>("store_selector");
        ASSERT_TRUE(start && start->isVisible());
        // The names of the failing stops are joined and compared with an empty text, so a failure
        // prints which widgets gave no sign of focus and not merely how many.
        EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(start, 80).join(QLatin1Char(' ')).toStdString(), "");
        if (c.draft == Case::server) {
            // The server's draft opened for a physical count: the count form's stops too.
            QTest::keyClick(find<SummaryTapFrame>("conteo_section_header"), Qt::Key_Space);
            ASSERT_TRUE(waitUntil([&] { return shown("start_count_button"); }));
            click("start_count_button");
            ASSERT_TRUE(waitUntil([&] { return find<ConteoFisicoForm>("conteo_fisico_form") != nullptr; }));
            settle();
            EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(start, 120).join(QLatin1Char(' ')).toStdString(), "")
                << "con el conteo abierto";
        }
        // The history: its list, its refresh and the tabs.
        page->setCurrentTab(1);
        // Either the list or its empty notice will do, because some cases run offline or have no
        // reconciliation to list. The refresh button has to be there in both situations.
        ASSERT_TRUE(waitUntil([&] { return shown("history_list") || shown("history_empty"); }));
        settle();
        auto *refresh = find<QToolButton>("history_refresh_button");
        ASSERT_TRUE(refresh && refresh->isVisible());
        EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(refresh, 40).join(QLatin1Char(' ')).toStdString(), "")
            << "Historial";
    }
}

TEST_F(ScreenDailySummary, RightsDecideTheActionsOnShow) {
    testsupport::TempEnv home;
    // The draft is made through the repository before a page opens, so the user who may only view
    // still has a reconciliation to look at.
    serverDraft(today());
    struct Case {
        const char *name;
        QList<int> permissions;
        bool create, exports;
    };
    // Viewing is common to the three; each of the other rights is given alone, so an action tied
    // to the wrong right would show up. No case holds both, so the two calls made below do not run
    // side by side.
    const Case cases[] = {
        {"view only", {1062}, false, false},
        {"view and record", {1062, 1063}, true, false},
        {"view and export", {1062, 1064}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.permissions);
        ASSERT_TRUE(state().summary);
        EXPECT_TRUE(shown("summary_card"));
        EXPECT_EQ(shown("server_actions"), c.create);
        EXPECT_EQ(shown("export_actions"), c.exports);
        EXPECT_EQ(shown("new_shift_box"), c.create);
        QTest::keyClick(find<SummaryTapFrame>("conteo_section_header"), Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return state().conteoExpanded; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(shown("start_count_button"), c.create);
        // The actions refuse without the right even when reached another way.
        backoffice.server().clearRequestLog();
        // Calls the page directly, as a shortcut or another path to the action might, since hiding
        // the buttons alone would not stop it. The log was just cleared, so one request or none is
        // exactly what these two calls sent.
        page->exportAs(QStringLiteral("csv"));
        page->generate();
        settle();
        EXPECT_EQ(requests("POST", "/daily-summary/export/csv"), c.exports ? 1 : 0);
        EXPECT_EQ(requests("POST", "/daily-summary/draft"), c.create ? 1 : 0);
    }
}

TEST_F(ScreenDailySummary, HistoryRefreshesByActionAndF5AndAnEntryOpensItsDay) {
    // Three days back, so opening the entry has to change the day as well as the selection. A
    // reconciliation of today would be on show already and prove nothing.
    const DailySummary old = serverDraft(businessday::today(SystemClock()).addDays(-3).toString(Qt::ISODate));
    open();
    auto *tabs = find<QTabBar>("summary_tabs");
    ASSERT_TRUE(tabs->isVisible());
    tabs->setFocus();
    QTest::keyClick(tabs, Qt::Key_Right);
    EXPECT_EQ(page->currentTab(), 1);
    auto *list = find<QListView>("history_list");
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    const auto *model = static_cast<const DailySummaryHistoryModel *>(list->model());
    // The row is looked for by id and not assumed to be the first, as the history may hold other
    // entries. Without a match it stays -1, and the ASSERT stops the test before that row is used.
    int row = -1;
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->summaryAt(i).id == old.id) row = i;
    ASSERT_GE(row, 0);
    EXPECT_EQ(model->index(row).data().toString(), Formatters::date(old.date));
    savePng("daily_summary_history.png");

    backoffice.server().clearRequestLog();
    click("history_refresh_button");
    settle();
    EXPECT_EQ(requests("GET", "/daily-summary/history"), 1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    settle();
    EXPECT_EQ(requests("GET", "/daily-summary/history"), 2);

    // The entry is opened with Return on the current row. This has to do three things: go back to
    // the first tab, load the day of the entry, and select that very reconciliation.
    list->setCurrentIndex(model->index(row));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(page->currentTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return state().summary && state().summary->id == old.id; }));
    settle();
    EXPECT_EQ(find<QPushButton>("date_button")->text(), Formatters::date(old.date));

    std::optional<DatePicker::Request> request;
    DatePicker::setAnswerer([&](const DatePicker::Request &r) {
        // Keeps what the page asked for and answers nothing, which is how a cancelled picker
        // looks. The request must offer days up to today and start on the day shown, not on today.
        request = r;
        return std::nullopt;
    });
    click("date_button");
    ASSERT_TRUE(waitUntil([&] { return request.has_value(); }));
    EXPECT_EQ(request->first, QDate(2020, 1, 1));
    EXPECT_EQ(request->last, businessday::today(SystemClock()));
    EXPECT_EQ(request->initial, old.date.date());
    // The page takes the picker's answer as it comes back: a chosen day would already be loading.
    EXPECT_EQ(state().selectedDate.date(), old.date.date()) << "a cancelled picker changes nothing";
    EXPECT_FALSE(state().isLoading);
}

TEST_F(ScreenDailySummary, StoresThatCannotBeReadOfferARetryThatBringsTheDayBackToToday) {
    auto fake = std::make_shared<FakeCatalogRepository>();
    // One answer is queued: an empty list marked as failed. It serves the first load only, so the
    // retry gets a different result, no stores and no failure, which is what separates the error
    // box from the plain notice.
    fake->answers.push_back({{}, true});
    open({1}, fake);
    EXPECT_TRUE(shown("stores_error_box"));
    EXPECT_EQ(text("stores_error"), DailySummaryPage::kStoresError);
    EXPECT_FALSE(state().selectedLocationId);
    EXPECT_FALSE(state().isHistoryLoading);
    // The day can still be chosen; "Reintentar" brings it back to today.
    DatePicker::setAnswerer([](const DatePicker::Request &) { return QDate(2026, 3, 2); });
    click("date_button");
    ASSERT_TRUE(waitUntil([&] { return state().selectedDate.date() == QDate(2026, 3, 2); }));
    settle();

    // No stores after the retry: the amber notice, and the draft refuses without a store.
    click("retry_button");
    settle();
    EXPECT_FALSE(shown("stores_error_box"));
    EXPECT_TRUE(shown("no_stores_box"));
    EXPECT_EQ(state().selectedDate.date(), businessday::today(SystemClock()));
    click("generate_button");
    // Read straight after the click without waiting: the missing store is noticed before any work
    // starts, so the message is already there and no request was sent.
    EXPECT_EQ(bar(), QString::fromUtf8("Selecciona una tienda para guardar el borrador."));
    EXPECT_EQ(BrenmoSnackbar::current(shell.get())->durationMs(), 4000);
    page->exportAs(QStringLiteral("pdf"));
    EXPECT_EQ(bar(), QString::fromUtf8("Selecciona una tienda para exportar."));
    EXPECT_EQ(requests("POST", "/daily-summary/draft"), 0);

    // No currencies at all: the banknote counters explain why they are off.
    auto *counter = find<QToolButton>("opening_cash_counter");
    EXPECT_FALSE(counter->isEnabled());
    EXPECT_EQ(counter->toolTip(), QString::fromUtf8("No hay moneda base para billetes. Revisa monedas en Ajustes."));
}

namespace {

// A catalogue of one store and one currency, the peso (id "1"), on a grid of `decimals`, with these
// notes.
std::shared_ptr<FakeCatalogRepository> pesoNotesCatalog(QList<double> notes, int decimals = 2) {
    auto fake = std::make_shared<FakeCatalogRepository>();
    Location centro;
    centro.id = QStringLiteral("1");
    centro.name = QStringLiteral("Tienda Centro");
    fake->answers.push_back({{centro}});
    // The currency is not flagged as base. The page still takes it as such by its code CUP, the
    // second step in its choice of a base currency.
    CurrencyInfo cup;
    cup.id = QStringLiteral("1");
    cup.code = QStringLiteral("CUP");
    cup.decimals = decimals;
    fake->currencies = {cup};
    fake->denominations[QStringLiteral("1")] = std::move(notes);
    return fake;
}

}  // namespace

TEST_F(ScreenDailySummary, BanknoteCounterFillsTheCashFieldInCents) {
    // The last note, worth 0.004, is no real banknote; it is there to bring a part of a cent into
    // the total. The rounding of the sum is then tested through the sheet and not only in
    // formatCashForField.
    open({1}, pesoNotesCatalog({100, 50, 0.5, 0.004}));
    auto *counter = find<QToolButton>("actual_cash_counter");
    ASSERT_TRUE(counter->isEnabled());
    EXPECT_EQ(counter->toolTip(), "Contar por billetes (moneda nacional)");
    auto *field = find<QLineEdit>("actual_cash_field");
    // Counts per denomination, largest first, and the text the field gets.
    const std::pair<QList<const char *>, const char *> cases[] = {
        {{"1", "1", "", "1"}, "150"},
        {{"1", "1", "1", ""}, "150.50"},
        {{"", "", "", ""}, ""},
    };
    // Starts with a value in the field, so the first case shows that the count replaces it and is
    // not added to it. One 100, one 50 and one 0.004 make 150.004 and give "150"; with the 0.5
    // instead it is 150.5 and gives "150.50". No counts at all empty the field.
    field->setText(QStringLiteral("7"));
    for (const auto &[counts, expected] : cases) {
        QTest::mouseClick(counter, Qt::LeftButton);
        CashDenominationCountSheet *sheet = nullptr;
        // The sheet fetches its notes after it appears. Typing before that is done would go to
        // fields that do not exist yet, so the wait covers both the window and its loading.
        ASSERT_TRUE(waitUntil([&] {
            sheet = shell->findChild<CashDenominationCountSheet *>();
            return sheet && sheet->isVisible() && !sheet->isLoading();
        }));
        const QList<QLineEdit *> fields = sheet->findChildren<QLineEdit *>();
        ASSERT_GE(fields.size(), counts.size());
        for (int i = 0; i < counts.size(); ++i) QTest::keyClicks(fields[i], counts[i]);
        sheet->apply();
        // The sheet has to be gone before the next round. Otherwise the search at the top of the
        // loop could find the old one, with its fields already filled in.
        ASSERT_TRUE(waitUntil([&] { return shell->findChild<CashDenominationCountSheet *>() == nullptr; }));
        EXPECT_EQ(field->text(), expected);
    }
}

// In a shop without cents the counter writes its notes and its total whole.
TEST_F(ScreenDailySummary, BanknoteCounterOfAShopWithoutCentsCountsWhole) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    open({1}, pesoNotesCatalog({1000, 50}, 0));
    // The sheet takes the number of decimals from the loaded state, so it must not be opened
    // before the device's row with zero decimals has been read.
    ASSERT_TRUE(waitUntil([&] { return state().moneyDecimals == 0 && !state().isLoading; }));
    QTest::mouseClick(find<QToolButton>("actual_cash_counter"), Qt::LeftButton);
    CashDenominationCountSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = shell->findChild<CashDenominationCountSheet *>();
        return sheet && sheet->isVisible() && !sheet->isLoading();
    }));
    QStringList notes;
    for (auto *note : sheet->findChildren<QLabel *>("denomination_value")) notes << note->text();
    EXPECT_EQ(notes, (QStringList{moneyText("1.000"), moneyText("50")}));
    const QList<QLineEdit *> fields = sheet->findChildren<QLineEdit *>("count_field");
    ASSERT_EQ(fields.size(), 2);
    QTest::keyClicks(fields[0], "1");
    QTest::keyClicks(fields[1], "3");
    // One note of 1000 and three of 50 make 1150. The sheet shows it for reading, with the
    // thousands dot; the field below gets "1150" without one, as text that is to be edited and
    // read again.
    EXPECT_EQ(sheet->findChild<QLabel *>("cash_count_total")->text(), moneyText("1.150"));
    sheet->apply();
    ASSERT_TRUE(waitUntil([&] { return shell->findChild<CashDenominationCountSheet *>() == nullptr; }));
    EXPECT_EQ(find<QLineEdit>("actual_cash_field")->text(), "1150");
}

// Cash with cents in a shop without them (or with a second decimal in a shop with one) is refused
// beside its field, online and offline, and nothing is saved or queued; a figure on the grid saves.
TEST_F(ScreenDailySummary, CashFinerThanTheBaseGridIsRefusedBesideItsFieldAndHoldsTheSave) {
    // The cases mix decimals, connection, field and way of writing. "1.000,5" has a thousands dot
    // and a decimal comma and means 1000.5, which a shop without cents refuses; "7.05" uses the
    // dot for decimals and has one digit too many for a grid of one decimal.
    const struct {
        int decimals;
        bool online;
        const char *field;
        const char *typed;
        QString refusal;
    } cases[] = {
        {0, true, "opening_cash", "150,50", "La moneda base no usa decimales: indica un importe entero"},
        {0, false, "actual_cash", "1.000,5", "La moneda base no usa decimales: indica un importe entero"},
        {0, true, "actual_cash", "0.01", "La moneda base no usa decimales: indica un importe entero"},
        {1, false, "opening_cash", "10,25", "La moneda base admite un solo decimal"},
        {1, true, "actual_cash", "7.05", "La moneda base admite un solo decimal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        // Each case rewrites the same currency row, id 1, so the statement has to replace: a plain
        // insert would fail from the second case on. The page opens afterwards and so reads the
        // new number of decimals.
        tenant.sql([decimals = c.decimals](Db &d) {
            d.exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, symbol, exchange_rate, is_base, "
                                  "decimals) VALUES ('1', 'Peso', 'CUP', '$', 1, 1, ?)"),
                   {decimals});
        });
        connectivity->setOnline(c.online);
        open({1}, pesoNotesCatalog({100}, c.decimals));
        ASSERT_TRUE(waitUntil([&] { return state().moneyDecimals == c.decimals && !state().isLoading; }));
        ASSERT_TRUE(shown("draft_form"));
        // The other field gets a valid 20, so the test can show that the message stands beside the
        // offending field only, and that one good field does not let the save through.
        const QByteArray other(qstrcmp(c.field, "opening_cash") == 0 ? "actual_cash" : "opening_cash");
        const auto of = [](const QByteArray &row, const char *part) { return row + part; };
        const QByteArray name(c.field);
        QTest::keyClicks(find<QLineEdit>(of(name, "_field").constData()), c.typed);
        QTest::keyClicks(find<QLineEdit>(of(other, "_field").constData()), "20");
        click("generate_button");
        EXPECT_TRUE(shown(of(name, "_error").constData()));
        EXPECT_EQ(text(of(name, "_error").constData()), c.refusal);
        EXPECT_FALSE(shown(of(other, "_error").constData()));
        // Enter in the field is held the same way.
        QTest::keyClick(find<QLineEdit>(of(name, "_field").constData()), Qt::Key_Return);
        // Checked after both the click and Enter, so the two ways of saving share one set of
        // expectations: nothing running, no draft, no request and no entry in the queue, whether
        // online or offline.
        EXPECT_FALSE(state().isGenerating);
        EXPECT_FALSE(state().summary);
        EXPECT_EQ(requests("POST", "/daily-summary/draft"), 0);
        EXPECT_TRUE(queue(QStringLiteral("daily_summary")).isEmpty());
        EXPECT_EQ(find<QLineEdit>(of(name, "_field").constData())->text(), QString::fromLatin1(c.typed)) << "the figure stays to be mended";
    }
    // Mended onto the grid, the last one saves.
    auto *opening = find<QLineEdit>("opening_cash_field");
    // The page of the last case is still open, online and with one decimal. Both fields are
    // emptied first, because they hold 20 and 7.05 and typing would add to that text.
    opening->clear();
    QTest::keyClicks(opening, "10,2");
    auto *actual = find<QLineEdit>("actual_cash_field");
    actual->clear();
    QTest::keyClicks(actual, "7,5");
    click("generate_button");
    ASSERT_TRUE(waitUntil([&] { return state().summary.has_value(); }));
    EXPECT_DOUBLE_EQ(state().summary->openingCash, 10.2);
    EXPECT_DOUBLE_EQ(state().summary->actualCash, 7.5);
    // The log was not cleared during the test, so this single request also confirms that none of
    // the refused attempts reached the server.
    EXPECT_EQ(requests("POST", "/daily-summary/draft"), 1);
}

TEST_F(ScreenDailySummary, NarrowWindowCarriesTheTabsInItsAppBar) {
    // Yesterday's reconciliation gives the history something to list, while today stays empty, so
    // the first tab still offers the draft form.
    serverDraft(businessday::today(SystemClock()).addDays(-1).toString(Qt::ISODate));
    open({1}, nullptr, nullptr, 800);
    EXPECT_FALSE(shown("summary_tab_strip"));
    QTabBar *tabs = nullptr;
    // At this width the tabs belong to the window's app bar and not to the page, so they are
    // sought from the shell, and waited for because the bar is filled after the window shows.
    ASSERT_TRUE(waitUntil([&] {
        tabs = shell->findChild<QTabBar *>("summary_app_bar_tabs");
        return tabs && tabs->isVisible();
    }));
    EXPECT_TRUE(shown("draft_form"));
    savePng("daily_summary_narrow.png");
    tabs->setCurrentIndex(1);
    EXPECT_EQ(page->currentTab(), 1);
    ASSERT_TRUE(waitUntil([&] { return shown("history_list"); }));
    savePng("daily_summary_narrow_history.png");
    // Wide again: the tabs move into the page's own strip, on the same tab.
    shell->resize(1300, 1000);
    ASSERT_TRUE(waitUntil([&] { return shown("summary_tab_strip"); }));
    // The chosen tab belongs to the page, and both sets of tabs only reflect it. If each kept its
    // own, widening the window would throw the user from the history back to the day.
    EXPECT_EQ(find<QTabBar>("summary_tabs")->currentIndex(), 1);
}

namespace {

class ScreenDailySummaryRefusedCopy : public ScreenDailySummary {
protected:
    // A copy of today's reconciliation made offline on this device, its rice counted 3 of 5, then
    // refused by the server (its entry blocked, as the sync engine leaves it). Answers the copy's id.
    QString refusedCopyWithACount() {
        // A stock of 5 becomes the expected quantity of the offline count, and the product row
        // gives it a name to show. Together with the 3 counted below this makes the texts and the
        // payload that the tests expect.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "VALUES ('3-2', '2', 'Arroz', '3', 5)"));
            d.exec(QStringLiteral("INSERT INTO products (id, name, price) VALUES ('2', 'Arroz', 3)"));
        });
        connectivity->setOnline(false);
        // Made offline, so the draft gets a local id and an entry in the queue. Opening cash is
        // 100 and counted cash 250; the two differ so that the discard question can be seen to
        // name the counted one.
        const DailySummary copy = runTask(summaries->generate({today(), 100, 250, std::nullopt, QStringLiteral("3")}));
        const ConteoFisicoStartResult started = runTask(summaries->startConteoFisico(*copy.id, QStringLiteral("3")));
        QHash<QString, double> counted;
        // Counts are handed over by row key, and each line gets 3, so the helper does not depend
        // on which key the repository gives a line.
        for (const ConteoFisicoLine &line : started.lines) counted.insert(line.rowKey(), 3);
        runTask(summaries->completePhysicalCount(started.conteoFisicoId, counted, *copy.id, started.lines));
        connectivity->setOnline(true);
        const QList<dailysummarytest::QueueRow> queued = queue(QStringLiteral("daily_summary"));
        // An EXPECT and a guard instead of an ASSERT, because a fatal assertion returns without a
        // value and cannot be used in a function that returns a string.
        EXPECT_EQ(queued.size(), 1);
        if (!queued.isEmpty())
            runTask(syncQueue->markAsBlocked(
                queued[0].id, QStringLiteral("Brenmo del %1 sin subir; se conserva la copia de este dispositivo. Hay un "
                                             "borrador más reciente de este día.")
                                  .arg(today())));
        return *copy.id;
    }
    void selectTile(const QString &id) {
        for (SummaryTapFrame *tile : tiles())
            if (tile->property("summaryId").toString() == id) {
                tile->setFocus();
                QTest::keyClick(tile, Qt::Key_Return);
            }
        // If no tile carries the id, nothing was pressed, and unless that reconciliation was
        // selected already this wait is what fails.
        ASSERT_TRUE(waitUntil([&] { return state().summary && state().summary->id == id; }));
        settle();
    }
    // The keyboard's counterpart of click: besides being visible and enabled, the button must be
    // reachable by Tab, and it is pressed with Space. These actions throw away or move counted
    // work, so they have to be open to keyboard users too.
    void press(const char *name) {
        auto *button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        button->setFocus();
        ASSERT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << name << " is not reached by Tab";
        QTest::keyClick(button, Qt::Key_Space);
    }
};

}  // namespace

// Online, the refused copy stays in the day's list with its count in sight and why it was refused;
// its count goes onto the server's open reconciliation only once confirmed, and discarding asks first,
// naming the count and the cash that would be lost.
TEST_F(ScreenDailySummaryRefusedCopy, ARefusedCopyShowsWhyAndCarriesItsCountOntoTheServersReconciliation) {
    const QString local = refusedCopyWithACount();
    const DailySummary server = serverDraft(today());
    open();
    // Both reconciliations are of the same day and store. The copy keeps its place beside the
    // server's because it holds a count that exists nowhere else; dropping it from the list would
    // hide that work.
    ASSERT_EQ(state().daySummaries.size(), 2) << "the refused copy holding a count is listed beside the server's";
    selectTile(local);
    ASSERT_TRUE(shown("blocked_copy_box"));
    EXPECT_TRUE(shown("day_tile_blocked"));
    EXPECT_EQ(text("blocked_copy_title"), QString::fromUtf8("El servidor rechazó esta copia del brenmo"));
    EXPECT_TRUE(text("blocked_copy_reason").contains(QString::fromUtf8("borrador más reciente"))) << text("blocked_copy_reason").toStdString();
    EXPECT_EQ(text("blocked_copy_count"), QString::fromUtf8("Conteo físico guardado en esta copia: Arroz: 3"));
    EXPECT_EQ(text("physical_count_value"), "Guardado en esta copia");
    EXPECT_FALSE(shown("start_count_button")) << "a refused copy is not counted again";
    savePng("daily_summary_refused_copy.png");

    // Discard asks first and names what is lost; declined, nothing changes.
    QList<Dialogs::Confirm> asked;
    // Declines and records. The same list is used again for the second question, so that one will
    // be its second entry.
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.append(c);
        return std::optional<bool>(false);
    });
    press("discard_copy_button");
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].title, "Descartar copia");
    EXPECT_TRUE(asked[0].destructive);
    EXPECT_TRUE(asked[0].message.contains(QStringLiteral("Arroz: 3"))) << asked[0].message.toStdString();
    EXPECT_TRUE(asked[0].message.contains(moneyText("250,00"))) << asked[0].message.toStdString();
    // Gives a discard started by mistake time to finish before the queue and the local row are
    // checked, so that "nothing changed" is not merely "nothing changed yet".
    settle();
    EXPECT_EQ(queue(QStringLiteral("daily_summary")).size(), 1) << "declined: the copy stays";
    EXPECT_TRUE(summary(local).has_value());

    // Carried over, confirmed: the count waits for the server's reconciliation and the copy is gone.
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.append(c);
        return std::optional<bool>(true);
    });
    press("carry_count_button");
    // Waits for the second question and for the selection to move to the server's reconciliation.
    // The copy is gone by then, so the page needs something else to show.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2 && state().summary && state().summary->id == server.id; }));
    settle();
    EXPECT_EQ(asked[1].title, "Pasar el conteo");
    EXPECT_TRUE(asked[1].message.contains(QStringLiteral("Arroz: 3"))) << asked[1].message.toStdString();
    EXPECT_FALSE(state().error) << state().error->toStdString();
    EXPECT_EQ(state().daySummaries.size(), 1);
    EXPECT_FALSE(summary(local).has_value());
    EXPECT_TRUE(queue(QStringLiteral("daily_summary")).isEmpty());
    const QList<dailysummarytest::QueueRow> counts = queue(QStringLiteral("physical_count"));
    ASSERT_EQ(counts.size(), 1);
    // The queued count now names the server's reconciliation and no longer the local copy, which
    // is what lets it be sent later without the refused draft.
    EXPECT_EQ(counts[0].entityLocalId, *server.id);
    // The count goes with the moment it was counted and the figure it was compared with.
    const QJsonArray items = counts[0].payload.value("items").toArray();
    ASSERT_EQ(items.size(), 1);
    QJsonObject line = items.first().toObject();
    // The time differs at each run, so it is checked for its type and taken out. The rest can be
    // compared as text, because QJsonObject keeps its keys sorted. The figures are the 5 in stock
    // and the 3 counted.
    EXPECT_TRUE(line.take("countedAt").isString());
    EXPECT_EQ(QJsonDocument(line).toJson(QJsonDocument::Compact),
              R"({"countedQuantity":3,"expectedQuantity":5,"productId":2})");
    EXPECT_FALSE(shown("blocked_copy_box"));
}

// With no open reconciliation of the day on the server the count has nowhere to go: the screen says
// so; the cashier may still discard the copy, which goes only once confirmed.
TEST_F(ScreenDailySummaryRefusedCopy, WithoutAServerReconciliationTheCopyIsKeptUntilTheCashierDiscardsIt) {
    const QString local = refusedCopyWithACount();
    open();
    ASSERT_EQ(state().daySummaries.size(), 1);
    selectTile(local);
    ASSERT_TRUE(shown("blocked_copy_box"));
    // The button stays in view but disabled, with a text beside it that says what to do first, so
    // the cashier can see that carrying the count over is possible once the day has a draft on the
    // server.
    EXPECT_FALSE(find<QAbstractButton>("carry_count_button")->isEnabled());
    EXPECT_TRUE(text("blocked_copy_target").startsWith(QString::fromUtf8("Guarda el borrador del día con conexión")));
    Dialogs::setAnswerer([](const Dialogs::Confirm &) { return std::optional<bool>(true); });
    press("discard_copy_button");
    // Waits for the flag as well as for the empty list, because settle does not look at
    // isResolvingBlockedCopy and could return while the copy is still being removed.
    ASSERT_TRUE(waitUntil([&] { return state().daySummaries.isEmpty() && !state().isResolvingBlockedCopy; }));
    settle();
    EXPECT_FALSE(summary(local).has_value());
    EXPECT_TRUE(queue(QStringLiteral("daily_summary")).isEmpty());
    EXPECT_TRUE(shown("draft_form")) << "an empty day offers the draft again";
}
