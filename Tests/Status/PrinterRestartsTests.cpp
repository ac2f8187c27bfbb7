/*
 * Feeds uptime readings with made-up wall-clock times to PrinterRestarts and checks both its
 * verdict and the exact warning it logs. The readings, the log sink and the time zone are shared
 * by the whole process, so the fixture clears or restores them around each test. A test picks its
 * zone first, since the logged times are local, then calls observe with a serial, an uptime in
 * seconds and a time. The first reading of a serial gives no verdict, and later ones are judged
 * against the stored one.
 */
#include "Base/Log.h"
#include "Status/PrinterRestarts.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

class PrinterRestartsTest : public ::testing::Test {
protected:
    std::vector<std::string> warnings;
    std::optional<std::string> savedTz;

    // An unset TZ leaves savedTz empty, which TearDown tells apart from a TZ set to an empty
    // string. The value is copied because a later setenv may invalidate the pointer from getenv.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            savedTz = tz;
        PrinterRestarts::reset();
        // The sink captures this, so TearDown has to remove it before the fixture is destroyed. A
        // message of another level than 'W' fails the test but is still collected.
        Log::setSink([this](char level, const std::string& m) {
            EXPECT_EQ(level, 'W');
            warnings.push_back(m);
        });
    }
    void TearDown() override {
        Log::setSink({});
        PrinterRestarts::reset();
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void useZone(const char* tz) {
        // The C library rereads TZ at tzset, so the two calls belong together.
        setenv("TZ", tz, 1);
        tzset();
    }

    static std::tm fields(int year, int month, int day, int hour, int minute, int second) {
        // struct tm counts years from 1900 and months from 0, so June 2026 becomes 126 and 5. With
        // tm_isdst at -1, mktime works out for itself whether summer time applies.
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return t;
    }

    // A wall-clock time given in the current local zone.
    static Clock::time_point local(int year, int month, int day, int hour, int minute, int second) {
        std::tm t = fields(year, month, day, hour, minute, second);
        return Clock::from_time_t(std::mktime(&t));
    }

    // timegm reads the fields as UTC, so unlike local() the result doesn't depend on useZone.
    static Clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
        std::tm t = fields(year, month, day, hour, minute, second);
        return Clock::from_time_t(timegm(&t));
    }
};

} // namespace

TEST_F(PrinterRestartsTest, ComparesUptimeWithTheWallClock) {
    useZone("Europe/Berlin");
    auto noon = local(2026, 6, 1, 12, 0, 0);
    struct Case {
        std::int64_t up;
        bool restarted;
    };
    // First 1000 s at 12:00:00; 30 s later the printer may not report less than 1010 s.
    const Case cases[] = {{25, true}, {1009, true}, {1010, false}, {1030, false}, {5000, false}};
    for (const Case& c : cases) {
        // Without this, each case would be compared with the reading left by the case before it.
        PrinterRestarts::reset();
        EXPECT_FALSE(PrinterRestarts::observe("0123456789AB", 1000, noon));
        EXPECT_EQ(PrinterRestarts::observe("0123456789AB", c.up, noon + 30s), c.restarted) << c.up;
    }
    // The start time is the second reading's time less its uptime: 12:00:30 less 25 s is 12:00:05,
    // and less 1009 s (16 min 49 s) is 11:43:41.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "printer 0123456789AB restarted at about 12:00:05 (running 25 s now, 1000 s at 12:00:00)");
    EXPECT_EQ(warnings[1],
              "printer 0123456789AB restarted at about 11:43:41 (running 1009 s now, 1000 s at 12:00:00)");
}

TEST_F(PrinterRestartsTest, ReportsARestartOnce) {
    useZone("UTC");
    auto t = utc(2026, 1, 1, 8, 0, 0);
    EXPECT_FALSE(PrinterRestarts::observe("0123456789AB", 1000, t));
    EXPECT_TRUE(PrinterRestarts::observe("0123456789AB", 25, t + 30s));
    // The 25 s reading has replaced the 1000 s one: 15 s later, 40 s is just what a printer that
    // kept running reports.
    EXPECT_FALSE(PrinterRestarts::observe("0123456789AB", 40, t + 45s));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(PrinterRestartsTest, SerialsShareOneEntryWhateverTheirCase) {
    useZone("UTC");
    auto t = utc(2026, 1, 1, 8, 0, 0);
    EXPECT_FALSE(PrinterRestarts::observe("abc", 1000, t));
    EXPECT_TRUE(PrinterRestarts::observe("ABC", 10, t + 30s));
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(warnings[0].rfind("printer ABC restarted", 0), 0u) << warnings[0];
    // Another printer is a first reading.
    EXPECT_FALSE(PrinterRestarts::observe("abd", 10, t + 30s));
}

TEST_F(PrinterRestartsTest, IgnoredReadingsStoreNothing) {
    useZone("UTC");
    auto t = utc(2026, 1, 1, 8, 0, 0);
    EXPECT_FALSE(PrinterRestarts::observe("", 1000, t));
    EXPECT_FALSE(PrinterRestarts::observe("P1", 1000, t));
    // Had this 0 been stored, the 25 s below would look like normal running and no restart would
    // be reported.
    EXPECT_FALSE(PrinterRestarts::observe("P1", 0, t + 30s));
    EXPECT_FALSE(PrinterRestarts::observe("P1", -5, t + 30s));
    // The reading of 1000 s is still the one compared against.
    EXPECT_TRUE(PrinterRestarts::observe("P1", 25, t + 30s));
    PrinterRestarts::reset();
    EXPECT_FALSE(PrinterRestarts::observe("P1", 1, t + 60s));
}

TEST_F(PrinterRestartsTest, ClockGoingBackIsNoRestart) {
    useZone("UTC");
    auto t = utc(2026, 1, 1, 8, 0, 0);
    EXPECT_FALSE(PrinterRestarts::observe("P1", 1000, t));
    // An hour earlier the expected uptime would be negative, so 1000 s can't fall short of it.
    EXPECT_FALSE(PrinterRestarts::observe("P1", 1000, t - 3600s));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PrinterRestartsTest, LinesShowLocalTimeOfEachZone) {
    // The same instants, shortly before and after Berlin's clocks move forward.
    auto before = utc(2026, 3, 29, 0, 59, 50);
    struct Case {
        const char* tz;
        const char* line;
    };
    // 00:59:50 UTC is 01:59:50 in Berlin. The second reading at 01:00:20 UTC less 5 s is 01:00:15
    // UTC, which Berlin, now two hours ahead, shows as 03:00:15.
    const Case cases[] = {
        {"UTC", "printer 0123456789AB restarted at about 01:00:15 (running 5 s now, 1000 s at 00:59:50)"},
        {"Europe/Berlin",
         "printer 0123456789AB restarted at about 03:00:15 (running 5 s now, 1000 s at 01:59:50)"},
        {"America/New_York",
         "printer 0123456789AB restarted at about 21:00:15 (running 5 s now, 1000 s at 20:59:50)"},
    };
    for (const Case& c : cases) {
        useZone(c.tz);
        PrinterRestarts::reset();
        warnings.clear();
        PrinterRestarts::observe("0123456789AB", 1000, before);
        EXPECT_TRUE(PrinterRestarts::observe("0123456789AB", 5, before + 30s));
        ASSERT_EQ(warnings.size(), 1u) << c.tz;
        EXPECT_EQ(warnings[0], c.line) << c.tz;
    }
}

TEST_F(PrinterRestartsTest, FractionsOfSecondsAreCutOnTheClock) {
    useZone("UTC");
    // Rounding would show 08:00:01 for the first reading. Cut, 08:00:00.999 shows as 08:00:00, and
    // the start at 08:00:05.999 as 08:00:05.
    auto t = utc(2026, 1, 1, 8, 0, 0) + 999ms;
    PrinterRestarts::observe("P1", 1000, t);
    EXPECT_TRUE(PrinterRestarts::observe("P1", 25, t + 30s));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "printer P1 restarted at about 08:00:05 (running 25 s now, 1000 s at 08:00:00)");
}

TEST_F(PrinterRestartsTest, SerialIsEscapedInTheLog) {
    useZone("UTC");
    auto t = utc(2026, 1, 1, 8, 0, 0);
    // A raw line feed in the serial would split the warning over two log lines.
    PrinterRestarts::observe("P1\nforged", 1000, t);
    EXPECT_TRUE(PrinterRestarts::observe("P1\nforged", 25, t + 30s));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
}
