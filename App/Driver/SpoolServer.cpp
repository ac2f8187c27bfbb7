#include "Driver/SpoolServer.h"

#include "Base/Ascii.h"
#include "Base/Bytes.h"
#include "Base/Log.h"
#include "Driver/AppFolders.h"
#include "Runtime/MainActor.h"
#include "SpoolWire/LoopbackAddress.h"
#include "SpoolWire/TcpSocketTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::size_t copyBuffer = 64 * 1024;

ssize_t receive(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class HeaderRead { ok, tooLong, ended };

// Reads the header one byte at a time, so the first document byte stays unread.
HeaderRead readHeaderLine(int fd, std::string& line) {
    for (;;) {
        char c = 0;
        if (receive(fd, &c, 1) != 1)
            return HeaderRead::ended;
        if (c == '\n')
            return HeaderRead::ok;
        if (static_cast<std::int64_t>(line.size()) == SpoolWire::maxHeader)
            return HeaderRead::tooLong;
        line += c;
    }
}

// Reads and drops `size` bytes (or until the peer stops), so that a refusal
// reaches a backend that is still sending its document.
void discard(int fd, std::int64_t size, std::vector<char>& buffer) {
    while (size > 0) {
        const ssize_t n =
            receive(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(size, copyBuffer)));
        if (n <= 0)
            return;
        size -= n;
    }
}

// Errors that Linux passes on from a connection that failed before accept.
bool retryAccept(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

std::string newUuid() {
    std::uint8_t bytes[16];
    static const bool sodiumReady = sodium_init() >= 0; // idempotent; picks the system random source
    (void)sodiumReady;
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // variant 1
    const std::string hex = asciiUpper(toHex(bytes));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20);
}

} // namespace

std::vector<uid_t> SpoolServer::printingSystemUsers() {
    std::vector<uid_t> users{0};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r("lp", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        users.push_back(found->pw_uid);
    return users;
}

std::optional<uid_t> SpoolServer::clientEndOwner(const sockaddr_in& self, const sockaddr_in& peer) {
    // Only a socket that a process still holds names its owner: once the client
    // has let go of it, the kernel may list it under root. Such a connection is
    // never trusted.
    const auto table = TcpSocketTable::read();
    if (!table)
        return std::nullopt;
    const auto* entry = table->find(peer, self);
    if (!entry || entry->inode == 0)
        return std::nullopt;
    return entry->uid;
}

SpoolServer::SpoolServer(std::filesystem::path dir, Take take, Options options)
    : dir_(std::move(dir)), take_(std::move(take)), options_(std::move(options)) {
    // A folder that cannot be made shows when the first document cannot be stored.
    AppFolders::makePrivate(dir_);
}

SpoolServer::~SpoolServer() {
    stop();
}

std::uint16_t SpoolServer::port() const {
    return boundPort_;
}

bool SpoolServer::start() {
    if (listenFd_ >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(options_.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error = errno;
        Log::error("spool: cannot listen on 127.0.0.1:" + std::to_string(options_.port) + " (errno " +
                   std::to_string(error) + ") - is another copy of the app running?");
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = ntohs(bound.sin_port);
    listenFd_ = fd;
    try {
        acceptThread_ = Thread([this] { acceptLoop(); }, ThreadOptions{0, "spool"});
    } catch (const ThreadError& e) {
        Log::error("spool: cannot start the accept thread", &e);
        listenFd_ = -1;
        ::close(fd);
        return false;
    }
    Log::info("spool: listening on 127.0.0.1:" + std::to_string(boundPort_));
    return true;
}

void SpoolServer::stop() {
    {
        std::lock_guard hold(lock_);
        if (listenFd_ < 0 || stopping_)
            return;
        stopping_ = true;
        for (auto& connection : connections_) {
            if (connection.fd >= 0)
                ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR); // wakes accept()
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::list<Connection> all;
    {
        std::lock_guard hold(lock_);
        all.splice(all.end(), connections_);
    }
    for (auto& connection : all) {
        if (connection.thread.joinable())
            connection.thread.join();
    }
    ::close(listenFd_);
    listenFd_ = -1;
}

void SpoolServer::acceptLoop() {
    for (;;) {
        {
            std::unique_lock hold(lock_);
            changed_.wait(hold, [this] { return stopping_ || active_ < options_.maxConnections; });
            if (stopping_)
                return;
        }
        reapFinished();

        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (retryAccept(error))
                continue;
            {
                std::lock_guard hold(lock_);
                if (stopping_)
                    return;
            }
            Log::error("spool: accept failed (errno " + std::to_string(error) + ")");
            return;
        }
        const auto timeout = options_.receiveTimeout.count();
        const timeval receiveTimeout{static_cast<time_t>(timeout / 1000),
                                     static_cast<suseconds_t>(timeout % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);

        std::unique_lock hold(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        Connection& connection = connections_.emplace_back();
        connection.fd = fd;
        ++active_;
        try {
            connection.thread =
                Thread([this, &connection, peer] { serve(connection, peer); }, ThreadOptions{0, "spool-job"});
        } catch (const ThreadError& e) {
            // Out of threads: this backend hears nothing and tries again later.
            connections_.pop_back();
            --active_;
            hold.unlock();
            ::close(fd);
            Log::error("spool: cannot serve a connection", &e);
        }
    }
}

void SpoolServer::reapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : finished)
        connection.thread.join();
}

void SpoolServer::finish(Connection& connection) {
    int fd = -1;
    {
        std::lock_guard hold(lock_);
        std::swap(fd, connection.fd);
        connection.done = true;
        --active_;
    }
    ::close(fd);
    changed_.notify_all();
}

void SpoolServer::answerAndEnd(Connection& connection, const std::string& answer) {
    const std::string line = answer + "\n";
    ::send(connection.fd, line.data(), line.size(), MSG_NOSIGNAL);
    finish(connection);
}

std::filesystem::path SpoolServer::incomingName(SpoolWire::Route route) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return dir_ /
           (std::string(SpoolWire::rawValue(route)) + "-" + std::to_string(ms) + "-" + newUuid() + ".pdf");
}

void SpoolServer::serve(Connection& connection, const sockaddr_in& peer) {
    const int fd = connection.fd;

    sockaddr_in self{};
    socklen_t length = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    const auto owner = options_.peerOwner(self, peer);
    const auto& trusted = options_.trustedUsers;
    if (!owner || std::find(trusted.begin(), trusted.end(), *owner) == trusted.end()) {
        Log::warn("spool: refused a connection from " +
                  (owner ? "user " + std::to_string(*owner) : std::string("an unknown user")) +
                  " - only the printing system hands over jobs");
        return finish(connection);
    }

    std::string line;
    switch (readHeaderLine(fd, line)) {
    case HeaderRead::ended:
        return finish(connection);
    case HeaderRead::tooLong:
        return answerAndEnd(connection, "ERR header too long");
    case HeaderRead::ok:
        break;
    }

    std::vector<char> buffer(copyBuffer);
    const auto header = SpoolWire::decode(line);
    if (!header) {
        if (const auto size = SpoolWire::announcedSize(line))
            discard(fd, *size, buffer);
        Log::warn("spool: refused a connection that is not a job");
        return answerAndEnd(connection, "ERR not a job header");
    }

    const auto file = incomingName(header->route);
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        discard(fd, header->size, buffer);
        Log::warn("spool: cannot store a document in the incoming folder (errno " + std::to_string(error) +
                  ")");
        return answerAndEnd(connection, "ERR cannot store the document");
    }

    // Copy through one buffer; once a write fails, go on reading so that the
    // backend still hears the refusal.
    std::int64_t remaining = header->size;
    int writeError = 0;
    while (remaining > 0) {
        const ssize_t n = receive(fd, buffer.data(),
                                  static_cast<std::size_t>(std::min<std::int64_t>(remaining, copyBuffer)));
        if (n <= 0)
            break;
        if (writeError == 0 && !writeAll(out, buffer.data(), static_cast<std::size_t>(n)))
            writeError = errno;
        remaining -= n;
    }
    // "OK" promises the document is on disk.
    if (writeError == 0 && remaining == 0 && ::fsync(out) != 0)
        writeError = errno;
    if (::close(out) != 0 && writeError == 0)
        writeError = errno;

    std::error_code ignored;
    if (remaining > 0) {
        std::filesystem::remove(file, ignored);
        Log::warn("spool: the backend stopped half-way (" + std::to_string(header->size - remaining) +
                  " of " + std::to_string(header->size) + " B)");
        return finish(connection);
    }
    if (writeError != 0) {
        std::filesystem::remove(file, ignored);
        Log::warn("spool: cannot store a document in the incoming folder (errno " +
                  std::to_string(writeError) + ")");
        return answerAndEnd(connection, "ERR cannot store the document");
    }

    std::optional<std::string> id;
    try {
        id = MainActor::call([&] { return take_(*header, file); });
    } catch (const std::exception& e) {
        Log::error("spool: the job intake failed", &e);
    } catch (...) {
        Log::error("spool: the job intake failed");
    }
    if (!id) {
        std::filesystem::remove(file, ignored);
        return answerAndEnd(connection, "ERR refused");
    }
    answerAndEnd(connection, "OK " + *id);
}

} // namespace vantrel
