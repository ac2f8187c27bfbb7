/*
 * Turns a JSON file into a Config and keeps one shared copy for the process. Loading does not fail
 * outright: fromText stores the text fields as they are, parses the development values at once,
 * and notes what went wrong in `problem_` or `malformed_`. The accessors judge the values later,
 * each in its own way: the protocol key throws, the release key becomes nothing, host names fall
 * back to a default, and development values throw only when present but malformed.
 */
#include "Base/Config.h"

#include "Base/Json.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vantrel {

namespace {

constexpr std::size_t keyBytes = 32;

// Guards `sharedConfig` only; the file is read without holding it.
std::mutex sharedLock;
std::shared_ptr<const Config> sharedConfig;

// An empty variable counts as unset and gives the default path.
std::string configuredPath() {
    const char* env = std::getenv(Config::pathVariable);
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(Config::defaultPath);
}

// A value of another type is treated as absent, so a number under "relayHost" leads to the default
// host.
std::optional<std::string> textField(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A host name or address with an optional port: letters, digits, ".", "-", ":" and
// the brackets of an IPv6 literal, nothing that could change a URL's meaning.
std::string hostOr(const std::optional<std::string>& value, const char* fallback) {
    if (!value || value->empty() || value->size() > 253)
        return fallback;
    for (char c : *value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return fallback;
    }
    return *value;
}

// A port: a JSON whole number (never a boolean, a text or a fraction) from 1 to 65535.
std::optional<int> portOf(const Json& value) {
    if (!value.is_number_integer())
        return std::nullopt;
    // An unsigned value beyond the signed 64-bit range turns negative here, and the lower bound
    // then refuses it.
    const auto port = value.get<std::int64_t>();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

// A decimal number of at most `digits` digits, nothing else.
std::optional<int> decimal(std::string_view text, std::size_t digits) {
    // The length limit also keeps `value` far from overflow; the callers pass 3 and 2. Leading
    // zeros are accepted, so "007" reads as 7.
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "a.b.c.d/n" inside 127.0.0.0/8: four decimal numbers up to 255, the first 127, n from 8 to 32.
std::optional<Config::Subnet> loopbackSubnetOf(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    Config::Subnet subnet;
    std::string_view address = std::string_view(text).substr(0, slash);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto dot = i < 3 ? address.find('.') : address.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto part = decimal(address.substr(0, dot), 3);
        if (!part || *part > 255)
            return std::nullopt;
        subnet.address[i] = static_cast<std::uint8_t>(*part);
        // For the last part dot + 1 is one past the size, and remove_prefix must not go beyond the
        // end, hence the min.
        address.remove_prefix(std::min(dot + 1, address.size())); // the last part holds no dot
    }
    const auto prefix = decimal(std::string_view(text).substr(slash + 1), 2);
    if (subnet.address[0] != 127 || !prefix || *prefix < 8 || *prefix > 32)
        return std::nullopt;
    subnet.prefix = *prefix;
    return subnet;
}

} // namespace

// Looks under the lock, loads without it, then looks again. Two threads may both read the file on
// first use, but the second finds the slot filled and drops its own copy, so both return the same
// object.
std::shared_ptr<const Config> Config::shared() {
    {
        std::lock_guard lock(sharedLock);
        if (sharedConfig)
            return sharedConfig;
    }
    auto fresh = std::make_shared<const Config>(load(configuredPath()));
    std::lock_guard lock(sharedLock);
    if (!sharedConfig)
        sharedConfig = std::move(fresh);
    return sharedConfig;
}

// Swaps the pointer and leaves the old object untouched: a caller that still holds an earlier
// result of shared() goes on reading the old values until it asks again.
void Config::reload() {
    auto fresh = std::make_shared<const Config>(load(configuredPath()));
    std::lock_guard lock(sharedLock);
    sharedConfig = std::move(fresh);
}

Config Config::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Config config;
        config.origin_ = path;
        config.problem_ = path + " could not be read";
        return config;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return fromText(text.str(), path);
}

// With `problem_` set, every optional field stays empty and `malformed_` too, so accessors that do
// not look at `problem_` act as if the keys were absent.
Config Config::fromText(std::string_view text, std::string origin) {
    Config config;
    config.origin_ = std::move(origin);
    auto json = tryParseJson(text);
    if (!json || !json->is_object()) {
        config.problem_ = config.origin_ + " is not a JSON object";
        return config;
    }
    config.protocolKey_ = textField(*json, "protocolKey");
    config.releasePublicKey_ = textField(*json, "releasePublicKey");
    config.relayHost_ = textField(*json, "relayHost");
    config.downloadHost_ = textField(*json, "downloadHost");
    config.inviteHost_ = textField(*json, "inviteHost");
    // The development values are read here; a malformed one is named when it is asked for.
    auto take = [&](const char* key, auto parse, auto& into) {
        auto it = json->find(key);
        if (it == json->end())
            return;
        // A key that is present with an unusable value, null included, is recorded by name, while
        // an absent key returned above without a trace. checkWellFormed depends on this
        // difference.
        if (auto parsed = parse(*it))
            into = std::move(*parsed);
        else
            config.malformed_.emplace_back(key);
    };
    take("printerPort", portOf, config.printerPort_);
    take("probePort", portOf, config.probePort_);
    take("sweep", loopbackSubnetOf, config.sweep_);
    return config;
}

// The checks run from the widest cause to the narrowest: no usable file, no such key, wrong form.
// The texts carry the file's name and the expected form but not the configured value.
Bytes Config::protocolKey() const {
    if (!problem_.empty()) {
        throw ConfigError("the printer protocol key is not configured: " + problem_);
    }
    if (!protocolKey_) {
        throw ConfigError("the printer protocol key is not configured: " + origin_ + " has no protocolKey");
    }
    const std::string& text = *protocolKey_;
    std::optional<Bytes> key;
    // The lower-case test is needed because fromHex would accept upper case too.
    if (text.size() == 2 * keyBytes && isLowerHex(text))
        key = fromHex(text);
    if (!key) {
        throw ConfigError("the printer protocol key in " + origin_ +
                          " is not 64 lower-case hexadecimal characters");
    }
    return std::move(*key);
}

// Either case is accepted here, and an unreadable file gives nothing as well, without a
// ConfigError.
std::optional<Bytes> Config::releasePublicKey() const {
    if (!releasePublicKey_ || releasePublicKey_->size() != 2 * keyBytes)
        return std::nullopt;
    return fromHex(*releasePublicKey_);
}

std::string Config::relayHost() const {
    return hostOr(relayHost_, "relay.kelvantrel.com");
}

std::string Config::downloadHost() const {
    return hostOr(downloadHost_, "download.kelvantrel.com");
}

std::string Config::inviteHost() const {
    return hostOr(inviteHost_, "go.kelvantrel.com");
}

// Run before a development value is returned, so that an empty result means the key was absent and
// not that its value was dropped.
void Config::checkWellFormed(const char* key) const {
    for (const auto& name : malformed_) {
        if (name == key) {
            throw ConfigError(std::string("the development value \"") + key + "\" in " + origin_ +
                              " is malformed");
        }
    }
}

std::optional<int> Config::printerPort() const {
    checkWellFormed("printerPort");
    return printerPort_;
}

std::optional<int> Config::probePort() const {
    checkWellFormed("probePort");
    return probePort_;
}

std::optional<Config::Subnet> Config::sweep() const {
    checkWellFormed("sweep");
    return sweep_;
}

} // namespace vantrel
