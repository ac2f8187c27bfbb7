/*
 * Keeps one holder per meeting folder and passes the arguments of later copies to it. An flock on
 * the file `lock` decides who holds, and the Unix socket beside it carries the arguments. `claim`
 * ends with a holder, a successful forward or an error text. The holder's socket queues
 * connections from `claim` on, but they are answered only once `listen` has started the thread.
 * Destroying the holder ends that thread before it gives up the lock.
 */
#include "Shell/SingleCopy.h"

#include "Base/Log.h"
#include "Base/PrivateFolders.h"
#include "Base/Utf8.h"
#include "Driver/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view okAnswer = "OK\n";
constexpr std::string_view refusedAnswer = "ERR\n";

// Reads errno, so call it before anything else that could change it.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The meeting folder, made 0700 when missing; an error text unless it is a folder of ours that
// nobody else can enter.
std::string checkFolder(const fs::path& folder) {
    if (folder.empty())
        return "no folder to meet other copies of the app in: neither XDG_RUNTIME_DIR nor HOME is set, and "
               "the "
               "user has no home folder";
    if (auto error = makePrivateFolders(folder))
        return "cannot make " + folder.string() + ": " + error.message();
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test below.
    if (::lstat(folder.c_str(), &info) != 0)
        return errnoText(folder.c_str());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return folder.string() + " is not a folder of this user";
    // Reached only for a folder of our own. One that already existed as 0755 has the bits 055 for
    // others and is narrowed to 0700; a 0700 folder is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return errnoText(folder.c_str());
    return {};
}

bool socketAddress(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path has 108 bytes on Linux, so the longest path taken is 107 and the zeroed structure
    // supplies the ending NUL.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// 1500 ms becomes 1 s and 500000 µs. The limit applies to each single recv or send, and to the
// kernel a limit of zero means no time-out.
void setTimeout(int fd, int option, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes; the rest goes in the next round. MSG_NOSIGNAL
        // makes a closed peer an error return instead of a SIGPIPE, which would by default end the
        // process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer's end, at most `limit` bytes (one more tells "too long"); nothing on a
// read error or time-out.
std::optional<std::string> readToEnd(int fd, std::size_t limit) {
    std::string data;
    char buffer[8192];
    // The size is tested before each read, so the result can pass `limit` by up to one buffer
    // (8192 bytes). Callers recognise an overlong message by that.
    while (data.size() <= limit) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Forwards `record` over a connected socket and waits for the holder's answer.
bool forward(int fd, const std::string& record, std::chrono::milliseconds limit) {
    setTimeout(fd, SO_RCVTIMEO, limit);
    setTimeout(fd, SO_SNDTIMEO, limit);
    // Closing the sending half is what gives the holder's readToEnd its end. Without it both sides
    // would wait for each other until a time-out.
    if (!sendAll(fd, record) || ::shutdown(fd, SHUT_WR) != 0)
        return false;
    const auto answer = readToEnd(fd, 16);
    return answer && *answer == okAnswer;
}

} // namespace

// Tries XDG_RUNTIME_DIR, then XDG_CACHE_HOME, then .cache in the home folder. A variable that is
// empty or holds a relative path counts as unset, so the result does not depend on the working
// folder.
fs::path SingleCopy::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return fs::path(runtime) / folderName;
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        cache = xdg;
    else if (const fs::path home = AppFolders::userHome(); !home.empty())
        cache = home / ".cache";
    else
        return {}; // no shared folder stands in: claim() refuses
    return cache / "kel-vantrel" / folderName;
}

// Ends every argument with a NUL: "a" and "bc" become the five bytes a, NUL, b, c, NUL. One empty
// argument is a single NUL and no arguments an empty record, so the two stay distinct. A NUL
// inside an argument would split it in two, hence the refusal.
std::optional<std::string> SingleCopy::encode(const std::vector<std::string>& args) {
    if (args.size() > maxArgs)
        return std::nullopt;
    std::string record;
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos || !isValidUtf8(arg))
            return std::nullopt;
        record += arg;
        record += '\0';
    }
    if (record.size() > maxRecord)
        return std::nullopt;
    return record;
}

std::optional<std::vector<std::string>> SingleCopy::decode(std::string_view record) {
    if (record.size() > maxRecord || (!record.empty() && record.back() != '\0'))
        return std::nullopt;
    std::vector<std::string> args;
    while (!record.empty()) {
        // The check above made sure the record ends in NUL, so find succeeds in every round and
        // `end + 1` stays within the record.
        const auto end = record.find('\0');
        const auto arg = record.substr(0, end);
        if (args.size() == maxArgs || !isValidUtf8(arg))
            return std::nullopt;
        args.emplace_back(arg);
        record.remove_prefix(end + 1);
    }
    return args;
}

SingleCopy::Claim SingleCopy::claim(const fs::path& folder, const std::vector<std::string>& args,
                                    const Options& options) {
    Claim claim;
    if (claim.error = checkFolder(folder); !claim.error.empty())
        return claim;
    const fs::path lockPath = folder / "lock";
    const fs::path socketPath = folder / "socket";
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) {
        claim.error = "the socket path " + socketPath.string() + " is too long";
        return claim;
    }
    // Arguments that cannot be encoded do not stop this copy from becoming the holder; the record
    // is needed only for forwarding.
    const auto record = encode(args);
    // The lock lasts as long as this descriptor stays open. The file itself is never removed here:
    // a new file under the same name would carry a lock of its own and allow two holders.
    // O_CLOEXEC keeps the lock from passing to programs started by exec.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        claim.error = errnoText(lockPath.c_str());
        return claim;
    }

    // Until `lockDeadline` only the lock is tried and nothing is forwarded. After that, `deadline`
    // limits the attempts to reach the holder. Each early round renews it, so with waitForLock at
    // 5 s and retryFor at 2 s the attempts end after about 7 s.
    const auto lockDeadline = std::chrono::steady_clock::now() + options.waitForLock;
    auto deadline = std::chrono::steady_clock::now() + options.retryFor;
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            // Ours now: whatever socket lies there belongs to a copy that has ended.
            ::unlink(socketPath.c_str());
            // bind fails while the name exists, so it depends on the unlink just before, and that
            // is allowed only with the lock held.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 16) != 0) {
                // The text is made before the descriptors are closed, because close could change
                // errno.
                claim.error = errnoText(socketPath.c_str());
                if (fd >= 0)
                    ::close(fd);
                ::close(lockFd);
                return claim;
            }
            // The listener's wake-up: without it the holder could never stop listening.
            const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd < 0) {
                claim.error = errnoText("the listener's wake-up (eventfd)");
                ::close(fd);
                ::unlink(socketPath.c_str());
                ::close(lockFd);
                return claim;
            }
            // From here the holder owns all three descriptors, and its destructor closes them.
            claim.holder.reset(new SingleCopy(lockFd, fd, wakeFd, socketPath, options));
            return claim;
        }
        // EWOULDBLOCK says the lock is held elsewhere, and a signal's EINTR takes the same path.
        // Other errors end the claim.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            claim.error = errnoText(lockPath.c_str());
            break;
        }
        if (std::chrono::steady_clock::now() < lockDeadline) {
            // The copy this one replaces is still ending.
            std::this_thread::sleep_for(options.retryEvery);
            deadline = std::chrono::steady_clock::now() + options.retryFor;
            continue;
        }
        // Another copy holds the lock: reach it once it listens.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The arguments may hold invitation links: only a holder of our own uid hears them.
            ucred holder{};
            socklen_t length = sizeof holder;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &holder, &length) != 0 || length != sizeof holder ||
                holder.uid != ::geteuid()) {
                ::close(fd);
                claim.error = "the socket in " + folder.string() + " is held by another user (uid " +
                              std::to_string(holder.uid) + "): nothing was sent";
                break;
            }
            // connect succeeds once the holder's socket listens, even before its thread accepts,
            // so `answerLimit` has to cover that wait as well.
            claim.forwarded = record && forward(fd, *record, options.answerLimit);
            ::close(fd);
            if (!claim.forwarded)
                claim.error = record ? "the running copy did not take the arguments"
                                     : "the arguments are too long or not UTF-8";
            break;
        }
        if (fd >= 0)
            ::close(fd);
        // No connection: the holder may be between its flock and its ::listen, or may just have
        // ended. The next round begins with the lock again, so in the second case this copy
        // becomes the holder.
        if (std::chrono::steady_clock::now() >= deadline) {
            claim.error = "another copy holds the lock but does not answer";
            break;
        }
        std::this_thread::sleep_for(options.retryEvery);
    }
    ::close(lockFd);
    return claim;
}

SingleCopy::SingleCopy(int lockFd, int listenFd, int wakeFd, fs::path socketPath, Options options)
    : lockFd_(lockFd), listenFd_(listenFd), wakeFd_(wakeFd), socketPath_(std::move(socketPath)),
      options_(options) {}

// The join comes before the closes because the thread polls two of these descriptors. The lock
// goes last, so no other copy can take it while this one still listens. The socket file stays
// behind, and the next holder unlinks it.
SingleCopy::~SingleCopy() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1; // the eventfd takes it at once, and the listener wakes
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    ::close(wakeFd_);
    ::close(listenFd_);
    ::close(lockFd_);
}

void SingleCopy::listen(Receive receive) {
    // Set before the thread starts, so `serve` can read it without a lock. It is called on that
    // thread, not on the one that called `listen`.
    receive_ = std::move(receive);
    thread_ = Thread([this] { serve(); }, {0, "vantrel.copies"});
}

void SingleCopy::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Log::error("single copy: " + errnoText("poll"));
            return;
        }
        // Looked at before the listener, so waiting connections do not delay the end. The eventfd
        // is left unread because the thread is finishing.
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory, the connection stays queued and poll would return at
            // once; the pause keeps this from becoming a busy loop.
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Connections are served one at a time, so the destructor's join also waits for the one in
        // progress.
        serveOne(fd);
        ::close(fd);
    }
}

void SingleCopy::serveOne(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies this uid; it is not something the peer writes into the socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        Log::warn("single copy: refused a connection from uid " + std::to_string(peer.uid));
        return;
    }
    setTimeout(fd, SO_RCVTIMEO, options_.readLimit);
    setTimeout(fd, SO_SNDTIMEO, options_.readLimit);
    const auto record = readToEnd(fd, maxRecord);
    std::optional<std::vector<std::string>> args;
    if (record)
        args = decode(*record);
    if (!args) {
        Log::warn(!record                      ? "single copy: a forwarded record did not arrive in time"
                  : record->size() > maxRecord ? "single copy: refused a forwarded record over 64 KiB"
                                               : "single copy: refused a malformed forwarded record");
        sendAll(fd, refusedAnswer);
        return;
    }
    // Runs before the answer is sent, so the time `receive_` takes counts towards the forwarding
    // copy's `answerLimit`, and "OK" means the arguments have been handed over.
    receive_(std::move(*args));
    sendAll(fd, okAnswer);
}

} // namespace vantrel
