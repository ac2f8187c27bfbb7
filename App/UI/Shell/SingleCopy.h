// One running copy of the app per user, and the way a second start reaches it.
//
// The copies meet in a private folder (0700, ours, not a link) named "com.brindle.vantrel.show"
// under $XDG_RUNTIME_DIR (else under the cache folder; without a runtime, cache or home folder
// there is none and `claim` refuses: no shared folder such as /tmp stands in). Whoever holds the
// `flock` on its "lock" file is the running copy: it replaces any socket left there by a copy
// that died, listens on "socket" (AF_UNIX) and hands every record it receives to its listener.
// A copy that finds the lock taken connects to that socket (retrying briefly while the holder
// starts, and taking the lock itself should the holder end meanwhile), checks that the socket's
// holder has our own uid (SO_PEERCRED) before it sends anything, forwards its arguments as one
// record, waits for the answer and quits. So two copies started at the same moment never both
// run or both quit.
//
// A record is at most `maxRecord` bytes: up to `maxArgs` arguments, each valid UTF-8 without a
// NUL byte and ended by one NUL. Only a peer of our own uid (SO_PEERCRED) is heard; a record that
// breaks a rule, comes too slowly or from another user is refused with one log line and never
// reaches the app. Arguments may hold invitation links, which are secrets: they are never logged.
//
// Threads: `claim` blocks its caller; the listener runs on a thread of its own and calls
// `receive` there, one record at a time. Destroying the holder wakes the thread through an
// eventfd made with the claim (a claim that cannot make one fails: a holder that could not be
// stopped would hang the app's end), waits for it and releases the lock.
#pragma once

#include "Runtime/Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class SingleCopy {
public:
    static constexpr std::size_t maxRecord = 64 * 1024;
    static constexpr std::size_t maxArgs = 16;
    static constexpr std::string_view folderName = "com.brindle.vantrel.show";

    struct Options {
        // How long a second copy keeps trying to reach the holder.
        std::chrono::milliseconds retryFor{5000};
        std::chrono::milliseconds retryEvery{20};
        // How long the holder waits for one record.
        std::chrono::milliseconds readLimit{2000};
        // How long a second copy waits for the answer: the holder answers once its own start
        // is done, which takes a while on a busy machine.
        std::chrono::milliseconds answerLimit{30000};
        // A copy started by an update: how long it waits for the copy before it to end and give
        // up the lock, before it forwards its arguments as any second copy does.
        std::chrono::milliseconds waitForLock{0};
    };

    // How long a copy started with --after-update waits for the lock.
    static constexpr std::chrono::milliseconds afterUpdateWait{30000};

    struct Claim {
        std::unique_ptr<SingleCopy> holder; // this process is the running copy
        bool forwarded = false;             // another copy runs and took the arguments
        std::string error;                  // neither: why (folder, socket)
    };

    // $XDG_RUNTIME_DIR/com.brindle.vantrel.show, else the same under the cache folder; empty
    // when there is no runtime, cache or home folder.
    static std::filesystem::path defaultFolder();

    // Becomes the running copy, or forwards `args` to it.
    static Claim claim(const std::filesystem::path& folder, const std::vector<std::string>& args,
                       const Options& options);
    static Claim claim(const std::filesystem::path& folder, const std::vector<std::string>& args) {
        return claim(folder, args, Options{});
    }

    // The record of `args`; nothing when they break a rule.
    static std::optional<std::string> encode(const std::vector<std::string>& args);
    // The arguments of a record; nothing when it breaks a rule.
    static std::optional<std::vector<std::string>> decode(std::string_view record);

    using Receive = std::function<void(std::vector<std::string> args)>;
    // Starts listening; `receive` runs on the listener's thread.
    void listen(Receive receive);

    const std::filesystem::path& socketPath() const { return socketPath_; }

    ~SingleCopy();
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

private:
    SingleCopy(int lockFd, int listenFd, int wakeFd, std::filesystem::path socketPath, Options options);
    void serve();
    void serveOne(int fd);

    const int lockFd_;
    const int listenFd_;
    const int wakeFd_; // an eventfd: one write ends the listener's wait
    const std::filesystem::path socketPath_;
    const Options options_;
    Receive receive_;
    Thread thread_;
};

} // namespace vantrel
