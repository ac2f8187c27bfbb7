/*
 * Plays the printer's side of a framed binary protocol, over loopback TCP or in-memory pipes, and
 * a small HTTP status page. Each session has a thread that reads frames and passes them to the
 * emulator, which records them, offers them to a test's hook and otherwise gives the built-in
 * answer. What the sessions share lies behind one mutex, which the built-in answers let go of
 * before they send, so a slow client does not block the other sessions. Recorded changes raise a
 * generation counter that wakes the waits of tests. Protocol slips are collected as faults, for
 * the test to check at the end.
 */
#include "Support/PrinterEmulator.h"

#include "Base/Json.h"
#include "Runtime/Clock.h"
#include "Support/EmulatedUsbPipe.h"
#include "Support/MemoryPipe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::test {

namespace {

using enum EmuType;

// The limit for the payload of a frame that carries neither page nor firmware data; run() ends the
// session on a longer one before it reserves memory for it.
constexpr std::size_t kMaxControl = 1024;
constexpr std::size_t kMaxData = 65536;
// A data frame above this size but within kMaxData is noted as a fault and its bytes are still
// kept: 61441 bytes give a fault, 65537 end the session.
constexpr std::size_t kMaxChunk = 61440;

// The status JSON as the printer reports it now: with its page counter ("pg", the pages it
// has printed) when the JSON set for it is an object that names no counter of its own.
// Anything else (a test's odd or malformed status) goes out as it was set.
std::string withPageCount(const std::string& json, std::size_t printed) {
    const Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.contains("pg"))
        return json;
    // The counter is spliced into the text rather than written out from the parsed value, so the
    // test's own spacing and key order survive. With 3 pages printed, {"a":1} becomes
    // {"pg":3,"a":1}, and {} becomes {"pg":3} without a comma.
    const std::size_t open = json.find('{');
    const std::string counter = "\"pg\":" + std::to_string(printed);
    return json.substr(0, open + 1) + counter + (parsed.empty() ? "" : ",") + json.substr(open + 1);
}

// The printer's view of a UTF-8 text: invalid sequences become U+FFFD
// (one for each maximal invalid subpart).
std::string lossyUtf8(ByteView b) {
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        unsigned c = b[i];
        // The lead byte gives the length of the sequence. 0 stands for a byte that cannot start
        // one: a stray continuation byte, C0 and C1 (overlong forms), or F5 and above.
        std::size_t len = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
        if (len == 1) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Counts the bytes that fit so far, the lead byte included. It starts at 1, so even a bad
        // lead byte moves the loop forward.
        std::size_t ok = 1;
        if (len > 1) {
            for (; ok < len && i + ok < b.size(); ++ok) {
                unsigned d = b[i + ok];
                unsigned lo = 0x80, hi = 0xBF;
                // The second byte has a narrower range after four lead bytes: E0 and F0 would
                // otherwise allow overlong forms, ED the surrogates, and F4 values above U+10FFFF.
                if (ok == 1 && c == 0xE0)
                    lo = 0xA0;
                if (ok == 1 && c == 0xED)
                    hi = 0x9F;
                if (ok == 1 && c == 0xF0)
                    lo = 0x90;
                if (ok == 1 && c == 0xF4)
                    hi = 0x8F;
                if (d < lo || d > hi)
                    break;
            }
        }
        if (len > 1 && ok == len) {
            out.append(reinterpret_cast<const char*>(b.data() + i), len);
            i += len;
        } else {
            // One mark replaces the part that was valid so far, and the byte that broke it is
            // looked at afresh. E2 82 41 gives one mark and then "A"; E0 80 gives two marks,
            // because 80 is not allowed after E0.
            out += "\xEF\xBF\xBD";
            i += ok;
        }
    }
    return out;
}

// A server-side connection over an accepted socket.
class FdStream : public VtlStream {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    ~FdStream() override {
        close();
        ::close(fd_);
    }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        for (;;) {
            ssize_t n = ::recv(fd_, into, max, 0);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            // A read error other than an interruption counts as the end of the stream, so run()
            // treats a reset connection like an orderly close.
            if (errno != EINTR)
                return 0;
        }
    }
    void write(ByteView bytes) override {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // Without MSG_NOSIGNAL, a client that has gone away would raise SIGPIPE and could end
            // the whole test process instead of giving an error here.
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("peer gone");
            at += static_cast<std::size_t>(n);
        }
    }
    // Shuts the socket down but keeps the descriptor until the destructor. A recv blocked on
    // another thread wakes up, and the number cannot be given to a new socket while that thread
    // still uses it.
    void close() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
};

int listenOn(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a test listen again on a port whose earlier connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        ::close(fd);
        throw std::runtime_error("the emulator listens on 127.0.0.0/8 only");
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return fd;
}

// Asks the kernel for the bound port, which is how a caller that passed port 0 learns the free
// port it was given.
int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace

// ---- payloads ----

EmuPayload& EmuPayload::u8(unsigned v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}
EmuPayload& EmuPayload::u16(unsigned v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    b_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}
EmuPayload& EmuPayload::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
EmuPayload& EmuPayload::bytes(ByteView b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}
// One length byte and then the text. Anything past 255 bytes is cut, since the length byte could
// not express it; the cut goes by bytes and may fall inside a UTF-8 character.
EmuPayload& EmuPayload::str(std::string_view s) {
    std::size_t n = std::min<std::size_t>(s.size(), 255);
    b_.push_back(static_cast<std::uint8_t>(n));
    b_.insert(b_.end(), s.begin(), s.begin() + static_cast<long>(n));
    return *this;
}

// The bounds check for the fixed-size reads. Its out_of_range is what handle() catches to answer a
// payload that is too short.
unsigned EmuCursor::u8() {
    if (left() < 1)
        throw std::out_of_range("short");
    return b_[at_++];
}
unsigned EmuCursor::u16() {
    // The low byte is read in a statement of its own, because the operands of | have no fixed
    // order and both reads move the cursor. Bytes 2C 01 give 300.
    unsigned lo = u8();
    return lo | (u8() << 8);
}
std::uint32_t EmuCursor::u32() {
    std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
}
Bytes EmuCursor::bytes(std::size_t n) {
    if (left() < n)
        throw std::out_of_range("short");
    Bytes out(b_.begin() + static_cast<long>(at_), b_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return out;
}
// Invalid UTF-8 is replaced rather than refused, so names recorded from a client may differ from
// the bytes it sent.
std::string EmuCursor::str() {
    Bytes b = bytes(u8());
    return lossyUtf8(b);
}

// Builds the eight-byte header, which is the magic, the type, a zero and the payload length with
// the low byte first, and then the payload. A payload of 300 bytes has the length bytes 2C 01 00
// 00.
Bytes emuFrame(EmuType type, ByteView payload) {
    Bytes f{'Q', 'V', static_cast<std::uint8_t>(type), 0};
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// ---- sessions ----

EmuSession::EmuSession(PrinterEmulator& emu, int index, std::unique_ptr<VtlStream> stream)
    : emu_(emu), index_(index), stream_(std::move(stream)) {}

void EmuSession::send(EmuType type, ByteView payload) {
    sendRaw(emuFrame(type, payload));
}

// Hands out shared ownership, so a sender on another thread keeps a live stream even when run()
// ends the session and lets go of its own reference meanwhile.
std::shared_ptr<VtlStream> EmuSession::stream() const {
    std::lock_guard lock(streamLock_);
    return stream_;
}

void EmuSession::sendRaw(ByteView bytes) {
    std::shared_ptr<VtlStream> stream = this->stream();
    if (dropped_ || !stream)
        return;
    // Tests may send from their own threads while the session answers. Holding this lock for the
    // whole write keeps two frames from mixing on the wire.
    std::lock_guard lock(writeLock_);
    try {
        stream->write(bytes);
    } catch (const std::exception&) {
        // A failed write marks the session as dropped instead of throwing, so later sends do
        // nothing and run() leaves its loop after the current frame.
        dropped_ = true;
    }
}

// Lets a test cut frames at odd places: 10 bytes with a piece of 4 go out as 4, 4 and 2, with a
// pause after each. The piece must be above zero, or the loop would not advance.
void EmuSession::sendSplit(ByteView bytes, std::size_t piece, int pauseMs) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        sendRaw(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

void EmuSession::drop() {
    // Set before the close, so the session thread finds the flag when its blocked read returns.
    // That thread, and not this call, releases the stream.
    dropped_ = true;
    if (std::shared_ptr<VtlStream> stream = this->stream())
        stream->close();
}

void EmuSession::jobEvent(std::uint32_t job, int phase, int sheetsOut, int pages, int hold,
                          std::string_view message) {
    send(JOB_EVENT, EmuPayload()
                        .u32(job)
                        .u8(static_cast<unsigned>(phase))
                        .u16(static_cast<unsigned>(sheetsOut))
                        .u16(static_cast<unsigned>(pages))
                        .u8(static_cast<unsigned>(hold))
                        .str(message));
}

void EmuSession::jobDone(std::uint32_t job, int outcome, int sheetsOut, std::string_view message) {
    send(JOB_DONE, EmuPayload()
                       .u32(job)
                       .u8(static_cast<unsigned>(outcome))
                       .u16(static_cast<unsigned>(sheetsOut))
                       .bytes(toBytes("OK"))
                       .str(message));
}

void EmuSession::jobNo(int code, std::string_view message) {
    send(JOB_NO, EmuPayload().u16(static_cast<unsigned>(code)).str(message));
}

void EmuSession::pageAgain(int page) {
    // Both marks are set before the frame goes out, so they are in place when the client reacts to
    // it. The session thread acts on them in PAGE_DATA and PAGE_BEGIN.
    awaiting_ = page;
    discard_ = true;
    send(PAGE_AGAIN, EmuPayload().u16(static_cast<unsigned>(page)));
}

void EmuSession::dupEvent(std::uint32_t job, int state, std::uint32_t token, bool gate,
                          const std::vector<int>& skipped, int fronts, int secondsLeft) {
    EmuPayload p;
    p.u32(job).u8(static_cast<unsigned>(state)).u32(token).u16(static_cast<unsigned>(fronts));
    p.u16(static_cast<unsigned>(secondsLeft)).u8(gate ? 1 : 0);
    // The number of skipped pages is written twice, as two bytes and then as one, before the page
    // numbers. Three skipped pages add 03 00 03 and then six bytes.
    p.u16(static_cast<unsigned>(skipped.size())).u8(static_cast<unsigned>(skipped.size()));
    for (int page : skipped)
        p.u16(static_cast<unsigned>(page));
    send(DUP_EVENT, p);
}

void EmuSession::err(int code, std::string_view message) {
    send(ERR, EmuPayload().u16(static_cast<unsigned>(code)).str(message));
}

std::string EmuSession::clientName() const {
    std::lock_guard lock(nameLock_);
    return clientName_;
}

void EmuSession::run() {
    const auto& o = emu_.options_;
    std::shared_ptr<VtlStream> stream = this->stream();
    // Fills exactly n bytes or answers false, when the client has ended the stream or this side
    // closed it. Options can make the reads small and slow, so that a test can watch a client
    // whose printer takes data slowly. With n = 0 it succeeds at once, which an empty payload
    // relies on.
    auto readSome = [&](std::uint8_t* into, std::size_t n) {
        std::size_t have = 0;
        while (have < n) {
            std::size_t want = n - have;
            if (o.readChunk > 0)
                want = std::min(want, o.readChunk);
            std::size_t got = 0;
            try {
                got = stream->read(into + have, want);
            } catch (const std::exception&) {
                return false; // dropped on our side
            }
            if (got == 0)
                return false;
            have += got;
            if (o.readPauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(o.readPauseMs));
        }
        return true;
    };
    for (;;) {
        std::uint8_t head[8];
        if (!readSome(head, 8))
            break;
        if (head[0] != 'Q' || head[1] != 'V') {
            emu_.fault("bad magic from the client (session closed)");
            break;
        }
        // The length has its low byte first. The top byte is widened before the shift, since a
        // value of 128 or more shifted by 24 would not fit an int.
        std::size_t length = head[4] | (head[5] << 8) | (head[6] << 16) | (std::size_t(head[7]) << 24);
        const auto type = static_cast<EmuType>(head[2]);
        // Checked before the payload is allocated, so a bad length cannot make the emulator
        // reserve gigabytes.
        std::size_t limit = (type == PAGE_DATA || type == FW_DATA) ? kMaxData : kMaxControl;
        if (length > limit) {
            emu_.fault("frame type " + std::to_string(head[2]) + " of " + std::to_string(length) +
                       " bytes (session closed)");
            break;
        }
        EmuFrame f{index_, type, Bytes(length), Clock::current()->monotonicMs()};
        // A nonzero byte here is only noted; the frame is still read and handled.
        if (head[3] != 0)
            emu_.fault("header byte 3 is not 0");
        if (!readSome(f.payload.data(), length))
            break;
        // Runs the hook or the built-in answer on this thread. While it blocks, nothing more is
        // read from this client, and the client's writes fill up in turn.
        emu_.handle(*this, f);
        if (dropped_)
            break;
    }
    // The session is over: the client learns it at once, and the connection and
    // what it received are let go.
    dropped_ = true;
    // Closed explicitly, because another thread may still hold a reference from stream() and the
    // client should not have to wait for that one to go.
    stream->close();
    {
        std::lock_guard lock(streamLock_);
        stream_.reset();
    }
    stream.reset();
    page_.reset();
    firmware_.reset();
    emu_.bump();
    // Must stay the last step: addSession() joins a finished thread while it holds mutex_, so
    // nothing that needs mutex_ may follow.
    finished_ = true;
}

// ---- the emulator ----

PrinterEmulator::PrinterEmulator() : PrinterEmulator(Options{}) {}

PrinterEmulator::PrinterEmulator(Options options) : options_(std::move(options)) {}

PrinterEmulator::~PrinterEmulator() {
    stopping_ = true;
    // Listeners stop first, so that no new session or HTTP worker appears while the existing ones
    // are being ended.
    stopListening();
    // Shutting a listening socket down wakes its blocked accept. The descriptors are closed after
    // the joins, so a loop cannot accept on a number that now belongs to something else.
    for (int fd : httpFds_)
        ::shutdown(fd, SHUT_RDWR);
    for (auto& t : httpThreads_)
        t.join();
    for (int fd : httpFds_)
        ::close(fd);
    {
        // A worker takes its descriptor out of httpOpen_ under this lock before closing it, so the
        // ones shut down here are still open and still its own.
        std::lock_guard lock(mutex_);
        for (int fd : httpOpen_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without mutex_, which the workers need in order to finish. No worker can be added at
    // this point, because the accept threads have ended.
    for (auto& t : httpWorkers_)
        t.join();
    std::vector<EmuSession*> all;
    {
        // Only the pointers are gathered under the lock. Session threads take mutex_ on their way
        // out, so joining them with it held would deadlock.
        std::lock_guard lock(mutex_);
        for (auto& s : sessions_)
            all.push_back(s.get());
    }
    for (auto* s : all)
        s->drop();
    // Sessions that ended earlier may already have been joined by addSession(), hence the check.
    for (auto* s : all)
        if (s->thread_.joinable())
            s->thread_.join();
}

// Port 0 picks a free port, and the return value is the real one. Call stopListening() before
// listening again, because assigning over a thread that has not been joined ends the process.
int PrinterEmulator::listen(const std::string& host, int port) {
    listenFd_ = listenOn(host, port);
    // The thread gets its own copy of the descriptor, as stopListening() sets the member to -1.
    int fd = listenFd_;
    acceptThread_ = std::thread([this, fd] { acceptLoop(fd, false); });
    return portOf(fd);
}

// Stops new connections while the running sessions go on. The order is shutdown to wake accept,
// join, then close; a second call does nothing.
void PrinterEmulator::stopListening() {
    if (listenFd_ >= 0)
        ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

// May be called several times, for example for different addresses, and each call adds a listener
// that stays open until the destructor.
int PrinterEmulator::listenHttp(const std::string& host, int port) {
    int fd = listenOn(host, port);
    httpFds_.push_back(fd);
    httpThreads_.emplace_back([this, fd] { acceptLoop(fd, true); });
    return portOf(fd);
}

std::vector<std::string> PrinterEmulator::httpRequests() const {
    std::lock_guard lock(mutex_);
    return httpRequests_;
}

void PrinterEmulator::acceptLoop(int fd, bool http) {
    for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return; // shut down
        }
        if (http) {
            std::lock_guard lock(mutex_);
            // Listed before its worker starts, so the destructor can reach every connection on
            // which a worker might be blocked.
            httpOpen_.insert(c);
            if (httpGauge_) {
                std::lock_guard count(httpGauge_->mutex);
                // Counts the new connection and keeps the highest number open at once. With two
                // open and a third arriving, open becomes 3 and most rises to at least 3.
                httpGauge_->most = std::max(httpGauge_->most, ++httpGauge_->open);
                ++httpGauge_->total;
            }
            // Started with mutex_ held; the worker reads its request without the lock and waits
            // for it only when it comes to record that request.
            httpWorkers_.emplace_back([this, c] { serveHttp(c); });
        } else {
            // Sends small frames at once instead of letting the kernel hold them back to join them
            // with later ones.
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            addSession(std::make_unique<FdStream>(c));
        }
    }
}

void PrinterEmulator::serveHttp(int fd) {
    std::string request;
    char buf[1024];
    // Reads to the blank line that ends the headers, and stops once 16384 bytes have arrived
    // without one. A request cut short is recorded as far as it came.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string body, status = "404 Not Found";
    bool silent = false;
    int holdMs = 0;
    {
        std::lock_guard lock(mutex_);
        httpRequests_.push_back(request);
        // The options are copied under the lock together with recording the request, so the rest
        // of the exchange runs unlocked on fixed values.
        silent = options_.httpSilent;
        holdMs = options_.httpHoldMs;
        // The space after the path is part of the match, so "/api/info?x" and "/api/information"
        // get the 404.
        if (request.rfind("GET /api/info ", 0) == 0) {
            status = std::to_string(options_.httpStatus) + (options_.httpStatus == 200 ? " OK" : " Other");
            if (options_.httpStatus == 200)
                body = withPageCount(options_.statusJson, pages_.size());
        }
    }
    bump();
    // The gauge counts a connection until the emulator is done with it, which is
    // always before the client can see the end of the exchange.
    auto done = [this] {
        // Each path below calls this once: before the answer is sent, at the end of a timed hold,
        // or after the client has left when there is no hold time.
        if (httpGauge_) {
            std::lock_guard count(httpGauge_->mutex);
            --httpGauge_->open;
        }
    };
    if (!silent) {
        done();
        std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
    } else if (holdMs > 0) {
        // Silent for a while, then the connection ends without an answer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        for (;;) {
            // Worked out again from the fixed end on each turn, so a client that keeps sending
            // cannot stretch the hold. With 500 ms set and data arriving after 200 ms, the next
            // poll waits at most 300 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
                break;
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                break;
        }
        done();
        ::shutdown(fd, SHUT_RDWR);
    }
    // Reads until the client closes its side. Closing a socket with unread input can send a reset,
    // which may destroy an answer that the client has not read yet.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    if (silent && holdMs <= 0)
        done();
    {
        std::lock_guard lock(mutex_);
        // Taken out before the close: afterwards the kernel may give the same number to a new
        // connection, and this erase would then remove that one from the set.
        httpOpen_.erase(fd);
    }
    ::close(fd);
}

// A session without sockets: the caller owns the client end, and destroying it ends the session,
// whose thread reads end of stream.
std::unique_ptr<VtlStream> PrinterEmulator::connect() {
    auto [client, printer] = MemoryPipe::make();
    addSession(std::move(printer));
    return std::move(client);
}

std::shared_ptr<EmulatedUsbPipe> PrinterEmulator::connectUsb() {
    return std::make_shared<EmulatedUsbPipe>(connect());
}

EmuSession& PrinterEmulator::addSession(std::unique_ptr<VtlStream> stream) {
    // Held throughout, so the index given to the session matches its place in sessions_ even when
    // two connections arrive together.
    std::lock_guard lock(mutex_);
    // Sessions that ended give back their threads.
    for (auto& ended : sessions_)
        if (ended->finished_ && ended->thread_.joinable()) {
            // Joining under mutex_ is possible because finished_ is set as the last step of run().
            // The session object stays in the list, so indexes and pointers handed out by
            // session() remain valid.
            ended->thread_.join();
            --sessionThreads_;
        }
    auto s = std::unique_ptr<EmuSession>(
        new EmuSession(*this, static_cast<int>(sessions_.size()), std::move(stream)));
    EmuSession& ref = *s;
    sessions_.push_back(std::move(s));
    ref.thread_ = std::thread([&ref] { ref.run(); });
    ++sessionThreads_;
    // Raised here directly, since bump() would lock mutex_ a second time.
    ++generation_;
    changed_.notify_all();
    return ref;
}

// Sets the one hook for a type, replacing the one before. A hook that returns true has dealt with
// the frame; after false, or with an empty hook, the built-in answer follows.
void PrinterEmulator::on(EmuType type, Hook hook) {
    std::lock_guard lock(mutex_);
    hooks_[type] = std::move(hook);
}

void PrinterEmulator::setStatusJson(std::string json) {
    std::lock_guard lock(mutex_);
    options_.statusJson = std::move(json);
}

void PrinterEmulator::script(std::function<EmuJobAnswer(const EmuJobRequest&)> jobScript) {
    std::lock_guard lock(mutex_);
    jobScript_ = std::move(jobScript);
}

// With ahead = 2 a first request gets ticket 5001 and position 2, the next one with that ticket
// gets position 1, and the third gets the default answer and gives up the ticket. An unknown
// ticket starts a new place. A negative ahead would count down without reaching 0.
void PrinterEmulator::waitInLine(int ahead, int retryMs) {
    // Shared pointers, because JOB_REQ copies the script for each request; counters held by value
    // would start afresh in each copy.
    auto places = std::make_shared<std::map<std::uint32_t, int>>();
    auto nextTicket = std::make_shared<std::uint32_t>(5000);
    script([places, nextTicket, ahead, retryMs](const EmuJobRequest& r) {
        auto it = places->find(r.ticket);
        if (it == places->end())
            it = places->emplace(++*nextTicket, ahead).first;
        if (it->second == 0) {
            places->erase(it);
            return EmuJobAnswer{};
        }
        EmuJobAnswer wait;
        wait.kind = EmuJobAnswer::wait;
        wait.ticket = it->first;
        wait.position = it->second--;
        wait.retryMs = retryMs;
        return wait;
    });
}

void PrinterEmulator::setRmInfo(Bytes payload) {
    std::lock_guard lock(mutex_);
    rmInfo_ = std::move(payload);
}

// Takes mutex_ itself, so it must be called without that lock held.
void PrinterEmulator::fault(const std::string& what) {
    {
        std::lock_guard lock(mutex_);
        faults_.push_back(what);
    }
    bump();
}

std::uint32_t PrinterEmulator::nextJobId() {
    std::lock_guard lock(mutex_);
    return ++lastJobId_;
}

std::string PrinterEmulator::nonceText() const {
    Bytes nonce = options_.nonce;
    // Cuts or pads the nonce to 32 bytes in the same way as the HELLO answer, so both sides work
    // from the same value.
    nonce.resize(32, '0');
    return lossyUtf8(nonce);
}

// HMAC-SHA256 with the printer's key over the domain, the nonce as text, a bar and the serial.
// HELLO_OK carries the nonce as raw bytes, so a client must make the same UTF-8 replacements
// before it computes its proof. The domain keeps a proof for printing from being accepted for
// firmware.
Bytes PrinterEmulator::proof(const std::string& domain) const {
    std::string message = domain + nonceText() + "|" + lossyUtf8(toBytes(options_.serial));
    Bytes out(32);
    unsigned len = 32;
    HMAC(EVP_sha256(), options_.key.data(), static_cast<int>(options_.key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
    return out;
}

void PrinterEmulator::handle(EmuSession& s, const EmuFrame& f) {
    Hook hook;
    {
        // The hook is copied out and called without the lock, so it may use the emulator's own
        // methods and may block without stopping other sessions.
        std::lock_guard lock(mutex_);
        received_.push_back(f);
        auto it = hooks_.find(f.type);
        if (it != hooks_.end())
            hook = it->second;
    }
    // Wakes waiters once the frame is recorded, before a hook that may block; the second bump
    // follows when the answer has been given.
    bump();
    try {
        // Short payloads surface as out_of_range from EmuCursor, in a hook as well as in
        // builtIn(). Such a session gets an ERR and is then dropped.
        if (!(hook && hook(s, f)))
            builtIn(s, f);
    } catch (const std::out_of_range&) {
        fault("short payload of type " + std::to_string(static_cast<unsigned>(f.type)) + " (session closed)");
        s.send(ERR, EmuPayload().u16(1).str("bad request"));
        s.drop();
    }
    bump();
}

void PrinterEmulator::bump() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

void PrinterEmulator::builtIn(EmuSession& s, const EmuFrame& f) {
    EmuCursor in(f.payload);
    const Options& o = options_;
    switch (f.type) {
    case HELLO: {
        unsigned version = in.u16();
        std::string name = in.str();
        // Another version is recorded as a fault, but the handshake goes on.
        if (version != 5)
            fault("HELLO with version " + std::to_string(version));
        {
            // The name has a lock of its own because clientName() may be called from a test's
            // thread.
            std::lock_guard lock(s.nameLock_);
            s.clientName_ = name;
        }
        {
            std::lock_guard lock(mutex_);
            helloNames_.push_back(name);
        }
        s.helloDone_ = true;
        Bytes nonce = o.nonce;
        nonce.resize(32, '0');
        s.send(HELLO_OK, EmuPayload()
                             .u16(static_cast<unsigned>(o.proto))
                             .str(o.firmware)
                             .str(o.serial)
                             .str(o.model)
                             .bytes(nonce));
        return;
    }
    case AUTH: {
        if (!s.helloDone_) {
            s.send(ERR, EmuPayload().u16(1).str("HELLO first"));
            return;
        }
        // A wrong proof leaves the session open and not authenticated, so the client may try again
        // with the same nonce.
        if (in.bytes(32) != proof("VANTREL-PRINT/2|")) {
            fault("AUTH proof rejected");
            s.send(ERR, EmuPayload().u16(2).str("authentication failed"));
            return;
        }
        s.authed_ = true;
        s.send(AUTH_OK);
        return;
    }
    case STATUS: {
        std::string json;
        {
            std::lock_guard lock(mutex_);
            json = withPageCount(o.statusJson, pages_.size());
        }
        s.send(STATUS_R, toBytes(json));
        return;
    }
    case PING:
        if (o.pong)
            s.send(PONG);
        return;
    default:
        break;
    }

    // Everything below needs a session that proved the key; a firmware upload
    // carries its own proof.
    if (!s.authed_ && f.type != FW_BEGIN && f.type != FW_DATA) {
        s.send(ERR, EmuPayload().u16(2).str("not authenticated"));
        return;
    }
    switch (f.type) {
    case JOB_REQ: {
        EmuJobRequest r;
        r.session = s.index_;
        r.ticket = in.u32();
        r.pages = static_cast<int>(in.u16());
        r.name = in.str();
        r.user = in.str();
        // The flags byte is optional: a request that ends after the user name keeps the default
        // flags.
        if (in.left() > 0)
            r.flags = static_cast<int>(in.u8());
        if (r.flags && o.proto < 5)
            fault("flags byte sent to a level-" + std::to_string(o.proto) + " printer");
        std::function<EmuJobAnswer(const EmuJobRequest&)> script;
        {
            std::lock_guard lock(mutex_);
            jobRequests_.push_back(r);
            script = jobScript_;
        }
        // The script runs outside mutex_ on its own copy, so it may call the emulator or wait.
        EmuJobAnswer a = script ? script(r) : EmuJobAnswer{};
        switch (a.kind) {
        case EmuJobAnswer::grant: {
            // A script may fix the job id, with 0 meaning the next free number. nextJobId() locks
            // mutex_ itself and so has to run before the block below.
            std::uint32_t id = a.jobId != 0 ? a.jobId : nextJobId();
            {
                std::lock_guard lock(mutex_);
                currentJob_ = id;
                // Counts the pages of the current job only, while pages_ goes on growing over all
                // jobs.
                pagesDone_ = 0;
                knownJobs_.insert(id);
            }
            s.send(JOB_OK, EmuPayload().u32(id));
            break;
        }
        case EmuJobAnswer::wait: {
            std::lock_guard lock(mutex_);
            // A waiting ticket is remembered like a job id, so a client can cancel its place in
            // line with CANCEL.
            knownJobs_.insert(a.ticket);
        }
            s.send(JOB_WAIT, EmuPayload()
                                 .u32(a.ticket)
                                 .u16(static_cast<unsigned>(a.position))
                                 .u16(static_cast<unsigned>(a.retryMs)));
            break;
        case EmuJobAnswer::refuse:
            s.send(JOB_NO, EmuPayload().u16(static_cast<unsigned>(a.code)).str(a.message));
            break;
        case EmuJobAnswer::silent:
            break;
        }
        return;
    }
    case QUEUE: {
        if (o.proto < 3)
            fault("QUEUE sent to a level-" + std::to_string(o.proto) + " printer");
        EmuQueueReport q;
        q.session = s.index_;
        q.source = in.u32();
        q.head = in.u32();
        q.who = in.str();
        // One count byte, then seven bytes for each item: four for the tag, two for the pages and
        // one more value. Two items take 14 bytes. If fewer arrive, the read throws and no part of
        // the report is stored.
        unsigned n = in.u8();
        for (unsigned i = 0; i < n; ++i) {
            std::uint32_t tag = in.u32();
            int pages = static_cast<int>(in.u16());
            q.items.push_back({tag, pages, static_cast<int>(in.u8())});
        }
        std::lock_guard lock(mutex_);
        queues_.push_back(std::move(q));
        return;
    }
    case PAGE_BEGIN: {
        EmulatedPage p;
        p.width = static_cast<int>(in.u16());
        p.rows = static_cast<int>(in.u16());
        p.dpi = static_cast<int>(in.u16());
        if (in.u8() != 1)
            fault("PAGE_BEGIN without the 1 byte");
        p.enc = static_cast<int>(in.u8());
        p.codedLength = in.u32();
        if (o.proto >= 2) {
            p.pageNo = static_cast<int>(in.u16());
        } else {
            std::lock_guard lock(mutex_);
            // A level-1 printer gets no page number in the frame, so the page takes the one after
            // those finished in this job: with 2 done it is page 3.
            p.pageNo = pagesDone_ + 1;
        }
        if (o.proto < 2 && p.enc != 1)
            fault("V32 page sent to a level-1 printer");
        int pageNo = p.pageNo;
        s.discard_ = false;
        // After pageAgain(2), a PAGE_BEGIN for page 3 is skipped without a PAGE_GO, and its data
        // and end are passed over silently. The one for page 2 clears the wait, and page 3 is then
        // taken when it is sent again.
        s.skipping_ = s.awaiting_ != 0 && s.awaiting_ != pageNo;
        if (s.skipping_)
            return; // the page asked for again comes first
        s.awaiting_ = 0;
        s.page_ = std::move(p);
        s.send(PAGE_GO, EmuPayload().u16(static_cast<unsigned>(pageNo)));
        return;
    }
    case PAGE_DATA:
        // pageAgain() can be called from another thread, so the half-received page is thrown away
        // here, on the session's own thread, which is the one that uses page_. The exchange makes
        // each request take effect once.
        if (s.discard_.exchange(false)) {
            s.page_.reset(); // asked for again while it came in
            s.skipping_ = true;
        }
        if (s.skipping_)
            return;
        if (!s.page_) {
            fault("PAGE_DATA outside a page");
            return;
        }
        if (f.payload.size() > kMaxChunk)
            fault("PAGE_DATA of " + std::to_string(f.payload.size()) + " bytes");
        // The compressed bytes are only joined together here; nothing is checked against the
        // announced length at this point.
        s.page_->zlib.insert(s.page_->zlib.end(), f.payload.begin(), f.payload.end());
        return;
    case PAGE_END: {
        if (s.skipping_)
            return;
        if (!s.page_) {
            fault("PAGE_END outside a page");
            return;
        }
        // Kept as it came: it is decoded when somebody asks for it (pages(), faults()).
        EmulatedPage page = std::move(*s.page_);
        // A moved-from optional still counts as set, so without the reset a later PAGE_DATA would
        // be added to an emptied page instead of giving a fault.
        s.page_.reset();
        std::uint32_t job;
        int done;
        {
            std::lock_guard lock(mutex_);
            pages_.push_back(std::move(page));
            // Taken under the same lock as the stored page, so the count in the event belongs to
            // this page.
            done = ++pagesDone_;
            job = currentJob_;
        }
        if (o.events)
            s.jobEvent(job, 2, done, done, 0);
        return;
    }
    case JOB_END: {
        std::uint32_t job;
        int done;
        {
            std::lock_guard lock(mutex_);
            job = currentJob_;
            done = pagesDone_;
        }
        if (o.events)
            s.jobDone(job, 0, done, "printed");
        return;
    }
    case CANCEL: {
        std::uint32_t job = in.u32();
        bool known;
        {
            std::lock_guard lock(mutex_);
            cancels_.push_back(job);
            // The id is forgotten as it is cancelled, so a second CANCEL for the same job is
            // answered with 0 instead of 1. Both requests are recorded.
            known = knownJobs_.erase(job) > 0;
        }
        s.send(CANCEL_OK, EmuPayload().u32(job).u8(known ? 1 : 0));
        return;
    }
    case SET: {
        if (o.proto < 3)
            fault("SET sent to a level-" + std::to_string(o.proto) + " printer");
        unsigned key = in.u8();
        // Keys 1 to 3 are answered with 0, and any other key with 3. The new value in the payload
        // is not read.
        s.send(SET_DONE, EmuPayload().u8(key).u8(key >= 1 && key <= 3 ? 0 : 3).str(""));
        return;
    }
    case TRAY_OK:
        s.dupEvent(0, 0, 0, true);
        return;
    case RESUME: {
        // Read in a statement of its own, because the order in which call arguments are evaluated
        // is not fixed and the job has to be read before the token.
        std::uint32_t job = in.u32();
        s.dupEvent(job, 4, in.u32());
        return;
    }
    case PASS_END:
    // Taken without an answer; a test can still see them in received() or hook them.
    case FLIP_GO:
        return;
    case FW_BEGIN: {
        std::uint32_t size = in.u32();
        // A refused proof leaves firmware_ as it was, so data sent after a first failed FW_BEGIN
        // counts as out of place.
        if (in.bytes(32) != proof("VANTREL-FW/2|")) {
            s.send(FW_RESULT,
                   EmuPayload().u8(0).str("auth").str("the firmware proof was not accepted").str(o.firmware));
            return;
        }
        s.firmware_ = Bytes{};
        s.firmwareSize_ = size;
        s.send(FW_READY);
        // An empty image is complete at once, as no FW_DATA would come to trigger the result.
        if (size == 0)
            s.send(FW_RESULT, EmuPayload().u8(1).str("").str("").str(o.newFirmware));
        return;
    }
    case FW_DATA:
        if (!s.firmware_) {
            fault("FW_DATA without FW_BEGIN");
            return;
        }
        if (f.payload.size() > kMaxChunk)
            fault("FW_DATA of " + std::to_string(f.payload.size()) + " bytes");
        s.firmware_->insert(s.firmware_->end(), f.payload.begin(), f.payload.end());
        // The upload ends when the announced size is reached or passed. With a size of 100000 and
        // chunks of 61440, the second chunk completes it. The image is then copied to where
        // firmwareReceived() finds it, and further data needs a new FW_BEGIN.
        if (s.firmware_->size() >= s.firmwareSize_) {
            {
                std::lock_guard lock(mutex_);
                firmware_ = *s.firmware_;
            }
            s.firmware_.reset();
            s.send(FW_RESULT, EmuPayload().u8(1).str("").str("").str(o.newFirmware));
        }
        return;
    case RM_GET: {
        if (o.proto < 4)
            fault("RM_GET sent to a level-" + std::to_string(o.proto) + " printer");
        Bytes info;
        {
            std::lock_guard lock(mutex_);
            info = rmInfo_;
        }
        // Until a test sets a payload with setRmInfo(), or after it sets an empty one, the request
        // is refused with code 5.
        if (info.empty())
            s.send(RM_DONE,
                   EmuPayload().u8(static_cast<unsigned>(RM_GET)).u8(5).str("printing from outside is off"));
        else
            s.send(RM_INFO, info);
        return;
    }
    case RM_INVITE: {
        unsigned duration = in.u8();
        // The duration matters only as zero or not: zero gets a plain RM_DONE, and any other value
        // the same fixed invitation.
        if (duration == 0) {
            s.send(RM_DONE, EmuPayload().u8(static_cast<unsigned>(RM_INVITE)).u8(0).str(""));
            return;
        }
        s.send(RM_INVITE_OK,
               EmuPayload().str("inv-1").bytes(Bytes(32, 0x11)).bytes(Bytes(16, 0x22)).u16(900));
        return;
    }
    case RM_SET:
    case RM_DEVICE:
        s.send(RM_DONE, EmuPayload().u8(static_cast<unsigned>(f.type)).u8(0).str(""));
        return;
    default:
        fault("unknown request type " + std::to_string(static_cast<unsigned>(f.type)));
        return;
    }
}

// ---- observation ----

std::vector<EmuFrame> PrinterEmulator::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<EmuType> PrinterEmulator::receivedTypes(int session) const {
    std::lock_guard lock(mutex_);
    std::vector<EmuType> types;
    // A negative session number selects the frames of all sessions, in the order in which they
    // were recorded.
    for (const auto& f : received_)
        if (session < 0 || f.session == session)
            types.push_back(f.type);
    return types;
}

std::vector<EmulatedPage> PrinterEmulator::pages() const {
    // checkMutex_ is taken before mutex_ here and in checkPages(). It keeps two callers from
    // noting the same page faults twice, while mutex_ stays free during the slow decoding.
    const std::lock_guard checking(checkMutex_);
    std::vector<EmulatedPage> all;
    {
        const std::lock_guard lock(mutex_);
        all = pages_;
    }
    for (EmulatedPage& page : all)
        page.decode();
    // Only pages that were not checked before add faults: with 5 pages and 3 checked, the last 2
    // are looked at and the counter moves to 5.
    noteFaults(std::span(all).subspan(pagesChecked_));
    return all;
}

std::size_t PrinterEmulator::pageCount() const {
    const std::lock_guard lock(mutex_);
    return pages_.size();
}

EmulatedPage PrinterEmulator::page(std::size_t index) const {
    EmulatedPage page;
    {
        const std::lock_guard lock(mutex_);
        // An index past the end throws out_of_range. Decoding works on a copy after the lock is
        // released, and faults found this way are not added to the list.
        page = pages_.at(index);
    }
    page.decode();
    return page;
}

void PrinterEmulator::checkPages() const {
    const std::lock_guard checking(checkMutex_);
    std::vector<EmulatedPage> unchecked;
    {
        const std::lock_guard lock(mutex_);
        // Copies the pages that came since the last check, so repeated calls of faults() do not
        // decode the earlier ones again.
        unchecked.assign(pages_.begin() + std::ptrdiff_t(pagesChecked_), pages_.end());
    }
    for (EmulatedPage& page : unchecked) {
        page.decode();
        page.bits = Bytes(); // only the verdict is kept
    }
    noteFaults(unchecked);
}

// Records the faults of the decoded pages that follow the checked ones. Called with
// `checkMutex_` held.
void PrinterEmulator::noteFaults(std::span<const EmulatedPage> fresh) const {
    {
        const std::lock_guard lock(mutex_);
        for (const EmulatedPage& page : fresh)
            if (!page.fault.empty())
                faults_.push_back("page " + std::to_string(page.pageNo) + ": " + page.fault);
    }
    // Guarded by checkMutex_ and not by mutex_. It must advance by just the pages passed in, or
    // later checks would skip pages or report them twice.
    pagesChecked_ += fresh.size();
}

std::vector<EmuJobRequest> PrinterEmulator::jobRequests() const {
    std::lock_guard lock(mutex_);
    return jobRequests_;
}

std::vector<EmuQueueReport> PrinterEmulator::queues() const {
    std::lock_guard lock(mutex_);
    return queues_;
}

std::vector<std::string> PrinterEmulator::helloNames() const {
    std::lock_guard lock(mutex_);
    return helloNames_;
}

std::vector<std::uint32_t> PrinterEmulator::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

std::vector<std::string> PrinterEmulator::faults() const {
    // Must come before the lock, since it takes mutex_ itself. Faults inside pages are found only
    // when a check like this decodes them, so they can stand after protocol faults that happened
    // later.
    checkPages();
    std::lock_guard lock(mutex_);
    return faults_;
}

Bytes PrinterEmulator::firmwareReceived() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

int PrinterEmulator::sessionCount() const {
    std::lock_guard lock(mutex_);
    // Ended sessions are counted too, because they stay in the list.
    return static_cast<int>(sessions_.size());
}

int PrinterEmulator::sessionThreads() const {
    std::lock_guard lock(mutex_);
    // Goes down only when addSession() joins an ended thread, so a session that has just finished
    // still counts until the next one connects.
    return sessionThreads_;
}

// Waits for the connection to arrive, since accepting runs on another thread, and gives null when
// it does not come in time. The emulator keeps ownership of the session.
EmuSession* PrinterEmulator::session(int index) {
    waitUntil([&] { return sessionCount() > index; });
    std::lock_guard lock(mutex_);
    return index < static_cast<int>(sessions_.size()) ? sessions_[static_cast<std::size_t>(index)].get()
                                                      : nullptr;
}

bool PrinterEmulator::waitUntil(const std::function<bool()>& done, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            // Read before the condition is checked. A change that lands between the check and the
            // wait then makes the numbers differ, and the wait returns at once instead of missing
            // it.
            seen = generation_;
        }
        // Called without mutex_, so the condition may use the emulator's observers, which lock it
        // themselves.
        if (done())
            return true;
        // What changed may lie outside the emulator (the client's side of a
        // session): look again after a short slice even when nothing here moved.
        auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, slice, [&] { return generation_ != seen; });
        lock.unlock();
        // The condition gets one last look after the deadline, so a change during the final slice
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}

bool PrinterEmulator::waitForType(EmuType type, int count, int timeoutMs) const {
    return waitUntil(
        [&] {
            auto types = receivedTypes();
            // Counts frames since the emulator began, not since this call, so waiting for a second
            // frame of the same type needs a count of 2.
            return std::count(types.begin(), types.end(), type) >= count;
        },
        timeoutMs);
}

} // namespace vantrel::test
