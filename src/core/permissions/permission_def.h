#pragma once
#include <QString>

// One permission the back office can grant. `id` is what the user profile carries, `code` is how
// the code asks for it, `label` is how people read it.
struct PermissionDef {
    int id = 0;
    QString code;
    QString label;

    bool operator==(const PermissionDef &) const = default;
};
