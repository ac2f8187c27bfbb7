#include "Raster/CopiesSource.h"
#include "Raster/DeviceGrid.h"
#include "Raster/DuplexSource.h"
#include "Raster/PageAnalysis.h"
#include "Raster/PageEncoder.h"
#include "Raster/PagePlacer.h"
#include "Raster/PagesSource.h"
#include "Raster/RenderFailedError.h"
#include "Raster/SheetPreview.h"
#include "Raster/StrokeWeight.h"
#include "RasterTestSupport.h"
#include "Runtime/CancellationError.h"
#include "Support/EmulatedPage.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"
#include "Vtl/VtlProtocol.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <zlib.h>

namespace vantrel {
namespace {

constexpr PageSizePt a4{595.28, 841.89};
constexpr PageSizePt letter{612, 792};
constexpr PageSizePt a5{419.53, 595.28};
constexpr PageSizePt a6{297.64, 419.53};

// A whole sheet at `dpi` (made once per size): text-like lines of strokes, a gray photo-like block and, when
// `bleed` is set, a dark frame along the sheet's edges.
std::shared_ptr<GrayPage> makeSheet(PageSizePt size, double dpi, bool bleed) {
    const auto w = static_cast<std::int64_t>(std::lround(size.width / 72 * dpi));
    const auto h = static_cast<std::int64_t>(std::lround(size.height / 72 * dpi));
    Bytes pixels(static_cast<std::size_t>(w * h), 255);
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* row = pixels.data() + y * w;
        if (y % 120 < 40 && y < h / 2) { // lines of "text": stems of 3 to 6 pixels
            for (std::int64_t x = 100 + (y / 120 % 5) * 7; x + 6 < w - 100; x += 37 + (x / 37) % 11) {
                std::memset(row + x, 0, static_cast<std::size_t>(3 + x % 4));
            }
        } else if (y >= h / 2 && y < h / 2 + 1500) { // a photo: gradients of every level
            for (std::int64_t x = 200; x < w - 200; ++x) {
                row[x] = static_cast<std::uint8_t>((x * 255 / w + (y - h / 2) / 8) % 256);
            }
        }
        if (bleed && (y < 20 || y >= h - 20)) {
            std::memset(row, 30, static_cast<std::size_t>(w));
        } else if (bleed) {
            std::memset(row, 30, 20);
            std::memset(row + w - 20, 30, 20);
        }
    }
    return std::make_shared<GrayPage>(w, h, w, std::move(pixels), false);
}

std::shared_ptr<GrayPage> sheet(PageSizePt size, double dpi, bool bleed) {
    static std::map<std::tuple<double, double, double, bool>, std::shared_ptr<GrayPage>> made;
    auto& page = made[{size.width, size.height, dpi, bleed}];
    if (!page) {
        page = makeSheet(size, dpi, bleed);
    }
    return page;
}

std::shared_ptr<test::FakePageSource> document(std::vector<PageSizePt> sizes, bool bleed = false) {
    auto sizesCopy = sizes;
    return std::make_shared<test::FakePageSource>(sizes, [sizesCopy, bleed](std::int64_t page, double dpi) {
        return sheet(sizesCopy.at(static_cast<std::size_t>(page)), dpi, bleed);
    });
}

// The page as placement, stroke weight and halftone make it, without the page encoder.
Bytes expectedBits(const GrayPage& page, PageSizePt size, const std::shared_ptr<const Halftone>& halftone,
                   const PlacementSettings& settings, bool fullBleedFit, double marginMm) {
    const PageGeometry g = PageGeometry::forPage(size.width, size.height);
    const auto placer = std::make_shared<const PagePlacer>(halftone, settings, g);
    const auto layout =
        placer->plan(page.width, page.height, PagePlacer::modeFor(page, fullBleedFit), marginMm);
    Bytes bits(static_cast<std::size_t>(g.stride() * g.rows));
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(g.widthPx));
    StrokeWeight stroke(placer, page.pixels.data(), page.stride, layout,
                        halftone->darkness() == 0 ? 1 : halftone->darkness());
    for (std::int64_t y = 0; y < g.rows; ++y) {
        std::uint8_t* out = bits.data() + y * g.stride();
        if (halftone->darkness() != 0) {
            stroke.produceRow(y, out);
        } else {
            placer->produceRow(page.pixels.data(), page.stride, layout, y, out, gray.data());
        }
    }
    return bits;
}

// What the printer does with the page: inflate with zlib, then expand the coded lines
// with the printer emulator's own decoder.
Bytes printedBits(const VtlPage& page) {
    Bytes coded(static_cast<std::size_t>(page.codedLength) + 1);
    uLongf length = static_cast<uLongf>(coded.size());
    EXPECT_EQ(uncompress(coded.data(), &length, page.zlib.data(), static_cast<uLong>(page.zlib.size())),
              Z_OK);
    EXPECT_EQ(length, static_cast<uLongf>(page.codedLength)) << "coded length";
    coded.resize(length);
    return test::decodeCodedPage(coded, page.widthPx, page.rows, page.enc == VtlEncoding::v32Zlib);
}

TEST(PageEncoderTest, PrintedPagesAreExactlyThePlacedAndHalftonedPages) {
    struct Case {
        const char* name;
        PageSizePt size;
        bool v32;
        std::int64_t darkness;
        bool bleed, fullBleedFit;
        int widthPx, rows;
    };
    const Case cases[] = {
        {"A4, V32", a4, true, 0, false, false, 4736, 7015},
        {"A4, plain, darker strokes", a4, false, 3, false, false, 4736, 7015},
        {"Letter, V32", letter, true, 0, false, false, 4736, 6600},
        {"A6, full bleed fitted, lighter", a6, true, -2, true, true, 2248, 3496},
        {"A5, full bleed at actual size", a5, false, 0, true, false, 3264, 4960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto halftone = std::make_shared<const Halftone>(247, 0, c.darkness);
        const PlacementSettings settings{5.5, 0.4, 1.5, -0.3, 7015};
        const PageEncoder encoder(halftone, settings, c.fullBleedFit, 4.0);
        auto source = document({a4, c.size}, c.bleed);
        const VtlPage page = encoder.encode(*source, 1, c.v32, [] { return true; });
        EXPECT_EQ(page.widthPx, c.widthPx);
        EXPECT_EQ(page.rows, c.rows);
        EXPECT_EQ(page.enc, c.v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib);
        EXPECT_EQ(source->renders, (std::vector<std::int64_t>{1}));

        const auto gray = sheet(c.size, 600, c.bleed);
        ASSERT_EQ(PagePlacer::modeFor(*gray, c.fullBleedFit) == PlaceMode::fit, c.bleed && c.fullBleedFit);
        const Bytes expected = expectedBits(*gray, c.size, halftone, settings, c.fullBleedFit, 4.0);
        const Bytes printed = printedBits(page);
        ASSERT_EQ(printed.size(), expected.size());
        EXPECT_TRUE(printed == expected) << "the printed page differs from the placed page";

        // Coded beside other encoders (halftoned whole in the source's turn, then coded): the
        // same stream.
        int turns = 0;
        VtlPage beside;
        encoder.encode(
            *source, 1, c.v32, [] { return true; }, beside,
            [&turns](const std::function<void()>& step, const std::function<bool()>&) {
                ++turns;
                step();
            });
        EXPECT_EQ(turns, 1);
        EXPECT_EQ(source->renders, (std::vector<std::int64_t>{1, 1}));
        EXPECT_EQ(beside.codedLength, page.codedLength);
        EXPECT_TRUE(beside.zlib == page.zlib) << "the page coded beside others differs";
    }
}

// The whole road: pages encoded for a two-page job, sent in one session to the emulated
// printer, which inflates and decodes them itself.
TEST(PageEncoderTest, EncodedPagesPrintInTheEmulatedPrinter) {
    test::useTestKey();
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    test::PrinterEmulator printer(options);
    VtlClient client(std::make_shared<VtlConnection>(printer.connect()));
    client.hello("VANTREL-macOS-test");
    client.auth();
    ASSERT_EQ(client.requestJob(0, 2, "doc", "test", 0).kind, VtlGrant::Kind::ok);

    const auto halftone = std::make_shared<const Halftone>(240, 0, 2);
    const PlacementSettings settings;
    const PageEncoder encoder(halftone, settings, true, 5.0);
    auto source = document({a4, a6}, true);
    std::vector<Bytes> expected;
    for (std::int64_t i = 0; i < 2; ++i) {
        const VtlPage page = encoder.encode(*source, i, i == 0, [] { return true; });
        const PageSizePt size = source->pageSizePt(i);
        expected.push_back(expectedBits(*sheet(size, 600, true), size, halftone, settings, true, 5.0));
        ASSERT_EQ(client.pageBegin(page, static_cast<int>(i) + 1, 10000), PageGrant::go);
        client.sendPageData(page);
    }
    client.endJob();
    ASSERT_TRUE(client.waitDone(10000));
    client.close();

    const auto pages = printer.pages();
    ASSERT_EQ(pages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(pages[i].ok()) << pages[i].fault;
        EXPECT_EQ(pages[i].enc, wire(i == 0 ? VtlEncoding::v32Zlib : VtlEncoding::zlib));
        EXPECT_TRUE(pages[i].bits == expected[i]) << "page " << i + 1 << " printed differently";
    }
    EXPECT_TRUE(printer.faults().empty());
}

// Every page is drawn for the band of its own sheet, whichever way the encoder codes it, and the
// sheet preview asks for the same band: a source that places pictures itself keeps them where
// the printer prints.
TEST(PageEncoderTest, PagesAreDrawnForTheBandOfTheirSheet) {
    const auto halftone = std::make_shared<const Halftone>(247, 0, 0);
    const PlacementSettings settings{5.8, 0.3, 2.0, -1.0, 7015};
    const auto band = [&](PageSizePt size) {
        return PagePlacer(halftone, settings, PageGeometry::forPage(size.width, size.height)).printableArea();
    };
    auto source = document({a4, letter, a6});
    const PageEncoder encoder(halftone, settings, true, 5.0);
    VtlPage page;
    encoder.encode(*source, 0, true, {}, page);
    encoder.encodeWide(*source, 1, true, {}, page, 2);
    SheetPreview::make(*source, 2, halftone, settings, true, 5.0, 100, {});
    EXPECT_EQ(source->areas, (std::vector<PrintableArea>{band(a4), band(letter), band(a6)}));
    EXPECT_NE(band(a4), band(letter));
    EXPECT_NEAR(band(a4).leftMm, 6.8, 0.03) << "the content moved 1 mm left: the band starts 1 mm further in";
}

// One encoder and one page's memory through a job of pages that change size and coding,
// with a canceled page among them: every page is the same as a fresh encoder makes it.
TEST(PageEncoderTest, ReusedMemoryGivesTheSamePages) {
    const auto halftone = std::make_shared<const Halftone>(247, 0, 2);
    const PlacementSettings settings;
    auto source = document({a6, a4, a5, a4});
    const PageEncoder encoder(halftone, settings, false, 4.0);
    VtlPage page;
    const std::pair<std::int64_t, bool> steps[] = {{0, true}, {1, true}, {3, false}, {2, true}, {1, false}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto [index, v32] = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (i == 2) {
            EXPECT_THROW(encoder.encode(
                             *source, index, v32, [] { return false; }, page),
                         CancellationError);
        }
        encoder.encode(
            *source, index, v32, [] { return true; }, page);
        const VtlPage fresh = PageEncoder(halftone, settings, false, 4.0).encode(*source, index, v32, {});
        EXPECT_EQ(page.widthPx, fresh.widthPx);
        EXPECT_EQ(page.rows, fresh.rows);
        EXPECT_EQ(page.codedLength, fresh.codedLength);
        EXPECT_EQ(page.enc, fresh.enc);
        EXPECT_TRUE(page.zlib == fresh.zlib) << "the compressed page differs";
    }
}

TEST(PageEncoderTest, AliveIsAskedEvery1024RowsAndCancels) {
    const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, 0), {}, false, 4.0);
    auto source = document({a5});
    int asks = 0;
    encoder.encode(*source, 0, true, [&] {
        ++asks;
        return true;
    });
    EXPECT_EQ(asks, 5); // rows 0, 1024, 2048, 3072, 4096 of 4960

    asks = 0;
    EXPECT_THROW(encoder.encode(*source, 0, false,
                                [&] {
                                    ++asks;
                                    return false;
                                }),
                 CancellationError);
    EXPECT_EQ(asks, 1);
}

TEST(PageEncoderTest, RenderFailuresCarryTheSourcesError) {
    const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, 0), {}, false, 4.0);
    auto source = document({a4, a4, a4});
    source->failOn = 2;
    try {
        encoder.encode(*source, 2, true, [] { return true; });
        FAIL() << "encoded a page that does not render";
    } catch (const RenderFailedError& e) {
        EXPECT_STREQ(e.what(), "render failed: no page 3");
        EXPECT_STREQ(e.typeName(), "RenderFailedError");
        EXPECT_THROW(std::rethrow_exception(e.cause()), RenderError);
    }
}

TEST(PageEncoderTest, AbsurdPagesFailBeforeTheyAreRendered) {
    const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, 0), {}, false, 4.0);
    struct Case {
        PageSizePt size;
        bool refused;
    };
    // 200 inches square; 200 inches by one; A1; A2 (the largest sheet that still renders).
    for (const Case& c : {Case{{14400, 14400}, true}, Case{{14400, 72}, false}, Case{{1684, 2384}, true},
                          Case{{1191, 1684}, false}, Case{{NAN, 100}, true}, Case{{HUGE_VAL, 100}, true}}) {
        std::int64_t renders = 0;
        test::FakePageSource source({c.size}, [&](std::int64_t, double) {
            ++renders;
            return GrayPage::white(8, 8, false); // stands in for the sheet; the size check is what counts
        });
        if (c.refused) {
            try {
                encoder.encode(source, 0, true, [] { return true; });
                ADD_FAILURE() << c.size.width << " x " << c.size.height << " was rendered";
            } catch (const RenderFailedError& e) {
                EXPECT_STREQ(e.what(), "render failed: page too large");
            }
            EXPECT_EQ(renders, 0);
        } else {
            EXPECT_NO_THROW(encoder.encode(source, 0, true, [] { return true; }));
            EXPECT_EQ(renders, 1);
        }
    }
}

// Every way to a page that its source does not give ends in the encoder's own error,
// wrappers and turned backs included, and so does a page the source does not have.
TEST(PageEncoderTest, AMissingPageIsARenderFailureOnEveryPath) {
    const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, 0), {}, false, 4.0);
    const auto nothing = [](const std::vector<PageSizePt>& sizes) {
        return std::make_shared<test::FakePageSource>(
            sizes, [](std::int64_t, double) { return std::shared_ptr<GrayPage>(); });
    };
    const std::string noPage = "render failed: the page source gave no page";
    const auto portraitDuplex = std::make_shared<DuplexSource>(nothing({a4, a4, a4}), 1); // 0, 2, white, 1
    const auto landscapeDuplex = std::make_shared<DuplexSource>(nothing({{842, 595}, {842, 595}}), 1);
    struct Case {
        std::shared_ptr<PageSource> source;
        std::int64_t index;
        std::string error;
    };
    const Case cases[] = {
        {nothing({a4}), 0, noPage},
        {portraitDuplex, 0, noPage},
        {portraitDuplex, 3, noPage},  // a back that is turned
        {landscapeDuplex, 1, noPage}, // a back that is not
        {std::make_shared<CopiesSource>(nothing({a4}), 2), 1, noPage},
        {std::make_shared<PagesSource>(nothing({a4, a4}), std::vector<std::int64_t>{1}), 0, noPage},
        {std::make_shared<PagesSource>(document({a4, a4}), std::vector<std::int64_t>{1}), 3,
         "render failed: no page 4"},
        {std::make_shared<CopiesSource>(document({a4}), 2), 2, "render failed: no page 3"},
        {portraitDuplex, 4, "render failed: no page 5"},
    };
    for (const Case& c : cases) {
        try {
            encoder.encode(*c.source, c.index, true, [] { return true; });
            ADD_FAILURE() << "page " << c.index << " was encoded";
        } catch (const RenderFailedError& e) {
            EXPECT_EQ(e.what(), c.error) << c.index;
        }
    }
    // The white back of the portrait plan needs no page of the source.
    EXPECT_NO_THROW(encoder.encode(*portraitDuplex, 2, true, [] { return true; }));
}

// Page 1 of a job: its bands drawn, placed and halftoned by several threads at once (each with
// a drawer of its own), its rows coded in order by one.

// A page held whole (drawn by copying out of it) whose drawers note whether two threads ever
// draw with one of them at once, and may fail from a row on.
class WatchedBands final : public PageBands {
public:
    struct Shared {
        std::atomic<int> drawers{0};
        std::atomic<bool> overlapped{false};
        std::int64_t failFrom = -1; // draws reaching this row fail
    };

    WatchedBands(std::shared_ptr<const GrayPage> page, std::shared_ptr<Shared> shared)
        : PageBands(page->width, page->height, page->rotated), held_(PageBands::of(page)),
          page_(std::move(page)), shared_(std::move(shared)) {
        ++shared_->drawers;
    }

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        if (drawing_.exchange(true))
            shared_->overlapped = true;
        if (shared_->failFrom >= 0 && y + h > shared_->failFrom) {
            drawing_ = false;
            throw RenderError("a band failed");
        }
        held_->draw(x, y, w, h, out);
        drawing_ = false;
    }
    std::unique_ptr<PageBands> another() override { return std::make_unique<WatchedBands>(page_, shared_); }

private:
    std::unique_ptr<PageBands> held_;
    std::shared_ptr<const GrayPage> page_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> drawing_{false};
};

// Pages of `render` drawn as WatchedBands, or by one drawer only when `oneDrawer` is set.
class WatchedSource final : public PageSource {
public:
    WatchedSource(PageSizePt size, std::function<std::shared_ptr<GrayPage>()> render, bool oneDrawer)
        : size_(size), render_(std::move(render)), oneDrawer_(oneDrawer) {}

    std::int64_t pageCount() const override { return 1; }
    PageSizePt pageSizePt(std::int64_t) override { return size_; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t, double) override { return render_(); }
    std::unique_ptr<PageBands> bands(std::int64_t, double) override {
        if (oneDrawer_) {
            // Drawn by copying, with no other drawer.
            class One final : public PageBands {
            public:
                explicit One(std::shared_ptr<const GrayPage> page)
                    : PageBands(page->width, page->height, page->rotated),
                      held_(PageBands::of(std::move(page))) {}
                void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                          std::uint8_t* out) override {
                    held_->draw(x, y, w, h, out);
                }

            private:
                std::unique_ptr<PageBands> held_;
            };
            return std::make_unique<One>(render_());
        }
        return std::make_unique<WatchedBands>(render_(), shared);
    }
    void close() override {}

    std::shared_ptr<WatchedBands::Shared> shared = std::make_shared<WatchedBands::Shared>();

private:
    PageSizePt size_;
    std::function<std::shared_ptr<GrayPage>()> render_;
    bool oneDrawer_;
};

TEST(PageEncoderTest, PagesCodedByManyThreadsAreTheStreamOneThreadCodes) {
    struct Case {
        const char* name;
        std::shared_ptr<PageSource> source;
        std::int64_t index;
        bool v32;
        std::int64_t darkness;
        int drawers; // when drawn by 3 threads
    };
    const auto watched = [](PageSizePt size, std::shared_ptr<GrayPage> page, bool oneDrawer = false) {
        return std::make_shared<WatchedSource>(
            size, [page] { return page; }, oneDrawer);
    };
    const Case cases[] = {
        {"A5, text and photo, V32", watched(a5, sheet(a5, 600, false)), 0, true, 2, 3},
        {"A6, plain coding, lighter strokes", watched(a6, sheet(a6, 600, false)), 0, false, -3, 3},
        {"full bleed, fitted", watched(a6, sheet(a6, 600, true)), 0, true, 2, 3},
        // Drawn at twice the resolution the sheet is planned for: fitted at under half its size,
        // so a chunk of rows reads more than two bands of the page.
        {"full bleed, much reduced", watched(a6, sheet(a6, 1200, true)), 0, true, 2, 3},
        {"one drawer only", watched(a6, sheet(a6, 600, true), true), 0, true, 2, 0},
        {"a turned back", std::make_shared<DuplexSource>(document({a6, a6, a6}), 1), 3, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, c.darkness), {}, true, 4.0);
        const VtlPage one = encoder.encode(*c.source, c.index, c.v32, {});
        // Three threads take uneven rounds of chunks; sixteen take every chunk of the page at once.
        for (int threads : {3, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            auto* watchedSource = dynamic_cast<WatchedSource*>(c.source.get());
            if (watchedSource)
                watchedSource->shared = std::make_shared<WatchedBands::Shared>();
            VtlPage many;
            encoder.encodeWide(*c.source, c.index, c.v32, {}, many, threads);
            EXPECT_EQ(many.widthPx, one.widthPx);
            EXPECT_EQ(many.rows, one.rows);
            EXPECT_EQ(many.codedLength, one.codedLength);
            EXPECT_EQ(many.enc, one.enc);
            EXPECT_TRUE(many.zlib == one.zlib) << "the stream differs";
            if (watchedSource) {
                EXPECT_FALSE(watchedSource->shared->overlapped.load());
                if (threads == 3) {
                    EXPECT_EQ(watchedSource->shared->drawers.load(), c.drawers);
                }
            }
        }
    }
}

TEST(PageEncoderTest, ManyThreadsStopOnAFailedBandAndOnACancel) {
    const PageEncoder encoder(std::make_shared<const Halftone>(247, 0, 2), {}, false, 4.0);
    auto source = std::make_shared<WatchedSource>(
        a4, [] { return sheet(a4, 600, false); }, false);
    const VtlPage expected = encoder.encode(*source, 0, true, {});

    // A band that fails on a drawing thread fails the page as the source's render failure.
    source->shared->failFrom = 3000;
    VtlPage page;
    try {
        encoder.encodeWide(*source, 0, true, {}, page, 4);
        ADD_FAILURE() << "a page with a failing band was encoded";
    } catch (const RenderFailedError& e) {
        EXPECT_STREQ(e.what(), "render failed: a band failed");
    }

    // `alive` is asked on the coding thread at rows 0, 1024 ...; its first false stops every thread.
    source->shared = std::make_shared<WatchedBands::Shared>();
    int asks = 0;
    EXPECT_THROW(encoder.encodeWide(
                     *source, 0, true, [&] { return ++asks < 3; }, page, 4),
                 CancellationError);
    EXPECT_EQ(asks, 3);
    asks = 0;
    encoder.encodeWide(
        *source, 0, true,
        [&] {
            ++asks;
            return true;
        },
        page, 4);
    EXPECT_EQ(asks, 7); // rows 0, 1024 ... 6144 of 7015

    // The encoder codes on as before.
    EXPECT_TRUE(page.zlib == expected.zlib);
}

} // namespace
} // namespace vantrel
