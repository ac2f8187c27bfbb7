// Test helpers of the firmware tests: an Ed25519 key pair of the test's own and
// manifests written as the download service serves them.
#pragma once

#include "Base/Bytes.h"
#include "Codec/SHA256.h"
#include "Support/ReleaseKeys.h"
#include "Updates/FwChannel.h"

#include <cstdint>
#include <sodium.h>
#include <stdexcept>
#include <string>

namespace vantrel::test {

// A manifest of `image` for `version` on `channel`.
inline std::string manifestJson(FwChannel channel, const std::string& version, const std::string& file,
                                ByteView image, const std::string& extra = "") {
    return R"({"product": ")" + std::string(FwChannels::product(channel)) + R"(", "version": ")" + version +
           R"(", "file": ")" + file + R"(", "sha256": ")" + toHex(SHA256::hash(image)) + R"(", "size": )" +
           std::to_string(image.size()) + extra + "}";
}

// A deterministic image of `size` bytes.
inline Bytes imageOf(std::size_t size, std::uint8_t seed = 7) {
    Bytes image(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

} // namespace vantrel::test
