// The physical count form offscreen: expected quantities, the fields as a person types into them,
// the search, filling with the expected quantities, the progress line, the save and its messages,
// a rebuild by the owner, and the keyboard path through the fields.
#include "features/daily_summary/presentation/conteo_fisico_form.h"

#include "app/theme/app_theme.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Builds one count line. A null `productId` leaves that field unset, which is how a test gets a
// line whose row key falls back to its own id. The name is read as UTF-8, while the ids must stay
// within Latin-1.
ConteoFisicoLine line(const char *id, const char *productId, const char *name, double expected) {
    ConteoFisicoLine l;
    l.id = QString::fromLatin1(id);
    if (productId) l.productId = QString::fromLatin1(productId);
    l.productName = QString::fromUtf8(name);
    l.expectedQuantity = expected;
    return l;
}

// Pins both directions between a quantity and its text. The text never switches to exponent form:
// 1e-7 is written out as 0.0000001 and 1e21 as a one with 21 zeros. Negative zero loses its sign,
// and 0.1 + 0.2 keeps all 17 digits rather than being rounded to 0.3.
TEST(ConteoQuantityText, WholeValuesAsIntegersOthersAsTheirShortestDecimal) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{12.0, "12"}, {2.5, "2.5"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"},
                 {-3, "-3"},   {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}};
    for (const auto &c : cases) EXPECT_EQ(conteoQuantityText(c.value), c.text) << c.value;
    // Surrounding blanks are dropped and a comma is read as the decimal point, so " 4,5 " gives
    // 4.5.
    EXPECT_EQ(parseConteoQuantity(" 4,5 "), 4.5);
    EXPECT_FALSE(parseConteoQuantity("."));
    EXPECT_FALSE(parseConteoQuantity("  "));
    EXPECT_EQ(parseConteoQuantity("1000000000"), 1e9);
    // 1000000000 is accepted above and 5000000000 refused here, so the upper limit lies between
    // the two. Negative and infinite values are refused as well, by an empty result and not by
    // clamping.
    for (const char *refused : {"-50", "5000000000", "1e308", "inf"}) EXPECT_FALSE(parseConteoQuantity(refused)) << refused;
}

class ScreenConteoFisicoForm : public ::testing::Test {
protected:
    // The theme goes on the application, not on one window, so TearDown has to take the style
    // sheet off again or it would leak into tests that run later in the same process.
    void SetUp() override { AppTheme::install(*qApp); }
    void TearDown() override {
        // Drops the pointer without deleting anything. The form belongs to the scroll area inside
        // the window, so resetting the window is what destroys it.
        form.clear();
        window.reset();
        qApp->setStyleSheet(QString());
    }

    // Builds a fresh window around the form and returns once it is exposed and active. The two
    // waits use EXPECT because ASSERT needs a function that returns void. The reference returned
    // is valid until TearDown or the next call, which replaces the window.
    ConteoFisicoForm &show(QList<ConteoFisicoLine> lines, bool saving = false) {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        auto *scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        // Created without a parent; `setWidget` below hands ownership to the scroll area. Each
        // accepted save appends one map, so the size of `submitted` tells how many saves went
        // through.
        form = new ConteoFisicoForm(std::move(lines), saving, [this](const QHash<QString, double> &counted) {
            submitted.append(counted);
        });
        scroll->setWidget(form);
        window->resize(420, 900);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The tests read `QApplication::focusWidget()`, which is null while no window of the
        // application is active.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *form;
    }
    // Gives null when no child has this name and type. Most callers dereference the result at
    // once, so renaming an object in the form must be matched here.
    template <typename W>
    W *find(const char *name) const {
        return form->findChild<W *>(QString::fromLatin1(name));
    }
    // Searches the rows the model shows now. A card hidden by the search gives -1, and of several
    // lines with the same key the first row is returned.
    int rowOf(const QString &rowKey) const {
        const auto *model = form->linesModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->data(model->index(row, 0), ConteoFisicoLinesModel::RowKeyRole).toString() == rowKey) return row;
        return -1;
    }
    QString cardText(const QString &rowKey, int role) const {
        const auto *model = form->linesModel();
        return model->data(model->index(rowOf(rowKey), 0), role).toString();
    }
    // Clicks into the card's field and types, as a person would.
    QLineEdit *typeInto(const QString &rowKey, const QString &text, bool clearFirst = true) {
        auto *view = find<QListView>("conteo_lines");
        // The row must be visible under the current search, since `rowOf` gives -1 otherwise and
        // there would be no card to click. Tests clear the search before they type into a hidden
        // line.
        const QModelIndex at = form->linesModel()->index(rowOf(rowKey), 0);
        const QRect field = ConteoFisicoCardDelegate::fieldRect(view->visualRect(at));
        // On the open field itself, or on the card, which opens its field.
        if (QWidget *open = view->viewport()->childAt(field.center())) {
            // The field's centre is in viewport coordinates, and a click sent to the open editor
            // needs the editor's own, hence the `mapFrom`.
            QTest::mouseClick(open, Qt::LeftButton, {}, open->mapFrom(view->viewport(), field.center()));
        } else {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, field.center());
        }
        QLineEdit *editor = nullptr;
        // Waits for the focus to reach the quantity field instead of assuming the click opened it
        // at once. The object name is compared too, because the search box is also a `QLineEdit`.
        EXPECT_TRUE(waitUntil([&] {
            editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            return editor && editor->objectName() == QLatin1String("conteo_quantity_field");
        }));
        if (!editor) return nullptr;
        if (clearFirst) {
            // Empties the field by key presses instead of `setText`, so that the form sees an edit
            // by the user; `setText` would not emit `textEdited` and would bypass the validator.
            editor->selectAll();
            QTest::keyClick(editor, Qt::Key_Backspace);
        }
        QTest::keyClicks(editor, text);
        return editor;
    }
    QString snackbar() const {
        const BrenmoSnackbar *bar = BrenmoSnackbar::current(window.get());
        return bar ? bar->message() : QString();
    }
    QString progress() const { return find<QLabel>("conteo_progress")->text(); }

    std::unique_ptr<QWidget> window;
    // Goes null by itself when the window deletes the form, so it never dangles.
    QPointer<ConteoFisicoForm> form;
    QList<QHash<QString, double>> submitted;
};

TEST_F(ScreenConteoFisicoForm, ExpectedQuantitiesAndFillingEveryLine) {
    show({line("1", "7", "Arroz", 12), line("2", "8", "Frijol", 2.5)});
    EXPECT_EQ(cardText("7", ConteoFisicoLinesModel::ExpectedTextRole), "Esperada: 12");
    EXPECT_EQ(cardText("8", ConteoFisicoLinesModel::ExpectedTextRole), "Esperada: 2.5");
    EXPECT_EQ(form->fieldText("7"), "") << "nothing is pre-filled";
    EXPECT_EQ(cardText("7", ConteoFisicoLinesModel::DiffTextRole), "Escribe la cantidad contada para ver la diferencia");
    EXPECT_EQ(progress(), "Contadas: 0 de 2");
    EXPECT_FALSE(find<QLabel>("conteo_progress")->property("complete").toBool());

    auto *all = find<QCheckBox>("conteo_all_expected");
    // Clicks 8 pixels from the left edge, on the tick box itself. The widget can be wider than the
    // part that reacts to the mouse, so its centre is no reliable target.
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
    EXPECT_TRUE(form->allAsExpected());
    EXPECT_EQ(form->fieldText("7"), "12");
    EXPECT_EQ(form->fieldText("8"), "2.5");
    EXPECT_EQ(progress(), "Contadas: 2 de 2");
    EXPECT_TRUE(find<QLabel>("conteo_progress")->property("complete").toBool());
    EXPECT_EQ(cardText("8", ConteoFisicoLinesModel::DiffTextRole), "✓ OK");

    // Typing in one field clears the box; the other keeps the expected quantity.
    typeInto("7", "11");
    EXPECT_FALSE(form->allAsExpected());
    EXPECT_FALSE(all->isChecked());
    EXPECT_EQ(form->fieldText("8"), "2.5");
    // Unticking only clears the flag.
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
    // Ticking again overwrites the typed 11 with the expected 12.
    EXPECT_EQ(form->fieldText("7"), "12");
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
    EXPECT_FALSE(form->allAsExpected());
    EXPECT_EQ(form->fieldText("7"), "12");

    QTest::mouseClick(find<BrenmoButton>("conteo_save"), Qt::LeftButton);
    ASSERT_EQ(submitted.size(), 1);
    // The map is keyed by row key, here the product id. The save goes through with the box
    // unticked: what counts is that both fields hold a value, not how they were filled.
    EXPECT_EQ(submitted[0], (QHash<QString, double>{{"7", 12}, {"8", 2.5}}));
}

TEST_F(ScreenConteoFisicoForm, TheDifferenceFollowsEachKeystroke) {
    show({line("1", "7", "Arroz", 12)});
    // With 12 expected, typing 11 gives a shortage of 1 and 13.25 a surplus of 1.25, while
    // 12.00005 is near enough to count as equal. The field stops at six decimals, so 1.1234567
    // stays at 1.123456, and the difference shows the raw double 10.876543999999999. In "1a,2"
    // neither the letter nor the comma is taken, which leaves 12.
    const struct {
        const char *typed;
        const char *field;
        const char *diff;
        ConteoFisicoLinesModel::DiffTone tone;
    } cases[] = {
        {"11", "11", "Faltante 1", ConteoFisicoLinesModel::DiffTone::shortage},
        {"13.25", "13.25", "Sobrante +1.25", ConteoFisicoLinesModel::DiffTone::surplus},
        {"12.00005", "12.00005", "✓ OK", ConteoFisicoLinesModel::DiffTone::ok},
        {"1.1234567", "1.123456", "Faltante 10.876543999999999", ConteoFisicoLinesModel::DiffTone::shortage},
        {"1a,2", "12", "✓ OK", ConteoFisicoLinesModel::DiffTone::ok},
        {".", ".", "Valor no válido", ConteoFisicoLinesModel::DiffTone::invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit *editor = typeInto("7", QString::fromLatin1(c.typed));
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->text(), c.field);
        EXPECT_EQ(form->fieldText("7"), c.field);
        EXPECT_EQ(cardText("7", ConteoFisicoLinesModel::DiffTextRole), QString::fromUtf8(c.diff));
        EXPECT_EQ(form->linesModel()->data(form->linesModel()->index(0, 0), ConteoFisicoLinesModel::DiffToneRole).toInt(),
                  int(c.tone));
    }
    // The last case left "." in the field, so the line counts as not filled and the save below is
    // refused.
    EXPECT_EQ(progress(), "Contadas: 0 de 1") << "a lone point is no value";
    QTest::mouseClick(find<BrenmoButton>("conteo_save"), Qt::LeftButton);
    EXPECT_TRUE(submitted.isEmpty());
    EXPECT_EQ(snackbar(), "Indica la cantidad contada de «Arroz».");
}

TEST_F(ScreenConteoFisicoForm, SearchHidesCardsButTheSaveChecksEveryLine) {
    show({line("1", "1", "Arroz blanco", 5), line("2", "2", "Frijol", 3), line("3", "3", "ARROZ integral", 1),
          line("4", "4", "  ", 2)});
    auto *search = find<QLineEdit>("conteo_search");
    QTest::keyClicks(search, "ARROZ");
    // The search ignores case: "ARROZ" matches both "Arroz blanco" and "ARROZ integral".
    EXPECT_EQ(form->linesModel()->rowCount(), 2);
    EXPECT_EQ(rowOf("2"), -1);
    typeInto("1", "5");
    typeInto("3", "1");
    EXPECT_EQ(progress(), "Contadas: 2 de 4") << "the progress counts every line";
    QTest::mouseClick(find<BrenmoButton>("conteo_save"), Qt::LeftButton);
    EXPECT_TRUE(submitted.isEmpty());
    EXPECT_EQ(snackbar(), "Indica la cantidad contada de «Frijol».") << "the hidden line is named";

    search->clear();
    QTest::keyClicks(search, "zzz");
    EXPECT_EQ(form->linesModel()->rowCount(), 0);
    EXPECT_TRUE(find<QLabel>("conteo_no_results")->isVisible());
    EXPECT_EQ(find<QLabel>("conteo_no_results")->text(), "Sin resultados para «zzz»");
    search->clear();
    EXPECT_FALSE(find<QLabel>("conteo_no_results")->isVisible());
    EXPECT_EQ(form->fieldText("1"), "5") << "the search keeps the fields";
    typeInto("2", "3");
    QTest::mouseClick(find<BrenmoButton>("conteo_save"), Qt::LeftButton);
    EXPECT_EQ(snackbar(), "Completa la cantidad contada en todos los productos.") << "a line without a name";
    EXPECT_TRUE(submitted.isEmpty());
}

TEST_F(ScreenConteoFisicoForm, LinesSharingARowKeyShareOneField) {
    // The key " 9 " is trimmed and meets "9", while the line with no product id uses its own id
    // "c". Three lines therefore give two fields.
    show({line("a", " 9 ", "Arroz suelto", 4), line("b", "9", "Arroz saco", 4), line("c", nullptr, "Sin id", 1)});
    typeInto("9", "6");
    EXPECT_EQ(form->linesModel()->data(form->linesModel()->index(1, 0), ConteoFisicoLinesModel::FieldTextRole), "6");
    // One typed value counts for both lines that share the key, hence 2 of 3. The saved map still
    // holds a single entry for "9".
    EXPECT_EQ(progress(), "Contadas: 2 de 3");
    typeInto("c", "1");
    QTest::mouseClick(find<BrenmoButton>("conteo_save"), Qt::LeftButton);
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_EQ(submitted[0], (QHash<QString, double>{{"9", 6}, {"c", 1}}));
}

TEST_F(ScreenConteoFisicoForm, TheOwnersRebuildEmptiesFieldsOnlyForAnotherList) {
    const QList<ConteoFisicoLine> lines{line("1", "1", "Arroz", 5), line("2", "2", "Frijol", 3)};
    show(lines);
    typeInto("1", "4");
    // The fill button of a card fills that line alone.
    auto *view = find<QListView>("conteo_lines");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      ConteoFisicoCardDelegate::fillButtonRect(view->visualRect(form->linesModel()->index(1, 0))).center());
    EXPECT_EQ(form->fieldText("2"), "3");
    // Both names contain an "o", so the two cards stay visible and the row numbers used below
    // still hold.
    QTest::keyClicks(find<QLineEdit>("conteo_search"), "o");

    form->rebuild(lines, true);
    EXPECT_EQ(form->fieldText("1"), "4") << "the same list keeps the fields";
    EXPECT_FALSE(find<BrenmoButton>("conteo_save")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("conteo_all_expected")->isEnabled());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      ConteoFisicoCardDelegate::fillButtonRect(view->visualRect(form->linesModel()->index(0, 0))).center());
    // The click landed on the button of the first card, whose expected quantity is 5; a fill would
    // have replaced the 4.
    EXPECT_EQ(form->fieldText("1"), "4") << "no filling while saving";
    typeInto("2", "2");
    EXPECT_EQ(form->fieldText("2"), "2") << "the fields stay usable while saving";
    // Called directly because the button is disabled. Both fields hold valid values, so it is the
    // saving state that stops the submission.
    form->submit();
    EXPECT_TRUE(submitted.isEmpty());

    // Copies the elements into a list with storage of its own. The values are equal to the earlier
    // ones and the fields are emptied all the same, so equal contents do not make it the same
    // list; `lines` passed again above did keep them.
    form->rebuild(QList<ConteoFisicoLine>(lines.begin(), lines.end()), false);
    EXPECT_EQ(form->fieldText("1"), "");
    EXPECT_EQ(form->fieldText("2"), "");
    EXPECT_EQ(form->searchText(), "o") << "the search stays";
    EXPECT_EQ(progress(), "Contadas: 0 de 2");

    form->rebuild({}, false);
    EXPECT_TRUE(find<QLabel>("conteo_empty_lines")->isVisible());
    EXPECT_EQ(find<QLabel>("conteo_empty_lines")->text(), "No hay líneas de conteo. El servidor devolvió una lista vacía.");
    EXPECT_FALSE(find<BrenmoButton>("conteo_save")->isVisible());
}

TEST_F(ScreenConteoFisicoForm, KeyboardOnlyCount) {
    show({line("1", "1", "Arroz", 5), line("2", "2", "Frijol", 3)});
    find<QLineEdit>("conteo_search")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QCheckBox>("conteo_all_expected"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab from the box leads to the first card, whose editor may open a moment later, so the focus
    // is polled and not read once.
    ASSERT_TRUE(waitUntil([] {
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "conteo_quantity_field";
    }));
    QTest::keyClicks(QApplication::focusWidget(), "4");
    // Return in a quantity field moves on to the next line's field; it does not save.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([] {
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "conteo_quantity_field";
    }));
    // "=" puts the expected quantity.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Equal);
    EXPECT_EQ(form->fieldText("2"), "3");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab from the last field goes to the save button, where Return triggers the submission.
    ASSERT_TRUE(waitUntil([this] { return QApplication::focusWidget() == find<BrenmoButton>("conteo_save"); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_EQ(submitted[0], (QHash<QString, double>{{"1", 4}, {"2", 3}}));

    const QString dir = testsupport::screenshotDir();
    EXPECT_TRUE(window->grab().save(QDir(dir).filePath("lirvane-conteo-form.png")));
}

}  // namespace
