#pragma once
#include "core/async/state_holder.h"
#include "core/permissions/permission_def.h"
#include "core/permissions/permission_source.h"

#include <QPointer>
#include <QWidget>

// Shows `child` only to a signed-in user who holds `permission`; otherwise `fallback`, or
// nothing at all (no size) without one. Follows every change `source` announces.
class PermissionGuard : public QWidget {
    Q_OBJECT
public:
    PermissionGuard(PermissionSource *source, PermissionDef permission, QWidget *child, QWidget *fallback = nullptr,
                    QWidget *parent = nullptr);

    bool isGranted() const { return m_granted; }

private:
    void applyState();

    PermissionSource *m_source = nullptr;
    // Guards `m_source`: the notifier is the source's own lifetime.
    QPointer<StateHolderBase> m_notifier;
    PermissionDef m_permission;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_fallback;
    bool m_granted = false;
    bool m_applied = false;
};
