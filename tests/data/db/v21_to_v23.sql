-- What a version-21 file gained up to version 23.
ALTER TABLE daily_summaries ADD COLUMN has_negative_stock_alert INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sync_queue ADD COLUMN blocked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE products ADD COLUMN image_local_path TEXT;
