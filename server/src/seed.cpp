// Demo data, created through the server's own operations (with the clock moved back for the
// history) so that stock, lots, movements, shift totals, folios and reconciliations agree.
#include "api.h"
#include "auth.h"
#include "domain.h"
#include "private_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace backoffice {

namespace {

// Times here are UTC milliseconds, so dates are moved by adding multiples of these two constants.
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;

// Bitwise CRC-32 in the reflected form that PNG requires: the register starts as all ones and is
// inverted at the end. No lookup table is kept, which is fine for the few hundred bytes hashed
// here.
uint32_t crc32(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the value most significant byte first, the order that PNG fields and the zlib checksum
// both use. The value 8 becomes 00 00 00 08.
void put32(std::string &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data together, hence the joined body. The type must point to at least four
// characters, because exactly four are read.
void chunk(std::string &png, const char *type, const std::string &data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32(body));
}

// Carries the environment and the collected accounts through the seeding. It refers to env rather
// than owning it, so moving the clock or changing the caller here affects the operations that
// seedDemo calls directly with the same env.
struct Seeder {
    Env &env;
    std::map<std::string, std::string> passwords;  // from a file or the environment
    std::string sharedPassword;
    std::vector<DemoUser> users;

    // Makes the following operations run as the given user at the given moment. The user row must
    // already exist; otherwise the caller is an empty Caller with only the organization filled in.
    // The organization is set after loading, so the argument wins over whatever was loaded.
    void as(int64_t orgId, int64_t userId, int64_t atMs) {
        env.caller = loadCaller(env.db, userId).value_or(Caller{});
        env.caller.orgId = orgId;
        env.now = atMs;
    }

    // Picks the password in order of precedence: the entry for this email, then the shared one,
    // then a random one. The random case encodes 12 bytes as 16 URL-safe characters and is drawn
    // anew on each call, so user() calls this once and keeps the result.
    std::string passwordFor(const std::string &email) {
        if (auto it = passwords.find(email); it != passwords.end()) return it->second;
        if (!sharedPassword.empty()) return sharedPassword;
        return base64UrlEncode(randomBytes(12));
    }

    void user(int64_t id, int64_t org, const std::string &email, const std::string &name, std::optional<int64_t> role,
              const std::string &roleName, bool active) {
        // The row goes in with placeholder credentials because setUserPassword works on an
        // existing user id. An empty role is stored as NULL.
        env.db.run("INSERT INTO users (id, organization_id, email, full_name, password_hash, password_salt, "
                   "password_iterations, role_id, is_active, created_at) VALUES (?,?,?,?,'','',1,?,?,?)",
                   id, org, email, name, role, active, env.nowIso());
        const std::string password = passwordFor(email);
        setUserPassword(env.db, id, password, env.opt.pbkdf2Iterations);
        // Keeps the password in clear next to the account, since a randomly drawn one has to be
        // handed back to be known at all.
        users.push_back(DemoUser{id, email, name, roleName, password, active});
    }

    // Inserts a product directly, without creating stock. A null sku or barcode is stored as NULL
    // rather than as an empty text, and tracks has three states: unset gives NULL, otherwise 1 or
    // 0. The bound arguments follow the column list, not the parameter list, so a new column must
    // be added at the same place in both.
    void product(int64_t id, int64_t org, const std::string &name, const char *sku, const char *barcode,
                 std::optional<int64_t> category, double price, double cost, const char *unit,
                 std::optional<std::string> tipo = {}, std::optional<int64_t> production = {},
                 std::optional<bool> tracks = {}, bool forSale = true, double minimum = 5) {
        env.db.run("INSERT INTO products (id, organization_id, name, sku, barcode, description, price, cost, category_id, "
                   "is_available, is_for_sale, tipo, unit_of_measure, production_location_id, tracks_inventory, "
                   "minimum_stock, created_at, updated_at) VALUES (?,?,?,?,?,NULL,?,?,?,1,?,?,?,?,?,?,?,?)",
                   id, org, name, sku ? std::optional<std::string>(sku) : std::nullopt,
                   barcode ? std::optional<std::string>(barcode) : std::nullopt, price, cost, category, forSale, tipo,
                   unit, production, tracks ? std::optional<int64_t>(*tracks ? 1 : 0) : std::nullopt, minimum,
                   env.nowIso(), env.nowIso());
    }

    // Gives a product its opening stock at one location. A positive quantity goes through
    // applyStockChange as an entry, under the caller and clock set by as(), so call that first.
    void stock(int64_t productId, int64_t locationId, double quantity) {
        if (quantity <= 0) {
            // With nothing to enter there is no stock change to apply, yet the product still needs
            // its row at this location. Organization and minimum stock are copied from the
            // product, so an unknown product id inserts nothing.
            env.db.run("INSERT INTO inventory_items (organization_id, product_id, location_id, current_stock, "
                       "minimum_stock, created_at, updated_at) SELECT organization_id, id, ?, 0, minimum_stock, ?, ? "
                       "FROM products WHERE id=?",
                       locationId, env.nowIso(), env.nowIso(), productId);
            return;
        }
        StockChange c;
        c.productId = productId;
        c.locationId = locationId;
        c.type = "entry";
        c.reason = "initial_stock";
        c.quantity = quantity;
        c.reference = "INV-INICIAL";
        applyStockChange(env, c);
    }

    // Stores the value as JSON text, so a string keeps its quotes and a boolean becomes true or
    // false. Readers have to parse it rather than use the column as plain text.
    void setting(int64_t org, const std::string &group, const std::string &key, const json &value) {
        env.db.run("INSERT OR REPLACE INTO settings (organization_id, group_name, key, value_json) VALUES (?,?,?,?)", org,
                   group, key, value.dump());
    }
};

}  // namespace

// Builds a small single-colour RGB image by hand, without an image or compression library. The
// pixel data sits in a zlib stream made of one uncompressed block, which every PNG decoder must
// accept.
void writePng(const std::string &path) {
    const uint32_t w = 8, h = 8;
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        // Each row is one filter byte plus 8 pixels of 3 bytes, 25 bytes in all, so the 8 rows
        // make 200 bytes.
        for (uint32_t x = 0; x < w; ++x) raw += std::string{'\x2e', '\x7d', '\x32'};
    }
    std::string zlib = "\x78\x01";
    zlib.push_back(1);  // one final stored block
    // A stored block holds its length in 16 bits, so this layout works up to 65535 raw bytes; a
    // larger image would need several blocks.
    const uint16_t len = static_cast<uint16_t>(raw.size());
    // Length and its complement are written low byte first, unlike the PNG fields. For 200 bytes
    // this gives C8 00, then 37 FF; a decoder rejects the block if the two do not match.
    zlib.push_back(static_cast<char>(len & 0xFF));
    zlib.push_back(static_cast<char>(len >> 8));
    zlib.push_back(static_cast<char>(~len & 0xFF));
    zlib.push_back(static_cast<char>((~len >> 8) & 0xFF));
    zlib += raw;
    // Adler-32 over the uncompressed bytes, not over the block header. The sum a starts at 1 and b
    // adds up the successive values of a, both modulo 65521, the largest prime below 65536.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(zlib, (b << 16) | a);
    std::string ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace all 0. The
    // characters are listed one by one because a plain string literal would end at the first zero
    // byte and leave the header short of its 13 bytes.
    ihdr += std::string{'\x08', '\x02', '\x00', '\x00', '\x00'};
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", "");
    // Binary mode matters: newline translation on Windows would alter the signature and the data.
    std::ofstream(path, std::ios::binary) << png;
}

// Fills the tables in dependency order, then replays a short history with the clock moving
// forward: opening stock, a purchase, yesterday's full shift, today's open shift. Rows refer to
// each other by fixed ids, so those ids must still be free in the database. Returns the created
// accounts with their passwords in clear.
std::vector<DemoUser> seedDemo(Env &outer, const std::string &mediaDir, const std::string &passwordFile) {
    // The demo history is written as one-step sales whatever the server's options, so that its
    // returns find their sales confirmed.
    Options options = outer.opt;
    options.twoStepSales = false;
    // All members are given by position, so this list must follow the declaration order of Env.
    Env env{outer.db, options, outer.port, outer.now, outer.caller, outer.signingKey, outer.requestTill};
    Seeder s{env, {}, {}, {}};
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        std::string email, password;
        while (in >> email >> password) s.passwords[email] = password;
    } else if (const char *shared = std::getenv("LIRVANE_BACKOFFICE_DEMO_PASSWORD"); shared && *shared) {
        // Used only when no password file is named. With a file, an email it does not list gets a
        // random password, not this one.
        s.sharedPassword = shared;
    }
    const int offset = env.opt.businessUtcOffsetHours;
    // Saved before the clock is moved, because env.now no longer holds the real time once at() or
    // as() has run.
    const int64_t realNow = env.now;
    const std::string today = dayOf(realNow, offset);
    const int64_t todayStart = *dayStartMs(today, offset);
    // Days are cut at the business offset, so adding 8 hours to this means 08:00 local time. The
    // offset is fixed, hence a day is exactly 24 hours. Because the whole cashier's shift is
    // placed on yesterday, it lies in the past at whatever hour the seeding runs.
    const int64_t yesterday = todayStart - kDay;
    const std::string yesterdayText = dayOf(yesterday, offset);
    auto &db = env.db;
    // Moves the clock alone; the caller stays the one last set by s.as().
    auto at = [&](int64_t ms) { env.now = ms; };
    at(realNow - 60 * kDay);

    db.run("INSERT INTO organizations (id, name, legal_name, created_at) VALUES (1, 'Comercial Demo', "
           "'Comercial Demo S.R.L.', ?), (2, 'Cafetería Prueba', 'Cafetería Prueba S.R.L.', ?)",
           env.nowIso(), env.nowIso());
    const std::vector<std::tuple<int64_t, int64_t, std::string, std::vector<int64_t>>> roles = {
        {1, 1, "Administrador", {1}},
        {2, 1, "Gerente", {2, 3, 4, 10, 11, 12, 13, 18, 22, 23, 24, 29, 105, 106, 107, 113, 114, 115, 116, 117, 118, 1051,
                           1055, 1062, 1063, 1064, 1069, 1070, 1071, 1072, 1073, 1074, 1075, 1076}},
        {3, 1, "Cajero", {2, 10, 12, 23, 29, 105, 113, 114, 118, 1055, 1062, 1071, 1073, 1074, 1075}},
        {4, 1, "Consulta", {2, 10, 12, 29, 113, 1062, 1073}},
        {5, 2, "Administrador", {1}},
    };
    // Role ids are fixed because the users below refer to them by number. The role is inserted
    // before its permissions, which point to it.
    for (const auto &[id, org, name, perms] : roles) {
        db.run("INSERT INTO roles (id, organization_id, name) VALUES (?,?,?)", id, org, name);
        for (auto p : perms) db.run("INSERT INTO role_permissions (role_id, permission_id) VALUES (?,?)", id, p);
    }
    // Users must exist before the first s.as(), which loads users 2, 3 and 7 to act in their name.
    // User 5 has no role and user 6 is inactive, so both kinds of account are present.
    s.user(1, 1, "admin@demo.test", "Administración Demo", 1, "Administrador", true);
    s.user(2, 1, "gerente@demo.test", "Gerente Demo", 2, "Gerente", true);
    s.user(3, 1, "cajero@demo.test", "Cajero Demo", 3, "Cajero", true);
    s.user(4, 1, "consulta@demo.test", "Consulta Demo", 4, "Consulta", true);
    s.user(5, 1, "sinrol@demo.test", "Usuario Sin Rol", std::nullopt, "", true);
    s.user(6, 1, "inactivo@demo.test", "Usuario Inactivo", 3, "Cajero", false);
    s.user(7, 2, "dueno@prueba.test", "Administración Prueba", 5, "Administrador", true);

    db.run("INSERT INTO locations (id, organization_id, name, address, phone, photo_file, offers_delivery, offers_pickup) "
           "VALUES (1, 1, 'Tienda Centro', 'Calle A #100, Zona Centro', '7000-0001', '1.png', 1, 1), "
           "(2, 1, 'Tienda Playa', 'Calle B #200, Zona Playa', '7000-0002', NULL, 0, 1), "
           "(3, 1, 'Obrador Norte', 'Calle C #300, Zona Norte', NULL, NULL, 0, 1), "
           "(4, 2, 'Cafetería Prueba', 'Calle D #400', '7000-0004', NULL, 0, 1)");
    makePrivateFolder(mediaDir);
    // The file name must match photo_file of location 1, and the folder has to exist before the
    // file is written.
    writePng((std::filesystem::path(mediaDir) / "1.png").string());

    // Ids follow the order of the names, starting at 1, and the products refer to them by number:
    // reordering the list would move products to other categories.
    int64_t categoryId = 1;
    for (const char *name : {"Granos", "Aceites", "Bebidas", "Café", "Panadería", "Servicios", "Insumos"})
        db.run("INSERT INTO categories (id, organization_id, name) VALUES (?, 1, ?)", categoryId++, name);

    // Arguments after the unit are optional. Product 6 raises the minimum stock to 10, product 7
    // names location 3 as its place of production, product 12 is not for sale and product 13 sets
    // inventory tracking explicitly. The products of organization 2 have no category, as the
    // categories above belong to organization 1.
    s.product(1, 1, "Aceite de girasol 1 L", "ACE-001", "2000000000015", 2, 950, 780, "u");
    s.product(2, 1, "Azúcar refino 1 kg", "AZU-001", "2000000000022", 1, 420, 350, "u");
    s.product(3, 1, "Frijoles negros 1 kg", "FRI-001", "2000000000039", 1, 600, 480, "u");
    s.product(4, 1, "Refresco de cola 355 ml", "REF-355", "2000000000046", 3, 250, 180, "u");
    s.product(5, 1, "Cerveza clara 355 ml", "CER-355", "2000000000053", 3, 300, 220, "u");
    s.product(6, 1, "Café molido 250 g", "CAF-250", "2000000000060", 4, 1100, 900, "u", {}, {}, {}, true, 10);
    s.product(7, 1, "Pan de molde", "PAN-001", "2000000000077", 5, 350, 200, "u", "Elaborado", 3);
    s.product(8, 1, "Servicio de entrega a domicilio", "SRV-ENT", nullptr, 6, 200, 0, "servicio", "Servicio");
    s.product(9, 1, "Galletas de soda 200 g", "GAL-200", "2000000000091", 5, 180, 120, "u");
    s.product(10, 1, "Arroz (saco 25 kg)", "ARR-S25", "2000000000107", 1, 9000, 7500, "saco");
    s.product(11, 1, "Arroz suelto (kg)", "ARR-KG", "2000000000114", 1, 400, 300, "kg");
    s.product(12, 1, "Bolsa de nylon", "BOL-001", "2000000000121", 7, 10, 5, "u", {}, {}, {}, false);
    s.product(13, 1, "Jugo de mango 1 L", "JUG-001", "2000000000138", 3, 380, 300, "u", {}, {}, true);
    s.product(14, 1, "Agua mineral 1,5 L", "AGU-150", "2000000000145", 3, 150, 100, "u");
    s.product(101, 2, "Café expreso", "CAF-EXP", nullptr, std::nullopt, 120, 40, "u", "Elaborado");
    s.product(102, 2, "Croissant", "CRO-001", nullptr, std::nullopt, 150, 80, "u");
    s.product(103, 2, "Agua 500 ml", "AGU-500", nullptr, std::nullopt, 80, 50, "u");
    db.run("INSERT INTO product_offer_locations (product_id, location_id) VALUES (5, 1)");
    // One unit of product 10, a 25 kg sack, corresponds to 25 units of product 11, which is sold
    // by the kilogram. If the sack size changes, to_quantity must change with it.
    db.run("INSERT INTO product_conversion_links (id, organization_id, from_product_id, from_quantity, to_product_id, "
           "to_quantity, is_bidirectional, auto_apply_on_sale, is_active, created_at, modified_at) "
           "VALUES (1, 1, 10, 1, 11, 25, 1, 1, 1, ?, ?)",
           env.nowIso(), env.nowIso());

    // Contact 3 is the supplier named in the later purchase; contacts 1 and 2 are the customers of
    // two of the sales.
    db.run("INSERT INTO contacts (id, organization_id, name, email, phone, type, is_customer, is_supplier, lead_status) "
           "VALUES (1, 1, 'Cliente Mostrador', 'maria@clientes.test', '5550-0001', 'person', 1, 0, NULL), "
           "(2, 1, 'Restaurante Los Arcos', 'compras@losarcos.test', '5550-0002', 'company', 1, 0, NULL), "
           "(3, 1, 'Distribuidora Oeste', 'ventas@dioeste.test', '5550-0003', 'company', 0, 1, NULL), "
           "(4, 1, 'Prospecto Demo', 'carlos@prospectos.test', NULL, 'person', 0, 0, 'nuevo'), "
           "(5, 1, 'Cliente Mayorista', 'jose@clientes.test', '5550-0005', 'company', 1, 1, NULL)");

    // The rate is the number of base units for one unit of the currency: 1 USD counts as 120 CUP.
    // Each organization has its own base currency row, so CUP appears twice.
    db.run("INSERT INTO currencies (id, organization_id, name, code, symbol, decimals, exchange_rate, is_base, is_default) "
           "VALUES (1, 1, 'Peso cubano', 'CUP', '$', 2, 1, 1, 1), (2, 1, 'Dólar estadounidense', 'USD', 'US$', 2, 120, 0, 0), "
           "(3, 1, 'Euro', 'EUR', '€', 2, 130, 0, 0), (4, 2, 'Peso cubano', 'CUP', '$', 2, 1, 1, 1)");
    // Takes value, sort order and active flag for each note or coin of one currency. Currency ids
    // must match the rows just inserted.
    auto denominations = [&](int64_t currency, std::vector<std::tuple<double, int, bool>> list) {
        for (const auto &[v, order, active] : list)
            db.run("INSERT INTO currency_denominations (currency_id, value, sort_order, is_active) VALUES (?,?,?,?)",
                   currency, v, order, active);
    };
    denominations(1, {{1000, 1, true}, {500, 2, true}, {200, 3, true}, {100, 4, true}, {50, 5, true}, {20, 6, true},
                      {10, 7, true}, {5, 8, true}, {3, 9, true}, {1, 10, true}, {0.05, 11, false}});
    denominations(2, {{100, 1, true}, {50, 2, true}, {20, 3, true}, {10, 4, true}, {5, 5, true}, {2, 6, false}, {1, 7, true}});
    denominations(3, {{500, 1, false}, {200, 2, true}, {100, 3, true}, {50, 4, true}, {20, 5, true}, {10, 6, true},
                      {5, 7, true}, {2, 8, true}, {1, 9, true}, {0.5, 10, true}, {0.2, 11, true}, {0.1, 12, true}});
    denominations(4, {{1000, 1, true}, {500, 2, true}, {200, 3, true}, {100, 4, true}, {50, 5, true}, {20, 6, true},
                      {10, 7, true}, {5, 8, true}, {3, 9, true}, {1, 10, true}});

    // The numbered parameter ?1 lets a single bound timestamp fill both date columns in all rows.
    // Method 2 repeats the USD rate of 120, and method 4 carries a 3 percent surcharge; the sales
    // below compute their amounts from these figures.
    db.run("INSERT INTO payment_methods (id, organization_id, name, instrument_reference, linked_currency_id, "
           "linked_exchange_rate, sort_order, surcharge_percentage, is_active, created_at, modified_at) VALUES "
           "(1, 1, 'Efectivo', NULL, NULL, NULL, 1, 0, 1, ?1, ?1), (2, 1, 'Efectivo USD', NULL, 2, 120, 2, 0, 1, ?1, ?1), "
           "(3, 1, 'Transferencia', '****4521', NULL, NULL, 3, 0, 1, ?1, ?1), "
           "(4, 1, 'Tarjeta', '****0042', NULL, NULL, 4, 3, 1, ?1, ?1), (5, 1, 'Cheque', NULL, NULL, NULL, 5, 0, 0, ?1, ?1), "
           "(101, 2, 'Efectivo', NULL, NULL, NULL, 1, 0, 1, ?1, ?1)",
           env.nowIso());
    db.run("INSERT INTO payment_method_locations (payment_method_id, location_id) VALUES (2, 1), (2, 2), (4, 1)");

    s.setting(1, "company", "name", "Comercial Demo");
    s.setting(1, "company", "address", "Calle A #100, Zona Centro");
    s.setting(1, "company", "phone", "7000-0001");
    s.setting(1, "company", "taxId", "00000000000");
    s.setting(1, "company", "receiptFooter", "¡Gracias por su compra!");
    s.setting(2, "company", "name", "Cafetería Prueba");
    s.setting(2, "company", "address", "Calle D #400");
    // Both organizations get the same inventory and notification settings and a subscription that
    // runs 365 days in total, 60 already past and 305 to come.
    for (int64_t org : {1, 2}) {
        s.setting(org, "inventory", "allowNegativeStock", true);
        s.setting(org, "inventory", "defaultMinimumStock", 5);
        s.setting(org, "inventory", "lowStockAlerts", true);
        s.setting(org, "notifications", "lowStock", true);
        s.setting(org, "notifications", "dailySummaryEmail", false);
        db.run("INSERT INTO subscriptions (organization_id, plan_name, status, start_date, end_date, limits_json) VALUES "
               "(?, 'Profesional', 'active', ?, ?, ?)",
               org, isoFromMs(realNow - 60 * kDay), isoFromMs(realNow + 305 * kDay),
               json{{"maxLocations", 5}, {"maxUsers", 10}, {"maxProducts", 5000}, {"maxDevices", 5}}.dump());
    }

    // Opening stock 30 days ago: the final figures minus later entries plus later exits.
    s.as(1, 2, realNow - 30 * kDay);
    // Each entry is product, location, quantity. When a later sale or purchase in this function
    // changes, the opening figure must change too if the final stock is to stay the same. Oil at
    // store 1 opens at 13, and the purchase of 12 brings it to 25 before any sale. Entries with 0
    // only create the stock row.
    const std::vector<std::tuple<int64_t, int64_t, double>> opening = {
        {1, 1, 13}, {2, 1, 44}, {3, 1, 30}, {4, 1, 51}, {5, 1, 62}, {6, 1, 16}, {9, 1, 0},   {10, 1, 3}, {11, 1, 3},
        {12, 1, 200}, {13, 1, 12}, {14, 1, 36}, {1, 2, 10}, {2, 2, 20}, {4, 2, 24}, {6, 2, 4}, {10, 2, 1}, {11, 2, 0},
        {13, 2, 6}, {14, 2, 24}, {2, 3, 10}, {7, 3, 20}};
    for (const auto &[product, store, qty] : opening) s.stock(product, store, qty);
    // Product 103 and location 4 belong to organization 2, so its own administrator enters this
    // stock.
    s.as(2, 7, realNow - 30 * kDay);
    s.stock(103, 4, 40);

    // Returns to organization 1 after the previous switch; without it the purchase would be made
    // under organization 2.
    s.as(1, 2, realNow - 10 * kDay);
    createMovement(env, json{{"productId", 1}, {"locationId", 1}, {"type", 0}, {"quantity", 12.0}, {"reason", "purchase"},
                             {"referenceDocument", "FAC-1001"}, {"supplierContactId", 3}});

    // Yesterday at store 1, cashier's shift.
    const int64_t open = yesterday + 8 * kHour;
    // The cashier becomes the caller before the shift opens and stays so until the summary is
    // finalized, since the steps between move only the clock.
    s.as(1, 3, open);
    const int64_t shiftId = openShift(env, json{{"locationId", 1}, {"openingCash", 2000.0}})["id"].get<int64_t>();
    at(open + 1 * kHour);
    // Two bottles at 950 plus one coffee at 1100 make 3000, paid exactly in cash. The result is
    // kept because the return needs the order id and the id of its first item.
    const json saleA = createSale(env, json{{"locationId", 1}, {"discountAmount", 0.0},
                                            {"items", {{{"productId", 1}, {"quantity", 2}, {"unitPrice", 950.0}, {"discount", 0.0}},
                                                       {{"productId", 6}, {"quantity", 1}, {"unitPrice", 1100.0}, {"discount", 0.0}}}},
                                            {"payments", {{{"paymentMethodId", 1}, {"amount", 3000.0}}}}});
    at(open + 2 * kHour);
    // The total is 3 x 250 + 2 x 300 = 1350 CUP, paid as 11.25 USD at 120. The amount, the foreign
    // amount and the rate have to agree.
    createSale(env, json{{"locationId", 1}, {"discountAmount", 0.0},
                         {"items", {{{"productId", 4}, {"quantity", 3}, {"unitPrice", 250.0}, {"discount", 0.0}},
                                    {{"productId", 5}, {"quantity", 2}, {"unitPrice", 300.0}, {"discount", 0.0}}}},
                         {"payments", {{{"paymentMethodId", 2}, {"amount", 1350.0}, {"currencyId", 2},
                                        {"amountForeign", 11.25}, {"exchangeRateSnapshot", 120.0}}}}});
    at(open + 3 * kHour);
    createSale(env, json{{"locationId", 1}, {"discountAmount", 0.0},
                         {"items", {{{"productId", 10}, {"quantity", 1}, {"unitPrice", 9000.0}, {"discount", 0.0}}}},
                         {"payments", {{{"paymentMethodId", 3}, {"amount", 9000.0}, {"reference", "TRF-0001"}}}}});
    at(open + 4 * kHour);
    // The goods cost 4 x 420 = 1680, passed as baseAmount. The 3 percent surcharge of the card
    // adds 50.40, so the amount charged is 1730.40.
    createSale(env, json{{"locationId", 1}, {"contactId", 1}, {"discountAmount", 0.0},
                         {"items", {{{"productId", 2}, {"quantity", 4}, {"unitPrice", 420.0}, {"discount", 0.0}}}},
                         {"payments", {{{"paymentMethodId", 4}, {"amount", 1730.40}, {"baseAmount", 1680.0}}}}});
    at(open + 5 * kHour);
    // No payment is passed for these 1200, and the sale names contact 2 as the customer.
    createSale(env, json{{"locationId", 1}, {"contactId", 2}, {"discountAmount", 0.0},
                         {"items", {{{"productId", 3}, {"quantity", 2}, {"unitPrice", 600.0}, {"discount", 0.0}}}}});
    at(open + 6 * kHour);
    // Created only to be cancelled ten minutes later, so it has no payment and its id is kept.
    const json saleF = createSale(env, json{{"locationId", 1}, {"discountAmount", 0.0},
                                            {"items", {{{"productId", 13}, {"quantity", 1}, {"unitPrice", 380.0}, {"discount", 0.0}}}}});
    at(open + 6 * kHour + 10 * 60000);
    cancelSale(env, saleF["id"].get<int64_t>());
    at(open + 7 * kHour);
    // Returns one of the two oil bottles of the first sale, identified by the sale's own item id
    // rather than by product.
    createReturn(env, json{{"saleOrderId", saleA["id"]}, {"reason", "Producto dañado"},
                           {"items", {{{"saleOrderItemId", saleA["items"][0]["id"]}, {"quantity", 1}}}}});
    at(open + 8 * kHour);
    // The date is the business day of the shift, taken from the same yesterday that drives the
    // clock, so the expense and the shift fall on the same day.
    createCashOutflow(env, json{{"date", yesterdayText}, {"locationId", 1}, {"amount", 500.0},
                                {"notes", "Compra de artículos de limpieza"}});
    at(yesterday + 20 * kHour);
    // The figures above give 2000 + 3000 + 1350 - 950 - 500 = 4900, with the dollar sale in CUP
    // and the returned bottle at its sale price, so the 4880 declared is 20 below that. The
    // transfer and card amounts repeat their sales exactly, surcharge included.
    const json closed = closeShift(env, shiftId,
                                   json{{"actualPhysicalCash", 4880.0}, {"actualCash", 4880.0},
                                        {"actualNonCashDeclared", {{{"paymentMethodId", 3}, {"amount", 9000.0}},
                                                                   {{"paymentMethodId", 4}, {"amount", 1730.40}}}}});
    // Closing yields the summary id that both the stock count and the finalizing step work on, so
    // the shift must be closed first.
    const int64_t summaryId = closed["dailySummaryId"].get<int64_t>();
    at(yesterday + 20 * kHour + 5 * 60000);
    // Output argument that startCount requires; its value is not used here.
    bool created = false;
    const json count = startCount(env, summaryId, created);
    // Read from the live stock instead of written as a number, so the count stays exactly one
    // bottle short even if the opening stock or the sales change.
    const double expectedOil = currentStock(db, 1, 1);
    saveCountItems(env, count["conteoFisicoId"].get<int64_t>(),
                   json{{"items", {{{"productId", 1}, {"countedQuantity", expectedOil - 1}}}}});
    at(yesterday + 20 * kHour + 10 * 60000);
    // Comes last, after the counted quantity is saved, and with the clock past the count.
    finalizeSummary(env, summaryId);

    // Today: store 2 has the manager's shift open since 07:30.
    s.as(1, 2, std::min(todayStart + 7 * kHour + 30 * 60000, realNow - 60000));
    // The clock was set to 07:30 or one minute before the real time, whichever is earlier. Seeding
    // at 06:00 thus opens the shift at 05:59 instead of in the future. No close follows, so this
    // shift stays open.
    openShift(env, json{{"locationId", 2}, {"openingCash", 1500.0}});

    // Leaves env at the real time and without a user, instead of at the shift's opening as the
    // manager.
    env.now = realNow;
    env.caller = Caller{};
    return s.users;
}

}  // namespace backoffice
