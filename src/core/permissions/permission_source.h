#pragma once
class StateHolderBase;

// What the screen kit needs to know about the signed-in person's permissions, without knowing
// who holds the sign-in: whether a permission is held now, and which state holder announces
// (through `stateChanged`) that the answer may have changed.
class PermissionSource {
public:
    // False whenever nobody is signed in.
    virtual bool holdsPermissionId(int permissionId) const = 0;
    // The holder whose `stateChanged` follows every change of the answers above; it lives exactly
    // as long as this source.
    virtual StateHolderBase *permissionNotifier() = 0;

protected:
    ~PermissionSource() = default;
};
