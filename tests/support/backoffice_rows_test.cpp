// The tests' one reader of the stand-in server's file: a statement that cannot run throws, so a
// check that expects no rows never passes on a misspelt query.
#include "support/backoffice_rows.h"

#include <QTemporaryDir>
#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// A file with a table of three rows, one of them NULL.
std::string backofficeRowsFile(const QTemporaryDir &dir) {
    const std::string path = dir.filePath(QStringLiteral("server.db")).toStdString();
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE shifts (id INTEGER PRIMARY KEY, status TEXT, actual_cash REAL);"
                           "INSERT INTO shifts VALUES (1, 'closed', 280.5), (2, 'open', NULL), (3, NULL, 10);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    return path;
}

TEST(BackofficeRowsReader, ReadsRowsAndThrowsOnAStatementThatCannotRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = backofficeRowsFile(dir);

    EXPECT_EQ(testsupport::serverColumn(file, "SELECT status FROM shifts ORDER BY id"),
              QStringList({"closed", "open", ""}));
    EXPECT_TRUE(testsupport::serverColumn(file, "SELECT id FROM shifts WHERE status = 'gone'").isEmpty());
    EXPECT_EQ(testsupport::serverNumber(file, "SELECT actual_cash FROM shifts WHERE id = 1"), 280.5);
    EXPECT_EQ(testsupport::serverNumber(file, "SELECT actual_cash FROM shifts WHERE id = 2"), std::nullopt);
    EXPECT_EQ(testsupport::serverNumber(file, "SELECT actual_cash FROM shifts WHERE id = 9"), std::nullopt);

    // Misspelt table, misspelt column, broken syntax, more rows than one figure, a missing file.
    EXPECT_THROW(testsupport::serverColumn(file, "SELECT id FROM shift WHERE status = 'open'"), std::runtime_error);
    EXPECT_THROW(testsupport::serverColumn(file, "SELECT id FROM shifts WHERE state = 'open'"), std::runtime_error);
    EXPECT_THROW(testsupport::serverColumn(file, "SELEC id FROM shifts"), std::runtime_error);
    EXPECT_THROW(testsupport::serverNumber(file, "SELECT actual_cash FROM shifts"), std::runtime_error);
    EXPECT_THROW(testsupport::serverColumn(dir.filePath(QStringLiteral("none.db")).toStdString(), "SELECT 1"),
                 std::runtime_error);

    // Writes go in whole or not at all.
    testsupport::serverExec(file, "UPDATE shifts SET status = 'closed' WHERE id = 2");
    EXPECT_EQ(testsupport::serverNumber(file, "SELECT COUNT(*) FROM shifts WHERE status = 'closed'"), 2.0);
    EXPECT_THROW(testsupport::serverExec(file, "UPDATE shifts SET status = 'open'; UPDATE shift SET x = 1"),
                 std::runtime_error);
    EXPECT_EQ(testsupport::serverNumber(file, "SELECT COUNT(*) FROM shifts WHERE status = 'closed'"), 2.0);
}

}  // namespace
