#pragma once
#include "core/permissions/permission_def.h"

#include <QPointer>
#include <QWidget>

class AuthBloc;

// Shows `child` only to a signed-in user who holds `permission`; otherwise `fallback`, or
// nothing at all (no size) without one. Follows the authentication state of `authBloc`.
class PermissionGuard : public QWidget {
    Q_OBJECT
public:
    PermissionGuard(AuthBloc *authBloc, PermissionDef permission, QWidget *child, QWidget *fallback = nullptr,
                    QWidget *parent = nullptr);

    bool isGranted() const { return m_granted; }

private:
    void applyState();

    QPointer<AuthBloc> m_authBloc;
    PermissionDef m_permission;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_fallback;
    bool m_granted = false;
    bool m_applied = false;
};
