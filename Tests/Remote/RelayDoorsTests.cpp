// The signed door list (reading, signature, fetch, expiry, cache and fallbacks) and
// the ranking of doors by their health, with fake fetch and health and a manual clock.
#include "Remote/RelayDoors.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/DoorListSigner.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>

namespace vantrel {
namespace {

using Door = RelayDoors::Door;
using nlohmann::json;

// Builds a list that is valid as it stands. The extra fields are merged last, so a test can spoil
// one field and leave the rest intact.
std::string listText(json doors, const json& extra = json::object()) {
    json j = {{"product", "VANTREL-RELAY"}, {"v", 1}, {"ttl_h", 12}, {"doors", std::move(doors)}};
    j.update(extra);
    return j.dump();
}

std::optional<RelayDoors::DoorList> parse(const std::string& text) {
    return RelayDoors::parse(view(text));
}

TEST(RelayDoors, ReadsTheList) {
    // The file order is against the prio order, so the result shows the sorting. A missing region
    // becomes "*", a missing port stays empty, and the path is kept as written, with its last
    // slash.
    auto list = parse(listText({{{"url", "wss://b.example/v1"}, {"prio", 2}, {"region", "eu"}},
                                {{"url", "wss://a.example:8443/x/"}, {"prio", 1}}}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->ttlHours, 12);
    ASSERT_EQ(list->doors.size(), 2u);
    EXPECT_EQ(list->doors[0], (Door{"a.example", 8443, "/x/", 1, "*"}));
    EXPECT_EQ(list->doors[1], (Door{"b.example", std::nullopt, "/v1", 2, "eu"}));

    // Five acceptable doors: the first four stay, by prio, equal prios in file order.
    json five = json::array();
    // Only d3 has prio 0, so it moves to the front. The others tie at 5 and keep their order, and
    // d4 is the one left out.
    for (int i = 0; i < 5; ++i)
        five.push_back({{"url", "wss://d" + std::to_string(i) + ".example/v1"}, {"prio", i == 3 ? 0 : 5}});
    list = parse(listText(five));
    ASSERT_TRUE(list);
    std::vector<std::string> hosts;
    for (const auto& d : list->doors)
        hosts.push_back(d.host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"d3.example", "d0.example", "d1.example", "d2.example"}));
}

TEST(RelayDoors, FieldRules) {
    // Gives the prio as it was read, or nothing if the entry was dropped. The second door is
    // needed because a list left without doors is refused as a whole, and value() would then
    // throw.
    auto prioOf = [](json prio) -> std::optional<int> {
        auto l = parse(
            listText({{{"url", "wss://x.example/v1"}, {"prio", prio}}, {{"url", "wss://keep.example/"}}}));
        for (const auto& d : l.value().doors) {
            if (d.host == "x.example")
                return d.prio;
        }
        return std::nullopt;
    };
    EXPECT_EQ(prioOf(0), 0);
    EXPECT_EQ(prioOf(255), 255);
    // A whole number outside 0 to 255 drops the entry; it is not clamped.
    EXPECT_FALSE(prioOf(300));
    EXPECT_FALSE(prioOf(-1));
    // A value that is no whole number leaves the entry in place with prio 1. This covers
    // fractions, texts and booleans.
    EXPECT_EQ(prioOf(2.5), 1);
    EXPECT_EQ(prioOf("2"), 1);
    EXPECT_EQ(prioOf(true), 1);
    // A number written with a decimal point still counts if its value is whole.
    EXPECT_EQ(prioOf(2.0), 2);

    auto ttlOf = [](const json& extra) {
        return parse(listText({{{"url", "wss://x.example/"}}}, extra))->ttlHours;
    };
    // Hours are clamped to 1 to 168, so 0 gives 1 and 500 gives 168.
    EXPECT_EQ(ttlOf({{"ttl_h", 0}}), 1);
    EXPECT_EQ(ttlOf({{"ttl_h", 500}}), 168);
    EXPECT_EQ(ttlOf({{"ttl_h", 1.5}}), 24);
    // This value is whole but far too large. It gives the default of 24, not the upper limit of
    // 168.
    EXPECT_EQ(ttlOf({{"ttl_h", 1e12}}), 24);
    // The helper always writes ttl_h, so the field has to be removed afterwards to test its
    // absence.
    json noTtl = json::parse(listText({{{"url", "wss://x.example/"}}}));
    noTtl.erase("ttl_h");
    EXPECT_EQ(parse(noTtl.dump())->ttlHours, 24);

    // The version must be the number 1. A boolean or a text is not converted, although both could
    // be read as 1.
    for (json v : {json(true), json("1"), json(2), json(1.5)})
        EXPECT_FALSE(parse(listText({{{"url", "wss://x.example/"}}}, {{"v", v}}))) << v;
    EXPECT_FALSE(parse(listText({{{"url", "wss://x.example/"}}}, {{"product", "OTHER"}})));
    EXPECT_FALSE(parse(listText(json::array())));
    EXPECT_FALSE(parse("[1]"));
    EXPECT_FALSE(parse("not json"));

    // Refused are other schemes, a query, a fragment, user information, an empty host and a port
    // above 65535.
    for (const char* url :
         {"ws://x.example/", "https://x.example/", "wss://x.example/?a=1", "wss://x.example/#f",
          "wss://u:p@x.example/", "wss://u@x.example/", "wss:///v1", "wss://x.example:99999/"})
        EXPECT_FALSE(RelayDoors::door(url, 1, "*")) << url;
    // Entries that are no objects or have no url are skipped.
    auto l = parse(listText({1, {{"prio", 1}}, {{"url", 7}}, {{"url", "wss://ok.example"}}}));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->doors.size(), 1u);
    EXPECT_EQ(l->doors[0].path, "");
}

TEST(RelayDoors, SizeLimitIs1024Bytes) {
    // The length with an empty pad is measured first. Each p then adds one byte, so the difference
    // to 1024 is the pad that meets the limit exactly, and one more p makes 1025.
    std::string text = listText({{{"url", "wss://x.example/"}}}, {{"pad", ""}});
    const std::size_t pad = 1024 - text.size();
    std::string exact = listText({{{"url", "wss://x.example/"}}}, {{"pad", std::string(pad, 'p')}});
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_TRUE(parse(exact));
    EXPECT_FALSE(parse(listText({{{"url", "wss://x.example/"}}}, {{"pad", std::string(pad + 1, 'p')}})));
}

TEST(RelayDoors, Addresses) {
    // The last slash of the path is dropped in both addresses, so adding /health does not produce
    // a double slash.
    Door d{"h.example", 8443, "/relay/", 1, "*"};
    EXPECT_EQ(RelayDoors::base(d), "h.example:8443/relay");
    EXPECT_EQ(RelayDoors::healthUri(d), "https://h.example:8443/relay/health");
    // These three bytes give +//+ in plain Base64. The URL alphabet turns that into -__-, which
    // needs no escaping in a query, and three bytes need no padding.
    Bytes ticket{0xfb, 0xff, 0xfe};
    EXPECT_EQ(RelayDoors::deviceUri(Door{"h", std::nullopt, "/v1//", 1, "*"}, "abcdefgh234567zz", ticket),
              "wss://h/v1/device/abcdefgh234567zz?t=-__-");
}

TEST(RelayDoors, Signature) {
    test::DoorListSigner keys;
    const std::string list = listText({{{"url", "wss://x.example/"}}});
    const std::string sig = keys.sign(list);
    EXPECT_TRUE(RelayDoors::verify(view(list), view(sig + "\n"), keys.pub));
    // White space around the digits is ignored, so a line end or an edited file does no harm.
    EXPECT_TRUE(RelayDoors::verify(view(list), view("  " + sig + "\r\n"), keys.pub));
    std::string upper = sig;
    for (char& c : upper)
        c = char(std::toupper(c));
    EXPECT_TRUE(RelayDoors::verify(view(list), view(upper), keys.pub));
    // A signature has 128 hex digits. One digit less and one byte more are both refused, so
    // nothing is cut off or filled up.
    EXPECT_FALSE(RelayDoors::verify(view(list), view(sig.substr(0, 127)), keys.pub));
    EXPECT_FALSE(RelayDoors::verify(view(list), view(sig + "00"), keys.pub));
    EXPECT_FALSE(RelayDoors::verify(view(list + " "), view(sig), keys.pub));
    // A key of the wrong length makes the check fail quietly instead of throwing.
    EXPECT_FALSE(RelayDoors::verify(view(list), view(sig), Bytes(31)));
    std::string bad = sig;
    // x is no hex digit, so the text cannot be turned into bytes.
    bad[5] = 'x';
    EXPECT_FALSE(RelayDoors::verify(view(list), view(bad), keys.pub));
}

// The fetch of a list and its signature, counted, with what the service holds now.
struct Service {
    // Needed because one test calls fetch from two threads.
    std::mutex lock;
    std::map<std::string, std::string> files;
    int fetches = 0;
    Bytes fetch(const std::string& url) {
        std::lock_guard g(lock);
        // Counted before the lookup, so failed requests count too. A missing list costs one fetch,
        // since its signature is then not asked for; a complete one costs two.
        ++fetches;
        auto it = files.find(url);
        if (it == files.end())
            throw TransportError("HTTP 404 from " + url);
        return toBytes(it->second);
    }
};

class RelayDoorsCurrent : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Must stay below clock, because members are initialised in the order of their declaration.
    ClockOverride override{clock};
    test::DoorListSigner keys;
    Service service;
    test::TempDir home;
    const std::string url = "https://dl.example/relay/doors.json";

    // The functions hold this fixture's address, so a RelayDoors made from these settings must not
    // outlive the test.
    RelayDoors::Settings settings(bool cache = true) {
        RelayDoors::Settings s;
        s.listUrl = url;
        s.builtIn = "wss://relay.example/v1";
        if (cache)
            s.cacheFile = home / "cache" / "doors.json";
        s.fetch = [this](const std::string& u) { return service.fetch(u); };
        s.publicKey = [this] { return keys.pub; };
        s.health = [](const std::string&) { return RemoteHealth::down; };
        return s;
    }
    // The bad signature is well formed but belongs to a slightly different text, so it passes the
    // reading and fails only in the check itself.
    void publish(const std::string& list, bool goodSignature = true) {
        service.files[url] = list;
        service.files[url + ".sig"] = goodSignature ? keys.sign(list) : keys.sign(list + "x");
    }
    static std::string host(const RelayDoors::DoorList& l) { return l.doors.at(0).host; }
};

TEST_F(RelayDoorsCurrent, BuiltInDoorWithoutNetworkThenRetryAfterAnHour) {
    RelayDoors doors(settings(false));
    EXPECT_EQ(doors.current(),
              (RelayDoors::DoorList{{Door{"relay.example", std::nullopt, "/v1", 1, "*"}}, 24}));
    EXPECT_EQ(service.fetches, 1);
    // One millisecond short of an hour, so the failed fetch is not repeated yet.
    clock->advance(3'599'999);
    doors.current();
    EXPECT_EQ(service.fetches, 1);
    publish(listText({{{"url", "wss://fresh.example/"}}}));
    clock->advance(1);
    EXPECT_EQ(host(doors.current()), "fresh.example");
    // One fetch for the failed attempt, then two for the list and its signature.
    EXPECT_EQ(service.fetches, 3);
}

TEST_F(RelayDoorsCurrent, AFreshListLastsItsHoursAFailedRefreshKeepsIt) {
    RelayDoors doors(settings());
    publish(listText({{{"url", "wss://one.example/"}}}, {{"ttl_h", 2}}));
    EXPECT_EQ(host(doors.current()), "one.example");
    // The list says 2 hours, which is 7,200,000 ms; this stops 1 ms before it expires.
    clock->advance(2 * 3'600'000 - 1);
    doors.current();
    EXPECT_EQ(service.fetches, 2);
    publish(listText({{{"url", "wss://two.example/"}}}), false); // a bad signature
    clock->advance(1);
    EXPECT_EQ(host(doors.current()), "one.example");
    // Both files were fetched again before the signature was refused, so the count goes from 2 to
    // 4.
    EXPECT_EQ(service.fetches, 4);
    publish(listText({{{"url", "wss://two.example/"}}}));
    // After a failed refresh the next attempt is due in one hour, not after the 2 hours of the
    // held list.
    clock->advance(3'599'999);
    EXPECT_EQ(host(doors.current()), "one.example");
    clock->advance(1);
    EXPECT_EQ(host(doors.current()), "two.example");
}

TEST_F(RelayDoorsCurrent, TheCacheServesAfterARestartWithoutNetwork) {
    publish(listText({{{"url", "wss://cached.example/"}}}));
    {
        RelayDoors doors(settings());
        EXPECT_EQ(host(doors.current()), "cached.example");
    }
    EXPECT_TRUE(std::filesystem::exists(home / "cache" / "doors.json.sig"));
    // From here on each fetch fails, so a door other than the built-in one can only come from the
    // cache.
    service.files.clear();
    RelayDoors again(settings());
    EXPECT_EQ(host(again.current()), "cached.example");

    // The cache file can be set after the start (the app does so at start-up).
    RelayDoors late(settings(false));
    late.setCacheFile(home / "cache" / "doors.json");
    EXPECT_EQ(host(late.current()), "cached.example");

    // A cache whose signature no longer matches is not used.
    std::ofstream(home / "cache" / "doors.json", std::ios::app) << " ";
    // The added blank leaves the JSON valid, so it is the signature alone that rules the cache
    // out.
    RelayDoors third(settings());
    EXPECT_EQ(host(third.current()), "relay.example");
    // The clock has not moved since the failed fetch. Without the reset, the next call would still
    // be within the hour of waiting and would keep the built-in door.
    third.reset();
    publish(listText({{{"url", "wss://back.example/"}}}));
    EXPECT_EQ(host(third.current()), "back.example");
}

TEST_F(RelayDoorsCurrent, OneFetchAtATimeOthersUseTheHeldList) {
    publish(listText({{{"url", "wss://first.example/"}}}, {{"ttl_h", 1}}));
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> block{false};
    auto s = settings(false);
    s.fetch = [&](const std::string& u) {
        // The exchange lets just one fetch through to this branch. The signature fetch that
        // follows passes freely, and a second set_value on the same promise would throw.
        if (block.exchange(false)) {
            entered.set_value();
            releaseFuture.wait();
        }
        return service.fetch(u);
    };
    RelayDoors doors(s);
    EXPECT_EQ(host(doors.current()), "first.example");
    // Exactly the one hour of the list, so the next call has to refresh it.
    clock->advance(3'600'000);
    publish(listText({{{"url", "wss://second.example/"}}}));
    block = true;
    // The launch policy matters: a deferred call would not start before get, and the wait below
    // would last for ever.
    auto slow = std::async(std::launch::async, [&] { return doors.current(); });
    // Makes sure the slow caller is inside its fetch before the next one asks; otherwise that one
    // might do the fetching itself.
    entered.get_future().wait();
    // While that fetch hangs, another caller gets the held list at once.
    EXPECT_EQ(host(doors.current()), "first.example");
    release.set_value();
    EXPECT_EQ(host(slow.get()), "second.example");
}

class RelayDoorsRanking : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockOverride override{clock};
    test::LogCapture log;
    // What the fake probes read; shared with them, since a probe the ranking gave up on
    // (or one measured in the background) may still run after the test has ended.
    struct Answers {
        std::mutex lock;
        std::map<std::string, RemoteHealth::Server> byUrl; // by health address
        std::atomic<int> probes{0};
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::atomic<int>& probes = answers->probes;

    RelayDoors::Settings settings() {
        RelayDoors::Settings s;
        s.listUrl = "https://dl.example/relay/doors.json";
        s.builtIn = "wss://relay.example/v1";
        // These tests pass their lists to inOrder directly, so no list needs to be fetched.
        s.fetch = [](const std::string& u) -> Bytes { throw TransportError("offline " + u); };
        s.publicKey = [] { return Bytes(); };
        // Captures the shared answers by value instead of the fixture, which keeps them alive for
        // a probe that ends late.
        s.health = [answers = answers](const std::string& url) {
            ++answers->probes;
            std::lock_guard g(answers->lock);
            auto it = answers->byUrl.find(url);
            return it == answers->byUrl.end() ? RemoteHealth::down : it->second;
        };
        return s;
    }
    // Doors get prio 1, 2, 3 and so on in the order given. Their path must fit the health address
    // that answer builds, or each probe would find nothing and count as down.
    static RelayDoors::DoorList list(const std::vector<std::string>& hosts) {
        RelayDoors::DoorList l;
        int prio = 1;
        for (const auto& h : hosts)
            l.doors.push_back({h, std::nullopt, "/v1", prio++, "*"});
        return l;
    }
    // Takes the lock because probes may be reading the map on other threads.
    void answer(const std::string& host, RemoteHealth::Server s) {
        std::lock_guard g(answers->lock);
        answers->byUrl["https://" + host + "/v1/health"] = std::move(s);
    }
    static std::vector<std::string> hosts(const std::vector<Door>& doors) {
        std::vector<std::string> out;
        out.reserve(doors.size());
        for (const auto& d : doors)
            out.push_back(d.host);
        return out;
    }
};

TEST_F(RelayDoorsRanking, FastestAnsweringDoorsFirstThenTheRestInListOrder) {
    RelayDoors doors(settings());
    answer("a", {true, 90, "AMS", false});
    answer("b", {true, 40, "FRA", false});
    answer("c", {true, 5, "", true}); // paused: behind the answering doors
    // b with 40 ms goes before a with 90 ms. c is the quickest with 5 ms but paused, so it ranks
    // behind both, and d gave no answer.
    EXPECT_EQ(hosts(doors.inOrder(list({"a", "b", "c", "d"}))),
              (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(
        log.starting("I remote: doors - "),
        std::vector<std::string>{"I remote: doors - a 90 ms AMS, b 40 ms FRA, c 5 ms paused, d no answer"});

    // Within 30 minutes the same list is not probed again; another list is.
    const int before = probes;
    // One millisecond short of 30 minutes, so the measured order still holds.
    clock->advance(1'799'999);
    EXPECT_EQ(hosts(doors.inOrder(list({"a", "b", "c", "d"}))),
              (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(probes, before);
    // The new value shows only because the next list is a different one and is measured again,
    // which costs one probe for each of its two doors.
    answer("a", {true, 10, "", false});
    EXPECT_EQ(hosts(doors.inOrder(list({"a", "b"}))), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(probes, before + 2);
    // After a failed door, the next call measures again.
    answer("b", {true, 1, "", false});
    // The clock has not moved and the list is the same, so without this call the old order would
    // be returned and b's new time would go unseen.
    doors.failed();
    EXPECT_EQ(hosts(doors.inOrder(list({"a", "b"}))), (std::vector<std::string>{"b", "a"}));
}

TEST_F(RelayDoorsRanking, TiesKeepListOrderAndNoAnswerKeepsTheList) {
    RelayDoors doors(settings());
    answer("a", {true, 12.5, "X", false});
    answer("b", {true, 12.5, "", false});
    EXPECT_EQ(hosts(doors.inOrder(list({"a", "b"}))), (std::vector<std::string>{"a", "b"}));
    // The time is rounded for the log, here 12.5 to 13, and a door without a colo gets no text
    // after its time.
    EXPECT_EQ(log.starting("I remote: doors - ").back(), "I remote: doors - a 13 ms X, b 13 ms");
    RelayDoors none(settings());
    EXPECT_EQ(hosts(none.inOrder(list({"x", "y", "z"}))), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(RelayDoorsRanking, AProbeThatHangsCountsAsNoAnswerAfterSixSeconds) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto s = settings();
    auto fast = s.health;
    s.health = [fast, released](const std::string& url) {
        // This probe waits for the promise and not for the manual clock, so moving the clock ends
        // the ranking's wait but not the probe.
        if (url.find("slow") != std::string::npos) {
            released.wait();
            return RemoteHealth::Server{true, 1, "", false}; // too late: dropped
        }
        return fast(url);
    };
    RelayDoors doors(s);
    answer("quick", {true, 300, "", false});
    auto order = std::async(std::launch::async, [&] { return doors.inOrder(list({"quick", "slow"})); });
    // However the test ends, the waiting ranking and the hanging probe are let go, so a
    // failure fails instead of leaving the future's destructor waiting for ever.
    struct LetGo {
        std::promise<void>& release;
        ManualClock& clock;
        std::future<std::vector<Door>>& order;
        // letGo is declared after order, so this runs before the future's destructor, which would
        // block until the ranking ends.
        ~LetGo() {
            try {
                // Throws if the promise was already fulfilled. The catch is needed because an
                // exception must not leave a destructor.
                release.set_value();
            } catch (const std::future_error&) {
            }
            // After a passed test get has emptied the future, so valid is false and the clock
            // stays as it is.
            if (order.valid() && order.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                clock.advance(6'000);
        }
    } letGo{release, *clock, order};
    // The ranking must already be waiting on the clock. Moving the time before that would put its
    // deadline later, and the steps below would miss it.
    ASSERT_TRUE(clock->awaitWaiters(1, 30'000));
    clock->advance(5999);
    // At 5999 ms the ranking still waits for the slow door, although the quick one has answered.
    EXPECT_EQ(order.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->advance(1);
    EXPECT_EQ(hosts(order.get()), (std::vector<std::string>{"quick", "slow"}));
    EXPECT_TRUE(log.starting("I remote: doors - ").back().ends_with(", slow no answer"));
}

TEST_F(RelayDoorsRanking, TwoCallersAtOnceMeasureOnce) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto s = settings();
    auto inner = s.health;
    s.health = [inner, released](const std::string& url) {
        // Holds the probes back so that the first ranking is still open when the second caller is
        // started.
        released.wait();
        return inner(url);
    };
    RelayDoors doors(s);
    answer("a", {true, 50, "", false});
    auto first = std::async(std::launch::async, [&] { return doors.inOrder(list({"a", "b", "c"})); });
    // Shows that the first caller has begun its measurement before the second one starts.
    ASSERT_TRUE(clock->awaitWaiters(1));
    auto second = std::async(std::launch::async, [&] { return doors.inOrder(list({"a", "b", "c"})); });
    release.set_value();
    EXPECT_EQ(hosts(first.get()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(hosts(second.get()), (std::vector<std::string>{"a", "b", "c"}));
    // Three doors and one measurement make 3 probes; two separate measurements would make 6. This
    // holds whether the second caller joins the running one or comes just after it.
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(log.starting("I remote: doors - ").size(), 1u);
}

TEST_F(RelayDoorsRanking, OneDoorIsReturnedAtOnceAndMeasuredInTheBackground) {
    RelayDoors doors(settings());
    // Set before the call, because the background probe may read it at once.
    answer("solo", {true, 20, "", false});
    EXPECT_EQ(hosts(doors.inOrder(list({"solo"}))), std::vector<std::string>{"solo"});
    // The background probe logs one line; wait for it, bounded.
    for (int i = 0; i < 2000 && log.starting("I remote: doors - ").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(log.starting("I remote: doors - "), std::vector<std::string>{"I remote: doors - solo 20 ms"});
    const int before = probes;
    // One minute is well within the 30 minutes a measurement lasts, so the background probe is not
    // repeated for a single door either.
    clock->advance(60'000);
    doors.inOrder(list({"solo"}));
    EXPECT_EQ(probes, before);
}

} // namespace
} // namespace vantrel
