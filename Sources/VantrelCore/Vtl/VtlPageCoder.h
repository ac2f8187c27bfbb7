// Codes the one-bit lines of a page in the printer's line coding.
//
// Runs of up to 256 identical lines fold into one group: a repeat byte (lines - 1),
// in the V32 variant a reference byte, then the PWG run-length coding of the line.
// In the V32 variant a line is coded as its XOR with the line 32 rows above when
// that is strictly shorter (reference 32), otherwise as itself (reference 0).
//
// A coder serves one page: made, fed exactly `rows` lines in order, finished once.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class VtlPageCoder {
public:
    // `bytesPerLine` is (widthPx + 7) / 8 and must not be negative.
    VtlPageCoder(int bytesPerLine, int rows, bool v32);

    // Takes `bytesPerLine` bytes from the caller's row buffer (not kept).
    // Throws VtlFormatError once `rows` lines have been written.
    void writeLine(const std::uint8_t* line);
    // The same for an array, of which the first `bytesPerLine` bytes are used;
    // throws VtlFormatError when it is shorter.
    void writeLine(ByteView line);
    // The coded page. Throws VtlFormatError when fewer than `rows` lines came.
    Bytes finish();

private:
    void flush();

    int bpl_;
    int rows_;
    bool v32_;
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
    Bytes out_;
};

} // namespace vantrel
