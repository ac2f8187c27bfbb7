/*
 * Fetches bodies through ReleaseGet::get from a local HTTPS server and compares the bytes, the
 * progress values and the exact error texts. Files and the switches that bend single paths are put
 * in place before the first request goes out. The server's request log then serves two ends: the
 * headers of the finished requests are checked from it, and it tells when a request has arrived so
 * that it can be cancelled.
 */
#include "Base/Error.h"
#include "Base/UserAgent.h"
#include "ReleaseServer.h"
#include "Runtime/Task.h"
#include "Updates/FwManifest.h"
#include "Updates/ReleaseGet.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Turns a call's outcome into text, so one comparison checks both that it threw and what it said.
// A call that returns gives "no error", which matches none of the expected messages.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(ReleaseGet, BodiesCapsProgressAndStatuses) {
    test::ReleaseServer server;
    server.put("/40000", Bytes(40000, 7));
    server.put("/empty", {});
    server.put("/cap", Bytes(65536, 1));
    // All paths are set in one call because each call replaces the whole set.
    server.switches({{"/over", {{"secondFile", "cap"}}},
                     {"/trickle", {{"trickle", 997}}},
                     {"/nolength", {{"noLength", true}}},
                     {"/cut", {{"cut", 20000}}},
                     {"/missing", {{"status", 404}}},
                     {"/broken", {{"status", 500}}},
                     {"/capplus", {{"extra", 1}}}});
    server.put("/over", Bytes(1));
    server.put("/trickle", Bytes(40000, 3));
    server.put("/nolength", Bytes(40000, 4));
    server.put("/cut", Bytes(40000, 5));
    server.put("/capplus", Bytes(65536, 1));

    std::vector<std::int64_t> seen;
    const auto track = [&](std::int64_t n) { seen.push_back(n); };
    EXPECT_EQ(ReleaseGet::get(server.url("/40000"), 65536, track), Bytes(40000, 7));
    // Progress is the running total: 40000 bytes give two steps of 16384 and a last one of 7232.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{16384, 32768, 40000}));
    seen.clear();
    EXPECT_EQ(ReleaseGet::get(server.url("/trickle"), 65536, track), Bytes(40000, 3));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{16384, 32768, 40000})) << "progress per chunk, not per write";
    seen.clear();
    // An empty body fits a cap of 0 and still reports once. The cap is inclusive: 65536 bytes pass
    // under 65536, and one byte more fails.
    EXPECT_TRUE(ReleaseGet::get(server.url("/empty"), 0, track).empty());
    EXPECT_EQ(seen, std::vector<std::int64_t>{0});
    EXPECT_EQ(ReleaseGet::get(server.url("/cap"), 65536).size(), 65536u);
    EXPECT_EQ(failure([&] { ReleaseGet::get(server.url("/capplus"), 65536); }),
              "answer larger than 65536 bytes");
    EXPECT_EQ(failure([&] { ReleaseGet::get(server.url("/40000"), 0); }), "answer larger than 0 bytes");
    EXPECT_EQ(ReleaseGet::get(server.url("/nolength"), 65536), Bytes(40000, 4));
    EXPECT_EQ(failure([&] { ReleaseGet::get(server.url("/cut"), 65536); }),
              "the answer from " + server.url("/cut") + " ended early");
    try {
        ReleaseGet::get(server.url("/missing?ticket=secret"), 100);
        ADD_FAILURE() << "no 404";
    } catch (const HttpNotFound& e) {
        // The exception keeps the query, while the HTTP 500 text below drops it.
        EXPECT_EQ(e.url(), server.url("/missing?ticket=secret"));
    }
    EXPECT_EQ(failure([&] { ReleaseGet::get(server.url("/broken?q=1"), 100); }),
              "HTTP 500 for " + server.url("/broken"));
    EXPECT_EQ(failure([&] { ReleaseGet::get("http://127.0.0.1:1/x", 100); }), "bad URL http://127.0.0.1:1/x");
    EXPECT_EQ(failure([&] { ReleaseGet::get("not a url", 100); }), "bad URL not a url");

    const auto requests = server.requests();
    // Without this the loop would pass on an empty log.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r["headers"]["User-Agent"], Agent::userAgent());
        EXPECT_EQ(r["headers"]["Cache-Control"], "no-cache");
        EXPECT_EQ(r["headers"]["Host"], server.host());
    }
}

TEST(ReleaseGet, StalledServersTimeOutAndCancelsEndAtOnce) {
    test::ReleaseServer server;
    server.put("/stall", Bytes(40000, 1));
    server.switches({{"/stall", {{"stall", 100}}}});
    EXPECT_EQ(failure([&] { ReleaseGet::get(server.url("/stall"), 65536, {}, 300); }),
              "no answer from " + server.url("/stall") + " in time");
    auto task = Task::spawn([&] { return ReleaseGet::get(server.url("/stall"), 65536); });
    // The timed-out call above left the first entry, so a second one means the task's request has
    // reached the server before it is cancelled.
    while (server.requests().size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
}

} // namespace
} // namespace vantrel
