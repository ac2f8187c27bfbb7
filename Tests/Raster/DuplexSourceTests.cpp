/*
 * Checks the order in which a document is printed on both sides: the fronts of the sheets first,
 * then the backs from the last sheet to the first. Pages are numbered from 0 and -1 stands for a
 * white back, while the render, size and band calls take a position in that printed sequence, also
 * from 0. reprint differs and takes positions counted from 1. A fake page source feeds the tests
 * and records renders, areas and closes, so they can tell what a DuplexSource asked of the
 * document beneath it.
 */
#include "Raster/DuplexSource.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Pages = std::vector<std::int64_t>;

constexpr PageSizePt portrait{595.28, 841.89};
constexpr PageSizePt landscape{841.89, 595.28};

// Page i renders as a 3 x 2 page whose pixels are 10 * i + their position.
std::shared_ptr<test::FakePageSource> duplexDocument(std::vector<PageSizePt> sizes) {
    // The resolution is ignored, so a page has six pixels at 600 dpi as well. Pages lie 10 apart
    // in value and so never share a gray: the pixels alone tell which page was rendered and which
    // way round.
    return std::make_shared<test::FakePageSource>(std::move(sizes), [](std::int64_t page, double) {
        return test::grayPage(3, 2, [page](std::int64_t x, std::int64_t y) {
            return static_cast<std::uint8_t>(10 * page + y * 3 + x);
        });
    });
}

std::vector<DuplexSheet> sheetsOf(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs) {
    std::vector<DuplexSheet> sheets;
    for (const auto& [front, back] : pairs) {
        sheets.push_back({front, back});
    }
    return sheets;
}

TEST(DuplexPlanTest, SheetsBackOrderAndPageOrder) {
    struct Case {
        std::int64_t pages, copies;
        std::vector<DuplexSheet> sheets;
        Pages backOrder, order;
    };
    // Five pages make the sheets 0/1, 2/3 and 4/white. The fronts go out as 0, 2, 4; the backs
    // follow by sheet 2, 1, 0, which gives -1, 3, 1. Two copies repeat the whole set of sheets
    // rather than each sheet in turn, and 0 copies count as one.
    const Case cases[] = {
        {1, 1, sheetsOf({{0, -1}}), {0}, {0, -1}},
        {5, 1, sheetsOf({{0, 1}, {2, 3}, {4, -1}}), {2, 1, 0}, {0, 2, 4, -1, 3, 1}},
        {4, 2, sheetsOf({{0, 1}, {2, 3}, {0, 1}, {2, 3}}), {3, 2, 1, 0}, {0, 2, 0, 2, 3, 1, 3, 1}},
        {3, 2, sheetsOf({{0, 1}, {2, -1}, {0, 1}, {2, -1}}), {3, 2, 1, 0}, {0, 2, 0, 2, -1, 1, -1, 1}},
        {2, 0, sheetsOf({{0, 1}}), {0}, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DuplexPlan::sheets(c.pages, c.copies), c.sheets) << c.pages << "/" << c.copies;
        const DuplexSource source(
            duplexDocument(std::vector<PageSizePt>(static_cast<std::size_t>(c.pages), portrait)), c.copies);
        EXPECT_EQ(source.sheets(), c.sheets);
        EXPECT_EQ(source.backOrder(), c.backOrder);
        EXPECT_EQ(source.order(), c.order);
        EXPECT_EQ(source.pageCount(), static_cast<std::int64_t>(c.order.size()));
        EXPECT_EQ(source.fronts(), static_cast<std::int64_t>(c.sheets.size()));
    }
    EXPECT_TRUE(DuplexPlan::backsReversed);
    EXPECT_EQ(DuplexPlan::backSheets(0), Pages{});
}

TEST(DuplexPlanTest, BacksTurnUnlessEveryPageIsLandscape) {
    // Each flag says whether a page is landscape. A single false turns the backs of the whole
    // document, and an empty list turns nothing.
    EXPECT_FALSE(DuplexPlan::turnBacks({}));
    EXPECT_FALSE(DuplexPlan::turnBacks({true, true}));
    EXPECT_TRUE(DuplexPlan::turnBacks({true, false, true}));

    EXPECT_FALSE(DuplexSource(duplexDocument({landscape, landscape, landscape}), 1).turnBacks());
    EXPECT_TRUE(DuplexSource(duplexDocument({landscape, portrait, landscape}), 1).turnBacks());
    // A square page is not landscape.
    EXPECT_TRUE(DuplexSource(duplexDocument({landscape, {500, 500}}), 1).turnBacks());
}

TEST(DuplexSourceTest, RendersFrontsBacksTurnedAndWhiteBacks) {
    auto inner = duplexDocument({portrait, portrait, landscape});
    DuplexSource source(inner, 1); // order 0, 2, -1, 1
    // The positions used below depend on this order, so the test stops here if it differs.
    ASSERT_EQ(source.order(), (Pages{0, 2, -1, 1}));
    ASSERT_TRUE(source.turnBacks());

    // Fronts come as they are.
    EXPECT_EQ(source.renderGray(1, 600)->pixels, (Bytes{20, 21, 22, 23, 24, 25}));
    // A back is turned by 180 degrees.
    const auto back = source.renderGray(3, 600);
    // Page 1 holds 10 ... 15; reversing all its pixels is the same as turning it by 180 degrees.
    EXPECT_EQ(back->pixels, (Bytes{15, 14, 13, 12, 11, 10}));
    // The white back of the landscape sheet: its front's size, turned onto the sheet.
    const auto white = source.renderGray(2, 72);
    // At 72 dpi a point is a pixel: the front of 841.89 x 595.28 gives 842 x 595, and the turn
    // onto the upright sheet exchanges the two. pageSizePt still reports the landscape size.
    EXPECT_EQ(white->width, 595);
    EXPECT_EQ(white->height, 842);
    EXPECT_TRUE(white->rotated);
    EXPECT_EQ(white->stride, white->width);
    EXPECT_TRUE(
        std::all_of(white->pixels.begin(), white->pixels.end(), [](std::uint8_t v) { return v == 255; }));
    EXPECT_EQ(source.pageSizePt(2), landscape);
    EXPECT_EQ(source.pageSizePt(3), portrait);
    // The white back at position 2 was made without the document, which rendered just pages 2 and
    // 1, in the order of the calls.
    EXPECT_EQ(inner->renders, (Pages{2, 1}));

    // One page: the back is a white page the size of page 0, upright.
    DuplexSource single(duplexDocument({{100, 200}}), 1);
    const auto blank = single.renderGray(1, 600);
    EXPECT_EQ(blank->width, 833);   // 100 / 72 * 600 = 833.3
    EXPECT_EQ(blank->height, 1667); // 1666.7
    EXPECT_FALSE(blank->rotated);
    EXPECT_EQ(single.pageSizePt(1), (PageSizePt{100, 200}));
    // Tiny pages still have a pixel.
    DuplexSource dot(duplexDocument({{0.01, 0.01}}), 1);
    // 0.01 pt at 72 dpi is 0.01 px, which would round to an empty page; the width is held at 1.
    EXPECT_EQ(dot.renderGray(1, 72)->width, 1);

    source.close();
    EXPECT_EQ(inner->closes, 1);
}

// A back turned by 180 degrees lies on the band turned: its page is asked for the printable
// area with left and right, top and bottom exchanged; fronts and backs that are not turned as it is.
TEST(DuplexSourceTest, TurnedBacksAskForTheBandTurned) {
    // Four different values, so that exchanging the wrong pair, or none, shows up in the recorded
    // areas.
    const PrintableArea band{5.8, -1.7, 3.7, 1.73};
    auto inner = duplexDocument({portrait, portrait, portrait});
    DuplexSource source(inner, 1); // order 0, 2, -1, 1
    source.renderGrayWithin(0, 600, band);
    source.bandsWithin(3, 600, band);
    source.renderGrayWithin(3, 600, band);
    source.bandsWithin(2, 600, band); // a white back asks nothing
    // One entry for each call that reached the document: the front with the band as given, then
    // bandsWithin and renderGrayWithin for the back. Both have to turn the band, or the bands
    // found would not match the pixels rendered.
    EXPECT_EQ(inner->areas, (std::vector<PrintableArea>{band, band.turned180(), band.turned180()}));
    EXPECT_EQ(band.turned180(), (PrintableArea{3.7, 1.73, 5.8, -1.7}));

    auto landscapes = duplexDocument({landscape, landscape});
    DuplexSource upright(landscapes, 1);
    ASSERT_FALSE(upright.turnBacks());
    upright.bandsWithin(1, 600, band);
    EXPECT_EQ(landscapes->areas, std::vector<PrintableArea>{band});
}

TEST(DuplexSourceTest, AbsurdWhiteBacksAreRefusedNotAllocated) {
    // 200 inches at 600 dpi are 120000 px a side, 14.4 billion pixels for a blank page.
    DuplexSource source(duplexDocument({{14400, 14400}}), 1); // 200 x 200 inches
    EXPECT_THROW(source.renderGray(1, 600), RenderError);
}

TEST(DuplexSourceTest, AllLandscapeBacksAreNotTurned) {
    DuplexSource source(duplexDocument({landscape, landscape}), 1);
    EXPECT_EQ(source.renderGray(1, 600)->pixels, (Bytes{10, 11, 12, 13, 14, 15}));
}

TEST(DuplexSourceTest, Turned180OfAPaddedPage) {
    // The stride of 4 leaves one padding byte, 99, after each row of three. A plain reversal of
    // the buffer would carry the 99s into the picture; the result is packed to a stride of 3 and
    // keeps the rotated flag.
    const GrayPage page(3, 2, 4, Bytes{1, 2, 3, 99, 4, 5, 6, 99}, true);
    GrayPageMemory memory;
    const auto turned = DuplexSource::turned180(page, memory);
    EXPECT_EQ(turned->width, 3);
    EXPECT_EQ(turned->height, 2);
    EXPECT_EQ(turned->stride, 3);
    EXPECT_TRUE(turned->rotated);
    EXPECT_EQ(turned->pixels, (Bytes{6, 5, 4, 3, 2, 1}));
}

TEST(DuplexSourceTest, ReprintAndLoneFronts) {
    const DuplexSource five(duplexDocument(std::vector<PageSizePt>(5, portrait)), 1); // 0 2 4 -1 3 1
    struct Case {
        Pages reported, again;
    };
    // Positions 4 and 6 of 0 2 4 -1 3 1 are the backs of sheets 2 and 0. Both pages of such a
    // sheet are printed again, by rising sheet and without the -1: 0, 1, then 4. A reported front
    // asks for nothing.
    const Case cases[] = {
        {{4, 6}, {0, 1, 4}},    // the white back of sheet 2 and the back of sheet 0
        {{2}, {}},              // a front
        {{6, 6, 4}, {0, 1, 4}}, // a sheet counts once
        {{5}, {2, 3}},
        {{0, 7, -3}, {}}, // beyond the sequence
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(five.reprint(c.reported), c.again);
    }
    const DuplexSource threeTwice(duplexDocument(std::vector<PageSizePt>(3, portrait)),
                                  2); // 0 2 0 2 -1 1 -1 1
    // The four backs name all four sheets. Equal sheets come together, both 0/1 before both
    // 2/white, so the sheets without a back end up last in the list.
    EXPECT_EQ(threeTwice.reprint({5, 6, 7, 8}), (Pages{0, 1, 0, 1, 2, 2}));

    struct Lone {
        Pages list;
        std::int64_t count;
    };
    // Counts the run of equal pages that ends the list, if it is at least two long: 1 2 3 3 gives
    // 2. A single last page gives 0, even when the same page was repeated earlier, as in 2 2 1 2.
    for (const Lone& l : {Lone{{1, 2, 3, 3}, 2}, Lone{{1, 2, 3}, 0}, Lone{{3, 3, 3}, 3}, Lone{{4}, 0},
                          Lone{{}, 0}, Lone{{2, 2, 1, 2}, 0}}) {
        EXPECT_EQ(DuplexSource::loneFronts(l.list), l.count);
    }
}

} // namespace
} // namespace vantrel
