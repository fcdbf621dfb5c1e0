-- Tenant file layout at version 1 (the single-store era), with a few rows.
CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT NOT NULL, sku TEXT, description TEXT, price REAL,
  category_name TEXT, image_url TEXT);
CREATE TABLE locations (id TEXT PRIMARY KEY, name TEXT NOT NULL, address TEXT);
CREATE TABLE contacts (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, phone TEXT);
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
CREATE INDEX idx_sales_is_synced ON sales(is_synced);
CREATE INDEX idx_sales_local_id ON sales(local_id);
CREATE INDEX idx_sale_lines_sale_id ON sale_lines(sale_id);
CREATE INDEX idx_sync_queue_pending ON sync_queue(is_completed, created_at);

INSERT INTO products (id, name, sku, price) VALUES ('p1', 'Café', 'CAF-1', 120.5), ('p2', 'Azúcar', NULL, 80);
INSERT INTO locations (id, name, address) VALUES ('l1', 'Tienda Centro', 'Calle 1');
INSERT INTO contacts (id, name, email) VALUES ('c1', 'Ana', 'ana@example.com');
INSERT INTO sales (id, local_id, folio, status, total, created_at, updated_at, is_synced)
  VALUES ('s1', 'loc-s1', 'F-1', 'confirmed', 200, '2024-05-01T10:00:00', '2024-05-01T10:00:00', 0);
INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
  VALUES ('sl1', 's1', 'p1', 'Café', 1, 200, 200);
INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at)
  VALUES ('create', 'sale', 'loc-s1', '{}', '2024-05-01T10:00:00.000');
INSERT INTO catalog_sync_meta VALUES ('products', '2024-05-01T00:00:00Z'), ('contacts', '2024-05-01T00:00:00Z'),
  ('inventory', '2024-05-01T00:00:00Z');
