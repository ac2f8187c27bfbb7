// The two firmware release channels on the download service, and which printer
// belongs to which: printers whose firmware major number is 3 or more take the
// 8 MB boards' releases.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class FwChannel { wifi4M, wifi8M };

namespace FwChannels {

inline constexpr std::array<FwChannel, 2> all{FwChannel::wifi4M, FwChannel::wifi8M};
inline constexpr int wifi8MMajor = 3;

// "wifi4M", "wifi8M", and back (case-sensitive).
std::string_view rawValue(FwChannel channel);
std::optional<FwChannel> fromRaw(std::string_view text);
// "VANTREL", "VANTREL-8M": what the channel's manifests name as their product.
std::string_view product(FwChannel channel);
// "vantrel/firmware", "vantrel/firmware-8m".
std::string_view folder(FwChannel channel);

// "https://" + the configured download host + "/".
std::string downloadBase();
// downloadBase() + folder + "/".
std::string releases(FwChannel channel);
// releases + "latest/manifest.json", and its detached signature (+ ".sig").
std::string manifestUrl(FwChannel channel);
std::string sigUrl(FwChannel channel);

// The channel of a printer running `version`; wifi4M for anything that is no version.
FwChannel forVersion(std::string_view version);

} // namespace FwChannels

} // namespace vantrel
