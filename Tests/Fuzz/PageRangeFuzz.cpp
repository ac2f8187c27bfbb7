// The page-range reader on arbitrary text: the first two bytes give the page count
// (0 ... 4095, enough for every path), the rest is the typed text. A valid answer is ascending, without
// repeats, inside the document, and reads back unchanged from its own written form.
#include "FuzzCheck.h"
#include "Raster/PageChoice.h"
#include "Raster/PageRange.h"

#include <cstdint>
#include <limits>
#include <string_view>

using namespace vantrel;

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::int64_t count = (data[0] << 8 | data[1]) & 0xFFF;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto pages = PageRange::parse(text, count);
    if (pages) {
        check(count >= 1 && !pages->empty());
        for (std::size_t i = 0; i < pages->size(); ++i) {
            check((*pages)[i] >= 0 && (*pages)[i] < count);
            check(i == 0 || (*pages)[i] > (*pages)[i - 1]);
        }
        const std::string written = PageRange::format(*pages, std::numeric_limits<std::int64_t>::max());
        check(PageRange::parse(written, count) == pages);
    }
    if (count >= 1) {
        PageChoice choice(count, text, PageParity::all);
        check(choice.rangeValid() == (pages.has_value() || PageRange::trimmed(text).empty()));
        check(!pages || choice.pages() == *pages);
        (void)PageRange::format(choice.pages());
    }
    return 0;
}
