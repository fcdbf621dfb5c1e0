#include "app/e2e_driver.h"
#include "app/lirvane_app.h"
#include "app/startup.h"
#include "app/theme/app_theme.h"
#include "core/di/service_locator.h"
#include "core/utils/allocator_policy.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {
// Opens and closes an in-memory database so a missing or broken SQLite stops start-up loudly.
bool checkSqlite() {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open(":memory:", &db);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "No se pudo iniciar SQLite: %s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return false;
    }
    const int closeRc = sqlite3_close(db);
    if (closeRc != SQLITE_OK) {
        std::fprintf(stderr, "No se pudo cerrar SQLite: %s\n", sqlite3_errstr(closeRc));
        return false;
    }
    return true;
}

// Runs the start-up services on the event loop and returns when they are ready; false when one
// of them failed (the error is on stderr).
bool runStartServices() {
    QEventLoop loop;
    bool done = false;
    bool ok = true;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await startServices();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "No se pudo iniciar Lirvane: %s\n", e.what());
            ok = false;
        }
        done = true;
        loop.quit();
    };
    auto task = run();
    if (!done) loop.exec();
    return ok;
}
}  // namespace

int main(int argc, char **argv) {
    allocatorpolicy::apply();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lirvane");
    QApplication::setOrganizationName("Lirvane");
    if (!checkSqlite()) return 1;
    // Dates and numbers are formatted in Spanish; Qt carries the locale data of every language.
    QLocale::setDefault(QLocale(QLocale::Spanish));
    AppTheme::install(app);

    if (!runStartServices()) {
        sl.reset();
        return 1;
    }

    int exitCode = 0;
    {
        LirvaneApp root;
        root.resize(1280, 800);
        root.show();
        root.activateWindow();
        startE2eDriverFromEnvironment(&root);
        exitCode = QApplication::exec();
    }
    // Every service goes before the application object it may still use.
    sl.reset();
    return exitCode;
}
