/*
 * Turns a WebSocket pipe into an encrypted byte stream. The static open sends message 1, waits for
 * one answer and builds the stream from the ciphers that answer yields; a failure on the way
 * aborts the pipe. From then on write seals with tx_ and read opens with rx_, so the directions
 * share no cipher. The reader alone uses pending_ and at_, while closeLock_ guards the close code
 * and the writer's limits, which other threads may touch.
 */
#include "Remote/RemoteStream.h"

#include "Runtime/Clock.h"

#include <algorithm>
#include <cstring>
#include <stop_token>

namespace vantrel {

namespace {

// Why the relay ended the channel during the handshake.
[[noreturn]] void throwClosed(const WsEvent& event, bool sentCode) {
    // A refused WebSocket upgrade arrives here as an error carrying an HTTP status. It goes on
    // under its own type so the caller can tell 429 from the rest; other errors fall through to
    // the close code and text.
    if (event.error) {
        try {
            std::rethrow_exception(event.error);
        } catch (const WsRefusedError& refused) {
            throw WsRefusedError(refused.status());
        } catch (...) {
        }
    }
    // With code 1006 and text "reset" the message ends in "(1006: reset)"; with no code it ends in
    // "(no code: reset)".
    const std::string detail = event.errorText().empty() ? "" : ": " + event.errorText();
    if (!event.code)
        throw TransportError("The relay closed the channel (no code" + detail + ")");
    switch (*event.code) {
    case RemoteWire::closeDenied:
        // The relay turned the invitation's ticket away. Without an invitation, a close
        // code says nothing about the printer: only its welcome, sealed end to end, can
        // say that it no longer knows this device. So the relay's word is a lost link.
        if (sentCode) {
            // No printer answered, so a welcome is made up here to carry the verdict, and callers
            // handle both kinds of refusal alike.
            RemoteWire::Welcome refused;
            refused.verdict = RemoteVerdict::badInvite;
            throw RemoteRefusedError(refused);
        }
        break;
    case RemoteWire::closeLimit:
        throw RemoteBusyError();
    case RemoteWire::closeOffline:
        throw RemoteOfflineError();
    default:
        break;
    }
    throw TransportError("The relay closed the channel (" + std::to_string(*event.code) + detail + ")");
}

} // namespace

RemoteStream::Opened RemoteStream::open(const std::shared_ptr<WsPipe>& pipe, const std::string& printerId,
                                        ByteView printerKey, const RemoteIdentity& me, RemoteKind kind,
                                        const std::string& name, std::optional<ByteView> code,
                                        std::int64_t timeoutMs) {
    try {
        // The prologue ties the handshake to this printer id: if the two sides used different ids,
        // the messages would not authenticate.
        Noise::Handshake handshake(true, RemoteWire::prologue(printerId), me.privateKey(), printerKey);
        std::optional<Bytes> message1;
        {
            Bytes ephemeral = Noise::randomKey();
            message1 = handshake.write1(ephemeral, RemoteWire::hello(kind, name, code));
            std::fill(ephemeral.begin(), ephemeral.end(), std::uint8_t{0});
        }
        if (!message1)
            throw TransportError("Noise: message 1 could not be made");
        // A pipe that has closed says so in its next event.
        (void)pipe->send(std::move(*message1));

        auto clock = Clock::current();
        // The deadline is fixed once, so empty waits cannot stretch the timeout, and the
        // saturating sum keeps a huge timeoutMs from overflowing.
        const std::int64_t deadline = saturatingAdd(clock->monotonicMs(), timeoutMs);
        while (true) {
            const std::int64_t left = deadline - clock->monotonicMs();
            if (left < 1)
                throw TransportError("The printer did not answer through the relay in time");
            auto event = pipe->take(left);
            if (!event)
                continue;
            if (event->isClosed())
                throwClosed(*event, code.has_value());
            // The first message that is not a close must be the answer. One that fails to open or
            // parse ends the attempt instead of being skipped.
            auto answer = handshake.read2(event->bytes);
            std::optional<RemoteWire::Welcome> welcome;
            if (answer)
                welcome = RemoteWire::parseWelcome(answer->first);
            if (!welcome)
                throw TransportError("The answer did not come from this printer");
            if (!welcome->open())
                throw RemoteRefusedError(*welcome);
            // tx and rx must keep their places: swapped, neither side could open the other's
            // messages.
            auto stream = std::make_unique<RemoteStream>(pipe, answer->second->tx, answer->second->rx);
            return {std::move(stream), *welcome};
        }
    } catch (...) {
        pipe->abort();
        throw;
    }
}

RemoteStream::RemoteStream(std::shared_ptr<WsPipe> pipe, std::shared_ptr<Noise::Cipher> tx,
                           std::shared_ptr<Noise::Cipher> rx)
    : pipe_(std::move(pipe)), tx_(std::move(tx)), rx_(std::move(rx)) {}

std::size_t RemoteStream::read(std::uint8_t* into, std::size_t max) {
    // A loop, because a message of exactly tagLength bytes opens to nothing. Returning 0 for it
    // would look like the end of the stream.
    while (at_ >= pending_.size()) {
        auto event = pipe_->take(readWaitMs);
        if (!event)
            continue; // a quiet channel is not an error
        if (event->isClosed()) {
            std::lock_guard guard(closeLock_);
            closeSeen_ = event->code;
            return 0;
        }
        std::optional<Bytes> plain;
        if (event->bytes.size() >= Noise::tagLength)
            plain = rx_->open(event->bytes);
        if (!plain)
            throw TransportError("A message on the channel did not open (forged or out of order)");
        pending_ = std::move(*plain);
        at_ = 0;
    }
    // A 100-byte message read with max 40 comes out as 40, 40 and 20 bytes; the next call then
    // takes a new message.
    const std::size_t n = std::min(max, pending_.size() - at_);
    std::memcpy(into, pending_.data() + at_, n);
    at_ += n;
    return n;
}

void RemoteStream::write(ByteView bytes) {
    // 150,000 bytes go out as 65,520, 65,520 and 18,960. A full piece plus its 16-byte tag makes
    // exactly 65,536.
    for (std::size_t start = 0; start < bytes.size(); start += chunk) {
        // Sealing advances the cipher's counter, so messages must be sent in the order they were
        // sealed. Two writers at once could break that order.
        Bytes sealed = tx_->seal(bytes, start, std::min(chunk, bytes.size() - start));
        waitRoom();
        if (!pipe_->send(std::move(sealed)))
            throw TransportError("The channel to the printer was lost");
    }
}

void RemoteStream::waitRoom() {
    std::int64_t limit = 0;
    std::int64_t stall = 0;
    {
        // The limits are copied so that closeLock_ is not held during the wait; setLimits
        // therefore takes effect at the next piece.
        std::lock_guard guard(closeLock_);
        limit = highWater_;
        stall = stallMs_;
    }
    std::int64_t queued = pipe_->queued();
    if (queued <= limit)
        return;
    auto clock = Clock::current();
    std::int64_t since = clock->monotonicMs();
    std::stop_source never;
    while (true) {
        clock->waitFor(pollMs, never.get_token());
        const std::int64_t left = pipe_->queued();
        // Progress restarts the stall clock: with a 60 s limit, a queue that shrinks at 59 s has
        // until 119 s to shrink again.
        if (left < queued) {
            queued = left;
            since = clock->monotonicMs();
        } else if (clock->monotonicMs() - since > stall) {
            throw TransportError("The channel to the printer stopped moving");
        }
        if (queued <= limit)
            return;
    }
}

void RemoteStream::close() {
    pipe_->abort();
}

std::optional<int> RemoteStream::closeCode() const {
    // Empty until read meets a close, and also after a close that brought no code.
    std::lock_guard guard(closeLock_);
    return closeSeen_;
}

void RemoteStream::setLimits(std::int64_t highWaterBytes, std::int64_t stallLimitMs) {
    std::lock_guard guard(closeLock_);
    highWater_ = highWaterBytes;
    stallMs_ = stallLimitMs;
}

} // namespace vantrel
