/*
 * Computes the keyed proofs for AUTH and firmware uploads; one overload fetches the configured key
 * and hands it to the other.
 */
#include "Vtl/VtlAuth.h"

#include "Base/Config.h"
#include "Codec/SHA256.h"

#include <algorithm>
#include <string>

namespace vantrel::VtlAuth {

Bytes proof(ByteView key, std::string_view domain, std::string_view a, std::string_view b) {
    std::string message;
    message.reserve(domain.size() + a.size() + 1 + b.size());
    // For printDomain, nonce "N" and serial "S" the message is "VANTREL-PRINT/2|N|S".
    message.append(domain).append(a).push_back('|');
    message.append(b);
    return SHA256::hmac(key, view(message));
}

Bytes proof(std::string_view domain, std::string_view a, std::string_view b) {
    Bytes key = Config::shared()->protocolKey();
    Bytes result = proof(key, domain, a, b);
    std::fill(key.begin(), key.end(), std::uint8_t(0));
    return result;
}

} // namespace vantrel::VtlAuth
