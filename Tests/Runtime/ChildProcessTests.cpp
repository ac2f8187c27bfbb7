/*
 * Runs real shell scripts through ChildProcess and compares the results with what /proc shows. A
 * child gets its exact argument list, a process group of its own and null streams. A wait ends by
 * exit, limit or cancel, and by then the child has ended and its status is set; a stop sends
 * SIGTERM first and SIGKILL after a grace measured on the given clock. Scripts write their pids to
 * files in a temporary folder, which tells a test that they are up. Children live in real time
 * even when the clock is manual, so the helpers poll in real time.
 */
#include "Runtime/ChildProcess.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Thread.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a child that wrote nothing shows up as a
// failed comparison.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the final name over the Xs, so it needs a writable buffer that lives
        // until path has copied the result.
        std::string name = (fs::temp_directory_path() / "child-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
};

// A shell script as a child: sh -c SCRIPT sh ARGS...
ChildProcess sh(const std::string& script, const std::vector<std::string>& args = {},
                const std::vector<std::string>& environment = {}, std::shared_ptr<Clock> clock = nullptr) {
    // With -c, the word after the script becomes $0. The second "sh" fills that place, so "$@"
    // holds exactly args.
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess("/bin/sh", argv, environment, std::move(clock));
}

// Whether a process runs (exists and is not a zombie).
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may contain spaces or a ')' itself, so the last
    // ')' is the one to trust. In "12 (a) b) S 1" it is the one before " S", and close + 2 lands
    // on the state letter. If the process is gone the text is empty and the answer is false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits in real time, bounded, for a process that another process (init) reaps.
bool goneWithin(pid_t pid, int ms) {
    for (int i = 0; i < ms / 10 && runs(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !runs(pid);
}

// Reads a pid that a child writes into `file`, waiting for it in real time, bounded.
pid_t pidFrom(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        // The shell creates the file before it writes to it, so an early read can find it empty.
        // The extraction then fails and the next round tries again.
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 500 rounds of 10 ms make about 5 s; the callers' checks turn -1 into a failure.
    return -1;
}

TEST(ChildProcess, RunsTheArgumentListAndGivesTheExitStatus) {
    Folder dir;
    const fs::path out = dir.path / "args";
    // Spaces, quotes, a dollar sign and a semicolon would change their meaning if the list were
    // joined into a command line on the way.
    ChildProcess child = sh("printf '%s\\n' \"$@\" > \"$OUT\"; exit 3", {"a b", "'c'", "$HOME", ";rm -rf x"},
                            {"OUT=" + out.string()});
    EXPECT_EQ(child.wait(Clock::never), ChildProcess::End::exited);
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFEXITED(*child.status()));
    EXPECT_EQ(WEXITSTATUS(*child.status()), 3);
    EXPECT_EQ(slurp(out), "a b\n'c'\n$HOME\n;rm -rf x\n");
}

TEST(ChildProcess, OwnGroupNullStreamsAndNoInheritedDescriptor) {
    Folder dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0); // without O_CLOEXEC: a careless spawn would pass it on
    const fs::path out = dir.path / "seen";
    // The fifth field of stat is the process group. Cutting at spaces works because the shell's
    // name has none.
    ChildProcess child = sh("cut -d' ' -f5 /proc/$$/stat > \"$OUT\"; for f in /proc/$$/fd/*; do echo "
                            "\"${f##*/} $(readlink $f)\"; "
                            "done >> \"$OUT\"",
                            {}, {"OUT=" + out.string()});
    EXPECT_EQ(child.wait(Clock::never), ChildProcess::End::exited);
    std::set<std::string> ours; // what this process has open, the null device aside
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A pipe's link reads as pipe:[inode], so the same pipe open in the child would give the
        // same text. The listing has to come before the two closes, or the pipe would be missing
        // from it.
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target != "/dev/null") {
            ours.insert(target.string());
        }
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Guards against a check that passes for lack of entries. Both pipe ends share one name, so
    // the pipe alone counts once.
    ASSERT_GE(ours.size(), 2u);
    std::istringstream seen(slurp(out));
    pid_t group = 0;
    seen >> group;
    // A group id equal to its own pid means that the child leads the group.
    EXPECT_EQ(group, child.pid());
    std::string line;
    // The extraction of group stopped before the newline; this takes the rest of that line away,
    // so the loop starts at the first descriptor.
    std::getline(seen, line);
    std::map<int, std::string> fds;
    while (std::getline(seen, line)) {
        const auto space = line.find(' ');
        fds[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    }
    // 0 and 2 are /dev/null; the loop's redirection holds 1 on the file. The shell's own
    // descriptors aside, nothing open in this process reached the child.
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1], out.string());
    EXPECT_EQ(fds[2], "/dev/null");
    for (const auto& [fd, target] : fds) {
        EXPECT_FALSE(ours.contains(target)) << fd << " " << target;
    }
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
    try {
        ChildProcess child("/nonexistent/soffice", {"soffice"});
        FAIL() << "started";
    } catch (const ChildProcessError& e) {
        // The system's reason for the failed start has to reach the message.
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

TEST(ChildProcess, AnEndIsSeenWithoutTheClockMoving) {
    auto clock = std::make_shared<ManualClock>();
    ChildProcess child = sh("exit 0", {}, {}, clock);
    EXPECT_EQ(child.wait(1000), ChildProcess::End::exited);
    // The manual clock stands still, so the wait noticed the end of the child by itself and not
    // through a timed poll.
    EXPECT_EQ(clock->monotonicMs(), 0);
}

TEST(ChildProcess, TheLimitOnTheClockStopsTheChild) {
    auto clock = std::make_shared<ManualClock>();
    // Waits on this clock jump to their deadlines, so the limit of 120 s costs little real time.
    clock->setAutoAdvance(true);
    ChildProcess child = sh("while :; do sleep 0.05; done", {}, {}, clock);
    EXPECT_EQ(child.wait(120'000), ChildProcess::End::timedOut);
    EXPECT_GE(clock->monotonicMs(), 120'000);
    ASSERT_TRUE(child.status());
    EXPECT_FALSE(runs(child.pid()));
}

TEST(ChildProcess, ACancelStopsTheWaitAndTheChild) {
    Folder dir;
    ChildProcess child =
        sh("echo $$ > \"$OUT\"; while :; do sleep 0.05; done", {}, {"OUT=" + (dir.path / "pid").string()});
    // Shows that the script is up, and that pid() names the shell itself and not a process in
    // between.
    ASSERT_EQ(pidFrom(dir.path / "pid"), child.pid());
    std::stop_source cancel;
    Thread canceller([&] { cancel.request_stop(); });
    EXPECT_EQ(child.wait(Clock::never, cancel.get_token()), ChildProcess::End::canceled);
    canceller.join();
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFSIGNALED(*child.status()));
    // The script sets no trap, so the first signal is enough and SIGKILL is not needed.
    EXPECT_EQ(WTERMSIG(*child.status()), SIGTERM);
}

// A child and its grandchild that both ignore SIGTERM: SIGKILL reaches the whole group
// exactly 2 s of clock time later, the child is reaped and the grandchild is gone.
TEST(ChildProcess, IgnoredTermGetsKillAfterTheGraceForTheWholeGroup) {
    Folder dir;
    auto clock = std::make_shared<ManualClock>();
    // An ignored signal stays ignored across fork and exec, so the inner shell inherits the empty
    // trap set before it was started.
    ChildProcess child = sh("trap '' TERM; sh -c 'echo $$ > \"$OUT\"; while :; do sleep 0.05; done' & "
                            "while :; do sleep 0.05; done",
                            {}, {"OUT=" + (dir.path / "grandchild").string()}, clock);
    const pid_t grandchild = pidFrom(dir.path / "grandchild");
    ASSERT_GT(grandchild, 0);
    Thread stopper([&] { child.stop(); });
    for (int step = 0; step < 40; ++step) {
        // stop() sleeps on the clock between its looks at the child. Each round waits until it
        // sleeps, checks that both processes still live, and then lets one step pass; the 40th
        // ends the grace.
        ASSERT_TRUE(clock->awaitWaiters(1));
        EXPECT_TRUE(runs(child.pid())) << "step " << step;
        EXPECT_TRUE(runs(grandchild)) << "step " << step;
        clock->advance(ChildProcess::graceStepMs);
    }
    stopper.join();
    ASSERT_TRUE(child.status());
    EXPECT_EQ(WTERMSIG(*child.status()), SIGKILL);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child.pid()))); // reaped: no zombie
    EXPECT_TRUE(goneWithin(grandchild, 5000));
}

TEST(ChildProcess, WhatAnEndedChildLeftInItsGroupGoesWithIt) {
    Folder dir;
    ChildProcess child = sh("sh -c 'echo $$ > \"$OUT\"; while :; do sleep 0.05; done' & exit 0", {},
                            {"OUT=" + (dir.path / "grandchild").string()});
    // Has to come before the wait, whose clean-up of the group could otherwise kill the loop
    // before it has written its pid.
    const pid_t grandchild = pidFrom(dir.path / "grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(child.wait(Clock::never), ChildProcess::End::exited);
    EXPECT_EQ(WEXITSTATUS(*child.status()), 0);
    EXPECT_TRUE(goneWithin(grandchild, 5000));
}

TEST(ChildProcess, DestroyingARunningChildStopsIt) {
    Folder dir;
    pid_t pid = -1;
    {
        ChildProcess child = sh("echo $$ > \"$OUT\"; while :; do sleep 0.05; done", {},
                                {"OUT=" + (dir.path / "pid").string()});
        pid = pidFrom(dir.path / "pid");
    }
    ASSERT_GT(pid, 0);
    // A zombie would still have its /proc entry, so the missing entry shows that the destructor
    // also reaped the child.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

} // namespace
} // namespace vantrel
