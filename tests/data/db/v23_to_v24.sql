-- What a version-23 file gained at version 24 (its sales and queue were emptied then).
DELETE FROM sale_lines;
DELETE FROM sales;
DELETE FROM cash_outflows_cache;
DELETE FROM sync_queue;
ALTER TABLE sales ADD COLUMN shift_id TEXT;
ALTER TABLE cash_outflows_cache ADD COLUMN shift_id TEXT;
ALTER TABLE inventory_movements ADD COLUMN shift_id TEXT;
ALTER TABLE sale_returns_summary_cache ADD COLUMN shift_id TEXT;
ALTER TABLE sale_returns_summary_cache ADD COLUMN user_id TEXT;
CREATE TABLE inventory_lots (local_id TEXT PRIMARY KEY NOT NULL, server_id INTEGER, organization_id INTEGER,
  product_id TEXT NOT NULL, location_id TEXT NOT NULL, received_at TEXT NOT NULL,
  original_quantity REAL NOT NULL DEFAULT 0, remaining_quantity REAL NOT NULL DEFAULT 0,
  unit_cost REAL NOT NULL DEFAULT 0, additional_lot_costs REAL NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1, notes TEXT, source_movement_id TEXT, is_phantom INTEGER NOT NULL DEFAULT 0,
  pending_sync INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT);
CREATE TABLE sale_order_item_lot_consumptions (local_id TEXT PRIMARY KEY NOT NULL, server_id INTEGER,
  sale_id TEXT NOT NULL, sale_line_id TEXT, lot_local_id TEXT NOT NULL, lot_server_id INTEGER,
  quantity REAL NOT NULL DEFAULT 0, unit_cost REAL NOT NULL DEFAULT 0, unit_price REAL NOT NULL DEFAULT 0,
  quantity_returned REAL NOT NULL DEFAULT 0, sequence INTEGER NOT NULL DEFAULT 0,
  pending_sync INTEGER NOT NULL DEFAULT 0, created_at TEXT);
CREATE TABLE inventory_movement_lot_consumptions (local_id TEXT PRIMARY KEY NOT NULL, server_id INTEGER,
  movement_id TEXT NOT NULL, lot_local_id TEXT NOT NULL, lot_server_id INTEGER, quantity REAL NOT NULL DEFAULT 0,
  unit_cost REAL NOT NULL DEFAULT 0, sequence INTEGER NOT NULL DEFAULT 0, pending_sync INTEGER NOT NULL DEFAULT 0,
  created_at TEXT);
CREATE INDEX idx_sales_shift_user ON sales(shift_id, user_id, created_at);
CREATE INDEX idx_cash_outflows_shift_user ON cash_outflows_cache(shift_id, user_id, created_at);
CREATE INDEX idx_movements_shift_user ON inventory_movements(shift_id, user_id, created_at);
CREATE INDEX idx_sale_returns_shift_user ON sale_returns_summary_cache(shift_id, user_id, sort_ts);
CREATE INDEX idx_lots_fifo ON inventory_lots(product_id, location_id, is_active, received_at);
CREATE INDEX idx_lots_server_id ON inventory_lots(server_id);
CREATE INDEX idx_lots_pending_sync ON inventory_lots(pending_sync);
CREATE INDEX idx_sale_lot_consumptions_sale ON sale_order_item_lot_consumptions(sale_id);
CREATE INDEX idx_sale_lot_consumptions_lot ON sale_order_item_lot_consumptions(lot_local_id);
CREATE INDEX idx_movement_lot_consumptions_movement ON inventory_movement_lot_consumptions(movement_id);
CREATE INDEX idx_movement_lot_consumptions_lot ON inventory_movement_lot_consumptions(lot_local_id);

-- Work recorded at version 24: kept by the later upgrades; zone-less times are device time (UTC-4).
INSERT INTO sales (id, local_id, folio, status, total, created_at, updated_at, is_synced, shift_id) VALUES
  ('s-a', 'loc-a', 'PROVISIONAL-A', 'confirmed', 10, '2025-03-01T10:20:30.123', '2025-03-01 10:20', 0, 'sh1'),
  ('s-b', 'loc-b', 'F-2', 'confirmed', 20, '2025-03-01T22:30:00', '2025-03-01T10:00:00Z', 1, 'sh1'),
  ('s-c', 'loc-c', 'F-3', 'cancelled', 30, '2025-03-01T10:00:00z', '2025-03-01T10:00:00+02:00', 1, NULL),
  ('s-d', 'loc-d', 'F-4', 'draft', 40, '2025-03-01', NULL, 1, NULL);
INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
  VALUES ('sla', 's-a', 'p1', 'Café molido', 2, 5, 10);
INSERT INTO cash_outflows_cache (id, date, amount, created_at, shift_id)
  VALUES ('o24', '2025-03-01', 5, '2025-03-01T23:59:59', 'sh1');
INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at)
  VALUES ('create', 'sale', 'loc-a', '{}', '2025-03-01T10:20:30.123');
