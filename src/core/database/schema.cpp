#include "core/database/schema.h"

namespace schema {
// TODO: the full version-29 layout; only the table the first callers need is here yet.
void createAll(Db &db) {
    db.execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS settings_cache (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL)"));
}

// TODO: the upgrade blocks from version 1.
void upgradeFrom(Db &, int) {}
}  // namespace schema
