// The status probe against a web server nobody here wrote: Python's http.server
// serving a status file, inside a network namespace of the test's own.
#include "Discovery/BoardProbe.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

TEST(BoardProbeWithPythonServer, StatusFileGivesARecordAndAMissingOneNothing) {
    if (!test::enterPrivateNetwork())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "api");
    std::ofstream(dir / "api" / "info")
        << R"({"sn":"00AB12CD34EF","fw":"3.1.0","name":"Office","host":"vt.local"})";

    constexpr int port = 8080; // free: the namespace is new
    test::BackgroundProgram server;
    ASSERT_TRUE(server.start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              dir.path().string(), std::to_string(port)},
                             (dir / "server.log").string()));

    std::optional<BoardInfo> info;
    for (int attempt = 0; attempt < 200 && !info; ++attempt) {
        info = BoardProbe::probe("127.0.0.1", 2000, port);
        if (!info)
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the server is still starting
    }
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->serial, "00AB12CD34EF");
    EXPECT_EQ(info->name, "Office");
    EXPECT_EQ(info->ip, "127.0.0.1");

    std::filesystem::remove(dir / "api" / "info"); // now a 404 page
    EXPECT_FALSE(BoardProbe::probe("127.0.0.1", 2000, port).has_value());
}

} // namespace
} // namespace vantrel
