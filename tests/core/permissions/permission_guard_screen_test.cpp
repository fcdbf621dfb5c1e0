/*
 * Checks that a permission guard shows its child only while the signed-in user holds the
 * permission, and otherwise the fallback or nothing. Each step sets the fake repository's next
 * answer, adds an event to the auth bloc and waits for the outcome before looking at the widgets.
 * The guards follow the bloc by themselves.
 */
#include "core/permissions/permission_guard.h"

#include "core/permissions/permissions.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(ScreenPermissionGuard, FollowsTheSignedInUsersPermission) {
    auto repo = std::make_shared<FakeAuthRepository>();
    AuthBloc auth(repo);
    // Declared after the bloc, so the window and the guards inside it are destroyed first, while
    // the bloc they point to still exists.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *child = new QLabel("Nueva Venta");
    auto *fallback = new QLabel("Sin acceso");
    auto *guarded = new PermissionGuard(&auth, *Permissions::byCode("sale.create"), child, fallback);
    auto *bare = new PermissionGuard(&auth, *Permissions::byCode("sale.create"), new QLabel("Crear"));
    layout->addWidget(guarded);
    layout->addWidget(bare);
    window.show();

    EXPECT_FALSE(child->isVisible());
    EXPECT_TRUE(fallback->isVisible());
    EXPECT_EQ(bare->maximumSize(), QSize(0, 0));  // no fallback: takes no space

    // sale.create has id 114, so a user with only 113 is signed in and still refused. The guard
    // doesn't change in this step, which is why the wait below watches the bloc's state instead.
    repo->restoreResult = userWith({113});
    auth.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    EXPECT_FALSE(guarded->isGranted());

    repo->loginResult = userWith({114});
    auth.add(AuthLoginRequested{"a@b.c", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return guarded->isGranted(); }));
    EXPECT_TRUE(child->isVisible());
    EXPECT_FALSE(fallback->isVisible());
    EXPECT_GT(bare->maximumSize().height(), 0);

    auth.add(AuthLogoutRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !guarded->isGranted(); }));
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(bare->maximumSize(), QSize(0, 0));
}

TEST(ScreenPermissionGuard, AdministratorSeesEveryGuardedChild) {
    auto repo = std::make_shared<FakeAuthRepository>();
    repo->restoreResult = userWith({1});
    AuthBloc auth(repo);
    auth.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    for (const auto &def : Permissions::all()) {
        // The user is already signed in here, so the guard must take the current state when
        // constructed and not wait for a change.
        PermissionGuard guard(&auth, def, new QLabel("x"));
        EXPECT_TRUE(guard.isGranted()) << def.code.toStdString();
    }
}
