-- Tenant file layout at version 12, columns in the order the older upgrades left them.
CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT NOT NULL, sku TEXT, description TEXT, price REAL,
  category_name TEXT, image_url TEXT, cost REAL, category_id TEXT, is_available INTEGER DEFAULT 1,
  is_for_sale INTEGER DEFAULT 1, tipo TEXT, created_at TEXT, updated_at TEXT, offer_location_ids TEXT,
  production_location_id TEXT, tracks_inventory INTEGER, stock_parent_product_id TEXT,
  stock_parent_product_name TEXT, stock_units_consumed_per_sale_unit REAL);
CREATE TABLE locations (id TEXT PRIMARY KEY, name TEXT NOT NULL, address TEXT, phone TEXT, latitude REAL,
  longitude REAL, photo_url TEXT, business_category_id TEXT, organization_id TEXT,
  offers_delivery INTEGER DEFAULT 0, offers_pickup INTEGER DEFAULT 0, business_hours TEXT);
CREATE TABLE contacts (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, phone TEXT,
  is_customer INTEGER DEFAULT 0, is_supplier INTEGER DEFAULT 0, lead_status TEXT, lead_converted_at TEXT);
CREATE TABLE sales (id TEXT PRIMARY KEY, local_id TEXT UNIQUE, folio TEXT, status TEXT NOT NULL DEFAULT 'draft',
  total REAL NOT NULL DEFAULT 0, discount_amount REAL NOT NULL DEFAULT 0, location_id TEXT, location_name TEXT,
  contact_id TEXT, contact_name TEXT, notes TEXT, user_id TEXT, user_name TEXT, created_at TEXT, updated_at TEXT,
  is_synced INTEGER NOT NULL DEFAULT 1);
CREATE TABLE sale_lines (id TEXT, sale_id TEXT NOT NULL, product_id TEXT NOT NULL, product_name TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1, unit_price REAL NOT NULL DEFAULT 0, discount REAL NOT NULL DEFAULT 0,
  subtotal REAL NOT NULL DEFAULT 0, FOREIGN KEY (sale_id) REFERENCES sales(id) ON DELETE CASCADE);
CREATE TABLE sync_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, entity_type TEXT NOT NULL,
  entity_local_id TEXT NOT NULL, payload_json TEXT NOT NULL, created_at TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, is_completed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE catalog_sync_meta (entity_type TEXT PRIMARY KEY, last_synced_at TEXT NOT NULL);
CREATE TABLE product_categories (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT,
  product_count INTEGER DEFAULT 0, created_at TEXT);
CREATE TABLE suppliers (id TEXT PRIMARY KEY, name TEXT NOT NULL, contact_name TEXT, email TEXT, phone TEXT,
  address TEXT, notes TEXT, created_at TEXT);
CREATE TABLE inventory_items (id TEXT PRIMARY KEY, product_id TEXT, product_name TEXT, product_image_url TEXT,
  location_id TEXT, location_name TEXT, current_stock REAL DEFAULT 0, minimum_stock REAL DEFAULT 0,
  unit_of_measure TEXT, created_at TEXT, updated_at TEXT);
CREATE TABLE leads (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, phone TEXT, status TEXT, source TEXT,
  notes TEXT, assigned_user_id TEXT, converted_to_contact_id TEXT, created_at TEXT, updated_at TEXT);
CREATE TABLE promotions (id TEXT PRIMARY KEY, product_id TEXT, product_name TEXT, promotion_type TEXT NOT NULL,
  value REAL NOT NULL DEFAULT 0, start_date TEXT, end_date TEXT, is_active INTEGER DEFAULT 1, min_quantity INTEGER,
  is_currently_valid INTEGER DEFAULT 0, created_at TEXT);
CREATE TABLE inventory_movements (id TEXT PRIMARY KEY, product_id TEXT, product_name TEXT, location_id TEXT,
  location_name TEXT, type TEXT, quantity INTEGER DEFAULT 0, reason TEXT, reference_document TEXT, user_id TEXT,
  user_name TEXT, created_at TEXT);
CREATE TABLE managed_users (id TEXT PRIMARY KEY, first_name TEXT, last_name TEXT, email TEXT, phone TEXT,
  role_name TEXT, role_id TEXT, location_id TEXT, location_name TEXT, birth_date TEXT, is_active INTEGER DEFAULT 1,
  created_at TEXT, salary REAL);
CREATE TABLE roles (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, permission_ids TEXT, created_at TEXT);
CREATE TABLE currencies (id TEXT PRIMARY KEY, name TEXT NOT NULL, code TEXT, symbol TEXT, is_default INTEGER DEFAULT 0);
CREATE TABLE logs (id TEXT PRIMARY KEY, event_type TEXT, log_type TEXT, description TEXT, user_id TEXT,
  user_name TEXT, created_at TEXT);
CREATE TABLE daily_summaries (id TEXT PRIMARY KEY, date TEXT NOT NULL, opening_cash REAL DEFAULT 0,
  actual_cash REAL DEFAULT 0, expected_cash REAL DEFAULT 0, difference REAL DEFAULT 0, total_sales REAL DEFAULT 0,
  total_returns REAL DEFAULT 0, total_expenses REAL DEFAULT 0, status TEXT DEFAULT 'Balanced',
  is_closed INTEGER DEFAULT 0, notes TEXT, inventory_items_json TEXT);
CREATE TABLE dashboard_cache (cache_key TEXT PRIMARY KEY, data_json TEXT NOT NULL, cached_at TEXT NOT NULL);
CREATE TABLE settings_cache (cache_key TEXT PRIMARY KEY, data_json TEXT NOT NULL, cached_at TEXT NOT NULL);
CREATE INDEX idx_sales_is_synced ON sales(is_synced);
CREATE INDEX idx_sales_local_id ON sales(local_id);
CREATE INDEX idx_sale_lines_sale_id ON sale_lines(sale_id);
CREATE INDEX idx_sync_queue_pending ON sync_queue(is_completed, created_at);
CREATE INDEX idx_inventory_product ON inventory_items(product_id);
CREATE INDEX idx_inventory_location ON inventory_items(location_id);
CREATE INDEX idx_movements_created ON inventory_movements(created_at);
CREATE INDEX idx_logs_created ON logs(created_at);
CREATE INDEX idx_daily_summaries_date ON daily_summaries(date);
CREATE INDEX idx_promotions_product ON promotions(product_id);

INSERT INTO products (id, name, price, tracks_inventory, stock_parent_product_id, stock_parent_product_name,
  stock_units_consumed_per_sale_unit) VALUES ('p1', 'Café molido', 120.5, 1, 'p9', 'Saco de café', 0.25),
  ('p2', 'Azúcar', 80, NULL, NULL, NULL, NULL);
INSERT INTO currencies (id, name, code, is_default) VALUES ('cu1', 'Peso', 'CUP', 1);
INSERT INTO managed_users (id, first_name, salary) VALUES ('u1', 'Luis', 1000);
INSERT INTO inventory_items (id, product_id, location_id, current_stock) VALUES ('i1', 'p1', 'l1', 7);
INSERT INTO catalog_sync_meta VALUES ('products', '2024-05-01T00:00:00Z'), ('currencies', '2024-05-01T00:00:00Z');
