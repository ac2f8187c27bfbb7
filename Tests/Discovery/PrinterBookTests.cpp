/*
 * Exercises a book of printers keyed by serial: what it accepts, what it gives back and what it
 * hands to its save callback. A call to remember returns true when it changes a record, and the
 * callback then gets the whole map, not just the entry. Saves collects those maps, so a test can
 * tell a real change from a call that altered nothing. Further tests cover size limits, the
 * dropping of old entries, saves from several threads, the JSON text form and the name shown for a
 * printer.
 */
#include "Discovery/PrinterBook.h"
#include "Status/BoardInfo.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Records a copy of each map it is given. The callback holds a pointer to this object, so a Saves
// has to be declared before the book that uses it and must not move.
struct Saves {
    std::vector<PrinterBook::Map> maps;
    PrinterBook::Save fn() {
        return [this](const PrinterBook::Map& m) { maps.push_back(m); };
    }
};

TEST(PrinterBook, RememberRules) {
    Saves saves;
    PrinterBook book({{"abcdef123456", {"10.0.0.5", "vt.local", "Office"}}}, saves.fn());
    ASSERT_TRUE(book.known("ABCDEF123456").has_value()); // keys upper-cased at creation
    EXPECT_TRUE(saves.maps.empty());

    EXPECT_FALSE(book.remember("ABCDEF12345", "1.2.3.4", "", "x"));   // 11 characters
    EXPECT_FALSE(book.remember("ABCDEF1234567", "1.2.3.4", "", "x")); // 13 characters
    EXPECT_TRUE(saves.maps.empty());

    EXPECT_TRUE(book.remember("00000000000a", "", "", std::nullopt)); // new: stored even when empty
    EXPECT_EQ(book.known("00000000000A"), KnownPrinter{});
    EXPECT_EQ(book.known("00000000000a"), KnownPrinter{});
    // One save so far: neither the creation of the book nor the two refused serials caused one.
    ASSERT_EQ(saves.maps.size(), 1u);
    EXPECT_EQ(saves.maps.back().size(), 2u);

    EXPECT_FALSE(book.remember("abcdef123456", "10.0.0.5", "vt.local", "Office")); // nothing new
    EXPECT_EQ(saves.maps.size(), 1u);

    EXPECT_FALSE(book.remember("ABCDEF123456", "", "", std::nullopt)); // empty keeps, no name keeps
    // Only the address differs, so host and name stay as they were.
    EXPECT_TRUE(book.remember("ABCDEF123456", "10.0.0.9", "", std::nullopt));
    EXPECT_EQ(book.known("ABCDEF123456"), (KnownPrinter{"10.0.0.9", "vt.local", "Office"}));
    // A missing name and an empty one differ: nullopt leaves the stored name alone, an empty
    // string replaces it.
    EXPECT_TRUE(book.remember("ABCDEF123456", "", "", std::string())); // an empty name clears
    EXPECT_EQ(book.known("ABCDEF123456"), (KnownPrinter{"10.0.0.9", "vt.local", ""}));
    EXPECT_EQ(saves.maps.back(), book.all());
}

TEST(PrinterBook, HoldsWhatPrintersReportToSaneSizes) {
    Saves saves;
    const std::string huge(60000, 'n');
    std::string umlauts = "n"; // "ü" is two bytes: the 96th byte falls inside one
    for (int i = 0; i < 100; ++i)
        umlauts += "\xc3\xbc";
    // What a book read from an older, larger text holds is cut as well.
    PrinterBook book({{"ABCDEF123456", {"printer.example", std::string(300, 'h'), huge}}}, saves.fn());
    EXPECT_EQ(book.known("ABCDEF123456"), (KnownPrinter{"", std::string(BoardInfo::maxHostBytes, 'h'),
                                                        std::string(BoardInfo::maxNameBytes, 'n')}));
    // Still true although the address is dropped, because the serial is new. The name is cut to 95
    // bytes: "n" and 47 two-byte characters fill 95, and the next one would need bytes 96 and 97.
    EXPECT_TRUE(book.remember("000000000001", "10.0.0.1\n", "h\xc3\xbc" + std::string(300, 'h'), umlauts));
    const auto record = *book.known("000000000001");
    EXPECT_EQ(record.ip, "") << "not an address: not kept";
    EXPECT_EQ(record.host.size(), BoardInfo::maxHostBytes);
    EXPECT_EQ(record.name.size(), BoardInfo::maxNameBytes - 1)
        << "cut before the character that would not fit";
    EXPECT_FALSE(book.remember("000000000001", "localhost", "", std::nullopt)) << "a name is no address";
    EXPECT_TRUE(book.remember("000000000001", "192.0.2.7", "", std::nullopt));
    EXPECT_EQ(book.known("000000000001")->ip, "192.0.2.7");
}

TEST(PrinterBook, KeepsABoundedNumberDroppingTheOldestSightingFirst) {
    Saves saves;
    // Pads the number with zeros to the 12 characters the book requires, so serial(7) is
    // "000000000007".
    const auto serial = [](std::size_t i) {
        const std::string n = std::to_string(i);
        return std::string(12 - n.size(), '0') + n;
    };
    // The book's first entry and the ones sighted in this run.
    PrinterBook book({{serial(0), {"10.0.0.1", "", "first"}}}, saves.fn());
    // Starts at 1 because serial(0) already takes one place, so the loop fills the book exactly to
    // its limit without dropping anything.
    for (std::size_t i = 1; i < PrinterBook::maxEntries; ++i)
        ASSERT_TRUE(book.remember(serial(i), "10.0.0.2", "", "p"));
    EXPECT_EQ(book.all().size(), PrinterBook::maxEntries);
    // The return value says only that the record did not change. The sighting still counts, which
    // decides what is dropped below.
    EXPECT_FALSE(book.remember(serial(1), "10.0.0.2", "", "p")); // seen again: now the newest sighting

    // Serial 1000 has to be new to the book, which holds as long as maxEntries is not above 1000.
    EXPECT_TRUE(book.remember(serial(1000), "10.0.0.3", "", "new"));
    EXPECT_EQ(book.all().size(), PrinterBook::maxEntries);
    EXPECT_FALSE(book.known(serial(0))) << "read at start: the oldest sighting";
    EXPECT_TRUE(book.remember(serial(1001), "10.0.0.3", "", "new"));
    EXPECT_FALSE(book.known(serial(2))) << "the oldest of this run";
    EXPECT_TRUE(book.known(serial(1))) << "seen again, so kept";
    EXPECT_TRUE(book.known(serial(1000)));
    EXPECT_EQ(saves.maps.back(), book.all());
    EXPECT_FALSE(saves.maps.back().contains(serial(2)));
}

TEST(PrinterBook, SavesFollowTheOrderOfChanges) {
    PrinterBook::Map last;
    std::mutex mutex;
    PrinterBook book({}, [&](const PrinterBook::Map& m) {
        // The callback comes from four threads, so last needs its own lock here.
        std::lock_guard lock(mutex);
        // The threads only add printers, so a later map can never be smaller. A smaller one would
        // mean that saves were delivered out of order.
        EXPECT_GE(m.size(), last.size()); // never an older, smaller map after a newer one
        last = m;
    });
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&book, t] {
            for (int i = 0; i < 50; ++i) {
                // One digit for the thread and eleven for the counter give 12 characters: thread 2
                // with 37 makes "200000000037". No two calls share a serial, so 4 x 50 calls leave
                // 200 entries.
                std::string serial =
                    std::to_string(t) + std::string(11 - std::to_string(i).size(), '0') + std::to_string(i);
                book.remember(serial, "10.0.0.1", "", std::nullopt);
            }
        });
    // After the joins no callback can run, so last is read below without the lock.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(last, book.all());
    EXPECT_EQ(last.size(), 200u);
}

TEST(PrinterBook, KnownPrintersText) {
    const PrinterBook::Map map = {{"ABCDEF123456", {"10.0.0.5", "vt.local", "Büro \"1\""}},
                                  {"000000000001", {"", "", ""}}};
    const std::string text = PrinterBook::encode(map);
    // "Büro" is five bytes in UTF-8, so the space of the name sits 5 bytes after its start. A
    // space put in by the encoder before it would be found first.
    EXPECT_EQ(text.find(' '), text.find("Büro") + 5); // compact: the only space is the name's
    EXPECT_EQ(PrinterBook::decode(text), map);
    EXPECT_EQ(PrinterBook::encode({}), "{}");
    // The whole printer is left out, not just the field that cannot be written.
    EXPECT_EQ(PrinterBook::encode({{"X", {"\xFF", "", ""}}}), "{}"); // not UTF-8: cannot be written

    struct Row {
        const char* what;
        std::string text;
        std::size_t printers;
    };
    const std::vector<Row> rows = {
        {"empty text", "", 0},
        {"not JSON", "{nope", 0},
        {"an array", R"([{"ip":"","host":"","name":""}])", 0},
        {"extra members, any order", R"({"A":{"name":"n","x":1,"host":"h","ip":"i"}})", 1},
        // A broken printer costs that printer only, so the next save keeps the others.
        {"one printer without host", R"({"A":{"ip":"","name":""},"B":{"ip":"","host":"","name":""}})", 1},
        {"a member that is not a string",
         R"({"A":{"ip":1,"host":"","name":""},"B":{"ip":"","host":"","name":""}})", 1},
        {"a printer that is not an object", R"({"A":"x","B":{"ip":"","host":"","name":""}})", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Only the number of printers is compared, so bad input must give fewer entries and must
        // not throw.
        EXPECT_EQ(PrinterBook::decode(row.text).size(), row.printers);
    }
}

TEST(KnownPrinter, DisplayName) {
    EXPECT_EQ((KnownPrinter{"", "vantrel-1a2b.local", "Office"}).displayName("S"), "Office");
    // Without a name, the host is used with ".local" removed and in capitals. The next line shows
    // that the ending is matched in lower case only.
    EXPECT_EQ((KnownPrinter{"", "vantrel-1a2b.local", ""}).displayName("S"), "VANTREL-1A2B");
    EXPECT_EQ((KnownPrinter{"", "vantrel-1a2b.LOCAL", ""}).displayName("S"), "VANTREL-1A2B.LOCAL");
    // With neither name nor host the given fallback is returned unchanged; the address is not used
    // as a name.
    EXPECT_EQ((KnownPrinter{"1.2.3.4", "", ""}).displayName("abc"), "abc");
}

} // namespace
} // namespace vantrel
