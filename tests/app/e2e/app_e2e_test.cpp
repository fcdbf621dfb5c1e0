// The real app executable against the real stand-in server executable: the server starts on a
// free port with the demo data in a temporary folder, the app is pointed at it through the
// environment and plays a script of keyboard and mouse steps through its test-only driver,
// taking a screenshot at every step (kept under the build folder's "e2e-output", never committed).
#include "support/build_paths.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if defined(LIRVANE_HAS_APP_BINARIES)

namespace {
QJsonObject step(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject object;
    for (const auto &[key, value] : fields) object.insert(key, value);
    return object;
}

class E2eApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LIRVANE_APP_HAS_SCRIPT_DRIVER) {
            GTEST_SKIP() << "la app de una compilación Release no lleva el conductor de guiones de estas pruebas";
        }
        ASSERT_TRUE(temp.isValid());
        output = QDir::current().absoluteFilePath(QStringLiteral("e2e-output/") +
                                                  QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir(output).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(output));

        // The demo passwords are ours, so the test knows them without reading the server's output.
        passwords = temp.filePath("demo-passwords.txt");
        QFile file(passwords);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("admin@demo.test clave-admin-e2e\n");
        file.close();

        server.setProgram(testpaths::serverBinary());
        server.setArguments({"--db", temp.filePath("backoffice.db"), "--port", "0", "--seed", "demo",
                             "--demo-password-file", passwords, "--test-hooks", "--latest-version", "1.1.0"});
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000));
        static const QRegularExpression listening(QStringLiteral("LISTENING (http://127\\.0\\.0\\.1:\\d+/api)"));
        QString seen;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                seen += QString::fromUtf8(server.readAllStandardOutput());
                const auto match = listening.match(seen);
                if (match.hasMatch()) baseUrl = match.captured(1);
                return !baseUrl.isEmpty() || server.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(20000)));
        ASSERT_FALSE(baseUrl.isEmpty()) << seen.toStdString();
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
    }

    // Runs the app with the script and returns the lines of its step log.
    QStringList play(const QJsonArray &steps) {
        const QString script = temp.filePath("script.json");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(steps).toJson());
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = temp.filePath("home");
        QDir().mkpath(home);
        // A home of its own: no stored sign-in, no cached version record, no keyring.
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", temp.path());
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LIRVANE_API_BASE_URL", baseUrl);
        env.insert("LIRVANE_E2E_SCRIPT", script);
        env.insert("LIRVANE_E2E_OUTPUT", output);
        app.setProcessEnvironment(env);
        app.setProgram(testpaths::appBinary());
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start();
        EXPECT_TRUE(app.waitForStarted(10000));
        EXPECT_TRUE(app.waitForFinished(static_cast<int>(testsupport::scaled(std::chrono::seconds(90)).count())));
        appHome = home;
        QFile log(output + "/steps.log");
        if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QJsonArray serverRequests() {
        QNetworkAccessManager network;
        QUrl url(baseUrl);
        url.setPath(QStringLiteral("/__test/requests"));
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        testsupport::waitUntil([&] { return reply->isFinished(); }, std::chrono::milliseconds(10000));
        const QJsonArray items = QJsonDocument::fromJson(reply->readAll()).object().value("result").toArray();
        reply->deleteLater();
        return items;
    }

    QTemporaryDir temp;
    QString output;
    QString passwords;
    QString baseUrl;
    QString appHome;
    QProcess server;
    QProcess app;
};
}  // namespace

TEST_F(E2eApp, SignInWithTheKeyboardThroughTheShellAndSignOut) {
    using S = QJsonArray;
    S steps;
    auto add = [&](QJsonObject s) { steps.append(s); };
    // Splash, then the sign-in screen once the stored sign-in is found missing.
    add(step({{"do", "screenshot"}, {"file", "01-splash.png"}}));
    add(step({{"do", "waitFor"}, {"name", "login_page"}, {"timeoutMs", 20000}}));
    // No keyring in this home: the user is told once that the session will not be remembered.
    add(step({{"do", "waitSnackbar"}, {"kind", "warning"}, {"text", "El llavero del sistema no está disponible"}}));
    add(step({{"do", "waitFocus"}, {"name", "email_field"}}));
    add(step({{"do", "screenshot"}, {"file", "02-login.png"}}));
    // A wrong password, with the keyboard alone: the server's message in the red bar.
    add(step({{"do", "type"}, {"text", "  admin@demo.test "}}));
    add(step({{"do", "key"}, {"key", "Tab"}}));
    add(step({{"do", "waitFocus"}, {"name", "password_field"}}));
    add(step({{"do", "type"}, {"text", "no-es-la-clave"}}));
    add(step({{"do", "key"}, {"key", "Return"}}));
    add(step({{"do", "waitSnackbar"}, {"kind", "error"}, {"text", "Correo o contraseña incorrectos."}, {"timeoutMs", 20000}}));
    add(step({{"do", "screenshot"}, {"file", "03-wrong-password.png"}}));
    // The right one: Tab to the button and Enter.
    add(step({{"do", "click"}, {"name", "password_field"}}));
    add(step({{"do", "waitFocus"}, {"name", "password_field"}}));
    add(step({{"do", "key"}, {"key", "Tab"}}));
    add(step({{"do", "waitFocus"}, {"name", "login_button"}}));
    // The failed sign-in kept what was typed.
    add(step({{"do", "note"}, {"name", "password_field"}}));
    // Replace the wrong password through the keyboard: back to the field, select all, type.
    add(step({{"do", "click"}, {"name", "password_field"}}));
    add(step({{"do", "waitFocus"}, {"name", "password_field"}}));
    add(step({{"do", "selectAllAndType"}, {"text", "clave-admin-e2e"}}));
    add(step({{"do", "key"}, {"key", "Tab"}}));
    add(step({{"do", "waitFocus"}, {"name", "login_button"}}));
    add(step({{"do", "key"}, {"key", "Return"}}));
    add(step({{"do", "waitFor"}, {"name", "sync_session_screen"}, {"timeoutMs", 20000}}));
    add(step({{"do", "screenshot"}, {"file", "04-sync-session.png"}}));
    // The home page in the desktop shell: side menu, header, page, and the newer-version notice.
    add(step({{"do", "waitLocation"}, {"location", "/sales"}, {"timeoutMs", 20000}}));
    add(step({{"do", "waitFor"}, {"name", "desktop_shell"}}));
    add(step({{"do", "expectVisible"}, {"name", "sales_module_sidebar"}}));
    add(step({{"do", "waitText"}, {"name", "view_title"}, {"text", "Punto de venta"}}));
    add(step({{"do", "waitText"}, {"name", "update_banner_title"}, {"text", "1.1.0"}}));
    add(step({{"do", "waitFor"}, {"name", "sales_pos_shell_page"}}));
    add(step({{"do", "screenshot"}, {"file", "05-home-desktop-1280.png"}}));
    // 1000 px: the mobile shell on the same page.
    add(step({{"do", "resize"}, {"width", 1000}, {"height", 800}}));
    add(step({{"do", "waitFor"}, {"name", "mobile_shell"}}));
    add(step({{"do", "expectHidden"}, {"name", "sales_module_sidebar"}}));
    add(step({{"do", "waitText"}, {"name", "nueva_venta_title"}, {"text", "Nueva venta"}}));
    add(step({{"do", "waitLocation"}, {"location", "/sales"}}));
    add(step({{"do", "waitFor"}, {"name", "sales_pos_shell_page"}}));
    add(step({{"do", "screenshot"}, {"file", "06-home-mobile-1000.png"}}));
    // Back to 1280, open the profile from the header's user chip, sign out after confirming.
    add(step({{"do", "resize"}, {"width", 1280}, {"height", 800}}));
    add(step({{"do", "waitFor"}, {"name", "desktop_shell"}}));
    add(step({{"do", "waitFor"}, {"name", "user_chip"}}));
    add(step({{"do", "click"}, {"name", "user_chip"}}));
    add(step({{"do", "waitFor"}, {"name", "profile_page"}}));
    add(step({{"do", "waitText"}, {"name", "profile_email"}, {"text", "admin@demo.test"}}));
    add(step({{"do", "screenshot"}, {"file", "07-profile.png"}}));
    add(step({{"do", "click"}, {"name", "logout_button"}}));
    add(step({{"do", "waitFor"}, {"name", "confirm_dialog"}}));
    add(step({{"do", "screenshot"}, {"file", "08-confirm-sign-out.png"}}));
    add(step({{"do", "click"}, {"name", "confirm_accept"}}));
    add(step({{"do", "waitFor"}, {"name", "login_page"}, {"timeoutMs", 20000}}));
    add(step({{"do", "screenshot"}, {"file", "09-signed-out.png"}}));

    const QStringList log = play(steps);
    const QString joined = log.join('\n');
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << joined.toStdString();
    ASSERT_TRUE(log.contains("done")) << joined.toStdString();

    // The splash came first and was animating; the run passed through the synchronisation screen.
    QStringList locations;
    for (const QString &line : log) {
        if (line.startsWith("location ")) locations << line.mid(9);
    }
    ASSERT_FALSE(locations.isEmpty());
    EXPECT_EQ(locations.first(), "/splash");
    EXPECT_TRUE(log.contains("splash dots=1")) << joined.toStdString();
    const QStringList expectedOrder = {"/splash", "/login", "/sync-session", "/sales", "/profile", "/login"};
    qsizetype at = 0;
    for (const QString &location : locations) {
        if (at < expectedOrder.size() && location == expectedOrder[at]) ++at;
    }
    EXPECT_EQ(at, expectedOrder.size()) << locations.join(" ").toStdString();
    // The failed sign-in kept the password as typed.
    EXPECT_TRUE(log.contains("text password_field \"no-es-la-clave\"")) << joined.toStdString();
    EXPECT_TRUE(joined.contains("snackbar warning \"El llavero del sistema no está disponible: la sesión no se "
                                "recordará al cerrar la aplicación.\"")) << joined.toStdString();
    // The red bar.
    EXPECT_TRUE(joined.contains("snackbar error \"Correo o contraseña incorrectos.\" color=#e5484d")) << joined.toStdString();

    // The version check reached the server and its answer was cached.
    bool askedVersion = false;
    int logins = 0;
    bool signedOut = false;
    for (const QJsonValue &request : serverRequests()) {
        const QString path = request.toObject().value("path").toString();
        askedVersion = askedVersion || path.endsWith("/app/version");
        logins += path.endsWith("/account/login") ? 1 : 0;
        signedOut = signedOut || path.endsWith("/account/logout");
    }
    EXPECT_TRUE(askedVersion);
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(signedOut);
    QSettings cache(appHome + "/.config/Lirvane/Lirvane.conf", QSettings::IniFormat);
    EXPECT_TRUE(cache.value("app_version_info_cache_v1").toString().contains("1.1.0"));

    for (const char *shot : {"01-splash.png", "02-login.png", "03-wrong-password.png", "05-home-desktop-1280.png",
                             "06-home-mobile-1000.png", "07-profile.png", "09-signed-out.png"}) {
        EXPECT_TRUE(QFile::exists(output + "/" + shot)) << shot;
    }
}

#endif
