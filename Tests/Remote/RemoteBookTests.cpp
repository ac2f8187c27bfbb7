// The book of joined printers: reader and writer rules, put/remove/answered, the
// time left on a membership, and the file written 0600 as a whole or not at all (a failed
// write changing nothing).
#include "Remote/RemoteBook.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/FaultyWrites.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

// 32 bytes of 9, in base64url.
constexpr char key32[] = "CQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQk";

// Fills the fields in declaration order: the three zeros are until, printerNow and lastAnswer, and
// the last 1 is added. With until 0 a record has no end time, and the name "Office" and added 1
// are what the answered test later expects to find kept.
RemotePrinter printer(std::string id, std::string serial, std::string verdict = "Joined") {
    return RemotePrinter{std::move(id), key32, "Office", std::move(serial), 0, 0, 0, std::move(verdict), 1};
}

// Reads the bytes as they are. A file that can't be opened gives an empty string, so a missing
// file compares as "".
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is closed at the end of the statement, so the text is on disk before the next
// line reads it. It replaces old content but creates no directories.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Keeps the book's own order, which the tests compare as well as the members.
std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& p : RemoteBook::all())
        out.push_back(p.id);
    return out;
}

// RemoteBook is reached through static calls, so its file and callback outlive a single test. The
// fixture gives each test its own directory, callback count and hand-moved clock, and detaches the
// book again afterwards.
class RemoteBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing creates "sub" here, so the first put has to make the directory as well as the
        // file.
        RemoteBook::setFile(dir / "sub" / "remote.json");
        RemoteBook::setChanged([this] { ++changes; });
    }
    void TearDown() override {
        // The callback holds this fixture's address, so it has to go before the fixture is
        // destroyed; a later change would otherwise count into a dead object.
        RemoteBook::setChanged({});
        RemoteBook::setFile(std::nullopt);
    }
    fs::path path() const { return dir / "sub" / "remote.json"; }

    // Declared first and so destroyed last, after the clock override has ended.
    test::TempDir dir;
    int changes = 0;
    // Must stand before the override, whose initializer uses it. The tests keep this pointer to
    // advance the time themselves.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'800'000'000'000);
    ClockOverride over{clock};
};

TEST_F(RemoteBookTest, WithoutAFileChangesCallBackButNothingIsKeptOrWritten) {
    RemoteBook::setFile(std::nullopt);
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "ABCDEFGHIJKL"));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(RemoteBook::all().empty());
    EXPECT_FALSE(fs::exists(path()));
}

// A put drops each record with the same id, or with the same serial when that has twelve
// characters, and adds the new one at the end. Serials compare without regard to case, so
// "abcdefghijkl" pushes out the record with "ABCDEFGHIJKL" although the ids differ.
TEST_F(RemoteBookTest, PutReplacesSameIdAndSameTwelveCharacterSerial) {
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "ABCDEFGHIJKL"));
    RemoteBook::put(printer("bbbbbbbbbbbbbbbb", "SHORTSERIAL"));
    RemoteBook::put(printer("cccccccccccccccc", "SHORTSERIAL")); // 11 characters: both kept
    EXPECT_EQ(ids(), (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"}));
    RemoteBook::put(printer("dddddddddddddddd", "abcdefghijkl")); // same printer joined again
    EXPECT_EQ(ids(), (std::vector<std::string>{"bbbbbbbbbbbbbbbb", "cccccccccccccccc", "dddddddddddddddd"}));
    RemoteBook::put(printer("bbbbbbbbbbbbbbbb", "SHORTSERIAL")); // same id moves to the end
    EXPECT_EQ(ids(), (std::vector<std::string>{"cccccccccccccccc", "dddddddddddddddd", "bbbbbbbbbbbbbbbb"}));
    // One callback for each of the five puts, whether it added or replaced.
    EXPECT_EQ(changes, 5);

    // The file holds the same list, written 0600, and a fresh read gives it back.
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0600 and not
    // merely have those permission bits among others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto before = RemoteBook::all();
    // Makes the next all() come from the file, so the comparison tests what was written and not
    // the list in memory.
    RemoteBook::reread();
    EXPECT_EQ(RemoteBook::all(), before);
    // No value in these records contains a space, so one found here could come only from the JSON
    // layout, which is meant to be compact.
    EXPECT_EQ(readText(path()).find(' '), std::string::npos);
}

// The serial lookup ignores case but wants the whole serial; the id lookup is exact, so the same
// letters in capitals find nothing.
TEST_F(RemoteBookTest, LookupsAndRemove) {
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "ABCDEFGHIJKL"));
    EXPECT_TRUE(RemoteBook::bySerial("abcdefghijkl"));
    EXPECT_FALSE(RemoteBook::bySerial("ABC"));
    EXPECT_TRUE(RemoteBook::find("aaaaaaaaaaaaaaaa"));
    EXPECT_FALSE(RemoteBook::find("AAAAAAAAAAAAAAAA"));

    const auto text = readText(path());
    RemoteBook::remove("zzzzzzzzzzzzzzzz");
    // One call from the put and one from the remove: removing an unknown id still calls back,
    // though the file's text stays the same.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(readText(path()), text);
    RemoteBook::remove("aaaaaaaaaaaaaaaa");
    EXPECT_TRUE(RemoteBook::all().empty());
    // Removing the last printer leaves a file with an empty list, not a missing file.
    EXPECT_EQ(readText(path()), "[]");
}

// The rows run in order on one record, so each starts from what the row before left. Blocked
// brings until 9, which is not taken and leaves 5000, while its printerNow 2000 is. Expired then
// sets until 7000, but its printerNow 0 and empty serial leave the stored values alone. In the
// last row the empty name keeps "Hall".
TEST_F(RemoteBookTest, AnsweredTakesWhatTheWelcomeSays) {
    LogCapture log;
    auto start = printer("aaaaaaaaaaaaaaaa", "ABCDEFGHIJKL");
    start.until = 5000;
    start.printerNow = 1000;
    RemoteBook::put(start);
    // Forgets the callback from the put, so the count in the loop starts at one for the first
    // answer.
    changes = 0;

    // An answer for an id not in the book gives no record and makes no callback.
    EXPECT_FALSE(RemoteBook::answered("bbbbbbbbbbbbbbbb", {RemoteVerdict::ok, 1, 1, "x", "y"}));
    EXPECT_EQ(changes, 0);

    struct Case {
        RemoteWire::Welcome welcome;
        std::int64_t until, printerNow;
        std::string name, verdict;
        bool logged;
    };
    const Case cases[] = {
        {{RemoteVerdict::blocked, 9, 2000, "", ""}, 5000, 2000, "Office", "Blocked", true},
        {{RemoteVerdict::expired, 7000, 0, "Hall", ""}, 7000, 2000, "Hall", "Expired", true},
        {{RemoteVerdict::expired, 8000, 3000, "", ""}, 8000, 3000, "Hall", "Expired", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Gives every answer its own wall time; with a standing clock a stale lastAnswer would
        // pass unnoticed.
        clock->advance(1000);
        auto r = RemoteBook::answered("aaaaaaaaaaaaaaaa", c.welcome);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->until, c.until);
        EXPECT_EQ(r->printerNow, c.printerNow);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->serial, "ABCDEFGHIJKL");
        EXPECT_EQ(r->lastVerdict, c.verdict);
        EXPECT_EQ(r->lastAnswer, clock->wallMs());
        EXPECT_EQ(r->added, 1);
        EXPECT_EQ(changes, ++n);
        // The record returned must equal the one read back from the file, so every field of the
        // answer has been stored.
        RemoteBook::reread();
        EXPECT_EQ(RemoteBook::find("aaaaaaaaaaaaaaaa"), r);
    }
    // Three answers but two lines: the third says Expired again, and only a changed verdict is
    // logged.
    EXPECT_EQ(log.starting("I remote: printer "),
              (std::vector<std::string>{
                  "I remote: printer ABCDEFGHIJKL (aaaaaaaaaaaaaaaa) now says Blocked (was Joined)",
                  "I remote: printer ABCDEFGHIJKL (aaaaaaaaaaaaaaaa) now says Expired (was Blocked)"}));
}

// A welcome may not move a record to a serial that another joined printer or the local network
// has. The refused rows come first because they compare the file with the text taken before the
// loop, which the accepted rows then change.
TEST_F(RemoteBookTest, EveryWelcomeKeepsTheJoinsSerialRule) {
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "AAAAAAAAAAAA"));
    RemoteBook::put(printer("bbbbbbbbbbbbbbbb", "BBBBBBBBBBBB"));
    const std::vector<std::string> lan = {"111111111111"};
    const std::string before = readText(path());
    changes = 0;
    LogCapture log;
    struct Case {
        const char* what;
        std::string serial;
        bool refused;
    };
    const Case cases[] = {
        {"another joined printer's", "aaaaaaaaaaaa", true},
        {"a printer on the local network", "111111111111", true},
        {"its own, in another case", "bbbbbbbbbbbb", false},
        {"none", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new verdict and the name "Taken" would show in the file if a refused welcome were
        // stored in part.
        const RemoteWire::Welcome welcome{RemoteVerdict::blocked, 0, 0, "Taken", c.serial};
        if (c.refused) {
            try {
                RemoteBook::answered("bbbbbbbbbbbbbbbb", welcome, lan);
                ADD_FAILURE() << "stored";
            } catch (const RemoteSerialTakenError& e) {
                // The error gives the serial as the welcome spelled it, here in small letters, not
                // as the owner's record has it.
                EXPECT_EQ(e.serial(), c.serial); // the join's error
            }
            EXPECT_EQ(readText(path()), before);
            EXPECT_EQ(changes, 0);
            // The verdict changes from Joined to Blocked, yet no line may announce it, as the
            // welcome was refused as a whole.
            EXPECT_TRUE(log.lines().empty());
            const auto owner = RemoteBook::bySerial(c.serial);
            EXPECT_EQ(owner ? owner->id : std::string(),
                      c.serial == "111111111111" ? "" : "aaaaaaaaaaaaaaaa");
        } else {
            EXPECT_TRUE(RemoteBook::answered("bbbbbbbbbbbbbbbb", welcome, lan));
            // Both accepted rows leave the record reachable by its serial: its own in another
            // case, and an empty one that keeps the stored value.
            EXPECT_EQ(RemoteBook::bySerial("BBBBBBBBBBBB")->id, "bbbbbbbbbbbbbbbb");
        }
    }
    // A serial nobody here has is the printer's to say; a printer joined as a local one
    // (the user confirmed) keeps its serial.
    EXPECT_EQ(RemoteBook::answered("bbbbbbbbbbbbbbbb", {RemoteVerdict::ok, 0, 0, "", "CCCCCCCCCCCC"})->serial,
              "CCCCCCCCCCCC");
    // put takes no list of local serials, so it stores this one. The welcome then repeats the
    // record's own serial, which is accepted even though the list contains it.
    RemoteBook::put(printer("cccccccccccccccc", "111111111111"));
    EXPECT_TRUE(RemoteBook::answered("cccccccccccccccc", {RemoteVerdict::ok, 0, 0, "", "111111111111"}, lan));
}

// The line break must come out as a backslash and an n, so the whole text stays in one log line.
// The line shows the new serial, not the stored one.
TEST_F(RemoteBookTest, PrinterTextsReachTheLogEscaped) {
    // A serial with a line of its own, time stamp and all.
    const std::string forged = "AB\n2026-12-16 10:00:00.000 E remote: forged";
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "AAAAAAAAAAAA"));
    LogCapture log;
    RemoteBook::answered("aaaaaaaaaaaaaaaa", {RemoteVerdict::blocked, 0, 0, "", forged});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "I remote: printer AB\\n2026-12-16 10:00:00.000 E remote: forged "
                              "(aaaaaaaaaaaaaaaa) now says Blocked (was Joined)");
}

// An element with an id one character short, an id in capitals, a 31-byte key, or no object at all
// is dropped alone. A wrong type in an optional field costs just that field: the name 5 and the
// verdict true become empty, and until 12.9 is cut to 12.
TEST_F(RemoteBookTest, ReaderSkipsBadElementsAndDamagedFileIsReplaced) {
    // The test writes the file itself before any put, so the directory has to be made here.
    fs::create_directories(path().parent_path());
    const std::string k31 = RemoteWire::b64Url(Bytes(31, 1));
    writeText(path(), std::string(R"([{"id":"aaaaaaaaaaaaaaaa","key":")") + key32 +
                          R"(","until":12.9,"name":5},
        {"id":"aaaaaaaaaaaaaaa","key":")" +
                          key32 + R"("},
        {"id":"AAAAAAAAAAAAAAAA","key":")" +
                          key32 + R"("},
        {"id":"cccccccccccccccc","key":")" +
                          k31 + R"("}, 7, "x",
        {"id":"bbbbbbbbbbbbbbbb","key":")" +
                          key32 + R"(","serial":"S","lastVerdict":true}])");
    auto list = RemoteBook::all();
    ASSERT_EQ(ids(), (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
    EXPECT_EQ(list[0].until, 12);
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[1].serial, "S");
    EXPECT_EQ(list[1].lastVerdict, "");

    LogCapture log;
    writeText(path(), "not json");
    RemoteBook::reread();
    EXPECT_TRUE(RemoteBook::all().empty());
    EXPECT_EQ(log.starting("I remote: remote.json unreadable - ").size(), 1u);
    // An unreadable file counts as an empty book and doesn't block later changes; this put writes
    // a whole new file over it.
    RemoteBook::put(printer("dddddddddddddddd", "ABCDEFGHIJKL"));
    RemoteBook::reread();
    EXPECT_EQ(ids(), (std::vector<std::string>{"dddddddddddddddd"}));
}

// A troubled disk: short and interrupted writes still store the book whole; on a full one nothing
// changes, in the file or in memory, and a change says so (a put with the record it could not
// store, which `keep` stores once there is room).
TEST_F(RemoteBookTest, AFailedWriteChangesNothingAndSaysSo) {
    RemoteBook::put(printer("aaaaaaaaaaaaaaaa", "ABCDEFGHIJKL"));
    const auto text = readText(path());
    using Kind = test::WriteFaults::Kind;
    for (const Kind kind : {Kind::shortWrites, Kind::interrupted}) {
        SCOPED_TRACE(static_cast<int>(kind));
        {
            // The faults last until the end of this block, so the reread and the remove after it
            // meet a normal disk.
            test::WriteFaults faults(dir.path(), kind);
            RemoteBook::put(printer("bbbbbbbbbbbbbbbb", "BBBBBBBBBBBB"));
            // Proves that writes were really disturbed; without it the round could pass with no
            // fault at all.
            EXPECT_GT(faults.faults(), 0u);
        }
        RemoteBook::reread();
        EXPECT_EQ(ids(), (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
        // Returns the book to one record, so the next kind of fault starts from the same state and
        // the text can be compared after the loop.
        RemoteBook::remove("bbbbbbbbbbbbbbbb");
    }
    ASSERT_EQ(readText(path()), text);

    changes = 0;
    LogCapture log;
    {
        test::WriteFaults full(dir.path(), Kind::full, 16);
        try {
            RemoteBook::put(printer("bbbbbbbbbbbbbbbb", "BBBBBBBBBBBB"));
            ADD_FAILURE() << "stored";
        } catch (const RemoteBookWriteError& e) {
            EXPECT_EQ(e.description(),
                      "The joined printers could not be saved: the file could not be replaced");
            // The put's error carries the record, so the caller still has it to hand to keep.
            ASSERT_TRUE(e.record());
            EXPECT_EQ(e.record()->id, "bbbbbbbbbbbbbbbb");
        }
        EXPECT_THROW(RemoteBook::remove("aaaaaaaaaaaaaaaa"), RemoteBookWriteError);
        // A welcome's news reaches its caller; the book keeps what the file holds.
        const auto answered =
            RemoteBook::answered("aaaaaaaaaaaaaaaa", {RemoteVerdict::blocked, 0, 0, "", ""});
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->lastVerdict, "Blocked");
    }
    // Read from memory with no reread before it: the failed put, remove and answer left the list
    // as it was.
    EXPECT_EQ(ids(), std::vector<std::string>{"aaaaaaaaaaaaaaaa"});
    EXPECT_EQ(RemoteBook::find("aaaaaaaaaaaaaaaa")->lastVerdict, "Joined");
    EXPECT_EQ(readText(path()), text);
    EXPECT_EQ(changes, 0);
    // One warning each for the put, the remove and the answer. As these are all the lines, the
    // unsaved verdict was not announced either.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>(3, "W remote: could not write remote.json - the file could "
                                          "not be replaced; the joined printers stay as they were"));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(path().parent_path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"remote.json"}) << "no temporary file stays";

    RemoteBook::keep(printer("bbbbbbbbbbbbbbbb", "BBBBBBBBBBBB"));
    RemoteBook::reread();
    EXPECT_EQ(ids(), (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
}

// The time left is (until - printerNow) * 1000 less the time since lastAnswer. For 4600 and 1000
// that is 3,600,000 ms, and 600,000 ms later 3,000,000 are left. A clock set back counts as no
// time passed. Until 0 means no limit, so there only the verdict "Expired" makes the record
// expired.
TEST(RemotePrinter, TimeLeftAndExpiry) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    constexpr auto small = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t until, printerNow, lastAnswer, now;
        std::string verdict;
        std::optional<std::int64_t> left;
        bool expired;
    };
    // The last three rows overflow 64 bits at different steps: until minus printerNow, the
    // multiplication by 1000, and now minus lastAnswer. Each must give 0 and expired.
    const Case cases[] = {
        {0, 100, 0, 0, "Ok", std::nullopt, false},
        {0, 100, 0, 0, "Expired", std::nullopt, true},
        {4600, 1000, 1'000'000, 1'600'000, "Ok", 3'000'000, false},
        {4600, 1000, 1'000'000, 400'000, "Ok", 3'600'000, false}, // this clock set back
        {4600, 1000, 0, 3'600'000, "Ok", 0, true},                // exactly 0 left
        {big, small, 0, 0, "Ok", 0, true},                        // damaged values count as expired
        {big / 500, 0, 0, 0, "Ok", 0, true},
        {10, 0, small, big, "Ok", 0, true},
    };
    for (const auto& c : cases) {
        RemotePrinter p{"aaaaaaaaaaaaaaaa", key32, "", "", c.until, c.printerNow, c.lastAnswer, c.verdict, 0};
        EXPECT_EQ(p.leftMs(c.now), c.left) << c.until << " " << c.now;
        EXPECT_EQ(p.expired(c.now), c.expired) << c.until << " " << c.now;
    }
    // The first element spells out the pair type, which lets the others be plain braces. Unknown
    // and Blocked mean the membership is lost; the other three refusals leave it standing.
    for (auto [verdict, lost] : {std::pair{"Unknown", true},
                                 {"Blocked", true},
                                 {"Off", false},
                                 {"Full", false},
                                 {"NoTime", false}}) {
        auto p = printer("aaaaaaaaaaaaaaaa", "", verdict);
        EXPECT_EQ(p.lost(), lost) << verdict;
    }
    // The stored key is base64url text, and keyBytes turns it back into the 32 raw bytes.
    EXPECT_EQ(printer("aaaaaaaaaaaaaaaa", "").keyBytes(), Bytes(32, 9));
}

} // namespace
} // namespace vantrel
