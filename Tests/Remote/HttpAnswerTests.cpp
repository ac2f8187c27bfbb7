// The relay's HTTP answer reader on whole and partial answers, and the URL reader.
#include "Remote/HttpAnswer.h"
#include "Remote/RelayUrl.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// One call of the parser and what it must give. `body` is compared only when `status` holds a
// value, so the rows that expect no answer leave it empty.
struct Row {
    const char* name;
    std::string bytes;
    // Passed on as the parser's second argument: true means no more bytes will come. A body with
    // no usable length or chunking can end only then, so the same kind of bytes gives an answer
    // when final and nothing while open.
    bool final;
    std::optional<int> status; // nothing: no answer (yet)
    std::string body;
};

TEST(HttpAnswer, Table) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The rows come in pairs where one condition flips the result. A length of -1 or x is ignored,
    // so the body runs to the end of the input. Chunk sizes are hex: 1a takes 26 letters. A size
    // line that isn't hex ends a final answer with the chunks read so far, but twenty f digits,
    // too big for 64 bits, give no answer even when final. Chunking is undone, gzip is not: its
    // bytes come back as they were.
    const Row rows[] = {
        {"no head end yet", ok + "Content-Length: 2\r\n", true, std::nullopt, ""},
        {"length 5 with 7 bytes", ok + "Content-Length: 5\r\n\r\nabcdefg", false, 200, "abcde"},
        {"length not there yet", ok + "Content-Length: 5\r\n\r\nabc", true, std::nullopt, ""},
        {"last length counts", ok + "Content-Length: 9\r\ncontent-length:  2 \r\n\r\nabc", false, 200, "ab"},
        {"bad length is no length", ok + "Content-Length: -1\r\n\r\nabc", true, 200, "abc"},
        {"bad length, not final", ok + "Content-Length: x\r\n\r\nabc", false, std::nullopt, ""},
        {"to the end", ok + "\r\nall of it", true, 200, "all of it"},
        {"gzip then chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\n\x1f\x8b\x08\r\n0\r\n\r\n",
         false, 200, "\x1f\x8b\x08"},
        {"chunk extension",
         ok + "Transfer-Encoding: chunked\r\n\r\n1a;name=x\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n", false,
         200, "abcdefghijklmnopqrstuvwxyz"},
        {"chunked beats length",
         ok + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n", false, 200, "ab"},
        {"last chunk with the connection open", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
         false, 200, "ab"},
        {"ends inside a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", true, std::nullopt, ""},
        {"ends inside a size line", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1", true, std::nullopt,
         ""},
        {"size line not hex, final", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n", true, 200,
         "ab"},
        {"size line not hex, open", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n", false,
         std::nullopt, ""},
        {"huge chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\nab", true,
         std::nullopt, ""},
        {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\n", true, 404, ""},
        {"HTTP/2", "HTTP/2 200\r\n\r\n", true, std::nullopt, ""},
        {"no status", "HTTP/1.1\r\n\r\n", true, std::nullopt, ""},
        {"status not decimal", "HTTP/1.1 2x0 OK\r\n\r\n", true, std::nullopt, ""},
        {"extra spaces", "HTTP/1.1   301   Moved  Permanently\r\nLocation: x\r\n\r\n", true, 301, ""},
        {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", true, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        auto answer = HttpAnswer::parse(view(row.bytes), row.final);
        // Has to be an ASSERT: past it, an answer means the row has a status, so `*row.status`
        // below can be read. A mismatch ends the whole table at that row.
        ASSERT_EQ(answer.has_value(), row.status.has_value()) << row.name;
        if (answer) {
            EXPECT_EQ(answer->status, *row.status) << row.name;
            EXPECT_EQ(toString(answer->body), row.body) << row.name;
        }
    }
}

TEST(HttpAnswer, EveryPrefixOfAChunkedAnswerIsIncompleteUntilTheLastChunk) {
    const std::string whole =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n";
    // Stops one byte short of the whole, so even a last size line cut to "0\r" must count as
    // incomplete. The full text ends at "0\r\n": the answer is complete without the blank line
    // that would close the chunked body.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(HttpAnswer::parse(view(whole.substr(0, n)), false)) << n;
    EXPECT_EQ(toString(HttpAnswer::parse(view(whole), false)->body), "Wikipedia");
}

TEST(HttpAnswer, Find) {
    Bytes b = toBytes("abcabc");
    EXPECT_EQ(HttpAnswer::find(b, view("bc"), 0), 1u);
    // The result counts from the start of the buffer, not from the offset searched from: 4, not 2.
    EXPECT_EQ(HttpAnswer::find(b, view("bc"), 2), 4u);
    EXPECT_FALSE(HttpAnswer::find(b, view("bc"), 5));
    EXPECT_FALSE(HttpAnswer::find(b, view("x"), 0));
    // An offset past the end (7 in 6 bytes) finds nothing.
    EXPECT_FALSE(HttpAnswer::find(b, view("a"), 7));
}

TEST(RelayUrl, Parts) {
    auto u = RelayUrl::parse("WSS://user:pw@relay.example:8443/relay/?t=abc#frag");
    ASSERT_TRUE(u);
    // The scheme is lowercased, so callers can compare it directly.
    EXPECT_EQ(u->scheme, "wss");
    EXPECT_TRUE(u->hasUserInfo);
    EXPECT_EQ(u->user, "user");
    EXPECT_EQ(u->password, "pw");
    EXPECT_EQ(u->host, "relay.example");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/relay/");
    EXPECT_EQ(u->query, "t=abc");
    EXPECT_EQ(u->fragment, "frag");
    // What goes into the request: path and query, without the fragment.
    EXPECT_EQ(u->target(), "/relay/?t=abc");

    auto v6 = RelayUrl::parse("https://[::1]:99/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    // `host` has the brackets taken off; a URL needs them back, or the address's colons would read
    // as a port.
    EXPECT_EQ(v6->hostForUrl(), "[::1]");
    EXPECT_TRUE(v6->hostIsIpLiteral());
    auto bare = RelayUrl::parse("https://h");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->target(), "/");
    // A missing port stays empty and isn't filled in from the scheme.
    EXPECT_FALSE(bare->port);

    // Ports end at 65535, so 65536 is the first one refused. A raw space or newline is refused
    // too, as it would break up the request line.
    for (const char* bad : {"", "no scheme", "https:/x", "https://h:65536/", "https://h:8x/", "https://[zz]/",
                            "https://h/a b", "https://h\n/", "1http://h/", "https://h:123456/"})
        EXPECT_FALSE(RelayUrl::parse(bad)) << bad;
    // The query can carry a token, so it is cut along with the fragment before a URL is logged.
    EXPECT_EQ(urlForLog("wss://h/device/x?t=SECRET#f"), "wss://h/device/x");
}

} // namespace
} // namespace vantrel
