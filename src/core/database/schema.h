#pragma once
// The tenant database's layout at version 33 and the steps that bring older files up to it.
// Both run inside the opening's exclusive transaction.
#include "core/database/db.h"

namespace schema {
// Every table and index of a new file.
void createAll(Db &db);
// Runs the upgrade blocks after oldVersion (1..32) up to 33, in order.
void upgradeFrom(Db &db, int oldVersion);
}  // namespace schema
