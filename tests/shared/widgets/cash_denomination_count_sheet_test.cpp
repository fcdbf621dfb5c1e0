#include "app/theme/app_theme.h"
#include "core/async/async_event.h"
#include "features/catalog/data/catalog_repository.h"
#include "shared/widgets/cash_denomination_count_sheet.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Denominations from a list, a failure, or a wait the test releases; records the identifiers.
class FakeDenominationCatalog : public CatalogRepository {
public:
    QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString currencyId) override {
        asked << currencyId;
        auto gate = hold;
        if (gate) co_await gate->wait();
        if (fail) throw std::runtime_error("Error del servidor");
        QList<CurrencyDenomination> out;
        if (currencyId.trimmed().isEmpty()) co_return out;
        for (double v : values) out.append(CurrencyDenomination{std::nullopt, v, 0, true});
        co_return out;
    }
    QList<double> values;
    bool fail = false;
    std::shared_ptr<AsyncEvent> hold;
    QStringList asked;
};

// A currency to count, by id, with the grid and symbol its figures are written in.
CurrencyInfo countedCurrency(QString id, int decimals = 2, QString symbol = QStringLiteral("$")) {
    CurrencyInfo currency;
    currency.id = std::move(id);
    currency.decimals = decimals;
    currency.symbol = std::move(symbol);
    return currency;
}

class ScreenCashCount : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(900, 800);
        host.show();
    }
    // Opens the sheet and waits until it has left its loading view.
    CashDenominationCountSheet *open(CurrencyInfo currency = countedCurrency(QStringLiteral("2"))) {
        task.emplace(showCashDenominationCountSheet(&host, std::move(currency), catalog));
        CashDenominationCountSheet *sheet = nullptr;
        testsupport::waitUntil([&] {
            sheet = host.findChild<CashDenominationCountSheet *>();
            return sheet && !sheet->isLoading();
        });
        return sheet;
    }
    QList<QLineEdit *> fields() { return host.findChildren<QLineEdit *>("count_field"); }
    QString shownTotal() { return host.findChild<QLabel *>("cash_count_total")->text(); }
    void click(const char *name) { QTest::mouseClick(host.findChild<QPushButton *>(name), Qt::LeftButton); }
    std::optional<double> result() {
        auto awaited = std::move(*task);
        task.reset();
        return runTask(std::move(awaited));
    }
    // A sheet still open answers nothing when it goes: let the awaiting coroutine finish, so no
    // frame is left suspended when the test ends.
    void TearDown() override {
        if (!task) return;
        delete host.findChild<CashDenominationCountSheet *>();
        result();
    }

    QWidget host;
    std::shared_ptr<FakeDenominationCatalog> catalog = std::make_shared<FakeDenominationCatalog>();
    std::optional<QCoro::Task<std::optional<double>>> task;
};

}  // namespace

TEST_F(ScreenCashCount, RowsAreDistinctValuesLargestFirst) {
    catalog->values = {20, 100, 50, 10, 50};
    auto *sheet = open();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->values(), (QList<double>{100, 50, 20, 10}));
    QStringList labels;
    for (auto *label : host.findChildren<QLabel *>("denomination_value")) labels << label->text();
    EXPECT_EQ(labels, (QStringList{QString::fromUtf8("100,00\u00A0$"), QString::fromUtf8("50,00\u00A0$"),
                                   QString::fromUtf8("20,00\u00A0$"), QString::fromUtf8("10,00\u00A0$")}));
    EXPECT_EQ(fields().size(), 4);
    EXPECT_EQ(host.findChild<QLabel *>("cash_count_title")->text(), "Calculadora de billetes");
    EXPECT_EQ(catalog->asked, QStringList{"2"});
}

// At 800 px, in the app's own fonts, the largest notes and a total of many digits are written
// whole: no note is cut in its column.
TEST_F(ScreenCashCount, LargeNotesAndTotalsFitAtEightHundred) {
    AppTheme::install(*qApp);
    host.resize(800, 700);
    catalog->values = {10000, 1000, 500, 0.5};
    open();
    QTest::keyClicks(fields()[0], "123456789");
    QTest::keyClicks(fields()[1], "12345");
    QCoreApplication::processEvents();
    QList<QLabel *> shown = host.findChildren<QLabel *>("denomination_value");
    ASSERT_EQ(shown.size(), 4);
    shown << host.findChild<QLabel *>("cash_count_total");
    for (QLabel *label : shown) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString();
    }
    EXPECT_EQ(shown[1]->text(), QString::fromUtf8("1.000,00\u00A0$"));
    // The notes' column is one width, so the count fields line up.
    EXPECT_EQ(shown[0]->width(), shown[3]->width());
}

TEST_F(ScreenCashCount, TotalFollowsTheCountsAndIsApplied) {
    catalog->values = {100, 0.25};
    open();
    EXPECT_EQ(shownTotal(), QString::fromUtf8("0,00\u00A0$"));
    QTest::keyClicks(fields()[0], "3");
    QTest::keyClicks(fields()[1], "2a-.");  // only digits get in
    EXPECT_EQ(fields()[1]->text(), "2");
    EXPECT_EQ(shownTotal(), QString::fromUtf8("300,50\u00A0$"));
    // A count never silently becomes 0: no more digits get in than a count holds.
    QTest::keyClicks(fields()[1], "0000000000000000000");
    EXPECT_EQ(fields()[1]->text(), "200000000");
    fields()[1]->selectAll();
    QTest::keyClick(fields()[1], Qt::Key_Backspace);
    QTest::keyClicks(fields()[1], "2");
    click("cash_count_apply");
    const auto total = result();
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 300.5);
}

TEST_F(ScreenCashCount, TotalsAreRoundedToCents) {
    catalog->values = {0.1};
    auto *sheet = open();
    QTest::keyClicks(fields()[0], "3");
    EXPECT_EQ(sheet->currentTotal(), 0.3);  // not 0.30000000000000004
    fields()[0]->setText(QStringLiteral("99999999999999999999"));  // too long to read: 0
    EXPECT_EQ(sheet->currentTotal(), 0);
    fields()[0]->clear();
    click("cash_count_apply");
    EXPECT_EQ(result(), 0.0);  // the caller decides what 0 means
}

// Every note and the total are written on the counted currency's grid and in its symbol: whole in
// a shop without cents, a foreign currency's own, and a third decimal kept where a currency has one.
TEST_F(ScreenCashCount, NotesAndTotalAreOnTheCurrencysGrid) {
    struct Case {
        CurrencyInfo currency;
        QList<double> values;
        QStringList counts;
        QStringList notes;
        QString zero;
        QString total;
        double applied;
    };
    const QString nb = QString::fromUtf8("\u00A0");
    const Case cases[] = {
        {countedCurrency("1", 0), {1000, 200, 1}, {"2", "3", "7"}, {"1.000" + nb + "$", "200" + nb + "$", "1" + nb + "$"},
         "0" + nb + "$", "2.607" + nb + "$", 2607},
        {countedCurrency("2", 2, "US$"), {100, 0.25}, {"1", "3"}, {"100,00" + nb + "US$", "0,25" + nb + "US$"},
         "0,00" + nb + "US$", "100,75" + nb + "US$", 100.75},
        {countedCurrency("3", 3, "KD"), {1, 0.005}, {"2", "3"}, {"1,000" + nb + "KD", "0,005" + nb + "KD"},
         "0,000" + nb + "KD", "2,015" + nb + "KD", 2.015},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.currency.symbol.toStdString());
        catalog->values = c.values;
        open(c.currency);
        QStringList notes;
        for (auto *label : host.findChildren<QLabel *>("denomination_value")) notes << label->text();
        EXPECT_EQ(notes, c.notes);
        ASSERT_EQ(fields().size(), c.counts.size());
        EXPECT_EQ(fields()[0]->accessibleName(), "Cantidad de " + c.notes[0]);
        EXPECT_EQ(shownTotal(), c.zero);
        for (qsizetype i = 0; i < c.counts.size(); ++i) QTest::keyClicks(fields()[i], c.counts[i]);
        EXPECT_EQ(shownTotal(), c.total);
        click("cash_count_apply");
        EXPECT_EQ(result(), c.applied);
    }
}

TEST_F(ScreenCashCount, NothingToCountShowsTheEmptyView) {
    struct Case {
        QString currencyId;
        QList<double> values;
        bool fail;
    };
    const Case cases[] = {{"2", {}, false}, {"  ", {100}, false}, {"2", {100}, true}};
    for (const Case &c : cases) {
        catalog->values = c.values;
        catalog->fail = c.fail;
        open(countedCurrency(c.currencyId));
        auto *title = host.findChild<QLabel *>("cash_count_empty_title");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), "Sin billetes configurados");
        EXPECT_TRUE(host.findChild<QLabel *>("cash_count_empty_hint")->text().contains("Ajustes"));
        EXPECT_TRUE(fields().isEmpty());
        click("cash_count_close");
        EXPECT_EQ(result(), std::nullopt);
    }
}

TEST_F(ScreenCashCount, EveryOtherWayOutAnswersNothing) {
    catalog->values = {100};
    open();
    QTest::keyClicks(fields()[0], "4");
    click("cash_count_cancel");
    EXPECT_EQ(result(), std::nullopt);

    auto *sheet = open();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(result(), std::nullopt);

    open();
    QTest::mouseClick(host.findChild<CashDenominationCountSheet *>(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(result(), std::nullopt);
}

TEST_F(ScreenCashCount, ClosingBeforeTheValuesArriveLeavesNothingBehind) {
    catalog->values = {100};
    catalog->hold = std::make_shared<AsyncEvent>();
    task.emplace(showCashDenominationCountSheet(&host, countedCurrency(QStringLiteral("2")), catalog));
    auto *sheet = host.findChild<CashDenominationCountSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isLoading());
    sheet->dismiss();
    EXPECT_EQ(result(), std::nullopt);
    catalog->hold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.findChild<CashDenominationCountSheet *>(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fields().isEmpty());
}

// Typed as a cashier does: a count, Enter, the next count, Enter … and from the last note Enter
// reaches "Aplicar al campo", which the next key press applies.
TEST_F(ScreenCashCount, EnterGoesFromNoteToNoteThenToApply) {
    catalog->values = {100, 50, 10};
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    open();
    ASSERT_EQ(fields().size(), 3);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fields()[0]->hasFocus(); }));
    for (const char *count : {"2", "", "4"}) {
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(count));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    auto *apply = host.findChild<QPushButton *>("cash_count_apply");
    EXPECT_EQ(QApplication::focusWidget(), apply);
    QTest::keyClick(apply, Qt::Key_Space);
    ASSERT_TRUE(task);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !host.findChild<CashDenominationCountSheet *>(); }));
    const auto total = result();
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 240);
}
