// The HTTP answer reader over a real local socket pair: one table of answers as
// the bytes arrive, with what the reader makes of them.
#include "Base/Error.h"
#include "Discovery/HttpResponseReader.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vantrel {
namespace {

// The reading end of a socket pair as a stream; the test writes the other end.
class PairStream : public VtlStream {
public:
    // ASSERT macros cannot be used in a constructor because they return, so a failed socketpair is
    // only recorded and the test runs on.
    PairStream() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~PairStream() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        // Counted before recv, so a call that hits the end of the stream or fails counts too.
        ++reads;
        // Blocks with no timeout: a row that leaves the stream open hangs if the reader asks for
        // more than was sent.
        const ssize_t n = ::recv(fds_[0], into, max, 0);
        // Zero is not an error here. It goes back to the reader as the end of the stream, and only
        // a negative result throws.
        if (n < 0)
            throw TransportError("read failed");
        return static_cast<std::size_t>(n);
    }
    void write(ByteView) override {}
    // Shuts the socket down but keeps the descriptor, because the destructor closes it. Closing it
    // here as well would close the same number twice.
    void close() override { ::shutdown(fds_[0], SHUT_RDWR); }

    // What the server sends; `end` closes its side afterwards.
    void serve(const std::string& bytes, bool end = true) {
        std::size_t at = 0;
        // send may take fewer bytes than offered, so the rest is sent in further rounds.
        // Everything is written before the reader starts, on the same thread, so an answer must
        // fit in the socket buffer or send would block for good.
        while (at < bytes.size()) {
            // With MSG_NOSIGNAL a closed peer gives an error that the assertion reports, not a
            // SIGPIPE that would kill the test program.
            const ssize_t n = ::send(fds_[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += static_cast<std::size_t>(n);
        }
        // Half-closes the socket: the reader still gets the bytes already queued and then reads 0.
        if (end)
            ::shutdown(fds_[1], SHUT_WR);
    }
    int reads = 0;

private:
    int fds_[2] = {-1, -1};
};

// The outcome of one exchange. If the body fails after a good head, head and error are both set
// and body stays empty; if the head fails, only error is set.
struct Answer {
    std::optional<HttpHead> head; // set when the head was read
    std::optional<std::string> body;
    std::string error;
};

// Plays one answer through a fresh stream and reader and turns a TransportError into text, so that
// a table row can state an error as a plain string.
Answer read(const std::string& wire, std::size_t maxBody = HttpResponseReader::noLimit, bool end = true,
            std::size_t maxHead = HttpResponseReader::noLimit) {
    PairStream stream;
    stream.serve(wire, end);
    HttpResponseReader reader(stream, maxBody, maxHead);
    Answer a;
    try {
        // Stored before the body is read, so a failure in readBody still leaves the head for the
        // caller to look at.
        a.head = reader.readStatusAndHeaders();
        a.body = toString(reader.readBody(*a.head));
    } catch (const TransportError& e) {
        a.error = e.description();
    }
    return a;
}

// Builds a header line of exactly the given length without its line end. The prefix takes 8 bytes,
// so line(8191) holds 8183 letters. A value below 8 would wrap around in the unsigned subtraction.
std::string line(std::size_t bytes) {
    return "X-Long: " + std::string(bytes - 8, 'a');
}

TEST(HttpResponseReader, BodiesAndErrorsAsTheBytesArrive) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Row {
        const char* what;
        std::string wire;
        std::string body;  // expected body when no error
        std::string error; // expected error text
        bool end = true;   // the server ends the stream after the bytes
    };
    // Sizes at the line limit are exact: "HTTP/1.1 200 " is 13 bytes and 13 + 8179 = 8192, which
    // is refused, while a line of 8191 passes. Chunk sizes are hexadecimal, so "A" announces the
    // ten digits after "abc". The first row keeps the stream open, which shows that a fixed length
    // ends the body without waiting for the server to close.
    const std::vector<Row> rows = {
        {"fixed length, extra bytes stay unread", ok + "Content-Length: 5\r\n\r\nhelloEXTRA", "hello", "",
         false},
        {"header names in any case, value with spaces", ok + "CONTENT-length:   5  \r\n\r\nhello", "hello",
         ""},
        {"content length with a sign", ok + "Content-Length: +3\r\n\r\nabcdef", "abc", ""},
        {"content length zero or negative", ok + "Content-Length: -4\r\n\r\nabc", "", ""},
        {"unreadable length reads to the end", ok + "Content-Length: 5x\r\n\r\nabcdefg", "abcdefg", ""},
        {"to the end of the stream", ok + "\r\nall of it", "all of it", ""},
        {"chunked with an extension", ok + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n",
         "hello", ""},
        {"chunked in capitals wins over length",
         ok + "Content-Length: 2\r\nTransfer-Encoding: gzip, "
              "Chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "abc0123456789", ""},
        {"chunk trailers dropped",
         ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-T: 1\r\n\r\nrest", "hi", ""},
        {"last chunk without the empty line", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n", "hi",
         ""},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "", "bad chunk size: zz"},
        {"chunk size untrimmed in the text", ok + "Transfer-Encoding: chunked\r\n\r\n x ;a\r\n", "",
         "bad chunk size:  x "},
        {"signed chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n-5\r\n", "", "bad chunk size: -5"},
        {"overflowing chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n", "",
         "bad chunk size: 1ffffffffffffffff"},
        {"end where a chunk size belongs", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n", "",
         "connection closed inside chunked body"},
        {"end inside a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nhi", "",
         "connection closed mid-body"},
        {"end before the length", ok + "Content-Length: 10\r\n\r\nhi", "", "connection closed mid-body"},
        {"12-byte status line, empty reason", "HTTP/1.0 200\r\n\r\nx", "x", ""},
        {"empty lines before the status", "\r\n\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "x", ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nab", "ab", ""},
        {"a lone CR line ends the head", "HTTP/1.1 200 OK\nContent-Length: 2\n\r\nab", "ab", ""},
        {"lines without a colon skipped", ok + "junk\r\n: no name\r\nContent-Length: 1\r\n\r\nz", "z", ""},
        {"204 reads nothing", "HTTP/1.1 204 No Content\r\n\r\nnot a body", "", ""},
        {"100 reads nothing", "HTTP/1.1 100 Continue\r\n\r\nnot a body", "", ""},
        {"HTTP/2 is not HTTP/1", "HTTP/2 200 OK\r\n\r\n", "", "not an HTTP response: HTTP/2 200 OK"},
        {"ICY", "ICY 200 OK\r\n\r\n", "", "not an HTTP response: ICY 200 OK"},
        {"short status line", "HTTP/1.1 20\r\n\r\n", "", "not an HTTP response: HTTP/1.1 20"},
        {"code not a number", "HTTP/1.1 2x0 OK\r\n\r\n", "", "not an HTTP response: HTTP/1.1 2x0 OK"},
        {"lower-case prefix", "http/1.1 200 OK\r\n\r\n", "", "not an HTTP response: http/1.1 200 OK"},
        {"nothing at all", "", "", "connection closed before HTTP status"},
        {"only empty lines", "\r\n\r\n", "", "connection closed before HTTP status"},
        {"partial status line", "HTTP/1.1 200", "", "connection closed before HTTP status"},
        {"end inside the head", ok + "Content-Length: 1\r\n", "", "connection closed inside HTTP headers"},
        {"8191-byte header line", ok + line(8191) + "\nContent-Length: 1\r\n\r\nq", "q", ""},
        {"8192-byte header line", ok + line(8192) + "\n\r\n", "", "HTTP header line too long"},
        {"8192-byte status line", "HTTP/1.1 200 " + std::string(8179, 'r') + "\n", "",
         "HTTP header line too long"},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the assertions below share the same lines for
        // the whole table.
        SCOPED_TRACE(row.what);
        const Answer a = read(row.wire, HttpResponseReader::noLimit, row.end);
        // Compared for the good rows as well, where the expected text is empty, so an unexpected
        // error shows its message.
        EXPECT_EQ(a.error, row.error);
        if (row.error.empty()) {
            // Guards the dereference below. A failure here leaves the whole test, so the rows
            // after it do not run.
            ASSERT_TRUE(a.body.has_value());
            EXPECT_EQ(*a.body, row.body);
        }
    }
}

TEST(HttpResponseReader, HeadFields) {
    // Covers white space around a name, a name given twice in different case, and a byte that is
    // not UTF-8. The literal is split only for length.
    const Answer a = read("HTTP/1.1 404 Not Found Here\r\n  X-Name \t: \xC2\xA0value 1\t\r\nx-name: later\r\n"
                          "Bad\xFFName: v\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(a.head.has_value()) << a.error;
    EXPECT_EQ(a.head->statusCode, 404);
    EXPECT_EQ(a.head->reason, "Not Found Here");
    EXPECT_TRUE(a.head->isFinal());
    // Names are trimmed and lower-cased before they are stored, so both lines share one key and
    // the later value wins.
    EXPECT_EQ(a.head->headers.at("x-name"), "later");
    EXPECT_EQ(a.head->headers.at("bad\xEF\xBF\xBDname"), "v"); // U+FFFD for the bad byte
    EXPECT_EQ(a.head->contentLength(), 0);
    EXPECT_FALSE(a.head->chunked());

    // The three places of the code hold "-20", which is read as a signed number and accepted,
    // whereas "2x0" in the table above is refused.
    const Answer signedCode = read("HTTP/1.1 -20 odd\r\n\r\n");
    ASSERT_TRUE(signedCode.head.has_value());
    EXPECT_EQ(signedCode.head->statusCode, -20);
    EXPECT_FALSE(signedCode.head->isFinal());
}

// The cap is 100 bytes and is checked for the three ways a body can end: by length, by chunks and
// by the end of the stream. Exactly 100 passes and 101 fails.
TEST(HttpResponseReader, BodyCap) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string full(100, 'b');
    struct Row {
        const char* what;
        std::string wire;
        std::string error;
    };
    // Hex 32 is 50, so two such chunks make 100; hex 33 is 51 and makes 101. The rows with a huge
    // length, a second chunk of 33 or a chunk of ffffffff send no data for it, so the size must be
    // refused as soon as it is announced. Otherwise the error would be about a closed connection.
    const std::vector<Row> rows = {
        {"length at the cap", ok + "Content-Length: 100\r\n\r\n" + full, ""},
        {"length over the cap", ok + "Content-Length: 101\r\n\r\n" + full + "b", "HTTP body too large"},
        {"huge length", ok + "Content-Length: 9223372036854775807\r\n\r\n", "HTTP body too large"},
        {"chunks up to the cap",
         ok + "Transfer-Encoding: chunked\r\n\r\n32\r\n" + full.substr(50) + "\r\n32\r\n" + full.substr(50) +
             "\r\n0\r\n\r\n",
         ""},
        {"chunks past the cap",
         ok + "Transfer-Encoding: chunked\r\n\r\n32\r\n" + full.substr(50) + "\r\n33\r\n",
         "HTTP body too large"},
        {"one chunk past the cap", ok + "Transfer-Encoding: chunked\r\n\r\nffffffff\r\n",
         "HTTP body too large"},
        {"to the end at the cap", ok + "\r\n" + full, ""},
        {"to the end past the cap", ok + "\r\n" + full + "!", "HTTP body too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Answer a = read(row.wire, 100);
        EXPECT_EQ(a.error, row.error);
        if (row.error.empty()) {
            // Compares the optional itself: a missing body counts as unequal, so no check is
            // needed first.
            EXPECT_EQ(a.body, full);
        }
    }
}

TEST(HttpResponseReader, HeadCap) {
    // Every byte of the head counts, line ends and blank lines before the status line too.
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string length = "Content-Length: 2\r\n";
    // Makes a header line of exactly the given size, line end included: 3 bytes of "X: " and 2 of
    // CR LF leave bytes - 5 for the padding.
    const auto pad = [](std::size_t bytes) { return "X: " + std::string(bytes - 5, 'p') + "\r\n"; };
    // What is left for padding in a head of exactly 100 bytes: 17 for the status line, 19 for the
    // length line and 2 for the closing empty line leave 62.
    const std::size_t rest = 100 - status.size() - length.size() - 2;
    struct Row {
        const char* what;
        std::string wire;
        std::string error;
    };
    // With a bare line feed the padded line is 3 + 58 + 1 = 62 bytes, so that head is again
    // exactly 100. The short lines add up to 17 + 19 + 33 + 33 + 2 = 104. In the trailer row the
    // head takes 47 bytes, and the 60 of the trailer bring it to at least 107.
    const std::vector<Row> rows = {
        {"head at the cap", status + length + pad(rest) + "\r\nok", ""},
        {"one byte over", status + length + pad(rest + 1) + "\r\nok", "HTTP header block too large"},
        {"a bare line end counts one byte", status + length + "X: " + std::string(rest - 4, 'p') + "\n\r\nok",
         ""},
        {"blank lines before the status", "\r\n" + status + length + pad(rest) + "\r\nok",
         "HTTP header block too large"},
        {"many short lines",
         status + length + std::string(30, 'y') + ":\r\n" + std::string(30, 'z') + ":\r\n\r\nok",
         "HTTP header block too large"},
        {"trailers count", status + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" + pad(60) + "\r\n",
         "HTTP header block too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Answer a = read(row.wire, 100, true, 100);
        EXPECT_EQ(a.error, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(a.body, "ok");
        }
    }
}

// With the stream left open, a read for a body would block, so readBody has to decide from the
// status code alone.
TEST(HttpResponseReader, NoContentReadsNothingAfterTheHead) {
    PairStream stream;
    stream.serve("HTTP/1.1 204 No Content\r\n\r\n", false); // the stream stays open
    HttpResponseReader reader(stream);
    const HttpHead head = reader.readStatusAndHeaders();
    // Taken between the two calls, because the number of reads spent on the head is not what is
    // tested.
    const int readsForHead = stream.reads;
    EXPECT_TRUE(reader.readBody(head).empty());
    EXPECT_EQ(stream.reads, readsForHead);
}

TEST(HttpResponseReader, BodyThatArrivesInPieces) {
    // The body runs over several buffer fills, and a chunk is split across them.
    std::string data;
    // The letters run through the alphabet, so a lost, repeated or shifted piece changes the text
    // and not just its length.
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>('a' + i % 26);
    // Hex 1388 is 5000, the length of data, so the two chunks carry 10,000 bytes.
    const Answer a = read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("1388\r\n") +
                          data + "\r\n1388\r\n" + data + "\r\n0\r\n\r\n");
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.body, data + data);
}

} // namespace
} // namespace vantrel
