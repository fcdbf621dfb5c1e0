#pragma once
#include "core/permissions/permission_def.h"

#include <optional>
#include <vector>

// The catalogue of every permission the client knows, in the back office's order.
class Permissions {
public:
    // Id of the administrator permission: it passes every permission test, known code or not.
    static constexpr int kAdminId = 1;

    static const std::vector<PermissionDef> &all();
    // The definition with that code, or none for a code the catalogue does not list.
    static std::optional<PermissionDef> byCode(const QString &code);
};
