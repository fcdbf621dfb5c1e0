/*
 * Paints a rounded button of fixed height and runs a stored action when it is clicked. Changes to
 * the action, the loading flag or the style go through refresh, which derives the enabled state,
 * the spinner and the shadow from them; the button is enabled by it only with an action and while
 * not loading. Because disabling a control costs it the focus, setLoading notes the focus when
 * work starts and giveBackFocus returns it afterwards, unless it has been moved elsewhere.
 */
#include "shared/widgets/brenmo_button.h"

#include "app/theme/app_theme.h"
#include "services/haptics.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
constexpr int kHeight = 54;
constexpr qreal kRadius = 14;
constexpr int kIconSize = 20;
constexpr int kIconGap = 8;

QFont captionFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Inter")});
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    return font;
}
}  // namespace

BrenmoButton::BrenmoButton(const QString &label, std::function<void()> onPressed, QWidget *parent)
    : QAbstractButton(parent),
      onPressed_(std::move(onPressed)),
      spinner_(new BrenmoSpinner(20, 2, Qt::white, this)) {
    setText(label);
    setFont(captionFont());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spinner_->setObjectName(QStringLiteral("button_spinner"));
    spinner_->hide();
    // Mouse clicks, Space and the Enter handling in keyPressEvent all arrive through this signal,
    // so the action has a single entry point.
    connect(this, &QAbstractButton::clicked, this, &BrenmoButton::handlePress);
    refresh();
}

void BrenmoButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    refresh();
}

void BrenmoButton::setLoading(bool loading) {
    const bool starts = loading && !loading_;
    const bool ends = !loading && loading_;
    // Must be read before refresh, which disables the button and makes Qt move the focus on.
    // Asking the window also works while that window is not the active one.
    if (starts) focusLentOut_ = window()->focusWidget() == this;
    loading_ = loading;
    refresh();
    // Read after refresh, when Qt has already chosen the next control; giveBackFocus compares with
    // it to tell that move from a person's own.
    if (starts && focusLentOut_) focusWentTo_ = window()->focusWidget();
    // The screen often shows or hides its parts right after the work's end in the same pass: look
    // once that pass is over.
    if (ends && focusLentOut_) QTimer::singleShot(0, this, &BrenmoButton::giveBackFocus);
}

void BrenmoButton::giveBackFocus() {
    // This runs from a timer, so work may have started again in the meantime; a loading button is
    // disabled and cannot hold the focus.
    if (loading_ || !focusLentOut_) return;
    // Cleared before the checks below, so the loan is settled once even when the focus is not
    // taken back.
    focusLentOut_ = false;
    if (!isVisible() || !isEnabled()) return;
    // Where Qt put the focus, or nowhere: a person who moved it on purpose keeps their choice.
    QWidget *now = window()->focusWidget();
    if (now && now != this && now != focusWentTo_.data()) return;
    setFocus(Qt::OtherFocusReason);
}

void BrenmoButton::setIcon(std::optional<AppIcon> icon) {
    icon_ = icon;
    // An icon adds 28 pixels to the size hint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void BrenmoButton::setDestructive(bool destructive) {
    destructive_ = destructive;
    refresh();
}

void BrenmoButton::setOutlined(bool outlined) {
    outlined_ = outlined;
    refresh();
}

BrenmoButton::Variant BrenmoButton::variant() const {
    // Outlined wins: a button that is both outlined and destructive is drawn with the border and
    // the normal text colour, not in red.
    if (outlined_) return Variant::outlined;
    if (destructive_) return Variant::destructive;
    return Variant::primary;
}

QColor BrenmoButton::backgroundColor() const {
    switch (variant()) {
    case Variant::outlined: return Qt::transparent;
    case Variant::destructive: return QColor::fromRgba(AppTheme::kError);
    case Variant::primary: break;
    }
    // A disabled primary button is a pale grey instead of teal.
    return isEnabled() ? QColor::fromRgba(AppTheme::kPrimary) : QColor::fromRgba(0x4D8A9590);
}

QColor BrenmoButton::foregroundColor() const {
    return variant() == Variant::outlined ? QColor::fromRgba(AppTheme::kText) : QColor(Qt::white);
}

bool BrenmoButton::hasShadow() const { return shadow_ && shadow_->isEnabled(); }

// isHidden tells whether the spinner itself was hidden, so the answer is right even before the
// window is on screen.
bool BrenmoButton::showsSpinner() const { return loading_ && !spinner_->isHidden(); }

QSize BrenmoButton::sizeHint() const {
    const QFontMetrics fm(font());
    // A caption 100 pixels wide asks for 148, or 176 with an icon.
    int width = fm.horizontalAdvance(text()) + 48;
    if (icon_) width += kIconSize + kIconGap;
    return {width, kHeight};
}

// A layout may squeeze the button down to a square; paintEvent then shortens the caption.
QSize BrenmoButton::minimumSizeHint() const { return {kHeight, kHeight}; }

void BrenmoButton::refresh() {
    // Comes first because the shadow below and the background colour depend on isEnabled().
    setEnabled(static_cast<bool>(onPressed_) && !loading_);
    spinner_->setColor(foregroundColor());
    spinner_->setVisible(loading_);
    // Only an enabled primary button floats on its soft teal shadow.
    const bool wantShadow = variant() == Variant::primary && isEnabled();
    if (wantShadow && !shadow_) {
        shadow_ = new QGraphicsDropShadowEffect(this);
        shadow_->setColor(QColor::fromRgba(0x4D0F766E));
        shadow_->setBlurRadius(12);
        shadow_->setOffset(0, 4);
        setGraphicsEffect(shadow_);
    } else if (!wantShadow && shadow_) {
        setGraphicsEffect(nullptr);  // deletes the effect
        // Cleared along with the effect, so hasShadow does not touch a deleted object and a later
        // refresh can build a new one.
        shadow_ = nullptr;
    }
    update();
}

void BrenmoButton::handlePress() {
    if (!isEnabled() || !onPressed_) return;
    Haptics::lightImpact();
    // Copy first: the action may replace or clear this button's action.
    auto action = onPressed_;
    action();
}

void BrenmoButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    if (variant() == Variant::outlined) {
        p.setPen(QPen(QColor::fromRgba(AppTheme::kBorder), 1));
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(backgroundColor());
    }
    p.drawPath(shape);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(variant() == Variant::outlined ? AppTheme::kPrimary
                                                                      : AppTheme::kSecondary),
                      2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    if (loading_) return;  // the spinner child stands alone

    QColor fg = foregroundColor();
    // An outlined button has no fill to turn pale, so the grey caption is what shows it is
    // disabled.
    if (!isEnabled() && variant() == Variant::outlined) fg = QColor::fromRgba(AppTheme::kHint);
    const QFontMetrics fm(font());
    // The caption gets what is left after 32 pixels of margin and the icon: 140 pixels on a
    // 200-pixel button with an icon.
    const QString caption = fm.elidedText(text(), Qt::ElideRight,
                                          width() - 32 - (icon_ ? kIconSize + kIconGap : 0));
    const int textWidth = fm.horizontalAdvance(caption);
    const int total = textWidth + (icon_ ? kIconSize + kIconGap : 0);
    // Icon and caption are centred as one group. With a caption of 80 on a 200-pixel button, the
    // group is 108 wide, the icon starts at 46 and the text at 74.
    int x = (width() - total) / 2;
    if (icon_) {
        // Rendered for the screen's pixel ratio, so the icon stays sharp on dense displays.
        p.drawPixmap(x, (height() - kIconSize) / 2,
                     AppIcons::pixmap(*icon_, fg, kIconSize, devicePixelRatioF()));
        x += kIconSize + kIconGap;
    }
    p.setPen(fg);
    p.setFont(font());
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, caption);
}

void BrenmoButton::keyPressEvent(QKeyEvent *event) {
    // QAbstractButton answers Space but not Enter, which is added here. Repeats are left out so
    // that holding the key does not run the action again and again.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        if (isEnabled()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void BrenmoButton::changeEvent(QEvent *event) {
    QAbstractButton::changeEvent(event);
    // The enabled state can also change from outside refresh, for instance when a parent is
    // disabled, and the colours depend on it.
    if (event->type() == QEvent::EnabledChange) update();
}

void BrenmoButton::resizeEvent(QResizeEvent *event) {
    QAbstractButton::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand at each resize: one 20 wide on a
    // 200-pixel button goes to x = 90.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}
