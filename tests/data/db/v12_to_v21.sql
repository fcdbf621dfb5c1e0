-- What a version-12 file gained up to version 21.
CREATE TABLE currency_denominations (row_id TEXT PRIMARY KEY NOT NULL, currency_id TEXT NOT NULL, server_id TEXT,
  value REAL NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 1);
CREATE INDEX idx_currency_denominations_currency ON currency_denominations(currency_id);
ALTER TABLE daily_summaries ADD COLUMN location_id TEXT;
ALTER TABLE daily_summaries ADD COLUMN pending_sync INTEGER NOT NULL DEFAULT 0;
ALTER TABLE daily_summaries ADD COLUMN physical_count_sync_json TEXT;
ALTER TABLE daily_summaries ADD COLUMN period_start TEXT;
ALTER TABLE daily_summaries ADD COLUMN closed_at TEXT;
ALTER TABLE inventory_items ADD COLUMN display_whole_parent_units REAL;
ALTER TABLE inventory_items ADD COLUMN display_open_bag_in_child_sale_units REAL;
ALTER TABLE inventory_items ADD COLUMN display_open_bag_child_product_id TEXT;
ALTER TABLE products ADD COLUMN barcode TEXT;
ALTER TABLE locations ADD COLUMN photo_local_path TEXT;
CREATE TABLE sync_checkpoints (entity_type TEXT PRIMARY KEY, last_synced_at TEXT NOT NULL, last_cursor TEXT,
  last_full_pull_at TEXT);
CREATE TABLE cash_outflows_cache (id TEXT PRIMARY KEY NOT NULL, date TEXT NOT NULL, location_id TEXT,
  amount REAL NOT NULL DEFAULT 0, notes TEXT, user_id TEXT, created_at TEXT, pending_sync INTEGER NOT NULL DEFAULT 0,
  pending_delete INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_cash_outflows_cache_date ON cash_outflows_cache(date);
CREATE TABLE sale_returns_summary_cache (id TEXT PRIMARY KEY NOT NULL, sale_order_id TEXT,
  summary_json TEXT NOT NULL, sort_ts INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_sale_returns_summary_order ON sale_returns_summary_cache(sale_order_id);
CREATE TABLE sale_returns_detail_cache (id TEXT PRIMARY KEY NOT NULL, detail_json TEXT NOT NULL);
CREATE TABLE shifts (local_id TEXT PRIMARY KEY, server_id INTEGER, organization_id INTEGER NOT NULL,
  location_id INTEGER NOT NULL, location_name TEXT, opened_by_user_id INTEGER NOT NULL, opened_by_name TEXT,
  opened_at TEXT NOT NULL, opening_cash REAL NOT NULL DEFAULT 0, closed_by_user_id INTEGER, closed_by_name TEXT,
  closed_at TEXT, actual_cash REAL, status TEXT NOT NULL DEFAULT 'open', notes TEXT,
  total_sales REAL NOT NULL DEFAULT 0, total_returns REAL NOT NULL DEFAULT 0, total_outflows REAL NOT NULL DEFAULT 0,
  expected_cash REAL NOT NULL DEFAULT 0, difference REAL, daily_summary_id INTEGER,
  pending_sync INTEGER NOT NULL DEFAULT 0, conflict_state TEXT, idempotency_key TEXT, created_at TEXT,
  updated_at TEXT);
CREATE INDEX idx_shifts_location_status ON shifts(location_id, status);
CREATE INDEX idx_shifts_server_id ON shifts(server_id);
CREATE INDEX idx_shifts_pending_sync ON shifts(pending_sync);

INSERT INTO sales (id, local_id, folio, status, total, created_at, is_synced)
  VALUES ('s21', 'loc-s21', 'PROVISIONAL-ABC', 'confirmed', 50, '2024-06-01T09:00:00', 0);
INSERT INTO cash_outflows_cache (id, date, amount, created_at) VALUES ('o21', '2024-06-01', 10, '2024-06-01T09:30:00');
INSERT INTO shifts (local_id, server_id, organization_id, location_id, opened_by_user_id, opened_at)
  VALUES ('sh1', 5, 1, 2, 3, '2024-06-01T08:00:00Z');
