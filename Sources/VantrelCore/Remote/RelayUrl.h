// The parts of an absolute URL of the relay service ("https://host:port/path?query"),
// read strictly: a scheme, "//", an optional user and password, a host (a name or a
// bracketed IPv6 address), an optional port 0-65535, then path, query and fragment
// without white space or control characters. Anything else is no URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct RelayUrl {
    std::string scheme; // lower case
    std::string user;
    std::string password;
    bool hasUserInfo = false;
    std::string host; // without the brackets of an IPv6 address
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<RelayUrl> parse(std::string_view text);

    // "host" or "[v6]", as it goes into a Host header or a URL.
    std::string hostForUrl() const;
    bool hostIsIpLiteral() const;
    int portOr(int fallback) const { return port.value_or(fallback); }
    // Path ("/" when empty) with "?query" when there is one.
    std::string target() const;
};

// The text of a URL as it may appear in logs and error texts: without its query
// and fragment, which can carry secrets (the admission ticket).
std::string urlForLog(std::string_view url);

} // namespace vantrel
