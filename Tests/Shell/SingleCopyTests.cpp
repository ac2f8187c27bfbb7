// The single running copy in one process and its children: the record's rules, forwarding to the
// holder, a lock taken over from a copy that ended, a stale socket replaced, and refusals of
// another user and of an oversized record that leave the holder serving.
#include "Shell/SingleCopy.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Support/UnsetVariables.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

// eventfd fails with EMFILE while this is set, as in a process out of descriptors. It stands in
// front of the C library's for the whole program.
static std::atomic<bool> failEventfd{false};

extern "C" int eventfd(unsigned int count, int flags) noexcept {
    if (failEventfd.load()) {
        errno = EMFILE;
        return -1;
    }
    using Make = int (*)(unsigned int, int);
    static const auto real = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "eventfd"));
    return real(count, flags);
}

namespace {

// What the holder received, waited for with a limit so a lost record fails the test.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> records;

    SingleCopy::Receive receiver() {
        return [this](std::vector<std::string> args) {
            std::lock_guard guard(lock);
            records.push_back(std::move(args));
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return records.size() >= count; });
    }
};

// Sends raw bytes to the socket as the given user (a child process); true when the holder said OK.
bool sendRaw(const fs::path& socket, const std::string& bytes, uid_t asUser) {
    const pid_t child = fork();
    if (child == 0) {
        if (asUser != ::geteuid() && ::setuid(asUser) != 0)
            _exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(4);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char answer[8] = {};
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        _exit(n == 3 && std::string(answer, 3) == "OK\n" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(SingleCopy, recordRules) {
    const std::string link = "brindle://invite#k=\xE2\x9C\x93";
    EXPECT_EQ(SingleCopy::decode(*SingleCopy::encode({})), std::vector<std::string>{});
    EXPECT_EQ(SingleCopy::decode(*SingleCopy::encode({"--tray", link, ""})),
              (std::vector<std::string>{"--tray", link, ""}));
    EXPECT_FALSE(SingleCopy::encode(std::vector<std::string>(17, "a")));
    EXPECT_TRUE(SingleCopy::encode(std::vector<std::string>(16, "a")));
    EXPECT_FALSE(SingleCopy::encode({std::string(SingleCopy::maxRecord, 'a')}));
    EXPECT_TRUE(SingleCopy::encode({std::string(SingleCopy::maxRecord - 1, 'a')}));
    EXPECT_FALSE(SingleCopy::encode({"\xC3"}));
    EXPECT_FALSE(SingleCopy::encode({std::string("a\0b", 3)}));
    for (const std::string& bad : {std::string("abc"), std::string("\xFF\0", 2), std::string(17 * 2, '\0'),
                                   std::string(SingleCopy::maxRecord + 1, '\0')}) {
        EXPECT_FALSE(SingleCopy::decode(bad)) << bad.size();
    }
}

TEST(SingleCopy, secondClaimForwardsItsArgumentsToTheHolder) {
    test::TempDir dir;
    const fs::path folder = dir / "com.brindle.vantrel.show";
    auto first = SingleCopy::claim(folder, {});
    ASSERT_TRUE(first.holder) << first.error;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    Inbox inbox;
    first.holder->listen(inbox.receiver());

    test::LogCapture log;
    const std::string link = "brindle://invite#secret-code";
    auto second = SingleCopy::claim(folder, {"--tray"});
    EXPECT_TRUE(second.forwarded) << second.error;
    EXPECT_FALSE(second.holder);
    auto third = SingleCopy::claim(folder, {link});
    EXPECT_TRUE(third.forwarded) << third.error;
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(inbox.records[0], std::vector<std::string>{"--tray"});
    EXPECT_EQ(inbox.records[1], std::vector<std::string>{link});
    EXPECT_FALSE(log.mentions("secret-code"));
}

TEST(SingleCopy, aSecondCopyWaitsForAHolderStillStartingUp) {
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    SingleCopy::Options options;
    options.readLimit = std::chrono::milliseconds(50);
    auto first = SingleCopy::claim(folder, {}, options);
    ASSERT_TRUE(first.holder) << first.error;
    auto second =
        std::async(std::launch::async, [&] { return SingleCopy::claim(folder, {"--tray"}, options); });
    // The holder is still starting: it serves only well after a holder's read limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Inbox inbox;
    first.holder->listen(inbox.receiver());
    const auto claim = second.get();
    EXPECT_TRUE(claim.forwarded) << claim.error;
    ASSERT_TRUE(inbox.waitFor(1));
}

TEST(SingleCopy, aLockFreedByAnEndedCopyIsTakenOverAndItsSocketReplaced) {
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    {
        auto gone = SingleCopy::claim(folder, {});
        ASSERT_TRUE(gone.holder);
    } // its socket file stays behind, as after a crash
    ASSERT_TRUE(fs::exists(folder / "socket"));
    auto next = SingleCopy::claim(folder, {"x"});
    ASSERT_TRUE(next.holder) << next.error;
    Inbox inbox;
    next.holder->listen(inbox.receiver());
    EXPECT_TRUE(SingleCopy::claim(folder, {"y"}).forwarded);
    ASSERT_TRUE(inbox.waitFor(1));
}

TEST(SingleCopy, aCopyStartedByAnUpdateWaitsForTheOneItReplaces) {
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    auto old = SingleCopy::claim(folder, {});
    ASSERT_TRUE(old.holder) << old.error;
    Inbox inbox;
    old.holder->listen(inbox.receiver());

    SingleCopy::Options options;
    options.waitForLock = std::chrono::seconds(60);
    auto next = std::async(std::launch::async, [&] {
        return SingleCopy::claim(folder, {"--tray", "--after-update"}, options);
    });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(inbox.records.empty()) << "nothing forwarded while the old copy ends";
    old.holder.reset(); // the old copy quits
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto claim = next.get();
    EXPECT_TRUE(claim.holder) << claim.error;

    // An old copy that never ends: after the wait the arguments go to it as from any second copy.
    Inbox kept;
    claim.holder->listen(kept.receiver());
    options.waitForLock = std::chrono::milliseconds(50);
    EXPECT_TRUE(SingleCopy::claim(folder, {"--installed", "--after-update"}, options).forwarded);
    ASSERT_TRUE(kept.waitFor(1));
    EXPECT_EQ(kept.records[0], (std::vector<std::string>{"--installed", "--after-update"}));
}

TEST(SingleCopy, refusesAnotherUserAndOversizedOrMalformedRecordsAndGoesOnServing) {
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    auto holder = SingleCopy::claim(folder, {});
    ASSERT_TRUE(holder.holder);
    Inbox inbox;
    holder.holder->listen(inbox.receiver());
    test::LogCapture log;

    if (::geteuid() == 0) { // as root the test can be another user
        // Another user reaches the socket only when the folder lets it: open it up for the test.
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(folder, fs::perms::all);
        fs::permissions(folder / "socket", fs::perms::all);
        EXPECT_FALSE(sendRaw(folder / "socket", std::string("show") + '\0', 65534));
        EXPECT_EQ(log.starting("W single copy: refused a connection from uid 65534").size(), 1u);
        fs::permissions(folder, fs::perms::owner_all);
    }
    EXPECT_FALSE(sendRaw(folder / "socket", std::string(1 << 20, 'a'), ::geteuid()));
    EXPECT_FALSE(sendRaw(folder / "socket", std::string("\xFF\xFE") + '\0', ::geteuid()));
    EXPECT_EQ(log.starting("W single copy: refused a forwarded record over 64 KiB").size(), 1u);
    EXPECT_EQ(log.starting("W single copy: refused a malformed forwarded record").size(), 1u);

    EXPECT_TRUE(sendRaw(folder / "socket", std::string("after") + '\0', ::geteuid()));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.records.size(), 1u);
    EXPECT_EQ(inbox.records[0], std::vector<std::string>{"after"});
}

TEST(SingleCopy, refusesAFolderThatIsNotOurs) {
    test::TempDir dir;
    fs::create_directory_symlink(dir.path(), dir / "link");
    const auto claim = SingleCopy::claim(dir / "link", {});
    EXPECT_FALSE(claim.holder);
    EXPECT_FALSE(claim.forwarded);
    EXPECT_NE(claim.error.find("not a folder of this user"), std::string::npos);
}

// A socket in our folder held by another user (as root the test can make one: the holder binds,
// then becomes uid 65534 before it listens) hears nothing of a second copy's arguments.
TEST(SingleCopy, aSecondCopySendsNothingToAHolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hold a socket as another user";
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const std::string lockPath = (folder / "lock").string();
    const std::string socketPath = (folder / "socket").string();
    int ready[2], heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::listen(fd, 4) != 0)
            _exit(3);
        [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
        pollfd wait{fd, POLLIN, 0};
        long count = 0;
        if (::poll(&wait, 1, 20000) == 1) {
            const int peer = ::accept(fd, nullptr, nullptr);
            pollfd in{peer, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            while (::poll(&in, 1, 5000) == 1 && (n = ::read(peer, buffer, sizeof buffer)) > 0)
                count += n;
        }
        [[maybe_unused]] auto h = ::write(heard[1], &count, sizeof count);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1) << "the other user's holder did not start";

    SingleCopy::Options options;
    options.retryFor = std::chrono::milliseconds(2000);
    options.answerLimit = std::chrono::milliseconds(2000);
    const auto claim = SingleCopy::claim(folder, {"brindle://join#secret"}, options);
    EXPECT_FALSE(claim.holder);
    EXPECT_FALSE(claim.forwarded);
    EXPECT_NE(claim.error.find("is held by another user (uid 65534): nothing was sent"), std::string::npos)
        << claim.error;
    long count = -1;
    EXPECT_EQ(::read(heard[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 0) << "the other user heard the arguments";
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(heard[0]);
}

// A holder without its wake-up could never stop listening, and the app's end would wait for it for
// good: the claim fails instead, and leaves the lock and the folder to the next start.
TEST(SingleCopy, aClaimThatCannotMakeItsWakeUpFailsAndLeavesTheLockFree) {
    test::TempDir dir;
    const fs::path folder = dir / "meet";
    failEventfd = true;
    auto claim = SingleCopy::claim(folder, {});
    failEventfd = false;
    EXPECT_FALSE(claim.holder);
    EXPECT_FALSE(claim.forwarded);
    EXPECT_EQ(claim.error, "the listener's wake-up (eventfd): Too many open files");
    EXPECT_FALSE(fs::exists(folder / "socket"));

    auto next = SingleCopy::claim(folder, {});
    ASSERT_TRUE(next.holder) << next.error;
    Inbox inbox;
    next.holder->listen(inbox.receiver());
    EXPECT_TRUE(sendRaw(next.holder->socketPath(), std::string("x\0", 2), ::geteuid()));
    EXPECT_TRUE(inbox.waitFor(1));
    next.holder.reset(); // wakes the listener and waits for it
}

// Without a runtime, cache or home folder there is no meeting folder, and no shared one stands in.
TEST(SingleCopy, noSharedFolderStandsInForAMissingHome) {
    const auto claim = SingleCopy::claim({}, {});
    EXPECT_FALSE(claim.holder);
    EXPECT_FALSE(claim.forwarded);
    EXPECT_NE(claim.error.find("neither XDG_RUNTIME_DIR nor HOME is set"), std::string::npos) << claim.error;

    const fs::path folder = [] {
        const test::UnsetVariables unset{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
        return SingleCopy::defaultFolder();
    }();
    EXPECT_TRUE(folder.empty() || folder.is_absolute()) << folder;
    EXPECT_NE(folder.string().rfind("/tmp", 0), 0u) << folder;
}
