/*
 * Takes print jobs over a loopback socket and answers each with one line. An accept thread, which
 * may first have to wait for the port, starts one thread per connection; that thread checks who is
 * calling, stores the document, passes it to the intake on the main actor, answers and closes.
 * `lock_` guards the connection list, the count of active connections and the stopping flag, which
 * the accept thread, the connection threads and stop() share. stop() ends accepting first, then
 * waits for the open answers and joins the threads last. A later listen() or start() resets the
 * stop state.
 */
#include "Driver/SpoolServer.h"

#include "Base/Log.h"
#include "Base/Random.h"
#include "Driver/AppFolders.h"
#include "Jobs/JobStore.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "SpoolWire/DescriptorIo.h"
#include "SpoolWire/LoopbackAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::size_t copyBuffer = std::size_t{64} << 10;

// `ended` covers a closed connection, a receive timeout and a read error alike: no whole header
// line came, so there is nothing to answer.
enum class HeaderRead { ok, tooLong, ended };

// Reads the header one byte at a time, so the first document byte stays unread.
HeaderRead readHeaderLine(int fd, std::string& line) {
    for (;;) {
        char c = 0;
        if (receiveSome(fd, &c, 1) != 1)
            return HeaderRead::ended;
        if (c == '\n')
            return HeaderRead::ok;
        // Checked before the byte is added and after the newline test, so a line of exactly
        // maxHeader bytes still passes; the newline does not count.
        if (static_cast<std::int64_t>(line.size()) == SpoolWire::maxHeader)
            return HeaderRead::tooLong;
        line += c;
    }
}

// Reads and drops `size` bytes (or until the peer stops), so that a refusal
// reaches a backend that is still sending its document.
void discard(int fd, std::int64_t size, std::vector<char>& buffer) {
    while (size > 0) {
        // Asks for no more than is left of the document: with 70000 bytes to drop it reads at most
        // 65536, then at most what remains.
        const ssize_t n = receiveSome(fd, buffer.data(),
                                      static_cast<std::size_t>(std::min<std::int64_t>(size, copyBuffer)));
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

// Errors of a process or system out of descriptors or memory: they pass, so
// accepting rests a moment and goes on.
bool restAndAcceptAgain(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

std::vector<uid_t> SpoolServer::printingSystemUsers() {
    std::vector<uid_t> users{0};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwnam_r also returns 0 when there is no such user and then leaves `found` null, so both
    // are tested. Without an lp user the list holds root alone.
    if (getpwnam_r("lp", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        users.push_back(found->pw_uid);
    return users;
}

SocketOwner SpoolServer::clientEndOwner(const sockaddr_in& self, const sockaddr_in& peer) {
    // Only a socket that a process still holds names its owner: once the client
    // has let go of it, the kernel may list it under root. Such a connection is
    // never trusted.
    const auto table = TcpSocketTable::read();
    if (!table)
        return {SocketOwner::Found::unreadable};
    // The client's socket is the mirror of ours: its local address is our `peer` and its remote
    // address our `self`. Swapped, the search would be for the server's own end.
    const auto* entry = table->find(peer, self);
    if (!entry || entry->inode == 0)
        return {};
    return SocketOwner::of(entry->uid);
}

SpoolServer::SpoolServer(std::filesystem::path dir, Take take, Options options)
    : dir_(std::move(dir)), take_(std::move(take)), options_(std::move(options)) {}

SpoolServer::~SpoolServer() {
    stop();
}

std::uint16_t SpoolServer::port() const {
    return boundPort_;
}

// Shared by listen() and waitForPort(). It leaves the members alone, so each caller publishes the
// descriptor in its own way. errno is saved before close(), which may change it.
int SpoolServer::openPort(int& error) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int on = 1;
    // Lets the app bind again after a restart while old connections still linger in TIME_WAIT. On
    // Linux it does not let two sockets listen on the same port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(options_.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SpoolServer::listen() {
    if (listenFd_ >= 0)
        return true;
    {
        // A server that was stopped starts afresh.
        std::lock_guard hold(lock_);
        stopping_ = false;
        // A stop request cannot be taken back, so serving again needs a new source; with the old
        // one every wait would end at once.
        stopSource_ = std::stop_source();
    }
    int error = 0;
    const int fd = openPort(error);
    if (fd < 0) {
        Log::error("spool: cannot listen on 127.0.0.1:" + std::to_string(options_.port) + " (errno " +
                   std::to_string(error) + ") - is another copy of the app running?");
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel for the port really bound: with options_.port 0 it picks a free one, and
    // port() must report that.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = ntohs(bound.sin_port);
    listenFd_ = fd;
    return true;
}

bool SpoolServer::start() {
    if (acceptThread_.joinable()) {
        // The accept thread may be inside waitForPort(), which sets listenFd_ under this lock.
        std::lock_guard hold(lock_);
        return listenFd_ >= 0; // serving, or still waiting for the port
    }
    const bool listening = listen();
    // Without a retry interval a held port is final, and no thread is started. Otherwise the
    // thread starts even though nothing listens yet, and start() returns false while it goes on
    // trying.
    if (!listening && options_.retryEvery.count() <= 0)
        return false;
    // Only now, once the owner of the folder checked and locked it (a program listens before it
    // builds its driver). A folder that cannot be made shows when the first document cannot be stored.
    AppFolders::makePrivate(dir_);
    try {
        acceptThread_ = Thread(
            [this, listening] {
                if (listening || waitForPort())
                    acceptLoop();
            },
            ThreadOptions{0, "spool"});
    } catch (const ThreadError& e) {
        Log::error("spool: cannot start the accept thread", &e);
        // Gives the port back, so that a later start() begins from listen() again and clients do
        // not queue on a socket that nobody accepts from.
        if (listening) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        return false;
    }
    if (listening)
        Log::info("spool: listening on 127.0.0.1:" + std::to_string(boundPort_));
    return listening;
}

bool SpoolServer::waitForPort() {
    const std::string port = "127.0.0.1:" + std::to_string(options_.port);
    Log::warn("spool: another program holds the print port " + port +
              " - the print queue's jobs go to it; trying again every " +
              std::to_string(options_.retryEvery.count() / 1000) + " s");
    if (options_.portHeld)
        options_.portHeld(true);
    std::stop_token stop;
    {
        std::lock_guard hold(lock_);
        stop = stopSource_.get_token();
    }
    for (;;) {
        // waitFor gives true when the time has run out and false when the stop token ended the
        // wait.
        if (!Clock::current()->waitFor(options_.retryEvery.count(), stop))
            return false;
        int error = 0;
        const int fd = openPort(error);
        // Whatever the reason for the failure, it counts as the port still being held, and the
        // next round tries again.
        if (fd < 0)
            continue;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        {
            // The test and the publishing share one hold of the lock. Either stop() came first and
            // the new socket is closed here, or stop() finds listenFd_ set and shuts it down; with
            // a gap between them, the thread could block in accept() while stop() waits to join
            // it.
            std::lock_guard hold(lock_);
            if (stopping_) {
                ::close(fd);
                return false;
            }
            boundPort_ = ntohs(bound.sin_port);
            listenFd_ = fd;
        }
        Log::info("spool: the print port is free - listening on " + port);
        if (options_.portHeld)
            options_.portHeld(false);
        return true;
    }
}

void SpoolServer::stop() {
    std::stop_token settled;
    {
        std::lock_guard hold(lock_);
        // Nothing to do when the server never listened, was stopped already, or is being stopped
        // by another call. `stopping_` stays true after a stop until listen() clears it.
        if ((listenFd_ < 0 && !acceptThread_.joinable()) || stopping_)
            return;
        stopping_ = true;
        stopSource_.request_stop(); // ends a rest in the accept thread
        settled_ = std::stop_source();
        settled = settled_.get_token();
        // With no connection active, no finish() will come to request this, and the wait below
        // would last the whole stopLimit.
        if (active_ == 0)
            settled_.request_stop();
        // A document still arriving ends here; the answer can still go out.
        for (auto& connection : connections_) {
            // Shutting only the reading side makes a blocked receive return 0, so the connection's
            // thread goes on to send the closing refusal. One whose job is in the intake has
            // nothing left to read and is left alone.
            if (connection.fd >= 0 && !connection.handing)
                ::shutdown(connection.fd, SHUT_RD);
        }
    }
    // The accept thread may be waiting for a free place instead of in accept(); this wakes it to
    // see `stopping_`.
    changed_.notify_all();
    // No connection is taken from here on: a backend that comes now is refused and waits.
    ::shutdown(listenFd_, SHUT_RDWR); // wakes accept()
    // Joined before the descriptor is closed: the thread uses listenFd_ until it ends, and a
    // closed number may be given to another file at once.
    if (acceptThread_.joinable())
        acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;

    // Every connection answers before it closes: a stored job "OK", the others the closing
    // refusal. What is left after the limit is broken off.
    if (Clock::current()->waitFor(options_.stopLimit.count(), settled)) {
        {
            std::lock_guard hold(lock_);
            for (auto& connection : connections_) {
                if (connection.fd >= 0)
                    ::shutdown(connection.fd, SHUT_RDWR);
            }
        }
        Log::warn("spool: a hand-over was not answered within " + std::to_string(options_.stopLimit.count()) +
                  " ms of the stop - broken off");
    }
    std::list<Connection> all;
    {
        std::lock_guard hold(lock_);
        // Joining under the lock would deadlock, as finish() needs it. Splicing moves the list
        // nodes without copying them, so the references held by the running threads stay valid.
        all.splice(all.end(), connections_);
    }
    for (auto& connection : all) {
        if (connection.thread.joinable())
            connection.thread.join();
    }
}

void SpoolServer::acceptLoop() {
    for (;;) {
        {
            std::unique_lock hold(lock_);
            // `active_` counts connections not yet finished. With maxConnections 8, a ninth client
            // stays in the kernel's queue until a finish() brings the count down to 7 and
            // notifies.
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
                // The shutdown in stop() also makes accept fail; that is the normal end and is not
                // logged as an error.
                if (stopping_)
                    return;
            }
            if (restAndAcceptAgain(error)) {
                if (!restAfter(error))
                    return;
                continue;
            }
            Log::error("spool: accept failed (errno " + std::to_string(error) + ")");
            return;
        }
        const auto timeout = options_.receiveTimeout.count();
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
        // limit holds for each receive, not for the whole document, so a long job that keeps
        // sending is not cut off.
        const timeval receiveTimeout{static_cast<time_t>(timeout / 1000),
                                     static_cast<suseconds_t>(timeout % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);

        // Held until the thread is stored in the connection. A stop then either is seen here or
        // finds the connection in its list, and finish(), which needs the lock, cannot mark it
        // done before `thread` is set for reapFinished() to join.
        std::unique_lock hold(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // A std::list, because the thread keeps a reference to its element while others are added
        // and removed.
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

bool SpoolServer::restAfter(int error) {
    Log::warn("spool: cannot accept a connection now (errno " + std::to_string(error) +
              ") - trying again in " + std::to_string(options_.acceptPause.count()) + " ms");
    std::stop_token stop;
    {
        std::lock_guard hold(lock_);
        stop = stopSource_.get_token();
    }
    // True when the pause is over, false when stop() cut it short; acceptLoop() ends on false.
    return Clock::current()->waitFor(options_.acceptPause.count(), stop);
}

void SpoolServer::reapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which `it` belongs to `finished` and stepping on from
            // it would walk the wrong list.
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
        // Once the member is -1, stop() no longer touches this descriptor. Closing it while the
        // number was still listed could make stop() shut down an unrelated socket that had been
        // given the same number.
        std::swap(fd, connection.fd);
        connection.done = true;
        --active_;
        // The last connection to finish during a stop ends the wait in stop().
        if (stopping_ && active_ == 0)
            settled_.request_stop();
    }
    ::close(fd);
    changed_.notify_all();
}

void SpoolServer::answerAndEnd(Connection& connection, const std::string& answer) {
    // Sent before finish() lowers `active_`, so a stop that sees no active connection knows that
    // the answers have been dealt with.
    sendAll(connection.fd, answer + "\n");
    if (options_.answered)
        options_.answered(answer);
    finish(connection);
}

std::filesystem::path SpoolServer::incomingName(SpoolWire::Route route) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The random part keeps documents of the same millisecond apart. The ending is provisional:
    // receiveDocument() changes it when the content is a picture.
    return dir_ / (std::string(SpoolWire::rawValue(route)) + "-" + std::to_string(ms) + "-" + Random::uuid() +
                   ".pdf");
}

void SpoolServer::serve(Connection& connection, const sockaddr_in& peer) {
    // Checked before a single byte is read; a caller turned away here is closed without an answer.
    if (!admit(connection.fd, peer))
        return finish(connection);
    const Incoming incoming = receiveDocument(connection.fd);
    bool closing = false;
    {
        // Only a job that reaches the intake before a stop goes in; a stop waits for its answer.
        std::lock_guard hold(lock_);
        closing = stopping_;
        // Set in the same hold as the test of `stopping_`: a stop either is seen here, or sees
        // `handing` and lets the job finish.
        connection.handing = incoming.header && !closing;
    }
    // A refusal already decided, such as a wrong header, is kept and sent below, since sending the
    // job again would not change it. A stored document is deleted here because the backend is told
    // to come again.
    if (closing && incoming.refusal.empty()) {
        if (incoming.header) {
            std::error_code ignored;
            std::filesystem::remove(incoming.file, ignored);
        }
        return answerAndEnd(connection, std::string(SpoolWire::closingAnswer));
    }
    if (!incoming.header) {
        if (incoming.refusal.empty())
            return finish(connection);
        return answerAndEnd(connection, incoming.refusal);
    }
    answerAndEnd(connection, handOver(*incoming.header, incoming.file));
}

bool SpoolServer::admit(int fd, const sockaddr_in& peer) const {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    // Both ends are needed to find the client's socket: the same client port may be in use towards
    // other addresses.
    const SocketOwner owner = options_.peerOwner(self, peer);
    const auto& trusted = options_.trustedUsers;
    if (owner.found == SocketOwner::Found::user &&
        std::find(trusted.begin(), trusted.end(), owner.uid) != trusted.end()) {
        return true;
    }
    // Only picks the log line; every case ends in refusal.
    switch (owner.found) {
    case SocketOwner::Found::user:
        Log::warn("spool: refused a connection from user " + std::to_string(owner.uid) +
                  " - only the printing system hands over jobs");
        break;
    case SocketOwner::Found::nobody:
        Log::warn(
            "spool: refused a connection from an unknown user - only the printing system hands over jobs");
        break;
    case SocketOwner::Found::unreadable:
        Log::warn("spool: refused a connection - the socket table cannot be read, so its user is unknown");
        break;
    }
    return false;
}

// Ends in one of three ways: a header with its stored file, a refusal to send, or neither when the
// sender broke off. Where the file was created but the job is not accepted, the file is removed
// again.
SpoolServer::Incoming SpoolServer::receiveDocument(int fd) const {
    std::string line;
    switch (readHeaderLine(fd, line)) {
    case HeaderRead::ended:
        return {};
    case HeaderRead::tooLong:
        return Incoming::refused("ERR header too long");
    case HeaderRead::ok:
        break;
    }

    std::vector<char> buffer(copyBuffer);
    const auto header = SpoolWire::decode(line);
    if (!header) {
        // Even a header that does not decode may announce a size; that much is read off first, so
        // that the sender gets to the point of reading the refusal.
        if (const auto size = SpoolWire::announcedSize(line))
            discard(fd, *size, buffer);
        Log::warn("spool: refused a connection that is not a job");
        return Incoming::refused("ERR not a job header");
    }

    const auto file = incomingName(header->route);
    // O_EXCL fails if the name exists in any form, a symbolic link included, so nothing is
    // overwritten. Mode 0600 keeps the document to the app's user.
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        // Saved at once, as the reads in discard() may change errno.
        const int error = errno;
        discard(fd, header->size, buffer);
        Log::warn("spool: cannot store a document in the incoming folder (errno " + std::to_string(error) +
                  ")");
        return Incoming::refused(std::string(SpoolWire::cannotStoreAnswer));
    }

    // Copy through one buffer; once a write fails, go on reading so that the
    // backend still hears the refusal.
    std::int64_t remaining = header->size;
    int writeError = 0;
    std::string start; // the document's first bytes, where a PDF has its header
    while (remaining > 0) {
        const ssize_t n = receiveSome(
            fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, copyBuffer)));
        if (n <= 0)
            break;
        // Gathered over several reads, because the first may bring fewer bytes than the window
        // needs.
        if (start.size() < SpoolWire::pdfHeaderWindow)
            start.append(buffer.data(),
                         std::min(static_cast<std::size_t>(n), SpoolWire::pdfHeaderWindow - start.size()));
        if (writeError == 0 && !writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            writeError = errno;
        // Counts bytes received, not bytes written, so after a failed write it still reaches 0 and
        // the job is answered as not stored instead of as broken off.
        remaining -= n;
    }
    // "OK" promises the document is on disk.
    if (writeError == 0 && remaining == 0 && ::fsync(out) != 0)
        writeError = errno;
    // A close may report a late write error; an earlier error is kept, as it is the cause.
    if (::close(out) != 0 && writeError == 0)
        writeError = errno;

    std::error_code ignored;
    // Tested before writeError: a sender that stopped gets no refusal. With 400 of 1000 bytes
    // received, `remaining` is 600 and the log says 400 of 1000 B.
    if (remaining > 0) {
        std::filesystem::remove(file, ignored);
        Log::warn("spool: the backend stopped half-way (" + std::to_string(header->size - remaining) +
                  " of " + std::to_string(header->size) + " B)");
        return {};
    }
    if (writeError != 0) {
        std::filesystem::remove(file, ignored);
        Log::warn("spool: cannot store a document in the incoming folder (errno " +
                  std::to_string(writeError) + ")");
        return Incoming::refused(std::string(SpoolWire::cannotStoreAnswer));
    }
    // Only a PDF or a picture is ever printed: anything else would fail after "OK", as printed
    // for CUPS.
    const auto content = SpoolWire::contentOf(start);
    if (!content) {
        std::filesystem::remove(file, ignored);
        Log::warn("spool: refused CUPS job " + Log::escaped(header->cupsJob) + " - the file " +
                  std::string(SpoolWire::notPdfReason));
        return Incoming::refused("ERR the file " + std::string(SpoolWire::notPdfReason));
    }
    // The name ends as the content is: the job prints a picture by its name's ending.
    if (*content != SpoolWire::Content::pdf) {
        auto named = file;
        named.replace_extension(SpoolWire::suffix(*content));
        std::error_code error;
        std::filesystem::rename(file, named, error);
        if (error) {
            std::filesystem::remove(file, ignored);
            Log::warn("spool: cannot store a document in the incoming folder (" + error.message() + ")");
            return Incoming::refused("ERR cannot store the document");
        }
        return {header, named, {}};
    }
    return {header, file, {}};
}

std::string SpoolServer::handOver(const SpoolWire::Header& header, const std::filesystem::path& file) const {
    std::optional<std::string> id;
    // Tells the two ways of having no id apart: take_ returning nothing leaves it true and means
    // refused, an exception makes it false and means not stored.
    bool stored = true;
    try {
        // Blocks this thread until the main actor has run take_, so capturing by reference is
        // sound. It is also why a stop must not hold up the main actor while a job is here.
        id = MainActor::call([&] { return take_(header, file); });
    } catch (const StoreError&) {
        stored = false; // the intake said why
    } catch (const std::exception& e) {
        stored = false;
        Log::error("spool: the job intake failed", &e);
    } catch (...) {
        stored = false;
        Log::error("spool: the job intake failed");
    }
    if (id)
        return "OK " + *id;
    std::error_code ignored;
    // Reached only without an id; after "OK" the file belongs to the intake. An error is ignored,
    // since the file may already be gone.
    std::filesystem::remove(file, ignored);
    // A job that could not be stored is no refusal: the printing system keeps it.
    return stored ? "ERR refused" : std::string(SpoolWire::cannotStoreAnswer);
}

} // namespace vantrel
