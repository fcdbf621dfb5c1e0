// The tenant file's layout: a fresh file against the expected layout written out below, and older
// files (hand-written fixtures of their layouts) upgraded to the same layout with the rows they keep.
#include "core/database/app_database.h"
#include "support/run_task.h"
#include "support/build_paths.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <vector>

using testsupport::runTask;

namespace {

// One column as SQLite's table_info reports it, which is the form actualLayout reads back. The
// fields must therefore be filled in the way SQLite would print them.
struct ExpectedColumn {
    const char *name;
    const char *type;
    // True only where NOT NULL is written out. SQLite does not report it for a primary key that is
    // merely declared as such, so products.id is false here while currency_denominations.row_id,
    // which spells it out, is true.
    bool notNull;
    // nullptr means no default and is printed as a dash. Text defaults keep their SQL quotes, so
    // the status of shifts is expected as 'open' with the quotes, and numbers are text as well,
    // such as 0 or 1.
    const char *defaultValue;  // as written in the declaration
    // Position within the primary key counting from 1, or 0 for a column outside it.
    int primaryKey;
};

// The layout that both a fresh file and an upgraded one must end with. Table and column order
// carry no weight because the lines are sorted before comparing, so a column that an upgrade
// appends at the end still matches. When a table is added here, the count of 32 in
// FreshFileMatchesTheExpectedLayout has to follow. sale_lines is the one table in the list without
// a primary key column.
const std::vector<std::pair<const char *, std::vector<ExpectedColumn>>> kTables = {
    {"products", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"sku", "TEXT", false, nullptr, 0},
        {"barcode", "TEXT", false, nullptr, 0},
        {"description", "TEXT", false, nullptr, 0},
        {"price", "REAL", false, nullptr, 0},
        {"cost", "REAL", false, nullptr, 0},
        {"category_id", "TEXT", false, nullptr, 0},
        {"category_name", "TEXT", false, nullptr, 0},
        {"image_url", "TEXT", false, nullptr, 0},
        {"image_local_path", "TEXT", false, nullptr, 0},
        {"is_available", "INTEGER", false, "1", 0},
        {"is_for_sale", "INTEGER", false, "1", 0},
        {"tipo", "TEXT", false, nullptr, 0},
        {"offer_location_ids", "TEXT", false, nullptr, 0},
        {"production_location_id", "TEXT", false, nullptr, 0},
        {"tracks_inventory", "INTEGER", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
    {"locations", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"address", "TEXT", false, nullptr, 0},
        {"phone", "TEXT", false, nullptr, 0},
        {"latitude", "REAL", false, nullptr, 0},
        {"longitude", "REAL", false, nullptr, 0},
        {"photo_url", "TEXT", false, nullptr, 0},
        {"photo_local_path", "TEXT", false, nullptr, 0},
        {"business_category_id", "TEXT", false, nullptr, 0},
        {"organization_id", "TEXT", false, nullptr, 0},
        {"offers_delivery", "INTEGER", false, "0", 0},
        {"offers_pickup", "INTEGER", false, "0", 0},
        {"business_hours", "TEXT", false, nullptr, 0}}},
    {"contacts", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"email", "TEXT", false, nullptr, 0},
        {"phone", "TEXT", false, nullptr, 0},
        {"is_customer", "INTEGER", false, "0", 0},
        {"is_supplier", "INTEGER", false, "0", 0},
        {"lead_status", "TEXT", false, nullptr, 0},
        {"lead_converted_at", "TEXT", false, nullptr, 0}}},
    {"product_categories", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"description", "TEXT", false, nullptr, 0},
        {"product_count", "INTEGER", false, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"suppliers", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"contact_name", "TEXT", false, nullptr, 0},
        {"email", "TEXT", false, nullptr, 0},
        {"phone", "TEXT", false, nullptr, 0},
        {"address", "TEXT", false, nullptr, 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"inventory_items", {{"id", "TEXT", false, nullptr, 1},
        {"product_id", "TEXT", false, nullptr, 0},
        {"product_name", "TEXT", false, nullptr, 0},
        {"product_image_url", "TEXT", false, nullptr, 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"location_name", "TEXT", false, nullptr, 0},
        {"current_stock", "REAL", false, "0", 0},
        {"minimum_stock", "REAL", false, "0", 0},
        {"unit_of_measure", "TEXT", false, nullptr, 0},
        {"display_whole_parent_units", "REAL", false, nullptr, 0},
        {"display_open_bag_in_child_sale_units", "REAL", false, nullptr, 0},
        {"display_open_bag_child_product_id", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
    {"leads", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"email", "TEXT", false, nullptr, 0},
        {"phone", "TEXT", false, nullptr, 0},
        {"status", "TEXT", false, nullptr, 0},
        {"source", "TEXT", false, nullptr, 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"assigned_user_id", "TEXT", false, nullptr, 0},
        {"converted_to_contact_id", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
    {"promotions", {{"id", "TEXT", false, nullptr, 1},
        {"product_id", "TEXT", false, nullptr, 0},
        {"product_name", "TEXT", false, nullptr, 0},
        {"promotion_type", "TEXT", true, nullptr, 0},
        {"value", "REAL", true, "0", 0},
        {"start_date", "TEXT", false, nullptr, 0},
        {"end_date", "TEXT", false, nullptr, 0},
        {"is_active", "INTEGER", false, "1", 0},
        {"min_quantity", "INTEGER", false, nullptr, 0},
        {"is_currently_valid", "INTEGER", false, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"inventory_movements", {{"id", "TEXT", false, nullptr, 1},
        {"product_id", "TEXT", false, nullptr, 0},
        {"product_name", "TEXT", false, nullptr, 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"location_name", "TEXT", false, nullptr, 0},
        {"type", "TEXT", false, nullptr, 0},
        {"quantity", "INTEGER", false, "0", 0},
        {"reason", "TEXT", false, nullptr, 0},
        {"reference_document", "TEXT", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0},
        {"user_name", "TEXT", false, nullptr, 0},
        {"shift_id", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"managed_users", {{"id", "TEXT", false, nullptr, 1},
        {"first_name", "TEXT", false, nullptr, 0},
        {"last_name", "TEXT", false, nullptr, 0},
        {"email", "TEXT", false, nullptr, 0},
        {"phone", "TEXT", false, nullptr, 0},
        {"role_name", "TEXT", false, nullptr, 0},
        {"role_id", "TEXT", false, nullptr, 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"location_name", "TEXT", false, nullptr, 0},
        {"birth_date", "TEXT", false, nullptr, 0},
        {"is_active", "INTEGER", false, "1", 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"salary", "REAL", false, nullptr, 0}}},
    {"roles", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"description", "TEXT", false, nullptr, 0},
        {"permission_ids", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"currencies", {{"id", "TEXT", false, nullptr, 1},
        {"name", "TEXT", true, nullptr, 0},
        {"code", "TEXT", false, nullptr, 0},
        {"symbol", "TEXT", false, nullptr, 0},
        {"is_default", "INTEGER", false, "0", 0},
        {"exchange_rate", "REAL", false, nullptr, 0},
        {"is_base", "INTEGER", false, "0", 0},
        {"decimals", "INTEGER", false, nullptr, 0}}},
    {"currency_denominations", {{"row_id", "TEXT", true, nullptr, 1},
        {"currency_id", "TEXT", true, nullptr, 0},
        {"server_id", "TEXT", false, nullptr, 0},
        {"value", "REAL", true, nullptr, 0},
        {"sort_order", "INTEGER", true, "0", 0},
        {"is_active", "INTEGER", true, "1", 0}}},
    {"logs", {{"id", "TEXT", false, nullptr, 1},
        {"event_type", "TEXT", false, nullptr, 0},
        {"log_type", "TEXT", false, nullptr, 0},
        {"description", "TEXT", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0},
        {"user_name", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"shifts", {{"local_id", "TEXT", false, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"organization_id", "INTEGER", true, nullptr, 0},
        {"location_id", "INTEGER", true, nullptr, 0},
        {"location_name", "TEXT", false, nullptr, 0},
        {"opened_by_user_id", "INTEGER", true, nullptr, 0},
        {"opened_by_name", "TEXT", false, nullptr, 0},
        {"opened_at", "TEXT", true, nullptr, 0},
        {"opening_cash", "REAL", true, "0", 0},
        {"closed_by_user_id", "INTEGER", false, nullptr, 0},
        {"closed_by_name", "TEXT", false, nullptr, 0},
        {"closed_at", "TEXT", false, nullptr, 0},
        {"actual_cash", "REAL", false, nullptr, 0},
        {"status", "TEXT", true, "'open'", 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"total_sales", "REAL", true, "0", 0},
        {"total_returns", "REAL", true, "0", 0},
        {"total_outflows", "REAL", true, "0", 0},
        {"expected_cash", "REAL", true, "0", 0},
        {"difference", "REAL", false, nullptr, 0},
        {"daily_summary_id", "INTEGER", false, nullptr, 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"conflict_state", "TEXT", false, nullptr, 0},
        {"idempotency_key", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0},
        {"opened_sent_by_user_id", "INTEGER", false, nullptr, 0},
        {"opened_sent_by_name", "TEXT", false, nullptr, 0},
        {"closed_sent_by_user_id", "INTEGER", false, nullptr, 0},
        {"closed_sent_by_name", "TEXT", false, nullptr, 0}}},
    {"daily_summaries", {{"id", "TEXT", false, nullptr, 1},
        {"date", "TEXT", true, nullptr, 0},
        {"opening_cash", "REAL", false, "0", 0},
        {"actual_cash", "REAL", false, "0", 0},
        {"expected_cash", "REAL", false, "0", 0},
        {"difference", "REAL", false, "0", 0},
        {"total_sales", "REAL", false, "0", 0},
        {"total_returns", "REAL", false, "0", 0},
        {"total_expenses", "REAL", false, "0", 0},
        {"status", "TEXT", false, "'Balanced'", 0},
        {"is_closed", "INTEGER", false, "0", 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"inventory_items_json", "TEXT", false, nullptr, 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"physical_count_sync_json", "TEXT", false, nullptr, 0},
        {"period_start", "TEXT", false, nullptr, 0},
        {"closed_at", "TEXT", false, nullptr, 0},
        {"has_negative_stock_alert", "INTEGER", true, "0", 0},
        {"shift_id", "TEXT", false, nullptr, 0},
        {"changed_after_close_at", "TEXT", false, nullptr, 0},
        {"late_record_count", "INTEGER", true, "0", 0}}},
    {"dashboard_cache", {{"cache_key", "TEXT", false, nullptr, 1},
        {"data_json", "TEXT", true, nullptr, 0},
        {"cached_at", "TEXT", true, nullptr, 0}}},
    {"settings_cache", {{"cache_key", "TEXT", false, nullptr, 1},
        {"data_json", "TEXT", true, nullptr, 0},
        {"cached_at", "TEXT", true, nullptr, 0}}},
    {"sales", {{"id", "TEXT", false, nullptr, 1},
        {"local_id", "TEXT", false, nullptr, 0},
        {"folio", "TEXT", false, nullptr, 0},
        {"status", "TEXT", true, "'draft'", 0},
        {"total", "REAL", true, "0", 0},
        {"discount_amount", "REAL", true, "0", 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"location_name", "TEXT", false, nullptr, 0},
        {"contact_id", "TEXT", false, nullptr, 0},
        {"contact_name", "TEXT", false, nullptr, 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0},
        {"user_name", "TEXT", false, nullptr, 0},
        {"shift_id", "TEXT", false, nullptr, 0},
        {"payments_json", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0},
        {"is_synced", "INTEGER", true, "1", 0},
        {"sent_by_user_id", "TEXT", false, nullptr, 0},
        {"sent_by_name", "TEXT", false, nullptr, 0},
        {"confirmed_at", "TEXT", false, nullptr, 0}}},
    {"sale_lines", {{"id", "TEXT", false, nullptr, 0},
        {"sale_id", "TEXT", true, nullptr, 0},
        {"product_id", "TEXT", true, nullptr, 0},
        {"product_name", "TEXT", true, nullptr, 0},
        {"quantity", "INTEGER", true, "1", 0},
        {"unit_price", "REAL", true, "0", 0},
        {"discount", "REAL", true, "0", 0},
        {"subtotal", "REAL", true, "0", 0}}},
    {"sync_queue", {{"id", "INTEGER", false, nullptr, 1},
        {"operation", "TEXT", true, nullptr, 0},
        {"entity_type", "TEXT", true, nullptr, 0},
        {"entity_local_id", "TEXT", true, nullptr, 0},
        {"payload_json", "TEXT", true, nullptr, 0},
        {"created_at", "TEXT", true, nullptr, 0},
        {"attempts", "INTEGER", true, "0", 0},
        {"last_error", "TEXT", false, nullptr, 0},
        {"is_completed", "INTEGER", true, "0", 0},
        {"blocked", "INTEGER", true, "0", 0},
        {"user_id", "TEXT", false, nullptr, 0}}},
    {"sync_queue_user", {{"id", "INTEGER", false, nullptr, 1},
        {"user_id", "TEXT", true, nullptr, 0}}},
    {"catalog_sync_meta", {{"entity_type", "TEXT", false, nullptr, 1},
        {"last_synced_at", "TEXT", true, nullptr, 0}}},
    {"sync_checkpoints", {{"entity_type", "TEXT", false, nullptr, 1},
        {"last_synced_at", "TEXT", true, nullptr, 0},
        {"last_cursor", "TEXT", false, nullptr, 0},
        {"last_full_pull_at", "TEXT", false, nullptr, 0}}},
    {"cash_outflows_cache", {{"id", "TEXT", true, nullptr, 1},
        {"date", "TEXT", true, nullptr, 0},
        {"location_id", "TEXT", false, nullptr, 0},
        {"amount", "REAL", true, "0", 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0},
        {"shift_id", "TEXT", false, nullptr, 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"pending_delete", "INTEGER", true, "0", 0},
        {"local_id", "TEXT", false, nullptr, 0}}},
    {"sale_returns_summary_cache", {{"id", "TEXT", true, nullptr, 1},
        {"sale_order_id", "TEXT", false, nullptr, 0},
        {"summary_json", "TEXT", true, nullptr, 0},
        {"sort_ts", "INTEGER", true, "0", 0},
        {"shift_id", "TEXT", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0}}},
    {"sale_returns_detail_cache", {{"id", "TEXT", true, nullptr, 1},
        {"detail_json", "TEXT", true, nullptr, 0}}},
    {"inventory_lots", {{"local_id", "TEXT", true, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"organization_id", "INTEGER", false, nullptr, 0},
        {"product_id", "TEXT", true, nullptr, 0},
        {"location_id", "TEXT", true, nullptr, 0},
        {"received_at", "TEXT", true, nullptr, 0},
        {"original_quantity", "REAL", true, "0", 0},
        {"remaining_quantity", "REAL", true, "0", 0},
        {"unit_cost", "REAL", true, "0", 0},
        {"additional_lot_costs", "REAL", true, "0", 0},
        {"is_active", "INTEGER", true, "1", 0},
        {"notes", "TEXT", false, nullptr, 0},
        {"source_movement_id", "TEXT", false, nullptr, 0},
        {"is_phantom", "INTEGER", true, "0", 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
    {"sale_order_item_lot_consumptions", {{"local_id", "TEXT", true, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"sale_id", "TEXT", true, nullptr, 0},
        {"sale_line_id", "TEXT", false, nullptr, 0},
        {"lot_local_id", "TEXT", true, nullptr, 0},
        {"lot_server_id", "INTEGER", false, nullptr, 0},
        {"quantity", "REAL", true, "0", 0},
        {"unit_cost", "REAL", true, "0", 0},
        {"unit_price", "REAL", true, "0", 0},
        {"quantity_returned", "REAL", true, "0", 0},
        {"sequence", "INTEGER", true, "0", 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"inventory_movement_lot_consumptions", {{"local_id", "TEXT", true, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"movement_id", "TEXT", true, nullptr, 0},
        {"lot_local_id", "TEXT", true, nullptr, 0},
        {"lot_server_id", "INTEGER", false, nullptr, 0},
        {"quantity", "REAL", true, "0", 0},
        {"unit_cost", "REAL", true, "0", 0},
        {"sequence", "INTEGER", true, "0", 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0}}},
    {"product_conversion_links", {{"local_id", "TEXT", true, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"organization_id", "INTEGER", false, nullptr, 0},
        {"from_product_id", "TEXT", true, nullptr, 0},
        {"from_quantity", "REAL", true, "0", 0},
        {"to_product_id", "TEXT", true, nullptr, 0},
        {"to_quantity", "REAL", true, "0", 0},
        {"is_bidirectional", "INTEGER", true, "0", 0},
        {"auto_apply_on_sale", "INTEGER", true, "0", 0},
        {"is_active", "INTEGER", true, "1", 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
    {"inventory_conversions", {{"local_id", "TEXT", true, nullptr, 1},
        {"server_id", "INTEGER", false, nullptr, 0},
        {"organization_id", "INTEGER", false, nullptr, 0},
        {"location_id", "TEXT", true, nullptr, 0},
        {"link_local_id", "TEXT", false, nullptr, 0},
        {"link_server_id", "INTEGER", false, nullptr, 0},
        {"from_product_id", "TEXT", true, nullptr, 0},
        {"from_quantity", "REAL", true, "0", 0},
        {"from_unit_cost_snapshot", "REAL", true, "0", 0},
        {"to_product_id", "TEXT", true, nullptr, 0},
        {"to_quantity", "REAL", true, "0", 0},
        {"to_unit_cost_snapshot", "REAL", true, "0", 0},
        {"total_cost_flowed", "REAL", true, "0", 0},
        {"triggered_by", "TEXT", true, "'AutoOnSale'", 0},
        {"related_sale_local_id", "TEXT", false, nullptr, 0},
        {"related_sale_server_id", "INTEGER", false, nullptr, 0},
        {"user_id", "TEXT", false, nullptr, 0},
        {"timestamp", "TEXT", true, nullptr, 0},
        {"status", "TEXT", true, "'Completed'", 0},
        {"pending_sync", "INTEGER", true, "0", 0},
        {"created_at", "TEXT", false, nullptr, 0},
        {"updated_at", "TEXT", false, nullptr, 0}}},
};

// Describes an index made with CREATE INDEX. Indexes that SQLite builds by itself for primary keys
// and UNIQUE constraints do not belong in this list.
struct ExpectedIndex {
    const char *name;
    const char *table;
    // Joined by commas without spaces and in index order, since it is compared as text with what
    // actualLayout builds. The order is part of the layout: location_id,status is a different
    // index from status,location_id.
    const char *columns;
};

// The 32 entries match the index count checked on a fresh file. sales.local_id appears here and
// again as a unique constraint in expectedLayout, because the table has both: the named index and
// the automatic one behind the constraint.
const std::vector<ExpectedIndex> kIndexes = {
    {"idx_currency_denominations_currency", "currency_denominations", "currency_id"},
    {"idx_cash_outflows_cache_date", "cash_outflows_cache", "date"},
    {"idx_sale_returns_summary_order", "sale_returns_summary_cache", "sale_order_id"},
    {"idx_pcl_from_product", "product_conversion_links", "from_product_id,is_active"},
    {"idx_pcl_to_product", "product_conversion_links", "to_product_id,is_active"},
    {"idx_pcl_server_id", "product_conversion_links", "server_id"},
    {"idx_inv_conv_sale", "inventory_conversions", "related_sale_local_id"},
    {"idx_inv_conv_pending", "inventory_conversions", "pending_sync"},
    {"idx_sales_is_synced", "sales", "is_synced"},
    {"idx_sales_local_id", "sales", "local_id"},
    {"idx_sale_lines_sale_id", "sale_lines", "sale_id"},
    {"idx_sync_queue_pending", "sync_queue", "is_completed,created_at"},
    {"idx_inventory_product", "inventory_items", "product_id,location_id"},
    {"idx_inventory_location", "inventory_items", "location_id"},
    {"idx_movements_created", "inventory_movements", "created_at"},
    {"idx_logs_created", "logs", "created_at"},
    {"idx_daily_summaries_date", "daily_summaries", "date"},
    {"idx_promotions_product", "promotions", "product_id"},
    {"idx_shifts_location_status", "shifts", "location_id,status"},
    {"idx_shifts_server_id", "shifts", "server_id"},
    {"idx_shifts_pending_sync", "shifts", "pending_sync"},
    {"idx_sales_shift_user", "sales", "shift_id,user_id,created_at"},
    {"idx_cash_outflows_shift_user", "cash_outflows_cache", "shift_id,user_id,created_at"},
    {"idx_movements_shift_user", "inventory_movements", "shift_id,user_id,created_at"},
    {"idx_sale_returns_shift_user", "sale_returns_summary_cache", "shift_id,user_id,sort_ts"},
    {"idx_lots_fifo", "inventory_lots", "product_id,location_id,is_active,received_at"},
    {"idx_lots_server_id", "inventory_lots", "server_id"},
    {"idx_lots_pending_sync", "inventory_lots", "pending_sync"},
    {"idx_sale_lot_consumptions_sale", "sale_order_item_lot_consumptions", "sale_id"},
    {"idx_sale_lot_consumptions_lot", "sale_order_item_lot_consumptions", "lot_local_id"},
    {"idx_movement_lot_consumptions_movement", "inventory_movement_lot_consumptions", "movement_id"},
    {"idx_movement_lot_consumptions_lot", "inventory_movement_lot_consumptions", "lot_local_id"},

};

// One line per column, named index, unique constraint and foreign key, sorted, so two layouts
// compare with a readable difference and without regard to column order.
QStringList expectedLayout() {
    QStringList lines;
    for (const auto &[table, columns] : kTables) {
        // The price column gives the line "products.price REAL notnull=0 default=- pk=0". The
        // three texts go into one arg call, which fills %1 to %3 in a single pass; the calls after
        // it take the lowest marker left. The format has to stay identical to the one in
        // actualLayout, or the column lines would all differ.
        for (const ExpectedColumn &c : columns)
            lines << QStringLiteral("%1.%2 %3 notnull=%4 default=%5 pk=%6")
                         .arg(table, c.name, c.type)
                         .arg(c.notNull ? 1 : 0)
                         .arg(c.defaultValue ? c.defaultValue : "-")
                         .arg(c.primaryKey);
    }
    for (const ExpectedIndex &i : kIndexes) lines << QStringLiteral("index %1 on %2(%3)").arg(i.name, i.table, i.columns);
    // These three facts have no place in the two lists above, so they are added by hand: a
    // duplicate local id is refused, lines go with their sale, and queue ids are not handed out
    // twice.
    lines << QStringLiteral("unique sales(local_id)");
    lines << QStringLiteral("fk sale_lines(sale_id) -> sales(id) on delete CASCADE");
    lines << QStringLiteral("autoincrement sync_queue");
    lines.sort();
    return lines;
}

QStringList actualLayout(Db &db) {
    QStringList lines;
    // The filter leaves out SQLite's own tables. sqlite_sequence, for one, exists as soon as a
    // table uses AUTOINCREMENT, as sync_queue does.
    const SqlRows tables = db.query(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    for (const SqlRow &t : tables) {
        const QString table = t.value("name").toString();
        for (const SqlRow &c : db.query("SELECT * FROM pragma_table_info(?)", {table}))
            lines << QStringLiteral("%1.%2 %3 notnull=%4 default=%5 pk=%6")
                         .arg(table, c.value("name").toString(), c.value("type").toString())
                         .arg(c.value("notnull").toInt())
                         .arg(c.value("dflt_value").isNull() ? QStringLiteral("-") : c.value("dflt_value").toString())
                         .arg(c.value("pk").toInt());
        // origin tells where an index comes from: c for CREATE INDEX, u for a UNIQUE constraint,
        // pk for a primary key. The last kind is skipped because the pk value of the columns
        // already covers it. A unique constraint is listed without the index name, which SQLite
        // generates itself.
        for (const SqlRow &i : db.query("SELECT * FROM pragma_index_list(?)", {table})) {
            QStringList columns;
            // seqno is the column's place in the index. Ordering by it keeps
            // shift_id,user_id,created_at apart from the same columns in another order.
            for (const SqlRow &ic : db.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {i.value("name")}))
                columns << ic.value("name").toString();
            const QString origin = i.value("origin").toString();
            if (origin == "c")
                lines << QStringLiteral("index %1 on %2(%3)").arg(i.value("name").toString(), table, columns.join(','));
            else if (origin == "u")
                lines << QStringLiteral("unique %1(%2)").arg(table, columns.join(','));
        }
        for (const SqlRow &f : db.query("SELECT * FROM pragma_foreign_key_list(?)", {table}))
            lines << QStringLiteral("fk %1(%2) -> %3(%4) on delete %5")
                         .arg(table, f.value("from").toString(), f.value("table").toString(), f.value("to").toString(),
                              f.value("on_delete").toString());
        // table_info has no field for AUTOINCREMENT, so the stored CREATE TABLE text is searched.
        // An upgrade that rebuilt sync_queue without the keyword would show up as a missing line.
        if (t.value("sql").toString().contains("AUTOINCREMENT", Qt::CaseInsensitive))
            lines << QStringLiteral("autoincrement %1").arg(table);
    }
    lines.sort();
    return lines;
}

QString fixture(const QString &name) {
    QFile file(testpaths::testDataDir() + "/db/" + name);
    // A missing fixture has to throw: the ASSERT macros return without a value, so they cannot be
    // used in a function that returns a string.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + name.toStdString());
    return QString::fromUtf8(file.readAll());
}

// Writes an old-layout file directly with SQLite, as an older release would have left it.
void writeRawFile(const QString &path, const QStringList &scripts, int userVersion) {
    // sqlite3_open creates a missing file but not a missing folder, and the database folder may
    // not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &handle), SQLITE_OK);
    Db db(handle);
    // synchronous cannot be changed inside a transaction, so it comes before BEGIN. Turning it off
    // and writing all scripts in one transaction spares the disk flushes that each statement would
    // otherwise cost; durability does not matter for a file in a temporary folder.
    db.execScript("PRAGMA synchronous = OFF; BEGIN");
    for (const QString &script : scripts) db.execScript(script);
    db.execScript("COMMIT");
    db.execScript(QStringLiteral("PRAGMA user_version = %1").arg(userVersion));
    // Closing here leaves AppDatabase as the only connection when the test binds the tenant next.
    sqlite3_close(handle);
}

// Keeps one AppDatabase over a temporary folder. It starts with no tenant bound, so a test can
// first place an old file at tenantPath; binding then opens that file and upgrades it. Tests for
// the more recent versions instead bind first, take the fresh file back by hand, lower
// user_version and close, and the next sql call reopens and upgrades.
class DbSchemaTest : public testsupport::TempEnvTest {
protected:
    QString folder() const { return QDir(env.path()).filePath("databases"); }
    QString tenantPath(const QString &key = "org_1") const {
        return QDir(folder()).filePath(AppDatabase::fileNameForKey(key));
    }
    // Scripts build on each other: version 24 runs v12, v12_to_v21, v21_to_v23 and v23_to_v24,
    // while version 1 has a script of its own. Only 1, 12, 21, 23 and 24 give a file whose layout
    // fits its number; 22, for example, would get the layout of 21 labelled as 22.
    void writeVersion(int version, const QString &key = "org_1") {
        QStringList scripts;
        if (version == 1) scripts << fixture("v1.sql");
        if (version >= 12) scripts << fixture("v12.sql");
        if (version >= 21) scripts << fixture("v12_to_v21.sql");
        if (version >= 23) scripts << fixture("v21_to_v23.sql");
        if (version >= 24) scripts << fixture("v23_to_v24.sql");
        writeRawFile(tenantPath(key), scripts, version);
    }
    template <typename F>
    auto sql(F fn) {
        // An SqlError raised in the callback comes out of this call, which is what the
        // EXPECT_THROW checks depend on.
        return runTask(db->run(std::move(fn)));
    }
    // Uses an AppDatabase of its own in a separate folder, so the binding of db is untouched. It
    // is unbound again before the object goes out of scope.
    QStringList freshLayout() {
        AppDatabase fresh(QDir(env.path()).filePath("fresh"));
        runTask(fresh.bindToTenant("fresh"));
        auto describe = [](Db &d) { return actualLayout(d); };
        const QStringList layout = runTask(fresh.run(describe));
        runTask(fresh.unbindTenant());
        return layout;
    }

    // folder() reads env, which belongs to the base class and is therefore built before this
    // initialiser runs.
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(folder());
};

}  // namespace

TEST_F(DbSchemaTest, FreshFileMatchesTheExpectedLayout) {
    runTask(db->bindToTenant("org_1"));
    auto describe = [](Db &d) { return actualLayout(d); };
    EXPECT_EQ(sql(describe), expectedLayout());
    auto counts = [](Db &d) {
        // Automatic indexes have no SQL text in sqlite_master, so the sql IS NOT NULL test counts
        // just the named ones. foreign_keys, synchronous and wal_autocheckpoint belong to the
        // connection and not to the file, so they have to be set at each opening, whereas WAL mode
        // is stored in the file.
        return std::tuple{
            d.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").toInt(),
            d.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL").toInt(),
            d.userVersion(), d.scalar("PRAGMA foreign_keys").toInt(), d.scalar("PRAGMA journal_mode").toString(),
            d.scalar("PRAGMA synchronous").toInt(), d.scalar("PRAGMA wal_autocheckpoint").toInt()};
    };
    // Expected are 32 tables, 32 named indexes, the current version, foreign keys on, WAL,
    // synchronous 1, which is NORMAL, and a checkpoint every 100 pages in place of SQLite's
    // default 1000.
    EXPECT_EQ(sql(counts), std::tuple(32, 32, AppDatabase::kSchemaVersion, 1, QString("wal"), 1, 100));
}

TEST_F(DbSchemaTest, ConstraintsHoldOnAFreshFile) {
    runTask(db->bindToTenant("org_1"));
    auto orphanLine = [](Db &d) {
        d.exec("INSERT INTO sale_lines (sale_id, product_id, product_name) VALUES ('nope', 'p', 'P')");
    };
    EXPECT_THROW(sql(orphanLine), SqlError);

    auto cascade = [](Db &d) {
        d.exec("INSERT INTO sales (id) VALUES ('s1')");
        d.exec("INSERT INTO sale_lines (sale_id, product_id, product_name) VALUES ('s1', 'p', 'P')");
        // Deleting the sale has to take its line along through ON DELETE CASCADE, which also
        // depends on foreign_keys being on.
        d.exec("DELETE FROM sales WHERE id = 's1'");
        return d.scalar("SELECT COUNT(*) FROM sale_lines").toInt();
    };
    EXPECT_EQ(sql(cascade), 0);

    auto denominationWithoutValue = [](Db &d) {
        d.exec("INSERT INTO currency_denominations (row_id, currency_id) VALUES ('r', 'c')");
    };
    EXPECT_THROW(sql(denominationWithoutValue), SqlError);
    // The key r can be used again since the failed insert above left no row. The two columns left
    // out take their defaults, 0 and 1.
    auto denominationDefaults = [](Db &d) {
        d.exec("INSERT INTO currency_denominations (row_id, currency_id, value) VALUES ('r', 'c', 5)");
        return d.queryOne("SELECT sort_order, is_active FROM currency_denominations").value();
    };
    const SqlRow denomination = sql(denominationDefaults);
    EXPECT_EQ(denomination.value("sort_order").toInt(), 0);
    EXPECT_EQ(denomination.value("is_active").toInt(), 1);

    // Ids are never reused, even after the highest row is deleted.
    auto queueIds = [](Db &d) {
        const QString insert = "INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, "
                               "created_at) VALUES ('create', 'sale', 'x', '{}', 't')";
        // The two inserts get ids 1 and 2. After 2 is deleted, the next insert gets 3, because
        // AUTOINCREMENT remembers the highest id ever given; a plain INTEGER PRIMARY KEY would
        // take the largest one present plus one, which is 2 again. A caller still holding id 2
        // would then change the wrong row.
        d.exec(insert);
        d.exec(insert);
        d.exec("DELETE FROM sync_queue WHERE id = 2");
        d.exec(insert);
        return d.query("SELECT id, attempts, is_completed, blocked FROM sync_queue ORDER BY id");
    };
    const SqlRows queue = sql(queueIds);
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[1].value("id").toInt(), 3);
    EXPECT_EQ(queue[1].value("attempts").toInt() + queue[1].value("is_completed").toInt() +
                  queue[1].value("blocked").toInt(), 0);

    // UNIQUE treats NULLs as different from one another, so a and b can both go without a local
    // id. The second L is the one refused.
    auto duplicateLocalId = [](Db &d) {
        d.exec("INSERT INTO sales (id, local_id) VALUES ('a', NULL), ('b', NULL), ('c', 'L')");
        d.exec("INSERT INTO sales (id, local_id) VALUES ('d', 'L')");
    };
    EXPECT_THROW(sql(duplicateLocalId), SqlError);
}

TEST_F(DbSchemaTest, EveryOldVersionUpgradesToTheFreshLayout) {
    const QStringList fresh = freshLayout();
    // These are the versions whose layouts writeVersion can build. Each has its own key and so its
    // own file, and binding moves on to the next key without an unbind in between. The result is
    // compared with a file made by the current code rather than with the hand-written list, so a
    // difference points at an upgrade step.
    for (int version : {1, 12, 21, 23, 24}) {
        SCOPED_TRACE(version);
        const QString key = QStringLiteral("org_v%1").arg(version);
        writeVersion(version, key);
        runTask(db->bindToTenant(key));
        auto describe = [](Db &d) { return std::pair{actualLayout(d), d.userVersion()}; };
        const auto [layout, userVersion] = sql(describe);
        EXPECT_EQ(layout, fresh);
        EXPECT_EQ(userVersion, AppDatabase::kSchemaVersion);
    }
}

TEST_F(DbSchemaTest, VersionOneKeepsCatalogueAndDropsUnsentSales) {
    writeVersion(1);
    runTask(db->bindToTenant("org_1"));
    // Three counts are summed into one number: it is 0 only if sales, lines and queue are all
    // empty. products is read in id order because the checks below go by position.
    auto read = [](Db &d) {
        return std::tuple{d.query("SELECT id, name, price, barcode, is_available FROM products ORDER BY id"),
                          d.scalar("SELECT COUNT(*) FROM sales").toInt() + d.scalar("SELECT COUNT(*) FROM sale_lines").toInt() +
                              d.scalar("SELECT COUNT(*) FROM sync_queue").toInt(),
                          d.query("SELECT entity_type FROM catalog_sync_meta"), d.tableExists("payment_types")};
    };
    const auto [products, salesAndQueue, meta, paymentTypes] = sql(read);
    ASSERT_EQ(products.size(), 2);
    EXPECT_EQ(products[0].value("name").toString(), "Café");
    EXPECT_DOUBLE_EQ(products[0].value("price").toDouble(), 120.5);
    EXPECT_TRUE(products[0].value("barcode").isNull());
    EXPECT_EQ(products[0].value("is_available").toInt(), 1);  // added later with its default
    EXPECT_EQ(salesAndQueue, 0);
    ASSERT_EQ(meta.size(), 1);  // "products" and "contacts" were cleared
    EXPECT_EQ(meta[0].value("entity_type").toString(), "inventory");
    EXPECT_FALSE(paymentTypes);
    // The file held an unsent sale and queue row: a copy at its old version was kept first.
    const QString backup = QDir(folder()).filePath("lirvane__org_1.pre_v24.bak");
    ASSERT_TRUE(QFile::exists(backup));
    sqlite3 *handle = nullptr;
    // Opened read-only and outside AppDatabase, as binding to it could upgrade the copy and
    // destroy the very thing being checked. The version is still 1 and the unsent sale is still
    // there, so the copy was taken before the upgrade changed either.
    ASSERT_EQ(sqlite3_open_v2(backup.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    Db copy(handle);
    EXPECT_EQ(copy.userVersion(), 1);
    EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM sales WHERE is_synced = 0").toInt(), 1);
    sqlite3_close(handle);
}

TEST_F(DbSchemaTest, VersionTwelveProductsLoseOnlyTheDroppedColumns) {
    writeVersion(12);
    runTask(db->bindToTenant("org_1"));
    // Besides products, this reads one value each from managed_users and inventory_items, to show
    // that tables outside the product change keep their rows.
    auto read = [](Db &d) {
        return std::tuple{d.query("SELECT id, name, price, tracks_inventory FROM products ORDER BY id"),
                          d.tableHasColumn("products", "stock_parent_product_id"),
                          d.scalar("SELECT salary FROM managed_users").toDouble(),
                          d.scalar("SELECT COUNT(*) FROM catalog_sync_meta").toInt(),
                          d.scalar("SELECT current_stock FROM inventory_items").toDouble()};
    };
    const auto [products, hasParent, salary, metaRows, stock] = sql(read);
    ASSERT_EQ(products.size(), 2);
    EXPECT_EQ(products[0].value("name").toString(), "Café molido");
    EXPECT_EQ(products[0].value("tracks_inventory").toInt(), 1);
    // One product has tracks_inventory 1 and the other NULL, so an upgrade that filled in a single
    // value for all rows would fail here.
    EXPECT_TRUE(products[1].value("tracks_inventory").isNull());
    EXPECT_FALSE(hasParent);
    EXPECT_DOUBLE_EQ(salary, 1000);
    EXPECT_EQ(metaRows, 0);  // products and currencies were cleared
    EXPECT_DOUBLE_EQ(stock, 7);
    // The copy depends on unsent work, not on an old version alone: the version 1 file held an
    // unsent sale and got one, this file does not.
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("lirvane__org_1.pre_v24.bak")));  // nothing unsent
}

TEST_F(DbSchemaTest, VersionTwentyOneLosesSalesAndWithdrawalsButKeepsShifts) {
    writeVersion(21);
    runTask(db->bindToTenant("org_1"));
    auto read = [](Db &d) {
        // The three numbers are the sales left, the withdrawals left and the server id of shift
        // sh1. 0, 0 and 5 mean that the upgrade empties the first two tables but carries the shift
        // over with its link to the server.
        return std::tuple{d.scalar("SELECT COUNT(*) FROM sales").toInt(),
                          d.scalar("SELECT COUNT(*) FROM cash_outflows_cache").toInt(),
                          d.scalar("SELECT server_id FROM shifts WHERE local_id = 'sh1'").toInt()};
    };
    EXPECT_EQ(sql(read), std::tuple(0, 0, 5));
    // The sales are gone from the main file by now, so the copy is where they have to be looked
    // for.
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("lirvane__org_1.pre_v24.bak")));
}

TEST_F(DbSchemaTest, VersionTwentyFourKeepsItsWorkAndConvertsDeviceTimesToUtc) {
    writeVersion(24);
    runTask(db->bindToTenant("org_1"));
    auto read = [](Db &d) {
        return std::tuple{d.query("SELECT id, created_at, updated_at, shift_id FROM sales ORDER BY id"),
                          d.scalar("SELECT created_at FROM cash_outflows_cache").toString(),
                          d.scalar("SELECT COUNT(*) FROM sale_lines").toInt(),
                          d.scalar("SELECT COUNT(*) FROM sync_queue").toInt()};
    };
    const auto [sales, outflowCreated, lines, queue] = sql(read);
    // Stops here on a wrong count, since the loop below indexes sales by position and would read
    // past the end.
    ASSERT_EQ(sales.size(), 4);
    struct Expected {
        const char *id;
        // A QVariant can be empty, which lets s-d expect no update time at all; plain text could
        // not tell that from an empty string.
        QVariant created;
        QVariant updated;
    };
    // Device times are at UTC-4 in these tests, as the step from 10:00 to 14:00Z in the version 28
    // test shows, so converting adds four hours and may cross midnight: 02:30Z on 2 March stands
    // for 22:30 on 1 March. Converted values end in .000Z. Those that already name a zone, by Z, a
    // lower-case z or +02:00, keep their exact text, and so does the bare date, which has no time
    // to shift.
    const Expected expected[] = {
        {"s-a", "2025-03-01T14:20:30.000Z", "2025-03-01T14:20:00.000Z"},
        {"s-b", "2025-03-02T02:30:00.000Z", "2025-03-01T10:00:00Z"},
        {"s-c", "2025-03-01T10:00:00z", "2025-03-01T10:00:00+02:00"},
        {"s-d", "2025-03-01", QVariant()},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(sales[i].value("id").toString(), expected[i].id);
        EXPECT_EQ(sales[i].value("created_at"), expected[i].created);
        EXPECT_EQ(sales[i].value("updated_at"), expected[i].updated);
    }
    EXPECT_EQ(sales[0].value("shift_id").toString(), "sh1");
    // 23:59:59 on 1 March by the device clock, the last second of that day, becomes 03:59:59Z on
    // the 2nd.
    EXPECT_EQ(outflowCreated, "2025-03-02T03:59:59.000Z");
    // Unlike a file at version 21, whose sales are emptied, one at 24 comes through with its sale
    // line and its queue row.
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(queue, 1);
}

TEST_F(DbSchemaTest, VersionTwentyEightRunsOnlyTheTimeConversion) {
    runTask(db->bindToTenant("org_1"));
    // The file is created with the present layout and only its number is set back, so the upgrade
    // meets columns that later steps would add and has to cope with finding them. The products row
    // in catalog_sync_meta acts as a marker: older steps clear it, so finding it again shows that
    // they did not run.
    auto arrange = [](Db &d) {
        d.exec("INSERT INTO sales (id, created_at) VALUES ('s', '2025-03-01T10:00:00')");
        d.exec("INSERT INTO catalog_sync_meta VALUES ('products', 'x')");
        d.execScript("PRAGMA user_version = 28");
    };
    sql(arrange);
    // close keeps the tenant bound, so the next sql call opens the file again. That reopening is
    // what reads user_version 28 and starts the upgrade; the connection already open would not
    // look at the number again.
    runTask(db->close());
    auto read = [](Db &d) {
        return std::tuple{d.scalar("SELECT created_at FROM sales").toString(),
                          d.scalar("SELECT COUNT(*) FROM catalog_sync_meta").toInt(), d.userVersion()};
    };
    EXPECT_EQ(sql(read), std::tuple(QString("2025-03-01T14:00:00.000Z"), 1, AppDatabase::kSchemaVersion));
}

// Queue rows written before rows had an author keep none: whoever drains next sends them.
TEST_F(DbSchemaTest, VersionTwentyNineQueueRowsKeepNoAuthor) {
    runTask(db->bindToTenant("org_1"));
    auto arrange = [](Db &d) {
        // Takes the queue back to what version 29 looked like: no author column and no
        // sync_queue_user table. SQLite refuses to drop a column that an index uses, which is no
        // obstacle here because idx_sync_queue_pending covers only is_completed and created_at.
        d.execScript("DROP TABLE sync_queue_user; ALTER TABLE sync_queue DROP COLUMN user_id");
        d.exec("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at) "
               "VALUES ('create', 'sale', 'v29', '{}', '2025-03-01T10:00:00.000')");
        d.execScript("PRAGMA user_version = 29");
    };
    sql(arrange);
    runTask(db->close());
    // The count would end in an SQL error if user_id had not come back, so it checks both the
    // restored column and the absent author.
    auto read = [](Db &d) {
        return std::tuple{d.scalar("SELECT COUNT(*) FROM sync_queue WHERE user_id IS NULL").toInt(),
                          d.tableExists("sync_queue_user"), d.userVersion()};
    };
    EXPECT_EQ(sql(read), std::tuple(1, true, AppDatabase::kSchemaVersion));
}

// Sales stored before a sale kept its sender stay whole, with none: their maker sent them. The
// file ends with the fresh layout.
TEST_F(DbSchemaTest, VersionThirtyFourSalesGainAnEmptySender) {
    runTask(db->bindToTenant("org_1"));
    auto arrange = [](Db &d) {
        // Both sender columns of sales and the four of shifts have to go, so that the upgrade has
        // all six to add. Each column needs its own ALTER TABLE, as SQLite drops one per
        // statement.
        d.execScript("ALTER TABLE sales DROP COLUMN sent_by_user_id; ALTER TABLE sales DROP COLUMN sent_by_name");
        for (const char *column : {"opened_sent_by_user_id", "opened_sent_by_name", "closed_sent_by_user_id",
                                   "closed_sent_by_name"})
            d.execScript(QStringLiteral("ALTER TABLE shifts DROP COLUMN %1").arg(QLatin1String(column)));
        // Only user_name is given. It has to come through unchanged and must not be copied into
        // sent_by_name, which the count of NULL senders below checks.
        d.exec("INSERT INTO sales (id, user_name) VALUES ('s34', 'Cajero Demo')");
        d.execScript("PRAGMA user_version = 34");
    };
    sql(arrange);
    runTask(db->close());
    auto read = [](Db &d) {
        return std::tuple{d.scalar("SELECT user_name FROM sales WHERE id = 's34'").toString(),
                          d.scalar("SELECT COUNT(*) FROM sales WHERE sent_by_user_id IS NULL AND sent_by_name IS NULL")
                              .toInt(),
                          d.userVersion()};
    };
    EXPECT_EQ(sql(read), std::tuple(QString("Cajero Demo"), 1, AppDatabase::kSchemaVersion));
    auto describe = [](Db &d) { return actualLayout(d); };
    // Comparing the whole layout also covers the four shift columns, which the query above does
    // not touch.
    EXPECT_EQ(sql(describe), expectedLayout());
}

// Currencies stored before they kept their decimals stay, with none (read as 2), and the next
// pull fetches them whole so a base currency without cents is known offline again.
TEST_F(DbSchemaTest, VersionThirtyOneCurrenciesGainTheirDecimalsOnTheNextPull) {
    runTask(db->bindToTenant("org_1"));
    auto arrange = [](Db &d) {
        d.execScript("ALTER TABLE currencies DROP COLUMN decimals");
        d.exec("INSERT INTO currencies (id, name, code, exchange_rate, is_base) VALUES ('cu1', 'CUP', 'CUP', 1, 1)");
        // Two marks go in so that the removal can be seen to be selective: group_concat below
        // returns products alone. x and y are fillers, needed because last_synced_at is NOT NULL.
        d.exec("INSERT INTO catalog_sync_meta VALUES ('currencies', 'x'), ('products', 'y')");
        d.execScript("PRAGMA user_version = 31");
    };
    sql(arrange);
    runTask(db->close());
    auto read = [](Db &d) {
        return std::tuple{d.query("SELECT id, is_base, decimals FROM currencies"),
                          d.scalar("SELECT group_concat(entity_type) FROM catalog_sync_meta").toString(),
                          d.userVersion()};
    };
    const auto [currencies, meta, version] = sql(read);
    ASSERT_EQ(currencies.size(), 1);
    EXPECT_EQ(currencies[0].value("is_base").toInt(), 1);
    // NULL and not 2: the missing value stays visible as missing until a pull supplies it.
    EXPECT_TRUE(currencies[0].value("decimals").isNull());
    EXPECT_EQ(meta, "products");
    EXPECT_EQ(version, AppDatabase::kSchemaVersion);
}

// A file written by a newer build keeps its version too: relabelled as ours, it would be upgraded again
// from ours by that newer build.
TEST_F(DbSchemaTest, NewerFileIsOpenedUnchangedVersionIncluded) {
    for (const int version : {AppDatabase::kSchemaVersion + 1, AppDatabase::kSchemaVersion + 2}) {
        // On the first pass nothing is bound yet. On the second the tenant has to be released
        // before its file is replaced, or the old connection could go on using the removed one.
        // The file is deleted because CREATE TABLE future would fail on the one left over.
        runTask(db->unbindTenant());
        QFile::remove(tenantPath());
        writeRawFile(tenantPath(), {"CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept');"}, version);
        runTask(db->bindToTenant("org_1"));
        auto read = [](Db &d) {
            // An absent products table means that the current layout was not laid over the newer
            // one.
            return std::tuple{d.scalar("SELECT x FROM future").toString(), d.tableExists("products"), d.userVersion()};
        };
        EXPECT_EQ(sql(read), std::tuple(QString("kept"), false, version));
        // The sql call after this opens the file a second time, and that opening too must leave
        // the number alone.
        runTask(db->close());
        EXPECT_EQ(sql(read), std::tuple(QString("kept"), false, version)) << "reopened";
    }
}

TEST_F(DbSchemaTest, FailedUpgradeRollsBackToTheOldVersion) {
    // A version-21 file whose queue already has the column that block 22 adds with a plain ALTER.
    writeRawFile(tenantPath(),
                 {fixture("v12.sql"), fixture("v12_to_v21.sql"),
                  "ALTER TABLE sync_queue ADD COLUMN blocked INTEGER NOT NULL DEFAULT 0"},
                 21);
    // A try block in place of EXPECT_THROW, because the message matters: it shows that the upgrade
    // broke at the duplicate column and not somewhere else.
    try {
        runTask(db->bindToTenant("org_1"));
        FAIL() << "the upgrade should fail";
    } catch (const SqlError &error) {
        EXPECT_TRUE(QString(error.what()).contains("duplicate column name")) << error.what();
    }
    // The tenant stays bound although its file could not be upgraded, so it is unbound explicitly
    // before the file is opened directly.
    EXPECT_TRUE(db->hasTenantBound());
    runTask(db->unbindTenant());
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(tenantPath().toUtf8().constData(), &handle), SQLITE_OK);
    Db raw(handle);
    // user_version is stored in the database file and rolls back with the transaction, so a later
    // bind would start again from 21. The checks after it look at a column added before the
    // failure, the sales row that a finished upgrade removes, and a table that a finished upgrade
    // adds.
    EXPECT_EQ(raw.userVersion(), 21);
    EXPECT_FALSE(raw.tableHasColumn("daily_summaries", "has_negative_stock_alert"));  // ran before the failure
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sales").toInt(), 1);
    EXPECT_FALSE(raw.tableExists("inventory_lots"));
    sqlite3_close(handle);
}

TEST(DbSchemaColumns, ColumnLookupIgnoresCase) {
    testsupport::TempEnv env;
    AppDatabase db(QDir(env.path()).filePath("databases"));
    runTask(db.bindToTenant("org_1"));
    auto check = [](Db &d) {
        // The stored name is Barcode, and a lookup as barcode has to match, as SQLite itself
        // compares column names without regard to case. A case-sensitive check would report the
        // column as missing, and adding it would then end in a duplicate column name error.
        d.execScript("CREATE TABLE t (Barcode TEXT, name TEXT)");
        return std::tuple{d.tableHasColumn("t", "barcode"), d.tableHasColumn("t", "NAME"), d.tableHasColumn("t", "x"),
                          d.tableHasColumn("missing", "x")};
    };
    // The last value shows that a table that does not exist counts as not having the column,
    // rather than raising an error.
    EXPECT_EQ(runTask(db.run(check)), std::tuple(true, true, false, false));
    runTask(db.unbindTenant());
}
