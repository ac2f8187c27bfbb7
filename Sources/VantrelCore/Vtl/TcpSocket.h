// The system's blocking TCP client (IPv4), for the printer's routes.
//
// It connects to address literals only and never asks the name service: the
// addresses it is given come from the network (a printer's answer, a stored
// setting), and a name there would let whoever answers the look-up choose the peer.
//
// One thread may block in read() while another writes and a third calls
// close(). close() shuts the connection down at once, which wakes a blocked
// read or write; the descriptor itself is released only when no call is inside
// it any more, so a late call can never reach a descriptor number the system
// has handed to something else. Waits that a signal interrupts resume with the
// time that is left. Writes never raise SIGPIPE.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

class TcpSocket : public VtlStream {
public:
    // Connects to `host`, a dotted IPv4 literal ("192.0.2.7"), within `timeoutMs`;
    // 0 or less sets no limit of our own (the system's connect time-out still ends
    // a connect nobody answers). A name or any other text, and a port outside
    // 0-65535, are refused before anything is sent. Fails with TransportError.
    TcpSocket(const std::string& host, int port, int timeoutMs);
    ~TcpSocket() override;

    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // At most `max` bytes; 0 when the peer closed. TimeoutError when the read
    // time-out passes, TransportError for everything else.
    std::size_t read(std::uint8_t* into, std::size_t max) override;
    // Returns when every byte has been handed to the system. The write time-out
    // applies to each send: a peer that keeps reading, however slowly, never
    // fails a long write.
    void write(ByteView bytes) override;
    void write(std::string_view text) { write(view(text)); }
    void close() override;

    bool isClosed() const;
    // 0 means no time-out.
    void setReadTimeout(int ms);
    void setWriteTimeout(int ms);
    const std::optional<std::string>& localAddress() const { return localAddress_; }

    // Whether `host` is a dotted IPv4 literal of four decimal parts, as the constructor takes.
    static bool isAddress(std::string_view host);

private:
    // A read or write inside the descriptor, from entering to leaving; entering
    // fails with "socket closed" after close().
    struct Inside {
        explicit Inside(TcpSocket& socket) : s(socket), fd(socket.enter()) {}
        ~Inside() { s.leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        TcpSocket& s;
        const int fd;
    };
    int enter();
    void leave();
    // Waits for `events` until the deadline (-1: none). False when the time ran out.
    static bool await(int fd, short events, std::int64_t deadlineMs);

    mutable std::mutex lock_; // guards fd_, closed_ and inside_
    int fd_ = -1;
    bool closed_ = false;
    int inside_ = 0; // calls now inside the descriptor
    std::atomic<int> readTimeoutMs_{0};
    std::atomic<int> writeTimeoutMs_{0};
    std::optional<std::string> localAddress_;
};

} // namespace vantrel
