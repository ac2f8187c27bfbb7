// The proof that a client holds the printers' protocol key: HMAC-SHA256 under
// the key over a domain tag, the printer's HELLO nonce, "|" and the printer's serial.
// Two domains keep the session's AUTH proof apart from the firmware upload's.
#pragma once

#include "Base/Bytes.h"

#include <string_view>

namespace vantrel::VtlAuth {

inline constexpr std::string_view printDomain = "VANTREL-PRINT/2|";
inline constexpr std::string_view fwDomain = "VANTREL-FW/2|";

// HMAC-SHA256 under the configured protocol key over the UTF-8 bytes of
// domain + a + "|" + b (no prefixes, no terminator). `a` is the nonce text and
// `b` the serial as the printer sent them. Throws ConfigError when the key is
// not configured or malformed: no proof is ever made with any other key.
Bytes proof(std::string_view domain, std::string_view a, std::string_view b);

// The same with a given 32-byte key.
Bytes proof(ByteView key, std::string_view domain, std::string_view a, std::string_view b);

} // namespace vantrel::VtlAuth
