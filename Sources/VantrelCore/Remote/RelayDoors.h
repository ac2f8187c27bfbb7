// The relay's doors: the signed door list and the order to try its doors in.
//
// The list ("https://<download host>/relay/doors.json", at most 1024 bytes, with a
// detached Ed25519 signature in ".sig" as 128 hexadecimal digits under the release
// key) is fetched through `fetch`, checked, read and cached. `current()` never
// fails and is never empty: a fresh list for its "ttl_h" hours; after a failed
// fetch, check or read, the list held before, else the cached copy (checked
// again), else the built-in door, each until a new try one hour later. A list is
// never used or cached unless its signature is valid.
//
// List file: {"product": "VANTREL-RELAY", "v": 1, "ttl_h": 1-168 (24 when not a
// whole number), "doors": [{"url": "wss://host[:port]/path", "prio": 0-255 (1 when
// not a whole number; out of range skips the door), "region": text ("*")}]}; the
// first 4 acceptable doors are kept and ordered by prio, then file order. A whole
// number is a JSON number (not a boolean) without fraction below 1e9 in magnitude.
//
// `inOrder` ranks the doors of a list by their /health answers, measured in
// parallel (at most `rankTimeoutMs`) and kept for `rankEveryS` unless the list
// changes or `failed()` is called; answering, unpaused doors first, fastest first,
// then the rest in list order. One measurement logs "remote: doors - <host> 13 ms
// X, <host> no answer". A one-door list is returned at once and measured in the
// background, for the log only.
//
// Threads: any thread may call anything. The fetch runs outside the list's lock:
// one fetch is in flight at a time, and meanwhile other callers take the list
// held (or, with none yet, wait for that fetch). `rankGate` (one measurement of a
// several-door list at a time) is taken before `rankLock`, which is never held
// while probing. Times read `Clock::current()` (wall clock for expiry and ranking age).
#pragma once

#include "Base/Bytes.h"
#include "Base/Json.h"
#include "Remote/RemoteHealth.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class RelayDoors {
public:
    struct Door {
        std::string host;
        std::optional<int> port;
        std::string path;
        int prio = 1;
        std::string region = "*";
        bool operator==(const Door&) const = default;
    };
    struct DoorList {
        std::vector<Door> doors; // 1 to 4
        int ttlHours = 24;       // 1 to 168
        bool operator==(const DoorList&) const = default;
    };

    static constexpr std::size_t fileMax = 1024;
    static constexpr std::size_t maxDoors = 4;

    struct Settings {
        std::string listUrl;                            // the signature is at listUrl + ".sig"
        std::string builtIn;                            // the built-in door, "wss://<relay host>/v1"
        std::optional<std::filesystem::path> cacheFile; // doors.json in the app's folder; none: no cache
        std::function<Bytes(const std::string& url)> fetch;
        std::function<RemoteHealth::Server(const std::string& url)> health;
        std::function<Bytes()> publicKey; // the release key that signs the list
        double rankEveryS = 1800;
        std::int64_t rankTimeoutMs = 6000;
    };
    // The settings of the system: the hosts from the configuration, KelNet::get
    // with 10 s, RemoteHealth::server, ReleaseSignature::publicKey, no cache file.
    static Settings defaults();

    explicit RelayDoors(Settings settings = defaults());
    ~RelayDoors();
    RelayDoors(const RelayDoors&) = delete;
    RelayDoors& operator=(const RelayDoors&) = delete;

    // The process's doors (made with `defaults()` on first use).
    static RelayDoors& shared();

    DoorList current();
    void reset();
    // Where the checked list is kept (the app's controller sets doors.json in its
    // folder at start-up); none: no cache.
    void setCacheFile(std::optional<std::filesystem::path> file);
    std::vector<Door> inOrder(const DoorList& list);
    void failed();
    DoorList defaultList() const;
    // Writes both files atomically beside each other; failures are ignored.
    void keep(ByteView list, ByteView signature) const;

    static std::optional<DoorList> parse(ByteView bytes);
    static bool verify(ByteView list, ByteView signature, ByteView key);
    static std::optional<Door> door(std::string_view url, int prio, std::string region);
    static std::optional<std::int64_t> intField(const Json* value);
    static std::string base(const Door& door);
    static std::string healthUri(const Door& door);
    // "wss://<base>/device/<id>?t=<ticket as base64url>". Secret: never log it.
    static std::string deviceUri(const Door& door, std::string_view printerId, ByteView ticket);
    // One health probe per door in parallel; a door whose probe has not ended
    // within `rankTimeoutMs` counts as down. Logs the "remote: doors - " line.
    std::vector<std::pair<Door, RemoteHealth::Server>> measure(const std::vector<Door>& doors) const;
    static std::vector<Door> rank(const std::vector<std::pair<Door, RemoteHealth::Server>>& measured);

private:
    struct Ranking;
    static void keepIn(const std::optional<std::filesystem::path>& file, ByteView list, ByteView signature);

    Settings settings_; // cacheFile under gate_

    mutable std::mutex gate_;
    std::condition_variable fetched_;
    bool fetching_ = false;
    std::optional<DoorList> list_;
    std::optional<std::int64_t> next_; // none: the distant past

    std::mutex rankGate_;
    std::shared_ptr<Ranking> ranking_;
};

} // namespace vantrel
