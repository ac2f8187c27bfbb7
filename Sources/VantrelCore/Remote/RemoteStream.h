// The encrypted byte stream to a shared printer through one relay WebSocket.
//
// `open` runs the Noise IK handshake as initiator over a fresh pipe: message 1
// carries this device's hello, message 2 the printer's welcome, and the stream is
// handed out only when the welcome admits this device. Then every write is cut into
// pieces of at most 65,520 bytes, each sealed into one message of at most 64 KiB;
// every message read is opened and its bytes handed out in order. The
// printer-protocol connection runs over it as over a TCP socket.
//
// A writer waits while more than the high-water mark (1 MiB) waits in the pipe, and
// gives up when that queue has not shrunk for the stall limit (60 s), however long
// it moved before. Both are settable for tests.
//
// Threads: one reader (the connection's reader thread), one writer at a time;
// sending and receiving use separate ciphers with their own locks, so they overlap.
// `close` may come from any thread and ends a blocked read.
#pragma once

#include "Base/Bytes.h"
#include "Base/Error.h"
#include "Remote/Noise.h"
#include "Remote/RemoteIdentity.h"
#include "Remote/RemoteWire.h"
#include "Remote/WsPipe.h"
#include "Vtl/VtlStream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantrel {

// The relay says the printer is not connected (close code 4404).
class RemoteOfflineError : public Error {
public:
    RemoteOfflineError() : Error("The printer is off or has no Internet - nothing was sent") {}
    const char* typeName() const noexcept override { return "RemoteOfflineError"; }
};

// The printer's welcome did not admit this device, or the relay (4403) turned an
// invitation away. A 4403 without an invitation is a lost link, not a refusal: the
// relay cannot speak for the printer.
class RemoteRefusedError : public Error {
public:
    explicit RemoteRefusedError(RemoteWire::Welcome welcome)
        : Error("The printer refused this device (" + std::string(remoteVerdictName(welcome.verdict)) + ")"),
          welcome_(std::move(welcome)) {}
    const RemoteWire::Welcome& welcome() const noexcept { return welcome_; }
    const char* typeName() const noexcept override { return "RemoteRefusedError"; }

private:
    RemoteWire::Welcome welcome_;
};

// Every place at the printer is in use (close code 4429, or HTTP 429 from a door).
class RemoteBusyError : public Error {
public:
    RemoteBusyError() : Error("The printer is busy with other devices - try again in a moment") {}
    const char* typeName() const noexcept override { return "RemoteBusyError"; }
};

class RemoteStream final : public VtlStream {
public:
    static constexpr std::size_t chunk = 65520;
    static constexpr std::int64_t highWater = 1 << 20;
    static constexpr std::int64_t stallMs = 60000;
    static constexpr std::int64_t pollMs = 10;
    static constexpr std::int64_t readWaitMs = 60000;

    struct Opened;

    // Runs the handshake on `pipe` (open, or still opening). `code` (16 bytes) is
    // sent only while joining with an invitation. On every failure the pipe has been
    // aborted. Throws the errors above, WsRefusedError, or TransportError.
    static Opened open(const std::shared_ptr<WsPipe>& pipe, const std::string& printerId, ByteView printerKey,
                       const RemoteIdentity& me, RemoteKind kind, const std::string& name,
                       std::optional<ByteView> code, std::int64_t timeoutMs);

    RemoteStream(std::shared_ptr<WsPipe> pipe, std::shared_ptr<Noise::Cipher> tx,
                 std::shared_ptr<Noise::Cipher> rx);

    std::size_t read(std::uint8_t* into, std::size_t max) override;
    void write(ByteView bytes) override;
    void close() override;

    // The close code that ended the stream, when a reader saw one.
    std::optional<int> closeCode() const;

    // Tests make the writer's limits small.
    void setLimits(std::int64_t highWaterBytes, std::int64_t stallLimitMs);

private:
    void waitRoom();

    std::shared_ptr<WsPipe> pipe_;
    std::shared_ptr<Noise::Cipher> tx_;
    std::shared_ptr<Noise::Cipher> rx_;
    mutable std::mutex closeLock_;
    std::optional<int> closeSeen_;
    Bytes pending_;
    std::size_t at_ = 0;
    std::int64_t highWater_ = highWater;
    std::int64_t stallMs_ = stallMs;
};

struct RemoteStream::Opened {
    std::unique_ptr<RemoteStream> stream;
    RemoteWire::Welcome welcome;
};

} // namespace vantrel
