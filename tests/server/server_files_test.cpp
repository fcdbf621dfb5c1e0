// The server's database and generated passwords are for their owner's eyes only.
#include "support/backoffice_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Permission bits of a path, or -1 when it does not exist.
int modeOf(const std::string &path) {
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file with st_mode 0100600 gives 0600.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(ServerFiles, SecretsAreOwnerOnlyFromTheStart) {
    testsupport::BackofficeServer server;
    const std::string db = server.dbPath();
    // Read while the server runs. A file that is missing gives -1 and fails the comparison too.
    for (const std::string &path : {db, db + "-wal", db + "-shm", db + ".demo-passwords.txt"})
        EXPECT_EQ(modeOf(path), 0600) << path;
    EXPECT_EQ(modeOf(db + ".media"), 0700);
}

TEST(ServerFiles, RefusesToStartOnADatabaseOthersCanRead) {
    testsupport::BackofficeServer server;
    const std::string db = server.dbPath();
    struct Case {
        std::string suffix;
        mode_t mode;
    };
    // 0640 opens the file to the group alone and 0604 to others alone, so either bit must be
    // enough for a refusal.
    for (const Case &c : {Case{"", 0644}, Case{"", 0640}, Case{"", 0604}, Case{"-wal", 0644}}) {
        server.server().stop();
        const std::string path = db + c.suffix;
        // O_CREAT covers a -wal file that is gone after the stop. The mode is then set with
        // fchmod, because open ignores its mode for an existing file and applies the umask to a
        // new one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        ::close(fd);
        try {
            server.server().start(db, 0, server.options());
            ADD_FAILURE() << path << " " << std::oct << c.mode << " was accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("chmod 600 " + path), std::string::npos) << e.what();
        }
        EXPECT_FALSE(server.server().isRunning());
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        // Starting again with only the mode changed shows that the mode was the cause, and leaves
        // a running server for the next round to stop.
        server.server().start(db, 0, server.options());
        EXPECT_TRUE(server.server().isRunning()) << "owner-only again, it starts";
    }
}
