/*
 * Exercises AppDatabase on real SQLite files in a temporary folder. A test binds a tenant key,
 * which opens that tenant's file, then passes closures to run or transaction; they work on the
 * database's own thread, and runTask brings the result or exception back. Closing keeps the key
 * for a later reopen, while unbinding and wiping drop it. The tests also look at the files
 * themselves: names, companions, permissions and the carrying over of an older single file.
 */
#include "core/database/app_database.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using testsupport::runTask;

// The first part that is not blank after trimming wins: organisation, then user, then email, then
// "unknown". So org "   " with user "a b/c" gives "user_a_b_c". Each unsuitable character becomes
// its own underscore, as "a//b" becoming "a__b" shows. The email is lowercased, while the
// organisation keeps its capitals.
TEST(DbTenantKey, FollowsOrganisationUserEmailOrder) {
    struct Case {
        QString email;
        std::optional<QString> org;
        QString user;
        QString expected;
    };
    const Case cases[] = {
        {"a@b.c", QStringLiteral("  12 "), "u1", "org_12"},
        {"a@b.c", std::nullopt, "a b/c", "user_a_b_c"},
        {"a@b.c", QStringLiteral("   "), "a b/c", "user_a_b_c"},
        {" Ana.Perez@Tienda.CU ", QStringLiteral(""), "  ", "email_ana.perez@tienda.cu"},
        {"  ", std::nullopt, "", "unknown"},
        {"", QStringLiteral("Org:*?\"<>|\\x\ty"), "", "org_Org________x_y"},
        {"", QStringLiteral("Ñandú.01"), "", "org_Ñandú.01"},
        {"", QStringLiteral("a//b"), "", "org_a__b"},
    };
    for (const Case &c : cases) EXPECT_EQ(tenantStorageFileKey(c.email, c.org, c.user), c.expected) << c.expected.toStdString();
    EXPECT_EQ(AppDatabase::fileNameForKey("org_12"), "lirvane__org_12.db");
}

class DbAppDatabaseTest : public testsupport::TempEnvTest {
protected:
    QString folder() const { return QDir(env.path()).filePath("databases"); }
    // Built after the inherited env, whose path folder() needs, and destroyed before it.
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(folder());
};

TEST_F(DbAppDatabaseTest, RunsClosuresOnItsOwnThreadAndReturnsResults) {
    runTask(db->bindToTenant("org_12"));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("lirvane__org_12.db")));
    QThread *ui = QThread::currentThread();
    auto check = [ui](Db &d) {
        EXPECT_NE(QThread::currentThread(), ui);
        return d.userVersion();
    };
    EXPECT_EQ(runTask(db->run(check)), AppDatabase::kSchemaVersion);
}

// A column's text is what QString::fromUtf8 makes of its stored bytes, whatever they hold.
TEST_F(DbAppDatabaseTest, ColumnTextReadsEveryStoredKindAsUtf8) {
    runTask(db->bindToTenant("org_12"));
    auto read = [](Db &d) {
        // x'ff41' is not valid UTF-8 and x'7f00' ends in a zero byte, so they show that decoding
        // replaces bad bytes and does not stop at a zero.
        Statement st = d.prepare(QStringLiteral(
            "SELECT 'Arroz 1 kg', 'Caf\u00e9', '', NULL, 42, 2.5, x'ff41', x'7f00', CAST(x'c3b1' AS TEXT)"));
        EXPECT_TRUE(st.step());
        QList<QString> out;
        for (int i = 0; i < st.columnCount(); ++i) out << st.text(i);
        return out;
    };
    const QList<QString> got = runTask(db->run(read));
    const QList<QString> expected = {QStringLiteral("Arroz 1 kg"), QString::fromUtf8("Caf\xc3\xa9"), QStringLiteral(""),
                                     QString(), QStringLiteral("42"), QStringLiteral("2.5"),
                                     QString::fromUtf8(QByteArray("\xff\x41")), QString::fromUtf8(QByteArray("\x7f\0", 2)),
                                     QString::fromUtf8("\xc3\xb1")};
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << i;
        // Qt treats a null and an empty QString as equal, so this is what tells NULL from ''.
        EXPECT_EQ(got[i].isNull(), expected[i].isNull()) << i;
    }
}

namespace {
// Gives the connection's address as a number, so a test can see whether the same connection is
// still open without using it off its thread.
quintptr handleOf(AppDatabase &db) {
    auto fn = [](Db &d) { return quintptr(d.handle()); };
    return runTask(db.run(fn));
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the message of what the task threw, or an empty string if it threw nothing, so comparing
// with a message also proves that it failed.
std::string errorOf(QCoro::Task<> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception &error) {
        return error.what();
    }
    return {};
}

// Compared as a whole, so a change to the wording in AppDatabase must be made here too.
const char *const kNoTenant = "AppDatabase: sin tenant enlazado. Debe iniciarse sesión antes de usar SQLite.";
}  // namespace

TEST_F(DbAppDatabaseTest, SameKeyKeepsTheConnectionAndAnotherKeySwitchesFiles) {
    runTask(db->bindToTenant("org_1"));
    const quintptr first = handleOf(*db);
    // The blanks are trimmed before the keys are compared, so this counts as the tenant already
    // bound.
    runTask(db->bindToTenant("  org_1 "));
    EXPECT_EQ(handleOf(*db), first);

    auto mark = [](Db &d) { d.exec("INSERT INTO settings_cache VALUES ('k', 'uno', 't')"); };
    runTask(db->run(mark));
    runTask(db->bindToTenant("org_2"));
    EXPECT_EQ(db->boundTenantKey(), QString("org_2"));
    auto count = [](Db &d) { return d.scalar("SELECT COUNT(*) FROM settings_cache").toInt(); };
    EXPECT_EQ(runTask(db->run(count)), 0);
    // The first file was closed: its write-ahead log went with its last connection.
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("lirvane__org_1.db-wal")));
    runTask(db->bindToTenant("org_1"));
    EXPECT_EQ(runTask(db->run(count)), 1);
}

TEST_F(DbAppDatabaseTest, CallsWithoutATenantFail) {
    EXPECT_FALSE(db->hasTenantBound());
    EXPECT_EQ(errorOf(db->database()), kNoTenant);
    auto noop = [](Db &) {};
    EXPECT_EQ(errorOf(db->run(noop)), kNoTenant);

    runTask(db->bindToTenant("org_1"));
    runTask(db->close());  // closing keeps the key: the next call reopens the same file
    EXPECT_TRUE(db->hasTenantBound());
    runTask(db->run(noop));
    runTask(db->unbindTenant());
    EXPECT_FALSE(db->hasTenantBound());
    EXPECT_THROW(runTask(db->run(noop)), NoTenantBoundError);
}

TEST_F(DbAppDatabaseTest, WipeDeletesTheFileWithItsCompanionsAndUnbinds) {
    EXPECT_FALSE(runTask(db->wipeCurrentTenantData()));

    runTask(db->bindToTenant("org_1"));
    const QString path = QDir(folder()).filePath("lirvane__org_1.db");
    auto write = [](Db &d) { d.exec("INSERT INTO settings_cache VALUES ('k', 'v', 't')"); };
    runTask(db->run(write));
    // Proves that the write left a log beside the file, so the wipe has a companion to delete.
    EXPECT_TRUE(QFile::exists(path + "-wal"));
    EXPECT_TRUE(runTask(db->wipeCurrentTenantData()));
    EXPECT_FALSE(db->hasTenantBound());
    for (const QString &file : {path, path + "-wal", path + "-shm"}) EXPECT_FALSE(QFile::exists(file)) << file.toStdString();

    // Bound but with every file already gone: nothing deleted, still unbound afterwards.
    runTask(db->bindToTenant("org_1"));
    // Closing first releases the file but keeps the key, so the wipe finds a tenant without a
    // file.
    runTask(db->close());
    QFile::remove(path);
    EXPECT_FALSE(runTask(db->wipeCurrentTenantData()));
    EXPECT_FALSE(db->hasTenantBound());

    // The next binding starts a fresh file.
    runTask(db->bindToTenant("org_1"));
    auto count = [](Db &d) { return std::pair{d.scalar("SELECT COUNT(*) FROM settings_cache").toInt(), d.userVersion()}; };
    EXPECT_EQ(runTask(db->run(count)), std::pair(0, AppDatabase::kSchemaVersion));
}

TEST_F(DbAppDatabaseTest, BlankKeyIsRefusedAndTheBoundTenantStays) {
    runTask(db->bindToTenant("org_1"));
    const quintptr handle = handleOf(*db);
    for (const QString &blank : {QString(), QString("   "), QString("\t\n")}) {
        try {
            runTask(db->bindToTenant(blank));
            // Reached only if no exception came; it ends the test here and is not caught below.
            FAIL() << "a blank key must be refused";
        } catch (const std::invalid_argument &error) {
            EXPECT_TRUE(QString(error.what()).contains("tenantFileKey"));
            EXPECT_TRUE(QString(error.what()).contains("no puede estar vacío"));
        }
    }
    EXPECT_EQ(db->boundTenantKey(), QString("org_1"));
    EXPECT_EQ(handleOf(*db), handle);
}

TEST_F(DbAppDatabaseTest, FileThatIsNotADatabaseIsLeftAloneAndRetried) {
    QDir().mkpath(folder());
    const QString path = QDir(folder()).filePath("lirvane__org_1.db");
    // 5,300 bytes of text, well past SQLite's 100-byte header but without the signature that
    // header starts with.
    const QByteArray junk = QByteArray("esto no es una base de datos, solo texto de relleno. ").repeated(100);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(junk);
    }
    EXPECT_EQ(errorOf(db->bindToTenant("org_1")), "file is not a database");
    EXPECT_EQ(fileBytes(path), junk);
    EXPECT_TRUE(db->hasTenantBound());
    auto version = [](Db &d) { return d.userVersion(); };
    EXPECT_THROW(runTask(db->run(version)), SqlError);  // retried, still not a database
    QFile::remove(path);
    EXPECT_EQ(runTask(db->run(version)), AppDatabase::kSchemaVersion);  // retried again, now it opens
}

TEST_F(DbAppDatabaseTest, UnusableDatabasesFolderIsReported) {
    {
        // Closed but left in place at the end of the block, so the folder cannot be created at
        // that path.
        QFile blocker(folder());  // a plain file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const std::string error = errorOf(db->bindToTenant("org_1"));
    EXPECT_NE(error.find("carpeta de bases de datos"), std::string::npos) << error;
}

TEST_F(DbAppDatabaseTest, FailingClosureRollsBackItsTransactionAndKeepsTheConnectionUsable) {
    runTask(db->bindToTenant("org_1"));
    auto failing = [](Db &d) {
        // This insert succeeds and must vanish with the failing one: the later count of one row
        // would be two if it stayed.
        d.exec("INSERT INTO settings_cache VALUES ('a', 'v', 't')");
        d.exec("INSERT INTO settings_cache VALUES ('a', 'dup', 't')");  // primary key clash
    };
    EXPECT_THROW(runTask(db->transaction(failing)), SqlError);
    auto nested = [](Db &d) {
        d.exec("INSERT INTO settings_cache VALUES ('outer', 'v', 't')");
        try {
            // The exception is caught inside the outer closure, so only the inner transaction is
            // undone. SQLite refuses a BEGIN inside a transaction, so the inner level cannot be a
            // second plain one.
            d.transaction([&] {
                d.exec("INSERT INTO settings_cache VALUES ('inner', 'v', 't')");
                throw std::runtime_error("falla interna");
            });
        } catch (const std::runtime_error &) {
        }
        return d.inTransaction();
    };
    EXPECT_TRUE(runTask(db->transaction(nested)));
    auto keys = [](Db &d) { return d.query("SELECT cache_key FROM settings_cache"); };
    const SqlRows rows = runTask(db->run(keys));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("cache_key").toString(), "outer");
}

TEST_F(DbAppDatabaseTest, UiThreadKeepsRunningWhileAClosureWorks) {
    runTask(db->bindToTenant("org_1"));
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The closure waits until a timer on the UI thread fires: that only happens if the UI thread's
    // event loop is free while the closure runs.
    QTimer::singleShot(0, [released] { released->store(true); });
    // Holds the database thread until the flag is set; if run blocked the UI thread, the timer
    // could not fire and the loop would not end.
    auto waitForUi = [released](Db &) {
        while (!released->load()) std::this_thread::yield();
        return true;
    };
    EXPECT_TRUE(runTask(db->run(waitForUi), std::chrono::seconds(10)));
}

TEST_F(DbAppDatabaseTest, LegacySingleFileIsCarriedOverOnceWithItsLog) {
    QDir().mkpath(folder());
    const QString legacy = QDir(folder()).filePath("lirvane.db");
    // A legacy file whose last rows still sit in its write-ahead log (the writer never checkpointed).
    const QString staging = QDir(env.path()).filePath("staging.db");
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(staging.toUtf8().constData(), &writer), SQLITE_OK);
    Db w(writer);
    // Without automatic checkpoints, rows stay in the log until a checkpoint is asked for.
    w.execScript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    w.execScript("CREATE TABLE settings_cache (cache_key TEXT PRIMARY KEY, data_json TEXT NOT NULL, cached_at TEXT NOT NULL)");
    w.execScript("CREATE TABLE sales (id TEXT PRIMARY KEY, created_at TEXT, updated_at TEXT);"
                 "CREATE TABLE cash_outflows_cache (id TEXT PRIMARY KEY, created_at TEXT)");
    // Moves the tables into the main file and empties the log, so that the row and the version
    // written next exist in the log alone.
    w.execScript("PRAGMA wal_checkpoint(TRUNCATE)");
    w.exec("INSERT INTO settings_cache VALUES ('only_in_log', 'v', 't')");
    w.execScript("PRAGMA user_version = 28");
    // Copied while the writer is open, because closing the last connection would move the log into
    // the file and delete it.
    ASSERT_TRUE(QFile::copy(staging, legacy));
    ASSERT_TRUE(QFile::copy(staging + "-wal", legacy + "-wal"));
    sqlite3_close(writer);

    runTask(db->bindToTenant("org_1"));
    auto read = [](Db &d) { return std::pair{d.scalar("SELECT data_json FROM settings_cache WHERE cache_key = 'only_in_log'"), d.userVersion()}; };
    // Reading "v" shows that the log was carried over with the file, and kSchemaVersion that the
    // file was brought to the current version.
    const auto [value, version] = runTask(db->run(read));
    EXPECT_EQ(value.toString(), "v");
    EXPECT_EQ(version, AppDatabase::kSchemaVersion);
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_FALSE(QFile::exists(legacy + "-wal"));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("lirvane.pre_multitenant.bak")));

    // Once a tenant file exists, a legacy file (put back here) goes to nobody else.
    ASSERT_TRUE(QFile::copy(QDir(folder()).filePath("lirvane.pre_multitenant.bak"), legacy));
    const QByteArray before = fileBytes(legacy);
    runTask(db->bindToTenant("org_2"));
    auto count = [](Db &d) { return d.scalar("SELECT COUNT(*) FROM settings_cache").toInt(); };
    EXPECT_EQ(runTask(db->run(count)), 0);
    EXPECT_EQ(fileBytes(legacy), before);
}

// A shop's sales, shifts and withdrawals are readable by its owner only, from the start and
// whatever the process's umask; an older, wider folder or file is made private again.
TEST_F(DbAppDatabaseTest, TenantFolderAndFilesAreOwnerOnly) {
    // Sets a mask under which new files would get 0644 and folders 0755, so the private modes must
    // come from AppDatabase. The mask belongs to the whole process, hence the restore on leaving.
    struct UmaskGuard {
        mode_t previous = ::umask(022);
        ~UmaskGuard() { ::umask(previous); }
    } umaskGuard;
    const auto mode = [](const QString &path) {
        struct stat info {};
        // -1 equals no expected mode, so a missing file fails the comparison.
        if (::stat(path.toUtf8().constData(), &info) != 0) return -1;
        return int(info.st_mode & 0777);
    };
    const QString file = QDir(folder()).filePath("lirvane__org_1.db");
    // REPLACE lets the same key be written again in the second half, where a plain INSERT would
    // clash.
    auto write = [](Db &d) { d.exec("INSERT OR REPLACE INTO settings_cache VALUES ('k', 'v', 't')"); };

    runTask(db->bindToTenant("org_1"));
    runTask(db->run(write));
    EXPECT_EQ(mode(folder()), 0700);
    for (const QString &path : {file, file + "-wal", file + "-shm"}) EXPECT_EQ(mode(path), 0600) << path.toStdString();

    // Unbinding closes the file, so the next bind has to open it again and meet the widened modes.
    runTask(db->unbindTenant());
    ASSERT_EQ(::chmod(folder().toUtf8().constData(), 0755), 0);
    ASSERT_EQ(::chmod(file.toUtf8().constData(), 0644), 0);
    runTask(db->bindToTenant("org_1"));
    runTask(db->run(write));
    EXPECT_EQ(mode(folder()), 0700);
    for (const QString &path : {file, file + "-wal", file + "-shm"}) EXPECT_EQ(mode(path), 0600) << path.toStdString();
}

