// The status screen's rules without a display: the relay line of a relay-only printer, the narrow and
// wide layouts, the picture's size, the facts grid, title colours and derived texts.
#include "Remote/RemoteStream.h"
#include "Status/CloudStatus.h"
#include "Status/StatusGeometry.h"
#include "Text/L10n.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr std::int64_t now = 1'800'000'000'000;
constexpr Palette::Argb darkGreen = 0xFF1F7A34;

struct English {
    // The language lives in one shared object, so each test that compares English text sets it
    // first instead of relying on what ran before.
    English() { L10n::shared().setLanguage("en", {}); }
};

RemotePrinter joined(std::string verdict = "Accepted") {
    RemotePrinter r;
    r.id = "printer-1";
    r.serial = "A1B2C3D4E5F6";
    r.name = "Studio";
    r.until = 0; // no end
    // The printer's clock is in seconds and the other times are in milliseconds, hence the
    // division; the last answer lies 60'000 ms, one minute, before now.
    r.printerNow = now / 1000;
    r.lastAnswer = now - 60'000;
    r.lastVerdict = std::move(verdict);
    return r;
}

struct World {
    bool cloudOnly = true;
    std::optional<RemotePrinter> printer = joined();
    std::optional<RemoteLooks::Look> look;
    std::optional<RemoteLooks::LinkView> link;
    // Both look-ups write to this one list, so it tells how many questions were asked and for
    // which id, but not which look-up asked.
    std::vector<std::string> asked; // ids the look-ups were asked for

    // The callbacks capture this and read the fields when called, so the World must outlive the
    // inputs, and a field changed before the call to CloudStatus::of counts. The serial is in
    // lower case here and in upper case in the record and the joined entry.
    CloudStatus::Inputs inputs() {
        return {
            .cloudOnly = cloudOnly,
            .serial = "a1b2c3d4e5f6",
            .bySerial = [this](const std::string&) { return printer; },
            .last =
                [this](const std::string& id) {
                    asked.push_back(id);
                    return look;
                },
            .link =
                [this](const std::string& id) {
                    asked.push_back(id);
                    return link.value_or(RemoteLooks::LinkView{});
                },
            .nowMs = now,
        };
    }
};

BoardInfo record() {
    BoardInfo b;
    b.serial = "A1B2C3D4E5F6";
    b.viaRemote = true;
    return b;
}

RemoteLooks::LinkView linkOf(HealthGrade grade, bool busy = false) {
    RemoteLooks::LinkView v;
    v.grade = grade;
    v.busy = busy;
    v.alive = true;
    return v;
}

TEST(CloudStatus, aPrinterOnTheNetworkOrTheCableHasNoRelayPart) {
    English english;
    World w;
    w.cloudOnly = false;
    // A poor link is supplied on purpose: with cloudOnly off it must not show, and the empty list
    // below proves that no look-up was even made.
    w.link = linkOf(HealthGrade::poor);
    EXPECT_EQ(CloudStatus::of(record(), w.inputs()), std::nullopt);
    EXPECT_TRUE(w.asked.empty());
}

TEST(CloudStatus, withoutARecordTheLinkIsDownEvenWhileAJobRuns) {
    English english;
    World w;
    w.link = linkOf(HealthGrade::good, true);
    // The link is both good and busy, which would read as Printing with a record; the missing
    // record takes precedence over both.
    const auto cloud = CloudStatus::of(std::nullopt, w.inputs());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->link, "KEL Cloud  \u00B7  Not connected");
    EXPECT_EQ(cloud->linkColor, Palette::bad);
    EXPECT_EQ(w.asked, (std::vector<std::string>{"printer-1", "printer-1"}));
}

TEST(CloudStatus, aBusyLinkReadsPrintingInDarkGreenWhateverItsGrade) {
    English english;
    // Down and unknown are included because busy is decided before the grade: even a link graded
    // down reads Printing here.
    for (HealthGrade grade :
         {HealthGrade::good, HealthGrade::poor, HealthGrade::down, HealthGrade::unknown}) {
        World w;
        w.link = linkOf(grade, true);
        const auto cloud = CloudStatus::of(record(), w.inputs());
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->link, "KEL Cloud  \u00B7  Printing");
        EXPECT_EQ(cloud->linkColor, darkGreen);
    }
}

TEST(CloudStatus, noJoinedEntryOrAnUnknownGradeIsTheBareLabelWithoutTimeLeft) {
    English english;
    World missing;
    missing.printer.reset();
    auto cloud = CloudStatus::of(record(), missing.inputs());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->link, "KEL Cloud");
    EXPECT_EQ(cloud->linkColor, darkGreen);
    EXPECT_EQ(cloud->left, std::nullopt);
    EXPECT_EQ(cloud->whyKey, std::nullopt);
    // The id for the look-ups comes from the joined entry, so without one there is nothing to ask
    // for.
    EXPECT_TRUE(missing.asked.empty());

    World unknown; // joined, no link yet
    cloud = CloudStatus::of(record(), unknown.inputs());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->link, "KEL Cloud");
    EXPECT_EQ(cloud->linkColor, darkGreen);
    // The entry has no end (until is 0), and that still gives a text for the time left, in the
    // ordinary fact colour.
    ASSERT_TRUE(cloud->left);
    EXPECT_FALSE(cloud->left->first.empty());
    EXPECT_EQ(cloud->left->second, Palette::factValue);
}

TEST(CloudStatus, gradesColourTheLine) {
    English english;
    const struct {
        HealthGrade grade;
        const char* text;
        Palette::Argb color;
    } rows[] = {
        {HealthGrade::good, "Good", Palette::good},
        {HealthGrade::slow, "Slow", Palette::busy},
        {HealthGrade::poor, "Poor", Palette::bad},
        {HealthGrade::down, "Not connected", Palette::bad},
    };
    for (const auto& row : rows) {
        World w;
        // Busy stays false here, since a busy link would hide the grade's own text and colour.
        w.link = linkOf(row.grade);
        const auto cloud = CloudStatus::of(record(), w.inputs());
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->link, std::string("KEL Cloud  \u00B7  ") + row.text);
        EXPECT_EQ(cloud->linkColor, row.color) << row.text;
    }
}

TEST(CloudStatus, aBlockedOrUnknownVerdictHasNoTimeLeftButStillAReason) {
    English english;
    for (const char* verdict : {"Blocked", "Unknown"}) {
        World w;
        w.printer = joined(verdict);
        w.link = linkOf(HealthGrade::good);
        const auto cloud = CloudStatus::of(record(), w.inputs());
        ASSERT_TRUE(cloud);
        // The link is good in both rounds, so the verdict alone removes the time left and sets the
        // reason.
        EXPECT_EQ(cloud->left, std::nullopt) << verdict;
        EXPECT_EQ(cloud->whyKey, "hero.cloud.removed") << verdict;
    }
    World expired;
    expired.printer = joined("Expired");
    auto cloud = CloudStatus::of(record(), expired.inputs());
    // Both levels are tested at once because the colour below is read through the inner optional.
    // Unlike a blocked printer, an expired one keeps its time left, in the bad colour.
    ASSERT_TRUE(cloud && cloud->left);
    EXPECT_EQ(cloud->whyKey, "hero.cloud.expired");
    EXPECT_EQ(cloud->left->second, Palette::bad);
}

TEST(CloudStatus, theLastLooksFailureGivesTheReason) {
    English english;
    World w;
    w.look = RemoteLooks::Look{};
    // The reason follows from the type of the stored exception: the offline error has its own key,
    // another error such as the runtime_error below gives the no-server key, and a null pointer
    // gives no key.
    w.look->why = std::make_exception_ptr(RemoteOfflineError());
    EXPECT_EQ(CloudStatus::of(std::nullopt, w.inputs())->whyKey, "hero.cloud.offline");
    w.look->why = std::make_exception_ptr(std::runtime_error("refused by the door"));
    EXPECT_EQ(CloudStatus::of(std::nullopt, w.inputs())->whyKey, "hero.cloud.noserver");
    w.look->why = nullptr;
    EXPECT_EQ(CloudStatus::of(std::nullopt, w.inputs())->whyKey, std::nullopt);
}

TEST(StatusGeometry, narrowBelow520) {
    EXPECT_FALSE(StatusGeometry::narrow(520));
    // The limit itself counts as wide, and the width is not rounded first: 519.5 would otherwise
    // become 520.
    EXPECT_TRUE(StatusGeometry::narrow(519.5));
    EXPECT_FALSE(StatusGeometry::narrow(760));
}

TEST(StatusGeometry, pictureSizeAndInsetOfTheNarrowCard) {
    // Screen 500: card 470.
    auto p = StatusGeometry::narrowPicture(470);
    // The frame is the card less 40, so 470 gives 430. The height of 142 times 1.75 gives the
    // width of 248.5, and the inset is half of what remains: (430 - 248.5) / 2 = 90.75.
    EXPECT_DOUBLE_EQ(p.size, 248.5);
    EXPECT_DOUBLE_EQ(p.height(), 142);
    EXPECT_DOUBLE_EQ(p.inset, 90.75);
    EXPECT_DOUBLE_EQ(p.frame, 430);
    // Screen 300: card 270.
    p = StatusGeometry::narrowPicture(270);
    // The picture is about 37 narrower than its frame of 230, yet the inset is 0, so the inset is
    // not simply half the remainder at each width.
    EXPECT_NEAR(p.size, 192.7, 0.05);
    EXPECT_DOUBLE_EQ(p.inset, 0);
    EXPECT_DOUBLE_EQ(p.frame, 230);
    // Tiny widths: nothing negative.
    for (double w : {80.0, 40.0, 0.0, -10.0}) {
        p = StatusGeometry::narrowPicture(w);
        EXPECT_GE(p.size, 0);
        EXPECT_GE(p.inset, 0);
        EXPECT_GE(p.frame, 0);
    }
}

TEST(StatusGeometry, gridTakesTheFirstRightFactBesideTheFirstLeft) {
    const Fact a{"A", "1", std::nullopt}, b{"B", "2", std::nullopt}, c{"C", "3", std::nullopt};
    const Fact x{"X", "9", std::nullopt}, y{"Y", "8", std::nullopt};
    // Rows are filled in pairs: a with x, then b with c. Only the first right fact is taken, so y
    // is left out and 3 + 1 facts make 4 cells.
    auto cells = StatusGeometry::gridCells({a, b, c}, {x, y});
    ASSERT_EQ(cells.size(), 4U);
    EXPECT_EQ(cells[0], a);
    EXPECT_EQ(cells[1], x);
    EXPECT_EQ(cells[2], b);
    EXPECT_EQ(cells[3], c);
    // With no left fact an empty cell holds the first place, which keeps x in the second column.
    cells = StatusGeometry::gridCells({}, {x, y});
    ASSERT_EQ(cells.size(), 2U);
    EXPECT_EQ(cells[0], std::nullopt);
    EXPECT_EQ(cells[1], x);
    // A single left fact is padded with an empty cell so that the row is still a pair.
    cells = StatusGeometry::gridCells({a}, {});
    ASSERT_EQ(cells.size(), 2U);
    EXPECT_EQ(cells[1], std::nullopt);
}

TEST(StatusGeometry, titleColourPerMode) {
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::ready), 0xFF1F7A34U);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::receiving), 0xFF1F558EU);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::printing), Palette::deep);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::waiting), 0xFF1F558EU);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::attention), Palette::amberText);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::error), Palette::bad);
    EXPECT_EQ(StatusGeometry::titleColor(HeroMode::offline), 0xFF555555U);
}

TEST(StatusGeometry, labelsUpperCasedInTheLanguagesLocaleAndPageCounts) {
    // The shared language is switched for the one label and set back to English before the page
    // counts. The label has letters outside ASCII, which a bytewise upper-casing would leave
    // small.
    L10n::shared().setLanguage("vi", {});
    EXPECT_EQ(StatusGeometry::factLabel("Máy in đã sẵn sàng"), "MÁY IN ĐÃ SẴN SÀNG");
    L10n::shared().setLanguage("en", {});
    EXPECT_EQ(StatusGeometry::factLabel("Wi-Fi"), "WI-FI");
    // No pages gives an empty text rather than "0 pages", so a caller can leave the line out.
    EXPECT_EQ(StatusGeometry::pagesLine(0), "");
    EXPECT_EQ(StatusGeometry::pagesLine(1), "1 page");
    EXPECT_EQ(StatusGeometry::pagesLine(12), "12 pages");
}

} // namespace
} // namespace vantrel
