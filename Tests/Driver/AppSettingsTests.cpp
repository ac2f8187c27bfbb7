// The defaults store (present versus absent, conversions, the file) and the app settings over it.
#include "Discovery/PrinterBook.h"
#include "Driver/AppSettings.h"
#include "Platform/Defaults.h"
#include "Support/FailingSync.h"
#include "Support/FaultyWrites.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Support/UnsetVariables.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Each member is built from the one before, so their order must stay. Tests write raw values
// through defaults and read them through settings, which share the same store.
struct SettingsFixture : ::testing::Test {
    test::TempDir dir;
    fs::path file = dir / "config" / "kel-vantrel" / "defaults.json";
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(file);
    AppSettings settings{defaults};
};

// Gives -1 when the file cannot be examined, which no real mode equals.
int mode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The names in the folder of `file`, sorted: a write that failed or was done leaves no other.
std::vector<std::string> filesBeside(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(SettingsFixture, EmptyStoreGivesTheDefaults) {
    const PrintSettings s = settings.printSettings();
    EXPECT_EQ(s.placement, (PlacementSettings{5.8, 0.3, 2.0, 0, 7015}));
    EXPECT_EQ(s.whitePoint, 247);
    EXPECT_TRUE(s.fullBleedFit);
    EXPECT_EQ(s.fullBleedMarginMm, 5);
    EXPECT_EQ(s.waitForPrinterMinutes, 10);
    EXPECT_EQ(s.darkness, 0);
    EXPECT_FALSE(s.duplex);
    EXPECT_TRUE(settings.showWindowOnPrint());
    EXPECT_EQ(settings.queueSource(), 0u);
    EXPECT_EQ(settings.printerSerial(), "");
    EXPECT_FALSE(fs::exists(file)) << "reading writes nothing";
}

// A stored 0 or false is a value like any other. fullBleedFit is true by default, so a reader that
// took false for "not set" would give true here.
TEST_F(SettingsFixture, PresenceNotValueDecidesTheDefault) {
    defaults->set("shiftXMm", 0);
    defaults->set("shiftYMm", 0);
    defaults->set("fullBleedFit", false);
    defaults->set("whitePoint", 200);
    defaults->set("pageRows", 9999); // not a setting: the row count is always 7015
    const PrintSettings s = settings.printSettings();
    EXPECT_EQ(s.placement.shiftXMm, 0);
    EXPECT_EQ(s.placement.shiftYMm, 0);
    EXPECT_EQ(s.placement.pageRows, 7015);
    EXPECT_FALSE(s.fullBleedFit);
    EXPECT_EQ(s.whitePoint, 200);
}

// The stored number stays as it was and the limits of -5 and 5 apply on the way out: a stored 12
// reads as 5, yet the store still holds 12.
TEST_F(SettingsFixture, DarknessIsHeldOnlyWhenRead) {
    for (auto [stored, used] : {std::pair{-9, -5}, {12, 5}, {3, 3}}) {
        defaults->set("darkness", stored);
        EXPECT_EQ(settings.printSettings().darkness, used) << stored;
        EXPECT_EQ(defaults->integer("darkness"), stored);
    }
}

// The limit works in both directions and leaves negative times negative. Values beyond the 64-bit
// range must be limited before they become integers: converting 1e300 directly is undefined in
// C++, and the text of twenty nines is larger than the greatest 64-bit number.
TEST_F(SettingsFixture, TheWaitingTimeIsHeldToAYearWhenRead) {
    const std::int64_t year = AppSettings::maxWaitForPrinterMinutes;
    struct Row {
        Json stored;
        std::int64_t used;
    } rows[] = {{30, 30},         {-3, -3},           {year, year},
                {year + 1, year}, {-year - 1, -year}, {Json(std::numeric_limits<std::int64_t>::max()), year},
                {1e300, year},    {-1e300, -year},    {"99999999999999999999", year}};
    for (const Row& row : rows) {
        defaults->set("waitForPrinterMinutes", row.stored);
        EXPECT_EQ(settings.waitForPrinterMinutes(), row.used) << row.stored.dump();
        // Both ways of reading the time must agree on the limit.
        EXPECT_EQ(settings.printSettings().waitForPrinterMinutes, row.used) << row.stored.dump();
    }
}

TEST_F(SettingsFixture, ResetKeepsWaitingWindowSourceAndPrinter) {
    // 1.5 is the default of none of these keys, so a key the reset forgets would show.
    for (const char* key : {"printableLeftMm", "printableTopMm", "shiftXMm", "shiftYMm", "fullBleedMarginMm"})
        defaults->set(key, 1.5);
    defaults->set("whitePoint", 100);
    defaults->set("fullBleedFit", false);
    defaults->set("darkness", 2);
    defaults->set("duplex", true);
    // These last four settings also differ from their defaults, so a reset that went too far would
    // be noticed.
    defaults->set("waitForPrinterMinutes", 3);
    defaults->set("showWindowOnPrint", false);
    defaults->set("queueSource", 77);
    settings.setPrinterSerial("AABBCCDDEEFF");
    settings.resetPrintSettings();
    const PrintSettings s = settings.printSettings();
    EXPECT_EQ(s.placement, (PlacementSettings{5.8, 0.3, 2.0, 0, 7015}));
    EXPECT_EQ(s.whitePoint, 247);
    EXPECT_TRUE(s.fullBleedFit);
    EXPECT_EQ(s.fullBleedMarginMm, 5);
    EXPECT_EQ(s.darkness, 0);
    EXPECT_FALSE(s.duplex);
    EXPECT_EQ(s.waitForPrinterMinutes, 3);
    EXPECT_FALSE(settings.showWindowOnPrint());
    EXPECT_EQ(settings.queueSource(), 77u);
    EXPECT_EQ(settings.printerSerial(), "AABBCCDDEEFF");
}

TEST_F(SettingsFixture, SavedPrintOptionsAreNormalAndLogged) {
    test::LogCapture log;
    struct Row {
        JobPrintOptions options;
        // What the store itself must hold afterwards, not merely what reading gives.
        std::int64_t darkness;
        double margin;
        const char* line;
    };
    const Row rows[] = {
        {{7, true, 2.25, false},
         5,
         2.2,
         "I settings: darkness=5 fullbleed=true/2.2mm 2-sided=false (saved as default in Print a file)"},
        {{-1, false, 0.75, true},
         -1,
         0.8,
         "I settings: darkness=-1 fullbleed=false/0.8mm 2-sided=true (saved as default in Print a file)"},
        {{0, true, -1, false},
         0,
         0,
         "I settings: darkness=0 fullbleed=true/0.0mm 2-sided=false (saved as default in Print a file)"},
        {{0, true, 5, false},
         0,
         5,
         "I settings: darkness=0 fullbleed=true/5.0mm 2-sided=false (saved as default in Print a file)"},
    };
    for (const auto& row : rows) {
        settings.saveDefaultPrintOptions(row.options);
        EXPECT_EQ(defaults->integer("darkness"), row.darkness);
        EXPECT_EQ(defaults->doubleValue("fullBleedMarginMm"), row.margin);
        EXPECT_EQ(settings.printSettings().fullBleedFit, row.options.fullBleedFit);
        EXPECT_EQ(settings.printSettings().duplex, row.options.duplex);
        // The rows share one capture, so the newest line is the one this save wrote.
        EXPECT_EQ(log.lines().back(), row.line);
    }
}

// An empty text is stored as a value: the key is present although reading gives the same as for a
// missing one.
TEST_F(SettingsFixture, PrinterKeysStoreEmptyTexts) {
    settings.setPrinterSerial("");
    EXPECT_TRUE(defaults->has("printerSerial"));
    EXPECT_EQ(settings.printerSerial(), "");
    settings.setPrinterIp("127.0.0.7");
    settings.setPrinterHost("vantrel.local");
    EXPECT_EQ(settings.printerIp(), "127.0.0.7");
    EXPECT_EQ(settings.printerHost(), "vantrel.local");
}

TEST_F(SettingsFixture, ThePrinterAddressIsAnIPv4LiteralOrNothing) {
    // Neither stored by the app nor taken from the file: a name would be looked up, and the answer
    // would choose where print jobs go.
    for (const char* text : {"printer.example", "localhost", "127.1", "127.0.0.7\n", "::1"}) {
        SCOPED_TRACE(text);
        settings.setPrinterIp(text);
        EXPECT_EQ(defaults->string("printerIp"), "");
        // Goes past the setter, as an edited file would, so the check on reading is tested by
        // itself.
        defaults->set("printerIp", text);
        EXPECT_EQ(settings.printerIp(), "");
    }
}

// 0 stands for "not made yet". The first call makes a number and stores it; later calls, and a new
// store over the same file, must give that number again.
TEST_F(SettingsFixture, QueueSourceIsMadeOnceAndKept) {
    const auto first = settings.ensureQueueSource();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(settings.ensureQueueSource(), first);
    EXPECT_EQ(AppSettings(std::make_shared<Defaults>(file)).queueSource(), first) << "stored in the file";
    // 0x100000005 is 4,294,967,301; without its upper half 5 remains.
    defaults->set("queueSource", std::int64_t{0x1'0000'0005}); // the low 32 bits count
    EXPECT_EQ(settings.queueSource(), 5u);
}

TEST_F(SettingsFixture, FileIsPrivateAtomicAndReadBack) {
    defaults->set("whitePoint", 230);
    defaults->set("printerSerial", "A1B2C3D4E5F6");
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(mode(file.parent_path()), 0700);
    // No temporary file may stay behind after the writes.
    EXPECT_EQ(filesBeside(file), std::vector<std::string>{"defaults.json"});
    Defaults again(file);
    EXPECT_EQ(again.integer("whitePoint"), 230);
    EXPECT_EQ(again.string("printerSerial"), "A1B2C3D4E5F6");
    defaults->remove("whitePoint");
    // A new store reads the file afresh, so this shows that the removal reached the disk and not
    // just memory.
    EXPECT_FALSE(Defaults(file).has("whitePoint"));
}

// Texts are read as numbers and fractions are cut, not rounded: "2.5" gives 2 and 3.9 gives 3. An
// object converts to nothing, so it reads as 0 or an empty text, but its key still counts as
// present.
TEST_F(SettingsFixture, ValuesOfAnotherTypeConvert) {
    defaults->set("s", "2.5");
    defaults->set("t", "YES");
    defaults->set("n", 3.9);
    defaults->set("b", true);
    defaults->set("o", Json::object());
    EXPECT_EQ(defaults->doubleValue("s"), 2.5);
    EXPECT_EQ(defaults->integer("s"), 2);
    EXPECT_TRUE(defaults->boolean("t"));
    EXPECT_EQ(defaults->integer("n"), 3);
    EXPECT_TRUE(defaults->boolean("n"));
    EXPECT_EQ(defaults->string("n"), "3.9");
    EXPECT_EQ(defaults->integer("b"), 1);
    EXPECT_EQ(defaults->doubleValue("o"), 0);
    EXPECT_EQ(defaults->string("o"), "");
    EXPECT_TRUE(defaults->has("o"));
}

namespace {

// Binary mode keeps the bytes as they are, so files can be compared exactly.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the files moved aside by their prefix, since the rest of the name varies. The folder must
// exist.
std::vector<fs::path> setAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.unreadable-"))
            out.push_back(entry.path());
    }
    return out;
}

} // namespace

TEST_F(SettingsFixture, AFileThatCannotBeUsedIsMovedAsideNeverWrittenOver) {
    fs::create_directories(file.parent_path());
    // Over the size limit, though good JSON: the settings in it must not be lost to the next write.
    std::string oversize = R"({"language":"de","pad":")" + std::string(Defaults::maxFileBytes, 'x') + "\"}";
    // Broken JSON, good JSON that is not an object, an empty file and one that is too large must
    // all end the same way.
    for (const std::string& text :
         {std::string("{not json"), std::string("[1,2]"), std::string(), std::string("\"text\""), oversize}) {
        SCOPED_TRACE(text.substr(0, 20));
        // Clears what the round before set aside, so that exactly one such file can be expected
        // below.
        for (const auto& old : setAside(file))
            fs::remove(old);
        std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
        // Must exist before the store is opened, because the warning is given while the file is
        // read.
        test::LogCapture log;
        auto damaged = std::make_shared<Defaults>(file);
        EXPECT_FALSE(damaged->has("language"));
        EXPECT_EQ(AppSettings(damaged).printSettings().whitePoint, 247);
        const auto aside = setAside(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_FALSE(fs::exists(file));
        const auto lines = log.starting("W settings: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(
            lines[0].find(" - moved to " + aside[0].filename().string() + ", starting with the defaults"),
            std::string::npos)
            << lines[0];
        damaged->reportSetAside(); // said once only
        EXPECT_EQ(log.lines().size(), 1u);

        // The first write after the damage: it must make a new file and leave the one set aside
        // alone.
        damaged->set("whitePoint", 200);
        EXPECT_EQ(readAll(aside[0]), text) << "the file set aside is kept as it was";
        EXPECT_EQ(Defaults(file).integer("whitePoint"), 200);
    }
}

// The store keeps the warning until a log is there to take it. A capture made later does not
// receive it by itself; reportSetAside hands it over.
TEST_F(SettingsFixture, TheWarningWaitsForTheLog) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{not json";
    Defaults damaged(file); // no log sink yet, as at the app's start
    test::LogCapture log;
    EXPECT_TRUE(log.lines().empty());
    damaged.reportSetAside();
    EXPECT_EQ(log.starting("W settings: ").size(), 1u);
}

TEST_F(SettingsFixture, PrintersOnTheNetworkCannotGrowTheFileOverItsLimit) {
    // What a host on the network could do before: many printer answers, each with a new
    // serial and a name of 60,000 bytes, stored in the printer book beside every setting.
    defaults->set("language", "de");
    settings.setPrinterSerial("A1B2C3D4E5F6");
    // The book hands its whole map to this function, which stores it as one text under a single
    // key. The shared pointer is captured by copy, so the store lives as long as the book needs
    // it.
    PrinterBook book(
        PrinterBook::decode(defaults->string("knownPrinters")),
        [d = defaults](const PrinterBook::Map& map) { d->set("knownPrinters", PrinterBook::encode(map)); });
    for (int i = 0; i < 100; ++i) { // 6 MB of names before they were cut
        const std::string n = std::to_string(i);
        // Pads the number to twelve characters, for example ten B and then 42, so each round
        // brings a different serial.
        book.remember(std::string(12 - n.size(), 'B') + n, "192.0.2.9", "h.local", std::string(60000, 'n'));
    }
    EXPECT_LT(fs::file_size(file), Defaults::maxFileBytes / 8);
    Defaults again(file);
    EXPECT_EQ(again.string("language"), "de");
    EXPECT_EQ(again.string("printerSerial"), "A1B2C3D4E5F6");
    // All the printers are still there: the file stayed small because the names were shortened,
    // not because entries were dropped.
    EXPECT_EQ(PrinterBook::decode(again.string("knownPrinters")).size(), 100u);
}

// What a person changes is stored all or nothing: a change the file does not take (a full disk, a
// sync that fails) is taken back, so the store holds what a restart would find. Short and
// interrupted writes still store it whole.
TEST_F(SettingsFixture, AChangeTheFileDoesNotTakeIsTakenBack) {
    ASSERT_TRUE(defaults->set("whitePoint", 230));
    ASSERT_TRUE(defaults->set("darkness", 2));
    const std::string before = readAll(file);
    // One change of each kind: a new value for a key, a removal (nullopt) and a key that was not
    // there. A partial rollback would miss at least one.
    const std::vector<Defaults::Change> change = {
        {"whitePoint", 200}, {"darkness", std::nullopt}, {"duplex", true}};
    // Compares memory and file with the state before, and makes sure the failed write left no
    // other file in the folder.
    const auto untouched = [&] {
        EXPECT_EQ(defaults->integer("whitePoint"), 230);
        EXPECT_EQ(defaults->integer("darkness"), 2);
        EXPECT_FALSE(defaults->has("duplex"));
        EXPECT_EQ(readAll(file), before);
        EXPECT_EQ(filesBeside(file), std::vector<std::string>{"defaults.json"});
    };
    using Kind = test::WriteFaults::Kind;
    {
        test::LogCapture log;
        {
            // Lives in its own block, so the full disk is over before the failing sync is tried by
            // itself.
            test::WriteFaults full(dir.path(), Kind::full, 10);
            EXPECT_FALSE(defaults->change(change));
            untouched();
            EXPECT_FALSE(settings.resetPrintSettings());
            untouched();
        }
        test::failSync = true;
        EXPECT_FALSE(defaults->change(change));
        // The flag is global, so it is cleared at once; later writes would fail as well.
        test::failSync = false;
        untouched();
        // One warning for each failed write: the change and the reset on the full disk, and the
        // change whose sync failed.
        EXPECT_EQ(log.lines(), std::vector<std::string>(3, "W settings: could not write " + file.string()));
    }
    for (const Kind kind : {Kind::shortWrites, Kind::interrupted}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Puts the starting values back before faults are set up again, since the round before has
        // applied the change.
        ASSERT_TRUE(defaults->change({{"whitePoint", 230}, {"darkness", 2}, {"duplex", std::nullopt}}));
        test::WriteFaults faults(dir.path(), kind);
        EXPECT_TRUE(defaults->change(change));
        // Shows that the faults really happened; otherwise an undisturbed write would pass as
        // well.
        EXPECT_GT(faults.faults(), 0u);
        const Defaults again(file);
        EXPECT_EQ(again.integer("whitePoint"), 200);
        EXPECT_FALSE(again.has("darkness"));
        EXPECT_TRUE(again.boolean("duplex"));
    }
    // The app's own bookkeeping goes on for this run when the file does not take it.
    test::WriteFaults full(dir.path(), Kind::full, 0);
    // Unlike change, set keeps the new value in memory although it returns false; after a restart
    // the key would be missing.
    EXPECT_FALSE(defaults->set("queueSource", 7));
    EXPECT_EQ(defaults->integer("queueSource"), 7);
    EXPECT_FALSE(Defaults(file).has("queueSource"));
}

// Without a home folder there is no file: nothing is written anywhere, least of all beside the
// current folder or at the root.
TEST_F(SettingsFixture, WithoutAHomeThereIsNoFile) {
    const fs::path standard = [] {
        // Both variables are removed first, then one gets a relative path, which the XDG rules say
        // to ignore. The result must not depend on the current folder.
        const test::UnsetVariables unset{"HOME", "XDG_CONFIG_HOME"};
        ::setenv("XDG_CONFIG_HOME", "relative", 1);
        return Defaults::standardFile();
    }();
    EXPECT_TRUE(standard.empty() || standard.is_absolute()) << standard;
    // An empty home joined with the folder name would begin like this, at the root.
    EXPECT_NE(standard.string().rfind("/kel-vantrel", 0), 0u) << standard;

    test::LogCapture log;
    Defaults none{fs::path()};
    // Nothing can be stored, so the change is taken back in memory too and one warning gives the
    // reason.
    EXPECT_FALSE(none.change({{"whitePoint", 200}}));
    EXPECT_FALSE(none.has("whitePoint"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"W settings: not saved - no folder for them (neither "
                                                    "XDG_CONFIG_HOME nor a home folder)"});
}
