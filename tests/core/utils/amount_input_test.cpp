// Every money field reads a typed amount the one way the app writes amounts ("1.500,00 $"), and
// every field's own reader agrees with it.
#include "core/utils/amount_input.h"

#include "core/utils/money.h"
#include "features/daily_summary/presentation/cash_outflow_create_sheet.h"
#include "features/daily_summary/presentation/conteo_fisico_form.h"
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/shift/domain/cash_count.h"
#include "features/shift/presentation/open_shift_dialog.h"
#include "shared/utils/formatters.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using amount_input::Refusal;

// One row is a typed text with the reading it must give. The value is empty exactly when the
// refusal is not none, and the checks below rely on that pairing. Both the amount test and the
// quantity test use it.
struct AmountInputCase {
    const char *typed;
    std::optional<double> value;
    Refusal refusal;
};

// A comma marks the decimals. A point groups only when one to three digits, not starting with 0,
// stand before it and exactly three follow each point. So "12.500" is 12500, while "1500.000" is
// 1500, since four digits cannot open a group. "1.500.5" is refused because its last group has one
// digit. The last rows pin the cap: 1.000.000.000.000 still reads, one more is too large. A minus
// sign has its own refusal, a plus sign is just unreadable.
const AmountInputCase kAmountInputCases[] = {
    {"1.500,00", 1500, Refusal::none},
    {"1500,5", 1500.5, Refusal::none},
    {"1500", 1500, Refusal::none},
    {"1.500", 1500, Refusal::none},  // the app's own grouping, never 1,5
    {" 1.234.567,89 ", 1234567.89, Refusal::none},
    {"12.500", 12500, Refusal::none},
    {"12,50", 12.5, Refusal::none},
    {"12.50", 12.5, Refusal::none},  // a point before one or two digits is a decimal point
    {"1.5", 1.5, Refusal::none},
    {"0.500", 0.5, Refusal::none},  // a group never starts with 0
    {"1500.000", 1500, Refusal::none},
    {",5", 0.5, Refusal::none},
    {"7,", 7, Refusal::none},
    {"0", 0, Refusal::none},
    {"1.500.000", 1500000, Refusal::none},
    {"1.000.000.000.000", 1e12, Refusal::none},
    {"", std::nullopt, Refusal::empty},
    {"   ", std::nullopt, Refusal::empty},
    {"1.500.5", std::nullopt, Refusal::unreadable},
    {"1,500.25", std::nullopt, Refusal::unreadable},
    {"1,2,3", std::nullopt, Refusal::unreadable},
    {"15.00.0", std::nullopt, Refusal::unreadable},
    {".", std::nullopt, Refusal::unreadable},
    {"abc", std::nullopt, Refusal::unreadable},
    {"1e3", std::nullopt, Refusal::unreadable},
    {"nan", std::nullopt, Refusal::unreadable},
    {"inf", std::nullopt, Refusal::unreadable},
    {"0x10", std::nullopt, Refusal::unreadable},
    {"+5", std::nullopt, Refusal::unreadable},
    {"-500", std::nullopt, Refusal::negative},
    {"-1.500,00", std::nullopt, Refusal::negative},
    {"1.000.000.000.001", std::nullopt, Refusal::tooLarge},
    {"99999999999999999999", std::nullopt, Refusal::tooLarge},
};

// One table drives five readers, so a new row must hold for all of them, not only for readAmount.
TEST(AmountInput, EveryMoneyFieldReadsWhatTheAppWrites) {
    for (const AmountInputCase &c : kAmountInputCases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromLatin1(c.typed);
        const amount_input::Reading reading = amount_input::readAmount(typed);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.refusal, c.refusal);
        // Each refusal has a message, the empty field included; only a good reading leaves it
        // blank.
        EXPECT_EQ(amount_input::amountMessage(reading.refusal).isEmpty(), c.refusal == Refusal::none);
        // The fields' own readers: the withdrawal and the opening float refuse what does not read
        // (an empty field included); the checkout reads an empty field as 0; the cash count
        // reads anything refused as 0, its field letting none of it be typed.
        EXPECT_EQ(parseCashOutflowAmount(typed), c.value);
        EXPECT_EQ(parseOpeningCash(typed), c.value);
        // Blank text counts as empty here: "   " gives 0 at the checkout, while "abc" still gives
        // no value.
        EXPECT_EQ(checkout::readDecimal(typed), c.refusal == Refusal::empty ? std::optional<double>(0.0) : c.value);
        // This reader returns a bare number, so "-500" and "0" both come back as 0 and the caller
        // cannot tell them apart.
        EXPECT_DOUBLE_EQ(cashcount::readAmount(typed), c.value.value_or(0));
    }
}

// This check is looser than reading, because it judges text that is still being typed: "1.500,"
// has to pass on the way to "1.500,5", and "" has to pass so that a field can be cleared.
TEST(AmountInput, WhatAFieldLetsBeTyped) {
    for (const char *ok : {"", "1", "1.", "1.5", "1.500,", "1.500,5", ",", "12,50", "0.5"})
        EXPECT_TRUE(amount_input::amountMayBeTyped(QString::fromLatin1(ok))) << ok;
    // A lone "-" is stopped at once, so a negative amount cannot even be begun. The cap holds
    // while typing too, at the same first value that reading refuses.
    for (const char *refused : {"-", "-5", "1e", "abc", " x", "99999999999999", "1.000.000.000.001"})
        EXPECT_FALSE(amount_input::amountMayBeTyped(QString::fromLatin1(refused))) << refused;
}

TEST(AmountInput, QuantitiesAreReadAsTheAppShowsThemAndHaveTheirOwnCap) {
    const AmountInputCase cases[] = {
        {"50", 50, Refusal::none},
        {"1,5", 1.5, Refusal::none},
        {"1.5", 1.5, Refusal::none},
        {"0.500", 0.5, Refusal::none},
        {"1.500", 1500, Refusal::none},  // as the app shows one thousand five hundred
        {"1.000.000", 1e6, Refusal::none},
        {"1.500,25", 1500.25, Refusal::none},
        {"1000000000", 1e9, Refusal::none},
        {"", std::nullopt, Refusal::empty},
        {"-50", std::nullopt, Refusal::negative},
        {"1e308", std::nullopt, Refusal::unreadable},
        {"1.500.50", std::nullopt, Refusal::unreadable},
        {"1,5,0", std::nullopt, Refusal::unreadable},
        {"12.34.5", std::nullopt, Refusal::unreadable},
        {"5000000000", std::nullopt, Refusal::tooLarge},
        {"5.000.000.000", std::nullopt, Refusal::tooLarge},
    };
    for (const AmountInputCase &c : cases) {
        SCOPED_TRACE(c.typed);
        const amount_input::Reading reading = amount_input::readQuantity(QString::fromLatin1(c.typed));
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.refusal, c.refusal);
    }
    // The cap is on the value, not on the length: these ten characters are refused, while the
    // eleven of "500000000,5" pass.
    EXPECT_FALSE(amount_input::quantityMayBeTyped(QStringLiteral("5000000000")));
    EXPECT_TRUE(amount_input::quantityMayBeTyped(QStringLiteral("500000000,5")));
    // The message spells out the cap, so changing the limit means changing this text as well.
    EXPECT_EQ(amount_input::quantityMessage(Refusal::tooLarge),
              QStringLiteral("La cantidad supera el máximo permitido (1.000.000.000)."));
}

// One rule for showing and reading: every figure any formatter writes reads back, through every
// reader of a quantity or an amount, as the figure shown.
TEST(AmountInput, EveryFormattersFigureReadsBackThroughEveryReader) {
    const double values[] = {0, 0.5, 1.5, 12.345, 999, 1500, 1500.25, 12345.678, 1e6, 999999999};
    const struct {
        const char *name;
        QString (*write)(double);
        // Must match the number of decimals passed in the row's lambda, as the expected figure is
        // rounded with it.
        int decimals;  // what the form keeps
    } writers[] = {
        {"quantity", [](double v) { return Formatters::quantity(v); }, 3},
        {"number 0-3", [](double v) { return Formatters::number(v, 0, 3); }, 3},
        {"number 2-6", [](double v) { return Formatters::number(v, 2, 6); }, 6},
        {"amountInput", [](double v) { return Formatters::amountInput(v, 3); }, 3},
        {"cash count field", [](double v) { return cashcount::fieldText(v, 3); }, 3},
    };
    // The lambdas bring every reader to one signature. The cash count reader gives 0 for refused
    // text, so a refusal shows up here as a wrong figure for every value except 0.
    const struct {
        const char *name;
        std::optional<double> (*read)(const QString &);
    } readers[] = {
        {"readQuantity", [](const QString &t) { return amount_input::readQuantity(t).value; }},
        {"readAmount", [](const QString &t) { return amount_input::readAmount(t).value; }},
        {"movement form", [](const QString &t) { return parseMovementQuantity(t); }},
        {"physical count", [](const QString &t) { return parseConteoQuantity(t); }},
        {"cash count", [](const QString &t) { return std::optional<double>(cashcount::readAmount(t)); }},
        {"checkout", [](const QString &t) { return checkout::readDecimal(t); }},
    };
    // Every writer is crossed with every reader, so a new formatter or field needs only a row in
    // its table.
    for (const auto &writer : writers) {
        for (const double value : values) {
            const QString shown = writer.write(value);
            if (shown.isEmpty()) continue;  // a field left empty for 0
            // The comparison is with the figure as shown, rounded to the writer's decimals, not
            // with the raw value.
            const double expected = money::round(value, writer.decimals);
            for (const auto &reader : readers) {
                // The row is found by its name, so renaming it in the table without changing it
                // here would bring the 0 case back and fail.
                if (expected == 0 && std::string(reader.name) == "movement form") continue;  // refuses 0 units
                SCOPED_TRACE(testing::Message() << writer.name << " " << value << " shown \"" << shown.toStdString()
                                                << "\" read by " << reader.name);
                // The match is exact, without tolerance, and a reader that returns no value fails
                // as well.
                EXPECT_EQ(reader.read(shown), expected);
            }
        }
    }
}

}  // namespace
