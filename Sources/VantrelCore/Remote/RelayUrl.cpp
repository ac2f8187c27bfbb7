/*
 * Cuts a URL into its parts by looking for one delimiter after another in a view of the text, and
 * puts the parts back together for requests and logs. parse() either returns a complete RelayUrl
 * or nothing, so a caller never sees half-read parts. The other methods only read the fields it
 * filled.
 */
#include "Remote/RelayUrl.h"

#include <arpa/inet.h>

namespace vantrel {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// No white space, no control characters, nothing outside ASCII's printable range.
bool plainText(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

bool hostChar(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

} // namespace

std::optional<RelayUrl> RelayUrl::parse(std::string_view text) {
    if (!plainText(text))
        return std::nullopt;
    RelayUrl url;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return std::nullopt;
    // A text without a scheme such as "host:443/x" gets through here with "host" as its scheme and
    // fails at the "//" test below.
    for (char c : text.substr(0, colon)) {
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
        url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);

    // The fragment goes first because it may contain '?', and the query next because it may
    // contain '/'. Only then does the first '/' mark the end of the authority.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));

    // The last '@' separates the host, so "u:p@q@h" gives user "u", password "p@q" and host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.hasUserInfo = true;
        std::string_view info = authority.substr(0, at);
        auto c = info.find(':');
        url.user = std::string(info.substr(0, c));
        if (c != std::string_view::npos)
            url.password = std::string(info.substr(c + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        in6_addr probe{};
        // The brackets must hold an address that inet_pton accepts, which also refuses empty
        // brackets.
        if (inet_pton(AF_INET6, url.host.c_str(), &probe) != 1)
            return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        auto c = authority.find(':');
        url.host = std::string(authority.substr(0, c));
        for (char ch : url.host) {
            if (!hostChar(ch))
                return std::nullopt;
        }
        if (c != std::string_view::npos)
            portText = authority.substr(c + 1);
    }
    // A colon with nothing after it counts as no port.
    if (!portText.empty()) {
        // Five digits at most keep the sum below within an int: "99999" is still added up and then
        // refused as above 65535, while "00443" gives 443.
        if (portText.size() > 5)
            return std::nullopt;
        int port = 0;
        for (char ch : portText) {
            if (!isDigit(ch))
                return std::nullopt;
            port = port * 10 + (ch - '0');
        }
        if (port > 65535)
            return std::nullopt;
        url.port = port;
    }
    return url;
}

std::string RelayUrl::hostForUrl() const {
    // Only an IPv6 address can contain a colon here, since parse() refuses one in a name.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool RelayUrl::hostIsIpLiteral() const {
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::string RelayUrl::target() const {
    std::string t = path.empty() ? "/" : path;
    if (query)
        t += "?" + *query;
    return t;
}

std::string urlForLog(std::string_view url) {
    // Without either mark find_first_of gives npos, and substr then returns the whole text.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

} // namespace vantrel
