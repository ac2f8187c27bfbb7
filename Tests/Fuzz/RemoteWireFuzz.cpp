// The readers of scanned or pasted invitations and of the printer's welcome on
// arbitrary bytes: never a crash, and whatever they accept keeps its invariants.
#include "Base/Utf8.h"
#include "FuzzCheck.h"
#include "Remote/RemoteWire.h"

#include <cstdint>

using namespace vantrel;

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto invite = RemoteWire::parseInvite(text)) {
        check(RemoteWire::isPrinterId(invite->printerId));
        check(invite->printerKey.size() == 32 && invite->code.size() == 16);
        check(RemoteWire::parseInvite(invite->fragment()) == invite);
        check(RemoteWire::classify(text) == RemoteWire::Scan::invite);
    } else {
        check(RemoteWire::classify(text) != RemoteWire::Scan::invite);
    }
    if (auto bytes = RemoteWire::fromB64Url(text))
        check(RemoteWire::b64Url(*bytes).size() == text.size());
    if (auto welcome = RemoteWire::parseWelcome(ByteView(data, size))) {
        check(welcome->until >= 0 && welcome->until <= 0xFFFFFFFFLL);
        check(isValidUtf8(welcome->printerName) && isValidUtf8(welcome->serial));
    }
    return 0;
}
