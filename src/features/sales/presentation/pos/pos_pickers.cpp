/*
 * Builds the controls around the sale page's product grid: the heading with its cart button, the
 * shift buttons, the store chip, and the bottom sheets that pick a store or a customer. The
 * widgets are fed through setState and compare the new state with what they last showed, to leave
 * unchanged parts alone. User actions leave through callbacks or as events added to the bloc. The
 * two coroutines at the end open a sheet, wait for its answer and turn it into a bloc event; a
 * sheet closed without an answer changes nothing.
 */
#include "features/sales/presentation/pos/pos_pickers.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/permissions/permission_guard.h"
#include "features/auth/presentation/auth_bloc.h"
#include "core/permissions/permissions.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/sales/presentation/pos/desktop_ticket_panel.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/shift/presentation/shift_status_widgets.h"
#include "services/haptics.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

QLabel *iconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(icon, color, size));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // The icon sits on top of a button, which would miss presses that land on the icon if the
    // label took them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Names and addresses are shown as typed, even when they contain something that looks like markup.
// The background rule is appended to `style`, so a non-empty style has to end with a semicolon.
QLabel *plainLabel(const QString &text, const QString &style, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Drag handle and panel look shared by the two sheets.
QVBoxLayout *sheetLayout(QWidget *panel, const char *name) {
    panel->setObjectName(QLatin1String(name));
    panel->setProperty("role", "bottom_sheet");
    // A plain QWidget paints a background from a style sheet only with this attribute set.
    panel->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(8);
    auto *handle = new QFrame(panel);
    handle->setProperty("role", "drag_handle");
    handle->setFixedSize(40, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    return layout;
}

QListWidget *rowList(const char *name, QWidget *parent) {
    auto *list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setFrameShape(QFrame::NoFrame);
    list->setIconSize(QSize(24, 24));
    // Rows have one or two lines, depending on the subtitle, so one row's height cannot stand for
    // all of them.
    list->setUniformItemSizes(false);
    // The current row shows by its tint; the style's focus frame would be a box drawn around its
    // text only, offset from the row.
    list->setStyleSheet(QStringLiteral("QListWidget { outline: none; }"
                                       "QListWidget::item { padding: 10px 4px; border-bottom: 1px solid #E1E5E2; }"));
    return list;
}

// Passing the list to the constructor appends the item and makes the list its owner. Rows
// therefore follow the order of the calls, which both sheets rely on when they turn a row number
// back into a store or contact.
QListWidgetItem *twoLineItem(QListWidget *list, AppIcon icon, const QString &title, const QString &subtitle) {
    const QString text = subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle;
    auto *item = new QListWidgetItem(AppIcons::icon(icon, QColor::fromRgba(AppTheme::kPrimary), 24), text, list);
    // A screen reader gets the title alone, without the address or phone on the second line.
    item->setData(Qt::AccessibleTextRole, title);
    return item;
}

}  // namespace

// ---- Heading

namespace {
// Made without a parent, because it is handed to the base class constructor before the header
// itself is built. It starts disabled, as no cart has been shown yet.
QToolButton *newCartButton() {
    auto *cart = new QToolButton;
    cart->setObjectName(QStringLiteral("pos_cart_button"));
    cart->setToolTip(QStringLiteral("Ir al cobro"));
    cart->setAccessibleName(QStringLiteral("Ir al cobro"));
    cart->setAutoRaise(true);
    cart->setIcon(AppIcons::icon(AppIcon::shoppingBag, QColor::fromRgba(AppTheme::kPrimary), 26));
    cart->setIconSize(QSize(26, 26));
    cart->setFixedSize(44, 44);
    cart->setEnabled(false);
    return cart;
}
}  // namespace

NuevaVentaHeader::NuevaVentaHeader(QuickSaleBloc *bloc, QWidget *parent)
    : PageAppBar(Options{QStringLiteral("Nueva venta"), nullptr, {newCartButton()}, nullptr, {}, {}}, parent),
      m_bloc(bloc) {
    setObjectName(QStringLiteral("nueva_venta_header"));
    // The title label was built by the base class; it is found by its old name, and from here on
    // answers to the new one.
    if (auto *title = findChild<QLabel *>(QStringLiteral("app_bar_title"))) {
        title->setObjectName(QStringLiteral("nueva_venta_title"));
        QFont font = AppTypography::textTheme().titleLarge.font();
        font.setPixelSize(26);
        font.setWeight(QFont::ExtraBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
        title->setFont(font);
    }
    // The button made in the initializer list comes back as the first action of the bar; it is the
    // one place where the header gets hold of it.
    m_cart = qobject_cast<QToolButton *>(actions().value(0));
    connect(m_cart, &QToolButton::clicked, this, &NuevaVentaHeader::pressCart);
    m_badge = new QLabel(m_cart);
    m_badge->setObjectName(QStringLiteral("pos_cart_badge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("background: #E5484D; color: white; border-radius: 9px; font-size: 11px;"
                                          "font-weight: 700; padding: 0 4px;"));
    m_badge->setMinimumSize(18, 18);
    // The badge is placed by hand, not by a layout: at its minimum width of 18 it spans 24 to 42
    // of the button's 44 pixels.
    m_badge->move(24, 0);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->hide();
}

void NuevaVentaHeader::setState(const QuickSaleState &state) {
    auto same = [](const QList<CreateSaleLineRequest> &a, const QList<CreateSaleLineRequest> &b) {
        if (a.size() != b.size()) return false;
        // Lists that share one buffer are equal without looking at their lines. This is the usual
        // case when a state was copied and its cart left untouched.
        if (a.constData() == b.constData()) return true;
        return std::equal(a.cbegin(), a.cend(), b.cbegin(), [](const auto &x, const auto &y) {
            return x.productId == y.productId && x.productName == y.productName && x.quantity == y.quantity &&
                   x.unitPrice == y.unitPrice && x.discount == y.discount;
        });
    };
    if (m_shownItems && same(*m_shownItems, state.items)) return;
    m_shownItems = state.items;
    m_canGoCheckout = state.canGoCheckout();
    const qint64 units = DesktopTicketPanel::unitCount(state.items);
    // Enabled by the lines in the cart and not by whether checkout is possible, so a press on a
    // cart that is not ready can still explain what is needed.
    m_cart->setEnabled(!state.items.isEmpty());
    m_badge->setText(QString::number(units));
    // No layout sizes the badge, so it has to grow here when the number gains a digit.
    m_badge->adjustSize();
    m_badge->setVisible(units > 0);
}

// Visibility is asked relative to the header, so the answer is right even while the window is not
// on screen. A hidden badge gives an empty string.
QString NuevaVentaHeader::badgeText() const { return m_badge->isVisibleTo(this) ? m_badge->text() : QString(); }

void NuevaVentaHeader::pressCart() {
    if (!m_bloc) return;
    // A checkout callback takes precedence: with one set, the header leaves the step change to it
    // and sends the bloc nothing.
    if (m_onCheckout && m_canGoCheckout) {
        m_onCheckout();
        return;
    }
    if (m_canGoCheckout) {
        Haptics::mediumImpact();
        m_bloc->add(QuickSaleStepChanged{1});
        return;
    }
    Haptics::heavyImpact();
    showBrenmoSnackbar(this, QStringLiteral("Selecciona tienda y agrega productos con precio."), SnackbarType::error);
}

// ---- Shift controls

QList<QWidget *> mobileShiftActions(const std::optional<Shift> &shift, bool tentative, bool loading,
                                    std::function<void()> onClose, std::function<void()> onOpen, AuthBloc *auth) {
    // No shift and a shift with any status but open are treated alike. `tentative` plays no part
    // in this branch; it matters for an open shift alone.
    if (!shift || shift->status != ShiftStatus::open) {
        auto *button = new QPushButton;
        button->setObjectName(QStringLiteral("open_shift_button"));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(48);
        button->setStyleSheet(QStringLiteral("QPushButton { background: #0F766E; color: white; border: none;"
                                             " border-radius: 12px; padding: 0; min-height: 48px; font-weight: 600; }"
                                             "QPushButton:disabled { background: #5E9E98; }"
                                             "QPushButton:focus { border: 2px solid #5EEAD4; }"));
        auto *row = new QHBoxLayout(button);
        // The icon and label set the button's width (its own size hint knows nothing of them).
        row->setSizeConstraint(QLayout::SetMinimumSize);
        row->setContentsMargins(12, 0, 14, 0);
        row->setSpacing(6);
        // During a lookup the button keeps its place and name but shows a spinner and "…", is
        // disabled, and tells a screen reader that the shift is being looked up.
        if (loading) {
            auto *spinner = new BrenmoSpinner(16, 2, Qt::white, button);
            spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(spinner);
        } else {
            row->addWidget(iconLabel(AppIcon::playArrow, Qt::white, 20, button));
        }
        const QString text = loading ? QStringLiteral("…") : QStringLiteral("Abrir turno");
        auto *label = plainLabel(text, QStringLiteral("color: white; font-weight: 600; font-size: 14px;"), button);
        label->setObjectName(QStringLiteral("open_shift_label"));
        row->addWidget(label);
        button->setAccessibleName(loading ? QStringLiteral("Consultando turno") : text);
        button->setEnabled(!loading);
        // The callback is moved into the handler, so it lives as long as the button and does not
        // depend on the widget that asked for it.
        QObject::connect(button, &QPushButton::clicked, button, [onOpen = std::move(onOpen)] {
            if (onOpen) onOpen();
        });
        return {button};
    }

    auto *close = new QPushButton(AppIcons::icon(AppIcon::check, QColor::fromRgba(AppTheme::kSuccess), 18),
                                  QStringLiteral("Turno abierto · Cerrar"));
    close->setObjectName(QStringLiteral("close_shift_button"));
    close->setCursor(Qt::PointingHandCursor);
    close->setMinimumHeight(48);
    close->setStyleSheet(QStringLiteral("QPushButton { color: #22A06B; background: white; border: 1.5px solid #22A06B;"
                                        " border-radius: 12px; padding: 0 10px; font-weight: 600; }"
                                        "QPushButton:focus { border: 2px solid #5EEAD4; }"));
    QObject::connect(close, &QPushButton::clicked, close, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    QList<QWidget *> actions{new PermissionGuard(auth, *Permissions::byCode(QStringLiteral("shift.close")), close)};
    // The list holds the guard, not the button in it. The outer widget gets a name of its own, so
    // a search for "close_shift_button" means the button itself.
    actions.first()->setObjectName(QStringLiteral("close_shift_guard"));
    if (tentative) actions << new TentativeShiftChip;
    return actions;
}

// ---- Store chip

LocationChipBlock::LocationChipBlock(std::function<void()> onPick, std::function<void()> onOpenShift,
                                     std::function<void()> onCloseShift, QWidget *parent)
    : QWidget(parent), m_onPick(std::move(onPick)), m_onOpenShift(std::move(onOpenShift)),
      m_onCloseShift(std::move(onCloseShift)) {
    setObjectName(QStringLiteral("location_chip_block"));
    m_actionsRow = new QHBoxLayout(this);
    m_actionsRow->setContentsMargins(16, 4, 16, 4);
    m_actionsRow->setSpacing(8);

    m_chip = new QPushButton(this);
    m_chip->setObjectName(QStringLiteral("pos_location_chip"));
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setMinimumHeight(56);
    auto *row = new QHBoxLayout(m_chip);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_chipIcon = new QLabel(m_chip);
    m_chipIcon->setFixedSize(34, 34);
    m_chipIcon->setAlignment(Qt::AlignCenter);
    m_chipIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chipIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_chipTitle = plainLabel(QString(), QString(), m_chip);
    m_chipTitle->setObjectName(QStringLiteral("pos_location_title"));
    texts->addWidget(m_chipTitle);
    m_chipAddress = plainLabel(QString(), QStringLiteral("color: #8A9590; font-size: 12px;"), m_chip);
    m_chipAddress->setObjectName(QStringLiteral("pos_location_address"));
    texts->addWidget(m_chipAddress);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(m_chip);
    m_chevron->setFixedSize(22, 22);
    m_chevron->setAlignment(Qt::AlignCenter);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chevron);
    connect(m_chip, &QPushButton::clicked, this, [this] {
        if (m_onPick) m_onPick();
    });
    m_actionsRow->addWidget(m_chip, 1);
}

QString LocationChipBlock::chipTitle() const { return m_chipTitle->text(); }

// Works in two parts. The store chip's texts are set on each call and its styling when the
// selection flips; the shift controls are replaced as a whole, but just when what they show has
// changed.
void LocationChipBlock::setState(const QuickSaleState &state) {
    const bool selected = state.selectedLocation.has_value();
    // With no stores loaded there is nothing to choose from, so the chip cannot be pressed.
    m_chip->setEnabled(!state.locations.isEmpty());
    // Style sheets and pixmaps depend on this one flag, so they are redone when it changes and not
    // for each state that arrives.
    if (m_styledSelected != selected) {
        m_styledSelected = selected;
        const QColor accent = selected ? QColor(0x0F, 0x76, 0x6E) : QColor(0xE5, 0x48, 0x4D);
        const QColor square = selected ? QColor(0xD7, 0xED, 0xEA) : QColor(0xFD, 0xE8, 0xE8);
        m_chip->setStyleSheet(QStringLiteral("QPushButton#pos_location_chip { background: white; border-radius: 14px;"
                                             " border: %1 solid %2; text-align: left; }"
                                             "QPushButton#pos_location_chip:focus { border: 2px solid #0F766E; }")
                                  .arg(selected ? QStringLiteral("1px") : QStringLiteral("1.5px"),
                                       selected ? QStringLiteral("#D5DBD8") : QStringLiteral("#F0A3A5")));
        m_chipIcon->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(square.name()));
        m_chipIcon->setPixmap(AppIcons::pixmap(AppIcon::storefront, accent, 20));
        m_chevron->setPixmap(AppIcons::pixmap(AppIcon::expandMore, selected ? QColor(0x8A, 0x95, 0x90) : accent, 18));
        m_chipTitle->setStyleSheet(
            selected ? QStringLiteral("color: #0F1F1A; font-weight: 700; font-size: 15px; background: transparent;")
                     : QStringLiteral("color: #9B1C1F; font-weight: 600; font-size: 15px; background: transparent;"));
    }
    if (selected) {
        m_chipTitle->setText(state.selectedLocation->name);
        // A missing address and one of nothing but spaces are the same here: the line is hidden
        // and the name has the chip to itself.
        const QString address = state.selectedLocation->address.value_or(QString()).trimmed();
        m_chipAddress->setText(address);
        m_chipAddress->setVisible(!address.isEmpty());
    } else {
        m_chipTitle->setText(QStringLiteral("Selecciona una tienda"));
        m_chipAddress->hide();
    }
    m_chip->setAccessibleName(m_chipTitle->text());

    const ShiftLook look{state.activeShift, state.isShiftTentative, state.activeShiftLoading};
    // Most of the work below would disturb the user if done needlessly: an early return leaves the
    // existing buttons, their focus and the Tab order as they are.
    if (m_shownShift && *m_shownShift == look) return;
    m_shownShift = look;
    // A control that goes while it has the focus would hand it to the window's first control.
    QWidget *focused = QApplication::focusWidget();
    std::optional<QString> focusedName;
    for (QWidget *old : std::as_const(m_actions)) {
        // The focus may be on the control itself or on something inside it, as with the close
        // button in its guard. The name is kept because the widget is about to go; no value at all
        // means the focus was elsewhere.
        if (focused && (old == focused || old->isAncestorOf(focused))) focusedName = focused->objectName();
    }
    // Hidden at once so old and new controls are not seen side by side, but deleted later: the
    // change may have been started by a click on one of them, whose signal is still being
    // delivered.
    for (QWidget *old : std::as_const(m_actions)) {
        old->hide();
        old->deleteLater();
    }
    // The callbacks are passed as copies, so the members are still there for the next rebuild.
    m_actions = mobileShiftActions(state.activeShift, state.isShiftTentative, state.activeShiftLoading, m_onCloseShift,
                                   m_onOpenShift, m_auth);
    const bool open = state.activeShift && state.activeShift->status == ShiftStatus::open;
    for (QWidget *action : m_actions) {
        // Giving a widget a new parent hides it, hence the show() below. It also brings the
        // control into this window, which setTabOrder needs for both of its widgets.
        action->setParent(this);
        // An open shift's control shares the row equally with the chip; the tentative sign keeps
        // its own width.
        const bool stretches = open && !qobject_cast<TentativeShiftChip *>(action);
        // Chip and open-shift control both have stretch 1: in a row 400 wide, less margins of 32
        // and one gap of 8, each gets 180 if its minimum allows. An empty alignment lets the
        // control fill its cell; the others keep their own height, centred.
        m_actionsRow->addWidget(action, stretches ? 1 : 0, stretches ? Qt::Alignment() : Qt::AlignVCenter);
        action->show();
    }
    // Built apart and then placed here, the controls would join the window's Tab order at its very
    // end, after everything else on the page: they go right after the store chip, where they stand.
    QWidget *previous = m_chip;
    for (QWidget *action : std::as_const(m_actions)) {
        // The control itself comes first and then what is inside it, since the Tab stop may be a
        // nested button. Each stop found becomes the anchor for the next, so the chain runs on
        // from the store chip.
        QList<QWidget *> stops{action};
        stops += action->findChildren<QWidget *>();
        for (QWidget *stop : std::as_const(stops)) {
            if (!(stop->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    if (!focusedName) return;
    for (QWidget *action : std::as_const(m_actions)) {
        // Without a name there is nothing to match by, and comparing empty names could pick an
        // unrelated control.
        if (focusedName->isEmpty()) break;
        QWidget *same = action->objectName() == *focusedName ? action : action->findChild<QWidget *>(*focusedName);
        // The namesake has to be able to take the focus. When "open_shift_button" was pressed and
        // its successor is in the loading state, that one is disabled, so the search goes on and
        // ends in m_onFocusLost. The same happens once the shift is open and the button is called
        // "close_shift_button".
        if (same && same->isVisibleTo(this) && same->isEnabled() && (same->focusPolicy() & Qt::TabFocus)) {
            same->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (m_onFocusLost) m_onFocusLost();
}

// ---- Store picker

PosStorePickSheet::PosStorePickSheet(QWidget *host, QList<Location> stores) : BottomSheetOf(host, new QFrame) {
    setObjectName(QStringLiteral("pos_store_pick_sheet"));
    QVBoxLayout *layout = sheetLayout(panel(), "pos_store_pick_panel");
    auto *list = rowList("pos_store_pick_list", panel());
    for (const Location &store : stores)
        twoLineItem(list, AppIcon::storefront, store.name, store.address.value_or(QString()).trimmed());
    // As tall as its rows, scrolling when they do not fit.
    int height = 0;
    for (int i = 0; i < list->count(); ++i) height += list->sizeHintForRow(i);
    // Three rows of 50 ask for 154; in a host 600 high the limit is 400, so they all show. Twenty
    // such rows ask for 1004, are held to 400 and scroll.
    list->setMinimumHeight(std::min(height + 4, host->height() * 2 / 3));
    layout->addWidget(list);
    // The handler owns a copy of the stores in the order the rows were added, so a row number is
    // an index into it. The range check covers an item that is no longer in the list, whose row is
    // -1.
    connect(list, &QListWidget::itemActivated, this, [this, list, stores](QListWidgetItem *item) {
        const int row = list->row(item);
        if (row >= 0 && row < stores.size()) answerWith(stores.at(row));
    });
    // Forwards a single click to the signal that Enter raises, so both answer through the handler
    // above.
    connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
    present();
    // With a current row from the start, Enter can answer at once and the arrow keys have a place
    // to move from.
    list->setCurrentRow(0);
    list->setFocus(Qt::PopupFocusReason);
}

// ---- Customer picker

PosCustomerPickSheet::PosCustomerPickSheet(QWidget *host, std::shared_ptr<CatalogRepository> catalog)
    : BottomSheetOf(host, new QFrame) {
    setObjectName(QStringLiteral("pos_customer_pick_sheet"));
    QVBoxLayout *layout = sheetLayout(panel(), "pos_customer_pick_panel");
    auto *title = new QLabel(QStringLiteral("Cliente"), panel());
    title->setObjectName(QStringLiteral("customer_sheet_title"));
    QFont titleFont = AppTypography::textTheme().titleLarge.font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *subtitle = plainLabel(QStringLiteral("Opcional: asocia la venta a un cliente."),
                                QStringLiteral("color: #4A5854; font-size: 13px;"), panel());
    layout->addWidget(subtitle);

    auto *none = new QPushButton(AppIcons::pixmap(QStringLiteral("person_off"), QColor::fromRgba(AppTheme::kLabel), 22),
                                 QStringLiteral("Sin cliente"), panel());
    none->setObjectName(QStringLiteral("no_customer_button"));
    none->setFlat(true);
    none->setCursor(Qt::PointingHandCursor);
    none->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 4px; border: none; }"
                                       "QPushButton:focus { background: #ECF7F5; }"));
    // An answer with no contact in it, which differs from no answer: this one is passed on as "no
    // customer", while closing the sheet leaves the sale's customer as it was.
    connect(none, &QPushButton::clicked, this, [this] { answerWith(PosCustomerChoice{}); });
    layout->addWidget(none);

    auto *area = new QWidget(panel());
    area->setObjectName(QStringLiteral("customer_area"));
    const QScreen *screen = host->screen() ? host->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : host->height();
    // 42 percent of the lower of the two heights, but at least 120: a host 800 high on a taller
    // screen gives 336, one 250 high would give 105 and gets 120. The height is fixed, so the
    // sheet does not jump when the spinner makes way for a message or the list.
    area->setFixedHeight(std::max(120, std::min(screenHeight, host->height()) * 42 / 100));
    m_stack = new QStackedLayout(area);
    auto *spinnerBox = new QWidget(area);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(new BrenmoSpinner(28, 3, QColor::fromRgba(AppTheme::kPrimary), spinnerBox), 0, Qt::AlignCenter);
    // The first page added to the stack is the one shown, so the spinner stands until load() picks
    // another page.
    m_stack->addWidget(spinnerBox);
    m_message = new QLabel(area);
    m_message->setObjectName(QStringLiteral("customer_message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_message);
    m_list = rowList("customer_list", area);
    m_stack->addWidget(m_list);
    layout->addWidget(area);
    present();
    // The list is still empty, so the keyboard starts on the one choice that already works.
    none->setFocus(Qt::PopupFocusReason);
    // Comes last because the coroutine runs right away up to its first wait: with a null
    // repository it reaches the error message before returning here, and m_message and m_stack
    // must exist by then.
    load(std::move(catalog));
}

// Tells a load still waiting for its contacts that the sheet is gone.
PosCustomerPickSheet::~PosCustomerPickSheet() { *m_alive = false; }

QCoro::Task<> PosCustomerPickSheet::load(std::shared_ptr<CatalogRepository> catalog) {
    // The coroutine holds the flag itself, as it may resume after the sheet, and its members with
    // it, has been destroyed. `catalog` is taken by value for the same reason: it lives in the
    // coroutine until the end.
    const std::shared_ptr<bool> alive = m_alive;
    QList<Contact> contacts;
    bool failed = false;
    try {
        // A missing repository is thrown here to take the same path as a failed request: logged,
        // then shown as an error.
        if (!catalog) throw std::logic_error("sin repositorio de catálogo");
        contacts = co_await catalog->getContacts(false, QStringLiteral("customer"));
    } catch (...) {
        LOG_DEBUG("PosCustomerPickSheet.load") << describeError(std::current_exception());
        failed = true;
    }
    // The first thing to look at after the wait. Code above this line uses locals alone; code
    // below touches members and would crash on a destroyed sheet.
    if (!*alive) co_return;
    m_loading = false;
    if (failed) {
        m_message->setText(QStringLiteral("No se pudieron cargar clientes."));
        m_message->setStyleSheet(QStringLiteral("color: #E5484D;"));
        m_stack->setCurrentWidget(m_message);
        co_return;
    }
    if (contacts.isEmpty()) {
        m_message->setText(QStringLiteral("No hay contactos marcados como cliente. Configúralos en Contactos."));
        m_message->setStyleSheet(QStringLiteral("color: #8A9590;"));
        m_stack->setCurrentWidget(m_message);
        co_return;
    }
    // The cast holds because m_list was made by rowList, which returns a QListWidget.
    auto *list = static_cast<QListWidget *>(m_list);
    for (const Contact &contact : contacts)
        twoLineItem(list, AppIcon::person, contact.name, contact.phone.value_or(QString()).trimmed());
    // Connected once the rows are in. The contacts are copied into the handler, since the local
    // list ends with this coroutine while the sheet stays open.
    connect(list, &QListWidget::itemActivated, this, [this, list, contacts](QListWidgetItem *item) {
        const int row = list->row(item);
        if (row >= 0 && row < contacts.size()) answerWith(PosCustomerChoice{contacts.at(row)});
    });
    connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
    m_stack->setCurrentWidget(m_list);
}

// ---- Actions

QCoro::Task<> pickPosLocation(QWidget *context, QPointer<QuickSaleBloc> bloc) {
    if (!bloc || !context) co_return;
    // A copy, so the stores offered stay the same while the sheet is open, even if the bloc moves
    // on to another state.
    const QList<Location> stores = bloc->state().locations;
    if (stores.isEmpty()) co_return;
    Haptics::selectionClick();
    // The page and the bloc can both be destroyed while the sheet is open, so each is watched
    // through a QPointer and checked again after the wait.
    QPointer<QWidget> guard(context);
    const std::optional<Location> chosen = co_await showBottomSheet<PosStorePickSheet>(context, stores);
    // No value means the sheet was closed without picking a store; the selected one then stays.
    if (!chosen || !guard || !bloc) co_return;
    bloc->add(QuickSaleLocationSelected{*chosen});
}

QCoro::Task<> pickPosCustomer(QWidget *context, QPointer<QuickSaleBloc> bloc, std::shared_ptr<CatalogRepository> catalog) {
    if (!context) co_return;
    Haptics::selectionClick();
    const std::optional<PosCustomerChoice> choice =
        co_await showBottomSheet<PosCustomerPickSheet>(context, std::move(catalog));
    // Just the outer optional is tested. A choice whose contact is empty goes on to the bloc,
    // which is how "Sin cliente" takes a customer off the sale.
    if (!choice || !bloc) co_return;
    bloc->add(QuickSaleContactSelected{choice->contact});
}
