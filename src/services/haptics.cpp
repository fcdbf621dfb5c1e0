/*
 * Passes each feedback request on as its Kind to one process-wide listener, and drops it when none
 * is set.
 */
#include "services/haptics.h"

namespace {
Haptics::Listener &listener() {
    static Haptics::Listener instance;
    return instance;
}
void notify(Haptics::Kind kind) {
    // Calling an empty std::function would throw, so the silent default needs this test.
    if (listener()) listener()(kind);
}
}  // namespace

void Haptics::lightImpact() { notify(Kind::lightImpact); }
void Haptics::mediumImpact() { notify(Kind::mediumImpact); }
void Haptics::heavyImpact() { notify(Kind::heavyImpact); }
void Haptics::selectionClick() { notify(Kind::selectionClick); }
void Haptics::setListener(Listener value) { listener() = std::move(value); }
