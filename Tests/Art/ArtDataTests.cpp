/*
 * Checks how art text becomes points and colours, and that the two printer pictures, hero and
 * duplex, hold the expected layers. The parser tests feed small strings with broken pieces, and
 * the layer tests read the finished tables from layers() and compare colours, widths and extents
 * with numbers written here. Layers are known by their position alone, so reordering the art
 * breaks these tests. Where the generator tool is built, its output must also match the committed
 * data byte for byte.
 */
#include "Art/ArtData.h"
#include "Support/TestProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vantrel {
namespace {

TEST(ArtTextTest, SkipsBadPiecesAndKeepsTheRest) {
    using ArtText::points;
    EXPECT_EQ(points("1,2 3,4"), (ArtText::Polyline{{1, 2}, {3, 4}}));
    // Each piece is judged alone: 7 has no comma, a,b holds no numbers and 1,2,3 has one number
    // too many, so the first and last points remain.
    EXPECT_EQ(points("  1,2   7 a,b 1,2,3 x 3.5,-4 "), (ArtText::Polyline{{1, 2}, {3.5, -4}}));
    // A coordinate that is not finite drops its whole point: 1e999 overflows a double, and its
    // partner 2 goes with it.
    EXPECT_EQ(points("1,nan 1e999,2 5,6"), (ArtText::Polyline{{5, 6}}));
    EXPECT_TRUE(points("").empty());
    EXPECT_TRUE(ArtText::polylines("").empty());
    // The four bars cut this into five pieces; the empty ones and q yield no points and leave no
    // empty line behind.
    const auto lines = ArtText::polylines(" 1,2 3,4 || q | 5,6 |");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], (ArtText::Polyline{{5, 6}}));
}

TEST(ArtTextTest, Colours) {
    EXPECT_EQ(ArtText::color("#EFEFF2"), 0xFFEFEFF2U);
    EXPECT_EQ(ArtText::color("#ffffff"), 0xFFFFFFFFU);
    // Six hex digits after a hash are the one accepted form; anything else, even the signed
    // -FEFF2, falls back to opaque black.
    for (const char* bad : {"", "#", "EFEFF2", "#EFEFG2", "#EFEFF", "#EFEFF2A", "#-FEFF2"}) {
        EXPECT_EQ(ArtText::color(bad), 0xFF000000U) << bad;
    }
}

TEST(ArtDataTest, LayersKeepTheirOrderColoursAndWidths) {
    const std::vector<Palette::Argb> bodyColours{0xFFEFEFF2, 0xFFFFFFFF, 0xFFF3F3F5, 0xFFE4E4E9,
                                                 0xFFD9D9DF, 0xFFCBCBD2, 0xFFBCBCC5};
    const std::vector<Palette::Argb> coverColours{0xFFA9AEB8, 0xFFC6CAD2, 0xFFB9BEC7, 0xFFABB0BA};
    struct Case {
        const ArtLayers& art;
        std::vector<double> bodyWidths;
        std::vector<double> coverWidths;
    };
    // In both pictures the cover uses the first, second and fourth of the body's widths.
    const Case cases[] = {{HeroArt::layers(), {1.25, 0.65, 0.85, 0.5, 0.38}, {1.25, 0.65, 0.5}},
                          {DuplexArt::layers(), {1.75, 0.9, 1.15, 0.66, 0.48}, {1.75, 0.9, 0.66}}};
    for (const Case& c : cases) {
        std::vector<Palette::Argb> body, cover;
        std::vector<double> bodyWidths, coverWidths;
        for (const auto& f : c.art.bodyFills) {
            body.push_back(f.color);
            EXPECT_FALSE(f.lines.empty());
        }
        for (const auto& f : c.art.coverFills) {
            cover.push_back(f.color);
            EXPECT_FALSE(f.lines.empty());
        }
        for (const auto& l : c.art.bodyLines) {
            bodyWidths.push_back(l.width);
            EXPECT_FALSE(l.dash);
        }
        for (const auto& l : c.art.coverLines) {
            coverWidths.push_back(l.width);
        }
        // Whole lists are compared, so a missing, added or swapped layer fails as well as a
        // changed value.
        EXPECT_EQ(body, bodyColours);
        EXPECT_EQ(cover, coverColours);
        EXPECT_EQ(bodyWidths, c.bodyWidths);
        EXPECT_EQ(coverWidths, c.coverWidths);
    }
}

// The status picture's printer, read back from its art: the body fills span x 49.33 to 238.56 and
// y 8 to 154 of the 280 x 160 picture, and every body layer stays inside that.
TEST(ArtDataTest, TheBodySpansItsPlaceInThePicture) {
    const auto& layers = HeroArt::layers();
    std::vector<ArtText::Polyline> all;
    for (const auto& layer : layers.bodyFills)
        all.insert(all.end(), layer.lines.begin(), layer.lines.end());
    const ArtText::Bounds body = ArtText::bounds(all);
    EXPECT_NEAR(body.minX, 49.33, 0.3);
    EXPECT_NEAR(body.maxX, 238.56, 0.3);
    EXPECT_NEAR(body.minY, 8, 0.3);
    EXPECT_NEAR(body.maxY, 154, 0.3);
    const ArtText::Bounds first = ArtText::bounds(layers.bodyFills.front().lines);
    EXPECT_NEAR(first.minX, 49.33, 0.3) << "the silhouette is the widest layer";
    EXPECT_NEAR(first.minY, 8, 0.3);
    for (const auto& layer : layers.bodyLines) {
        const ArtText::Bounds b = ArtText::bounds(layer.lines);
        // Outlines get one unit of slack beyond the fills, so here about 48.33 is still accepted.
        EXPECT_GE(b.minX, body.minX - 1);
        EXPECT_LE(b.maxX, body.maxX + 1);
        EXPECT_GE(b.minY, body.minY - 1);
        EXPECT_LE(b.maxY, body.maxY + 1);
    }
}

TEST(ArtDataTest, LampRimSurroundsTheLamp) {
    // The rim is found by its index, the fourth body line, which has width 0.5 in the layer test
    // above.
    const auto& rim = HeroArt::layers().bodyLines[3].lines.front();
    const ArtText::Bounds b = ArtText::bounds({rim});
    EXPECT_NEAR((b.minX + b.maxX) / 2, 202.27, 0.3);
    EXPECT_NEAR((b.minY + b.maxY) / 2, 57.25, 0.3);
    EXPECT_LT(b.maxX - b.minX, 8);
}

#ifdef VANTREL_ARTGEN_TOOL
TEST(ArtDataTest, GeneratorWritesTheCommittedArt) {
    for (const char* which : {"hero", "duplex"}) {
        const test::ProgramResult run = test::runProgram({VANTREL_ARTGEN_TOOL, which});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string file = std::string(which) == "hero" ? "HeroArtData.inc" : "DuplexArtData.inc";
        std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/App/Art/" + file, std::ios::binary);
        std::ostringstream committed;
        committed << in.rdbuf();
        // A file that cannot be opened leaves this text empty and stops here, before the
        // comparison.
        ASSERT_FALSE(committed.str().empty());
        EXPECT_EQ(run.out, committed.str()) << file << ": run Tools/artgen again";
    }
}
#endif

} // namespace
} // namespace vantrel
