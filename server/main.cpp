// Command-line front of the back-office server.
#include "server.h"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void usage() {
    std::cerr << "Uso: lirvane-backoffice --db ARCHIVO [--port N] [--seed demo|empty] [--demo-password-file F]\n"
                 "  [--access-ttl S] [--refresh-ttl S] [--keep-refresh-tokens] [--business-utc-offset H]\n"
                 "  [--strict-permissions] [--two-step-sales] [--require-open-shift] [--refuse-close-with-drafts]\n"
                 "  [--idempotency-replay-other-body] [--zoneless-server-times] [--latest-version V] [--min-version V]\n"
                 "  [--windows-url U] [--android-url U] [--pbkdf2-iterations N] [--test-hooks] [--quiet]\n";
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // A long list's answer is one block of megabytes, built and freed by whichever worker served
    // it. The C library would raise its threshold for mapping such blocks after the first is freed
    // and from then on keep each freed one in that worker's own heap: with many workers the server
    // kept hundreds of megabytes after a few readers of large pages. A fixed threshold keeps every
    // block of a megabyte or more mapped on its own, handed back to the system as soon as it is freed.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    // Whatever this process writes (the database, its journal, the demo passwords, logs) is for
    // its owner only. The library sets explicit modes as well; this covers anything else.
    ::umask(077);
    backoffice::Options opt;
    opt.logRequests = true;
    std::string db;
    int port = 8787;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a);
                return argv[++i];
            };
            if (a == "--db") db = next();
            else if (a == "--port") port = std::stoi(next());
            else if (a == "--seed") opt.seed = next();
            else if (a == "--demo-password-file") opt.demoPasswordFile = next();
            else if (a == "--access-ttl") opt.accessTtlSeconds = std::stoi(next());
            else if (a == "--refresh-ttl") opt.refreshTtlSeconds = std::stoi(next());
            // Rotation and strict idempotency are the defaults; their old switches are still accepted.
            else if (a == "--rotate-refresh-tokens") opt.rotateRefreshTokens = true;
            else if (a == "--keep-refresh-tokens") opt.rotateRefreshTokens = false;
            else if (a == "--business-utc-offset") opt.businessUtcOffsetHours = std::stoi(next());
            else if (a == "--strict-permissions") opt.strictPermissions = true;
            else if (a == "--two-step-sales") opt.twoStepSales = true;
            else if (a == "--require-open-shift") opt.requireOpenShift = true;
            else if (a == "--refuse-close-with-drafts") opt.refuseCloseWithDrafts = true;
            else if (a == "--idempotency-strict") opt.idempotencyStrict = true;
            else if (a == "--idempotency-replay-other-body") opt.idempotencyStrict = false;
            else if (a == "--zoneless-server-times") opt.zonelessServerTimes = true;
            else if (a == "--latest-version") opt.latestVersion = next();
            else if (a == "--min-version") opt.minVersion = next();
            else if (a == "--windows-url") opt.windowsUrl = next();
            else if (a == "--android-url") opt.androidUrl = next();
            else if (a == "--pbkdf2-iterations") opt.pbkdf2Iterations = std::stoi(next());
            else if (a == "--test-hooks") opt.testHooks = true;
            else if (a == "--quiet") opt.logRequests = false;
            else if (a == "--help" || a == "-h") {
                usage();
                return 0;
            } else {
                throw std::invalid_argument(a);
            }
        }
    } catch (const std::exception &) {
        usage();
        return 2;
    }
    if (db.empty() || (opt.seed != "" && opt.seed != "demo" && opt.seed != "empty")) {
        usage();
        return 2;
    }

    backoffice::Server server;
    try {
        const int bound = server.start(db, port, opt);
        const auto users = server.demoUsers();
        if (!users.empty() && opt.demoPasswordFile.empty()) {
            std::cout << "Usuarios de demostración (las contraseñas solo se muestran ahora; copia en "
                      << server.demoPasswordFilePath() << "):\n";
            for (const auto &u : users)
                std::cout << "  " << u.email << "  " << u.password << (u.active ? "" : "  (desactivado)") << "\n";
        }
        std::cout << "LISTENING http://127.0.0.1:" << bound << "/api" << std::endl;
    } catch (const std::exception &e) {
        std::cerr << "No se pudo iniciar el servidor: " << e.what() << std::endl;
        if (port != 0 && std::string(e.what()).find("el puerto") != std::string::npos)
            std::cerr << "Detén el otro programa o elige otro puerto con --port N (0 = uno libre)." << std::endl;
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop && server.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    return 0;
}
