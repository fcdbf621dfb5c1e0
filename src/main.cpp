#include <QApplication>
#include <QLabel>
#include <sqlite3.h>

#include <cstdio>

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
}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lirvane");
    QApplication::setOrganizationName("Lirvane");
    if (!checkSqlite()) return 1;
    QLabel label("Lirvane");
    label.resize(1280, 800);
    label.show();
    return app.exec();
}
