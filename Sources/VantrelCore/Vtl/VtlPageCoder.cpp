/*
 * Turns the lines of one page into groups of equal lines. writeLine compares each line with the
 * one before: a repeat only raises pending_, while a new line flushes the waiting group to out_
 * and is coded at once into a scratch buffer. The group's bytes therefore trail the lines written
 * until the next change, a full group or end(). Calls go start, writeLine once per row, then end
 * or finish, with take allowed in between to drain out_.
 */
#include "Vtl/VtlPageCoder.h"

#include "Codec/PwgLineEncoder.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {
// The repeat byte holds lines - 1, so 256 lines are stored as 255, the most a byte can say.
constexpr int maxGroup = 256;
constexpr int span = VtlProtocol::v32Span;
} // namespace

VtlPageCoder::VtlPageCoder(int bytesPerLine, int rows, bool v32) {
    start(bytesPerLine, rows, v32);
}

std::size_t VtlPageCoder::maxCodedLength(int bytesPerLine, int rows, bool v32) {
    if (bytesPerLine < 0 || rows < 0)
        return 0;
    const std::size_t header = v32 ? 2 : 1;
    // Assumes no folding at all. The XOR coding needs no larger bound, because it is used only
    // when shorter than the plain one.
    return std::size_t(rows) * (header + std::size_t(PwgLineEncoder::maxEncodedLength(bytesPerLine)));
}

void VtlPageCoder::start(int bytesPerLine, int rows, bool v32) {
    // Checked before any field changes, so a refused start leaves the current page intact.
    if (bytesPerLine < 0)
        throw VtlFormatError("bytes per line must not be negative");
    bpl_ = bytesPerLine;
    rows_ = rows;
    v32_ = v32;
    useXor_ = false;
    ref_ = 0;
    encLen_ = 0;
    pending_ = 0;
    written_ = 0;
    sameSince_ = 0;
    taken_ = 0;
    forget_ = false;
    const auto bpl = std::size_t(bpl_);
    const auto coded = std::size_t(PwgLineEncoder::maxEncodedLength(bpl_));
    prev_.assign(bpl, 0);
    plain_.resize(coded);
    if (v32_) {
        xorRuns_.resize(coded);
        diff_.resize(bpl);
        hist_.assign(bpl * span, 0);
    }
    // Room for the worst case at once, so the page never regrows while it is coded;
    // reserving touches no memory.
    out_.clear();
    out_.reserve(maxCodedLength(bpl_, rows_, v32_));
}

void VtlPageCoder::writeLine(ByteView line) {
    if (line.size() < std::size_t(bpl_)) {
        throw VtlFormatError("line must be " + std::to_string(bpl_) + " bytes");
    }
    writeLine(line.data());
}

void VtlPageCoder::writeLine(const std::uint8_t* line) {
    if (written_ >= rows_)
        throw VtlFormatError("more lines than the page declared");
    const auto bpl = std::size_t(bpl_);

    // Without the pending_ test a blank first line would match the zeroed prev_ and never be
    // coded.
    const bool same = pending_ > 0 && (bpl == 0 || std::memcmp(line, prev_.data(), bpl) == 0);
    // Not moved when a full group splits, so the run goes on. For a run from row 100, rows 100 to
    // 131 fill all 32 history slots and later rows need no copy.
    if (!same)
        sameSince_ = written_;
    if (!same || pending_ == maxGroup) {
        // Must come before the new line is coded, since flush reads the old encLen_, ref_ and
        // buffers. For 300 equal lines, groups of 256 and 44 result.
        flush();
        if (bpl > 0)
            std::memcpy(prev_.data(), line, bpl);
        encLen_ = PwgLineEncoder::encode(line, bpl_, plain_.data());
        useXor_ = false;
        ref_ = 0;
        if (v32_ && written_ >= span) {
            // Read before this line is stored below: at row 40, slot 8 still has the content of
            // row 8.
            const std::uint8_t* above = hist_.data() + std::size_t(written_ % span) * bpl;
            for (std::size_t i = 0; i < bpl; ++i)
                diff_[i] = line[i] ^ above[i];
            // Only a shorter coding is taken: the coding of the difference stops at this one's length.
            const int xorLen = PwgLineEncoder::encodeBelow(diff_.data(), bpl_, xorRuns_.data(), encLen_);
            if (xorLen < encLen_) {
                useXor_ = true;
                ref_ = std::uint8_t(span);
                encLen_ = xorLen;
            }
        }
        pending_ = 1;
    } else {
        ++pending_;
    }
    // The history slot holds the line `span` rows above; when that row is in the present run
    // of equal lines (a white margin, say), the slot holds this line already.
    if (v32_ && bpl > 0 && written_ - sameSince_ < span)
        std::memcpy(hist_.data() + std::size_t(written_ % span) * bpl, line, bpl);
    ++written_;
}

void VtlPageCoder::forgetTaken() {
    if (!forget_)
        return;
    // Clearing waits until here because the view from take() points into out_.
    taken_ += out_.size();
    out_.clear();
    forget_ = false;
}

void VtlPageCoder::flush() {
    if (pending_ == 0)
        return;
    forgetTaken();
    out_.push_back(std::uint8_t(pending_ - 1));
    if (v32_)
        out_.push_back(ref_);
    // Both buffers have worst-case size; only the first encLen_ bytes belong to this line.
    const Bytes& coded = useXor_ ? xorRuns_ : plain_;
    out_.insert(out_.end(), coded.begin(), coded.begin() + encLen_);
    pending_ = 0;
}

ByteView VtlPageCoder::end() {
    if (written_ != rows_) {
        throw VtlFormatError("page declared " + std::to_string(rows_) + " rows, got " +
                             std::to_string(written_));
    }
    // flush returns early when nothing is pending, which would leave bytes already taken in the
    // result.
    forgetTaken();
    flush();
    return out_;
}

Bytes VtlPageCoder::finish() {
    end();
    return std::move(out_);
}

} // namespace vantrel
