/*
 * Checks the page sources that repeat or select the pages of another source, and the gray pages
 * they hand out, including the pool that reuses pixel memory. Each wrapper test builds a fake
 * document, asks the wrapper for pages by printing position, then reads the fake's record to see
 * which inner pages were reached and in what order. The memory tests compare pixel addresses, so
 * the order in which pages are dropped decides their outcome.
 */
#include "Raster/CopiesSource.h"
#include "Raster/PagesSource.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace vantrel {
namespace {

using Pages = std::vector<std::int64_t>;

// Page i is 100 + i points wide, and its single pixel holds page * 10 + dpi / 100, so size and
// pixel both tell which page was reached: page 2 at 600 dpi gives 26.
std::shared_ptr<test::FakePageSource> document(std::int64_t pages) {
    std::vector<PageSizePt> sizes;
    for (std::int64_t i = 0; i < pages; ++i) {
        sizes.push_back({100.0 + static_cast<double>(i), 200});
    }
    return std::make_shared<test::FakePageSource>(sizes, [](std::int64_t page, double dpi) {
        return test::grayPage(
            1, 1, [&](std::int64_t, std::int64_t) { return std::uint8_t(page * 10 + dpi / 100); });
    });
}

TEST(PageSourceTest, CopiesRepeatTheDocumentCollated) {
    auto inner = document(3);
    CopiesSource copies(inner, 2);
    ASSERT_EQ(copies.pageCount(), 6);
    EXPECT_EQ(copies.pageSizePt(4), (PageSizePt{101, 200}));
    for (std::int64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(copies.renderGray(i, 600)->pixels[0], (i % 3) * 10 + 6);
    }
    EXPECT_EQ(inner->renders, (Pages{0, 1, 2, 0, 1, 2}));
    EXPECT_THROW(copies.renderGray(6, 600), RenderError);
    EXPECT_THROW(copies.pageSizePt(-1), RenderError);
    EXPECT_EQ(CopiesSource(inner, 0).pageCount(), 3);
    copies.close();
    // The temporary CopiesSource above shared this inner source and is gone by now, so a count of
    // 1 means close() reached the source and destruction did not.
    EXPECT_EQ(inner->closes, 1);
}

TEST(PageSourceTest, ChosenPagesInPrintingOrder) {
    auto inner = document(3);
    PagesSource chosen(inner, {2, 0, 2});
    ASSERT_EQ(chosen.pageCount(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        chosen.renderGray(i, 300);
    }
    EXPECT_EQ(inner->renders, (Pages{2, 0, 2}));
    EXPECT_EQ(chosen.pageSizePt(1), (PageSizePt{100, 200}));
    EXPECT_THROW(chosen.renderGray(3, 300), RenderError);
    chosen.close();
    EXPECT_EQ(inner->closes, 1);
}

// Copies and chosen pages pass the band on to the page they show, as it is.
TEST(PageSourceTest, WrappedPagesAreAskedForTheSameBand) {
    const PrintableArea band{5.8, -1.7, 3.7, 1.73};
    auto inner = document(3);
    CopiesSource copies(std::make_shared<PagesSource>(inner, Pages{2, 0}), 2);
    // Position 3 over a list of two entries is entry 3 % 2 = 1, inner page 0; position 0 is entry
    // 0, inner page 2.
    copies.renderGrayWithin(3, 600, band);
    copies.bandsWithin(0, 600, band);
    EXPECT_EQ(inner->renders, (Pages{0, 2}));
    EXPECT_EQ(inner->areas, (std::vector<PrintableArea>{band, band}));
}

TEST(PageSourceTest, WrappedRenderErrorsPassThrough) {
    auto inner = document(3);
    inner->failOn = 1;
    CopiesSource copies(std::make_shared<PagesSource>(inner, Pages{1, 0}), 2);
    EXPECT_NO_THROW(copies.renderGray(1, 600));
    try {
        // Position 2 starts the second copy: entry 0, inner page 1, which fails. The message
        // counts from one in the inner document, so the wrappers must not renumber it.
        copies.renderGray(2, 600);
        FAIL() << "rendered a failing page";
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "no page 2");
    }
}

TEST(GrayPageTest, PixelsMustCoverThePage) {
    EXPECT_NO_THROW(GrayPage(3, 2, 4, Bytes(8), false));
    EXPECT_NO_THROW(GrayPage(0, 0, 0, Bytes(), false));
    // Two rows of stride 4 need 8 bytes. Seven would reach the last visible pixel, yet the last
    // row's padding has to be there too.
    EXPECT_THROW(GrayPage(3, 2, 4, Bytes(7), false), RenderError);
    EXPECT_THROW(GrayPage(5, 2, 4, Bytes(10), false), RenderError);
    EXPECT_THROW(GrayPage(-1, 2, 4, Bytes(10), false), RenderError);
    // 4 * (INT64_MAX / 2) would wrap to -4 in 64 bits and seem to fit into 10 bytes, so the check
    // has to work without overflowing.
    EXPECT_THROW(GrayPage(1, INT64_MAX / 2, 4, Bytes(10), false), RenderError);

    const auto white = GrayPage::white(5, 3, true);
    EXPECT_EQ(white->stride, 5);
    EXPECT_EQ(white->pixels, Bytes(15, 255));
    EXPECT_TRUE(white->rotated);
    EXPECT_NO_THROW(GrayPage::checkSize(4961, 7016));
    try {
        GrayPage::white(120000, 120000, false);
        FAIL() << "made a 14 GB page";
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "page too large");
    }
    EXPECT_THROW(GrayPage::checkSize(std::nan(""), 5), RenderError);
    // HUGE_VAL * 0 is NaN, and ordered comparisons with NaN are false, so a limit on the product
    // alone would let this through.
    EXPECT_THROW(GrayPage::checkSize(HUGE_VAL, 0), RenderError);
    EXPECT_THROW(GrayPage::checkSize(-1, 5), RenderError);
}

TEST(GrayPageTest, MemoryServesAgainOnceThePageIsDropped) {
    GrayPageMemory memory;
    auto first = memory.white(40, 30, false);
    const std::uint8_t* block = first->pixels.data();
    first->pixels.assign(first->pixels.size(), 7); // drawn on

    // Still held: the next page gets memory of its own and leaves the held one alone.
    auto held = memory.white(40, 30, true);
    EXPECT_NE(held->pixels.data(), block);
    EXPECT_EQ(first->pixels, Bytes(1200, 7));
    first.reset();

    // Dropped: its memory serves the next page, white again, smaller pages included.
    held->pixels.assign(held->pixels.size(), 9);
    const std::uint8_t* heldBlock = held->pixels.data();
    held.reset();
    auto smaller = memory.white(20, 10, true);
    // The block dropped last is the one expected here, not the one first gave back earlier.
    EXPECT_EQ(smaller->pixels.data(), heldBlock);
    EXPECT_EQ(smaller->pixels, Bytes(200, 255));
    EXPECT_EQ(smaller->stride, 20);
    EXPECT_TRUE(smaller->rotated);
    smaller.reset();
    auto unset = memory.unset(40, 30, false);
    // The block served only 200 bytes in between and must hold 1200 again without moving. The
    // pixel values are left unchecked.
    EXPECT_EQ(unset->pixels.data(), heldBlock);
    EXPECT_EQ(unset->pixels.size(), 1200U);
    unset.reset();
    EXPECT_THROW(memory.white(120000, 120000, false), RenderError);
    EXPECT_EQ(memory.white(1, 1, false)->pixels, Bytes(1, 255));
}

TEST(GrayPageTest, PagesHeldAtOnceAndDroppedOnOtherThreadsServeAgain) {
    auto memory = std::make_unique<GrayPageMemory>();
    std::vector<std::shared_ptr<GrayPage>> held;
    std::set<const std::uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
        held.push_back(memory->unset(64, 64, false));
        blocks.insert(held.back()->pixels.data());
    }
    EXPECT_EQ(blocks.size(), 3U); // each held page has memory of its own
    // Dropped by the threads that used them, as the job's page workers do.
    std::vector<std::thread> users;
    for (auto& page : held)
        users.emplace_back([page = std::move(page)]() mutable {
            page->pixels.assign(page->pixels.size(), 1);
            page.reset();
        });
    for (auto& user : users)
        user.join();
    held.clear();
    std::set<const std::uint8_t*> again;
    for (int i = 0; i < 3; ++i) {
        held.push_back(memory->white(64, 64, false));
        again.insert(held.back()->pixels.data());
        EXPECT_EQ(held.back()->pixels, Bytes(4096, 255));
    }
    // Compared as sets, because the threads may drop their pages in any order.
    EXPECT_EQ(again, blocks);
    // A page may outlive the memory it came from.
    memory.reset();
    held.clear();
}

} // namespace
} // namespace vantrel
