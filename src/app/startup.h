#pragma once
#include <QCoro/QCoroTask>

// The start-up steps between the SQLite check and the first frame: fill the registry, wait for
// the first connectivity probe (a failed probe counts as offline), start the sync engine without
// waiting for it, and build the light data pull.
QCoro::Task<> startServices();
