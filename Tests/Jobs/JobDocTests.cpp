/*
 * Checks how a print job's document and its options are normalised, compared and carried through
 * JSON. Two reading styles are held apart: JobPrintOptions and JobDoc clamp or drop odd values and
 * give nullopt only when a required part is missing or of the wrong type, while PrintSettings
 * throws JsonError on a missing key or wrong type. JobDoc holds a JobPrintOptions and puts it in
 * normal form on construction, so the rounding rules tested first also show in the document tests.
 */
#include "Jobs/JobDoc.h"
#include "Jobs/PrintSettings.h"
#include "Support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

Json parsed(const char* text) {
    return Json::parse(text);
}

TEST(JobPrintOptions, NormalFormHoldsDarknessAndRoundsTheMargin) {
    const std::pair<std::int64_t, std::int64_t> darkness[] = {{-9, -5}, {7, 5}, {3, 3}};
    for (auto [in, out] : darkness) {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((JobPrintOptions{in, true, 5, false}.normal().darkness), out);
    }
    // Margins go to tenths, and a tie goes to the even digit: 0.25 becomes 0.2 but 0.75 becomes
    // 0.8, where rounding half up would give 0.3 for the first. Negative and NaN margins end as 0.
    const std::pair<double, double> margins[] = {{2.46, 2.5}, {0.25, 0.2}, {0.75, 0.8},
                                                 {2.45, 2.4}, {-1, 0},     {std::nan(""), 0}};
    for (auto [in, out] : margins) {
        EXPECT_EQ((JobPrintOptions{0, true, in, false}.normal().fullBleedMarginMm), out) << in;
    }
}

TEST(JobPrintOptions, SameAsComparesMarginsOnlyWhenBothFit) {
    // With fit off the margin has no effect, so 3 and 8 count as the same print. With fit on, a
    // gap of 0.02 is still the same and 0.1 is not.
    JobPrintOptions a{0, false, 3, false};
    JobPrintOptions b{0, false, 8, false};
    EXPECT_TRUE(a.sameAs(b));
    EXPECT_TRUE((JobPrintOptions{0, true, 5.0, false}.sameAs({0, true, 5.02, false})));
    EXPECT_FALSE((JobPrintOptions{0, true, 5.0, false}.sameAs({0, true, 5.1, false})));
    EXPECT_FALSE((JobPrintOptions{1, true, 5.0, false}.sameAs({2, true, 5.0, false})));
    // Plain equality still compares the unused margin, so it cannot stand in for sameAs.
    EXPECT_FALSE(a == b);
}

TEST(JobPrintOptions, JsonIsWrittenAsIsAndReadLeniently) {
    // The duplex key is written only when true; its absence reads back as false.
    EXPECT_EQ((JobPrintOptions{2, true, 4.5, false}.toJson().dump()),
              R"({"darkness":2,"fit":true,"margin":4.5})");
    EXPECT_EQ((JobPrintOptions{2, true, 4.5, true}.toJson().dump()),
              R"({"darkness":2,"duplex":true,"fit":true,"margin":4.5})");

    auto read = [](const char* text) {
        auto json = parsed(text);
        return JobPrintOptions::fromJson(&json);
    };
    EXPECT_EQ(read(R"({"darkness":9,"fit":true,"margin":2.46})"), (JobPrintOptions{5, true, 2.5, false}));
    // A fraction is cut toward zero, so -1.9 gives -1, and a duplex that is not a boolean reads as
    // false instead of failing the whole read.
    EXPECT_EQ(read(R"({"darkness":-1.9,"fit":false,"margin":1,"duplex":"yes"})"),
              (JobPrintOptions{-1, false, 1, false}));
    EXPECT_EQ(read(R"({"darkness":0,"fit":true,"margin":1,"duplex":true})")->duplex, true);
    // Darkness, fit and margin are each required with the right type; one bad field rejects the
    // whole object.
    for (const char* bad : {R"({"darkness":0,"margin":1})", R"({"darkness":0,"fit":true,"margin":"1"})",
                            R"({"darkness":true,"fit":true,"margin":1})", "[1,2]", "null"}) {
        EXPECT_EQ(read(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(JobPrintOptions::fromJson(nullptr), std::nullopt);
}

TEST(PrintSettings, DefaultsAndAStrictRead) {
    PrintSettings defaults;
    EXPECT_EQ(defaults.whitePoint, 247);
    EXPECT_TRUE(defaults.fullBleedFit);
    EXPECT_EQ(defaults.fullBleedMarginMm, 5.0);
    EXPECT_EQ(defaults.waitForPrinterMinutes, 10);
    EXPECT_EQ(defaults.darkness, 0);
    EXPECT_FALSE(defaults.duplex);

    PrintSettings changed;
    // Values unlike the defaults make the round trip fail if a key is lost on the way.
    changed.darkness = -3;
    changed.duplex = true;
    changed.placement.shiftXMm = 1.5;
    EXPECT_EQ(PrintSettings::fromJson(changed.toJson()), changed);

    for (const char* key : {"duplex", "placement", "whitePoint"}) {
        auto json = changed.toJson();
        json.erase(key);
        EXPECT_THROW(PrintSettings::fromJson(json), JsonError) << key;
    }
    auto wrongType = changed.toJson();
    // No conversion is made here: 1 is not a boolean and 1.5 is not an integer, unlike the
    // darkness of JobPrintOptions.
    wrongType["fullBleedFit"] = 1;
    EXPECT_THROW(PrintSettings::fromJson(wrongType), JsonError);
    wrongType = changed.toJson();
    wrongType["darkness"] = 1.5;
    EXPECT_THROW(PrintSettings::fromJson(wrongType), JsonError);
}

// The strict reader makes an exception for range: a white point outside 1 to 255 is clamped, not
// thrown, so 0 gives 1 and 300 gives 255.
TEST(PrintSettings, AWhitePointOutsideTheScaleIsHeldToIt) {
    const std::pair<std::int64_t, std::int64_t> rows[] = {{0, 1}, {-4, 1}, {300, 255}, {255, 255}, {1, 1}};
    for (auto [in, out] : rows) {
        auto json = PrintSettings{}.toJson();
        json["whitePoint"] = in;
        EXPECT_EQ(PrintSettings::fromJson(json).whitePoint, out) << in;
    }
}

TEST(JobDoc, ExistsOnlyWithEveryFileAndNoFolder) {
    test::TempDir dir;
    auto a = (dir / "a.png").string();
    auto b = (dir / "b.png").string();
    // The temporary streams close at the end of each statement, so both files are on disk before
    // the checks.
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    // An empty list does not exist, though no file in it is missing.
    EXPECT_FALSE(JobDoc("images", {}).exists());
    EXPECT_TRUE(JobDoc("images", {a, b}).exists());
    std::filesystem::remove(b);
    // A folder now has the path of the removed file, so a test for the bare path would wrongly
    // pass.
    std::filesystem::create_directory(b);
    EXPECT_FALSE(JobDoc("images", {a, b}).exists());
}

TEST(JobDoc, TheInitializerNormalisesTurnAndOptions) {
    // The match is exact, letter case included; anything but a known turn becomes none.
    for (const char* turn : {"auto", "", "Landscape", "sideways"}) {
        EXPECT_EQ(JobDoc("pdf", {}, {}, {}, 1, std::string(turn)).turn, std::nullopt) << turn;
    }
    EXPECT_EQ(JobDoc("pdf", {}, {}, {}, 1, std::string("landscape")).turn, "landscape");
    JobDoc doc("pdf", {}, {}, {}, 1, {}, JobPrintOptions{9, true, 2.46, false});
    EXPECT_EQ(doc.options, (JobPrintOptions{5, true, 2.5, false}));
}

TEST(JobDoc, ReadsLeniently) {
    auto minimal = JobDoc::fromJson(parsed(R"({"kind":"pdf","files":[]})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, JobDoc("pdf", {}));

    // Copies stay within 1 to 999. A number in quotes is not parsed and falls back to 1, while 2.9
    // is cut to 2.
    const std::pair<const char*, std::int64_t> copies[] = {
        {"0", 1}, {"-3", 1}, {"5000", 999}, {"\"3\"", 1}, {"2.9", 2}};
    for (auto [value, out] : copies) {
        auto text = std::string(R"({"kind":"pdf","files":["/a"],"copies":)") + value + "}";
        EXPECT_EQ(JobDoc::fromJson(parsed(text.c_str()))->copies, out) << value;
    }
    EXPECT_EQ(JobDoc::fromJson(parsed(R"({"files":[]})")), std::nullopt);
    EXPECT_EQ(JobDoc::fromJson(parsed(R"({"kind":"pdf","files":"/a"})")), std::nullopt);
    // Wrongly typed list items are skipped and the rest keep their order. Options holding only fit
    // lack two required fields, so they are dropped whole while the document survives.
    auto mixed = JobDoc::fromJson(parsed(
        R"({"kind":"images","files":["/a",3,"/b"],"pages":[2,"x",0],"turn":"auto","paper":7,"options":{"fit":true}})"));
    EXPECT_EQ(mixed->files, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(mixed->pages, (std::vector<std::int64_t>{2, 0}));
    EXPECT_EQ(mixed->turn, std::nullopt);
    EXPECT_EQ(mixed->paper, std::nullopt);
    EXPECT_EQ(mixed->options, std::nullopt);
}

TEST(JobDoc, WritesOnlyWhatItHasAndReadsItBack) {
    EXPECT_EQ(JobDoc("pdf", {"/a.pdf"}).toJson().dump(), R"({"copies":1,"files":["/a.pdf"],"kind":"pdf"})");
    const JobDoc docs[] = {
        JobDoc("pdf", {"/a.pdf"}),
        JobDoc("images", {"/a.png", "/b.jpg"}, "Letter", std::vector<std::int64_t>{3, 1}, 999, "portrait",
               JobPrintOptions{-2, false, 0.3, true}, true),
        JobDoc("pdf", {"/ü.pdf"}, "A5", std::vector<std::int64_t>{}, 2, "landscape", JobPrintOptions{},
               false),
    };
    for (const auto& doc : docs) {
        // Going through text, not just the JSON value, also covers the escaping of the non-ASCII
        // path.
        EXPECT_EQ(JobDoc::fromJson(Json::parse(doc.toJson().dump())), doc);
    }
}

} // namespace
} // namespace vantrel
