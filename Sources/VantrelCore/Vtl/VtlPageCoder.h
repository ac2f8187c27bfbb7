// Codes the one-bit lines of a page in the printer's line coding.
//
// Runs of up to 256 identical lines fold into one group: a repeat byte (lines - 1),
// in the V32 variant a reference byte, then the PWG run-length coding of the line.
// In the V32 variant a line is coded as its XOR with the line 32 rows above when
// that is strictly shorter (reference 32), otherwise as itself (reference 0).
//
// A coder serves one page at a time: started (when made, or again with `start`), fed
// exactly `rows` lines in order, finished once. Its memory, the coded page's included,
// serves page after page.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class VtlPageCoder {
public:
    // `bytesPerLine` is (widthPx + 7) / 8 and must not be negative.
    VtlPageCoder(int bytesPerLine, int rows, bool v32);

    // Starts a new page, keeping the memory of the last. Same arguments and errors as the
    // constructor.
    void start(int bytesPerLine, int rows, bool v32);

    // Takes `bytesPerLine` bytes from the caller's row buffer (not kept).
    // Throws VtlFormatError once `rows` lines have been written.
    void writeLine(const std::uint8_t* line);
    // The same for an array, of which the first `bytesPerLine` bytes are used;
    // throws VtlFormatError when it is shorter.
    void writeLine(ByteView line);
    // The coded page, kept by the coder until the next page starts. Throws VtlFormatError
    // when fewer than `rows` lines came.
    ByteView end();
    // The same, handed over (the coder then has to grow the next coded page anew).
    Bytes finish();
    // The page as far as it is coded: a run of equal lines is coded once the next line
    // differs, so the last lines written may not be in it yet. Valid until the next write.
    ByteView codedSoFar() const { return out_; }
    // The coded bytes that came since the last take(), valid until the next write; the coder
    // then forgets them, so a page whose bytes are taken as they come is never held whole
    // (end() then gives what came after the last take). Its length counts them all.
    ByteView take() {
        forgetTaken();
        forget_ = true;
        return out_;
    }
    // The length of the page as far as it is coded, taken bytes included.
    std::size_t codedLength() const { return taken_ + out_.size(); }

    // The most bytes a page can code to: a group header and the line's longest coding for
    // every line.
    static std::size_t maxCodedLength(int bytesPerLine, int rows, bool v32);

private:
    void flush();
    void forgetTaken();

    int bpl_ = 0;
    int rows_ = 0;
    bool v32_ = false;
    Bytes prev_;
    Bytes plain_;
    Bytes xorRuns_;
    Bytes diff_;
    Bytes hist_;
    bool useXor_ = false;
    std::uint8_t ref_ = 0;
    int encLen_ = 0;
    int pending_ = 0;
    int written_ = 0;
    int sameSince_ = 0; // the first row of the present run of equal lines
    Bytes out_;
    std::size_t taken_ = 0; // bytes handed out by take() and forgotten
    bool forget_ = false;   // out_ was taken: cleared before it grows
};

} // namespace vantrel
