/*
 * Pins down the plain values behind the grid: the selection, the sort order and a column's export
 * text, with no window or event loop. GridSelection never changes in place; each operation yields
 * a new value, and equality tells whether two are the same value, not whether they hold the same
 * ids. SortConfig, in contrast, compares and hashes by content.
 */
#include "shared/grid/grid_column.h"
#include "shared/grid/grid_selection.h"
#include "shared/grid/sort_config.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Ids keep the order in which they were added, and removing one closes the gap: a, b, c without b
// is a, c.
TEST(GridSelectionTest, ToggleAddsAtTheEndAndRemoves) {
    const GridSelection empty;
    const GridSelection one = empty.toggle("a");
    const GridSelection two = one.toggle("b").toggle("c");
    EXPECT_EQ(two.ids(), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(two.isSelected("b"));

    const GridSelection removed = two.toggle("b");
    EXPECT_EQ(removed.ids(), QStringList({"a", "c"}));
    EXPECT_FALSE(removed.isSelected("b"));
    // The earlier values are untouched.
    EXPECT_EQ(two.count(), 3);
    EXPECT_TRUE(empty.isEmpty());
}

// Adding y and taking it out again gives the ids of first but not an equal value. Code that
// compares selections to detect a change therefore sees one here. The default value and empty()
// are the exception and compare equal.
TEST(GridSelectionTest, EveryChangeIsANewValueEvenWithTheSameContent) {
    EXPECT_EQ(GridSelection(), GridSelection::empty());
    const GridSelection first = GridSelection().toggle("x");
    const GridSelection back = first.toggle("y").toggle("y");
    EXPECT_EQ(back.ids(), first.ids());
    EXPECT_FALSE(back == first);
    // A copy is the same value; the same content built again is not.
    const GridSelection copy = first;
    EXPECT_EQ(copy, first);
    EXPECT_FALSE(GridSelection().toggle("x") == first);
    // Emptying by toggles is a new value too, not the shared empty constant.
    EXPECT_FALSE(first.toggle("x") == GridSelection());
    EXPECT_TRUE(first.toggle("x").isEmpty());
}

// The earlier selection is dropped, not merged. A repeated id keeps its first place: a, b, a, c
// becomes a, b, c with a count of 3.
TEST(GridSelectionTest, SelectAllReplacesAndCountsDuplicatesOnce) {
    const GridSelection before = GridSelection().toggle("old");
    const GridSelection all = before.selectAll({"a", "b", "a", "c"});
    EXPECT_EQ(all.ids(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(all.count(), 3);
    EXPECT_FALSE(all.isSelected("old"));
    EXPECT_TRUE(all.isNotEmpty());
}

// Three selected against three others is true although no id matches, so the answer means
// something only when both come from the same list. Zero against zero is false: an empty grid does
// not count as fully selected.
TEST(GridSelectionTest, IsAllSelectedComparesCountsOnly) {
    EXPECT_FALSE(GridSelection().isAllSelected({}));
    const GridSelection three = GridSelection().selectAll({"x", "y", "z"});
    EXPECT_TRUE(three.isAllSelected({"a", "b", "c"}));
    EXPECT_FALSE(three.isAllSelected({"x", "y"}));
    EXPECT_FALSE(GridSelection().isAllSelected({"a"}));
}

TEST(SortConfigTest, CycledSwapsTheDirectionAndTwiceComesBack) {
    const SortConfig asc{"total", SortDirection::asc};
    EXPECT_EQ(asc.cycled(), (SortConfig{"total", SortDirection::desc}));
    EXPECT_EQ(asc.cycled().cycled(), asc);
    EXPECT_FALSE(asc == (SortConfig{"folio", SortDirection::asc}));

    // Three entries collapse to two, because the last one equals the first. This needs equal
    // values to have equal hashes, which the line on qHash checks as well.
    std::unordered_set<SortConfig> set{asc, asc.cycled(), SortConfig{"total", SortDirection::asc}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(qHash(asc), qHash(SortConfig{"total", SortDirection::asc}));
}

TEST(GridColumnTest, ExportStringPrefersTheExportGetterThenTheValue) {
    struct Row {
        QVariant value;
    };
    // The last member is the export getter, left empty here, so the value getter supplies the
    // text.
    const GridColumn<Row> plain{"v", "Valor", true, [](const Row &r) { return r.value; }, {}};
    const GridColumn<Row> formatted{"v", "Valor", true, [](const Row &r) { return r.value; },
                                    [](const Row &) { return QStringLiteral("1.234,50 $"); }};
    const GridColumn<Row> none{"n", "Nada", true, {}, {}};
    EXPECT_EQ(plain.getExportString({QVariant(12.5)}), "12.5");
    EXPECT_EQ(plain.getExportString({QVariant(7)}), "7");
    EXPECT_EQ(plain.getExportString({QVariant()}), "");
    // A null string held in a valid QVariant exports as empty text, like an invalid QVariant.
    EXPECT_EQ(plain.getExportString({QVariant::fromValue(QString())}), "");
    EXPECT_EQ(formatted.getExportString({QVariant(1234.5)}), "1.234,50 $");
    // With neither getter the result is empty text whatever the row holds.
    EXPECT_EQ(none.getExportString({QVariant(3)}), "");
}

}  // namespace
