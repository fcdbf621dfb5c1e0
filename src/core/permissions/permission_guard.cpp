#include "core/permissions/permission_guard.h"

#include "features/auth/presentation/auth_bloc.h"

#include <QVBoxLayout>

PermissionGuard::PermissionGuard(AuthBloc *authBloc, PermissionDef permission, QWidget *child, QWidget *fallback,
                                 QWidget *parent)
    : QWidget(parent), m_authBloc(authBloc), m_permission(std::move(permission)), m_child(child), m_fallback(fallback) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child) layout->addWidget(m_child);
    if (m_fallback) layout->addWidget(m_fallback);
    if (m_authBloc) connect(m_authBloc, &StateHolderBase::stateChanged, this, &PermissionGuard::applyState);
    applyState();
}

void PermissionGuard::applyState() {
    bool granted = false;
    if (m_authBloc) {
        if (const auto *signedIn = m_authBloc->state().as<Authenticated>()) {
            granted = signedIn->user.hasPermissionId(m_permission.id);
        }
    }
    // Only a change of the answer touches the children.
    if (m_applied && granted == m_granted) return;
    m_applied = true;
    m_granted = granted;
    if (m_child) m_child->setVisible(granted);
    if (m_fallback) m_fallback->setVisible(!granted);
    const bool empty = !granted && !m_fallback;
    setSizePolicy(empty ? QSizePolicy::Ignored : QSizePolicy::Preferred, empty ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    setMaximumSize(empty ? QSize(0, 0) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}
