// One payload from a printer, read by every reader of the printer's answers and
// events. Nothing may crash, hang or leak; a payload too short for its fields
// may only fail with "VTL frame too short".
#include "Vtl/VtlAnswers.h"
#include "Vtl/VtlErrors.h"

#include <cstddef>
#include <cstdint>

using namespace vantrel;

namespace {

template <typename Read> void attempt(Read read) {
    try {
        read();
    } catch (const VtlFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView payload(data, size);
    attempt([&] { VtlAnswers::hello(payload); });
    for (VtlType type : {VtlType::jobOk, VtlType::jobWait, VtlType::jobNo})
        attempt([&] { VtlAnswers::grant(type, payload); });
    attempt([&] { VtlAnswers::refusal(payload); });
    attempt([&] { VtlAnswers::page(payload); });
    attempt([&] { VtlAnswers::cancelled(payload); });
    attempt([&] { VtlAnswers::event(payload); });
    attempt([&] { VtlAnswers::done(payload); });
    attempt([&] {
        const VtlDupEvent dup = VtlAnswers::dup(payload);
        if (dup.skipPages.size() > 255)
            __builtin_trap();
    });
    attempt([&] { VtlAnswers::setDone(payload); });
    attempt([&] { VtlAnswers::firmware(payload); });
    attempt([&] { VtlAnswers::invite(payload); });
    attempt([&] { VtlAnswers::rmDone(payload); });
    return 0;
}
