/*
 * Obtains a signed list of relay doors and puts the doors in the order to try them. `current`
 * serves the list it holds until that runs out, then fetches and verifies a new one, with the held
 * list, the cache file and the built-in door as fallbacks. `inOrder` ranks a list by parallel
 * health probes and reuses the result until it is too old, the list changes or `failed` is called.
 * `gate_` guards the list and fetch state; the ranking has its own lock in a shared object that
 * background threads can keep alive.
 */
#include "Remote/RelayDoors.h"

#include "Base/AtomicFile.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Utf8.h"
#include "Codec/ReleaseSignature.h"
#include "Remote/RelayUrl.h"
#include "Remote/RemoteWire.h"
#include "Runtime/Clock.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>

namespace vantrel {

namespace {

constexpr std::int64_t hourMs = 3'600'000;

std::optional<Bytes> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::filesystem::path sigPath(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    p += ".sig";
    return p;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string logEntry(const RelayDoors::Door& door, const RemoteHealth::Server& s) {
    std::string entry = Log::escaped(door.host) + " ";
    if (!s.ok)
        return entry + "no answer";
    entry += std::to_string(s.ms ? static_cast<long long>(std::round(*s.ms)) : 0LL) + " ms";
    if (!s.colo.empty())
        entry += " " + Log::escaped(s.colo);
    if (s.paused)
        entry += " paused";
    return entry;
}

// The probes of one measurement, shared with probe threads that may outlive it.
struct Probes {
    std::mutex lock;
    std::vector<std::optional<RemoteHealth::Server>> cells;
    std::size_t left = 0;
    std::stop_source allDone;
};

using HealthProbe = std::function<RemoteHealth::Server(const std::string& url)>;

std::vector<std::pair<RelayDoors::Door, RemoteHealth::Server>>
measureWith(const HealthProbe& health, std::int64_t timeoutMs, const std::vector<RelayDoors::Door>& doors) {
    auto probes = std::make_shared<Probes>();
    probes->cells.resize(doors.size());
    probes->left = doors.size();
    for (std::size_t i = 0; i < doors.size(); ++i) {
        std::thread([probes, i, health, url = RelayDoors::healthUri(doors[i])] {
            RemoteHealth::Server result;
            // An exception leaving a thread function would end the process, so a probe that throws
            // counts as down.
            try {
                result = health(url);
            } catch (...) {
                result = RemoteHealth::down;
            }
            std::lock_guard guard(probes->lock);
            probes->cells[i] = result;
            // The last probe ends the wait early; if that happens before the wait begins, the
            // token is already stopped.
            if (--probes->left == 0)
                probes->allDone.request_stop();
        }).detach();
    }
    // With no doors no thread would request the stop, and the wait would use up the whole timeout.
    if (!doors.empty()) {
        auto clock = Clock::current();
        clock->waitUntil(saturatingAdd(clock->monotonicMs(), timeoutMs), probes->allDone.get_token());
    }
    std::vector<std::pair<RelayDoors::Door, RemoteHealth::Server>> out;
    std::string line = "remote: doors - ";
    {
        // Late probes may still be writing, so the lock is needed here. With a limit of 3000 ms, a
        // door answering after 3500 ms is listed as down.
        std::lock_guard guard(probes->lock);
        for (std::size_t i = 0; i < doors.size(); ++i) {
            out.emplace_back(doors[i], probes->cells[i].value_or(RemoteHealth::down));
            line += (i == 0 ? "" : ", ") + logEntry(out.back().first, out.back().second);
        }
    }
    Log::info(line);
    return out;
}

} // namespace

struct RelayDoors::Ranking {
    std::mutex lock;
    std::optional<DoorList> rankedOf;
    std::vector<Door> ranked;
    std::optional<std::int64_t> rankedAt; // none: the distant past
    bool measuring = false;

    // The ranking must belong to an equal list and be younger than `everyS`: with 300, an age of
    // 299,999 ms is good and 300,000 ms is not.
    bool good(const DoorList& list, std::int64_t now, double everyS) const {
        return rankedOf == list && rankedAt && double(now - *rankedAt) < everyS * 1000;
    }
};

RelayDoors::Settings RelayDoors::defaults() {
    auto config = Config::shared();
    Settings s;
    s.listUrl = "https://" + config->downloadHost() + "/relay/doors.json";
    s.builtIn = "wss://" + config->relayHost() + "/v1";
    s.fetch = [](const std::string& url) { return KelNet::get(url, 10).body; };
    s.health = [](const std::string& url) { return RemoteHealth::server(url); };
    s.publicKey = [] { return ReleaseSignature::publicKey(); };
    return s;
}

RelayDoors::RelayDoors(Settings settings)
    : settings_(std::move(settings)), ranking_(std::make_shared<Ranking>()) {}

RelayDoors::~RelayDoors() = default;

RelayDoors& RelayDoors::shared() {
    static RelayDoors doors;
    return doors;
}

// One caller fetches at a time, without holding `gate_` during the transfer. Others get the held
// list at once, even an outdated one, and wait just when there is none; a woken caller goes
// through the loop again and normally finds the new list.
RelayDoors::DoorList RelayDoors::current() {
    auto clock = Clock::current();
    std::unique_lock guard(gate_);
    while (true) {
        if (list_ && next_ && clock->wallMs() < *next_)
            return *list_;
        if (!fetching_)
            break;
        if (list_)
            return *list_; // one fetch is under way: the held list serves meanwhile
        fetched_.wait(guard);
    }
    fetching_ = true;
    const bool holding = list_.has_value();
    const auto cacheFile = settings_.cacheFile;
    guard.unlock();

    std::optional<DoorList> fresh, cached;
    try {
        Bytes list = settings_.fetch(settings_.listUrl);
        Bytes signature = settings_.fetch(settings_.listUrl + ".sig");
        // The signature covers the raw bytes, so it is checked before they are parsed. `fresh` is
        // set before `keepIn`, so a cache write that throws does not lose the list.
        if (verify(list, signature, settings_.publicKey()))
            fresh = parse(list);
        if (fresh)
            keepIn(cacheFile, list, signature);
    } catch (...) {
        // Any failure of the fetch falls back below; none reaches the caller.
    }
    // The cache is read just when no list was held at the start, and its signature is checked
    // again as for a download.
    if (!fresh && !holding && cacheFile) {
        auto list = readFile(*cacheFile);
        auto signature = readFile(sigPath(*cacheFile));
        if (list && signature && verify(*list, *signature, settings_.publicKey()))
            cached = parse(*list);
    }

    guard.lock();
    fetching_ = false;
    const std::int64_t now = clock->wallMs();
    if (fresh) {
        list_ = std::move(fresh);
        // A `ttlHours` of 24 sets the next fetch 86,400,000 ms ahead. After a failure the next try
        // is one hour away, and a held list stays in use.
        next_ = now + list_->ttlHours * hourMs;
    } else {
        next_ = now + hourMs;
        if (!list_)
            list_ = cached ? std::move(cached) : defaultList();
    }
    DoorList result = *list_;
    guard.unlock();
    fetched_.notify_all();
    return result;
}

void RelayDoors::reset() {
    std::lock_guard guard(gate_);
    list_.reset();
    next_.reset();
}

RelayDoors::DoorList RelayDoors::defaultList() const {
    auto builtIn = door(settings_.builtIn, 1, "*");
    if (!builtIn)
        builtIn = Door{Config::shared()->relayHost(), std::nullopt, "/v1", 1, "*"};
    return {{*builtIn}, 24};
}

void RelayDoors::setCacheFile(std::optional<std::filesystem::path> file) {
    std::lock_guard guard(gate_);
    settings_.cacheFile = std::move(file);
}

void RelayDoors::keep(ByteView list, ByteView signature) const {
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard guard(gate_);
        file = settings_.cacheFile;
    }
    keepIn(file, list, signature);
}

void RelayDoors::keepIn(const std::optional<std::filesystem::path>& file, ByteView list, ByteView signature) {
    if (!file)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(file->parent_path(), ignored);
    // The list goes first and its signature second. If the second write does not happen, the new
    // list no longer matches the old signature and `current` rejects the pair on reading.
    writeFileAtomically(*file, list, 0600);
    writeFileAtomically(sigPath(*file), signature, 0600);
}

std::optional<std::int64_t> RelayDoors::intField(const Json* value) {
    if (value == nullptr || !value->is_number())
        return std::nullopt;
    const double d = value->get<double>();
    // Takes 3.0 but not 3.5. NaN fails the first test and infinity the second, and the bound of
    // 1e9 keeps the cast in range.
    if (d != std::nearbyint(d) || !(std::fabs(d) < 1e9))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<RelayDoors::DoorList> RelayDoors::parse(ByteView bytes) {
    if (bytes.size() > fileMax)
        return std::nullopt;
    auto json = tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!json || !json->is_object())
        return std::nullopt;
    auto field = [&](const Json& object, const char* name) -> const Json* {
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    const Json* product = field(*json, "product");
    if (!product || !product->is_string() || product->get<std::string>() != "VANTREL-RELAY")
        return std::nullopt;
    if (intField(field(*json, "v")) != 1)
        return std::nullopt;
    DoorList list;
    auto ttl = intField(field(*json, "ttl_h"));
    // A ttl of 0 becomes 1 and 500 becomes 168; a missing or fractional one gives 24.
    list.ttlHours = ttl ? int(std::clamp<std::int64_t>(*ttl, 1, 168)) : 24;

    const Json* doors = field(*json, "doors");
    if (doors && doors->is_array()) {
        for (const Json& entry : *doors) {
            if (list.doors.size() == maxDoors)
                break;
            if (!entry.is_object())
                continue;
            const Json* url = field(entry, "url");
            if (!url || !url->is_string())
                continue;
            // A value `intField` cannot take means 1, while one such as 300 drops the entry.
            auto prio = intField(field(entry, "prio")).value_or(1);
            if (prio < 0 || prio > 255)
                continue;
            const Json* region = field(entry, "region");
            auto d = door(url->get<std::string>(), int(prio),
                          region && region->is_string() ? region->get<std::string>() : "*");
            if (d)
                list.doors.push_back(std::move(*d));
        }
    }
    if (list.doors.empty())
        return std::nullopt;
    // Lowest `prio` first, ties in file order: A 2, B 1, C 1 become B, C, A.
    std::stable_sort(list.doors.begin(), list.doors.end(),
                     [](const Door& a, const Door& b) { return a.prio < b.prio; });
    return list;
}

bool RelayDoors::verify(ByteView list, ByteView signature, ByteView key) {
    std::string text = repairUtf8(toString(signature));
    std::size_t start = 0, end = text.size();
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    // 128 hex digits are the 64 bytes of a detached signature. White space around them has been
    // cut, so a trailing newline does no harm.
    if (end - start != 128)
        return false;
    auto bytes = fromHex(std::string_view(text).substr(start, 128));
    if (!bytes)
        return false;
    return ReleaseSignature::verifyDetached(list, *bytes, key);
}

std::optional<RelayDoors::Door> RelayDoors::door(std::string_view text, int prio, std::string region) {
    auto url = RelayUrl::parse(text);
    // Query and fragment are refused because `base` and its callers append further path parts, and
    // the resulting door does not carry them.
    if (!url || url->scheme != "wss" || url->host.empty() || url->query || url->fragment || url->hasUserInfo)
        return std::nullopt;
    return Door{url->host, url->port, url->path, prio, std::move(region)};
}

std::string RelayDoors::base(const Door& door) {
    // An IPv6 address needs brackets to keep its colons apart from the port. Trailing slashes are
    // cut below so that `/v1/` and `/health` join as `/v1/health`.
    std::string host = door.host.find(':') != std::string::npos ? "[" + door.host + "]" : door.host;
    if (door.port)
        host += ":" + std::to_string(*door.port);
    std::string path = door.path;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return host + path;
}

std::string RelayDoors::healthUri(const Door& door) {
    return "https://" + base(door) + "/health";
}

std::string RelayDoors::deviceUri(const Door& door, std::string_view printerId, ByteView ticket) {
    return "wss://" + base(door) + "/device/" + std::string(printerId) + "?t=" + RemoteWire::b64Url(ticket);
}

std::vector<std::pair<RelayDoors::Door, RemoteHealth::Server>>
RelayDoors::measure(const std::vector<Door>& doors) const {
    return measureWith(settings_.health, settings_.rankTimeoutMs, doors);
}

// Answering doors that are not paused come first by time; the rest follow in their given order
// rather than being dropped. A 80 ms, B paused, C 30 ms gives C, A, B.
std::vector<RelayDoors::Door>
RelayDoors::rank(const std::vector<std::pair<Door, RemoteHealth::Server>>& measured) {
    std::vector<std::pair<Door, double>> answering;
    std::vector<Door> rest;
    for (const auto& [door, s] : measured) {
        if (s.ok && !s.paused && s.ms)
            answering.emplace_back(door, *s.ms);
        else
            rest.push_back(door);
    }
    std::stable_sort(answering.begin(), answering.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<Door> out;
    out.reserve(answering.size() + rest.size());
    for (auto& [door, ms] : answering)
        out.push_back(std::move(door));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<RelayDoors::Door> RelayDoors::inOrder(const DoorList& list) {
    auto clock = Clock::current();
    Ranking& r = *ranking_;
    if (list.doors.size() > 1) {
        // Held through the whole measurement: callers arriving meanwhile wait and then find the
        // finished ranking instead of probing again. `r.lock` is taken just briefly, so `failed`
        // need not wait for the probes.
        std::lock_guard gate(rankGate_);
        {
            std::lock_guard guard(r.lock);
            if (r.good(list, clock->wallMs(), settings_.rankEveryS))
                return r.ranked;
        }
        auto order = rank(measure(list.doors));
        std::lock_guard guard(r.lock);
        r.ranked = order;
        r.rankedOf = list;
        r.rankedAt = clock->wallMs();
        return order;
    }
    {
        std::lock_guard guard(r.lock);
        // A single door needs no order, so its probe serves the log line alone and the caller does
        // not wait for it. The time is set before the probe, and `measuring` keeps a second one
        // from starting even after `failed`.
        if (r.good(list, clock->wallMs(), settings_.rankEveryS) || r.measuring)
            return list.doors;
        r.rankedOf = list;
        r.rankedAt = clock->wallMs();
        r.measuring = true;
    }
    // The thread holds copies and the shared ranking, not `this`, so it can outlive this object.
    std::thread([ranking = ranking_, health = settings_.health, timeoutMs = settings_.rankTimeoutMs,
                 doors = list.doors] {
        measureWith(health, timeoutMs, doors);
        std::lock_guard guard(ranking->lock);
        ranking->measuring = false;
    }).detach();
    return list.doors;
}

void RelayDoors::failed() {
    std::lock_guard guard(ranking_->lock);
    // Without a time the ranking no longer counts as good, so a later `inOrder` can measure again.
    ranking_->rankedAt.reset();
}

} // namespace vantrel
