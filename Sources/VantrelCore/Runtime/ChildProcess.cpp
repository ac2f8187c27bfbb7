#include "Runtime/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel {

namespace {

// The parent's environment with `changes` ("NAME=value") replacing or adding entries.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& change : changes) {
            replaced = replaced || nameOf(change) == nameOf(entry);
        }
        if (!replaced) {
            out.emplace_back(entry);
        }
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Owns the attributes and file actions of one spawn.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};

    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

[[noreturn]] void fail(const std::string& path, int error) {
    throw ChildProcessError("could not start " + path + ": " + std::strerror(error));
}

} // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, std::shared_ptr<Clock> clock,
                           int outputFd)
    : clock_(clock ? std::move(clock) : Clock::current()) {
    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int rc = posix_spawnattr_setflags(&setup.attr,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = rc ? rc : posix_spawnattr_setpgroup(&setup.attr, 0);
    rc = rc ? rc : posix_spawnattr_setsigmask(&setup.attr, &none);
    rc = rc ? rc : posix_spawnattr_setsigdefault(&setup.attr, &all);
    for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
        if (fd > 0 && outputFd >= 0) {
            rc = posix_spawn_file_actions_adddup2(&setup.actions, outputFd, fd);
        } else {
            rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                  fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc != 0) {
        fail(path, rc);
    }

    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argp.data(), envp.data());
    if (rc != 0) {
        fail(path, rc);
    }
    pid_ = pid;

    // Notices the end without reaping, so the pid (and the group's id) stays ours until
    // reap() collects it.
    watcher_ = Thread(
        [this] {
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            ended_.store(true);
            endSource_.request_stop();
        },
        ThreadOptions{.stackSize = 64 * 1024, .name = "child-watch"});
}

ChildProcess::~ChildProcess() {
    stop();
}

ChildProcess::End ChildProcess::wait(std::int64_t limitMs, std::stop_token cancel) {
    const std::int64_t deadline = saturatingAdd(clock_->monotonicMs(), limitMs);
    // One token that fires on the child's end or on the caller's cancel.
    std::stop_source wake;
    std::stop_callback onEnd(endSource_.get_token(), [&wake] { wake.request_stop(); });
    std::stop_callback onCancel(cancel, [&wake] { wake.request_stop(); });
    while (!ended()) {
        if (cancel.stop_requested()) {
            stop();
            return End::canceled;
        }
        const std::int64_t now = clock_->monotonicMs();
        if (now > deadline) {
            stop();
            return End::timedOut;
        }
        clock_->waitUntil(std::min(saturatingAdd(now, pollMs), saturatingAdd(deadline, 1)), wake.get_token());
    }
    reap();
    // What the child left running in its group (a detached helper, say) goes with it.
    stop();
    return End::exited;
}

bool ChildProcess::groupAlive() const {
    if (::kill(-pid_, 0) != 0) {
        return false;
    }
    // Members that have ended but wait for their new parent to reap them still count for
    // kill(); only running ones matter here.
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return true;
    }
    bool alive = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        char text[512];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) {
            continue;
        }
        text[n] = 0;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so read after the last ')'.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        long group = 0;
        if (close && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3 && group == pid_ &&
            state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

void ChildProcess::stop() {
    if (pid_ <= 0 || groupGone_) {
        return;
    }
    if (status_ && !groupAlive()) {
        groupGone_ = true;
        return;
    }
    ::kill(-pid_, SIGTERM);
    const std::int64_t start = clock_->monotonicMs();
    // The group outlives its leader while a grandchild runs. A reaped leader's number stays
    // taken while it names a group with members, so the group can still be signalled.
    while (clock_->monotonicMs() - start < graceMs) {
        if (ended()) {
            reap();
            if (!groupAlive()) {
                groupGone_ = true;
                return;
            }
        }
        clock_->waitFor(graceStepMs, {});
    }
    ::kill(-pid_, SIGKILL);
    reap();
    groupGone_ = true;
}

void ChildProcess::reap() {
    if (status_) {
        return;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

} // namespace vantrel
