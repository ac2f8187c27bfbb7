// The history file's line reader and the lenient document and option readers:
// never a crash; every record read writes a line that reads back to the same
// line; documents and options keep their limits.
#include "Jobs/JobDoc.h"
#include "Jobs/JobStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantrel;

namespace {

void readLine(std::string_view text) {
    auto json = tryParseJson(text);
    if (!json || !json->is_object())
        return;
    if (auto job = JobStore::fromJson(*json)) {
        auto line = JobStore::line(*job);
        auto again = JobStore::fromJson(Json::parse(line));
        if (line != "{}" && (!again || JobStore::line(*again) != line))
            std::abort();
    }
    if (auto doc = JobDoc::fromJson(*json)) {
        if (doc->copies < 1 || doc->copies > 999)
            std::abort();
        if (doc->options && !(*doc->options == doc->options->normal()))
            std::abort();
    }
    if (auto options = JobPrintOptions::fromJson(&*json)) {
        if (options->darkness < -5 || options->darkness > 5 || options->fullBleedMarginMm < 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        readLine(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
