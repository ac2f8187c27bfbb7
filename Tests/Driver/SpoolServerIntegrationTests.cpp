// The spool server's trust check against a real client of another user.
#include "Base/Log.h"
#include "Driver/SpoolServer.h"
#include "SpoolWire/LoopbackAddress.h"
#include "Support/MainActorThread.h"
#include "Support/TempDir.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel;

// Forks a child that drops from root to user 65534 and sends a complete job over loopback, while
// the parent runs the server with its default trusted users. The child counts the answer bytes and
// passes the number back through a pipe. A refusal must be silent: no bytes answered, no job taken
// and exactly one warning.
TEST(SpoolServerPeers, RefusesAJobFromAnotherLocalUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    test::MainActorThread mainActor;
    test::TempDir home;
    std::mutex lock;
    std::vector<std::string> warnings;
    Log::setSink([&](char level, const std::string& message) {
        std::lock_guard hold(lock);
        if (level == 'W')
            warnings.push_back(message);
    });
    std::atomic<int> taken{0};
    SpoolServer::Options options; // the real owners: only lp and root are trusted
    options.port = 0;
    SpoolServer server(
        home / "incoming",
        [&](const auto&, const auto&) {
            ++taken;
            return std::optional<std::string>("never");
        },
        options);
    ASSERT_TRUE(server.start());

    // nobody sends a whole job and reports how much of an answer came back.
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::uint16_t port = server.port();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto a = loopbackAddress(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            _exit(3);
        // The header announces 5 bytes and %PDF- is 5 bytes long, so the job is complete and only
        // its sender gives a reason to refuse it.
        const std::string job =
            SpoolWire::encode({SpoolWire::Route::wifi, "x", "nobody", 1, "1", 5}) + "%PDF-";
        send(fd, job.data(), job.size(), MSG_NOSIGNAL);
        char buffer[64];
        long answered = 0;
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answered += n;
        (void)!write(report[1], &answered, sizeof answered);
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 if the child exits early,
    // instead of waiting for ever.
    close(report[1]);
    long answered = -1;
    EXPECT_EQ(read(report[0], &answered, sizeof answered), static_cast<ssize_t>(sizeof answered));
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    // The sink writes to this test's `lock` and `warnings`, so the server stops before the sink is
    // removed and `warnings` is read without the lock.
    server.stop();
    Log::setSink({});

    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(taken, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "spool: refused a connection from user 65534 - only the printing system hands over jobs");
}
