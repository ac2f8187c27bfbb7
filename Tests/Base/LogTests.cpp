/*
 * Checks the text that Log hands to its sink, how it describes errors and how it escapes control
 * characters. The sink is shared by the whole process, so the tests that set one also remove it.
 * Those on the fixture collect lines in a vector; the last test works on the sink directly.
 */
#include "Base/Error.h"
#include "Base/Log.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vantrel;

namespace {
struct Captured {
    char level;
    std::string message;
};

class LogTest : public ::testing::Test {
protected:
    std::vector<Captured> lines;
    void SetUp() override {
        // The lambda keeps a pointer to this fixture, so it must not stay installed after the
        // test; TearDown clears it.
        Log::setSink([this](char level, const std::string& m) { lines.push_back({level, m}); });
    }
    void TearDown() override { Log::setSink({}); }
};
} // namespace

TEST_F(LogTest, LevelsAndErrorDescriptions) {
    TransportError transport("write failed");
    TimeoutError timeout;
    Log::info("spool: listening");
    Log::warn("printer: slow");
    Log::error("job 1: failed", &transport);
    Log::error("job 2: failed", &timeout);
    Log::error("job 3: failed");
    // An exception_ptr is described like a plain exception pointer when it holds a standard
    // exception; the int 42 has no what(), hence "unknown error".
    Log::error("job 4: failed", std::make_exception_ptr(TransportError("read failed")));
    Log::error("job 5: failed", std::make_exception_ptr(42));
    // This has to stop the test on a wrong count, because the lines below index up to lines[6].
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].level, 'I');
    EXPECT_EQ(lines[1].level, 'W');
    EXPECT_EQ(lines[2].level, 'E');
    EXPECT_EQ(lines[2].message, "job 1: failed: write failed");
    EXPECT_EQ(lines[3].message, "job 2: failed: timed out");
    EXPECT_EQ(lines[4].message, "job 3: failed");
    EXPECT_EQ(lines[5].message, "job 4: failed: read failed");
    EXPECT_EQ(lines[6].message, "job 5: failed: unknown error");
}

TEST(LogEscape, ControlCharactersStayOnOneLine) {
    // The backslash is doubled so that a real "\n" in the text differs from an escaped newline.
    // U+0085 arrives as the two bytes C2 85 and becomes one escape, while the printable C3 A9
    // passes unchanged.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"two\nlines", "two\\nlines"},
        {"tab\tcr\r", "tab\\tcr\\r"},
        {"esc\x1b[31m", "esc\\u{1b}[31m"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\u{7f}"},
        {"c1 \xc2\x85 next", "c1 \\u{85} next"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Log::escaped(c.in), c.out) << c.in;
}

TEST(LogSink, ReadsBackAndReleasesTheReplacedSink) {
    auto held = std::make_shared<int>(0);
    Log::setSink([held](char, const std::string&) { ++*held; });
    ASSERT_TRUE(Log::sink());
    Log::sink()('I', "direct");
    EXPECT_EQ(*held, 1);
    Log::setSink({});
    EXPECT_FALSE(Log::sink());
    // Only the local pointer is left, so clearing the sink destroyed the lambda and the copy it
    // held.
    EXPECT_EQ(held.use_count(), 1);
}
