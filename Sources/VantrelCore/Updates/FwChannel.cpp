/*
 * Maps a firmware channel to its names and download addresses, and a printer's version to its
 * channel. The addresses build on one another, from the configured host to the release folder, the
 * manifest and its signature, so a change to an earlier step moves all later ones.
 */
#include "Updates/FwChannel.h"

#include "Base/Config.h"
#include "Updates/FwVersion.h"

namespace vantrel::FwChannels {

std::string_view rawValue(FwChannel channel) {
    return channel == FwChannel::wifi8M ? "wifi8M" : "wifi4M";
}

std::optional<FwChannel> fromRaw(std::string_view text) {
    if (text == "wifi4M")
        return FwChannel::wifi4M;
    if (text == "wifi8M")
        return FwChannel::wifi8M;
    return std::nullopt;
}

std::string_view product(FwChannel channel) {
    return channel == FwChannel::wifi8M ? "VANTREL-8M" : "VANTREL";
}

std::string_view folder(FwChannel channel) {
    return channel == FwChannel::wifi8M ? "vantrel/firmware-8m" : "vantrel/firmware";
}

std::string downloadBase() {
    return "https://" + Config::shared()->downloadHost() + "/";
}

std::string releases(FwChannel channel) {
    return downloadBase() + std::string(folder(channel)) + "/";
}

std::string manifestUrl(FwChannel channel) {
    return releases(channel) + "latest/manifest.json";
}

std::string sigUrl(FwChannel channel) {
    return manifestUrl(channel) + ".sig";
}

FwChannel forVersion(std::string_view version) {
    const auto parts = FwVersion::parse(version);
    // Compares the major as a number: "2.9.9" gives wifi4M, while "3.0.0" and "10.0.0" give
    // wifi8M.
    return parts && (*parts)[0] >= wifi8MMajor ? FwChannel::wifi8M : FwChannel::wifi4M;
}

} // namespace vantrel::FwChannels
