#include "shared/widgets/action_card_delegate.h"
#include "shared/widgets/list_page_frame.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kSubtitleRole = Qt::UserRole + 1;
constexpr int kBusyRole = Qt::UserRole + 2;

QStandardItemModel *rows(QObject *parent, int count) {
    auto *model = new QStandardItemModel(parent);
    for (int row = 0; row < count; ++row) {
        auto *item = new QStandardItem(QStringLiteral("$%1.00").arg(row + 1));
        item->setData(QStringLiteral("Tienda Centro"), kSubtitleRole);
        item->setData(row == 1, kBusyRole);  // the second row is being deleted
        model->appendRow(item);
    }
    return model;
}

// A screen's own loading and error views take the kit's place; the bars stay hidden until the
// screen asks for them.
TEST(ScreenListPageFrame, ScreensOwnViewsAndHiddenBars) {
    QWidget window;
    window.resize(600, 500);
    auto *loading = new QLabel(QStringLiteral("Cargando"));
    auto *error = new QWidget;
    auto *message = new QLabel(error);
    auto *empty = new QLabel(QStringLiteral("Nada"));
    ListPageFrame::Options options;
    options.name = QStringLiteral("things");
    options.loadingView = loading;
    options.errorView = error;
    options.errorMessage = message;
    options.emptyView = empty;
    options.model = rows(&window, 3);
    options.listMargins = QMargins(16, 12, 16, 0);
    auto *frame = new ListPageFrame(std::move(options), &window);
    frame->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The kit's own loading and error views are not built.
    EXPECT_EQ(frame->findChild<QWidget *>(QStringLiteral("things_loading")), nullptr);
    EXPECT_EQ(frame->findChild<QWidget *>(QStringLiteral("things_error_state")), nullptr);

    frame->showLoading();
    EXPECT_EQ(frame->currentView(), loading);
    frame->showError(QStringLiteral("Sin conexión <b>ahora</b>"));
    EXPECT_EQ(frame->currentView(), error);
    EXPECT_EQ(message->text(), QStringLiteral("Sin conexión <b>ahora</b>"));
    frame->showEmpty();
    EXPECT_EQ(frame->currentView(), empty);

    frame->showList();
    EXPECT_EQ(frame->currentView(), frame->listArea());
    EXPECT_TRUE(frame->list()->isVisible());
    EXPECT_EQ(frame->list()->geometry().topLeft(), QPoint(16, 12));
    // Nothing is loading and nothing is selected: no bar, spinner or toolbar shows.
    for (QWidget *child : frame->listArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != frame->list()) {
            EXPECT_FALSE(child->isVisible()) << child->objectName().toStdString();
        }
    frame->setLoadingAll(true);
    EXPECT_TRUE(frame->findChild<QProgressBar *>(QStringLiteral("load_all_progress"))->isVisible());
}

// Without views of its own the screen gets the kit's: the error state's "Reintentar" runs the
// screen's retry, and its message is shown as written.
TEST(ScreenListPageFrame, KitErrorViewRetriesAndShowsPlainText) {
    QWidget window;
    int retries = 0;
    ListPageFrame::Options options;
    options.name = QStringLiteral("things");
    options.retry = [&retries] { ++retries; };
    options.model = rows(&window, 0);
    auto *frame = new ListPageFrame(std::move(options), &window);
    window.show();
    frame->showError(QStringLiteral("<i>Falló</i>"));
    EXPECT_EQ(frame->currentView()->objectName(), QStringLiteral("things_error_state"));
    auto *text = frame->currentView()->findChild<QLabel *>(QStringLiteral("empty_state_message"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<i>Falló</i>"));
    QTest::mouseClick(frame->currentView()->findChild<QPushButton *>(QStringLiteral("retry_button")), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

// Enter activates the current row; Space toggles it only on a screen that selects rows, and is
// otherwise the list's own key.
TEST(ScreenListPageFrame, SpaceTogglesOnlyWhereRowsAreSelected) {
    for (const bool selects : {true, false}) {
        QWidget window;
        ListPageFrame::Options options;
        options.model = rows(&window, 3);
        auto *frame = new ListPageFrame(std::move(options), &window);
        int toggled = -1;
        int activated = -1;
        if (selects) QObject::connect(frame, &ListPageFrame::rowToggled, [&toggled](int row) { toggled = row; });
        QObject::connect(frame, &ListPageFrame::rowActivated, [&activated](int row) { activated = row; });
        window.show();
        frame->showList();
        QListView *list = frame->list();
        list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(toggled, selects ? 1 : -1) << selects;
        EXPECT_EQ(list->selectionModel()->isSelected(list->model()->index(1, 0)), !selects) << selects;
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_EQ(activated, 1) << selects;
    }
}

class ScreenActionCards : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(500, 400);
        list = new QListView(&window);
        list->resize(window.size());
        list->setModel(rows(list, 3));
        ActionCardDelegate::Options options;
        options.subtitleRole = kSubtitleRole;
        options.busyRole = kBusyRole;
        delegate = new ActionCardDelegate(options, list);
        list->setItemDelegate(delegate);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QRect rowRect(int row) const { return list->visualRect(list->model()->index(row, 0)); }

    QWidget window;
    QListView *list = nullptr;
    ActionCardDelegate *delegate = nullptr;
};

// Only the buttons the user may press are placed: delete outermost, edit beside it, both inside
// the card and clear of each other.
TEST_F(ScreenActionCards, ButtonsFollowWhatTheUserMayDo) {
    struct Case {
        bool edit, remove;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        delegate->setAllowed(c.edit, c.remove);
        const QRect row = rowRect(0);
        const QRect edit = delegate->editButtonRect(row);
        const QRect remove = delegate->deleteButtonRect(row);
        EXPECT_EQ(!edit.isNull(), c.edit);
        EXPECT_EQ(!remove.isNull(), c.remove);
        if (c.edit) {
            EXPECT_TRUE(row.contains(edit));
        }
        if (c.remove) {
            EXPECT_TRUE(row.contains(remove));
        }
        if (c.edit && c.remove) {
            EXPECT_LT(edit.right(), remove.left());
        }
    }
    EXPECT_EQ(rowRect(0).height(), ActionCardDelegate::kCardHeight + ActionCardDelegate::kRowGap);
}

// A press on a button reports its row; a busy row's delete takes the press and reports nothing;
// a press elsewhere on the card reports no button.
TEST_F(ScreenActionCards, PressesReportTheRowExceptOnABusyRow) {
    delegate->setAllowed(true, true);
    QSignalSpy edits(delegate, &ActionCardDelegate::editRequested);
    QSignalSpy deletes(delegate, &ActionCardDelegate::deleteRequested);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->editButtonRect(rowRect(2)).center());
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.at(0).at(0).toInt(), 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->deleteButtonRect(rowRect(0)).center());
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.at(0).at(0).toInt(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->deleteButtonRect(rowRect(1)).center());
    EXPECT_EQ(deletes.size(), 1);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(0).topLeft() + QPoint(30, 30));
    EXPECT_EQ(edits.size(), 1);
    EXPECT_EQ(deletes.size(), 1);
}

}  // namespace
