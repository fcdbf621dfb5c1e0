/*
 * Asks the user for one store, or for all of them, and hands the answer to an awaiting coroutine.
 * `showStorePicker` builds one list and puts it in a centred dialog when the window is wide
 * enough, otherwise in a bottom sheet. The list reports a pick as a position in the caller's
 * vector, or as the all-stores marker, and the coroutine turns that into a `StoreSelection` for
 * the form that is open. The dialog's answer travels through a shared outcome that outlives it,
 * while the sheet's goes through its base class.
 */
#include "shared/widgets/store_picker.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/async/async_event.h"
#include "services/haptics.h"
#include "shared/widgets/bottom_sheet.h"

#include <QApplication>
#include <QCollator>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {
// At 900 the picker is a dialog; at 899 it is a sheet.
constexpr int kDialogMinWindowWidth = 900;
constexpr int kDialogMaxWidth = 560;
constexpr int kDialogMaxHeight = 520;
constexpr int kRowHeight = 56;
constexpr int kRowWithSubtitleHeight = 64;
const QString kAllStores = QStringLiteral("Todas las tiendas");

// Held by both the dialog and the coroutine that waits for it, because the dialog deletes itself
// on closing and the result is read after that.
struct PickerOutcome {
    AsyncEvent done;
    std::optional<StoreSelection> result;

    void finish(std::optional<StoreSelection> value) {
        // The first answer wins: after a choice the dialog's destructor still calls this with
        // nullopt, which must not wipe the chosen store.
        if (done.isSet()) return;
        // Stored before the event is set, so the waiting coroutine finds the result in place when
        // it wakes.
        result = std::move(value);
        done.set();
    }
};

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setProperty("role", "divider");
    line->setFixedHeight(1);
    return line;
}

// The dialog form: white card with a title row, a close button and the scrolling list. A press
// outside it closes it without a choice.
class StorePickerDialog : public QDialog {
public:
    StorePickerDialog(QWidget *window, StorePickerList *list, std::shared_ptr<PickerOutcome> outcome)
        : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint), outcome_(std::move(outcome)) {
        setObjectName(QStringLiteral("store_picker_dialog"));
        setWindowTitle(QStringLiteral("Seleccionar tienda"));
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        // The selector names the dialog by its object name, so the border and background do not
        // spread to the widgets inside it.
        setStyleSheet(QStringLiteral("QDialog#store_picker_dialog { background: white;"
                                     " border: 1px solid #E1E5E2; border-radius: %1px; }")
                          .arg(AppRadius::xl));

        auto *icon = new QLabel(this);
        icon->setPixmap(AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 24,
                                         devicePixelRatioF()));
        auto *title = new QLabel(QStringLiteral("Seleccionar tienda"), this);
        title->setObjectName(QStringLiteral("store_picker_title"));
        title->setFont(AppTypography::textTheme().titleMedium.withWeight(700).font());
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("store_picker_close"));
        close->setToolTip(QStringLiteral("Cerrar"));
        close->setAccessibleName(QStringLiteral("Cerrar"));
        close->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kText), 20));
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, this, [this] { reject(); });

        auto *titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(20, 16, 12, 12);
        titleRow->setSpacing(12);
        titleRow->addWidget(icon);
        titleRow->addWidget(title, 1);
        titleRow->addWidget(close);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(0);
        layout->addLayout(titleRow);
        layout->addWidget(divider(this));
        // The list arrives without a parent; from here the dialog owns it and it is destroyed with
        // the dialog.
        list->setParent(this);
        layout->addWidget(list, 1);

        const int width = qMin(kDialogMaxWidth, window->width() - 48);
        const int rows = list->list()->count();
        int contentHeight = 0;
        for (int i = 0; i < rows; ++i) contentHeight += list->list()->sizeHintForRow(i);
        // 70 stands for the title row and divider, 16 for room below the rows. An all-stores row
        // (57) and three stores with addresses (64 each) make 249, so the dialog is 335 high; with
        // seven such stores the sum is 591, the cap of 520 applies and the list scrolls.
        const int height = qMin(kDialogMaxHeight, 70 + contentHeight + 16);
        resize(width, height);
        // The dialog is a window of its own, so its place is given in screen coordinates. In a
        // 1000 by 800 window a 560 by 335 dialog starts 220 right of and 232 below the window's
        // corner.
        move(window->mapToGlobal(QPoint((window->width() - width) / 2, (window->height() - height) / 2)));
        // Presses outside the dialog belong to other widgets, so the filter has to sit on the
        // application. Qt removes it when the dialog is destroyed.
        qApp->installEventFilter(this);
    }

    // Covers an end that passes through neither `choose` nor `reject`, such as the parent window
    // being destroyed: without it the coroutine would wait for ever.
    ~StorePickerDialog() override { outcome_->finish(std::nullopt); }

    void choose(StoreSelection selection) {
        // The outcome is settled before the closing starts, so the nullopt from the destructor
        // comes too late to change it.
        outcome_->finish(std::move(selection));
        accept();
    }

protected:
    // Esc, the close button and a press outside all end here, so each of them gives the waiting
    // coroutine an empty result before the dialog closes.
    void reject() override {
        outcome_->finish(std::nullopt);
        QDialog::reject();
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress && isVisible()) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            auto *widget = qobject_cast<QWidget *>(watched);
            // The press must be on another window's widget and also lie outside this dialog's
            // rectangle. It is then swallowed, so the widget under it does not act on it as well.
            if (widget && widget->window() != this &&
                !geometry().contains(mouse->globalPosition().toPoint())) {
                reject();
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    std::shared_ptr<PickerOutcome> outcome_;
};

// The narrow-window form: a bottom sheet with a drag handle; a press on the dimmed page, Esc or
// dragging the handle down closes it.
class StorePickerSheet : public BottomSheetOf<StoreSelection> {
public:
    // The scrim is black at alpha 0x66, 102 of 255, or 40 % opaque.
    StorePickerSheet(QWidget *window, StorePickerList *list)
        : BottomSheetOf(window, new QFrame, QColor(0, 0, 0, 0x66)), list_(list) {
        setObjectName(QStringLiteral("store_picker_scrim"));
        panel()->setObjectName(QStringLiteral("store_picker_sheet"));
        panel()->setProperty("role", "bottom_sheet");
        panel()->setAttribute(Qt::WA_StyledBackground);

        handle_ = new QFrame(panel());
        handle_->setObjectName(QStringLiteral("store_picker_handle"));
        handle_->setProperty("role", "drag_handle");
        handle_->setFixedSize(40, 4);
        handle_->setCursor(Qt::SizeVerCursor);
        // The handle is a plain frame with no signals, so the sheet reads its presses and releases
        // through an event filter.
        handle_->installEventFilter(this);

        auto *layout = new QVBoxLayout(panel());
        layout->setContentsMargins(0, 10, 0, 12);
        layout->setSpacing(10);
        layout->addWidget(handle_, 0, Qt::AlignHCenter);
        list->setParent(panel());
        layout->addWidget(list);
        present();
    }

    void choose(StoreSelection selection) { answerWith(std::move(selection)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == handle_) {
            if (event->type() == QEvent::MouseButtonPress) {
                dragStart_ = static_cast<QMouseEvent *>(event)->globalPosition().y();
            } else if (event->type() == QEvent::MouseButtonRelease && dragStart_ >= 0) {
                // Qt keeps sending the mouse to the widget that was pressed, so the release
                // arrives here even when the pointer has left the small handle. Pressed at 500 and
                // released at 545, it has moved 45 and the sheet closes; 40 or less, or any move
                // upwards, leaves it open.
                const qreal moved = static_cast<QMouseEvent *>(event)->globalPosition().y() - dragStart_;
                dragStart_ = -1;
                if (moved > 40) dismiss();
            }
        }
        return BottomSheetOf::eventFilter(watched, event);
    }

    // Full width, the list as tall as its rows up to two thirds of the window.
    void placePanel() override {
        int contentHeight = 0;
        for (int i = 0; i < list_->list()->count(); ++i) contentHeight += list_->list()->sizeHintForRow(i);
        // In a sheet 600 high, five rows of 64 give a list of 324, while ten rows are held to 400
        // and scroll.
        list_->list()->setFixedHeight(qMin(contentHeight + 4, height() * 2 / 3));
        // The 36 is what the layout adds round the list: margins of 10 and 12, the handle's 4 and
        // the spacing of 10. Change one of those and this number must follow. The `height() - 24`
        // limit takes over only when the sheet is under 180 high.
        panel()->setGeometry(bottomRect(width(), qMin(height() - 24, list_->list()->height() + 36)));
    }

private:
    StorePickerList *list_;
    QFrame *handle_ = nullptr;
    qreal dragStart_ = -1;
};
}  // namespace

// No store inside the selection means all stores. That differs from an empty optional around the
// selection, which means nothing was chosen.
const StoreSelection &StoreSelection::all() {
    static const StoreSelection instance{std::nullopt};
    return instance;
}

StorePickerList::StorePickerList(bool allowAll, const std::optional<Location> &selected,
                                 const std::vector<Location> &locations, QWidget *parent)
    : QWidget(parent), list_(new QListWidget(this)) {
    setObjectName(QStringLiteral("store_picker_list_box"));
    list_->setObjectName(QStringLiteral("store_picker_list"));
    list_->setItemDelegate(new StorePickerDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));
    list_->setMouseTracking(true);

    int current = -1;
    if (allowAll) {
        auto *item = new QListWidgetItem(kAllStores, list_);
        item->setData(IndexRole, kAllStoresRow);
        item->setData(AllStoresRole, true);
        // The mark for the present choice is kept apart from the list's current row, which moves
        // with the arrow keys.
        item->setData(SelectedRole, !selected.has_value());
        if (!selected) current = 0;
    }
    // One order whatever order the stores arrive in (the local copy and the server list differ),
    // so the same keys reach the same store at every opening: by name as people read it, then by id.
    std::vector<size_t> order(locations.size());
    std::iota(order.begin(), order.end(), size_t(0));
    QCollator collator{QLocale(QLocale::Spanish)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Positions are sorted, not the stores themselves. Names that differ only in case or outer
    // spaces compare as equal, and the id then decides.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int byName = collator.compare(locations[a].name.trimmed(), locations[b].name.trimmed());
        if (byName != 0) return byName < 0;
        return locations[a].id < locations[b].id;
    });
    for (const size_t i : order) {
        const Location &location = locations[i];
        auto *item = new QListWidgetItem(location.name, list_);
        // Carries the place in the caller's vector, not the row shown. For Sur, Centro, Norte the
        // sorted positions are 1, 2, 0, so the first store row reports 1.
        item->setData(IndexRole, static_cast<int>(i));
        // A blank address leaves the role unset, so the row keeps the lower height and its title
        // stays centred.
        if (location.address && !location.address->trimmed().isEmpty()) {
            item->setData(SubtitleRole, *location.address);
        }
        const bool isSelected = selected && selected->id == location.id;
        item->setData(SelectedRole, isSelected);
        if (isSelected) current = list_->count() - 1;
    }
    // When nothing matches, the first row becomes current without being marked, so the arrow keys
    // have a place to start from.
    list_->setCurrentRow(qMax(0, current));

    auto emitChosen = [this](QListWidgetItem *item) { Q_EMIT chosen(item->data(IndexRole).toInt()); };
    // A click and Enter both choose. Where the platform activates items on a single click, one
    // click can emit both signals; for the dialog, `PickerOutcome` ignores the second.
    connect(list_, &QListWidget::itemClicked, this, emitChosen);
    connect(list_, &QListWidget::itemActivated, this, emitChosen);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // Focus given to this box goes on to the inner list, which is what handles the arrow keys.
    setFocusProxy(list_);
}

// Rows are 56 high, 64 with an address, and the all-stores row is 57 to hold the divider that
// `paint` draws in its last pixel.
QSize StorePickerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const bool hasSubtitle = !index.data(StorePickerList::SubtitleRole).toString().isEmpty();
    const bool dividerBelow = index.data(StorePickerList::AllStoresRole).toBool();
    return {200, (hasSubtitle ? kRowWithSubtitleHeight : kRowHeight) + (dividerBelow ? 1 : 0)};
}

void StorePickerDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    // The view uses one painter for its rows, so the font, pen and render hint set here are put
    // back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool selected = index.data(StorePickerList::SelectedRole).toBool();
    const bool allStores = index.data(StorePickerList::AllStoresRole).toBool();
    const QString subtitle = index.data(StorePickerList::SubtitleRole).toString();
    QRect row = option.rect;
    // Takes the divider's pixel off again, so the icon and text are centred on the 56 above it.
    if (allStores) row.setHeight(row.height() - 1);

    // The row reached by keyboard gets the same tint as the one under the pointer; the chosen
    // store is shown by colour, weight and a check instead.
    if (option.state & (QStyle::State_HasFocus | QStyle::State_MouseOver)) {
        p->fillRect(row, QColor::fromRgba(0x0F0F766E));
    }
    const QColor primary = QColor::fromRgba(AppTheme::kPrimary);
    const QColor iconColor = selected ? primary : QColor(0x42, 0x42, 0x42);
    const AppIcon icon = allStores ? AppIcon::allInclusive
                                   : (selected ? AppIcon::storefront : AppIcon::storeOutlined);
    constexpr int kIcon = 24;
    p->drawPixmap(row.left() + 20, row.center().y() - kIcon / 2,
                  AppIcons::pixmap(icon, iconColor, kIcon, p->device()->devicePixelRatioF()));

    const int textLeft = row.left() + 20 + kIcon + 16;
    // A selected row gives up 56 on the right for its check: a margin of 20, the icon's 24 and a
    // gap of 12. The title and subtitle are elided to what is left.
    const int textRight = row.right() - (selected ? 56 : 20);
    QFont titleFont = AppTypography::textTheme().bodyLarge.withWeight(selected ? 700 : 500).font();
    const QFontMetrics titleMetrics(titleFont);
    const QString title = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  textRight - textLeft);
    p->setFont(titleFont);
    p->setPen(QColor::fromRgba(AppTheme::kText));
    if (subtitle.isEmpty()) {
        p->drawText(QRect(textLeft, row.top(), textRight - textLeft, row.height()),
                    Qt::AlignVCenter | Qt::AlignLeft, title);
    } else {
        const QFont subFont = AppTypography::textTheme().bodySmall.font();
        const QFontMetrics subMetrics(subFont);
        // Both lines are centred as one block: with line heights of 20 and 16 it is 38 high and
        // starts 19 above the row's centre.
        const int block = titleMetrics.height() + 2 + subMetrics.height();
        const int top = row.center().y() - block / 2;
        p->drawText(QRect(textLeft, top, textRight - textLeft, titleMetrics.height()),
                    Qt::AlignVCenter | Qt::AlignLeft, title);
        p->setFont(subFont);
        p->setPen(QColor::fromRgba(AppTheme::kHint));
        p->drawText(QRect(textLeft, top + titleMetrics.height() + 2, textRight - textLeft,
                          subMetrics.height()),
                    Qt::AlignVCenter | Qt::AlignLeft,
                    subMetrics.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
    }
    if (selected) {
        p->drawPixmap(row.right() - 20 - kIcon, row.center().y() - kIcon / 2,
                      AppIcons::pixmap(AppIcon::checkCircleFilled, primary, kIcon,
                                       p->device()->devicePixelRatioF()));
    }
    if (allStores) {
        // Uses the full `option.rect`, not the shortened `row`, since the line lies in the pixel
        // that `row` left out.
        p->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                    QColor::fromRgba(AppTheme::kBorder));
    }
    p->restore();
}

// The selection and stores are taken by value, so the coroutine keeps its own copies while
// suspended. `context` is a plain pointer and is read only before the first wait.
QCoro::Task<std::optional<StoreSelection>> showStorePicker(QWidget *context, bool allowAll,
                                                           std::optional<Location> selected,
                                                           std::vector<Location> locations) {
    if (locations.empty() || !context) co_return std::nullopt;
    Haptics::selectionClick();
    QWidget *window = context->window();
    auto *list = new StorePickerList(allowAll, selected, locations);

    // Keeps its own copy of the stores in the order the list was given, so an index from `chosen`
    // fits it directly. `at` throws on an index out of range.
    auto selectionFor = [locations](int index) {
        return index == StorePickerList::kAllStoresRow ? StoreSelection::all()
                                                       : StoreSelection::specific(locations.at(index));
    };
    if (window->width() >= kDialogMinWindowWidth) {
        auto outcome = std::make_shared<PickerOutcome>();
        auto *dialog = new StorePickerDialog(window, list, outcome);
        // With the dialog as the context object, the connection ends when the dialog is destroyed,
        // so the lambda is not called with a dead pointer.
        QObject::connect(list, &StorePickerList::chosen, dialog,
                         [dialog, selectionFor](int index) { dialog->choose(selectionFor(index)); });
        // `open` returns at once, without the nested event loop of `exec`; the wait is the
        // coroutine's own, on the outcome's event.
        dialog->open();
        list->setFocus();
        co_await outcome->done.wait();
        // Read from the outcome, never from `dialog`, which may already be deleted here.
        co_return outcome->result;
    }
    auto *sheet = new StorePickerSheet(window, list);
    QObject::connect(list, &StorePickerList::chosen, sheet,
                     [sheet, selectionFor](int index) { sheet->choose(selectionFor(index)); });
    list->setFocus();
    co_return co_await sheet->answer();
}
