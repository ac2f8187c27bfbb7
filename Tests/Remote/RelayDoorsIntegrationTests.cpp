// The signed door list from the relay emulator's download service over HTTPS, its
// variants, and the ranking of real doors by their /health answers.
#include "Remote/RelayDoors.h"
#include "Support/DoorListSigner.h"
#include "Support/LogCapture.h"
#include "Support/RelayEmulator.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using nlohmann::json;

// The signature file of `list` as the download service serves it: hexadecimal and a line end.
std::string signatureFile(const test::DoorListSigner& signer, const std::string& list) {
    return signer.sign(list) + "\n";
}

// The extra fields are merged last, so they can replace a standard one: passing v as 2 turns a
// valid list into one of another version.
std::string doorList(json doors, const json& extra = json::object()) {
    json j = {{"product", "VANTREL-RELAY"}, {"v", 1}, {"doors", std::move(doors)}};
    j.update(extra);
    return j.dump();
}

RelayDoors::Settings settingsFor(const test::RelayEmulator& relay, const std::string& path,
                                 const test::DoorListSigner& signer) {
    RelayDoors::Settings s = RelayDoors::defaults();
    s.listUrl = relay.url("files", path);
    s.builtIn = "wss://built-in.example.test/v1";
    // The limit of 2 seconds is what ends the request to the hanging route.
    s.fetch = [](const std::string& url) { return KelNet::get(url, 2).body; };
    // The key is copied into the function, so the settings do not depend on the signer staying
    // alive.
    s.publicKey = [pub = signer.pub] { return pub; };
    s.rankTimeoutMs = 6000;
    return s;
}

TEST(RelayDoorsIntegration, SignedListAndItsVariantsFromTheDownloadService) {
    test::DoorListSigner signer;
    // The doors stand against their prio order and the hours lie above the limit, so reading this
    // list has to sort the doors and cut 500 hours down to 168.
    const std::string good = doorList({{{"url", "wss://b.example.test/v1"}, {"prio", 2}},
                                       {{"url", "wss://a.example.test/v1"}, {"prio", 1}}},
                                      {{"ttl_h", 500}});
    // This list and the big one below are signed correctly, so only their content can be the cause
    // when they are refused.
    const std::string v2 = doorList({{{"url", "wss://a.example.test/v1"}}}, {{"v", 2}});
    const std::string big =
        doorList({{{"url", "wss://a.example.test/v1"}}}, {{"pad", std::string(1000, 'x')}});
    // Each variant breaks one thing. The badsig route serves a well-formed signature that belongs
    // to another list, and nosig has no signature file, so that request gets an error status.
    json routes = {
        {"/good/doors.json", {{"body", good}}},
        {"/good/doors.json.sig", {{"body", signatureFile(signer, good)}}},
        {"/v2/doors.json", {{"body", v2}}},
        {"/v2/doors.json.sig", {{"body", signatureFile(signer, v2)}}},
        {"/big/doors.json", {{"body", big}}},
        {"/big/doors.json.sig", {{"body", signatureFile(signer, big)}}},
        {"/badsig/doors.json", {{"body", good}}},
        {"/badsig/doors.json.sig", {{"body", signatureFile(signer, v2)}}},
        {"/nosig/doors.json", {{"body", good}}},
        {"/hang/doors.json", {{"hang", true}}},
    };
    test::RelayEmulator relay(json{{"https", {{{"name", "files"}, {"routes", routes}}}}});

    RelayDoors doors(settingsFor(relay, "/good/doors.json", signer));
    auto list = doors.current();
    ASSERT_EQ(list.doors.size(), 2u);
    EXPECT_EQ(list.doors[0].host, "a.example.test");
    EXPECT_EQ(list.ttlHours, 168);

    // The missing path has no route at all, so there the fetch of the list itself fails.
    for (const char* path : {"/v2/doors.json", "/big/doors.json", "/badsig/doors.json", "/nosig/doors.json",
                             "/missing/doors.json", "/hang/doors.json"}) {
        // A new object for each path, so that no list held from an earlier one can hide a failure.
        RelayDoors other(settingsFor(relay, path, signer));
        auto fallback = other.current();
        // Whatever went wrong, the caller still gets one usable door, the built-in one, and no
        // exception.
        ASSERT_EQ(fallback.doors.size(), 1u) << path;
        EXPECT_EQ(fallback.doors[0].host, "built-in.example.test") << path;
    }
}

TEST(RelayDoorsIntegration, DoorsRankedByTheirHealthAnswers) {
    test::LogCapture log;
    // One door for each outcome: a JSON answer that names its colo, a plain text answer, an error
    // status, and a first request that fails.
    json doors = json::array();
    doors.push_back({{"name", "json"}, {"health", {{"kind", "json"}, {"colo", "AMS"}}}});
    doors.push_back({{"name", "text"}, {"health", {{"kind", "text"}}}});
    doors.push_back({{"name", "status"}, {"health", {{"kind", "status"}, {"status", 503}}}});
    doors.push_back({{"name", "first"}, {"health", {{"kind", "failFirst"}}}});
    test::RelayEmulator relay(json{{"doors", doors}});

    RelayDoors::Settings s = RelayDoors::defaults();
    s.rankTimeoutMs = 20'000; // real network: generous, the probes end long before
    RelayDoors ranking(s);
    RelayDoors::DoorList list;
    // The only door with a usable answer is put last and all share prio 1, so it can come first
    // only through its measurement.
    for (const char* name : {"text", "status", "first", "json"})
        list.doors.push_back({"localhost", relay.port(name), "", 1, "*"});
    auto order = ranking.inOrder(list);
    ASSERT_EQ(order.size(), 4u);
    // All doors have the same host name, so the port tells them apart. The three without a usable
    // answer keep their list order.
    EXPECT_EQ(order[0].port, relay.port("json"));
    EXPECT_EQ(order[1].port, relay.port("text"));
    EXPECT_EQ(order[2].port, relay.port("status"));
    EXPECT_EQ(order[3].port, relay.port("first"));
    auto lines = log.starting("I remote: doors - ");
    // The line names the doors in list order, not in ranked order, which is why the door that
    // answered stands at its end.
    ASSERT_EQ(lines.size(), 1u);
    // The measured time differs from run to run, so only the text before and after it is compared.
    EXPECT_TRUE(
        lines[0].starts_with("I remote: doors - localhost no answer, localhost no answer, localhost no "
                             "answer, localhost "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" ms AMS")) << lines[0];
    // The door whose first request failed was asked once, the others twice.
    int firstAsked = 0;
    for (const auto& r : relay.requests())
        firstAsked += r["listener"] == "first" ? 1 : 0;
    EXPECT_EQ(firstAsked, 1);
}

} // namespace
} // namespace vantrel
