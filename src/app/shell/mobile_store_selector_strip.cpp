/*
 * Shows the name of the selected store and opens the store picker on a left click, Enter or Space.
 * The state lives in the bound cubit: its change signal runs rebuild(), which alone writes the
 * name and the visibility. pick() only passes the choice to the cubit, so the label follows
 * through that signal and not directly.
 */
#include "app/shell/mobile_store_selector_strip.h"

#include "app/lirvane_app.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/store_picker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

BrenmoMobileStoreSelectorStrip::BrenmoMobileStoreSelectorStrip(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("mobile_store_strip"));
    setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and the focus border on the frame; a bare rule would
    // also reach the labels inside it.
    setStyleSheet(QStringLiteral("QFrame#mobile_store_strip { background: #EEF1EF; }"
                                 "QFrame#mobile_store_strip:focus { border: 1px solid #0F766E; }"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 20, devicePixelRatioF()));
    auto *caption = new QLabel(QStringLiteral("TIENDA"), this);
    caption->setObjectName(QStringLiteral("mobile_store_caption"));
    QFont captionFont = caption->font();
    captionFont.setPixelSize(10);
    captionFont.setBold(true);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    caption->setFont(captionFont);
    caption->setStyleSheet(QStringLiteral("color: #8A9590;"));
    m_name = new ElidedLabel(QString(), this);
    m_name->setObjectName(QStringLiteral("mobile_store_label"));
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    auto *arrow = new QLabel(this);
    arrow->setPixmap(AppIcons::pixmap(AppIcon::expandMore, QColor::fromRgba(AppTheme::kText), 20, devicePixelRatioF()));

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(caption);
    texts->addWidget(m_name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(arrow);
    rebuild();
}

void BrenmoMobileStoreSelectorStrip::bind(CurrentLocationCubit *cubit) {
    // Set even for a null cubit, so an explicit bind(nullptr) also stops showEvent() from taking
    // the app's cubit.
    m_bound = true;
    // Without this the former cubit would go on triggering rebuild(), and binding the same cubit
    // twice would run it twice per change.
    if (m_cubit) disconnect(m_cubit, nullptr, this, nullptr);
    m_cubit = cubit;
    if (m_cubit) connect(m_cubit, &StateHolderBase::stateChanged, this, &BrenmoMobileStoreSelectorStrip::rebuild);
    rebuild();
}

void BrenmoMobileStoreSelectorStrip::setWanted(bool wanted) {
    m_wanted = wanted;
    rebuild();
}

QString BrenmoMobileStoreSelectorStrip::label() const { return m_name->fullText(); }

void BrenmoMobileStoreSelectorStrip::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    // If no app is found from here, the strip stays unbound and the next show tries again.
    if (!m_bound) {
        if (auto *app = LirvaneApp::of(this)) bind(app->locationCubit());
    }
}

void BrenmoMobileStoreSelectorStrip::rebuild() {
    const CurrentLocationState state = m_cubit ? m_cubit->state() : CurrentLocationState{};
    m_name->setFullText(state.selected ? state.selected->name : QStringLiteral("Todas las tiendas"));
    setAccessibleName(QStringLiteral("Tienda: ") + m_name->fullText());
    // Both conditions must hold: a page that asks for the strip still gets none while the list of
    // stores is empty.
    setVisible(m_wanted && !state.locations.empty());
}

void BrenmoMobileStoreSelectorStrip::mouseReleaseEvent(QMouseEvent *event) {
    // A press that is dragged off the strip before the release does not open the picker.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        pick();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void BrenmoMobileStoreSelectorStrip::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        pick();
        return;
    }
    QFrame::keyPressEvent(event);
}

QCoro::Task<> BrenmoMobileStoreSelectorStrip::pick() {
    if (!m_cubit || m_picking) co_return;
    // The strip and the cubit can each be destroyed while the coroutine waits for the picker;
    // these pointers reveal it afterwards.
    QPointer<BrenmoMobileStoreSelectorStrip> self(this);
    QPointer<CurrentLocationCubit> cubit(m_cubit);
    const CurrentLocationState state = m_cubit->state();
    if (state.locations.empty()) co_return;
    // Set after the early returns, so none of them can leave the strip refusing further picks.
    m_picking = true;
    const auto choice = co_await showStorePicker(this, true, state.selected, state.locations);
    // This check comes before any member is touched, because the members are gone with the strip.
    if (!self) co_return;
    m_picking = false;
    // Dismissed: nothing changes.
    if (!choice || !cubit) co_return;
    cubit->select(choice->location);
}
