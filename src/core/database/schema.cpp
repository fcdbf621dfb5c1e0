/*
 * Builds the SQLite database at its version-36 layout, or brings an older file up to that layout.
 * Table and index names are looked up in two constant lists, turned into SQL text by the builder
 * functions and handed to Db to run. createAll walks both lists with plain CREATE statements, so
 * it suits a file holding none of these tables, while upgradeFrom runs a chain of blocks chosen by
 * the file's old version. Later blocks rely on earlier ones, because a column left out when a
 * table is created is added further down, so the order in which the blocks stand matters as well
 * as their numbers.
 */
#include "core/database/schema.h"

#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

// The version-36 layout is kept as data: the create step and the upgrade blocks that add a table
// (sometimes only its first columns, as the table stood at that version) build their statements
// from it, so a table is described once.
namespace {

// Both texts are pasted into the SQL without quoting, so a name has to be a plain identifier that
// SQLite accepts bare.
struct Column {
    const char *name;
    // Everything that follows the name in the column definition: type, key, default and check.
    // Where an upgrade block adds the same column, the declaration is written there a second time,
    // and the two have to agree or a new file and an upgraded one will differ.
    const char *decl;
};

// The order of the columns carries meaning: createTableSql can cut a table after its first N
// columns, so a column inserted near the front changes what such a cut keeps.
struct Table {
    const char *name;
    std::vector<Column> columns;
    // A table-level clause placed after the last column, or null for none. Only sale_lines sets
    // it; SQLite acts on its ON DELETE CASCADE only while foreign key enforcement is switched on
    // for the connection.
    const char *constraint = nullptr;
};

// The name must be unique in the whole database file, not just within its table, because SQLite
// keeps index names in one space.
struct Index {
    const char *name;
    const char *table;
    // The text between the parentheses, comma separated. Its order decides which searches the
    // index serves: "shift_id, user_id, created_at" helps a search by shift, or by shift and user,
    // but not one by user alone.
    const char *columns;
};

// Built on the first call and kept until the program ends, so references to its entries stay valid
// and can be handed out by table().
const std::vector<Table> &tables() {
    // createAll creates the tables in this order. A "TEXT PRIMARY KEY" without NOT NULL still lets
    // SQLite store a NULL key, which is why the two spellings below are not the same.
    // AUTOINCREMENT on sync_queue keeps the ids of deleted rows from being given out again.
    static const std::vector<Table> all = {
    {"products",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"sku", "TEXT"},
      {"barcode", "TEXT"},
      {"description", "TEXT"},
      {"price", "REAL"},
      {"cost", "REAL"},
      {"category_id", "TEXT"},
      {"category_name", "TEXT"},
      {"image_url", "TEXT"},
      {"image_local_path", "TEXT"},
      {"is_available", "INTEGER DEFAULT 1"},
      {"is_for_sale", "INTEGER DEFAULT 1"},
      {"tipo", "TEXT"},
      {"offer_location_ids", "TEXT"},
      {"production_location_id", "TEXT"},
      {"tracks_inventory", "INTEGER"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}},
    {"locations",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"address", "TEXT"},
      {"phone", "TEXT"},
      {"latitude", "REAL"},
      {"longitude", "REAL"},
      {"photo_url", "TEXT"},
      {"photo_local_path", "TEXT"},
      {"business_category_id", "TEXT"},
      {"organization_id", "TEXT"},
      {"offers_delivery", "INTEGER DEFAULT 0"},
      {"offers_pickup", "INTEGER DEFAULT 0"},
      {"business_hours", "TEXT"}}},
    {"contacts",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"email", "TEXT"},
      {"phone", "TEXT"},
      {"is_customer", "INTEGER DEFAULT 0"},
      {"is_supplier", "INTEGER DEFAULT 0"},
      {"lead_status", "TEXT"},
      {"lead_converted_at", "TEXT"}}},
    {"product_categories",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"description", "TEXT"},
      {"product_count", "INTEGER DEFAULT 0"},
      {"created_at", "TEXT"}}},
    {"suppliers",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"contact_name", "TEXT"},
      {"email", "TEXT"},
      {"phone", "TEXT"},
      {"address", "TEXT"},
      {"notes", "TEXT"},
      {"created_at", "TEXT"}}},
    {"inventory_items",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"product_id", "TEXT"},
      {"product_name", "TEXT"},
      {"product_image_url", "TEXT"},
      {"location_id", "TEXT"},
      {"location_name", "TEXT"},
      {"current_stock", "REAL DEFAULT 0"},
      {"minimum_stock", "REAL DEFAULT 0"},
      {"unit_of_measure", "TEXT"},
      {"display_whole_parent_units", "REAL"},
      {"display_open_bag_in_child_sale_units", "REAL"},
      {"display_open_bag_child_product_id", "TEXT"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}},
    {"leads",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"email", "TEXT"},
      {"phone", "TEXT"},
      {"status", "TEXT"},
      {"source", "TEXT"},
      {"notes", "TEXT"},
      {"assigned_user_id", "TEXT"},
      {"converted_to_contact_id", "TEXT"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}},
    {"promotions",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"product_id", "TEXT"},
      {"product_name", "TEXT"},
      {"promotion_type", "TEXT NOT NULL"},
      {"value", "REAL NOT NULL DEFAULT 0"},
      {"start_date", "TEXT"},
      {"end_date", "TEXT"},
      {"is_active", "INTEGER DEFAULT 1"},
      {"min_quantity", "INTEGER"},
      {"is_currently_valid", "INTEGER DEFAULT 0"},
      {"created_at", "TEXT"}}},
    {"inventory_movements",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"product_id", "TEXT"},
      {"product_name", "TEXT"},
      {"location_id", "TEXT"},
      {"location_name", "TEXT"},
      {"type", "TEXT"},
      {"quantity", "INTEGER DEFAULT 0"},
      {"reason", "TEXT"},
      {"reference_document", "TEXT"},
      {"user_id", "TEXT"},
      {"user_name", "TEXT"},
      {"shift_id", "TEXT"},
      {"created_at", "TEXT"}}},
    {"managed_users",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"first_name", "TEXT"},
      {"last_name", "TEXT"},
      {"email", "TEXT"},
      {"phone", "TEXT"},
      {"role_name", "TEXT"},
      {"role_id", "TEXT"},
      {"location_id", "TEXT"},
      {"location_name", "TEXT"},
      {"birth_date", "TEXT"},
      {"is_active", "INTEGER DEFAULT 1"},
      {"created_at", "TEXT"},
      {"salary", "REAL"}}},
    {"roles",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"description", "TEXT"},
      {"permission_ids", "TEXT"},
      {"created_at", "TEXT"}}},
    {"currencies",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"name", "TEXT NOT NULL"},
      {"code", "TEXT"},
      {"symbol", "TEXT"},
      {"is_default", "INTEGER DEFAULT 0"},
      {"exchange_rate", "REAL"},
      {"is_base", "INTEGER DEFAULT 0"},
      {"decimals", "INTEGER"}}},
    {"currency_denominations",
     {
      {"row_id", "TEXT PRIMARY KEY NOT NULL"},
      {"currency_id", "TEXT NOT NULL"},
      {"server_id", "TEXT"},
      {"value", "REAL NOT NULL"},
      {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
      {"is_active", "INTEGER NOT NULL DEFAULT 1"}}},
    {"logs",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"event_type", "TEXT"},
      {"log_type", "TEXT"},
      {"description", "TEXT"},
      {"user_id", "TEXT"},
      {"user_name", "TEXT"},
      {"created_at", "TEXT"}}},
    {"shifts",
     {
      {"local_id", "TEXT PRIMARY KEY"},
      {"server_id", "INTEGER"},
      {"organization_id", "INTEGER NOT NULL"},
      {"location_id", "INTEGER NOT NULL"},
      {"location_name", "TEXT"},
      {"opened_by_user_id", "INTEGER NOT NULL"},
      {"opened_by_name", "TEXT"},
      {"opened_at", "TEXT NOT NULL"},
      {"opening_cash", "REAL NOT NULL DEFAULT 0"},
      {"closed_by_user_id", "INTEGER"},
      {"closed_by_name", "TEXT"},
      {"closed_at", "TEXT"},
      {"actual_cash", "REAL"},
      {"status", "TEXT NOT NULL DEFAULT 'open'"},
      {"notes", "TEXT"},
      {"total_sales", "REAL NOT NULL DEFAULT 0"},
      {"total_returns", "REAL NOT NULL DEFAULT 0"},
      {"total_outflows", "REAL NOT NULL DEFAULT 0"},
      {"expected_cash", "REAL NOT NULL DEFAULT 0"},
      {"difference", "REAL"},
      {"daily_summary_id", "INTEGER"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"conflict_state", "TEXT"},
      {"idempotency_key", "TEXT"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"},
      {"opened_sent_by_user_id", "INTEGER"},
      {"opened_sent_by_name", "TEXT"},
      {"closed_sent_by_user_id", "INTEGER"},
      {"closed_sent_by_name", "TEXT"}}},
    {"daily_summaries",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"date", "TEXT NOT NULL"},
      {"opening_cash", "REAL DEFAULT 0"},
      {"actual_cash", "REAL DEFAULT 0"},
      {"expected_cash", "REAL DEFAULT 0"},
      {"difference", "REAL DEFAULT 0"},
      {"total_sales", "REAL DEFAULT 0"},
      {"total_returns", "REAL DEFAULT 0"},
      {"total_expenses", "REAL DEFAULT 0"},
      {"status", "TEXT DEFAULT 'Balanced'"},
      {"is_closed", "INTEGER DEFAULT 0"},
      {"notes", "TEXT"},
      {"inventory_items_json", "TEXT"},
      {"location_id", "TEXT"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"physical_count_sync_json", "TEXT"},
      {"period_start", "TEXT"},
      {"closed_at", "TEXT"},
      {"has_negative_stock_alert", "INTEGER NOT NULL DEFAULT 0"},
      {"shift_id", "TEXT"},
      {"changed_after_close_at", "TEXT"},
      {"late_record_count", "INTEGER NOT NULL DEFAULT 0"}}},
    {"dashboard_cache",
     {
      {"cache_key", "TEXT PRIMARY KEY"},
      {"data_json", "TEXT NOT NULL"},
      {"cached_at", "TEXT NOT NULL"}}},
    {"settings_cache",
     {
      {"cache_key", "TEXT PRIMARY KEY"},
      {"data_json", "TEXT NOT NULL"},
      {"cached_at", "TEXT NOT NULL"}}},
    {"sales",
     {
      {"id", "TEXT PRIMARY KEY"},
      {"local_id", "TEXT UNIQUE"},
      {"folio", "TEXT"},
      {"status", "TEXT NOT NULL DEFAULT 'draft'"},
      {"total", "REAL NOT NULL DEFAULT 0"},
      {"discount_amount", "REAL NOT NULL DEFAULT 0"},
      {"location_id", "TEXT"},
      {"location_name", "TEXT"},
      {"contact_id", "TEXT"},
      {"contact_name", "TEXT"},
      {"notes", "TEXT"},
      {"user_id", "TEXT"},
      {"user_name", "TEXT"},
      {"shift_id", "TEXT"},
      {"payments_json", "TEXT"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"},
      {"is_synced", "INTEGER NOT NULL DEFAULT 1"},
      {"sent_by_user_id", "TEXT"},
      {"sent_by_name", "TEXT"},
      {"confirmed_at", "TEXT"}}},
    {"sale_lines",
     {
      {"id", "TEXT"},
      {"sale_id", "TEXT NOT NULL"},
      {"product_id", "TEXT NOT NULL"},
      {"product_name", "TEXT NOT NULL"},
      {"quantity", "INTEGER NOT NULL DEFAULT 1"},
      {"unit_price", "REAL NOT NULL DEFAULT 0"},
      {"discount", "REAL NOT NULL DEFAULT 0"},
      {"subtotal", "REAL NOT NULL DEFAULT 0"}}, "FOREIGN KEY (sale_id) REFERENCES sales(id) ON DELETE CASCADE"},
    {"sync_queue",
     {
      {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"operation", "TEXT NOT NULL"},
      {"entity_type", "TEXT NOT NULL"},
      {"entity_local_id", "TEXT NOT NULL"},
      {"payload_json", "TEXT NOT NULL"},
      {"created_at", "TEXT NOT NULL"},
      {"attempts", "INTEGER NOT NULL DEFAULT 0"},
      {"last_error", "TEXT"},
      {"is_completed", "INTEGER NOT NULL DEFAULT 0"},
      {"blocked", "INTEGER NOT NULL DEFAULT 0"},
      {"user_id", "TEXT"}}},
    // The user signed in on this file (one row while someone is): the author of what is queued.
    {"sync_queue_user",
     {
      {"id", "INTEGER PRIMARY KEY CHECK (id = 1)"},
      {"user_id", "TEXT NOT NULL"}}},
    {"catalog_sync_meta",
     {
      {"entity_type", "TEXT PRIMARY KEY"},
      {"last_synced_at", "TEXT NOT NULL"}}},
    {"sync_checkpoints",
     {
      {"entity_type", "TEXT PRIMARY KEY"},
      {"last_synced_at", "TEXT NOT NULL"},
      {"last_cursor", "TEXT"},
      {"last_full_pull_at", "TEXT"}}},
    {"cash_outflows_cache",
     {
      {"id", "TEXT PRIMARY KEY NOT NULL"},
      {"date", "TEXT NOT NULL"},
      {"location_id", "TEXT"},
      {"amount", "REAL NOT NULL DEFAULT 0"},
      {"notes", "TEXT"},
      {"user_id", "TEXT"},
      {"shift_id", "TEXT"},
      {"created_at", "TEXT"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"pending_delete", "INTEGER NOT NULL DEFAULT 0"},
      {"local_id", "TEXT"}}},
    {"sale_returns_summary_cache",
     {
      {"id", "TEXT PRIMARY KEY NOT NULL"},
      {"sale_order_id", "TEXT"},
      {"summary_json", "TEXT NOT NULL"},
      {"sort_ts", "INTEGER NOT NULL DEFAULT 0"},
      {"shift_id", "TEXT"},
      {"user_id", "TEXT"}}},
    {"sale_returns_detail_cache",
     {
      {"id", "TEXT PRIMARY KEY NOT NULL"},
      {"detail_json", "TEXT NOT NULL"}}},
    {"inventory_lots",
     {
      {"local_id", "TEXT PRIMARY KEY NOT NULL"},
      {"server_id", "INTEGER"},
      {"organization_id", "INTEGER"},
      {"product_id", "TEXT NOT NULL"},
      {"location_id", "TEXT NOT NULL"},
      {"received_at", "TEXT NOT NULL"},
      {"original_quantity", "REAL NOT NULL DEFAULT 0"},
      {"remaining_quantity", "REAL NOT NULL DEFAULT 0"},
      {"unit_cost", "REAL NOT NULL DEFAULT 0"},
      {"additional_lot_costs", "REAL NOT NULL DEFAULT 0"},
      {"is_active", "INTEGER NOT NULL DEFAULT 1"},
      {"notes", "TEXT"},
      {"source_movement_id", "TEXT"},
      {"is_phantom", "INTEGER NOT NULL DEFAULT 0"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}},
    {"sale_order_item_lot_consumptions",
     {
      {"local_id", "TEXT PRIMARY KEY NOT NULL"},
      {"server_id", "INTEGER"},
      {"sale_id", "TEXT NOT NULL"},
      {"sale_line_id", "TEXT"},
      {"lot_local_id", "TEXT NOT NULL"},
      {"lot_server_id", "INTEGER"},
      {"quantity", "REAL NOT NULL DEFAULT 0"},
      {"unit_cost", "REAL NOT NULL DEFAULT 0"},
      {"unit_price", "REAL NOT NULL DEFAULT 0"},
      {"quantity_returned", "REAL NOT NULL DEFAULT 0"},
      {"sequence", "INTEGER NOT NULL DEFAULT 0"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"created_at", "TEXT"}}},
    {"inventory_movement_lot_consumptions",
     {
      {"local_id", "TEXT PRIMARY KEY NOT NULL"},
      {"server_id", "INTEGER"},
      {"movement_id", "TEXT NOT NULL"},
      {"lot_local_id", "TEXT NOT NULL"},
      {"lot_server_id", "INTEGER"},
      {"quantity", "REAL NOT NULL DEFAULT 0"},
      {"unit_cost", "REAL NOT NULL DEFAULT 0"},
      {"sequence", "INTEGER NOT NULL DEFAULT 0"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"created_at", "TEXT"}}},
    {"product_conversion_links",
     {
      {"local_id", "TEXT PRIMARY KEY NOT NULL"},
      {"server_id", "INTEGER"},
      {"organization_id", "INTEGER"},
      {"from_product_id", "TEXT NOT NULL"},
      {"from_quantity", "REAL NOT NULL DEFAULT 0"},
      {"to_product_id", "TEXT NOT NULL"},
      {"to_quantity", "REAL NOT NULL DEFAULT 0"},
      {"is_bidirectional", "INTEGER NOT NULL DEFAULT 0"},
      {"auto_apply_on_sale", "INTEGER NOT NULL DEFAULT 0"},
      {"is_active", "INTEGER NOT NULL DEFAULT 1"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}},
    {"inventory_conversions",
     {
      {"local_id", "TEXT PRIMARY KEY NOT NULL"},
      {"server_id", "INTEGER"},
      {"organization_id", "INTEGER"},
      {"location_id", "TEXT NOT NULL"},
      {"link_local_id", "TEXT"},
      {"link_server_id", "INTEGER"},
      {"from_product_id", "TEXT NOT NULL"},
      {"from_quantity", "REAL NOT NULL DEFAULT 0"},
      {"from_unit_cost_snapshot", "REAL NOT NULL DEFAULT 0"},
      {"to_product_id", "TEXT NOT NULL"},
      {"to_quantity", "REAL NOT NULL DEFAULT 0"},
      {"to_unit_cost_snapshot", "REAL NOT NULL DEFAULT 0"},
      {"total_cost_flowed", "REAL NOT NULL DEFAULT 0"},
      {"triggered_by", "TEXT NOT NULL DEFAULT 'AutoOnSale'"},
      {"related_sale_local_id", "TEXT"},
      {"related_sale_server_id", "INTEGER"},
      {"user_id", "TEXT"},
      {"timestamp", "TEXT NOT NULL"},
      {"status", "TEXT NOT NULL DEFAULT 'Completed'"},
      {"pending_sync", "INTEGER NOT NULL DEFAULT 0"},
      {"created_at", "TEXT"},
      {"updated_at", "TEXT"}}}
    };
    return all;
}

// An index can be created only once its table has all the columns named here. An upgrade block
// that uses one of these entries must therefore come after the block, or the line, that adds its
// last column.
const std::vector<Index> &indexes() {
    // Columns compared for equality come before the one that sorts. In idx_lots_fifo the product,
    // store and active flag lead and received_at is last, so the matching lots can be read in
    // order of receipt without a separate sort.
    static const std::vector<Index> all = {
    {"idx_currency_denominations_currency", "currency_denominations", "currency_id"},
    {"idx_cash_outflows_cache_date", "cash_outflows_cache", "date"},
    {"idx_sale_returns_summary_order", "sale_returns_summary_cache", "sale_order_id"},
    {"idx_pcl_from_product", "product_conversion_links", "from_product_id, is_active"},
    {"idx_pcl_to_product", "product_conversion_links", "to_product_id, is_active"},
    {"idx_pcl_server_id", "product_conversion_links", "server_id"},
    {"idx_inv_conv_sale", "inventory_conversions", "related_sale_local_id"},
    {"idx_inv_conv_pending", "inventory_conversions", "pending_sync"},
    {"idx_sales_is_synced", "sales", "is_synced"},
    {"idx_sales_local_id", "sales", "local_id"},
    {"idx_sale_lines_sale_id", "sale_lines", "sale_id"},
    {"idx_sync_queue_pending", "sync_queue", "is_completed, created_at"},
    // Product and store together: the pulls and the sales find one product's row in one store for
    // each row they write, and an index on the store alone would walk the whole store each time.
    {"idx_inventory_product", "inventory_items", "product_id, location_id"},
    {"idx_inventory_location", "inventory_items", "location_id"},
    {"idx_movements_created", "inventory_movements", "created_at"},
    {"idx_logs_created", "logs", "created_at"},
    {"idx_daily_summaries_date", "daily_summaries", "date"},
    {"idx_promotions_product", "promotions", "product_id"},
    {"idx_shifts_location_status", "shifts", "location_id, status"},
    {"idx_shifts_server_id", "shifts", "server_id"},
    {"idx_shifts_pending_sync", "shifts", "pending_sync"},
    {"idx_sales_shift_user", "sales", "shift_id, user_id, created_at"},
    {"idx_cash_outflows_shift_user", "cash_outflows_cache", "shift_id, user_id, created_at"},
    {"idx_movements_shift_user", "inventory_movements", "shift_id, user_id, created_at"},
    {"idx_sale_returns_shift_user", "sale_returns_summary_cache", "shift_id, user_id, sort_ts"},
    {"idx_lots_fifo", "inventory_lots", "product_id, location_id, is_active, received_at"},
    {"idx_lots_server_id", "inventory_lots", "server_id"},
    {"idx_lots_pending_sync", "inventory_lots", "pending_sync"},
    {"idx_sale_lot_consumptions_sale", "sale_order_item_lot_consumptions", "sale_id"},
    {"idx_sale_lot_consumptions_lot", "sale_order_item_lot_consumptions", "lot_local_id"},
    {"idx_movement_lot_consumptions_movement", "inventory_movement_lot_consumptions", "movement_id"},
    {"idx_movement_lot_consumptions_lot", "inventory_movement_lot_consumptions", "lot_local_id"}
    };
    return all;
}

// Finds a definition by comparing the text, not the pointers, in a linear search. The list is
// short and this runs only while a schema is being built.
const Table &table(const char *name) {
    for (const Table &t : tables())
        if (qstrcmp(t.name, name) == 0) return t;
    // A name missing from the list is a programming mistake, so it is a logic_error and not an
    // SqlError; the handler in addColumnIfMissing would not catch it.
    throw std::logic_error(std::string("tabla sin definición: ") + name);
}

// The same lookup for indexes, with the same rule: an unknown name throws before any SQL text is
// built.
const Index &index(const char *name) {
    for (const Index &i : indexes())
        if (qstrcmp(i.name, name) == 0) return i;
    throw std::logic_error(std::string("índice sin definición: ") + name);
}

// With "no", a CREATE fails when the object already exists. With "yes", it is skipped, and SQLite
// does not compare definitions: an existing table with fewer columns stays as it is, so missing
// columns still need addColumnIfMissing.
enum class IfMissing { no, yes };

// CREATE TABLE for the table as it stands at version 36, leaving out the given columns, or keeping
// only its first `firstColumns` columns when that is not negative.
QString createTableSql(const char *name, IfMissing ifMissing, std::initializer_list<const char *> without = {},
                       int firstColumns = -1) {
    // Throws for an unknown name, so no partial statement can come out of a misspelt table.
    const Table &t = table(name);
    QStringList parts;
    int position = 0;
    for (const Column &column : t.columns) {
        // The position is counted before the exclusion test below, so an excluded column still
        // uses up one of the first N places. With a limit of 13, the fourteenth column ends the
        // loop whatever was left out before it.
        if (firstColumns >= 0 && position++ >= firstColumns) break;
        // A name in the exclusion list that matches no column is ignored without an error, so a
        // misspelt one leaves its column in the table.
        if (std::any_of(without.begin(), without.end(), [&](const char *w) { return qstrcmp(w, column.name) == 0; }))
            continue;
        parts << QStringLiteral("%1 %2").arg(QLatin1String(column.name), QLatin1String(column.decl));
    }
    // SQLite wants table constraints after all column definitions. The clause is added even when
    // columns were cut, so a cut must keep the columns it refers to.
    if (t.constraint) parts << QLatin1String(t.constraint);
    // For sync_queue_user with IfMissing::yes this gives "CREATE TABLE IF NOT EXISTS
    // sync_queue_user (id INTEGER PRIMARY KEY CHECK (id = 1), user_id TEXT NOT NULL)". Without the
    // flag the first placeholder becomes empty and the table name directly follows "CREATE TABLE
    // ", a form block 28 relies on.
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(ifMissing == IfMissing::yes ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(name),
             parts.join(QStringLiteral(", ")));
}

// Table and columns come from the list, so a caller names just the index and cannot pair it with
// the wrong table.
QString createIndexSql(const char *name, IfMissing ifMissing) {
    const Index &i = index(name);
    return QStringLiteral("CREATE INDEX %1%2 ON %3(%4)")
        .arg(ifMissing == IfMissing::yes ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(i.name),
             QLatin1String(i.table), QLatin1String(i.columns));
}

// The form used by upgrade blocks: a table already in the file is left alone. Unless columns are
// excluded or cut, it creates the table as it stands at version 36, so later blocks for the same
// table have to cope with finding their columns present.
void createTable(Db &db, const char *name, std::initializer_list<const char *> without = {}, int firstColumns = -1) {
    db.execScript(createTableSql(name, IfMissing::yes, without, firstColumns));
}

// Keeps an existing index of that name even if its columns differ; changing a definition takes a
// DROP INDEX first, as block 31 does.
void createIndex(Db &db, const char *name) { db.execScript(createIndexSql(name, IfMissing::yes)); }

// Fails if the column already exists. SQLite puts the new column last and, for a NOT NULL one,
// requires a default other than NULL, which is why the NOT NULL columns added below carry DEFAULT
// 0.
void alterAdd(Db &db, const char *tableName, const char *column, const char *type) {
    db.execScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                      .arg(QLatin1String(tableName), QLatin1String(column), QLatin1String(type)));
}

// Lets a block run on a file that already has the column, for example because an earlier block has
// just created the table with its version-36 columns. It does not create the table.
void addColumnIfMissing(Db &db, const char *tableName, const char *column, const char *type) {
    if (db.tableHasColumn(QLatin1String(tableName), QLatin1String(column))) return;
    try {
        alterAdd(db, tableName, column, type);
    } catch (const SqlError &error) {
        // A duplicate means the column is there after all, which is the result wanted. SQLite
        // reports it only in the message text, hence the comparison in lower case; any other
        // error, such as a missing table, goes on to the caller.
        if (!QString::fromUtf8(error.what()).toLower().contains(QStringLiteral("duplicate column name"))) throw;
    }
}

// Forgets when one entity type was last synced, so its rows are fetched in full again and newly
// added columns get values. It touches catalog_sync_meta only; the marks in sync_checkpoints stay.
void clearMeta(Db &db, const char *entityType) {
    db.exec(QStringLiteral("DELETE FROM catalog_sync_meta WHERE entity_type = ?"), {QLatin1String(entityType)});
}

// Zone-less times written as device time at UTC-4 become the same instant in UTC. Values the date
// functions cannot read, or that carry an offset of their own, are left as they are rather than
// turned into NULL or shifted twice.
void convertLocalTimesToUtc(Db &db, const char *tableName, const char *column) {
    // "2024-03-05T20:30:00" becomes "2024-03-06T00:30:00.000Z". The length of 16 is a date with
    // hours and minutes, so bare dates are skipped; the search for a minus starts at character 11,
    // past the dashes of the date. Converted values end in Z, so a second run leaves them alone.
    // QString::arg replaces only a percent sign followed by a digit (or L and a digit), so the
    // strftime codes survive.
    db.execScript(QStringLiteral(
                      "UPDATE %1 SET %2 = strftime('%Y-%m-%dT%H:%M:%fZ', datetime(%2, '+4 hours')) "
                      "WHERE %2 IS NOT NULL AND length(%2) >= 16 AND upper(substr(%2, -1)) <> 'Z' "
                      "AND instr(%2, '+') = 0 AND instr(substr(%2, 11), '-') = 0 "
                      "AND datetime(%2, '+4 hours') IS NOT NULL")
                      .arg(QLatin1String(tableName), QLatin1String(column)));
}

}  // namespace

namespace schema {

// Meant for a file without these tables: the statements carry no IF NOT EXISTS, so the first
// object already present makes SQLite reject its statement.
void createAll(Db &db) {
    // Each table, with the indexes of the early tables right after them, then the rest.
    const char *const early[][2] = {
        {"currency_denominations", "idx_currency_denominations_currency"},
        {"cash_outflows_cache", "idx_cash_outflows_cache_date"},
        {"sale_returns_summary_cache", "idx_sale_returns_summary_order"},
        {"product_conversion_links", "idx_pcl_from_product"},
        {"product_conversion_links", "idx_pcl_to_product"},
        {"product_conversion_links", "idx_pcl_server_id"},
        {"inventory_conversions", "idx_inv_conv_sale"},
        {"inventory_conversions", "idx_inv_conv_pending"},
    };
    // Remembers which indexes the first loop has made. Without it the second loop would issue the
    // same plain CREATE INDEX again and fail.
    std::vector<const char *> placed;
    for (const Table &t : tables()) {
        db.execScript(createTableSql(t.name, IfMissing::no));
        // The scan goes on after a match because a table can have several pairs:
        // product_conversion_links gets its three indexes here, in the order listed.
        for (const auto &pair : early) {
            if (qstrcmp(pair[0], t.name) != 0) continue;
            db.execScript(createIndexSql(pair[1], IfMissing::no));
            placed.push_back(pair[1]);
        }
    }
    // Builds what is left: of the 32 indexes, the 8 in the early list are skipped and 24 are
    // created. A new index needs only an entry in indexes() to be picked up here.
    for (const Index &i : indexes()) {
        if (std::any_of(placed.begin(), placed.end(), [&](const char *p) { return qstrcmp(p, i.name) == 0; }))
            continue;
        db.execScript(createIndexSql(i.name, IfMissing::no));
    }
}

// Existing files get layout changes only through a block here; editing tables() alone reaches new
// files and the tables that blocks create. Nothing in this function stores the new version number.
// With an oldVersion of 36 or more, no block runs.
void upgradeFrom(Db &db, int oldVersion) {
    // The test is against the version the file started from, which does not move as blocks run.
    // For oldVersion 19, block 20 runs and block 17 is skipped, although 17 stands after it.
    const auto below = [oldVersion](int block) { return oldVersion < block; };

    if (below(2)) {
        // The first entry is spelled std::pair to fix the element type of the list; the plain
        // braces after it convert to that type. These columns are added without a check, so a
        // version-1 file must not have them yet.
        for (const auto &[column, type] : {std::pair{"cost", "REAL"}, {"category_id", "TEXT"},
                                           {"is_available", "INTEGER DEFAULT 1"}, {"is_for_sale", "INTEGER DEFAULT 1"},
                                           {"tipo", "TEXT"}, {"created_at", "TEXT"}, {"updated_at", "TEXT"}})
            alterAdd(db, "products", column, type);
        for (const auto &[column, type] :
             {std::pair{"phone", "TEXT"}, {"latitude", "REAL"}, {"longitude", "REAL"}, {"photo_url", "TEXT"},
              {"business_category_id", "TEXT"}, {"organization_id", "TEXT"}, {"offers_delivery", "INTEGER DEFAULT 0"},
              {"offers_pickup", "INTEGER DEFAULT 0"}, {"business_hours", "TEXT"}})
            alterAdd(db, "locations", column, type);
        createTable(db, "product_categories");
        createTable(db, "suppliers");
        // Left out here because block 16 adds them. That appends them after updated_at, while a
        // new file has them before created_at, so code reading this table should go by column name
        // and not by position.
        createTable(db, "inventory_items",
                    {"display_whole_parent_units", "display_open_bag_in_child_sale_units",
                     "display_open_bag_child_product_id"});
        createTable(db, "leads");
        // Created with the two-column definition at once. For a file this old, block 31 drops and
        // rebuilds the same index, which changes nothing.
        createIndex(db, "idx_inventory_product");
        createIndex(db, "idx_inventory_location");
    }
    if (below(3)) {
        createTable(db, "promotions");
        // The excluded column arrives in block 24, together with the index that uses it. The
        // exclusions for managed_users and currencies below work the same way, with blocks 11, 25
        // and 32.
        createTable(db, "inventory_movements", {"shift_id"});
        createTable(db, "managed_users", {"salary"});
        createTable(db, "roles");
        createTable(db, "currencies", {"exchange_rate", "is_base", "decimals"});
        createTable(db, "logs");
        // The first 13 columns end at inventory_items_json. Blocks 14, 15, 22 and 34 then add 3,
        // 2, 1 and 3 more, which makes the 22 of the full definition. The cut is needed: block 22
        // adds its column without a check and would fail on a table created whole.
        createTable(db, "daily_summaries", {}, 13);
        createTable(db, "dashboard_cache");
        createTable(db, "settings_cache");
        createIndex(db, "idx_movements_created");
        createIndex(db, "idx_logs_created");
        createIndex(db, "idx_daily_summaries_date");
        createIndex(db, "idx_promotions_product");
    }
    // A table made by block 2 has this column already, so this changes only files that came in
    // with an older inventory_items.
    if (below(4)) addColumnIfMissing(db, "inventory_items", "product_image_url", "TEXT");
    if (below(5)) {
        // Written out by hand because payment_types is not part of the version-36 layout and has
        // no entry in tables().
        db.execScript(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS payment_types (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
            "sort_order INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 1, "
            "is_system INTEGER NOT NULL DEFAULT 0)"));
        // The fixed id with OR IGNORE keeps a cash row that is already there instead of failing on
        // its key.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO payment_types (id, name, sort_order, is_active, is_system) "
                               "VALUES (?, ?, 0, 1, 1)"),
                {QStringLiteral("__system_cash__"), QStringLiteral("Efectivo")});
    }
    // Runs for files that stopped at version 5 and also for older ones, where it removes the table
    // block 5 has just made.
    if (below(6)) db.execScript(QStringLiteral("DROP TABLE IF EXISTS payment_types"));
    if (below(7)) {
        addColumnIfMissing(db, "products", "offer_location_ids", "TEXT");
        // Stored products have no value in the new column; dropping the mark gets them fetched
        // again.
        clearMeta(db, "products");
    }
    if (below(8)) {
        addColumnIfMissing(db, "products", "production_location_id", "TEXT");
        addColumnIfMissing(db, "products", "tracks_inventory", "INTEGER");
        clearMeta(db, "products");
    }
    // Repeats the columns of block 8 for a file already at version 8. Coming from version 7, block
    // 8 has added both, and this block finds them and does nothing.
    if (below(9)) {
        addColumnIfMissing(db, "products", "production_location_id", "TEXT");
        addColumnIfMissing(db, "products", "tracks_inventory", "INTEGER");
    }
    // The two flags have a default, so existing contacts read as neither customer nor supplier
    // until fresh data comes in; the other two columns start as NULL.
    if (below(10)) {
        addColumnIfMissing(db, "contacts", "is_customer", "INTEGER DEFAULT 0");
        addColumnIfMissing(db, "contacts", "is_supplier", "INTEGER DEFAULT 0");
        addColumnIfMissing(db, "contacts", "lead_status", "TEXT");
        addColumnIfMissing(db, "contacts", "lead_converted_at", "TEXT");
        clearMeta(db, "contacts");
    }
    if (below(11)) addColumnIfMissing(db, "managed_users", "salary", "REAL");
    // These three are not in the version-36 layout. They live only until block 28 rebuilds
    // products without them.
    if (below(12)) {
        addColumnIfMissing(db, "products", "stock_parent_product_id", "TEXT");
        addColumnIfMissing(db, "products", "stock_parent_product_name", "TEXT");
        addColumnIfMissing(db, "products", "stock_units_consumed_per_sale_unit", "REAL");
    }
    if (below(13)) {
        createTable(db, "currency_denominations");
        createIndex(db, "idx_currency_denominations_currency");
    }
    // Completes the table that block 3 cut at 13 columns. The NOT NULL column can join a table
    // with rows because its default fills them.
    if (below(14)) {
        addColumnIfMissing(db, "daily_summaries", "location_id", "TEXT");
        addColumnIfMissing(db, "daily_summaries", "pending_sync", "INTEGER NOT NULL DEFAULT 0");
        addColumnIfMissing(db, "daily_summaries", "physical_count_sync_json", "TEXT");
    }
    if (below(15)) {
        addColumnIfMissing(db, "daily_summaries", "period_start", "TEXT");
        addColumnIfMissing(db, "daily_summaries", "closed_at", "TEXT");
    }
    // Supplies the three columns block 2 left out.
    if (below(16)) {
        addColumnIfMissing(db, "inventory_items", "display_whole_parent_units", "REAL");
        addColumnIfMissing(db, "inventory_items", "display_open_bag_in_child_sale_units", "REAL");
        addColumnIfMissing(db, "inventory_items", "display_open_bag_child_product_id", "TEXT");
    }
    if (below(18)) addColumnIfMissing(db, "products", "barcode", "TEXT");
    if (below(19)) addColumnIfMissing(db, "locations", "photo_local_path", "TEXT");
    // The table is made with its version-36 columns, and no later block adds to it. A new column
    // for it would need a block of its own for files that are already past 20.
    if (below(20)) createTable(db, "sync_checkpoints");
    // Block 17 comes after 20: its tables do not depend on 18 to 20.
    if (below(17)) {
        // Neither excluded column is lost: block 24 adds shift_id and block 33 adds local_id.
        // Block 24 likewise supplies the two columns left out of sale_returns_summary_cache below.
        createTable(db, "cash_outflows_cache", {"shift_id", "local_id"});
        createIndex(db, "idx_cash_outflows_cache_date");
        createTable(db, "sale_returns_summary_cache", {"shift_id", "user_id"});
        createIndex(db, "idx_sale_returns_summary_order");
        createTable(db, "sale_returns_detail_cache");
    }
    if (below(21)) {
        // Created whole, with the four sender columns of block 35 already in it, so for a file
        // older than 21 that block finds nothing to add to shifts.
        createTable(db, "shifts");
        createIndex(db, "idx_shifts_location_status");
        createIndex(db, "idx_shifts_server_id");
        createIndex(db, "idx_shifts_pending_sync");
    }
    if (below(22)) {
        // Added without a check, which works because no earlier block gives either table its
        // column: daily_summaries was cut before this one, and no block creates sync_queue.
        alterAdd(db, "daily_summaries", "has_negative_stock_alert", "INTEGER NOT NULL DEFAULT 0");
        alterAdd(db, "sync_queue", "blocked", "INTEGER NOT NULL DEFAULT 0");
    }
    if (below(23)) addColumnIfMissing(db, "products", "image_local_path", "TEXT");
    if (below(24)) {
        // The columns come first because the shift indexes created further down name them;
        // creating idx_sales_shift_user before sales has shift_id would fail.
        addColumnIfMissing(db, "sales", "shift_id", "TEXT");
        addColumnIfMissing(db, "cash_outflows_cache", "shift_id", "TEXT");
        addColumnIfMissing(db, "inventory_movements", "shift_id", "TEXT");
        addColumnIfMissing(db, "sale_returns_summary_cache", "shift_id", "TEXT");
        addColumnIfMissing(db, "sale_returns_summary_cache", "user_id", "TEXT");
        // The three lot tables must exist before the loop below, which builds their indexes too.
        createTable(db, "inventory_lots");
        createTable(db, "sale_order_item_lot_consumptions");
        createTable(db, "inventory_movement_lot_consumptions");
        for (const char *name :
             {"idx_sales_shift_user", "idx_cash_outflows_shift_user", "idx_movements_shift_user",
              "idx_sale_returns_shift_user", "idx_lots_fifo", "idx_lots_server_id", "idx_lots_pending_sync",
              "idx_sale_lot_consumptions_sale", "idx_sale_lot_consumptions_lot",
              "idx_movement_lot_consumptions_movement", "idx_movement_lot_consumptions_lot"})
            createIndex(db, name);
        // Rows from before shifts existed cannot be tied to one; the caller keeps a copy first.
        for (const char *name : {"sale_lines", "sales", "sale_returns_summary_cache", "sale_returns_detail_cache",
                                 "cash_outflows_cache", "inventory_movements", "sync_queue"})
            db.execScript(QStringLiteral("DELETE FROM %1").arg(QLatin1String(name)));
    }
    // Block 3 creates currencies without these columns, so they are added here for old and newly
    // made tables alike. The third column left out there waits for block 32.
    if (below(25)) {
        addColumnIfMissing(db, "currencies", "exchange_rate", "REAL");
        addColumnIfMissing(db, "currencies", "is_base", "INTEGER DEFAULT 0");
        clearMeta(db, "currencies");
    }
    if (below(26)) addColumnIfMissing(db, "sales", "payments_json", "TEXT");
    // Both tables are created with their version-36 columns, each followed by its indexes, in the
    // same order createAll uses.
    if (below(27)) {
        createTable(db, "product_conversion_links");
        createIndex(db, "idx_pcl_from_product");
        createIndex(db, "idx_pcl_to_product");
        createIndex(db, "idx_pcl_server_id");
        createTable(db, "inventory_conversions");
        createIndex(db, "idx_inv_conv_sale");
        createIndex(db, "idx_inv_conv_pending");
    }
    // A table rebuild, because SQLite's ALTER TABLE could not always drop a column. The steps
    // depend on their order: build the copy, fill it, drop the old table, then take over its name.
    // No index in indexes() belongs to products, so the drop leaves none to recreate.
    if (below(28)) {
        // Rebuild products with exactly its current columns (drops those of block 12).
        db.execScript(QStringLiteral("DROP TABLE IF EXISTS products_new"));
        // The replacement works only on the text made with IfMissing::no. With IF NOT EXISTS in
        // between, the pattern would not match and the statement would name products itself. A
        // products_new left from an interrupted run has been dropped just before.
        db.execScript(createTableSql("products", IfMissing::no).replace(QStringLiteral("CREATE TABLE products"),
                                                                         QStringLiteral("CREATE TABLE products_new")));
        // The list comes from the version-36 definition, so the old table must have all of those
        // columns by now; the blocks above have added the ones version 1 lacked. A column added to
        // products in tables() later would make the SELECT fail for files below 28, unless it is
        // also added before this point.
        QStringList columns;
        for (const Column &column : table("products").columns) columns << QLatin1String(column.name);
        const QString list = columns.join(QStringLiteral(", "));
        // Naming the columns on both sides matches them by name; the old table holds them in
        // another order, since added columns went to its end. The single argument fills both
        // placeholders.
        db.execScript(QStringLiteral("INSERT INTO products_new (%1) SELECT %1 FROM products").arg(list));
        db.execScript(QStringLiteral("DROP TABLE products"));
        db.execScript(QStringLiteral("ALTER TABLE products_new RENAME TO products"));
        clearMeta(db, "products");
    }
    // Matters for files at versions 24 to 28: for older ones, block 24 has just emptied both
    // tables and the updates find no rows.
    if (below(29)) {
        convertLocalTimesToUtc(db, "sales", "created_at");
        convertLocalTimesToUtc(db, "sales", "updated_at");
        convertLocalTimesToUtc(db, "cash_outflows_cache", "created_at");
    }
    if (below(30)) {
        // Rows queued before the queue knew who queued them keep no user.
        // A file without a queue yet gets it whole, with this column, from the create step.
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sync_queue'"))
                .toInt() > 0)
            addColumnIfMissing(db, "sync_queue", "user_id", "TEXT");
        // Starts empty and outside the check above, as it needs nothing from the queue table.
        createTable(db, "sync_queue_user");
    }
    // From here on, most blocks first ask whether the table exists, because addColumnIfMissing and
    // CREATE INDEX need one to work on.
    if (below(31) && db.tableExists(QStringLiteral("inventory_items"))) {
        // The product's index takes the store as its second column (see the index's definition).
        db.execScript(QStringLiteral("DROP INDEX IF EXISTS idx_inventory_product"));
        // The drop has to come first: createIndex uses IF NOT EXISTS and would keep the old
        // single-purpose definition under the same name.
        createIndex(db, "idx_inventory_product");
    }
    if (below(32) && db.tableExists(QStringLiteral("currencies"))) {
        // A file without the table yet gets it whole, with this column, from the create step.
        // Each currency's decimals put its money on its grid offline too (a refund in a base
        // currency without cents has none). Rows stored before read as 2 until the next pull,
        // which the cleared mark makes a full one.
        addColumnIfMissing(db, "currencies", "decimals", "INTEGER");
        // Runs even when the column was already there, so any file below 32 that has the table
        // loses its currency mark.
        clearMeta(db, "currencies");
    }
    // A withdrawal keeps the id it was recorded with here once the server's id replaces it, so
    // what the till still shows under that id finds it. Rows re-keyed before keep none.
    if (below(33) && db.tableExists(QStringLiteral("cash_outflows_cache")))
        addColumnIfMissing(db, "cash_outflows_cache", "local_id", "TEXT");
    // A reconciliation names the shift it closes (none for a day window) and shows what reached
    // the back office after its close.
    if (below(34) && db.tableExists(QStringLiteral("daily_summaries"))) {
        // The first two stay NULL for summaries already stored, while late_record_count reads 0
        // for them through its default.
        addColumnIfMissing(db, "daily_summaries", "shift_id", "TEXT");
        addColumnIfMissing(db, "daily_summaries", "changed_after_close_at", "TEXT");
        addColumnIfMissing(db, "daily_summaries", "late_record_count", "INTEGER NOT NULL DEFAULT 0");
    }
    // A sale, a shift's opening and its close keep who sent them to the back office when that was
    // not who made them.
    if (below(35) && db.tableExists(QStringLiteral("sales"))) {
        // Text here, but INTEGER for the matching ids in shifts below, in line with how each table
        // declares its other user ids.
        addColumnIfMissing(db, "sales", "sent_by_user_id", "TEXT");
        addColumnIfMissing(db, "sales", "sent_by_name", "TEXT");
    }
    // Tested apart from sales, so a file with just one of the two tables still gets the columns
    // for that one.
    if (below(35) && db.tableExists(QStringLiteral("shifts"))) {
        addColumnIfMissing(db, "shifts", "opened_sent_by_user_id", "INTEGER");
        addColumnIfMissing(db, "shifts", "opened_sent_by_name", "TEXT");
        addColumnIfMissing(db, "shifts", "closed_sent_by_user_id", "INTEGER");
        addColumnIfMissing(db, "shifts", "closed_sent_by_name", "TEXT");
    }
    // A sale the back office confirmed after taking it counts in the day window of its
    // confirmation. Rows stored before read as made when they were created until pulled again.
    if (below(36) && db.tableExists(QStringLiteral("sales"))) addColumnIfMissing(db, "sales", "confirmed_at", "TEXT");
}

}  // namespace schema
