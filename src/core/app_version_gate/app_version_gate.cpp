/*
 * Creates the one gate at the first call and returns that same object afterwards.
 */
#include "core/app_version_gate/app_version_gate.h"

AppVersionGate &AppVersionGate::instance() {
    static AppVersionGate gate;
    return gate;
}
