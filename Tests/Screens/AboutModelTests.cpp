// The About screen's update line over the self-updater's eleven phases, the check time in every
// language, the title's version and the legends' keys.
#include "Screens/AboutModel.h"
#include "Text/L10n.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct AboutModelTest : ::testing::Test {
    void SetUp() override {
        // The expected times are written in UTC, so the zone is fixed here, and tzset makes the C
        // library take it up.
        setenv("TZ", "UTC", 1);
        tzset();
        L10n::shared().setLanguage("en", {});
    }
    // The language lives in a shared object, so a test that switches it must not leave it changed
    // for the next one.
    void TearDown() override { L10n::shared().setLanguage("en", {}); }
};

// 2026-12-17 09:07:30 UTC.
constexpr std::int64_t nineOhSeven = 1797498450000;

TEST_F(AboutModelTest, TheUpdateLineOverEveryPhase) {
    struct Case {
        UpdatePhase phase;
        // Empty when no check has been made; the line then keeps its wording with nothing in the
        // time's place.
        std::optional<std::int64_t> checked;
        int percent;
        // Null means the wanted text is built from its language key in the loop below; a literal
        // here also pins the English wording.
        const char* text;
        Palette::Argb colour;
        bool install;
    };
    // Phases whose line depends on an optional value have two rows, one with it and one without:
    // downloading at 0 and 37 percent, upToDate and noRelease with and without a check time. Only
    // needsAdmin offers the install button.
    const Case cases[] = {
        {UpdatePhase::idle, nineOhSeven, 0, "Checking for updates…", Palette::info, false},
        {UpdatePhase::checking, nineOhSeven, 0, "Checking for updates…", Palette::info, false},
        {UpdatePhase::upToDate, nineOhSeven, 0, "Up to date (checked at 09:07)", Palette::good, false},
        {UpdatePhase::upToDate, std::nullopt, 0, "Up to date (checked at )", Palette::good, false},
        {UpdatePhase::pending, nineOhSeven, 0,
         "Version 1.4.0 is available — it installs by itself when this computer has no print job in progress",
         Palette::info, false},
        {UpdatePhase::needsAdmin, nineOhSeven, 0,
         "Version 1.4.0 is ready to install — it needs this computer's administrator password", Palette::busy,
         true},
        {UpdatePhase::downloading, nineOhSeven, 0, nullptr, Palette::info, false},
        {UpdatePhase::downloading, nineOhSeven, 37, nullptr, Palette::info, false},
        {UpdatePhase::installing, nineOhSeven, 0, nullptr, Palette::info, false},
        {UpdatePhase::failed, nineOhSeven, 0, nullptr, Palette::bad, false},
        {UpdatePhase::noRelease, nineOhSeven, 0, nullptr, Palette::good, false},
        {UpdatePhase::noRelease, std::nullopt, 0, nullptr, Palette::good, false},
        {UpdatePhase::error, nineOhSeven, 0, nullptr, Palette::busy, false},
        {UpdatePhase::devBuild, nineOhSeven, 0, nullptr, Palette::gray, false},
    };
    // A bit mask rather than a count: each row sets the bit of its phase, so two rows for one
    // phase count once.
    int phasesSeen = 0;
    for (const auto& c : cases) {
        UpdateFacts facts;
        facts.phase = c.phase;
        facts.lastCheckMs = c.checked;
        facts.percent = c.percent;
        facts.offered = "1.4.0";
        // For a failed install this field carries the version that failed, for the other phases a
        // message; the wanted texts below rely on the same split.
        facts.error = c.phase == UpdatePhase::failed ? "v1.4.0" : "could not reach the release server";
        const auto line = AboutModel::updateLine(facts);
        std::string want;
        // A percentage of 0 adds nothing to the downloading line, while 37 appends " 37%" after
        // the version.
        if (c.text)
            want = c.text;
        else if (c.phase == UpdatePhase::downloading)
            want = L10n::t("update.updating", "1.4.0") + (c.percent ? " 37%" : "");
        else if (c.phase == UpdatePhase::installing)
            want = L10n::t("update.installing");
        else if (c.phase == UpdatePhase::failed)
            want = L10n::t("about.upd.failed", "v1.4.0");
        else if (c.phase == UpdatePhase::noRelease)
            want = L10n::t("about.upd.none", c.checked ? "09:07" : "");
        else if (c.phase == UpdatePhase::error)
            want = L10n::t("about.upd.error", "could not reach the release server");
        else
            want = L10n::t("about.upd.dev");
        // The phase is printed as a number so that a failure can be traced to its row.
        EXPECT_EQ(line.text, want) << static_cast<int>(c.phase);
        EXPECT_EQ(line.colour, c.colour) << static_cast<int>(c.phase);
        EXPECT_EQ(line.install, c.install) << static_cast<int>(c.phase);
        phasesSeen |= 1 << static_cast<int>(c.phase);
    }
    // With eleven phases the full mask is (1 << 11) - 1 = 2047; a phase added without a row leaves
    // its bit clear and fails here.
    EXPECT_EQ(phasesSeen, (1 << updatePhaseCount) - 1) << "every phase has a row";
    // Compares just the last four characters, the length of " 37%", so the check does not depend
    // on the wording in front. The braces fill phase, offered version, percent, error and check
    // time, in that order.
    EXPECT_EQ(
        AboutModel::updateLine({UpdatePhase::downloading, "2.0.0", 37, "", std::nullopt})
            .text.substr(AboutModel::updateLine({UpdatePhase::downloading, "2.0.0", 37, "", std::nullopt})
                             .text.size() -
                         4),
        " 37%");
}

TEST_F(AboutModelTest, TheCheckTimeIsTheSameInEveryLanguage) {
    // Several of these languages have digits of their own, so the loop makes sure that the time
    // keeps the plain 0-9 form in each.
    for (const char* code : {"en", "vi", "zh", "my", "hi", "ar", "th", "lo", "km"}) {
        L10n::shared().setLanguage(code, {});
        EXPECT_EQ(AboutModel::hhmm(nineOhSeven), "09:07") << code;
        const auto line = AboutModel::updateLine({UpdatePhase::upToDate, std::nullopt, 0, "", nineOhSeven});
        // Searches for the time anywhere in the line, because its place in the sentence may differ
        // between languages.
        EXPECT_NE(line.text.find("09:07"), std::string::npos) << code << ": " << line.text;
    }
}

TEST_F(AboutModelTest, TitleAndLegends) {
    EXPECT_EQ(AboutModel::title("1.2.3"), "KEL VANTREL Driver for Linux — version 1.2.3");
    // An empty version becomes a question mark, so the title does not end in a bare word.
    EXPECT_EQ(AboutModel::title(""), "KEL VANTREL Driver for Linux — version ?");
    const auto lights = AboutModel::lights();
    // Stops the test on a wrong size, since the checks below index up to element 8.
    ASSERT_EQ(lights.size(), 9u);
    EXPECT_EQ(lights[0].colour, 0xFF1E6FD9u);
    EXPECT_EQ(lights[3].colour, 0xFF2E9E44u);
    EXPECT_EQ(lights[8].colour, 0xFFD93025u);
    // Nine lights and the two keys are joined into eleven rows, so both legends go through the
    // same text check.
    auto rows = lights;
    for (const auto& k : AboutModel::keys())
        rows.push_back(k);
    ASSERT_EQ(rows.size(), 11u);
    for (const auto& r : rows) {
        // A lookup that gives back the key itself counts as a missing text; each stem needs one
        // under "p" and one under "m".
        EXPECT_NE(L10n::t(r.stem + "p"), r.stem + "p");
        EXPECT_NE(L10n::t(r.stem + "m"), r.stem + "m");
    }
}

} // namespace
} // namespace vantrel
