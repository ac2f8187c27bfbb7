// What the notices and jobs panels show, without a display: one table per panel with a row for each
// edge case, the duration text, the clock in every language and the reveal's flash over time.
#include "Jobs/JobDoc.h"
#include "Panels/BellRows.h"
#include "Panels/JobsRows.h"
#include "Support/TempDir.h"
#include "Support/VisualOrder.h"
#include "Text/L10n.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Constructed before `main` runs, so the zone is fixed before the first test formats a time.
// `tzset` makes the C library take up the changed variable; without a fixed zone the expected
// `09:07` would depend on the machine.
struct Utc {
    Utc() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
} utc;

// Counted in milliseconds: 1,700,039,220 s is 19,676 whole days and 32,820 s, and 32,820 s is 9 h
// 7 min.
constexpr std::int64_t nineOhSeven = 1'700'039'220'000; // 2023-11-15 09:07:00 UTC

// The language is shared by the whole process, so it is set for one scope and put back even when a
// failed `ASSERT` leaves the test early. The destructor goes back to English, not to the language
// before it, so nesting works only inside an English scope.
struct Language {
    explicit Language(const char* code) { L10n::shared().setLanguage(code, {}); }
    ~Language() { L10n::shared().setLanguage("en", {}); }
};

// Builds a notice with fixed names and time, so that a case differs only in what it passes. `key`
// is usually a key of the text table, but for a joined device it carries the duration as ready
// text.
Notice notice(NoticeKind kind, NoticeState state, std::string key = {}, bool read = false) {
    Notice n;
    n.id = 7;
    n.at = nineOhSeven;
    n.kind = kind;
    n.jobName = "report.pdf";
    n.serial = "A1B2C3D4E5F6";
    n.printerName = "Office";
    n.key = std::move(key);
    n.read = read;
    n.state = state;
    return n;
}

} // namespace

TEST(BellRows, AfterAndTheClock) {
    Language english("en");
    // Seconds are rounded to the nearest minute, halves upward, before they are split into hours.
    // So 89 s is 1 min and 90 s is 2 min, and 3570 s, which is 59.5 min, becomes 60 and reads `1 h
    // 0 min`. Below half a minute, and for a negative span, there is no text.
    const std::vector<std::pair<double, std::optional<std::string>>> table{
        {29, std::nullopt}, {30, "1 min"},       {89, "1 min"},       {90, "2 min"},
        {3540, "59 min"},   {3570, "1 h 0 min"}, {7500, "2 h 5 min"}, {-30, std::nullopt},
    };
    for (const auto& [seconds, want] : table)
        EXPECT_EQ(BellRows::after(seconds), want) << seconds;
    for (const auto& language : L10n::languages) {
        Language current(std::string(language.code).c_str());
        EXPECT_EQ(BellRows::hhmm(nineOhSeven), "09:07") << language.code;
        // Eleven hours later the clock reads 20:07 in each language, which pins the 24-hour form
        // and the European digits.
        EXPECT_EQ(BellRows::hhmm(nineOhSeven + 11 * 3'600'000), "20:07") << language.code;
        const std::string meta = BellRows::row(notice(NoticeKind::printed, NoticeState::none)).meta;
        // The name sits in a first-strong isolate, U+2068, and the time in a left-to-right one,
        // U+2066, each closed by U+2069. The stored order is therefore the same in each language,
        // and only the display order follows the reading direction.
        EXPECT_EQ(meta, "\u2068Office\u2069  \u00B7  \u206609:07\u2069") << language.code;
        // On screen the name comes first in the reading direction: on the right in Arabic.
        EXPECT_EQ(test::visualOrder(meta, L10n::rightToLeft()),
                  L10n::rightToLeft() ? "09:07  \u00B7  Office" : "Office  \u00B7  09:07")
            << language.code;
    }
}

TEST(BellRows, EveryKindOfNotice) {
    Language english("en");
    // Makes a read notice resolved `afterMs` after it began. Without a value `resolvedAt` is left
    // untouched, which is the case of a resolution whose time is unknown.
    auto resolved = [](std::optional<std::int64_t> afterMs) {
        auto n = notice(NoticeKind::needsHand, NoticeState::resolved, "state.paper", true);
        if (afterMs)
            n.resolvedAt = n.at + *afterMs;
        return n;
    };
    // With the job name cleared, the title has to fall back on the general word for a device
    // instead of showing an empty name.
    auto joined = notice(NoticeKind::remoteJoined, NoticeState::none, "3 days");
    joined.jobName.clear();
    auto partial = notice(NoticeKind::printed, NoticeState::none);
    partial.partial = true;
    struct Case {
        const char* what;
        Notice n;
        Palette::Argb accent;
        BellRows::Glyph glyph;
        std::string title, second;
        Palette::Argb secondColor;
        std::optional<BellRows::Chip> chip;
        bool opensJobs;
    };
    const std::string paper = std::string(L10n::headline(L10n::t("state.paper")));
    const std::string noPrinter = std::string(L10n::headline(L10n::t("job.noprinter")));
    // `headline` keeps the part before an en dash. If the text had no advice after a dash, the
    // failed case below would pass without any cutting, so this checks the premise first.
    ASSERT_NE(noPrinter, L10n::t("job.noprinter")) << "the text has advice after an en dash";
    // The chip follows the state, while `opensJobs` also depends on the kind: a printed notice
    // that is open has the open chip but leads nowhere. Resolved notices take their wording from
    // `after`: 29 s gives no duration and so the quick text, 45 s rounds up to `1 min`, and a
    // missing time also falls back on the quick text. A partial print has the kind `printed` but
    // looks like a failure.
    const std::vector<Case> cases{
        {"failed, open", notice(NoticeKind::failed, NoticeState::open, "job.noprinter"), Palette::bad,
         BellRows::Glyph::exclamation, "Did not print: report.pdf", noPrinter, Palette::bad,
         BellRows::Chip{L10n::t("bell.open"), Palette::busy}, true},
        {"needs a hand, open", notice(NoticeKind::needsHand, NoticeState::open, "state.paper"), Palette::busy,
         BellRows::Glyph::exclamation, "Office needs you", paper + "  \u00B7  report.pdf", Palette::amberText,
         BellRows::Chip{L10n::t("bell.open"), Palette::busy}, true},
        {"resolved in 29 s", resolved(29'000), Palette::busy, BellRows::Glyph::exclamation,
         "Office needs you", paper + "  \u00B7  report.pdf", Palette::amberText,
         BellRows::Chip{L10n::t("bell.resolved.quick"), Palette::good}, false},
        {"resolved in 45 s", resolved(45'000), Palette::busy, BellRows::Glyph::exclamation,
         "Office needs you", paper + "  \u00B7  report.pdf", Palette::amberText,
         BellRows::Chip{L10n::t("bell.resolved", "1 min"), Palette::good}, false},
        {"resolved in 2 h 5 min", resolved(7'500'000), Palette::busy, BellRows::Glyph::exclamation,
         "Office needs you", paper + "  \u00B7  report.pdf", Palette::amberText,
         BellRows::Chip{L10n::t("bell.resolved", "2 h 5 min"), Palette::good}, false},
        {"resolved without a time", resolved(std::nullopt), Palette::busy, BellRows::Glyph::exclamation,
         "Office needs you", paper + "  \u00B7  report.pdf", Palette::amberText,
         BellRows::Chip{L10n::t("bell.resolved.quick"), Palette::good}, false},
        {"a device joined, no name", joined, Palette::purple, BellRows::Glyph::plus,
         L10n::t("bell.remotejoined", L10n::t("remote.kind.other")),
         L10n::t("bell.remotejoined.for", "3 days"), Palette::muted, std::nullopt, false},
        {"printed in part", partial, Palette::bad, BellRows::Glyph::exclamation, "Partly printed: report.pdf",
         "", Palette::amberText, std::nullopt, false},
        {"printed, open", notice(NoticeKind::printed, NoticeState::open), Palette::good,
         BellRows::Glyph::check, "Printed: report.pdf", "", Palette::amberText,
         BellRows::Chip{L10n::t("bell.open"), Palette::busy}, false},
    };
    for (const auto& c : cases) {
        const auto r = BellRows::row(c.n);
        EXPECT_EQ(r.accent, c.accent) << c.what;
        EXPECT_EQ(r.glyph, c.glyph) << c.what;
        EXPECT_EQ(r.title, c.title) << c.what;
        EXPECT_EQ(r.second, c.second) << c.what;
        // Without a second line the colour has no effect, so the value listed in those cases is
        // not compared.
        if (!c.second.empty())
            EXPECT_EQ(r.secondColor, c.secondColor) << c.what;
        EXPECT_EQ(r.chip, c.chip) << c.what;
        EXPECT_EQ(r.opensJobs, c.opensJobs) << c.what;
        EXPECT_EQ(r.unread, !c.n.read) << c.what;
    }
    // A text that begins with the separator is shown whole.
    EXPECT_EQ(L10n::headline(" \u2013 advice"), " \u2013 advice");

    // Reduces a heading to its two actions, as the pair of mark-all-read and clear. An unread
    // notice calls for the first. Open matters alone do not offer the second, whereas a finished,
    // read one does.
    auto heading = [](std::vector<Notice> list) {
        const auto h = BellRows::heading(list);
        return std::pair{h.readAll, h.clear};
    };
    EXPECT_EQ(heading({}), std::pair(false, false));
    EXPECT_EQ(heading({notice(NoticeKind::printed, NoticeState::none, {}, true)}), std::pair(false, true));
    EXPECT_EQ(heading({notice(NoticeKind::failed, NoticeState::open),
                       notice(NoticeKind::needsHand, NoticeState::open)}),
              std::pair(true, false));
}

TEST(JobsRows, HeadersRowsAndFailedRows) {
    Language english("en");
    // Makes a job with a fixed id and name. The message key gives a reason and the state key a
    // printer condition; the two are kept apart because they lead to different lines below.
    auto job = [](JobState state, std::int64_t pages, std::int64_t printed, std::string messageKey = {},
                  std::string stateKey = {}) {
        auto j = std::make_shared<JobRecord>("20231115T090700000-abcdef", "report.pdf", 0);
        j->setState(state);
        j->setPages(pages);
        j->setPagesPrinted(printed);
        j->setMessageKey(std::move(messageKey));
        j->setStateKey(std::move(stateKey));
        return j;
    };
    // Group headers.
    JobGroup g{.serial = "A1B2C3D4E5F6",
               .viewed = false,
               .jobs = {job(JobState::queued, 0, 0)},
               .stateKey = "state.paper",
               .health = GroupHealth::hand};
    auto h = JobsRows::header(g, "Office");
    EXPECT_EQ(h.dot, Palette::busy);
    EXPECT_EQ(h.count, "1 job");
    EXPECT_EQ(h.viewing, "");
    ASSERT_TRUE(h.state);
    EXPECT_EQ(*h.state, (JobsRows::Line{std::string(L10n::headline(L10n::t("state.paper"))),
                                        Palette::amberText, true}));
    EXPECT_EQ(h.advice, L10n::t("hint.paper"));
    // A group whose printer is on show loses its advice, though its state and health are
    // unchanged. Three jobs also move the count from the singular text to the plural one.
    g.viewed = true;
    g.jobs.push_back(job(JobState::queued, 0, 0));
    g.jobs.push_back(job(JobState::queued, 0, 0));
    h = JobsRows::header(g, "Office");
    EXPECT_EQ(h.count, L10n::t("jobs.count.n", 3));
    EXPECT_EQ(h.viewing, "  (" + L10n::t("jobs.viewing") + ")");
    EXPECT_FALSE(h.advice) << "on show: the state line only";
    // `viewed` is false again, so the missing advice can only come from the key having no hint
    // text.
    g = JobGroup{.serial = "B",
                 .viewed = false,
                 .jobs = {},
                 .stateKey = "state.notready",
                 .health = GroupHealth::hand};
    EXPECT_FALSE(JobsRows::header(g, "x").advice) << "a key without a hint text";
    // Only the health changes here, with the same state key. Dot, colour and weight must therefore
    // follow the health and not the key.
    g.health = GroupHealth::busy;
    h = JobsRows::header(g, "x");
    EXPECT_EQ(h.dot, Palette::good);
    EXPECT_FALSE(h.state->semibold);
    EXPECT_EQ(h.state->color, Palette::muted);

    // Job rows.
    const std::string pages3of10 = "3/10 pages";
    const std::string paper = std::string(L10n::headline(L10n::t("state.paper")));
    struct JobCase {
        const char* what;
        std::shared_ptr<JobRecord> j;
        std::string status;
        bool attention, cancel;
    };
    // Although 2 of 4 pages are printed, a job waiting for its stack to be turned shows only the
    // request, without a page count.
    auto flipping = job(JobState::printing, 4, 2);
    flipping->setFlipping(true);
    // Progress appears once the page total is known, and the unit follows the total, so 0 of 1
    // reads `0/1 page`. A printer condition comes before the progress and asks for attention; a
    // waiting reason replaces the status without doing so. A job being cancelled keeps the
    // printing text, but its cancel button is disabled.
    const std::vector<JobCase> jobs{
        {"printing 3 of 10", job(JobState::printing, 10, 3), pages3of10, false, true},
        {"sending a job of one page", job(JobState::sending, 1, 0), "0/1 page", false, true},
        {"paper out while printing", job(JobState::printing, 10, 3, {}, "state.paper"),
         paper + "  \u00B7  " + pages3of10, true, true},
        {"needs a person, no pages yet", job(JobState::sending, 0, 0, {}, "state.jam"),
         std::string(L10n::headline(L10n::t("state.jam"))), true, true},
        {"waiting with a reason", job(JobState::queued, 0, 0, "job.waitprinter"), L10n::t("job.waitprinter"),
         false, true},
        {"being cancelled", job(JobState::printing, 0, 0, "job.canceling"), L10n::t("job.printing"), false,
         false},
        {"queued", job(JobState::queued, 0, 0), L10n::t("job.queued"), false, true},
        {"turning the stack", flipping, std::string(L10n::headline(L10n::t("state.flip"))), true, true},
    };
    for (const auto& c : jobs) {
        const auto line = JobsRows::jobLine(*c.j);
        EXPECT_EQ(line.status, c.status) << c.what;
        EXPECT_EQ(line.attention, c.attention) << c.what;
        EXPECT_EQ(line.cancelEnabled, c.cancel) << c.what;
    }

    // Failed rows.
    test::TempDir dir;
    // The file has to exist on disk, because a retry is offered only while the document is still
    // there. `dir` must outlive the checks that use `present`.
    std::ofstream(dir / "doc.pdf") << "%PDF-1.4";
    const JobDoc present("pdf", {(dir / "doc.pdf").string()});
    const JobDoc gone("pdf", {(dir / "missing.pdf").string()});
    auto failed = [&](std::string key, std::string message, std::optional<JobDoc> doc,
                      std::optional<std::vector<std::int64_t>> reprint = std::nullopt) {
        auto j = job(JobState::failed, 4, 0, std::move(key));
        j->setMessage(std::move(message));
        j->setDoc(std::move(doc));
        j->setReprint(std::move(reprint));
        return j;
    };
    auto f = JobsRows::failedLine(*failed("job.unreachable", "no route to host", present));
    EXPECT_EQ(f.reason, L10n::t("job.unreachable"));
    EXPECT_EQ(f.detail, "  \u00B7  no route to host");
    // The lookup may come back empty, and two empty values would be equal. The next line makes
    // sure that a hint was found.
    EXPECT_EQ(f.advice, L10n::tryT("hint.job.unreachable"));
    EXPECT_TRUE(f.advice);
    EXPECT_TRUE(f.retry);
    EXPECT_FALSE(f.lostSheets);
    // With neither key nor message the reason falls back on a general word, so the row is never
    // blank.
    f = JobsRows::failedLine(*failed("", "", gone));
    EXPECT_EQ(f.reason, "Failed");
    EXPECT_FALSE(f.retry) << "the document is gone: Dismiss only";
    f = JobsRows::failedLine(*failed("job.duplex.gate", "sheet 2", present));
    EXPECT_EQ(f.detail, "") << "two-sided keys show no detail";
    // The lost pages replace the ordinary reason. They are sorted and runs are joined, so 4 and 3
    // become `3-4`.
    f = JobsRows::failedLine(*failed("job.duplex.gate", "sheet 2", present, std::vector<std::int64_t>{4, 3}));
    EXPECT_TRUE(f.lostSheets);
    EXPECT_EQ(f.reason, L10n::t("job.duplex.reprint", "3-4"));
    EXPECT_EQ(f.detail, "");
    // Ten odd pages form no runs. The text lists the first eight and ends in an ellipsis, which
    // bounds its length.
    f = JobsRows::failedLine(*failed("job.duplex.gate", "", present,
                                     std::vector<std::int64_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
    EXPECT_EQ(f.reason, L10n::t("job.duplex.reprint", "1, 3, 5, 7, 9, 11, 13, 15, \u2026"));
    f = JobsRows::failedLine(*failed("job.duplex.gate", "", gone, std::vector<std::int64_t>{4}));
    EXPECT_FALSE(f.lostSheets) << "its document is gone";
}

TEST(JobsRows, RevealIgnoresCaseAndTheFlashFades) {
    const JobGroup g{.serial = "A1B2C3D4E5F6"};
    EXPECT_TRUE(JobsRows::revealed(g, std::string("a1b2c3d4e5f6")));
    EXPECT_FALSE(JobsRows::revealed(g, std::string("A1B2C3D4E5F7")));
    EXPECT_FALSE(JobsRows::revealed(g, std::nullopt));
    // The flash stays full for 0.4 s and is gone at 2.0 s. At 1.2 s, halfway through the fade,
    // (2.0 - 1.2) / 1.6 gives 0.5. A time before the start gives 0, not full strength.
    const std::vector<std::pair<double, double>> table{{-0.1, 0},  {0, 1},   {0.4, 1},
                                                       {1.2, 0.5}, {2.0, 0}, {2.5, 0}};
    for (const auto& [t, want] : table)
        EXPECT_NEAR(JobsRows::flashAt(t), want, 1e-9) << t;
}
