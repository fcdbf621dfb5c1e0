/*
 * Exercises the type-keyed registry with small local structs: a singleton is built once and
 * shared, a factory gives a new object per lookup, builders run on demand, and errors name the
 * type concerned. The fixture gives each test its own locator, so registrations don't carry over.
 * Some builders call get on the same locator, which is how both nested dependencies and the cycle
 * come about.
 */
#include "core/di/service_locator.h"

#include <gtest/gtest.h>

namespace {
struct Alpha { int id; };
struct Beta { std::shared_ptr<Alpha> alpha; };
struct Unregistered {};
struct Fragile {};

class ServiceLocatorTest : public ::testing::Test {
protected:
    ServiceLocator locator;
};
}  // namespace

TEST_F(ServiceLocatorTest, SinglesAreSharedFactoriesAreFresh) {
    int built = 0;
    locator.registerSingleton<Alpha>([&] { return std::make_shared<Alpha>(Alpha{++built}); });
    // Looking up a Beta looks up an Alpha from inside the builder, so get must allow a nested call
    // for another type.
    locator.registerFactory<Beta>([&] { return std::make_shared<Beta>(Beta{locator.get<Alpha>()}); });
    EXPECT_FALSE(locator.isBuilt<Alpha>());
    auto b1 = locator.get<Beta>();
    auto b2 = locator.get<Beta>();
    EXPECT_NE(b1, b2);
    EXPECT_EQ(b1->alpha, b2->alpha);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(locator.isBuilt<Alpha>());
    EXPECT_EQ(locator.registrationCount(), 2);
    EXPECT_EQ(locator.countOf(ServiceLocator::Lifetime::Single), 1);
    EXPECT_EQ(locator.countOf(ServiceLocator::Lifetime::New), 1);
}

TEST_F(ServiceLocatorTest, ErrorsNameTheType) {
    locator.registerSingleton<Alpha>([] { return std::make_shared<Alpha>(); });
    try {
        locator.registerSingleton<Alpha>([] { return std::make_shared<Alpha>(); });
        FAIL() << "duplicate registration accepted";
    } catch (const ServiceLocatorError &e) {
        EXPECT_NE(std::string(e.what()).find("Alpha"), std::string::npos) << e.what();
    }
    try {
        locator.get<Unregistered>();
        FAIL() << "unknown type resolved";
    } catch (const ServiceLocatorError &e) {
        EXPECT_NE(std::string(e.what()).find("Unregistered"), std::string::npos) << e.what();
    }
}

TEST_F(ServiceLocatorTest, ABuilderThatThrowsLeavesTheRegistryUsable) {
    int attempts = 0;
    // The first call throws and the second succeeds. A failed build must leave the type registered
    // but not built, so that the next get runs the builder again.
    locator.registerSingleton<Fragile>([&]() -> std::shared_ptr<Fragile> {
        if (++attempts == 1) throw std::runtime_error("no disponible");
        return std::make_shared<Fragile>();
    });
    EXPECT_THROW(locator.get<Fragile>(), std::runtime_error);
    EXPECT_FALSE(locator.isBuilt<Fragile>());
    EXPECT_NE(locator.get<Fragile>(), nullptr);
    EXPECT_EQ(locator.get<Fragile>(), locator.get<Fragile>());
}

TEST_F(ServiceLocatorTest, ACycleIsReportedNotRecursedForever) {
    struct Left {};
    struct Right {};
    // Left asks for Right, whose builder asks for Left while Left is still being built. The
    // locator has to notice the unfinished build, as nothing in the builders ends the recursion.
    locator.registerSingleton<Left>([&] { locator.get<Right>(); return std::make_shared<Left>(); });
    locator.registerSingleton<Right>([&] { locator.get<Left>(); return std::make_shared<Right>(); });
    EXPECT_THROW(locator.get<Left>(), ServiceLocatorError);
}
