// The texts of the QR codes in a picture, as read back (zbar's bytes, kept when UTF-8), on
// arbitrary bytes split at NUL into several codes: what the join sheet picks of them is an
// invitation when any code is one, and an invitation keeps its invariants and reads again from
// its own links. A link broken over lines or with blanks around it is still the same invitation.
#include "Base/Utf8.h"
#include "FuzzCheck.h"
#include "Remote/RemoteWire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vantrel;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> codes;
    while (!rest.empty() && codes.size() < 8) {
        const auto end = rest.find('\0');
        const std::string_view code = rest.substr(0, end);
        if (isValidUtf8(code)) // as the reader keeps them
            codes.emplace_back(code);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    for (const auto& code : codes) {
        const auto scan = RemoteWire::classify(code);
        const auto invite = RemoteWire::parseInvite(code);
        check(invite.has_value() == (scan == RemoteWire::Scan::invite));
        if (!invite)
            continue;
        check(RemoteWire::isPrinterId(invite->printerId));
        check(invite->printerKey.size() == 32 && invite->code.size() == 16);
        check(RemoteWire::parseInvite(invite->appLink()) == invite);
        check(RemoteWire::parseInvite(invite->webLink()) == invite);
        check(RemoteWire::parseInvite(" \n" + code + "\r\n") == invite);
        const std::string link = invite->webLink();
        check(RemoteWire::parseInvite(link.substr(0, link.size() / 2) + "\n" +
                                      link.substr(link.size() / 2)) == invite);
    }
    return 0;
}
