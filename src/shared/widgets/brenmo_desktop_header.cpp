/*
 * Draws the top bar as a row of store chip, page identity, page actions, sync badge and user chip,
 * and keeps both chips in step with the app's state holders. bind() hands the cubit to the store
 * chip and the auth bloc and router to the user chip; each chip connects to stateChanged and
 * rebuilds its labels from the current state. If nobody has called bind() by the time the bar is
 * shown, showEvent() takes the holders from the app. A press flows the other way: the store chip
 * opens the picker and selects in the cubit, the user chip asks the router for the profile.
 */
#include "shared/widgets/brenmo_desktop_header.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sync/presentation/last_sync_badge.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/store_picker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
const QColor kGrey(0x75, 0x75, 0x75);

// Paints the pixmap centred on a tinted rounded square and returns a label owned by `parent`; the
// caller still has to place it in a layout. The square is allocated in physical pixels and given
// the ratio, so the painting below works in logical ones: size 32 at ratio 1.5 makes 48 x 48
// pixels, and an 18 px icon starts at (32 - 18) / 2 = 7.
QLabel *tintedSquare(const QPixmap &pixmap, int size, int radius, QWidget *parent) {
    const qreal dpr = parent->devicePixelRatioF();
    QPixmap square(qRound(size * dpr), qRound(size * dpr));
    square.setDevicePixelRatio(dpr);
    square.fill(Qt::transparent);
    QPainter p(&square);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x1A0F766E));
    p.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
    const QSizeF inner = pixmap.deviceIndependentSize();
    p.drawPixmap(QPointF((size - inner.width()) / 2, (size - inner.height()) / 2), pixmap);
    // Painting has to end before the pixmap is handed to the label, because the painter works
    // directly on it.
    p.end();
    auto *label = new QLabel(parent);
    label->setPixmap(square);
    label->setFixedSize(size, size);
    return label;
}

QFont fontOf(int size, int weight, qreal spacing = 0) {
    QFont font = TextStyle{AppTypography::kInter, size, weight, std::nullopt}.font();
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// The 10 passed to fontOf() is only a starting size, replaced on the next line; weight and letter
// spacing are what this keeps from it.
QFont fractionalFont(qreal size, int weight, qreal spacing) {
    QFont font = fontOf(10, weight, spacing);
    font.setPixelSize(qRound(size));  // pixel sizes are whole; 9.5 px is drawn at 10
    return font;
}

// A clickable container that also answers Enter, Return and Space.
class ChipBase : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Draws only the focus ring, since the child labels paint the content. The line runs 1 px
    // inside the edge and the pen reaches 0.75 px to either side of it, so the ring is not clipped
    // by the chip's own rectangle.
    void paintEvent(QPaintEvent *) override {
        if (!hasFocus()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(AppTheme::kPrimary), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    // Both Enter keys are turned into a click here and go no further; Space is left to
    // QAbstractButton, which presses on key down and clicks on release.
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    // The size follows the labels through the layout, so a changed text changes the hint. Before a
    // subclass has installed its layout the size is invalid, which Qt reads as no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
};
}  // namespace

// The chip at the left end: which store the user works in, and the way to change it.
class BrenmoDesktopHeader::StoreSelectorChip : public ChipBase {
public:
    StoreSelectorChip(bool allowAllStores, std::function<void(const std::optional<Location> &)> onChanged,
                      QWidget *parent)
        : ChipBase(parent), allowAll_(allowAllStores), onChanged_(std::move(onChanged)) {
        setObjectName(QStringLiteral("store_selector_chip"));
        auto *icon = tintedSquare(AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary),
                                                   18, devicePixelRatioF()),
                                  32, 9, this);
        auto *caption = new QLabel(QStringLiteral("TIENDA"), this);
        caption->setObjectName(QStringLiteral("store_chip_caption"));
        caption->setFont(fractionalFont(9.5, 700, 0.55));
        caption->setStyleSheet(QStringLiteral("color: #757575;"));
        name_ = new ElidedLabel(QString(), this);
        name_->setObjectName(QStringLiteral("store_chip_label"));
        name_->setFont(fontOf(13, 700));
        name_->setMaximumWidth(200);
        name_->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
        arrow_ = new QLabel(this);
        arrow_->setObjectName(QStringLiteral("store_chip_arrow"));
        arrow_->setPixmap(AppIcons::pixmap(AppIcon::expandMore, QColor::fromRgba(AppTheme::kText), 18,
                                           devicePixelRatioF()));

        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->addWidget(caption);
        texts->addWidget(name_);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 6, 2);
        row->setSpacing(10);
        row->addWidget(icon);
        row->addLayout(texts);
        row->addWidget(arrow_);
        // Maximum makes the size hint the upper limit: the chip can shrink in a narrow bar but
        // does not take up spare width.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // pick() is a coroutine, so the click handler does not wait for the picker to close;
        // pick() does its own checks for what may have changed meanwhile.
        connect(this, &QAbstractButton::clicked, this, [this] { pick(); });
    }

    // May be called again with another cubit or with null. The old connection is dropped first, or
    // the chip would go on rebuilding for a cubit it no longer shows. The direct rebuild() is
    // needed because the signal only reports later changes.
    void bind(CurrentLocationCubit *cubit) {
        if (cubit_) disconnect(cubit_, nullptr, this, nullptr);
        cubit_ = cubit;
        if (cubit_) connect(cubit_, &StateHolderBase::stateChanged, this, [this] { rebuild(); });
        rebuild();
    }

    bool isTappable() const { return tappable_; }

private:
    void rebuild() {
        // Without a cubit, or once it has been destroyed and the QPointer is null, the chip shows
        // a default state.
        const CurrentLocationState state = cubit_ ? cubit_->state() : CurrentLocationState{};
        if (state.selected) {
            name_->setFullText(state.selected->name);
        } else {
            name_->setFullText(allowAll_ ? QStringLiteral("Todas las tiendas")
                                         : QStringLiteral("Seleccionar tienda"));
        }
        // The caption and the store are child labels; the chip itself needs the name a screen
        // reader announces when the focus reaches it.
        setAccessibleName(QStringLiteral("Tienda: ") + name_->fullText());
        // With exactly one store, already selected, and no "all stores", there is nothing to
        // choose: the chip is a plain label.
        tappable_ = !state.locations.empty() &&
                    (state.locations.size() > 1 || !state.selected || allowAll_);
        // An empty list leaves the chip flat even when all stores are allowed. One store that is
        // selected gives false without allowAll_ and true with it; two stores give true either
        // way. Arrow, focus policy and cursor all follow this one flag, so the chip never looks
        // pressable while pick() would refuse.
        arrow_->setVisible(tappable_);
        setFocusPolicy(tappable_ ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(tappable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setProperty("tappable", tappable_);
        // The name and the arrow change the width the chip wants, so the header's row has to be
        // told to lay out again.
        updateGeometry();
    }

    // Opens the picker and applies the choice. Chip and cubit can both be destroyed while the
    // coroutine is suspended, hence the two guarded pointers. The local `cubit` also keeps the
    // choice with the cubit whose stores were offered, even if bind() has put another one in
    // cubit_ by then.
    QCoro::Task<> pick() {
        // picking_ stops a second press from opening another picker over the first.
        if (!tappable_ || !cubit_ || picking_) co_return;
        QPointer<StoreSelectorChip> self(this);
        QPointer<CurrentLocationCubit> cubit(cubit_);
        // A copy held in the coroutine's frame, so the selection and list given to the picker stay
        // alive across the wait whatever the cubit does.
        const CurrentLocationState state = cubit_->state();
        picking_ = true;
        const auto choice = co_await showStorePicker(this, allowAll_, state.selected, state.locations);
        // Nothing below may touch a member if the chip is gone, so this check comes straight after
        // the wait.
        if (!self) co_return;
        // Cleared before the early return below; otherwise a picker closed without a choice would
        // leave the chip unable to open again.
        picking_ = false;
        // The hands are still on the chip: the focus comes back to it, chosen or not.
        if (isVisible()) setFocus(Qt::OtherFocusReason);
        // There are two levels of "none" here: no choice means nothing was picked and nothing
        // changes, while a choice whose location is empty means all stores and is passed on.
        if (!choice || !cubit) co_return;
        cubit->select(choice->location);
        if (onChanged_) onChanged_(choice->location);
    }

    bool allowAll_;
    std::function<void(const std::optional<Location> &)> onChanged_;
    QPointer<CurrentLocationCubit> cubit_;
    ElidedLabel *name_ = nullptr;
    QLabel *arrow_ = nullptr;
    bool tappable_ = false;
    bool picking_ = false;
};

// Who is signed in; a press opens the profile. Empty while nobody is signed in.
class BrenmoDesktopHeader::UserChip : public ChipBase {
public:
    explicit UserChip(QWidget *parent) : ChipBase(parent) {
        setObjectName(QStringLiteral("user_chip"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        avatar_ = new QLabel(this);
        avatar_->setTextFormat(Qt::PlainText);
        avatar_->setObjectName(QStringLiteral("user_chip_initials"));
        // A 36 px square with the style's 18 px corner radius comes out as a circle.
        avatar_->setFixedSize(36, 36);
        avatar_->setAlignment(Qt::AlignCenter);
        avatar_->setFont(fontOf(12, 800));
        avatar_->setStyleSheet(QStringLiteral("background: rgba(15, 118, 110, 26); color: #0F766E;"
                                              " border-radius: 18px;"));
        name_ = new ElidedLabel(QString(), this);
        name_->setObjectName(QStringLiteral("user_chip_name"));
        name_->setFont(fontOf(13, 700));
        name_->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
        organization_ = new ElidedLabel(QString(), this);
        organization_->setObjectName(QStringLiteral("user_chip_organization"));
        organization_->setFont(fontOf(11, 500));
        organization_->setStyleSheet(QStringLiteral("color: #757575;"));

        // The labels sit straight in the chip's layout (no box widget in between), so a new name
        // resizes the chip at once; each is at most 160 px wide.
        name_->setMaximumWidth(160);
        organization_->setMaximumWidth(160);
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(0);
        texts->addWidget(name_);
        texts->addWidget(organization_);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(2, 2, 6, 2);
        row->setSpacing(10);
        row->addWidget(avatar_);
        row->addLayout(texts);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // Without a router, or after it has been destroyed, a press does nothing.
            if (router_) router_->go(QStringLiteral("/profile"));
        });
    }

    // Safe to repeat in the same way as the store chip's bind(): the old bloc is disconnected
    // before the new one is followed. The router is only kept for presses, so it needs no
    // connection.
    void bind(AuthBloc *auth, Router *router) {
        if (auth_) disconnect(auth_, nullptr, this, nullptr);
        auth_ = auth;
        router_ = router;
        if (auth_) connect(auth_, &StateHolderBase::stateChanged, this, [this] { rebuild(); });
        rebuild();
    }

private:
    // Shows the chip only for an Authenticated state. When nobody is signed in the old texts stay
    // in the hidden labels and are overwritten at the next sign-in.
    void rebuild() {
        const Authenticated *signedIn = auth_ ? auth_->state().as<Authenticated>() : nullptr;
        setVisible(signedIn != nullptr);
        if (!signedIn) return;
        const User &user = signedIn->user;
        const QString name = user.name.trimmed();
        // A name of blanks counts as missing, so the e-mail takes its place.
        name_->setFullText(name.isEmpty() ? user.email : name);
        avatar_->setText(BrenmoDesktopHeader::userInitials(user.name, user.email));
        const QString organization = user.organizationName.value_or(QString()).trimmed();
        organization_->setFullText(organization);
        // A hidden label takes no room in the layout, so without an organization the name stands
        // alone instead of above an empty line.
        organization_->setVisible(!organization.isEmpty());
        setAccessibleName(QStringLiteral("Cuenta: ") + name_->fullText());
        setAccessibleDescription(QStringLiteral("Abre el perfil"));
        updateGeometry();  // the header row keeps the chip's old size until told
    }

    QPointer<AuthBloc> auth_;
    QPointer<Router> router_;
    QLabel *avatar_ = nullptr;
    ElidedLabel *name_ = nullptr;
    ElidedLabel *organization_ = nullptr;
};

BrenmoDesktopHeader::BrenmoDesktopHeader(Options options, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("desktop_header"));
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(0);

    // Without the selector storeChip_ stays null, which bind() checks for.
    if (options.showStoreSelector) {
        storeChip_ = new StoreSelectorChip(options.allowAllStores, std::move(options.onStoreChanged), this);
        row->addWidget(storeChip_);
        row->addSpacing(16);
    }

    // The page's identity, centred in the width that is left.
    auto *identity = new QWidget(this);
    identity->setObjectName(QStringLiteral("view_identity"));
    auto *iconSquare = tintedSquare(options.icon.pixmap(QSize(22, 22), devicePixelRatioF()), 40, 12, identity);
    iconSquare->setObjectName(QStringLiteral("view_icon"));
    auto *title = new ElidedLabel(options.title, identity);
    title->setObjectName(QStringLiteral("view_title"));
    title->setFont(fontOf(18, 800));
    title->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
    auto *tagline = new QLabel(QStringLiteral("Lirvane · POS"), identity);
    tagline->setObjectName(QStringLiteral("view_tagline"));
    tagline->setFont(fontOf(11, 600, 0.6));
    tagline->setStyleSheet(QStringLiteral("color: #757575;"));
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(tagline);
    auto *identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(12);
    identityRow->addWidget(iconSquare);
    identityRow->addLayout(texts, 1);
    identity->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addStretch(1);
    // The identity may not grow past its size hint, so the two equal stretches share what remains
    // and centre it: with 800 px left and a hint of 200 px, each side gets 300. The factor of 100
    // gives the identity the first claim on the space up to that hint.
    row->addWidget(identity, 100);
    row->addStretch(1);

    for (QWidget *action : options.actions) {
        // The bar becomes the parent of the page's actions and so deletes them with itself.
        action->setParent(this);
        row->addWidget(action);
    }
    if (!options.actions.isEmpty()) row->addSpacing(8);

    auto *badge = new LastSyncBadge(this);
    row->addWidget(badge);
    row->addSpacing(12);
    userChip_ = new UserChip(this);
    // Hidden explicitly, so showing the header does not bring up an empty chip;
    // UserChip::rebuild() shows it once someone is signed in.
    userChip_->hide();
    row->addWidget(userChip_);
}

void BrenmoDesktopHeader::bind(AuthBloc *auth, CurrentLocationCubit *locations, Router *router) {
    // Set even when null holders are passed, so that showEvent() does not replace an explicit
    // binding with the app's own holders.
    bound_ = true;
    if (storeChip_) storeChip_->bind(locations);
    userChip_->bind(auth, router);
}

void BrenmoDesktopHeader::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    if (bound_) return;
    // If no app is found bound_ stays false, and the next show tries again.
    if (auto *app = LirvaneApp::of(this)) bind(app->authBloc(), app->locationCubit(), app->router());
}

void BrenmoDesktopHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // A border line one pixel high along the bottom, painted after the white fill that would
    // otherwise cover it.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(AppTheme::kBorder));
}

// "caja norte sur" gives "CN" and "caja" gives "C". With a blank name, "ventas@ejemplo" gives "V".
QString BrenmoDesktopHeader::userInitials(const QString &name, const QString &email) {
    auto firstLetter = [](const QString &text) {
        // Whole code point, so a letter outside the basic plane is not cut in half.
        const QList<uint> points = text.toUcs4();
        return points.isEmpty() ? QString() : QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 1);
    };
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        const QStringList words = trimmed.split(spaces, Qt::SkipEmptyParts);
        // The trimmed name is not empty here, so there is at least one word; the second is
        // optional.
        QString initials = firstLetter(words.at(0));
        if (words.size() >= 2) initials += firstLetter(words.at(1));
        return initials.toUpper();
    }
    QString local = email;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Cut only when something stands before the "@"; an address without one is used whole.
    if (at > 0) local = email.left(at);
    if (local.isEmpty()) return QStringLiteral("·");
    return firstLetter(local).toUpper();
}
