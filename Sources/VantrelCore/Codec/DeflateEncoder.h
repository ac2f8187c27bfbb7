// A DEFLATE (RFC 1951) encoder whose output is fixed by a few simple decisions, so
// the same input always gives the same bytes:
//  - every data block uses the fixed Huffman codes;
//  - matches are found greedily (no lazy evaluation) on hash chains over a 32 KiB
//    window, at most 48 candidates a search, ties going to the nearer candidate;
//  - a block is cut at the end of any write that leaves 65,536 or more input bytes
//    waiting, and covers all of them (one large write is one large block);
//  - or, for an encoder made to write `asOneWrite`, the stream is exactly what one write
//    of all its input would give, however the input is cut into writes: once 65,536 bytes
//    have come, one block is opened and the input encoded as it comes, up to the last 258
//    bytes (the longest match may reach that far ahead), which wait for more input or the end.
// Any conforming inflater reads the output.
#pragma once

#include "Codec/ByteSink.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel {

class DeflateEncoder {
public:
    // Where blocks end.
    enum class Cut {
        atWrites,   // after any write that leaves 65,536 or more bytes waiting
        asOneWrite, // as if the whole input came in one write (no syncFlush then)
    };

    // Writes into `out`, which must outlive the encoder. Writes nothing yet.
    explicit DeflateEncoder(ByteSink& out, Cut cut = Cut::atWrites);
    // Appends the stream straight to `out` (which must outlive the encoder), with no
    // copy in between: `out` may be larger than what is written while a block is
    // encoded, and holds exactly the bytes before it and the stream after each
    // write, flush and finish. Reserve room in `out` to spare it regrowing.
    explicit DeflateEncoder(Bytes& out, Cut cut = Cut::atWrites);

    // For an encoder that writes into an array: starts a new stream appended to `out` (the
    // same rule), with the same bytes as a new encoder's, keeping the memory of the last.
    // Throws std::logic_error for an encoder that writes to a sink.
    void restart(Bytes& out);

    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // Appends input; encodes a block once 65,536 or more bytes wait.
    void write(ByteView bytes);
    // Makes everything written so far decodable without ending the stream
    // (an empty stored block follows any waiting input). Throws std::logic_error for an
    // encoder that writes `asOneWrite`.
    void syncFlush();
    // Ends the stream with a final block and hands every byte to the sink.
    // The encoder is not used afterwards.
    void finish();

    // Errors of the sink pass through unchanged; the stream is then broken.

private:
    // A growable byte array that does not zero what it grows into.
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
        void reserve(std::size_t wanted);
    };

    // Encodes all waiting input; `window` is the history followed by that input:
    // `win_`, or the caller's bytes when a large first write needs no copy.
    void encodeBlock(bool final, ByteView window);
    void encodeBlock(bool final) { encodeBlock(final, ByteView(win_.data.get(), win_.size)); }
    // The three steps of a block: its header, its codes for the positions up to `stop`
    // (a match may run past it, up to the window's end, where the input known so far
    // ends), and its end.
    void openBlock(bool final);
    void encodeUpTo(std::int64_t stop, ByteView window);
    void closeBlock(ByteView window);
    void writeAsOne(ByteView bytes);
    void finishAsOne();
    void enterPositions(std::int64_t upTo, ByteView window);
    void reserveBlockOut(std::int64_t bytes);
    void rebaseChains(std::int64_t pos);
    void keepHistory(ByteView window, std::int64_t end);
    // Makes room for `wanted` output bytes in all (written ones included).
    void reserveOut(std::size_t wanted);
    std::uint8_t* outData() { return direct_ != nullptr ? direct_->data() : outBuf_.data.get(); }
    void putBits(std::uint64_t value, int count);
    void alignToByte();
    void drain();
    std::int64_t waiting() const { return base_ + std::int64_t(win_.size) - encoded_; }

    Cut cut_ = Cut::atWrites;
    // For `asOneWrite`: the one block is open and encoded as far as the input allows.
    bool open_ = false;
    // Exactly one of the two is set.
    ByteSink* sink_ = nullptr;
    Bytes* direct_ = nullptr;
    std::uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    // The output not yet drained to the sink; when writing straight into `direct_`,
    // only `outBuf_.size` is used, and counts the bytes written there.
    Buffer outBuf_;
    Buffer win_;
    std::int64_t base_ = 0;
    std::int64_t encoded_ = 0;
    std::int64_t hashed_ = 0;
    // `head_` holds stream positions minus `offset_`, plus 1 (0 for none); the
    // offset moves up every 32 KiB or so, so they fit 16 bits. `prev_` holds, for each position
    // modulo the window, the two previous entries of its chain, also modulo the window
    // (`chainEnd` for none, or a window or more back, where a search stops anyway): four
    // bytes a position, the chain walk stays in the cache, and it waits on one load for
    // every two candidates.
    std::int64_t offset_ = 0;
    std::unique_ptr<std::uint16_t[]> head_;
    std::unique_ptr<std::uint32_t[]> prev_;
};

} // namespace vantrel
