// Where the server listens: a port another server already uses is refused, not shared.
#include "server_api.h"

#include <stdexcept>

using servertest::Api;

TEST(ServerListen, ABusyPortIsRefusedWithAClearMessage) {
    testsupport::BackofficeServer first;
    backoffice::Server second;
    try {
        second.start(first.dir() + "/other.sqlite", first.port(), testsupport::BackofficeServer::defaultOptions());
        ADD_FAILURE() << "a second server started on a busy port";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("el puerto ya está en uso"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(Api(first.port()).get("/app/version").status, 200) << "the first one keeps serving";

    // Stopping and starting again on the same port still works.
    first.restart();
    EXPECT_EQ(Api(first.port()).get("/app/version").status, 200);
}
