/*
 * Wraps one SQLite connection for the server: compiles and steps statements, turns SQLite error
 * codes into DbError, guards transactions and brings the database's tables up to date. Calls go
 * from Db to a Stmt, which is bound, stepped and finalized when it goes out of scope, so the Db
 * must outlive its statements. The connection also counts its own commits, and that counter
 * together with dataVersion tells Db::count when its kept totals are stale. createSchema runs over
 * the same Db and has to come before queries that rely on the newer columns.
 */
#include "db.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace backoffice {

// Compiles the first statement in `sql`; with no tail pointer passed, text after that statement is
// ignored. The connection is kept to fetch error messages in step, so it must still be open then.
Stmt::Stmt(sqlite3 *db, std::string_view sql) : m_db(db) {
    // The length is passed because a string_view need not end in a NUL. When compiling fails
    // SQLite leaves m_stmt null, so throwing here leaks nothing even though the destructor will
    // not run.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
        throw DbError(std::string("SQL: ") + sqlite3_errmsg(db));
}

// Finalizing also ends a read that was not stepped to its end. scalarI64 and its siblings rely on
// this: they take one row and return, and a SELECT left open could block a later DROP TABLE or
// keep the connection from closing. A moved-from Stmt holds null and is skipped.
Stmt::~Stmt() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

// Takes over the handle and empties the source, so exactly one of the two finalizes it. Db::query
// needs this to hand back a local Stmt with its arguments already bound.
Stmt::Stmt(Stmt &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }

// Parameter indexes start at 1, as bindAll counts them, whereas the column indexes of the readers
// below start at 0. A parameter that is never bound reads as NULL.
void Stmt::bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
void Stmt::bind(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }
void Stmt::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Without the copy, a Stmt
    // returned by Db::query could be stepped after a temporary string given as an argument was
    // gone. A view with a null data pointer binds SQL NULL, while an empty string that has a
    // pointer binds ''.
    sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}
void Stmt::bind(int index, Null) { sqlite3_bind_null(m_stmt, index); }

// Has three outcomes: true with a row ready to read, false at the end, DbError for any other code,
// including a lock still held when the busy timeout runs out. The message is read from the
// connection, so it is built at once, before another call can replace it.
bool Stmt::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(std::string("SQL: ") + sqlite3_errmsg(m_db));
}

// Steps to the end and drops any rows on the way. A plain INSERT finishes on the first step; one
// with RETURNING yields rows first, and stopping at the first of them would leave the statement
// open.
void Stmt::run() {
    while (step()) {
    }
}

bool Stmt::isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
// SQL NULL reads as 0 here and as 0.0 in dbl, so a nullable column needs optI64 or optDbl to tell
// a missing value from a real zero.
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(m_stmt, col); }
double Stmt::dbl(int col) const { return sqlite3_column_double(m_stmt, col); }
// NULL becomes an empty string; optStr keeps the two apart.
std::string Stmt::str(int col) const {
    const auto *text = sqlite3_column_text(m_stmt, col);
    if (!text) return {};
    // The byte count is asked for after sqlite3_column_text, because that call may convert the
    // value and the count must describe the converted UTF-8 text. Using the count rather than the
    // terminator also keeps embedded NULs. The copy is needed since the next step or finalize
    // frees SQLite's buffer.
    return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)));
}
std::optional<int64_t> Stmt::optI64(int col) const {
    // The type is tested before the value is read, because reading a column as another type can
    // convert it and make a later type query unreliable.
    if (isNull(col)) return std::nullopt;
    return i64(col);
}
std::optional<double> Stmt::optDbl(int col) const {
    if (isNull(col)) return std::nullopt;
    return dbl(col);
}
std::optional<std::string> Stmt::optStr(int col) const {
    if (isNull(col)) return std::nullopt;
    return str(col);
}

Db::Db(const std::string &path) {
    // FULLMUTEX serializes single SQLite calls between threads. It does not hold a sequence
    // together, such as an insert followed by lastId, or the statements between BEGIN and COMMIT.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed. The text is copied first because closing frees it; the handle is null only when
        // SQLite could not allocate one, and closing null does nothing.
        std::string msg = m_db ? sqlite3_errmsg(m_db) : "open failed";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError("no se pudo abrir la base de datos: " + msg);
    }
    // Waits up to 5000 ms for a lock held by another connection before a call gives up with a busy
    // error.
    sqlite3_busy_timeout(m_db, 5000);
    // The hook keeps the raw `this`, so the Db must stay at one address for as long as the
    // connection is open; its deleted copy operations see to that.
    sqlite3_commit_hook(
        m_db,
        [](void *self) {
            // data_version stays the same for commits made here, so this counter covers them. Say
            // counts were kept at version 3 with 12 own commits: a local insert makes it 13 while
            // the version is still 3, and the next count outside a transaction sees the difference
            // and clears them.
            ++static_cast<Db *>(self)->m_ownCommits;
            // Zero lets the commit go on; any other value would turn it into a rollback.
            return 0;
        },
        this);
    // With write-ahead logging, readers on other connections can go on while one connection
    // writes. The mode is stored in the database file itself.
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode this syncs at checkpoints rather than at each commit: a power cut may lose the
    // latest commits but does not corrupt the file.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
}

Db::~Db() {
    // sqlite3_close refuses while a statement is still unfinalized, so any Stmt made from this Db
    // must be gone by now.
    if (m_db) sqlite3_close(m_db);
}

// Runs one or more statements separated by semicolons, dropping their rows, and stops at the first
// that fails. Outside a transaction the statements before the failure stay applied. There are no
// bound parameters here, so values belong in query, run or insert.
void Db::exec(const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before sqlite3_free releases it.
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw DbError("SQL: " + msg);
    }
}

void Db::keyPart(std::string &key, double value) {
    // Enough digits to tell any two doubles apart.
    char text[32];
    // Seventeen significant digits bring a double back exactly: 0.1 gives 0.10000000000000001. The
    // longest finite result, such as -1.7976931348623157e+308, has 24 characters and fits the
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "%.17g", value);
    // The tag keeps types apart: the double 1 adds d1 and the integer 1 adds i1, so they never
    // share a kept count.
    key += '\x1f' + std::string("d") + text;
}

// countKeyed calls this for each count outside a transaction and compares the result with the
// version its kept totals were taken at. Only a change between two readings on this same
// connection means anything; the number itself does not.
int64_t Db::dataVersion() {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK)
        throw DbError(std::string("SQL: ") + sqlite3_errmsg(m_db));
    const int rc = sqlite3_step(st);
    // The value is read before finalizing, which ends access to the row. The -1 never reaches the
    // caller, since the check below throws when there was no row.
    const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) throw DbError(std::string("SQL: ") + sqlite3_errmsg(m_db));
    return version;
}

// Belongs to the connection, not to a statement, so read it straight after the insert. An INSERT
// that added no row, such as an ignored duplicate, leaves the earlier id in place.
int64_t Db::lastId() const { return sqlite3_last_insert_rowid(m_db); }
// Counts rows changed directly by the latest INSERT, UPDATE or DELETE, without those changed by
// triggers: taking one product off sale gives 1, although products_off_sale_at updates the row
// again. A SELECT in between does not reset it.
int Db::changes() const { return sqlite3_changes(m_db); }

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// halfway through, when a read has to become a write. SQLite does not nest BEGIN: a second
// Transaction on the same Db throws from this constructor, and as its destructor then never runs,
// the outer one is not rolled back.
Transaction::Transaction(Db &db) : m_db(db) { m_db.exec("BEGIN IMMEDIATE"); }
Transaction::~Transaction() {
    if (!m_done) {
        // A destructor that throws ends the program, and this one often runs while another
        // exception is unwinding. ROLLBACK can fail harmlessly when SQLite has already rolled back
        // by itself after a serious error.
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}
void Transaction::commit() {
    m_db.exec("COMMIT");
    // Set only once COMMIT has succeeded. If it throws, the flag stays false and the destructor
    // rolls the transaction back.
    m_done = true;
}

// Each step looks at what is already there, so running it again changes nothing. The order
// matters: the outdated idempotency table goes before the script recreates it, and added columns
// come before the index that uses them. The triggers at the end fire only when the flag crosses
// zero, so saving a product with an unchanged is_for_sale keeps its off_sale_at. Their own update
// touches another column and does not fire them again.
void createSchema(Db &db) {
    // Records of databases made before the table kept who sent a key lack the user column the
    // table below needs, so they go.
    if (db.scalarI64("SELECT 1 FROM sqlite_master WHERE name='idempotency_records'") &&
        !db.scalarI64("SELECT 1 FROM pragma_table_info('idempotency_records') WHERE name='user_id'"))
        db.exec("DROP TABLE idempotency_records");
    // IF NOT EXISTS leaves an existing table exactly as it is, so a column added to this script
    // alone never reaches older databases; it also needs an ALTER TABLE step below. An index over
    // such a column must wait until after that step. The partial unique index shifts_one_open lets
    // a location have many closed shifts but only one with status 'open', and makes the insert of
    // a second fail.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS server_config (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS organizations (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  legal_name TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS roles (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL
  REFERENCES organizations(id), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS role_permissions (role_id INTEGER NOT NULL REFERENCES roles(id),
  permission_id INTEGER NOT NULL, PRIMARY KEY (role_id, permission_id));
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL
  REFERENCES organizations(id), email TEXT NOT NULL COLLATE NOCASE UNIQUE, full_name TEXT NOT NULL,
  password_hash TEXT NOT NULL, password_salt TEXT NOT NULL, password_iterations INTEGER NOT NULL,
  role_id INTEGER REFERENCES roles(id), is_active INTEGER NOT NULL DEFAULT 1, last_login_at TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
  refresh_token_hash TEXT NOT NULL, previous_refresh_hash TEXT, rotated_at INTEGER, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, revoked_at INTEGER, till_id TEXT);
CREATE INDEX IF NOT EXISTS sessions_refresh ON sessions(refresh_token_hash);
CREATE TABLE IF NOT EXISTS retired_refresh_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL
  REFERENCES sessions(id), retired_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sign_in_failures (email TEXT PRIMARY KEY, failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS locations (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL
  REFERENCES organizations(id), name TEXT NOT NULL, address TEXT, phone TEXT, latitude REAL, longitude REAL,
  photo_file TEXT, business_category_id INTEGER, offers_delivery INTEGER NOT NULL DEFAULT 0,
  offers_pickup INTEGER NOT NULL DEFAULT 1, business_hours_json TEXT, is_active INTEGER NOT NULL DEFAULT 1,
  deactivated_at TEXT);
CREATE TABLE IF NOT EXISTS categories (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS products (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL
  REFERENCES organizations(id), name TEXT NOT NULL, sku TEXT, barcode TEXT, description TEXT, price REAL,
  cost REAL, category_id INTEGER REFERENCES categories(id), image_url TEXT, is_available INTEGER NOT NULL DEFAULT 1,
  is_for_sale INTEGER NOT NULL DEFAULT 1, tipo TEXT, unit_of_measure TEXT, production_location_id INTEGER,
  tracks_inventory INTEGER, minimum_stock REAL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  off_sale_at TEXT);
CREATE INDEX IF NOT EXISTS products_org ON products(organization_id, id);
CREATE TABLE IF NOT EXISTS product_offer_locations (product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER NOT NULL, PRIMARY KEY (product_id, location_id));
CREATE TABLE IF NOT EXISTS contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  name TEXT NOT NULL, email TEXT, phone TEXT, type TEXT, is_active INTEGER NOT NULL DEFAULT 1,
  is_customer INTEGER NOT NULL DEFAULT 0, is_supplier INTEGER NOT NULL DEFAULT 0, lead_status TEXT,
  lead_converted_at TEXT);
CREATE TABLE IF NOT EXISTS currencies (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  name TEXT NOT NULL, code TEXT NOT NULL, symbol TEXT NOT NULL, decimals INTEGER NOT NULL DEFAULT 2,
  exchange_rate REAL, is_base INTEGER NOT NULL DEFAULT 0, is_default INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS currency_denominations (id INTEGER PRIMARY KEY AUTOINCREMENT,
  currency_id INTEGER NOT NULL REFERENCES currencies(id), value REAL NOT NULL, sort_order INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS product_conversion_links (id INTEGER PRIMARY KEY AUTOINCREMENT,
  organization_id INTEGER NOT NULL, from_product_id INTEGER NOT NULL, from_quantity REAL NOT NULL,
  to_product_id INTEGER NOT NULL, to_quantity REAL NOT NULL, is_bidirectional INTEGER NOT NULL DEFAULT 0,
  auto_apply_on_sale INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL,
  modified_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS payment_methods (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  name TEXT NOT NULL, instrument_reference TEXT, linked_currency_id INTEGER, linked_exchange_rate REAL,
  sort_order INTEGER NOT NULL DEFAULT 0, surcharge_percentage REAL NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL, modified_at TEXT NOT NULL, deleted_at TEXT);
CREATE TABLE IF NOT EXISTS payment_method_locations (payment_method_id INTEGER NOT NULL REFERENCES payment_methods(id),
  location_id INTEGER NOT NULL, PRIMARY KEY (payment_method_id, location_id));
CREATE TABLE IF NOT EXISTS settings (organization_id INTEGER NOT NULL, group_name TEXT NOT NULL, key TEXT NOT NULL,
  value_json TEXT NOT NULL, PRIMARY KEY (organization_id, group_name, key));
CREATE TABLE IF NOT EXISTS subscriptions (organization_id INTEGER PRIMARY KEY, plan_name TEXT NOT NULL,
  status TEXT NOT NULL, start_date TEXT, end_date TEXT, limits_json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS inventory_items (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL REFERENCES products(id), location_id INTEGER NOT NULL REFERENCES locations(id),
  current_stock REAL NOT NULL DEFAULT 0, minimum_stock REAL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  UNIQUE (product_id, location_id));
CREATE INDEX IF NOT EXISTS inventory_items_org ON inventory_items(organization_id, updated_at);
CREATE TABLE IF NOT EXISTS inventory_lots (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL, location_id INTEGER NOT NULL, received_at TEXT NOT NULL, original_quantity REAL NOT NULL,
  remaining_quantity REAL NOT NULL, unit_cost REAL NOT NULL DEFAULT 0, additional_lot_costs REAL NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1, notes TEXT, source_movement_id INTEGER, created_at TEXT NOT NULL,
  modified_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS inventory_lots_pl ON inventory_lots(product_id, location_id, is_active);
CREATE INDEX IF NOT EXISTS inventory_lots_open ON inventory_lots(organization_id, received_at)
  WHERE is_active=1 AND remaining_quantity > 0;
CREATE INDEX IF NOT EXISTS inventory_lots_open_store ON inventory_lots(organization_id, location_id, received_at)
  WHERE is_active=1 AND remaining_quantity > 0;
CREATE TABLE IF NOT EXISTS inventory_movements (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL, location_id INTEGER NOT NULL, type TEXT NOT NULL, reason TEXT NOT NULL,
  quantity REAL NOT NULL, previous_stock REAL NOT NULL, new_stock REAL NOT NULL, reference_document TEXT,
  supplier_contact_id INTEGER, user_id INTEGER, shift_id INTEGER, created_at TEXT NOT NULL, occurred_at TEXT);
CREATE INDEX IF NOT EXISTS inventory_movements_org ON inventory_movements(organization_id, created_at);
CREATE INDEX IF NOT EXISTS inventory_movements_store ON inventory_movements(organization_id, location_id, created_at);
CREATE TABLE IF NOT EXISTS inventory_conversions (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  location_id INTEGER NOT NULL, link_id INTEGER, from_product_id INTEGER NOT NULL, from_quantity REAL NOT NULL,
  to_product_id INTEGER NOT NULL, to_quantity REAL NOT NULL, triggered_by TEXT NOT NULL, user_id INTEGER,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS shifts (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  location_id INTEGER NOT NULL, opened_by_user_id INTEGER NOT NULL, opened_at TEXT NOT NULL, opening_cash REAL NOT NULL,
  closed_by_user_id INTEGER, closed_at TEXT, actual_cash REAL, status TEXT NOT NULL, notes TEXT,
  total_sales REAL NOT NULL DEFAULT 0, total_returns REAL NOT NULL DEFAULT 0, total_outflows REAL NOT NULL DEFAULT 0,
  expected_cash REAL NOT NULL DEFAULT 0, difference REAL, daily_summary_id INTEGER, updated_at TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS shifts_one_open ON shifts(location_id) WHERE status = 'open';
CREATE TABLE IF NOT EXISTS shift_declared_non_cash (shift_id INTEGER NOT NULL REFERENCES shifts(id),
  payment_method_id INTEGER NOT NULL, amount REAL NOT NULL);
CREATE TABLE IF NOT EXISTS folio_sequences (organization_id INTEGER PRIMARY KEY, next_value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sale_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  folio TEXT NOT NULL, location_id INTEGER NOT NULL, contact_id INTEGER, notes TEXT, status TEXT NOT NULL,
  subtotal REAL NOT NULL, discount_amount REAL NOT NULL, total REAL NOT NULL, user_id INTEGER NOT NULL,
  shift_id INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, confirmed_at TEXT, cancelled_at TEXT,
  UNIQUE (organization_id, folio));
CREATE INDEX IF NOT EXISTS sale_orders_upd ON sale_orders(organization_id, updated_at);
CREATE INDEX IF NOT EXISTS sale_orders_created ON sale_orders(organization_id, created_at);
CREATE TABLE IF NOT EXISTS sale_order_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_order_id INTEGER NOT NULL REFERENCES sale_orders(id), product_id INTEGER NOT NULL, product_name TEXT NOT NULL,
  quantity INTEGER NOT NULL, unit_price REAL NOT NULL, discount REAL NOT NULL, subtotal REAL NOT NULL,
  returned_quantity INTEGER NOT NULL DEFAULT 0, unit_cost_out REAL);
CREATE INDEX IF NOT EXISTS sale_order_items_sale ON sale_order_items(sale_order_id);
CREATE TABLE IF NOT EXISTS sale_order_payments (id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_order_id INTEGER NOT NULL REFERENCES sale_orders(id), payment_method_id INTEGER NOT NULL, amount REAL NOT NULL,
  base_amount REAL NOT NULL, reference TEXT, currency_id INTEGER, amount_foreign REAL, exchange_rate_snapshot REAL,
  tender_json TEXT, change_json TEXT);
CREATE INDEX IF NOT EXISTS sale_order_payments_sale ON sale_order_payments(sale_order_id);
CREATE TABLE IF NOT EXISTS sale_returns (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  sale_order_id INTEGER NOT NULL REFERENCES sale_orders(id), location_id INTEGER NOT NULL, reason TEXT, notes TEXT,
  total_amount REAL NOT NULL, status TEXT NOT NULL, user_id INTEGER NOT NULL, shift_id INTEGER,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, client_reference TEXT);
CREATE INDEX IF NOT EXISTS sale_returns_created ON sale_returns(organization_id, created_at);
CREATE INDEX IF NOT EXISTS sale_returns_upd ON sale_returns(organization_id, updated_at);
CREATE TABLE IF NOT EXISTS sale_return_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_return_id INTEGER NOT NULL REFERENCES sale_returns(id), sale_order_item_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL, quantity INTEGER NOT NULL, unit_price REAL NOT NULL, line_total REAL NOT NULL);
CREATE TABLE IF NOT EXISTS cash_outflows (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  location_id INTEGER, date TEXT NOT NULL, amount REAL NOT NULL, notes TEXT, user_id INTEGER NOT NULL,
  shift_id INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, deleted_at TEXT, client_reference TEXT);
CREATE TABLE IF NOT EXISTS daily_summaries (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  location_id INTEGER NOT NULL, date TEXT NOT NULL, period_start TEXT NOT NULL, closed_at TEXT,
  opening_cash REAL NOT NULL DEFAULT 0, actual_cash REAL NOT NULL DEFAULT 0, expected_cash REAL NOT NULL DEFAULT 0,
  difference REAL NOT NULL DEFAULT 0, total_sales REAL NOT NULL DEFAULT 0, total_returns REAL NOT NULL DEFAULT 0,
  total_outflows REAL NOT NULL DEFAULT 0, status TEXT NOT NULL, is_closed INTEGER NOT NULL DEFAULT 0, notes TEXT,
  has_negative_stock_alert INTEGER NOT NULL DEFAULT 0, shift_id INTEGER, pc_surplus_valued REAL,
  pc_shortage_valued REAL, pc_net_valued REAL, cash_set_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS physical_counts (id INTEGER PRIMARY KEY AUTOINCREMENT,
  daily_summary_id INTEGER NOT NULL REFERENCES daily_summaries(id), status TEXT NOT NULL, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS physical_count_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
  count_id INTEGER NOT NULL REFERENCES physical_counts(id), product_id INTEGER NOT NULL, product_name TEXT NOT NULL,
  expected_quantity REAL NOT NULL, counted_quantity REAL, unit_price REAL NOT NULL DEFAULT 0, counted_at TEXT);
CREATE TABLE IF NOT EXISTS idempotency_records (organization_id INTEGER NOT NULL, user_id INTEGER NOT NULL,
  idem_key TEXT NOT NULL, method TEXT NOT NULL, path TEXT NOT NULL, query TEXT NOT NULL DEFAULT '',
  body_sha256 TEXT NOT NULL, status INTEGER NOT NULL, content_type TEXT NOT NULL, response_body TEXT NOT NULL,
  created_at TEXT NOT NULL, PRIMARY KEY (organization_id, user_id, idem_key));
)SQL");
    // A data folder made before returns, sales and withdrawals kept the till's own reference for
    // them gains the column.
    for (const char *table : {"sale_returns", "sale_orders", "cash_outflows"})
        if (!db.scalarI64(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name='client_reference'"))
            db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN client_reference TEXT");
    // Data folders made before a sold line remembered the cost its units left the shelf with.
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('sale_order_items') WHERE name='unit_cost_out'"))
        db.exec("ALTER TABLE sale_order_items ADD COLUMN unit_cost_out REAL");
    // Data folders made before a draft remembered when its counted cash was set.
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('daily_summaries') WHERE name='cash_set_at'"))
        db.exec("ALTER TABLE daily_summaries ADD COLUMN cash_set_at TEXT");
    // Data folders made before a sale remembered that its till named its shift (or none).
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('sale_orders') WHERE name='shift_named'"))
        db.exec("ALTER TABLE sale_orders ADD COLUMN shift_named INTEGER NOT NULL DEFAULT 0");
    // Data folders made before the server kept when a product was taken off sale or a store
    // deactivated, and when a stock movement happened on the shelf (a till's record sent later).
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('products') WHERE name='off_sale_at'"))
        db.exec("ALTER TABLE products ADD COLUMN off_sale_at TEXT");
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('locations') WHERE name='deactivated_at'"))
        db.exec("ALTER TABLE locations ADD COLUMN deactivated_at TEXT");
    // Rows stored earlier get NULL, matching a StockChange without occurredAt, whose moment is the
    // booking's own time.
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('inventory_movements') WHERE name='occurred_at'"))
        db.exec("ALTER TABLE inventory_movements ADD COLUMN occurred_at TEXT");
    // Data folders made before a session knew its till, and a record kept who sent it beside who
    // made it.
    for (const auto &[table, column] : std::initializer_list<std::pair<const char *, const char *>>{
             {"sessions", "till_id TEXT"},
             {"sale_orders", "sent_by_user_id INTEGER"},
             {"sale_returns", "sent_by_user_id INTEGER"},
             {"cash_outflows", "sent_by_user_id INTEGER"},
             {"shifts", "opened_sent_by_user_id INTEGER"},
             {"shifts", "closed_sent_by_user_id INTEGER"}}) {
        // Cuts the name out of the definition at its first space: in "till_id TEXT" the space is
        // at position 7, which leaves "till_id". The test needs the bare name, the ALTER the whole
        // definition.
        const std::string name = std::string(column).substr(0, std::string(column).find(' '));
        // Table names and column definitions cannot be bound as parameters, so they are joined
        // into the SQL; they come only from the constants listed above. A new entry must allow
        // NULL or carry a default, or SQLite refuses to add it to a table.
        if (!db.scalarI64(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name='" + name + "'"))
            db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column);
    }
    // Kept out of the script above because an older sessions table gets till_id only in the loop
    // just before, and indexing it earlier would fail. The column order suits finding one user's
    // sessions on one till up to a given time.
    db.exec("CREATE INDEX IF NOT EXISTS sessions_till ON sessions(till_id, user_id, created_at)");
    // Data folders made before a count line kept the moment it was counted.
    if (!db.scalarI64("SELECT 1 FROM pragma_table_info('physical_count_items') WHERE name='counted_at'"))
        db.exec("ALTER TABLE physical_count_items ADD COLUMN counted_at TEXT");
    // What reached a shift or a day window after it was closed, and when.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS late_bookings (id INTEGER PRIMARY KEY AUTOINCREMENT, organization_id INTEGER NOT NULL,
  window_kind TEXT NOT NULL, window_id INTEGER NOT NULL, record_kind TEXT NOT NULL, record_id INTEGER NOT NULL,
  amount REAL NOT NULL, recorded_at TEXT NOT NULL, arrived_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS late_bookings_window ON late_bookings (window_kind, window_id);
)SQL");
    // When a product leaves sale or a store closes, however it is changed: a record a till made
    // before that moment, sent later, is still taken (the money was taken at the counter). Back on
    // sale, or open again, the moment is forgotten.
    db.exec(R"SQL(
CREATE TRIGGER IF NOT EXISTS products_off_sale_at AFTER UPDATE OF is_for_sale ON products
  WHEN (NEW.is_for_sale = 0) <> (OLD.is_for_sale = 0)
BEGIN
  UPDATE products SET off_sale_at = CASE WHEN NEW.is_for_sale = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS locations_deactivated_at AFTER UPDATE OF is_active ON locations
  WHEN (NEW.is_active = 0) <> (OLD.is_active = 0)
BEGIN
  UPDATE locations SET deactivated_at = CASE WHEN NEW.is_active = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END
    WHERE id = NEW.id;
END;
)SQL");
}

}  // namespace backoffice
