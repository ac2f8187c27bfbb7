/*
 * Pins the texts, colours and message keys that RemoteText makes from a printer's facts, the time
 * since its last answer and the current language. Times come in seconds and milliseconds and from
 * two clocks, so `joined` builds facts whose clocks lie far apart and a mix-up shows as a wrong
 * text. Expected dates come from ICU in L10n's current locale. That language is shared state, so a
 * test that switches it must build its expected texts after the switch.
 */
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <gtest/gtest.h>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

using namespace vantrel;

namespace {

class RemoteTextTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::shared().setLanguage("en", {}); }
    void TearDown() override { L10n::shared().setLanguage("en", {}); }
};

// ICU's own short time and date, for the comparisons.
std::string icuFormat(icu::DateFormat* f, std::int64_t ms) {
    icu::UnicodeString out;
    f->format(static_cast<UDate>(ms), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}
std::string shortTime(std::int64_t ms) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale(L10n::locale().c_str())));
    return icuFormat(f.get(), ms);
}
std::string shortDate(std::int64_t ms) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale(L10n::locale().c_str())));
    return icuFormat(f.get(), ms);
}

constexpr std::int64_t printerNow = 1'800'000'000; // seconds, the printer's clock
// In seconds this clock reads 1,790,000,000, which is 10,000,000 (almost 116 days) behind the
// printer's, far more than the spans tested here.
constexpr std::int64_t now = 1'790'000'000'000;    // ms, this computer's clock (the clocks differ)

// 0 stays 0, the mark for no end; otherwise the end is on the printer's clock, so joined(240) ends
// at 1,800,000,240. The answer counts as received at `now`, so no time has passed until a test
// moves lastAnswer back.
RemoteFacts joined(std::int64_t secondsLeft, std::string verdict = "Ok") {
    return {secondsLeft == 0 ? 0 : printerNow + secondsLeft, printerNow, now, std::move(verdict)};
}

} // namespace

// The time left is rounded up: 90 s is 1.5 minutes and reads 2, 3541 s reads 60 min because hours
// begin at 3600 s, and 82,860 s reads 24 h. With 100 s left and 100,000 ms passed nothing remains,
// which already counts as expired.
TEST_F(RemoteTextTest, TimeLeftRoundsUpToMinutesHoursOrADate) {
    struct Case {
        std::int64_t until, sinceMs;
        std::string text;
    } cases[] = {
        {0, 123456, "Forever"},
        {printerNow + 90, 0, "2 min left"},
        {printerNow + 59 * 60 + 1, 0, "60 min left"},
        {printerNow + 3600, 0, "1 h left"},
        {printerNow + 23 * 3600 + 60, 0, "24 h left"},
        {printerNow + 10, 0, "1 min left"},
        {printerNow + 100, 100'000, "Expired"},
        {printerNow + 100, -5'000, "2 min left"}, // time that runs back counts as none
        {printerNow + 86400, 0, "until " + shortDate((printerNow + 86400) * 1000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteText::left(c.until, printerNow, c.sinceMs), c.text) << c.until - printerNow;
}

TEST_F(RemoteTextTest, LeftLineShowsWhyNotOrTheTimeLeftWithItsColour) {
    using Line = RemoteText::Line;
    auto line = [](const RemoteFacts& p) { return RemoteText::leftLine(p, now); };
    EXPECT_EQ(line(joined(3600, "Blocked")).text, "not allowed now");
    EXPECT_EQ(line(joined(3600, "Blocked")).color, Palette::bad);
    EXPECT_EQ(line(joined(3600, "Unknown")).color, Palette::bad);
    Line expired = line(joined(3600, "Expired"));
    EXPECT_EQ(expired.text, "Expired");
    EXPECT_EQ(expired.color, Palette::bad);
    Line four = line(joined(240));
    // The time in brackets is on this computer's clock, now + 240 s, while the date further down
    // is the end on the printer's clock.
    EXPECT_EQ(four.text, "4 min left (" + shortTime(now + 240'000) + ")");
    EXPECT_EQ(four.color, Palette::amberText);
    Line two = line(joined(7200));
    EXPECT_EQ(two.text, "2 h left (" + shortTime(now + 7'200'000) + ")");
    EXPECT_EQ(two.color, Palette::factValue);
    Line days = line(joined(3 * 86400));
    EXPECT_EQ(days.text, "Until " + shortDate((printerNow + 3 * 86400) * 1000));
    EXPECT_EQ(days.color, Palette::factValue);
    EXPECT_EQ(line(joined(0)).text, "Forever");
    // Five minutes exactly is no longer amber; the time passed since the last answer counts.
    EXPECT_EQ(line(joined(300)).color, Palette::factValue);
    RemoteFacts later = joined(600);
    // 600 s less 301 s leaves 299 s, just under the 300 s where amber ends.
    later.lastAnswer = now - 301'000;
    EXPECT_EQ(line(later).color, Palette::amberText);
}

TEST_F(RemoteTextTest, CloudWhyTestsItsReasonsInOrder) {
    RemoteFacts ok = joined(3600), blocked = joined(3600, "Blocked"), expired = joined(3600, "Expired");
    // Three days are left so that an hour and a millisecond of silence cannot use the time up; the
    // case then tests the silence alone.
    RemoteFacts gone = joined(3 * 86400);
    gone.lastAnswer = now - 3'600'001;
    CloudFailure off{CloudFailure::Kind::refused, "Off"}, late{CloudFailure::Kind::refused, "Expired"},
        full{CloudFailure::Kind::refused, "Full"}, offline{CloudFailure::Kind::offline, ""},
        other{CloudFailure::Kind::other, ""};
    // Either pointer may be null, and an empty key means there is nothing to explain. The rows fix
    // the precedence: no printer gives no reason even with an error, an expired verdict wins over
    // being offline, and long silence turns "offline" into "gone".
    struct Case {
        const RemoteFacts* printer;
        const CloudFailure* error;
        std::optional<std::string> key;
    } cases[] = {
        {nullptr, &other, std::nullopt},
        {&blocked, nullptr, "hero.cloud.removed"},
        {&expired, &offline, "hero.cloud.expired"},
        {&ok, nullptr, std::nullopt},
        {&ok, &off, "hero.cloud.off"},
        {&ok, &late, "hero.cloud.expired"},
        {&ok, &full, "hero.cloud.removed"},
        {&ok, &offline, "hero.cloud.offline"},
        {&gone, &offline, "hero.cloud.gone"},
        {&ok, &other, "hero.cloud.noserver"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteText::cloudWhy(c.printer, c.error, now), c.key) << c.key.value_or("-");
    EXPECT_FALSE(RemoteText::longGone(ok, now + 3'600'000));
    EXPECT_TRUE(RemoteText::longGone(ok, now + 3'600'001));
}

TEST_F(RemoteTextTest, DurationsKindsRoundTripsAndCauses) {
    EXPECT_EQ(RemoteText::until(0, 5), "Forever");
    EXPECT_EQ(RemoteText::until(1200, 0), "15 minutes");
    EXPECT_EQ(RemoteText::until(1201, 0), "1 hour");
    EXPECT_EQ(RemoteText::until(4200, 0), "1 hour");
    EXPECT_EQ(RemoteText::until(4201, 0), "1 month");
    // Unlike `left`, this rounds to the nearest minute and shows at least one: 89 s reads 1 min,
    // 90 s reads 2, and 5430 s is 90.5 minutes, so 91, shown as 1 h 31 min.
    struct Span {
        std::int64_t seconds;
        const char* text;
    } spans[] = {{0, "1 min"},  {29, "1 min"},       {89, "1 min"},
                 {90, "2 min"}, {3600, "1 h 0 min"}, {5430, "1 h 31 min"}};
    for (const auto& s : spans)
        EXPECT_EQ(RemoteText::span(s.seconds), s.text) << s.seconds;
    EXPECT_EQ(RemoteText::why(0), "");
    EXPECT_EQ(RemoteText::why(5), "");
    EXPECT_EQ(RemoteText::why(4), "the connection broke");
    EXPECT_EQ(RemoteText::kind(0), "Device");
    EXPECT_EQ(RemoteText::kind(2), "Android");
    // A half rounds up: rounding to even would give 12 here.
    EXPECT_EQ(RemoteText::ms(12.5), "13");
    EXPECT_EQ(RemoteText::ms(12.4), "12");
    EXPECT_EQ(RemoteText::ms(std::nullopt), "\u2013");
    EXPECT_EQ(RemoteText::when(0), "");
    std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kShort, icu::DateFormat::kShort, icu::Locale("en_US")));
    EXPECT_EQ(RemoteText::when(1'700'000'000), icuFormat(f.get(), 1'700'000'000'000));
}

TEST_F(RemoteTextTest, CapAndCitiesFollowTheLanguage) {
    EXPECT_EQ(RemoteText::cap(""), "");
    EXPECT_EQ(RemoteText::cap("until 5/3"), "Until 5/3");
    // The first letter is two bytes in UTF-8, so a change of the first byte alone would not do;
    // the next case shows that the capital may also be longer than the letter.
    EXPECT_EQ(RemoteText::cap("éa"), "Éa");
    EXPECT_EQ(RemoteText::cap("ß"), "SS");
    EXPECT_EQ(RemoteText::city(""), "");
    EXPECT_EQ(RemoteText::city("nrt"), "Tokyo");
    EXPECT_EQ(RemoteText::city("HND"), "Tokyo");
    EXPECT_EQ(RemoteText::city("pvg"), "Shanghai");
    EXPECT_EQ(RemoteText::city("XYZ"), "XYZ");
    EXPECT_EQ(RemoteText::city("sgn"), "Ho Chi Minh City");
    L10n::shared().setLanguage("vi", {});
    EXPECT_EQ(RemoteText::city("sgn"), "TP. Hồ Chí Minh");
    EXPECT_EQ(RemoteText::city("BKK"), "Bangkok");
    EXPECT_EQ(RemoteText::left(0, 0, 0), "Vĩnh viễn");
    L10n::shared().setLanguage("tr", {}); // Turkish is no table of ours: English and en_US
    // Turkish casing would turn the first letter into a dotted capital "İ".
    EXPECT_EQ(RemoteText::cap("istanbul"), "Istanbul");
}
