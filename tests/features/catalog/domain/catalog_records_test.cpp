/*
 * Feeds short JSON texts to the catalogue's record readers and compares the fields that come out,
 * then checks the sale rules on products built in memory. JSON goes through obj() to a record's
 * static fromJson or fromServerJson, and the result is either a filled record or a
 * JsonFormatError. The tables record which key wins when several are present, when null or blank
 * text gives way to the next key, and which wrong types are fatal. The tests share no state and
 * reach no server or database, so their order does not matter.
 */
#include "core/utils/json_fields.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/currency_denomination.h"
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_conversion_link.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

#include <string_view>

namespace {
using testsupport::obj;


// Renders a missing value as "<null>", so a failed comparison prints readable text and a missing
// value stays distinct from an empty string. The production store table depends on that: it
// expects "" in one row and no value in another.
std::string show(const std::optional<QString> &s) { return s ? s->toStdString() : "<null>"; }

struct TextCase {
    const char *json;
    const char *expected;  // nullptr: no value
};

}  // namespace

// The product's codes are read from the first key of their list that holds a non-blank value.
TEST(ProductReader, SkuAndBarcodeKeysInOrderWithBlanksGivingWay) {
    struct Case {
        const char *field;
        const char *json;
        const char *expected;  // nullptr: no value
    };
    // Text is trimmed and numbers become text: "  " counts as blank, so sku falls through to code
    // 123 and reads "123". Key names must match exactly. In the row with EAN, the empty EAN gives
    // way, " upc" with its leading space is a different key and is passed over, and UPC supplies
    // "U". The position of a key in the JSON is irrelevant: sku wins although code is written
    // first.
    const Case cases[] = {
        {"sku", R"({"sku":"A1"})", "A1"},
        {"sku", R"({"sku":"  ","code":123})", "123"},
        {"sku", R"({"sku":null,"productCode":" P "})", "P"},
        {"sku", R"({"internalCode":"I"})", "I"},
        {"sku", R"({"codigo":"c","Codigo":"C"})", "c"},
        {"sku", R"({"Codigo":7.5})", "7.5"},
        {"sku", R"({"code":"first","sku":"wins"})", "wins"},
        {"sku", R"({})", nullptr},
        {"barcode", R"({"barcode":"B"})", "B"},
        {"barcode", R"({"Barcode":"B2"})", "B2"},
        {"barcode", R"({"ean":"E","upc":"U"})", "E"},
        {"barcode", R"({"EAN":""," upc":"x","UPC":"U"})", "U"},
        {"barcode", R"({"codigoBarras":"cb"})", "cb"},
        {"barcode", R"({"codigo_barras":7790001})", "7790001"},
        {"barcode", R"({"barCode":" bc "})", "bc"},
        {"barcode", R"({"barcode":"  "})", nullptr},
    };
    for (const Case &c : cases) {
        const auto p = Product::fromJson(obj(c.json));
        // Every field name other than "sku" is compared with the barcode, so a new row for a third
        // field needs its own branch here.
        const std::optional<QString> &read = std::string_view(c.field) == "sku" ? p.sku : p.barcode;
        EXPECT_EQ(show(read), c.expected ? c.expected : "<null>") << c.field << " " << c.json;
    }
}

TEST(ProductReader, PriceCostImageAndCategoryFallbacks) {
    // A null price gives way to the next key, and salePrice 12.5 is preferred to precio 3. The
    // numeric categoryId 7 is kept as the text "7".
    auto p = Product::fromJson(obj(R"({"price":null,"salePrice":12.5,"precio":3,"costo":4,
        "imagenUrl":"http://x/i.png","category":{"name":"Bebidas"},"categoryId":7})"));
    EXPECT_EQ(p.price, 12.5);
    EXPECT_EQ(p.cost, 4.0);
    EXPECT_EQ(show(p.imageUrl), "http://x/i.png");
    EXPECT_EQ(show(p.categoryName), "Bebidas");
    EXPECT_EQ(show(p.categoryId), "7");

    // A categoryName at the top level beats the name inside the category object, so "Top" is read
    // and "x" is ignored.
    p = Product::fromJson(obj(R"({"precio":3,"image":"i","categoryName":"Top","category":{"name":"x"}})"));
    EXPECT_EQ(p.price, 3.0);
    EXPECT_EQ(show(p.imageUrl), "i");
    EXPECT_EQ(show(p.categoryName), "Top");

    // A category given as plain text is not taken as a name and does not fail the product either.
    // A category object whose name is a number does fail it, as the table of unreadable products
    // shows.
    p = Product::fromJson(obj(R"({"category":"Bebidas"})"));
    EXPECT_FALSE(p.categoryName);
    EXPECT_FALSE(p.price);
}

TEST(ProductReader, DefaultsAndIds) {
    auto p = Product::fromJson(obj(R"({})"));
    // A missing id is read as the four letters "null", not as empty text, so a test for emptiness
    // does not find a product without an id.
    EXPECT_EQ(p.id, "null");
    EXPECT_EQ(p.name, "");
    EXPECT_TRUE(p.isAvailable);
    EXPECT_TRUE(p.isForSale);
    // An empty list here is not a ban: isOfferedAtLocation treats a product without offer stores
    // as offered everywhere.
    EXPECT_TRUE(p.offerLocationIds.isEmpty());
    // The flag is optional, and this asserts that it holds no value, which differs from holding
    // false. Without a value the product's type decides about stock.
    EXPECT_FALSE(p.tracksInventory);
    EXPECT_FALSE(p.imageLocalPath);
    p = Product::fromJson(obj(R"({"id":12,"name":"Arroz","isAvailable":false,"imageLocalPath":"/x"})"));
    EXPECT_EQ(p.id, "12");
    EXPECT_EQ(p.name, "Arroz");
    EXPECT_FALSE(p.isAvailable);
    EXPECT_FALSE(p.imageLocalPath) << "never taken from the server";
}

// Entries may be objects or bare ids, and the first key that holds a list is used. In the first
// row location.id gives 7, the entry's own id gives 9 and the bare number gives 5. The text "1,2"
// is not split; the reader moves on to locationIds and gets 3. Inside an entry locationId 4 beats
// id 99, a null locationId falls back to id 8, and a null entry is dropped.
TEST(ProductReader, OfferLocationIdsShapes) {
    struct Case {
        const char *json;
        QStringList expected;
    } cases[] = {
        {R"({"offerLocations":[{"location":{"id":7}},{"id":9},5]})", {"7", "9", "5"}},
        {R"({"offerLocationIds":[1,"2"],"locationIds":["x"]})", {"1", "2"}},
        {R"({"offerLocationIds":"1,2","locationIds":["3"]})", {"3"}},
        {R"({"productLocations":[{"locationId":4,"id":99},{"locationId":null,"id":8},null]})", {"4", "8"}},
        {R"({"offerLocations":null,"productOfferLocations":[{"location":"x","id":3}]})", {"3"}},
        {R"({"offerLocations":{"id":1}})", {}},
        {R"({})", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(Product::fromJson(obj(c.json)).offerLocationIds, c.expected) << c.json;
}

TEST(ProductReader, ProductionLocationAndTracking) {
    // An empty productionLocationId is kept as empty text, while a productionLocation that is text
    // instead of an object gives no value. The sale rules treat an empty production store as none.
    const TextCase production[] = {
        {R"({"productionLocationId":3})", "3"},
        {R"({"elaborationLocationId":"4"})", "4"},
        {R"({"elaboratedLocationId":5})", "5"},
        {R"({"productionLocation":{"id":6}})", "6"},
        {R"({"productionLocation":{"locationId":7}})", "7"},
        {R"({"productionLocationId":""})", ""},
        {R"({"productionLocation":"8"})", nullptr},
    };
    for (const auto &c : production)
        EXPECT_EQ(show(Product::fromJson(obj(c.json)).productionLocationId), c.expected ? c.expected : "<null>")
            << c.json;

    // The first key present decides even when it holds null.
    EXPECT_FALSE(Product::fromJson(obj(R"({"tracksInventory":null,"inventariable":true})")).tracksInventory);
    // Comparing the optional with false also proves that a value is present, since an empty
    // optional is not equal to false. The explicit false of the first key hides the true of
    // inventariable.
    EXPECT_EQ(Product::fromJson(obj(R"({"isInventoryTracked":false,"inventariable":true})")).tracksInventory, false);
    EXPECT_EQ(Product::fromJson(obj(R"({"isInventoriable":true})")).tracksInventory, true);
}

TEST(ProductReader, WrongValueTypesMakeTheProductUnreadable) {
    // Prices, flags and names are not converted between types, unlike the codes, where a number is
    // accepted as text. The check also covers tagIds, productImages and createdAt: a number as
    // createdAt is fatal, while unreadable date text, as in the last check of this test, is
    // tolerated.
    const char *bad[] = {
        R"({"price":"12.5"})",
        R"({"salePrice":"3"})",
        R"({"cost":true})",
        R"({"isForSale":"true"})",
        R"({"isAvailable":1})",
        R"({"name":5})",
        R"({"description":{}})",
        R"({"tipo":1})",
        R"({"imageUrl":3})",
        R"({"tracksInventory":"yes"})",
        R"({"tagIds":"a"})",
        R"({"productImages":{}})",
        R"({"productImages":[1]})",
        R"({"productImages":[{"isMain":"yes"}]})",
        R"({"createdAt":12})",
        R"({"category":{"name":1}})",
    };
    for (const char *json : bad) EXPECT_THROW(Product::fromJson(obj(json)), JsonFormatError) << json;
    // Ignored extras of the right type are fine.
    EXPECT_NO_THROW(Product::fromJson(obj(
        R"({"tagIds":[1,"a"],"productImages":[{"url":"u"}],"createdAt":"garbage","updatedAt":"2024-01-01T00:00:00Z"})")));
}

TEST(ProductReader, OneUnreadableEntryFailsTheWholeList) {
    // The second entry has its price as text. readObjects lets that error out instead of skipping
    // the entry, so the caller gets either the complete list or an exception, never a shortened
    // list.
    const auto list = QJsonDocument::fromJson(R"([{"id":1,"price":2},{"id":2,"price":"3"}])").array();
    EXPECT_THROW(jsonf::readObjects(list, &Product::fromJson), JsonFormatError);
    // An entry that is not an object fails the list in the same way, rather than being passed
    // over.
    const auto notObject = QJsonDocument::fromJson(R"([{"id":1},2])").array();
    EXPECT_THROW(jsonf::readObjects(notObject, &Product::fromJson), JsonFormatError);
    const auto good = QJsonDocument::fromJson(R"([{"id":1},{"id":2}])").array();
    EXPECT_EQ(jsonf::readObjects(good, &Product::fromJson).size(), 2);
}

TEST(ProductImageReader, KeyVariantsAndDefaults) {
    // Fractions in the order are cut toward zero: 2.9 becomes 2 here, and -1.5 becomes -1 further
    // down, where rounding down would give -2.
    auto img = ProductImage::fromJson(obj(R"({"id":4,"imageUrl":"u2","isPrimary":true,"order":2.9})"));
    EXPECT_EQ(img.id, "4");
    EXPECT_EQ(img.url, "u2");
    EXPECT_TRUE(img.isMain);
    EXPECT_EQ(img.displayOrder, 2);
    // With both spellings present, url and isMain win. The false in isMain counts as a value, so
    // the true in isPrimary is not consulted.
    img = ProductImage::fromJson(obj(R"({"url":"u1","imageUrl":"u2","isMain":false,"isPrimary":true,"displayOrder":-1.5})"));
    EXPECT_EQ(img.url, "u1");
    EXPECT_FALSE(img.isMain);
    EXPECT_EQ(img.displayOrder, -1);
    img = ProductImage::fromJson(obj(R"({})"));
    EXPECT_EQ(img.id, "null");
    EXPECT_EQ(img.url, "");
    EXPECT_EQ(img.displayOrder, 0);
    EXPECT_THROW(ProductImage::fromJson(obj(R"({"order":"1"})")), JsonFormatError);
}

TEST(ProductRules, StockTrackingSellabilityAndOffers) {
    Product p;
    p.id = QStringLiteral("p1");
    // With no explicit flag set, the type text alone switches stock tracking off. The same happens
    // below for "Producto ELABORADO", whatever its capitals.
    p.tipo = QStringLiteral("Servicio Técnico");
    EXPECT_FALSE(p.effectiveTracksInventory());
    p.offerLocationIds = {QStringLiteral("s1")};
    EXPECT_TRUE(p.isSellableAtStore(QStringLiteral("s1"), {})) << "no stock test for services";
    // The second argument is the set of product ids that pass the stock test. Being in it does not
    // help at s2, because the offer list names s1 and no other store.
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s2"), {QStringLiteral("p1")}));

    p.tipo = QStringLiteral("Producto ELABORADO");
    EXPECT_FALSE(p.effectiveTracksInventory());
    p.tracksInventory = true;
    EXPECT_TRUE(p.effectiveTracksInventory()) << "an explicit flag beats the type";
    // Once stock is tracked, an offer at s1 is not enough: the empty set blocks the sale, and the
    // set with p1 allows it.
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s1"), {}));
    EXPECT_TRUE(p.isSellableAtStore(QStringLiteral("s1"), {QStringLiteral("p1")}));

    p.productionLocationId = QString();
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s1"), {})) << "empty production store is none";
    // A production store replaces both the offer list and the stock test. The product sells at s9,
    // which is not in its offers and has no stock entry, and no longer sells at s1, which has
    // both.
    p.productionLocationId = QStringLiteral("s9");
    EXPECT_TRUE(p.isSellableAtStore(QStringLiteral("s9"), {}));
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s1"), {QStringLiteral("p1")}));

    EXPECT_TRUE(p.isOfferedAtLocation(QStringLiteral("s1")));
    EXPECT_FALSE(p.isOfferedAtLocation(QStringLiteral("s9"))) << "offer ignores the production store";
    // Clearing the list widens the offer to every store, so code that removes the last store from
    // a product makes it available everywhere instead of nowhere.
    p.offerLocationIds.clear();
    EXPECT_TRUE(p.isOfferedAtLocation(QStringLiteral("anything")));

    // The sale flag comes before the store rules: it blocks even the production store s9, where
    // the product was sellable a moment ago.
    p.isForSale = false;
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s9"), {QStringLiteral("p1")}));
    EXPECT_FALSE(p.isOfferedAtLocation(QStringLiteral("s9")));

    // With neither flag nor type, a product tracks its stock, so switching tracking off takes an
    // explicit flag or one of the exempt types.
    Product plain;
    EXPECT_TRUE(plain.effectiveTracksInventory());
}

// A refresh that changes only a price, a flag or the stores is a change the till must see.
TEST(ProductRules, EqualityCoversWhatTheTillSellsBy) {
    const auto a = Product::fromJson(obj(R"({"id":1,"name":"A","price":350,"isForSale":true,"cost":1,
                                             "description":"uno"})"));
    // Differs from the first product in cost and description alone, the two fields that equality
    // leaves out.
    auto b = Product::fromJson(obj(R"({"id":1,"name":"A","price":350,"isForSale":true,"cost":2,
                                       "description":"otro"})"));
    EXPECT_EQ(a, b) << "cost and description are read by no sale";
    // Each change touches one field, so a failure names the field that equality misses. The
    // tracking row goes from no value to false, which must count as a difference although both
    // look unset in a condition. The picture row covers a path that exists on the device and is
    // not read from server JSON.
    const std::pair<const char *, std::function<void(Product &)>> changes[] = {
        {"price", [](Product &p) { p.price = 400.0; }},
        {"no price", [](Product &p) { p.price.reset(); }},
        {"available", [](Product &p) { p.isAvailable = false; }},
        {"for sale", [](Product &p) { p.isForSale = false; }},
        {"offer stores", [](Product &p) { p.offerLocationIds = {QStringLiteral("3")}; }},
        {"production store", [](Product &p) { p.productionLocationId = QStringLiteral("3"); }},
        {"tracking", [](Product &p) { p.tracksInventory = false; }},
        {"category", [](Product &p) { p.categoryId = QStringLiteral("9"); }},
        {"picture", [](Product &p) { p.imageLocalPath = QStringLiteral("/tmp/x"); }},
    };
    for (const auto &[what, change] : changes) {
        // A fresh copy for each change keeps them from piling up. On a shared product the first
        // change would make the later comparisons pass whatever equality looked at.
        Product changed = b;
        change(changed);
        EXPECT_NE(a, changed) << what;
    }
}

// A product the back office marked unavailable is not sold, wherever the till looks for it.
TEST(ProductRules, AnUnavailableProductIsNotOnSale) {
    Product p;
    p.id = QStringLiteral("p1");
    // Tracking is switched off so that missing stock cannot be the reason for the refusals below;
    // availability is the one thing that changes.
    p.tracksInventory = false;
    EXPECT_TRUE(p.isOnSale());
    p.isAvailable = false;
    EXPECT_FALSE(p.isOnSale());
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s1"), {QStringLiteral("p1")}));
    EXPECT_FALSE(p.isOfferedAtLocation(QStringLiteral("s1")));
    // At its production store a product sells without offer or stock, so this is the most
    // permissive case, and unavailability still wins.
    p.productionLocationId = QStringLiteral("s1");
    EXPECT_FALSE(p.isSellableAtStore(QStringLiteral("s1"), {}));
}

// The top-level latitude and longitude are used as a pair: a longitude of 7 without a latitude is
// dropped, and coordinates gives latitude 3 with no longitude. After that each axis falls back
// separately to lat or lng, so adding lng 6 completes the same location as 3 and 6. Coordinates
// written as the text "5,6" are ignored, not parsed.
TEST(LocationReader, CoordinatesRule) {
    struct Case {
        const char *json;
        std::optional<double> lat, lng;
    } cases[] = {
        {R"({"latitude":1.5,"longitude":2.5,"coordinates":{"lat":9,"lng":9}})", 1.5, 2.5},
        {R"({"coordinates":{"lat":3,"lng":4}})", 3, 4},
        {R"({"coordinates":{"latitude":3,"longitude":4},"lat":8,"lng":8})", 3, 4},
        {R"({"longitude":7,"coordinates":{"lat":3}})", 3, std::nullopt},
        {R"({"longitude":7,"coordinates":{"lat":3},"lng":6})", 3, 6},
        {R"({"lat":5,"lng":6})", 5, 6},
        {R"({"coordinates":"5,6","lat":5})", 5, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto l = Location::fromJson(obj(c.json));
        EXPECT_EQ(l.latitude, c.lat) << c.json;
        EXPECT_EQ(l.longitude, c.lng) << c.json;
    }
    EXPECT_THROW(Location::fromJson(obj(R"({"latitude":"1.5"})")), JsonFormatError);
}

TEST(LocationReader, FieldsAndToJson) {
    auto l = Location::fromJson(obj(R"({"id":3,"name":"Centro","phoneNumber":"555","imageUrl":"p.png",
        "businessCategoryId":2,"organizationId":"9","offersPickup":true,"businessHours":{"lun":"9-5"}})"));
    EXPECT_EQ(l.id, "3");
    EXPECT_EQ(show(l.phone), "555");
    EXPECT_EQ(show(l.photoUrl), "p.png");
    EXPECT_EQ(show(l.businessCategoryId), "2");
    EXPECT_EQ(show(l.organizationId), "9");
    EXPECT_FALSE(l.offersDelivery);
    EXPECT_TRUE(l.offersPickup);
    // Stops the test if the hours are missing, because the next line dereferences the optional.
    ASSERT_TRUE(l.businessHours);
    EXPECT_EQ(l.businessHours->value("lun").toString(), "9-5");

    // The written object leaves out the id, the organisation and the photo, and a phone read from
    // phoneNumber is written as phone.
    const QJsonObject j = l.toJson();
    // QJsonObject returns its keys sorted, so a new key has to be placed alphabetically in this
    // list.
    EXPECT_EQ(j.keys(), (QStringList{"businessCategoryId", "businessHours", "name", "offersDelivery",
                                     "offersPickup", "phone"}));
    EXPECT_EQ(j.value("offersDelivery"), QJsonValue(false));

    // Opening hours of the wrong shape are read as absent and then left out of the written object,
    // while a delivery flag of the wrong type makes the whole location unreadable. The name and
    // the two flags are written even though the input had none of them.
    l = Location::fromJson(obj(R"({"businessHours":[1]})"));
    EXPECT_EQ(l.id, "null");
    EXPECT_FALSE(l.businessHours);
    EXPECT_EQ(l.toJson().keys(), (QStringList{"name", "offersDelivery", "offersPickup"}));
    EXPECT_THROW(Location::fromJson(obj(R"({"offersDelivery":"true"})")), JsonFormatError);
}

TEST(ContactReader, KeyVariantsAndLeadDate) {
    auto c = Contact::fromJson(obj(R"({"id":5,"name":"Ana","phoneNumber":"1","active":false,
        "isCustomer":true,"leadStatus":"nuevo","leadConvertedAt":"2024-05-01T10:00:00Z"})"));
    EXPECT_EQ(c.id, "5");
    EXPECT_EQ(show(c.phone), "1");
    EXPECT_FALSE(c.isActive);
    EXPECT_TRUE(c.isCustomer);
    EXPECT_FALSE(c.isSupplier);
    ASSERT_TRUE(c.leadConvertedAt);
    EXPECT_EQ(*c.leadConvertedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    // The status is "nuevo", yet this contact is no lead, while the one below with that status
    // alone is. The conversion date or the customer flag, both set here, overrules the status.
    EXPECT_FALSE(c.isLead());

    // A null in both spellings leaves the default, and a contact is active by default.
    EXPECT_TRUE(Contact::fromJson(obj(R"({"isActive":null,"active":null})")).isActive);
    // A conversion date given as a number is treated as missing, just like unreadable text. The
    // contact stays readable, whereas a number as a product's createdAt is fatal.
    EXPECT_FALSE(Contact::fromJson(obj(R"({"leadConvertedAt":1714557600})")).leadConvertedAt);
    EXPECT_FALSE(Contact::fromJson(obj(R"({"leadConvertedAt":"not a date"})")).leadConvertedAt);
    EXPECT_TRUE(Contact::fromJson(obj(R"({"leadStatus":"nuevo"})")).isLead());
    EXPECT_THROW(Contact::fromJson(obj(R"({"isSupplier":0})")), JsonFormatError);
    EXPECT_THROW(Contact::fromJson(obj(R"({"email":1})")), JsonFormatError);
}

TEST(CurrencyReader, RateKeysAndTextNumbers) {
    // Rates may arrive as text with a decimal comma, so "24,5" is 24.5, and blank or unreadable
    // text such as "abc" gives way to the next key. The nested exchange and rates objects are
    // searched too, but a bare "24" under exchange is not a rate. Zero and -3 come through
    // unchanged: the reader does no range check, so a caller that divides by the rate must do its
    // own.
    struct Case {
        const char *json;
        std::optional<double> rate;
    } cases[] = {
        {R"({"exchangeRate":"","rate":"24,5"})", 24.5},
        {R"({"exchange":{"toCup":120}})", 120},
        {R"({"ExchangeRate":" 1.5 "})", 1.5},
        {R"({"exchange_rate":"abc","Rate":2})", 2},
        {R"({"rateToCup":0})", 0},
        {R"({"rate_to_cup":-3})", -3},
        {R"({"officialRate":"310"})", 310},
        {R"({"official_rate":1,"value":9})", 1},
        {R"({"exchangeRateSnapshot":"7"})", 7},
        {R"({"exchange_rate_snapshot":8})", 8},
        {R"({"value":"9,25"})", 9.25},
        {R"({"exchange":null,"rates":{"rate":"x","exchangeRate":4}})", 4},
        {R"({"rates":{"toBase":5,"value":6}})", 5},
        {R"({"exchange":"24"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    // Exact comparison of doubles works because fractions such as 24.5 and 9.25 have an exact
    // binary form. A new row with 0.1 would depend on how the text is parsed.
    for (const auto &c : cases) EXPECT_EQ(CurrencyInfo::fromJson(obj(c.json)).exchangeRate, c.rate) << c.json;
}

TEST(CurrencyReader, FlagsCodesAndDecimals) {
    // The first key that is not null decides, even when its text means nothing: "maybe" gives
    // false and the true in is_default is not consulted, while a null isDefault does give way.
    // Text is trimmed and compared without regard to case, and a number other than zero, such as
    // 0.5, counts as true.
    struct FlagCase {
        const char *json;
        bool isDefault, isBase;
    } flags[] = {
        {R"({"isDefault":"maybe","is_default":true})", false, false},
        {R"({"isBase":1})", false, true},
        {R"({"isBase":"no"})", false, false},
        {R"({"is_default":"YES","is_base":"true"})", true, true},
        {R"({"isDefaultDisplay":0.5,"base":" 1 "})", true, true},
        {R"({"is_default_display":"0","isbase":"False"})", false, false},
        {R"({"default":true})", true, false},
        {R"({"isdefault":1})", true, false},
        {R"({"isDefault":null,"is_default":true})", true, false},
    };
    for (const auto &c : flags) {
        const auto cur = CurrencyInfo::fromJson(obj(c.json));
        EXPECT_EQ(cur.isDefault, c.isDefault) << c.json;
        EXPECT_EQ(cur.isBase, c.isBase) << c.json;
    }

    auto c = CurrencyInfo::fromJson(obj(R"({"id":1,"currencyCode":"USD","currency_symbol":"US$","decimals":3.7})"));
    EXPECT_EQ(c.id, "1");
    EXPECT_EQ(c.code, "USD");
    EXPECT_EQ(c.symbol, "US$");
    EXPECT_EQ(c.decimals, 3);
    // A null code falls back to the name, so the code becomes "Peso". Zero decimals is a real
    // value and must not be replaced by the default of 2, which applies when the key is absent.
    c = CurrencyInfo::fromJson(obj(R"({"currency_code":null,"name":"Peso","decimalPlaces":0})"));
    EXPECT_EQ(c.id, "null");
    EXPECT_EQ(c.code, "Peso");
    EXPECT_EQ(c.symbol, "$");
    EXPECT_EQ(c.decimals, 0);
    c = CurrencyInfo::fromJson(obj(R"({"code":840,"currencySymbol":"€"})"));
    EXPECT_EQ(c.code, "840");
    EXPECT_EQ(c.symbol, "€");
    EXPECT_EQ(c.decimals, 2);
    EXPECT_EQ(CurrencyInfo::fromJson(obj(R"({})")).code, "");
    // Decimals given as text are refused, although the same reader accepts text for the exchange
    // rate.
    EXPECT_THROW(CurrencyInfo::fromJson(obj(R"({"decimals":"2"})")), JsonFormatError);
}

TEST(CurrencyDenominationReader, KeyVariantsAndRequiredValue) {
    // The id is optional here, so a missing one has no value instead of the text "null" used by
    // the other records. A null isActive gives way to is_active.
    auto d = CurrencyDenomination::fromJson(obj(R"({"value":100,"sort_order":2.8,"isActive":null,"is_active":false})"));
    EXPECT_FALSE(d.id);
    EXPECT_EQ(d.value, 100.0);
    EXPECT_EQ(d.sortOrder, 2);
    EXPECT_FALSE(d.isActive);
    d = CurrencyDenomination::fromJson(obj(R"({"id":7,"value":0.5,"sortOrder":1,"sort_order":9})"));
    EXPECT_EQ(show(d.id), "7");
    EXPECT_EQ(d.sortOrder, 1);
    EXPECT_TRUE(d.isActive);
    EXPECT_EQ(CurrencyDenomination::fromJson(obj(R"({"value":5})")).sortOrder, 0);
    // The value is the one required field: missing, null or text makes the denomination
    // unreadable, with no fallback to zero.
    for (const char *bad : {R"({})", R"({"value":null})", R"({"value":"100"})", R"({"value":5,"isActive":1})",
                            R"({"value":5,"sortOrder":"1"})"})
        EXPECT_THROW(CurrencyDenomination::fromJson(obj(bad)), JsonFormatError) << bad;
}

TEST(ProductConversionLinkReader, IdsQuantitiesFlagsAndDates) {
    // The local id is built from the server id, giving "srv:15", and the localId "x" in the JSON
    // is ignored. Ids may be text or whole numbers, so 11.0 becomes "11", and the quantity "2,5"
    // is read with a decimal comma. The unreadable modifiedAt gives way to updatedAt.
    auto l = ProductConversionLink::fromServerJson(obj(R"({"id":15,"localId":"x","organizationId":"3",
        "fromProductId":"10","toProductId":11.0,"fromQuantity":"2,5","toQuantity":50,
        "createdAt":"2024-01-02T03:04:05Z","modifiedAt":"bad","updatedAt":"2024-02-01T00:00:00Z"})"));
    EXPECT_EQ(l.localId, "srv:15");
    EXPECT_EQ(l.serverId, 15);
    EXPECT_EQ(l.organizationId, 3);
    EXPECT_EQ(l.fromProductId, "10");
    EXPECT_EQ(l.toProductId, "11");
    EXPECT_EQ(l.fromQuantity, 2.5);
    EXPECT_EQ(l.toQuantity, 50.0);
    EXPECT_FALSE(l.isBidirectional);
    EXPECT_FALSE(l.autoApplyOnSale);
    EXPECT_TRUE(l.isActive);
    EXPECT_EQ(l.createdAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(l.updatedAt, QDateTime(QDate(2024, 2, 1), QTime(0, 0), Qt::UTC));

    EXPECT_EQ(ProductConversionLink::fromServerJson(obj(R"({"id":"15"})")).localId, "srv:15");
    // An id that is not a whole number leaves the link without a server id, and then the localId
    // from the JSON is used.
    l = ProductConversionLink::fromServerJson(obj(R"({"id":"abc","localId":"L-1","fromProductId":"p"})"));
    EXPECT_EQ(l.localId, "L-1");
    EXPECT_FALSE(l.serverId);
    EXPECT_EQ(l.fromProductId, "") << "product ids are read as integers";
    l = ProductConversionLink::fromServerJson(obj(R"({"isBidirectional":true,"autoApplyOnSale":true,"isActive":false})"));
    // With neither id the link has an empty local id, and its quantities are zero instead of an
    // error, so code that stores or divides must check both first.
    EXPECT_EQ(l.localId, "");
    EXPECT_TRUE(l.isBidirectional);
    EXPECT_TRUE(l.autoApplyOnSale);
    EXPECT_FALSE(l.isActive);
    EXPECT_EQ(l.fromQuantity, 0.0);
    EXPECT_THROW(ProductConversionLink::fromServerJson(obj(R"({"isActive":"true"})")), JsonFormatError);
}
