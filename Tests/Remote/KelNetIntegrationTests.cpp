// HTTPS requests of the relay transport against a real TLS server on loopback (the
// relay emulator's Python ssl service with a test CA that only this process trusts).
#include "Base/Error.h"
#include "Remote/KelNet.h"
#include "Support/LogCapture.h"
#include "Support/RelayEmulator.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using nlohmann::json;

// Runs one request and hands back the text of its TransportError for comparison. Another exception
// type passes through and fails the test by itself. A request that succeeds gives a marker text,
// so a failure that did not happen shows up as a mismatch.
std::string failure(const std::string& url, double timeoutS = 5) {
    try {
        KelNet::get(url, timeoutS);
    } catch (const TransportError& e) {
        return e.description();
    }
    return "(no failure)";
}

class KelNetIntegration : public ::testing::Test {
protected:
    // Describes one emulator service. The defaults give IPv4 loopback with the good certificate,
    // so a test names a host or certificate just where that is what it varies.
    static json files(json routes, const std::string& host = "127.0.0.1", const std::string& cert = "good") {
        return {{"name", "files"}, {"host", host}, {"cert", cert}, {"routes", std::move(routes)}};
    }
    test::LogCapture log;
};

TEST_F(KelNetIntegration, AnswersOverIPv4AndLogsTheWayOnce) {
    test::RelayEmulator relay(
        json{{"https",
              {files({{"/relay/doors.json", {{"body", "{\"v\":1}"}}},
                      {"/chunked", {{"chunks", {"330d0a616263", "0d0a", "300d0a0d0a"}}}}})}}});
    RemoteNet::setUserAgent("VANTREL-macOS/1.0");
    auto result = KelNet::get(relay.url("files", "/relay/doors.json?t=SECRET"), 5);
    EXPECT_EQ(toString(result.body), "{\"v\":1}");
    EXPECT_GE(result.ms, 0);
    // A second request to the same host and port. The log check below still expects a single line,
    // so a way that worked before is not reported again.
    EXPECT_EQ(toString(KelNet::get(relay.url("files", "/chunked"), 5).body), "abc");
    EXPECT_EQ(log.starting("I net: "), std::vector<std::string>{"I net: localhost over IPv4"});

    auto requests = relay.requests();
    // Stops the test here if the count is off, because the lines below index into the array.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/relay/doors.json");
    EXPECT_EQ(requests[0]["userAgent"], "VANTREL-macOS/1.0");
    EXPECT_EQ(requests[0]["host"], "localhost:" + std::to_string(relay.port("files")));
    // The query was part of the first URL, yet it must not reach the log.
    EXPECT_FALSE(log.mentions("SECRET"));
}

TEST_F(KelNetIntegration, StatusesOutside2xxFailAtOnceWithoutTheQuery) {
    test::RelayEmulator relay(
        json{{"https",
              {files({{"/moved", {{"status", 301}, {"headers", {{"Location", "/elsewhere"}}}}},
                      {"/elsewhere", {{"body", "x"}}}})}}});
    // The base goes into both the request and the expected message, so the emulator's port, which
    // differs between runs, needs no special handling.
    const std::string base = relay.url("files", "");
    EXPECT_EQ(failure(base + "/missing?t=SECRET"), "HTTP 404 from " + base + "/missing");
    EXPECT_EQ(failure(base + "/moved"), "HTTP 301 from " + base + "/moved");
    // Neither was asked again over the other way, and the redirect was not followed.
    EXPECT_EQ(relay.requests().size(), 2u);
}

TEST_F(KelNetIntegration, AServerOnlyOnIPv6IsReachedTheOtherWay) {
    // The service listens on IPv6 loopback alone, so the IPv4 attempt has to fail before the
    // second way can answer.
    test::RelayEmulator relay(json{{"https", {files({{"/x", {{"body", "six"}}}}, "::1")}}});
    const std::string url = relay.url("files", "/x", "https", "[::1]");
    EXPECT_EQ(toString(KelNet::get(url, 5).body), "six");
    auto lines = log.starting("I net: ");
    ASSERT_EQ(lines.size(), 1u);
    // Compares the start only, as what follows is the error text of the IPv4 attempt.
    EXPECT_TRUE(lines[0].starts_with("I net: ::1 over the system's choice (IPv4: ")) << lines[0];
    // The same way again logs nothing.
    EXPECT_EQ(toString(KelNet::get(url, 5).body), "six");
    EXPECT_EQ(log.starting("I net: ").size(), 1u);
}

TEST_F(KelNetIntegration, OversizeSilentAndNotHttpAnswersFail) {
    // Two hex digits make one byte, so this body has 0x110001 bytes, one more than 0x110000.
    json routes = {{"/big", {{"bodyHex", std::string(std::size_t{2} * 0x110001, 'a')}}},
                   {"/empty", {{"closeEmpty", true}}},
                   {"/garbage", {{"rawHex", "5353482d322e300d0a0d0a"}}},
                   {"/hang", {{"hang", true}}}};
    test::RelayEmulator relay(json{{"https", {files(routes)}}});
    const std::string base = relay.url("files", "");
    EXPECT_EQ(failure(base + "/big"), base + "/big: answer too large");
    EXPECT_EQ(failure(base + "/empty"), base + "/empty: closed before the answer");
    EXPECT_EQ(failure(base + "/garbage"), base + "/garbage: an answer that is not HTTP");
    // The short limit keeps the test quick, since this route gives no answer to wait for.
    EXPECT_EQ(failure(base + "/hang", 0.3), "no answer from " + base + "/hang in time");
    auto lines = log.starting("I net: ");
    // Just the first two lines are pinned below. They differ only in the reason, so a new reason
    // for leaving IPv4 is logged even for a known host.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "I net: localhost over the system's choice (IPv4: answer too large)");
    EXPECT_EQ(lines[1], "I net: localhost over the system's choice (IPv4: closed before the answer)");
}

TEST_F(KelNetIntegration, UntrustedCertificateOrWrongHostNameFails) {
    for (const char* cert : {"untrusted", "wronghost"}) {
        test::RelayEmulator relay(
            json{{"https", {files({{"/x", {{"body", "secret"}}}}, "127.0.0.1", cert)}}});
        const std::string url = relay.url("files", "/x");
        const std::string text = failure(url);
        EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << cert << ": " << text;
        // The handshake breaks before the request is sent, so neither path nor query reaches a
        // server that could not prove its name.
        EXPECT_TRUE(relay.requests().empty()) << cert;
    }
}

TEST_F(KelNetIntegration, PlainHttpGoesOnlyTheSystemWay) {
    test::RelayEmulator relay(json{{"https", {files({{"/x", {{"body", "plain"}}}}, "127.0.0.1", "none")}}});
    EXPECT_EQ(toString(KelNet::get(relay.url("files", "/x", "http"), 5).body), "plain");
    // There is no choice of ways for plain HTTP, so no line about one is logged.
    EXPECT_TRUE(log.starting("I net: ").empty());
    // A text that cannot be read as a URL is quoted in the error, but again cut before the query.
    EXPECT_EQ(failure("no url at all?t=SECRET"), "bad URL no url at all");
}

} // namespace
} // namespace vantrel
