#include "Base/Config.h"

#include "Base/Json.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vantrel {

namespace {

constexpr std::size_t keyBytes = 32;

std::mutex sharedLock;
std::shared_ptr<const Config> sharedConfig;

std::string configuredPath() {
    const char* env = std::getenv(Config::pathVariable);
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(Config::defaultPath);
}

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

} // namespace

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
    return config;
}

Bytes Config::protocolKey() const {
    if (!problem_.empty()) {
        throw ConfigError("the printer protocol key is not configured: " + problem_);
    }
    if (!protocolKey_) {
        throw ConfigError("the printer protocol key is not configured: " + origin_ + " has no protocolKey");
    }
    const std::string& text = *protocolKey_;
    std::optional<Bytes> key;
    if (text.size() == 2 * keyBytes && isLowerHex(text))
        key = fromHex(text);
    if (!key) {
        throw ConfigError("the printer protocol key in " + origin_ +
                          " is not 64 lower-case hexadecimal characters");
    }
    return std::move(*key);
}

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

} // namespace vantrel
