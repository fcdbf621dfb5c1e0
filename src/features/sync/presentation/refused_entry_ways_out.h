#pragma once
// A record the back office refused for good, as the sales drawer and the sync screen show it: what
// it was, when, and the server's reason, with its ways out. «Descartar» says first what is lost; a
// product count may instead go onto its store's open reconciliation, asked first as well. Both
// places ask the same questions and make the same engine calls.
#include "core/sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QBoxLayout;
class QPushButton;
class QWidget;

enum class RefusedWayOut { discard, carry };

// "El servidor rechazó retiro de caja de 20,00 $ (04/03/2026 10:15): <reason>."
QString refusedEntryText(const RefusedSyncEntry &entry);

// The entry's line and the buttons of the ways out it has (none for one the till cannot settle),
// added to `layout`; a press calls `act` with its way. Returns the buttons in order.
QList<QPushButton *> addRefusedEntryLine(QWidget *parent, QBoxLayout *layout, const RefusedSyncEntry &entry,
                                         std::function<void(RefusedWayOut)> act);

// Asks the cashier before the way out: what discarding loses, or where the count goes.
bool askRefusedWayOut(QWidget *parent, const RefusedSyncEntry &entry, RefusedWayOut way);
// The engine's call for the way out; throws its refusal.
QCoro::Task<> takeRefusedWayOut(std::shared_ptr<SyncEngine> engine, RefusedSyncEntry entry, RefusedWayOut way);
// What is said once it went.
QString refusedWayOutDone(const RefusedSyncEntry &entry, RefusedWayOut way);
