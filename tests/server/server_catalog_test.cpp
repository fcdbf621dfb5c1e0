// Catalogue, payment methods, settings and organisation scoping over real HTTP.
#include "server_api.h"

#include <set>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

using ServerCatalog = BackofficeTest;

// Fourteen products at five a page make three pages, with four on the last. Besides the figures,
// the types are checked, since a price sent as text or a flag sent as 0 or 1 would read
// differently in the till.
TEST_F(ServerCatalog, ProductsArePagedWithExactTotalsAndStrictTypes) {
    Api api(backoffice, demo::kCashier);
    auto first = api.get("/product?page=1&perPage=5&sortOrder=asc");
    ASSERT_EQ(first.status, 200);
    const json page = first.result();
    EXPECT_EQ(page["total"], 14);
    EXPECT_EQ(page["perPage"], 5);
    EXPECT_EQ(page["totalPages"], 3);
    // Has to be an ASSERT: the checks below index up to the fifth row, which a shorter page would
    // not have.
    ASSERT_EQ(page["items"].size(), 5u);
    const json oil = page["items"][0];
    EXPECT_EQ(oil["id"], 1);
    EXPECT_TRUE(oil["price"].is_number());
    EXPECT_TRUE(oil["cost"].is_number());
    EXPECT_TRUE(oil["isForSale"].is_boolean());
    // The row is const, and reading a const json does not add a missing key, so the field is
    // expected to be present with a null value and not left out.
    EXPECT_TRUE(oil["tracksInventory"].is_null());
    EXPECT_EQ(oil["barcode"], "2000000000015");
    EXPECT_EQ(oil["categoryName"], "Aceites");
    EXPECT_EQ(page["items"][4]["offerLocationIds"], json::array({1}));

    // The third page starts at the eleventh product, so its fourth and last row is id 14.
    auto last = api.get("/product?page=3&perPage=5").result();
    EXPECT_EQ(last["items"].size(), 4u);
    EXPECT_EQ(last["items"][3]["id"], 14);
    EXPECT_EQ(api.get("/product?page=0&perPage=5").result()["page"], 1) << "page below 1 reads as 1";
    EXPECT_EQ(api.get("/product?perPage=5&sortOrder=desc").result()["items"][0]["id"], 14);
    // At six a page the second page starts with the seventh product; with no sortOrder given, that
    // is id 7, so the default order is ascending.
    auto bread = api.get("/product?page=2&perPage=6").result()["items"][0];
    EXPECT_EQ(bread["id"], 7);
    EXPECT_EQ(bread["productionLocationId"], 3);
    EXPECT_EQ(bread["tipo"], "Elaborado");
}

// A page after a key: the rows of the organisation past that id, in id order, with the list's
// whole count; an unreadable key is refused.
TEST_F(ServerCatalog, ListsPageByKeyAfterTheLastIdSeen) {
    Api api(backoffice, demo::kCashier);
    // Rows are reduced to their ids in the order received, so the comparisons below check which
    // rows came and their order at once.
    const auto ids = [](const json &page) {
        std::vector<int64_t> out;
        for (const auto &row : page["items"]) out.push_back(row["id"].get<int64_t>());
        return out;
    };
    const json products = api.get("/product?afterId=5&perPage=4&sortOrder=asc").result();
    EXPECT_EQ(ids(products), (std::vector<int64_t>{6, 7, 8, 9}));
    EXPECT_EQ(products["total"], 14);
    EXPECT_EQ(ids(api.get("/product?afterId=12&perPage=4").result()), (std::vector<int64_t>{13, 14}));
    // Asking after the last id gives an empty page, which ends the reading. The other
    // organisation's products 101 to 103 are also past 14, so they would appear here if the key
    // were not limited to the caller's own.
    EXPECT_TRUE(ids(api.get("/product?afterId=14&perPage=4").result()).empty());
    // Zero lies below every id, so a reader can start with it and use the same request for the
    // first page as for the rest.
    EXPECT_EQ(ids(api.get("/product?afterId=0&perPage=2").result()), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(ids(api.get("/product?afterId=1000&perPage=4").result()).size(), 0u) << "another organisation's ids";
    EXPECT_EQ(ids(api.get("/location?afterId=1&perPage=300").result()), (std::vector<int64_t>{2, 3}));
    // Contacts follow the same rule: two rows past id 2, while the total still counts all five.
    const json contacts = api.get("/contact?afterId=2&perPage=2").result();
    EXPECT_EQ(contacts["items"].size(), 2u);
    EXPECT_GT(contacts["items"][0]["id"].get<int64_t>(), 2);
    EXPECT_EQ(contacts["total"], 5);
    // A word, a negative number and a fraction, one for each of the three lists, so each list is
    // seen to refuse a bad key instead of starting from the beginning.
    for (const char *bad : {"/product?afterId=abc", "/location?afterId=-3", "/contact?afterId=1.5"})
        EXPECT_EQ(api.get(bad).status, 422) << bad;
}

// A store's photo goes only to a signed-in user of its organisation. Without a usable token the
// answer is 401 whatever the path names; to anyone else a photo is as missing as one that is not
// there, and no file name but "<id>.png" of a store with a photo is ever read.
TEST_F(ServerCatalog, StorePhotosGoOnlyToSignedInUsersOfTheirOrganisation) {
    Api cashier(backoffice, demo::kCashier);
    Api readOnly(backoffice, demo::kReadOnly);
    Api otherOrg(backoffice, demo::kOtherOrgAdmin);
    // Built from the port alone, this client never signs in and sends its requests without a
    // session.
    Api anonymous(backoffice.port());
    Api forged(backoffice.port());
    // The last two characters are replaced and the length stays the same. The pair is chosen by
    // the last character, A becoming B and anything else becoming A, so the forged token is sure
    // to differ from the real one.
    forged.token = cashier.token.substr(0, cashier.token.size() - 2) + (cashier.token.back() == 'A' ? "BB" : "AA");
    Api signedOut(backoffice, demo::kManager);
    // Logging out while the client keeps its token gives one that was valid a moment ago; the loop
    // below expects it to be refused like the forged one.
    ASSERT_EQ(signedOut.postEmpty("/account/logout").status / 100, 2);

    const std::string photo = "/media/locations/1.png";
    for (Api *refused : {&anonymous, &forged, &signedOut}) {
        for (const char *path : {"/media/locations/1.png", "/media/locations/4.png", "/media/locations/01.png"}) {
            const auto res = refused->get(path);
            EXPECT_EQ(res.status, 401) << path;
            // The refusal must be the usual JSON error and hold no image bytes, so a 401 that
            // still carried the photo would fail.
            EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8") << path;
            EXPECT_EQ(res.raw.find("PNG"), std::string::npos) << path;
        }
    }
    const auto mine = otherOrg.get(photo);
    EXPECT_EQ(mine.status, 404) << "another organisation's photo is not told to exist";
    EXPECT_EQ(mine.message(), "Foto no encontrada.");

    // Reading the photo takes only membership of the organisation: the read-only role gets it just
    // as the cashier does.
    for (Api *own : {&cashier, &readOnly}) {
        const auto png = own->get(photo);
        ASSERT_EQ(png.status, 200);
        EXPECT_EQ(png.header("Content-Type"), "image/png");
        // A PNG file starts with one non-text byte followed by the letters PNG, hence the three
        // characters from position 1.
        EXPECT_EQ(png.raw.substr(1, 3), "PNG");
        // rfind with position 0 is a test for a prefix: the header has to begin with private,
        // whatever directives follow.
        EXPECT_EQ(png.header("Cache-Control").rfind("private", 0), 0u) << "never kept by a shared cache";
    }
    // The cashier is signed in, so these get past the token check and fail on the path: store 2,
    // which has no photo, encoded steps out of the folder, text after the extension, an encoded
    // null byte, and 01, which equals 1 as a number but is not how the id is written.
    for (const char *bad : {"/media/locations/2.png", "/media/locations/..%2Fbackoffice.sqlite",
                            "/media/locations/..%2F..%2Fetc%2Fpasswd", "/media/locations/1.png.bak",
                            "/media/locations/1.png%00.png", "/media/locations/01.png", "/media/locations/4.png"})
        EXPECT_EQ(cashier.get(bad).status, 404) << bad;
    // Here the dots are not encoded, and only the content is checked, not the status: an SQLite
    // database file begins with its own name, which must not appear in the answer.
    EXPECT_EQ(cashier.get("/media/locations/../../backoffice.sqlite").raw.find("SQLite"), std::string::npos);
}

TEST_F(ServerCatalog, StoresContactsCurrenciesAndLinks) {
    Api api(backoffice, demo::kCashier);
    auto stores = api.get("/location?page=1&perPage=300&sortOrder=asc").result()["items"];
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[0]["organizationId"], 1);
    EXPECT_TRUE(stores[2]["phone"].is_null());
    EXPECT_TRUE(stores[1]["photoUrl"].is_null());
    const std::string photo = stores[0]["photoUrl"];
    // The photo's address is absolute and carries this server's port, while the client takes a
    // path, so the prefix is cut off before asking. The ASSERT comes first because cutting an
    // address of another form would give a wrong path or throw.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(backoffice.port());
    ASSERT_EQ(photo.rfind(prefix, 0), 0u);
    auto png = api.get(photo.substr(prefix.size()));
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.raw.substr(1, 3), "PNG");

    auto contacts = api.get("/contact?page=1&perPage=300").result()["items"];
    EXPECT_EQ(contacts.size(), 5u);
    EXPECT_EQ(contacts[3]["leadStatus"], "nuevo");

    auto currencies = api.get("/currency");
    ASSERT_TRUE(currencies.result().is_array()) << "the settings reader needs an array";
    ASSERT_EQ(currencies.result().size(), 3u);
    EXPECT_EQ(currencies.result()[0]["isBase"], true);
    EXPECT_EQ(currencies.result()[1]["exchangeRate"], 120.0);
    EXPECT_TRUE(currencies.result()[1]["isDefault"].is_boolean());

    auto usd = api.get("/currency/2/denominations").result();
    // All seven denominations are listed, the inactive one included with its flag, so a reader has
    // to look at isActive itself.
    ASSERT_EQ(usd.size(), 7u);
    EXPECT_EQ(usd[0]["value"], 100.0);
    EXPECT_EQ(usd[5]["isActive"], false);
    // Another organisation's currency and an id that is no number get the same 404, so the answer
    // does not tell that currency 4 exists.
    EXPECT_EQ(api.get("/currency/4/denominations").status, 404) << "another organisation's currency";
    EXPECT_EQ(api.get("/currency/abc/denominations").status, 404);

    auto links = api.get("/product-conversion-link?page=1&perPage=500").result()["items"];
    // The link is read with both sides of the conversion: product 10 is the source, and the target
    // quantity comes as the number 25.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["fromProductId"], 10);
    EXPECT_EQ(links[0]["toQuantity"], 25.0);
    EXPECT_EQ(links[0]["autoApplyOnSale"], true);

    auto settings = api.get("/setting/grouped").result();
    EXPECT_EQ(settings["company"]["name"], "Comercial Demo");
    EXPECT_EQ(settings["inventory"]["allowNegativeStock"], true);
    EXPECT_TRUE(settings["notifications"].is_object());
    auto plan = api.get("/subscription/my-subscription").result();
    EXPECT_EQ(plan["planName"], "Profesional");
    EXPECT_EQ(plan["limits"]["maxLocations"], 5);
}

// The other organisation's administrator asks for records that exist in the demo's first one.
// Lists hold only its own rows, and single records are 404 and not 403, so they cannot be told
// from ids that were never used.
TEST_F(ServerCatalog, EveryReadIsScopedToTheCallersOrganisation) {
    Api other(backoffice, demo::kOtherOrgAdmin);
    auto products = other.get("/product").result();
    EXPECT_EQ(products["total"], 3);
    // A set is used because only membership matters here; the total checked above already rules
    // out repeated rows.
    std::set<int64_t> ids;
    for (const auto &p : products["items"]) ids.insert(p["id"].get<int64_t>());
    EXPECT_EQ(ids, (std::set<int64_t>{101, 102, 103}));
    EXPECT_EQ(other.get("/location").result()["items"].size(), 1u);
    EXPECT_EQ(other.get("/sale-order/1").status, 404);
    EXPECT_EQ(other.get("/shift/1").status, 404);
    EXPECT_EQ(other.get("/daily-summary?id=1").status, 404);
    EXPECT_EQ(other.get("/payment-method/by-location?locationId=1").status, 404);
    EXPECT_EQ(other.get("/inventory").result()["total"], 1);
    // Writing is scoped too: a return against a sale of the first organisation finds no such sale.
    EXPECT_EQ(other.post("/sale-return", json{{"saleOrderId", 1}, {"items", {{{"saleOrderItemId", 1}, {"quantity", 1}}}}})
                  .status,
              404);
}

TEST_F(ServerCatalog, PaymentMethodsByStoreAndAdministration) {
    Api cashier(backoffice, demo::kCashier);
    // Takes a bare array, because the list by store is not wrapped in a page, unlike the list of
    // all methods read further down.
    auto ids = [](const json &list) {
        std::vector<int64_t> out;
        for (const auto &m : list) out.push_back(m["id"].get<int64_t>());
        return out;
    };
    auto store1 = cashier.get("/payment-method/by-location?locationId=1");
    ASSERT_TRUE(store1.result().is_array());
    EXPECT_EQ(ids(store1.result()), (std::vector<int64_t>{1, 2, 3, 4})) << "inactive cheque left out";
    // Store 3 accepts only two of the four active methods, so the answer depends on the store and
    // not just on the methods being active.
    EXPECT_EQ(ids(cashier.get("/payment-method/by-location?locationId=3").result()), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(cashier.get("/payment-method/by-location?locationId=99").status, 404);
    EXPECT_EQ(store1.result()[3]["surchargePercentage"], 3.0);

    // The administration list holds all five methods, including the inactive one that the store's
    // list leaves out, so that it can be switched on again.
    auto all = cashier.get("/payment-method?page=1&perPage=100").result();
    EXPECT_EQ(all["total"], 5);
    EXPECT_EQ(all["items"][4]["isActive"], false);
    EXPECT_EQ(cashier.get("/payment-method/id?id=3").result()["instrumentReference"], "****4521");
    EXPECT_EQ(cashier.get("/payment-method/id?id=101").status, 404);

    // Administration needs its own permissions even in the lenient mode.
    auto refused = cashier.post("/payment-method", json{{"name", "Bono"}, {"sortOrder", 6}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.message(), "No tienes permiso para realizar esta acción.");

    Api manager(backoffice, demo::kManager);
    // The spaces around the name are sent on purpose: it must be stored as Bono, and active
    // although isActive is not sent. The masked reference is accepted.
    auto created = manager.post("/payment-method", json{{"name", "  Bono  "}, {"sortOrder", 6}, {"instrumentReference", "****9"}});
    ASSERT_EQ(created.status, 201);
    const int64_t id = created.result()["id"];
    EXPECT_EQ(created.result()["name"], "Bono");
    EXPECT_EQ(created.result()["isActive"], true);

    struct Case {
        json body;
        int status;
    };
    // The first name differs from the stored Bono only in case and counts as a duplicate, hence
    // 409. A number as name is 422, and so are sixteen bare digits as a reference, where the
    // masked form passed above.
    for (const Case &c : {Case{json{{"name", "bono"}, {"sortOrder", 7}}, 409}, Case{json{{"name", ""}, {"sortOrder", 7}}, 422},
                          Case{json{{"name", 5}, {"sortOrder", 7}}, 422},
                          Case{json{{"name", "Cuenta"}, {"sortOrder", 7}, {"instrumentReference", "4111111111111111"}}, 422}}) {
        auto r = manager.post("/payment-method", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
    }

    auto updated = manager.put("/payment-method?id=" + std::to_string(id), json{{"isActive", false}, {"instrumentReference", ""}});
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(updated.result()["isActive"], false);
    EXPECT_TRUE(updated.result()["instrumentReference"].is_null());
    EXPECT_EQ(manager.put("/payment-method?id=999", json{{"isActive", true}}).status, 404);

    // Sales already refer to method 1, so deleting it is a conflict. The method created above has
    // none and can go.
    auto inUse = manager.del("/payment-method?id=1");
    EXPECT_EQ(inUse.status, 409);
    EXPECT_EQ(inUse.message(), "No se puede eliminar: el método de pago está en uso en ventas.");
    EXPECT_EQ(manager.del("/payment-method?id=" + std::to_string(id)).status, 200);
    EXPECT_EQ(manager.get("/payment-method/id?id=" + std::to_string(id)).status, 404) << "soft-deleted";
    // The total is five again, so the deleted method is out of the administration list as well as
    // out of reach by its id.
    EXPECT_EQ(manager.get("/payment-method").result()["total"], 5);
}

// Names compare as a person reads them, and the limit counts characters as the screen does.
TEST_F(ServerCatalog, PaymentMethodNamesCompareAsTheyReadAndCountInCharacters) {
    Api manager(backoffice, demo::kManager);
    // These two names are the ones the cases below collide with, so both must be stored first.
    ASSERT_EQ(manager.post("/payment-method", json{{"name", "Débito"}, {"sortOrder", 6}}).status, 201);
    ASSERT_EQ(manager.post("/payment-method", json{{"name", "Tarjeta Visa"}, {"sortOrder", 7}}).status, 201);
    std::string accents120, accents121;
    // Each é is two bytes in UTF-8, so the name of 120 characters is 240 bytes long. It has to
    // pass while one more character fails, which a limit in bytes could not give.
    for (int i = 0; i < 120; ++i) accents120 += "é";
    accents121 = accents120 + "é";
    struct Case {
        std::string name;
        int status;
    };
    // Case, outer spaces, doubled inner spaces and a no-break space are ignored in the comparison,
    // and case is ignored for accented letters too. The accent itself counts, so Debito without it
    // is a different name and is accepted.
    for (const Case &c : {Case{"DÉBITO", 409}, Case{"débito", 409}, Case{"  Débito ", 409}, Case{"Tarjeta  Visa", 409},
                          Case{"TARJETA\u00a0VISA", 409}, Case{"Debito", 201}, Case{accents121, 422},
                          Case{accents120, 201}}) {
        auto r = manager.post("/payment-method", json{{"name", c.name}, {"sortOrder", 8}});
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.raw;
    }
    // A surcharge lies within 0..100 %.
    for (const auto &[surcharge, status] : std::vector<std::pair<double, int>>{{100.5, 422}, {-1, 422}, {100, 201}}) {
        // The status and the whole part of the surcharge go into the name, giving 422100, 422-1
        // and 201100, so no case can fail as a duplicate name instead of on its percentage.
        auto r = manager.post("/payment-method",
                              json{{"name", "Tarjeta " + std::to_string(status) + std::to_string(int(surcharge))},
                                   {"sortOrder", 9},
                                   {"surchargePercentage", surcharge}});
        EXPECT_EQ(r.status, status) << surcharge << " " << r.raw;
        if (status == 201) {
            EXPECT_EQ(r.result()["surchargePercentage"], 100.0);
        }
    }
}

// No method passes for another: names that hold control or invisible characters, or nothing
// readable, are refused; names are compared once their accents are composed; the position is
// range-checked before it becomes an integer. A refused change leaves the method as it was.
TEST_F(ServerCatalog, NoPaymentMethodNamePassesForAnother) {
    Api manager(backoffice, demo::kManager);
    // This text answers a name holding a forbidden character, even when nothing else is in it,
    // like the lone joiner. The other one answers names whose characters are not forbidden but
    // leave nothing to read, such as spaces or a combining mark by itself.
    const std::string invisible = "El nombre no puede tener saltos de línea, caracteres de control ni caracteres invisibles.";
    const std::string unreadable = "El nombre debe tener al menos una letra o cifra visible.";
    struct Case {
        const char *label;
        std::string name;
        int status;
        std::string message;
    };
    // The order of the last two matters: the name with a separate combining accent is stored
    // first, and the single-character spelling must then collide with it.
    const Case cases[] = {
        {"zero-width space inside", "Efec\u200btivo", 422, invisible},
        {"zero-width joiner only", "\u200d", 422, invisible},
        {"no-break spaces only", "\u00a0\u2007\u3000", 422, unreadable},
        {"a combining mark alone", "\u0301", 422, unreadable},
        {"line break inside", "Tarjeta\nVisa", 422, invisible},
        {"direction override", "\u202eovitcefE", 422, invisible},
        {"control byte", "Bono\x07", 422, invisible},
        {"byte order mark", "\ufeffBono", 422, invisible},
        {"a name with a composed accent", "Cre\u0301dito", 201, ""},
        {"the same name precomposed", "Crédito", 409, "Ya existe un método de pago con ese nombre."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto r = manager.post("/payment-method", json{{"name", c.name}, {"sortOrder", 8}});
        EXPECT_EQ(r.status, c.status) << r.raw;
        // A duplicate is answered in the message, since it concerns another method, while a bad
        // name is listed under its field. The two are therefore read from different places.
        if (c.status == 409) {
            EXPECT_EQ(r.message(), c.message);
        } else if (c.status == 422) {
            EXPECT_EQ(r.body["errors"]["name"][0], c.message);
        } else {
            // What was sent as e plus a combining accent comes back in the composed spelling, so
            // the name is normalised when it is stored and not just for the comparison.
            EXPECT_EQ(r.result()["name"], "Crédito") << "stored as it reads";
        }
    }
    // 1e300 fits no integer type, and converting it would be undefined behaviour in C++, so the
    // range has to be checked on the number as received. -1 and 1000001 lie just outside the
    // accepted range.
    for (const json &order : {json(1e300), json(-1), json(1000001)}) {
        auto r = manager.post("/payment-method", json{{"name", "Orden " + order.dump()}, {"sortOrder", order}});
        EXPECT_EQ(r.status, 422) << order.dump() << " " << r.raw;
    }
    // 1000000 is the highest position accepted, one below the value refused in the loop.
    auto fine = manager.post("/payment-method", json{{"name", "Orden alto"}, {"sortOrder", 1000000}});
    ASSERT_EQ(fine.status, 201) << fine.raw;
    EXPECT_EQ(fine.result()["sortOrder"], 1000000);
    const std::string path = "/payment-method?id=" + std::to_string(fine.result()["id"].get<int64_t>());
    // The new name is valid by itself and only the position is wrong. Reading the method back
    // shows that the name was not applied either: a change is taken whole or not at all.
    auto refused = manager.put(path, json{{"name", "Otro nombre"}, {"sortOrder", 1e300}});
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(manager.get("/payment-method/id?id=" + std::to_string(fine.result()["id"].get<int64_t>())).result()["name"],
              "Orden alto");
}

// A method deleted while a till still holds an offline sale paid with it: the sale is taken when it
// arrives, with its money, instead of being refused for good.
TEST_F(ServerCatalog, ASaleQueuedBeforeItsMethodWasDeletedIsStillTaken) {
    Api manager(backoffice, demo::kManager);
    auto created = manager.post("/payment-method", json{{"name", "Vale"}, {"sortOrder", 6}});
    ASSERT_EQ(created.status, 201);
    const int64_t id = created.result()["id"];
    ASSERT_EQ(manager.del("/payment-method?id=" + std::to_string(id)).status, 200);

    Api cashier(backoffice, demo::kCashier);
    // The method's id goes into the payment after its deletion, as a till that still remembers it
    // would send. The lines carry no unitPrice, and the sale is still expected to be confirmed
    // with the 2100 paid.
    json body{{"locationId", 2},
              {"discountAmount", 0.0},
              {"items", json::array({{{"productId", 1}, {"quantity", 2}, {"discount", 0.0}},
                                     {{"productId", 8}, {"quantity", 1}, {"discount", 0.0}}})},
              {"payments", json::array({{{"paymentMethodId", id}, {"amount", 2100.0}}})}};
    auto sale = cashier.post("/sale-order", body, "sale-with-deleted-method");
    ASSERT_EQ(sale.status, 201) << sale.raw;
    EXPECT_EQ(sale.result()["status"], "confirmed");
    // The payment still shows the method's name, so deleting a method must not remove what past
    // and late sales need from it.
    EXPECT_EQ(sale.result()["payments"][0]["paymentMethodName"], "Vale");
    // Still not offered for new sales.
    for (const auto &m : cashier.get("/payment-method/by-location?locationId=2").result()) EXPECT_NE(m["id"], id);
    // A method of another organisation is never taken.
    body["payments"][0]["paymentMethodId"] = 999;
    // Only the method's id differs from the sale accepted above, so the refusal comes from it: a
    // deleted method is still known to the organisation, this id is not.
    EXPECT_EQ(cashier.post("/sale-order", body, "sale-with-unknown-method").status, 422);
}
