// The queue's PPD: the printing system's own checker passes it, and it offers exactly the
// printer's papers, each with the printable area where the app's band lies on that sheet with
// the default placement, so that the filters fit every page where it prints whole.
#include "Raster/Halftone.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/Paper.h"
#include "Support/TestProcess.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

using namespace vantrel;

namespace {

struct Box {
    double a = 0, b = 0, c = 0, d = 0;
};

// "*Keyword Option/Text: "numbers"" lines of one keyword, by option.
std::map<std::string, Box> entries(const std::string& keyword) {
    std::map<std::string, Box> found;
    std::ifstream in(VANTREL_QUEUE_PPD);
    const std::string head = "*" + keyword + " ";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(head))
            continue;
        const auto option = line.substr(head.size(), line.find_first_of("/:", head.size()) - head.size());
        std::istringstream numbers(line.substr(line.find('"') + 1));
        Box box;
        numbers >> box.a >> box.b;
        if (keyword == "ImageableArea")
            numbers >> box.c >> box.d;
        found[option] = box;
    }
    return found;
}

// The PPD's name of a paper: B5 is the ISO size, which PPDs call ISOB5.
std::string ppdName(Paper paper) {
    return paper == Paper::b5 ? "ISOB5" : std::string(Papers::key(paper));
}

} // namespace

TEST(QueuePpd, PassesThePrintingSystemsChecker) {
    const auto result = test::runProgram({"cupstestppd", "-W", "all", VANTREL_QUEUE_PPD});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("PASS"), std::string::npos) << result.out;
}

TEST(QueuePpd, OffersThePrintersPapersWithTheBandAsPrintableArea) {
    const auto sizes = entries("PaperDimension");
    const auto areas = entries("ImageableArea");
    ASSERT_EQ(sizes.size(), Papers::allCases.size());
    ASSERT_EQ(areas.size(), Papers::allCases.size());
    const auto halftone = std::make_shared<const Halftone>(255, 0, 0);
    constexpr double ptPerPx = 72.0 / 600;
    constexpr double eps = 1e-9;
    for (const Paper paper : Papers::allCases) {
        const std::string name = ppdName(paper);
        SCOPED_TRACE(name);
        ASSERT_TRUE(sizes.contains(name) && areas.contains(name));
        const double w = Papers::widthPt(paper), h = Papers::heightPt(paper);
        EXPECT_DOUBLE_EQ(sizes.at(name).a, w);
        EXPECT_DOUBLE_EQ(sizes.at(name).b, h);

        // Sheet columns and rows that reach the band at actual size.
        const PageGeometry g = PageGeometry::forPage(w, h);
        const PagePlacer placer(halftone, PlacementSettings(), g);
        const double left = static_cast<double>(placer.sourceXAtDevice0()) * ptPerPx;
        const double right = left + static_cast<double>(g.widthPx) * ptPerPx;
        const double top = std::max<double>(0, static_cast<double>(placer.sourceYAtDevice0()) * ptPerPx);
        const double bottom = std::min(h, static_cast<double>(placer.sourceYAtDevice0() + g.rows) * ptPerPx);
        // PPD areas count from the lower left corner, rounded inwards to a hundredth of a point.
        const Box area = areas.at(name);
        EXPECT_NEAR(area.a, left, 0.01);
        EXPECT_GE(area.a, left - eps);
        EXPECT_NEAR(area.b, h - bottom, 0.01);
        EXPECT_GE(area.b, h - bottom - eps);
        EXPECT_NEAR(area.c, right, 0.01);
        EXPECT_LE(area.c, right + eps);
        EXPECT_NEAR(area.d, h - top, 0.01);
        EXPECT_LE(area.d, h - top + eps);
    }
}
