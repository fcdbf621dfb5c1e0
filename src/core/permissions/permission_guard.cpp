/*
 * Switches between two widgets by one permission: the constructor lays both out, then applyState()
 * runs once and again at each stateChanged of the source's notifier.
 */
#include "core/permissions/permission_guard.h"

#include <QVBoxLayout>

PermissionGuard::PermissionGuard(PermissionSource *source, PermissionDef permission, QWidget *child, QWidget *fallback,
                                 QWidget *parent)
    : QWidget(parent),
      m_source(source),
      m_notifier(source ? source->permissionNotifier() : nullptr),
      m_permission(std::move(permission)),
      m_child(child),
      m_fallback(fallback) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout reparents the widgets to the guard before applyState() makes one visible.
    if (m_child) layout->addWidget(m_child);
    if (m_fallback) layout->addWidget(m_fallback);
    if (m_notifier) connect(m_notifier, &StateHolderBase::stateChanged, this, &PermissionGuard::applyState);
    applyState();
}

void PermissionGuard::applyState() {
    // The notifier is tested first because m_source is a raw pointer that may outlive its object;
    // a null or destroyed source means denied.
    const bool granted = m_notifier && m_source->holdsPermissionId(m_permission.id);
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
