// The catalogue step's search index and the builder that hands the next one over whole: built on
// a pool the test holds, so what the page answers with in between is seen step by step.
#include "features/sales/presentation/pos/pos_catalog.h"

#include "features/sales/presentation/pos/held_pool.h"
#include "support/wait_until.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using postest::HeldPool;
using testsupport::waitUntil;

namespace {

Product catalogProduct(const char *id, const char *name, const char *categoryId = "") {
    Product p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromUtf8(name);
    p.sku = QStringLiteral("SKU-") + p.id;
    p.isForSale = true;
    if (*categoryId) p.categoryId = QString::fromLatin1(categoryId);
    return p;
}

// A picker that counts its runs (on whichever thread) and answers `products`.
poscatalog::IndexBuilder::Picker counted(QList<Product> products, std::atomic<int> *runs) {
    return [products, runs] {
        ++*runs;
        return products;
    };
}

QStringList namesOf(const poscatalog::Index &index, const QString &category, const QString &query) {
    QStringList names;
    for (const int row : index.filter(category, query)) names << index.catalog()->at(row).name;
    return names;
}

}  // namespace

TEST(PosCatalogIndex, ALargeCatalogueIsIndexedOnThePoolAndTheOldIndexAnswersUntilTheNewOneIsWhole) {
    HeldPool held;
    poscatalog::IndexBuilder builder;
    builder.setPool(&held.pool);
    builder.setInlineLimit(1);
    QSignalSpy ready(&builder, &poscatalog::IndexBuilder::ready);
    std::atomic<int> firstRuns = 0, secondRuns = 0;

    builder.setCatalogue(counted({catalogProduct("1", "Café americano"), catalogProduct("2", "Pan dulce")}, &firstRuns), 2, {});
    // Before the first index is ready the page answers from the empty one.
    EXPECT_TRUE(builder.pending());
    EXPECT_EQ(builder.current()->size(), 0);
    EXPECT_TRUE(builder.current()->filter(poscatalog::kAllKey, QString()).isEmpty());
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    EXPECT_EQ(ready.size(), 1);
    EXPECT_EQ(namesOf(*builder.current(), poscatalog::kAllKey, QStringLiteral("pan")), QStringList{"Pan dulce"});

    // A pull brings another catalogue and, while it is being indexed, its categories: the page
    // keeps answering with the whole first index, counts included.
    held.hold();
    const QList<ProductCategory> categories{{QStringLiteral("c1"), QStringLiteral("Bebidas")}};
    builder.setCatalogue(counted({catalogProduct("1", "Café con leche", "c1"), catalogProduct("3", "Pan de molde"),
                                  catalogProduct("4", "Panela", "c1")},
                                 &secondRuns),
                         3, {});
    builder.setCategories(categories);
    EXPECT_TRUE(builder.pending());
    EXPECT_EQ(namesOf(*builder.current(), poscatalog::kAllKey, QStringLiteral("pan")), QStringList{"Pan dulce"});
    EXPECT_EQ(builder.current()->counts().value(poscatalog::kAllKey), 2);
    EXPECT_EQ(ready.size(), 1);

    held.release();
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    // The catalogue was picked once; the categories that came during its build were indexed after
    // it, over the same picked catalogue.
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
    const poscatalog::Index &index = *builder.current();
    EXPECT_EQ(index.categories(), categories);
    EXPECT_EQ(namesOf(index, poscatalog::kAllKey, QStringLiteral("pan")), (QStringList{"Pan de molde", "Panela"}));
    EXPECT_EQ(namesOf(index, QStringLiteral("c1"), QString()), (QStringList{"Café con leche", "Panela"}));
    EXPECT_EQ(index.counts().value(poscatalog::kUncategorizedKey), 1);
    EXPECT_EQ(ready.size(), 3);

    // The same categories again ask for nothing.
    builder.setCategories(categories);
    EXPECT_FALSE(builder.pending());
}

TEST(PosCatalogIndex, TheSameProductsInTheSameOrderKeepTheProductsKey) {
    const QList<Product> shown{catalogProduct("1", "Café americano"), catalogProduct("2", "Pan dulce"),
                               catalogProduct("3", "Refresco de cola")};
    QList<Product> renamed = shown;
    renamed[1].name = QStringLiteral("Pan dulce de la casa");
    renamed[2].price = 12;
    struct Case {
        const char *what;
        QList<Product> next;
        bool sameKey;
    };
    const Case cases[] = {
        {"renamed and re-priced", renamed, true},
        {"one more", shown + QList<Product>{catalogProduct("4", "Agua")}, false},
        {"one fewer", shown.mid(0, 2), false},
        {"two changed places", {shown[1], shown[0], shown[2]}, false},
        {"one replaced", {shown[0], shown[1], catalogProduct("5", "Refresco de cola")}, false},
    };
    const auto first = std::make_shared<const poscatalog::Index>(std::make_shared<const QList<Product>>(shown),
                                                                 QList<ProductCategory>{});
    for (const Case &c : cases) {
        const poscatalog::Index next(std::make_shared<const QList<Product>>(c.next), {}, first.get());
        EXPECT_EQ(next.productsKey() == first->productsKey(), c.sameKey) << c.what;
        EXPECT_NE(next.productsKey(), nullptr) << c.what;
    }
    // Without the index shown, nothing is known to be the same.
    EXPECT_NE(poscatalog::Index(first->catalog(), {}).productsKey(), first->productsKey());

    // The builder compares each new catalogue with the index it shows, on the pool too.
    HeldPool held;
    poscatalog::IndexBuilder builder;
    builder.setPool(&held.pool);
    builder.setInlineLimit(0);
    std::atomic<int> runs = 0;
    builder.setCatalogue(counted(shown, &runs), 3, {});
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    const std::shared_ptr<const void> key = builder.current()->productsKey();
    builder.setCatalogue(counted(renamed, &runs), 3, {});
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    EXPECT_EQ(builder.current()->productsKey(), key);
    builder.setCatalogue(counted(shown.mid(0, 2), &runs), 3, {});
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    EXPECT_NE(builder.current()->productsKey(), key);
}

TEST(PosCatalogIndex, ABuildFiltersItsIndexForTheListAsShownWhenTheIndexIsDone) {
    HeldPool held;
    poscatalog::IndexBuilder builder;
    builder.setPool(&held.pool);
    builder.setInlineLimit(0);
    const QList<Product> products{catalogProduct("1", "Refresco de cola"), catalogProduct("2", "Pan dulce"),
                                  catalogProduct("3", "Refresco de limón"), catalogProduct("4", "Chips de maíz")};
    std::atomic<int> runs = 0;
    builder.setFilter(poscatalog::kAllKey, QStringLiteral("refresco"));
    builder.setCatalogue(counted(products, &runs), products.size(), {});
    // The cashier picks a category and types while the index is built: the build filters for what
    // the list shows when its index is done.
    builder.setFilter(QStringLiteral("bebidas"), QStringLiteral("limon"));
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    const std::shared_ptr<const poscatalog::Index> built = builder.current();
    EXPECT_TRUE(built->keeps(QStringLiteral("bebidas"), QStringLiteral("limon")));
    EXPECT_FALSE(built->keeps(poscatalog::kAllKey, QStringLiteral("refresco")));
    EXPECT_EQ(namesOf(*built, QStringLiteral("bebidas"), QStringLiteral("limon")), QStringList{"Refresco de limón"});

    // Whatever is typed after that is filtered on request, as by an index that kept nothing.
    const poscatalog::Index plain(built->catalog(), {}, nullptr);
    const std::pair<const char *, const char *> filters[] = {
        {"all", ""}, {"all", "refresco"}, {"bebidas", ""}, {"bebidas", "limon"}, {"snacks", "chips"}, {"panaderia", "xyz"},
    };
    for (const auto &[category, query] : filters) {
        const QString key = QString::fromLatin1(category), typed = QString::fromLatin1(query);
        EXPECT_EQ(built->filter(key, typed), plain.filter(key, typed)) << category << " " << query;
        EXPECT_FALSE(plain.keeps(key, typed));
    }

    // The next build for the same rows hands the list the rows it has: nothing to compare there.
    QList<Product> renamed = products;
    renamed[2].name = QStringLiteral("Refresco de limón 355 ml");
    builder.setCatalogue(counted(renamed, &runs), renamed.size(), {});
    ASSERT_TRUE(waitUntil([&] { return !builder.pending(); }));
    EXPECT_EQ(namesOf(*builder.current(), QStringLiteral("bebidas"), QStringLiteral("limon")),
              QStringList{"Refresco de limón 355 ml"});
    EXPECT_TRUE(builder.current()
                    ->filter(QStringLiteral("bebidas"), QStringLiteral("limon"))
                    .isSharedWith(built->filter(QStringLiteral("bebidas"), QStringLiteral("limon"))));
}

TEST(PosCatalogIndex, ASmallCatalogueIsIndexedAtOnceOnTheCallersThread) {
    poscatalog::IndexBuilder builder;
    QSignalSpy ready(&builder, &poscatalog::IndexBuilder::ready);
    QThread *pickedOn = nullptr;
    builder.setCatalogue(
        [&pickedOn] {
            pickedOn = QThread::currentThread();
            return QList<Product>{catalogProduct("1", "Refresco de cola"), catalogProduct("2", "Chips de maíz")};
        },
        2, {});
    EXPECT_FALSE(builder.pending());
    EXPECT_EQ(pickedOn, QThread::currentThread());
    EXPECT_EQ(builder.current()->size(), 2);
    // Without categories, the words of the names decide.
    EXPECT_EQ(builder.current()->counts().value(QStringLiteral("bebidas")), 1);
    EXPECT_EQ(builder.current()->counts().value(QStringLiteral("snacks")), 1);
    EXPECT_EQ(ready.size(), 0);
}

TEST(PosCatalogIndex, ABuilderThatGoesDuringABuildHearsNothingOfIt) {
    HeldPool held;
    std::atomic<int> runs = 0;
    {
        poscatalog::IndexBuilder builder;
        builder.setPool(&held.pool);
        builder.setInlineLimit(0);
        builder.setCatalogue(counted({catalogProduct("1", "Pan dulce")}, &runs), 1, {});
        EXPECT_TRUE(builder.pending());
    }
    held.release();
    held.pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(PosCatalogIndex, ASearchTypedWithoutAccentsFindsTheAccentedName) {
    const auto catalog = std::make_shared<const QList<Product>>(
        QList<Product>{catalogProduct("1", "Azúcar refino 1 kg"), catalogProduct("2", "Café molido"),
                       catalogProduct("3", "Jabón de tocador"), catalogProduct("4", "Piña en almíbar")});
    const poscatalog::Index index(catalog, {}, nullptr);
    const std::pair<const char *, QStringList> cases[] = {
        {"azucar", {"Azúcar refino 1 kg"}}, {"AZÚCAR", {"Azúcar refino 1 kg"}}, {"cafe", {"Café molido"}},
        {" Jabon ", {"Jabón de tocador"}},   {"pina", {"Piña en almíbar"}},     {"almibar", {"Piña en almíbar"}},
        {"xyz", {}},
    };
    for (const auto &[typed, names] : cases)
        EXPECT_EQ(namesOf(index, poscatalog::kAllKey, poscatalog::effectiveSearchQuery(QString::fromUtf8(typed))), names)
            << typed;
}
