// A second copy's record as the running copy reads it, on arbitrary bytes, and what the app then
// makes of its arguments (the launch flags, invitation links): a record is taken only when it
// keeps every rule, and one taken is exactly the record its arguments make again.
#include "Base/Utf8.h"
#include "FuzzCheck.h"
#include "Remote/RemoteWire.h"
#include "Shell/Launch.h"
#include "Shell/SingleCopy.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace vantrel;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view record(reinterpret_cast<const char*>(data), size);
    const auto args = SingleCopy::decode(record);
    if (!args)
        return 0;
    check(args->size() <= SingleCopy::maxArgs);
    for (const auto& arg : *args)
        check(isValidUtf8(arg) && arg.find('\0') == std::string::npos);
    const auto again = SingleCopy::encode(*args);
    check(again && *again == record);

    const Launch launch = Launch::parse(*args);
    for (const auto& link : launch.links) {
        check(!link.starts_with("--"));
        if (const auto invite = RemoteWire::parseInvite(link)) {
            check(RemoteWire::isPrinterId(invite->printerId));
            check(RemoteWire::parseInvite(invite->appLink()) == invite);
            check(RemoteWire::parseInvite(invite->webLink()) == invite);
        }
    }
    return 0;
}
