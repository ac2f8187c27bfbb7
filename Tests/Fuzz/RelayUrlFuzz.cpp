// A relay URL as text (door lists, configuration, links). A URL that parses must
// write out and parse again into the same parts; nothing may crash, hang or leak.
#include "Remote/RelayUrl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vantrel;

namespace {

std::string written(const RelayUrl& url) {
    std::string text = url.scheme + "://";
    if (url.hasUserInfo)
        text += url.user + ":" + url.password + "@";
    text += url.hostForUrl();
    if (url.port)
        text += ":" + std::to_string(*url.port);
    text += url.path;
    if (url.query)
        text += "?" + *url.query;
    if (url.fragment)
        text += "#" + *url.fragment;
    return text;
}

bool same(const RelayUrl& a, const RelayUrl& b) {
    return a.scheme == b.scheme && a.user == b.user && a.password == b.password &&
           a.hasUserInfo == b.hasUserInfo && a.host == b.host && a.port == b.port && a.path == b.path &&
           a.query == b.query && a.fragment == b.fragment;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    urlForLog(text);
    const std::optional<RelayUrl> url = RelayUrl::parse(text);
    if (!url)
        return 0;
    url->target();
    url->hostIsIpLiteral();
    if (url->port && (*url->port < 0 || *url->port > 65535))
        __builtin_trap();
    const std::optional<RelayUrl> again = RelayUrl::parse(written(*url));
    if (!again || !same(*url, *again))
        __builtin_trap();
    return 0;
}
