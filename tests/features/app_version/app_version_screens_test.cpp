/*
 * Drives the required-update page and the update notice as real widgets and reads their labels
 * back by object name. Both follow the version record held by one process-wide gate, so the screen
 * cases set the gate before they build a widget and leave it empty for the next case. The
 * installed version is 1.0.2, and it decides whether a record brings the notice or the block.
 */
#include "core/app_version_gate/app_version_gate.h"
#include "features/app_version/presentation/app_update_required_page.h"
#include "features/app_version/presentation/app_version_update_banner.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"

#include "support/shows_as_typed.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The parameters go Windows then Android, but AppVersionInfo takes Android first, so the
// initializer below swaps them. Both have the same type, and the compiler would accept the wrong
// order.
std::shared_ptr<const AppVersionInfo> record(QString latest, QString minimum, std::optional<QString> windows = {},
                                             std::optional<QString> android = {}) {
    return std::make_shared<const AppVersionInfo>(
        AppVersionInfo{std::move(latest), std::move(minimum), std::move(android), std::move(windows)});
}
// A missing label gives a text that no check expects, so the test fails with a readable mismatch
// instead of following a null pointer.
QString textOf(QWidget &page, const char *name) {
    auto *label = page.findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<none>");
}
}  // namespace

TEST(AppUpdateRequiredPage, ChoosesTheDownloadLink) {
    struct Case { std::optional<QString> windows, android, chosen; };
    const Case cases[] = {
        {QString(" https://x/w.exe "), QString("https://x/a.apk"), QString("https://x/w.exe")},
        {QString("   "), QString("https://x/a.apk"), QString("https://x/a.apk")},
        {std::nullopt, QString(" "), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // The Windows link is trimmed and comes first. One made only of spaces counts as missing, so
    // the Android link takes over, and if that is blank too there is no link.
    for (const auto &c : cases) {
        EXPECT_EQ(AppUpdateRequiredPage::resolveDownloadUrl(c.windows, c.android), c.chosen);
    }
}

TEST(ScreenAppVersion, UpdatePageShowsTheVersionsAndCopiesTheLink) {
    AppVersionGate::instance().set(record("1.2.0", "1.1.0", QString(" "), QString("https://x/a.apk")));
    AppUpdateRequiredPage page;
    page.resize(800, 900);
    page.show();
    EXPECT_EQ(textOf(page, "update_title"), "Actualización requerida");
    EXPECT_EQ(textOf(page, "update_message"),
              "Tu versión 1.0.2 ya no es compatible con el servidor. Actualiza a la versión 1.2.0 para seguir "
              "usando Lirvane.");
    EXPECT_EQ(textOf(page, "installed_version"), "1.0.2");
    EXPECT_EQ(textOf(page, "min_supported_version"), "1.1.0");
    EXPECT_EQ(textOf(page, "latest_version"), "1.2.0");
    EXPECT_EQ(textOf(page, "download_url"), "https://x/a.apk");
    // The hint to ask the administrator is absent while there is a link to offer; the page built
    // without a record below does have it.
    EXPECT_EQ(page.findChild<QLabel *>("ask_administrator"), nullptr);
    QTest::mouseClick(page.findChild<BrenmoButton *>("copy_download_url"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://x/a.apk");
    auto *bar = BrenmoSnackbar::current(&page);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), "Enlace copiado al portapapeles.");
    EXPECT_EQ(bar->durationMs(), 4000);
    EXPECT_FALSE(bar->type().has_value());

    AppVersionGate::instance().set(nullptr);
    AppUpdateRequiredPage empty;
    EXPECT_EQ(textOf(empty, "min_supported_version"), "—");
    EXPECT_EQ(textOf(empty, "latest_version"), "—");
    EXPECT_TRUE(textOf(empty, "update_message").contains("Actualiza a la versión más reciente para"));
    EXPECT_EQ(textOf(empty, "ask_administrator"), "Pídele a tu administrador el enlace de la última versión.");
}

TEST(ScreenAppVersion, NoticeFollowsTheGateAndIsDismissedPerInstance) {
    AppVersionGate::instance().set(nullptr);
    QWidget host;
    auto *banner = new AppVersionUpdateBanner(&host);
    // A child widget counts as visible only when its parent is shown too, so the checks for true
    // below depend on this.
    host.show();
    EXPECT_FALSE(banner->isVisible());

    AppVersionGate::instance().set(record("1.1", "1.0.0"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(textOf(host, "update_banner_title"), "Nueva versión disponible · 1.1");
    EXPECT_EQ(textOf(host, "update_banner_detail"),
              "Estás usando 1.0.2. Actualiza cuando puedas desde la pantalla de versión.");
    EXPECT_EQ(host.findChild<QToolButton *>("update_banner_dismiss")->toolTip(), "Descartar");

    // Blocked builds get the update page, never the notice.
    AppVersionGate::instance().set(record("1.0.10", "1.0.10"));
    EXPECT_FALSE(banner->isVisible());
    AppVersionGate::instance().set(record("1.1", "1.0.0"));
    QTest::mouseClick(host.findChild<QToolButton *>("update_banner_dismiss"), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    // The dismissal belongs to the banner object and not to a version, so even 1.2 after 1.1 does
    // not bring it back.
    AppVersionGate::instance().set(record("1.2", "1.0.0"));
    EXPECT_FALSE(banner->isVisible());

    // A new object has not been dismissed. It needs its own show() because a child added to a
    // parent already on screen starts hidden.
    auto *fresh = new AppVersionUpdateBanner(&host);
    fresh->show();
    EXPECT_TRUE(fresh->isVisible());
    AppVersionGate::instance().set(nullptr);
}

TEST(ScreenAppVersion, MarkupInTheServersVersionsAndAddressIsShownAsTyped) {
    AppVersionGate::instance().set(record("<b>9</b>", "<i>2</i>", QString("<a href='https://evil'>bajar</a>")));
    AppUpdateRequiredPage page;
    AppVersionUpdateBanner banner;
    // QLabel by default renders text that looks like markup as rich text, so labels that carry the
    // server's text are checked here.
    for (QLabel *label : {page.findChild<QLabel *>("download_url"), page.findChild<QLabel *>("latest_version"),
                          page.findChild<QLabel *>("min_supported_version"), page.findChild<QLabel *>("update_message"),
                          banner.findChild<QLabel *>("update_banner_title")}) {
        ASSERT_NE(label, nullptr);
        SCOPED_TRACE(label->objectName().toStdString());
        // Shows that the server's text reached the label, so the next check is not made on a
        // default text.
        EXPECT_TRUE(label->text().contains('<'));
        EXPECT_TRUE(testsupport::showsAsTyped(label));
    }
    AppVersionGate::instance().set(nullptr);
}
