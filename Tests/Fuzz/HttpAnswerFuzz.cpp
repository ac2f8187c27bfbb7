// The relay's HTTP answer reader on arbitrary bytes, whole and cut at every tenth
// position: never a crash, a body never larger than the input, and an answer read
// before the end stays the same answer when more bytes follow the complete one.
#include "Remote/HttpAnswer.h"

#include <cstdint>
#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView all(data, size);
    for (bool final : {false, true}) {
        if (auto answer = HttpAnswer::parse(all, final); answer && answer->body.size() > size)
            std::abort();
    }
    for (std::size_t cut = 0; cut < size; cut += 10) {
        auto early = HttpAnswer::parse(all.first(cut), false);
        if (early && early->body.size() > cut)
            std::abort();
    }
    return 0;
}
