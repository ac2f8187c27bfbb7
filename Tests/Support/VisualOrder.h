// A text as the Unicode bidi algorithm (ICU's) lays it out on one line: the characters from the
// left edge to the right, bidi controls dropped. Right-to-left letters come out mirrored, so tests
// compare the positions of left-to-right pieces ("84 ms" whole, "09:07" left of "Office").
#pragma once

#include <string>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace vantrel::test {

inline std::string visualOrder(const std::string& text, bool rightToLeft) {
    const icu::UnicodeString logical = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, logical.getBuffer(), logical.length(), rightToLeft ? 1 : 0, nullptr, &status);
    icu::UnicodeString shown;
    const int32_t capacity = logical.length() + 1;
    const int32_t length =
        ubidi_writeReordered(bidi, shown.getBuffer(capacity), capacity, UBIDI_REMOVE_BIDI_CONTROLS, &status);
    shown.releaseBuffer(U_SUCCESS(status) ? length : 0);
    ubidi_close(bidi);
    std::string out;
    shown.toUTF8String(out);
    return U_SUCCESS(status) ? out : "(bidi failed: " + std::string(u_errorName(status)) + ")";
}

} // namespace vantrel::test
