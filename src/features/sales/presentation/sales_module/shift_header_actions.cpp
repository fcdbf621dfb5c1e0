/*
 * Chooses the header's controls from the shift and the loading flag and builds them anew at each
 * call. The choice is not followed afterwards, so the caller asks again when either value changes
 * and replaces the old widgets. An open shift wins over the loading flag, which matters only to
 * the button that opens one. The callbacks move into the click handlers and live as long as their
 * buttons.
 */
#include "features/sales/presentation/sales_module/shift_header_actions.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "features/auth/presentation/auth_bloc.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel *iconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(icon, color, size));
    label->setFixedSize(size, size);
    // Lets a press on the icon through to the button it lies on.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget *openButton(bool loading, std::function<void()> onOpen) {
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("open_shift_button"));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    // The padding is zeroed because the row laid into the button brings its own margins, and the
    // two would add up.
    button->setStyleSheet(QStringLiteral("QPushButton { background: #0F766E; border: none; border-radius: 10px; min-height: 0; padding: 0; }"
                                         "QPushButton:disabled { background: #5E9E98; }"
                                         "QPushButton:focus { border: 2px solid #5EEAD4; }"));
    auto *row = new QHBoxLayout(button);
    // The button's own size hint knows nothing of the icon and label laid into it: without this a
    // crowded header squeezes it down to a few letters.
    row->setSizeConstraint(QLayout::SetMinimumSize);
    row->setContentsMargins(14, 6, 16, 6);
    row->setSpacing(8);
    if (loading) {
        auto *spinner = new BrenmoSpinner(16, 2, Qt::white, button);
        spinner->setObjectName(QStringLiteral("open_shift_spinner"));
        spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(spinner);
    } else {
        row->addWidget(iconLabel(AppIcon::playArrow, Qt::white, 18, button));
    }
    const QString text = loading ? QStringLiteral("Consultando…") : QStringLiteral("Abrir turno");
    auto *label = new QLabel(text, button);
    label->setObjectName(QStringLiteral("open_shift_label"));
    label->setStyleSheet(QStringLiteral("color: white; font-weight: 600; font-size: 14px;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    // The visible text belongs to a child label, so the button has no text of its own for
    // assistive tools to read.
    button->setAccessibleName(text);
    // While disabled the button sends no click, so onOpen cannot run a second time during loading.
    button->setEnabled(!loading);
    // An empty std::function throws when called, so a caller may pass none and the click then does
    // nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onOpen = std::move(onOpen)] {
        if (onOpen) onOpen();
    });
    return button;
}

QWidget *openShiftPill() {
    auto *pill = new QFrame;
    pill->setObjectName(QStringLiteral("shift_open_pill"));
    // The rule names the object instead of the class: QLabel derives from QFrame, so a QFrame rule
    // would also give the icon and the text their own tinted background.
    pill->setStyleSheet(QStringLiteral("#shift_open_pill { background: rgba(34, 160, 107, 0.12); border-radius: 14px; }"));
    auto *row = new QHBoxLayout(pill);
    row->setContentsMargins(10, 5, 12, 5);
    row->setSpacing(6);
    row->addWidget(iconLabel(AppIcon::checkCircleFilled, QColor::fromRgba(AppTheme::kSuccess), 16, pill));
    auto *label = new QLabel(QStringLiteral("Turno abierto"), pill);
    label->setObjectName(QStringLiteral("shift_open_label"));
    label->setStyleSheet(QStringLiteral("color: #22A06B; font-weight: 600; font-size: 13px;"));
    row->addWidget(label);
    return pill;
}

}  // namespace

QList<QWidget *> shiftHeaderActions(const std::optional<Shift> &shift, bool loading, std::function<void()> onClose,
                                    std::function<void()> onOpen, AuthBloc *auth) {
    // The shift is tested before its status is read. One that exists but is not open counts as
    // none and gets the same button.
    if (!shift || shift->status != ShiftStatus::open) return {openButton(loading, std::move(onOpen))};

    // Pill and button share one parent, so the list holds a single widget in this case too.
    auto *group = new QWidget;
    group->setObjectName(QStringLiteral("open_shift_actions"));
    auto *row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(openShiftPill());
    auto *close = new QPushButton(QStringLiteral("Cerrar turno"));
    close->setObjectName(QStringLiteral("close_shift_button"));
    close->setCursor(Qt::PointingHandCursor);
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("QPushButton { color: #0F766E; font-weight: 600; border: none; padding: 6px 8px; }"
                                        "QPushButton:focus { text-decoration: underline; }"));
    QObject::connect(close, &QPushButton::clicked, close, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    // Only the button is guarded: a user without the permission still sees that a shift is open.
    // The lookup result is dereferenced directly, so "shift.close" has to remain a known
    // permission code.
    row->addWidget(new PermissionGuard(auth, *Permissions::byCode(QStringLiteral("shift.close")), close));
    return {group};
}
