#pragma once
// Files that hold the server's secrets (the database with the token-signing key and the password
// hashes, the generated demo passwords) are made readable by their owner only, from the moment
// they exist. The modes are set by each call, never through the process-wide umask, because the
// library also runs inside other programs (the tests).
#include <string>

namespace backoffice {

// Creates the database file with mode 0600 when it does not exist yet, so that SQLite's "-wal"
// and "-shm" files, which copy the database's mode, are private too. Refuses (runtime_error with
// a message saying how to fix it) an existing database, "-wal" or "-shm" that others can read
// or write.
void preparePrivateDatabase(const std::string &dbPath);

// Creates a folder with mode 0700; an existing folder is left as it is.
void makePrivateFolder(const std::string &path);

// Replaces `path` with a new file of mode 0600 holding `content`.
void writePrivateFile(const std::string &path, const std::string &content);

}  // namespace backoffice
