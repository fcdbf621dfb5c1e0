/*
 * Creates secret-bearing files and folders through POSIX calls that carry the mode themselves, and
 * reports a failed call as a runtime_error with the path and the errno text. The database is only
 * checked and created empty here, its descriptor closed at once, so this has to run before SQLite
 * opens the path. Other secret files are removed and written anew, so nothing of an earlier file's
 * mode survives.
 */
#include "private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace backoffice {

namespace {

std::runtime_error systemError(const std::string &what, const std::string &path) {
    return std::runtime_error(what + " «" + path + "»: " + std::strerror(errno));
}

// A missing file passes, since the "-wal" and "-shm" companions come and go. One bit for group or
// others is enough to refuse: 0640 leaves 040 under the mask, 0600 leaves 0.
void refuseIfShared(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw systemError("no se pudo leer", path);
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw std::runtime_error("«" + path + "» tiene permisos " + mode +
                             " y otros usuarios pueden acceder a él; contiene la clave de firma y las contraseñas. "
                             "Restríngelo a su dueño con «chmod 600 " + path + "» y vuelve a iniciar el servidor.");
}

}  // namespace

void preparePrivateDatabase(const std::string &dbPath) {
    for (const char *suffix : {"", "-wal", "-shm"}) refuseIfShared(dbPath + suffix);
    const int fd = ::open(dbPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // O_EXCL makes an existing database fail with EEXIST, which is the normal case on a later
    // start and leaves its content untouched.
    if (errno != EEXIST) throw systemError("no se pudo crear la base de datos", dbPath);
}

void makePrivateFolder(const std::string &path) {
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) throw systemError("no se pudo crear la carpeta", path);
}

void writePrivateFile(const std::string &path, const std::string &content) {
    // The name must be free for O_EXCL below to succeed. From here on the old content is gone,
    // even if a later step throws.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw systemError("no se pudo reemplazar", path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw systemError("no se pudo crear", path);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw systemError("no se pudo escribir", path);
        }
        // write may take fewer bytes than asked, so the loop resumes at the first unwritten one.
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw systemError("no se pudo escribir", path);
}

}  // namespace backoffice
