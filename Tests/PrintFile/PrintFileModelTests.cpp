// The print-a-file model on a table of printers (a host of the test's own) with a RunLoop as
// the main actor: the first printer, the copies limit and the typed copies, the margin field,
// why two-sided printing is not offered, the choice handed over, the preview look, back to
// default, preview deliveries by generation, and Office re-layouts on a layout the test holds.
#include "PrintFile/PrintFileModel.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/LoopWait.h"
#include "Support/TempDir.h"
#include "TableHost.h"
#include "TestPdf.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Drives PrintFileModel with no window: each test fills the host's table of printers and settings,
// builds a model from a FilePick, calls what a window would call and reads the model's observable
// values back. What the host holds at construction decides the first state, so it is set before
// make(). Tests on choices and limits do not start the model and need no real file. Those that
// call start() get preview, page-size or layout results from background work, so they turn the
// RunLoop until the awaited value appears. They write real PDFs and close the model at the end.
constexpr const char* serialA = "AABBCCDDEEFF";
constexpr const char* serialB = "112233445566";
// No test puts this serial in the host's table, so it serves as the printer that is gone or
// unknown.
constexpr const char* serialC = "0123456789AB";

// The serial goes into both the entry and its board, and its first four characters make the name:
// serialA gives "Printer AABB". No calibration is set, so a test that needs one fills it in on the
// entry.
PrinterDirectory::Entry printer(const std::string& serial, bool duplex = false, bool remote = false) {
    BoardInfo board;
    board.serial = serial;
    board.duplex = duplex;
    board.viaRemote = remote;
    return {serial, board, false, "Printer " + serial.substr(0, 4)};
}

// The page count is what the caller says and is not read from a file. The default path does not
// exist, which suffices while the model is not started; a test that calls start() passes a PDF it
// has written.
FilePick pdfPick(std::int64_t pages, std::string file = "/nowhere/doc.pdf") {
    FilePick pick;
    pick.name = "doc.pdf";
    pick.kind = "pdf";
    pick.files = {std::move(file)};
    pick.pages = pages;
    return pick;
}

// The loop and the host are shared, so the model, the main actor and the test look at the same
// ones. A test may therefore change the host's settings after the model is built and see the model
// read them, as the back-to-default test does.
struct ModelFixture : ::testing::Test {
    test::LogCapture log;
    test::TempDir dir;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<test::TableHost> host = std::make_shared<test::TableHost>();

    void SetUp() override { MainActor::install(loop); }
    void TearDown() override {
        // Work already posted to the main actor runs while the loop is still installed and the
        // fixture's members still exist; uninstalling first would leave that work without its
        // actor.
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    // Runs the main actor until `done`, at most 30 s of real time; false when it never came.
    bool runUntil(const std::function<bool()>& done) {
        return test::runUntil(*loop, done, std::chrono::seconds(30));
    }
    // Construction reads the host at once, for instance to tick the first printer, so targets and
    // settings have to be in place before this call.
    std::unique_ptr<PrintFileModel> make(FilePick pick, PrintFileModel::Seams seams = {}) {
        return std::make_unique<PrintFileModel>(std::move(pick), host, std::move(seams));
    }
};

} // namespace

TEST_F(ModelFixture, TicksTheReprintedJobsPrinterThenTheChosenOneThenTheFirstListed) {
    struct Row {
        std::vector<std::string> listed;
        std::string chosen;
        std::string job; // the reprinted job's printer; empty: not a reprint
        std::set<std::string> ticked;
    };
    // The order is the reprint's printer, then the chosen one, then the first listed. A candidate
    // missing from a list that has entries is passed over; with an empty list there is nothing to
    // check against, so the remembered serial is ticked as it is.
    const std::vector<Row> rows{
        {{serialA, serialB}, serialB, "", {serialB}},
        {{serialA, serialB}, "aabbccddeeff", "", {serialA}}, // compared ignoring case
        {{serialA, serialB}, serialC, "", {serialA}},        // the chosen printer is gone
        {{serialA, serialB}, serialA, serialB, {serialB}},   // the reprint's printer first
        {{serialA}, serialA, serialC, {serialA}},            // the reprint's printer is gone
        {{}, serialC, "", {serialC}},                        // nothing listed: the chosen one
        {{}, serialC, serialB, {serialB}},                   // nothing listed: the reprint's
        {{}, "", "", {}},
    };
    for (const auto& row : rows) {
        host->targets.clear();
        for (const auto& serial : row.listed)
            host->targets.push_back(printer(serial));
        // The host is reused from row to row, so every field a row depends on is written again
        // before the model is made.
        host->chosen = row.chosen;
        FilePick pick = pdfPick(1);
        if (!row.job.empty()) {
            pick.again = std::make_shared<JobRecord>("20261216T100000000-abcdef", "old", 0);
            pick.again->setPrinterSerial(row.job);
        }
        EXPECT_EQ(make(pick)->picks.get().selected(), row.ticked) << row.chosen << " / " << row.job;
    }
}

TEST_F(ModelFixture, CopiesAreLimitedByTheSheetsOfTheJob) {
    host->targets = {printer(serialA, true)};
    struct Row {
        std::int64_t pages;
        bool duplex;
        bool allowed; // a printer that prints both sides is ticked
        std::int64_t max;
    };
    // The limit is the smaller of 999 and what a ceiling on printed sides allows; 65535 fits every
    // row. 65535 / 100 gives 655 and 65535 / 200 gives 327. Two-sided, 201 pages take 101 sheets,
    // counted as 202 sides: 65535 / 202 gives 324. When the printer cannot print both sides the
    // wish for it is ignored, and 65535 / 201 gives 326.
    for (const Row& row : std::vector<Row>{{1, false, true, 999},
                                           {100, false, true, 655},
                                           {200, false, true, 327},
                                           {201, true, true, 324},
                                           {201, true, false, 326},
                                           {40000, false, true, 1}}) {
        host->targets = {printer(serialA, row.allowed)};
        auto model = make(pdfPick(row.pages));
        model->setDuplex(row.duplex);
        EXPECT_EQ(model->maxCopies(), row.max) << row.pages;
    }
}

TEST_F(ModelFixture, TypedAndSteppedCopies) {
    host->targets = {printer(serialA)};
    auto model = make(pdfPick(1));
    // Text that needs cleaning only changes the field; the count stays at 1 until the cleaned text
    // comes in. The test therefore passes "124" again, as a field reporting its new content would.
    model->typedCopies("12a4");
    EXPECT_EQ(model->copiesText.get(), "124") << "only digits stay";
    EXPECT_EQ(model->copies.get(), 1);
    model->typedCopies("124");
    EXPECT_EQ(model->copies.get(), 124);
    model->typedCopies("5000");
    EXPECT_EQ(model->copiesText.get(), "500") << "three digits at most";
    model->typedCopies("500");
    EXPECT_EQ(model->copies.get(), 500);
    EXPECT_FALSE(model->copiesCut.get());
    // Text and count may differ here: the field keeps the zero, or stays empty, while the count
    // holds at its minimum of 1.
    model->typedCopies("0");
    EXPECT_EQ(model->copiesText.get(), "0");
    EXPECT_EQ(model->copies.get(), 1);
    model->typedCopies("");
    EXPECT_EQ(model->copies.get(), 1);

    auto big = make(pdfPick(200)); // 327 at most
    // 400 is a clean three-digit text but above this job's limit, so both the count and the text
    // drop to 327 and copiesCut records that the number was lowered.
    big->typedCopies("400");
    EXPECT_EQ(big->copies.get(), 327);
    EXPECT_EQ(big->copiesText.get(), "327");
    EXPECT_TRUE(big->copiesCut.get());
    // Stepping at the limit leaves the count alone, yet clears the mark left by the typed number.
    big->step(1);
    EXPECT_EQ(big->copies.get(), 327);
    EXPECT_FALSE(big->copiesCut.get());
    // 327 - 400 is far below zero; a step stops at 1 and rewrites the text to match.
    big->step(-400);
    EXPECT_EQ(big->copies.get(), 1);
    EXPECT_EQ(big->copiesText.get(), "1");
}

TEST_F(ModelFixture, TheMarginFieldReadsCommasKeepsWhatWasTypedAndShowsTheMarginWhenLeft) {
    host->targets = {printer(serialA)};
    auto model = make(pdfPick(1));
    EXPECT_EQ(model->marginText.get(), "5");
    // The option takes the number at once, but the text stays as typed, comma included. Rewriting
    // it to "2.5" here would change the field under the user's hands.
    model->typedMargin("2,5");
    EXPECT_EQ(model->opt.get().fullBleedMarginMm, 2.5);
    EXPECT_EQ(model->marginText.get(), "2,5");
    model->marginLeft();
    EXPECT_EQ(model->marginText.get(), "2,5") << "it says the margin already";
    // A margin that is not accepted leaves the last good one, 2.5, in the options. The text is
    // only put right by marginLeft(), which also covers the emptied field below.
    model->typedMargin("1000");
    EXPECT_EQ(model->opt.get().fullBleedMarginMm, 2.5);
    model->marginLeft();
    EXPECT_EQ(model->marginText.get(), "2.5");
    model->typedMargin("");
    model->marginLeft();
    EXPECT_EQ(model->marginText.get(), "2.5");
    model->typedMargin("3 mm");
    EXPECT_EQ(model->marginText.get(), "3") << "only digits, points and commas stay";
    // Margins are kept in tenths. 2.25 is 22.5 tenths and goes to the even 22, where rounding
    // halves up would give 2.3; 2.35 goes to 24 tenths.
    model->typedMargin("2.25");
    EXPECT_EQ(model->opt.get().fullBleedMarginMm, 2.2) << "halves to even";
    model->typedMargin("2.35");
    EXPECT_EQ(model->opt.get().fullBleedMarginMm, 2.4);

    EXPECT_EQ(PrintFileModel::mm(5), "5");
    EXPECT_EQ(PrintFileModel::mm(2.5), "2.5");
    // A whole number loses its decimals only if it was whole before rounding: 5 shows as "5", but
    // 4.96 is rounded to one decimal and keeps it.
    EXPECT_EQ(PrintFileModel::mm(4.96), "5.0");
    EXPECT_EQ(PrintFileModel::readMargin(" 1,5 "), 1.5);
    // A second point or a minus sign gives no value at all, rather than the part that could be
    // read.
    EXPECT_FALSE(PrintFileModel::readMargin("1.2.3"));
    EXPECT_FALSE(PrintFileModel::readMargin("-1"));
}

TEST_F(ModelFixture, SaysWhyTwoSidedPrintingIsNotOfferedInItsOrder) {
    struct Row {
        std::vector<PrinterDirectory::Entry> targets;
        std::vector<std::string> ticked;
        std::int64_t pages;
        bool mixed;
        std::optional<std::string> why;
    };
    // Several rows carry later reasons as well, so it is the order that decides: the cloud
    // printer's row also has one page and mixed sizes, and still answers "cloud". An empty string
    // means not offered with no reason to show, as when no ticked printer prints both sides;
    // nullopt alone means it is offered.
    const std::vector<Row> rows{
        {{printer(serialA), printer(serialB)}, {serialA, serialB}, 3, false, ""},
        {{printer(serialA, true), printer(serialB)}, {serialA, serialB}, 1, true, "file.duplex.many"},
        {{printer(serialA, true, true)}, {serialA}, 1, true, "file.duplex.cloud"},
        {{printer(serialA, true)}, {serialA}, 1, true, "file.duplex.one"},
        {{printer(serialA, true)}, {serialA}, 3, true, "file.duplex.mixed"},
        {{printer(serialA, true)}, {serialA}, 3, false, std::nullopt},
        {{printer(serialA, true)}, {}, 3, false, ""},
    };
    for (const auto& row : rows) {
        host->targets = row.targets;
        auto model = make(pdfPick(row.pages));
        PrinterPick pick;
        for (const auto& serial : row.ticked)
            pick.toggle(serial);
        // The whole pick is replaced because the new model has already ticked a printer by itself;
        // toggling that serial on the model would untick it.
        model->picks.set(pick);
        model->mixed.set(row.mixed);
        EXPECT_EQ(model->dupWhy(), row.why) << row.why.value_or("none");
    }
}

TEST_F(ModelFixture, TheChoiceCarriesEveryChoiceAndIsNoneWhenNothingCanPrint) {
    host->targets = {printer(serialA, true), printer(serialB)};
    // The cable decides the route: this entry goes out as "usb" below, the other one as "wifi".
    host->targets[1].cable = true;
    auto model = make(pdfPick(4));
    // The first printer is ticked from construction, so this one toggle makes two.
    model->togglePrinter(serialB);
    model->setRangeText("2-3");
    model->typedCopies("7");
    model->setPaper(Paper::a5);
    model->setTurn(PageTurn::landscape);
    // Options are replaced as a whole, so the test starts from a copy of the current ones and
    // changes two fields.
    JobPrintOptions o = model->opt.get();
    o.darkness = 2;
    o.duplex = true;
    model->setOpt(o);
    auto choice = model->choice();
    ASSERT_TRUE(choice);
    ASSERT_EQ(choice->printers.size(), 2u);
    EXPECT_EQ(choice->printers[0].serial, serialA);
    EXPECT_EQ(choice->printers[0].route, "wifi");
    EXPECT_EQ(choice->printers[1].route, "usb");
    // Ranges are typed counting from 1, while the choice holds indices counting from 0: "2-3"
    // becomes 1 and 2.
    EXPECT_EQ(choice->pages, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(choice->copies, 7);
    EXPECT_EQ(choice->paper, Paper::a5);
    EXPECT_EQ(choice->turn, PageTurn::landscape);
    EXPECT_EQ(choice->options.darkness, 2);
    EXPECT_FALSE(choice->options.duplex) << "two printers: not two-sided";
    EXPECT_FALSE(choice->officePdf);

    // Both printers are still ticked, so the range alone is what prevents a choice. It is emptied
    // again before the printers are tested.
    model->setRangeText("9-");
    EXPECT_FALSE(model->choice()) << "a range that does not read";
    model->setRangeText("");
    model->selectAllOrNone(); // both were ticked: none now
    EXPECT_TRUE(model->picks.get().selected().empty());
    EXPECT_FALSE(model->choice()) << "no printer ticked";
    model->togglePrinter(serialC);
    EXPECT_FALSE(model->choice()) << "the ticked printer is not listed";

    FilePick refused = pdfPick(0);
    refused.error = "file.bad";
    auto card = make(refused);
    card->togglePrinter(serialA);
    EXPECT_FALSE(card->choice());
}

TEST_F(ModelFixture, PicturesUseTheDefaultFitAndAZeroPagePickShowsOnePage) {
    host->targets = {printer(serialA)};
    host->settings.fullBleedFit = false;
    host->settings.fullBleedMarginMm = 3.25;
    FilePick pictures;
    pictures.kind = "images";
    pictures.files = {"/nowhere/a.jpg", "/nowhere/b.jpg"};
    pictures.pages = 2;
    auto model = make(pictures);
    EXPECT_EQ(model->paper.get(), Paper::a4);
    EXPECT_EQ(model->doc(), PreviewDoc::images({"/nowhere/a.jpg", "/nowhere/b.jpg"}));
    // The options are set against the host's settings on purpose, so a look built from the wrong
    // source would show a fit and a margin of 9. The host's 3.25 also comes out in tenths, halves
    // to even: 3.2.
    JobPrintOptions o = model->opt.get();
    o.fullBleedFit = true;
    o.fullBleedMarginMm = 9;
    model->setOpt(o);
    EXPECT_FALSE(model->look().fit) << "pictures take this computer's fit";
    EXPECT_EQ(model->look().margin, 3.2);

    auto empty = make(pdfPick(0));
    EXPECT_EQ(empty->paper.get(), std::nullopt);
    // The page list never shrinks to nothing: zero pages count as one, which leaves index 0 valid
    // and lets go(5) stop there.
    EXPECT_EQ(empty->pages.get().count(), 1);
    empty->go(5);
    EXPECT_EQ(empty->cur.get(), 0);
}

TEST_F(ModelFixture, TheLookTakesTheTickedPrintersCalibrationInHundredthsOfAMillimetre) {
    host->targets = {printer(serialA), printer(serialB)};
    // The values are whole hundredths of a millimetre: 25 becomes 0.25 mm and -150 becomes -1.5
    // mm. They take the place of the host's shift and are not added to it, or the vertical shift
    // would be 0.5.
    host->targets[1].net->cal = BoardInfo::Cal{25, -150};
    host->settings.placement.shiftYMm = 2;
    auto model = make(pdfPick(1));
    EXPECT_EQ(model->look().placement.shiftYMm, 2.0) << "the first printer has no calibration";
    // The first printer is unticked before the second is ticked, so the look is read with the
    // calibrated printer as the only one.
    model->togglePrinter(serialA);
    model->togglePrinter(serialB);
    EXPECT_EQ(model->look().placement.shiftXMm, 0.25);
    EXPECT_EQ(model->look().placement.shiftYMm, -1.5);
}

TEST_F(ModelFixture, BackToDefaultNormalisesTheDefaultsAndGoesThroughTwoSided) {
    host->targets = {printer(serialA, true)};
    struct Row {
        std::int64_t darkness;
        double margin;
        std::int64_t wantDarkness;
        double wantMargin;
        std::string text;
    };
    // The defaults lie outside the permitted values on purpose: darkness is held between -5 and 5,
    // a negative margin becomes 0, and 4.26 is rounded to 4.3.
    for (const Row& row : std::vector<Row>{{9, 4.26, 5, 4.3, "4.3"}, {-9, -1, -5, 0, "0"}}) {
        // The row before left two-sided printing on in the host, and a new model would start with
        // it.
        host->settings = {};
        auto model = make(pdfPick(200));
        // Odd pages only halves the 200 pages to 100, which lets the copies reach 655 before the
        // reset.
        model->setParity(PageParity::odd);
        model->typedCopies("999");
        EXPECT_EQ(model->copies.get(), 655) << "100 pages print";
        host->settings.darkness = row.darkness;
        host->settings.fullBleedMarginMm = row.margin;
        host->settings.duplex = true;
        // Turning two-sided on has to have its usual effects here too. Setting the option alone
        // would leave odd pages selected and 655 copies of 200 pages, which is above the limit of
        // 327.
        model->resetOpt();
        EXPECT_EQ(model->opt.get().darkness, row.wantDarkness);
        EXPECT_EQ(model->opt.get().fullBleedMarginMm, row.wantMargin);
        EXPECT_EQ(model->marginText.get(), row.text);
        EXPECT_TRUE(model->opt.get().duplex);
        EXPECT_EQ(model->pages.get().parity(), PageParity::all) << "two-sided prints every page";
        EXPECT_EQ(model->copies.get(), 327) << "200 pages, both sides: the copies come down";
        EXPECT_TRUE(model->copiesCut.get());
    }
}

TEST_F(ModelFixture, OptionsAgainstTheDefaultsAndSaving) {
    host->targets = {printer(serialA)};
    auto model = make(pdfPick(2));
    EXPECT_FALSE(model->differs());
    model->saveOpt();
    EXPECT_FALSE(host->saved) << "nothing to save while the options are the defaults";
    model->typedMargin("5.04");
    EXPECT_FALSE(model->differs()) << "within 0.05 mm";
    model->typedMargin("5.1");
    EXPECT_TRUE(model->differs());
    model->saveOpt();
    ASSERT_TRUE(host->saved);
    EXPECT_EQ(host->saved->fullBleedMarginMm, 5.1);
    EXPECT_EQ(model->optSaved.get(), std::optional<std::string>("file.options.saved"));
    model->typedMargin("5.2");
    EXPECT_EQ(model->optSaved.get(), std::nullopt) << "a change clears the note";
}

TEST_F(ModelFixture, DeliveriesOfTheCurrentGenerationRaiseThePreviewRevision) {
    host->targets = {printer(serialA)};
    const fs::path pdf = dir / "three.pdf";
    test::writePdf(pdf, test::threeBandPages());
    auto model = make(pdfPick(3, pdf.string()));
    // The pages in view are named before start(), so all three thumbnails are asked for.
    model->visible = {0, 1, 2};
    model->start();
    EXPECT_EQ(host->watches, 1);
    ASSERT_TRUE(runUntil(
        [&] { return model->worker().thumb(0) && model->worker().thumb(1) && model->worker().thumb(2); }));
    // This wait is separate because a picture can be in the worker before the main actor has
    // handled its delivery; the revision only rises with the latter.
    ASSERT_TRUE(runUntil([&] { return model->previewRev.get() >= 3; }));
    EXPECT_GT(model->worker().big(0)->height, model->worker().thumb(0)->height);

    // A new look: the old generation's deliveries that are still on their way count for nothing.
    const std::int64_t before = model->previewRev.get();
    const std::int64_t old = model->generation.get();
    // A change of paper starts exactly one new generation, which is how late deliveries for the
    // old paper are told apart.
    model->setPaper(Paper::a5);
    EXPECT_EQ(model->generation.get(), old + 1);
    ASSERT_TRUE(runUntil([&] { return model->worker().big(0) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return model->previewRev.get() > before; }));
    // Going past the end stops at the last of the three pages, index 2.
    model->go(99);
    EXPECT_EQ(model->cur.get(), 2);
    model->close();
    EXPECT_TRUE(model->worker().awaitEnded(30'000));
}

TEST_F(ModelFixture, PdfPagesOfDifferentSizesAreMixed) {
    struct Row {
        std::vector<test::PdfPage> pages;
        bool mixed;
    };
    // Sizes are compared without regard to orientation: 595.28 x 841.89 and 841.89 x 595.28 are
    // one size, and a page rotated by 90 degrees is no different.
    const std::vector<Row> rows{
        {{{595.28, 841.89}, {612, 792}, {595.28, 841.89}}, true}, // A4 with one US Letter page
        {{{612, 792}, {595.28, 841.89}}, true},                   // the other order
        {{{595.28, 841.89}, {841.89, 595.28}}, false},            // one size, both orientations
        {{{595.28, 841.89}, {595.28, 841.89, "", 90}}, false},    // a rotated A4
        {{{595.28, 841.89}}, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const fs::path pdf = dir / ("mixed" + std::to_string(i) + ".pdf");
        test::writePdf(pdf, rows[i].pages);
        EXPECT_EQ(PrintFileModel::pagesDiffer(pdf), rows[i].mixed) << i;
    }
    // A file that cannot be read counts as not mixed instead of failing the call.
    EXPECT_FALSE(PrintFileModel::pagesDiffer(dir / "missing.pdf"));

    host->targets = {printer(serialA, true)};
    // This is the PDF of the first row above, A4 with one Letter page, so the loop has to run
    // before this part.
    const fs::path pdf = dir / "mixed0.pdf";
    auto model = make(pdfPick(3, pdf.string()));
    model->start();
    // The sizes are looked at after start() and the answer arrives through the main actor; until
    // then mixed is false and two-sided printing is not held back by it.
    ASSERT_TRUE(runUntil([&] { return model->mixed.get(); }));
    EXPECT_EQ(model->dupWhy(), std::optional<std::string>("file.duplex.mixed"));
    model->setPaper(Paper::a4);
    EXPECT_EQ(model->dupWhy(), std::nullopt) << "one paper for every page";
    model->close();
}

namespace {

// Office layouts the test lets end one at a time.
struct HeldLayouts {
    // Guards the containers below, since layouts run away from the test's thread and more than one
    // can be inside run() at a time.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> asked; // option keys, in order
    std::map<std::string, OfficeConverter::Result> answers;
    // Keys stay here once released, so asking for the same options again would not block.
    std::set<std::string> released;

    // The cancel flag is ignored on purpose: an overtaken layout still returns its result, and the
    // model has to drop it by itself.
    OfficeConverter::Result run(const OfficeOptions& o, const std::shared_ptr<CancelFlag>&) {
        std::unique_lock guard(lock);
        asked.push_back(o.key());
        changed.notify_all();
        // Waiting gives up the lock, so a second layout can enter while the first is held. After
        // 30 s the layout goes on without a release, which keeps a failed test from hanging.
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return released.contains(o.key()); });
        // Options without a prepared answer get an empty Result, as happens for the sheet One
        // layout at the end.
        return answers[o.key()];
    }
    void release(const std::string& key) {
        std::lock_guard guard(lock);
        released.insert(key);
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return asked.size();
    }
};

} // namespace

TEST_F(ModelFixture, OfficeLayoutsAreCachedDroppedWhenOvertakenAndAFailureKeepsTheOldOne) {
    host->targets = {printer(serialA)};
    OfficeConverter::Settings settings;
    settings.cacheDir = dir / "cache";
    OfficeConverter converter(settings);
    const fs::path first = dir / "first.pdf", width = dir / "width.pdf", page = dir / "page.pdf";
    test::writePdf(first, std::vector<test::PdfPage>(2));
    test::writePdf(width, std::vector<test::PdfPage>(3));
    test::writePdf(page, std::vector<test::PdfPage>(1));

    FilePick pick = pdfPick(2, first.string());
    pick.name = "book.xlsx";
    pick.office =
        std::make_shared<OfficeSession>(converter, dir / "book.xlsx", dir / "work", dir / "work/in.xlsx");
    // Sheet One prints gridlines and sheet Two does not; with both sheets included, gridShown()
    // needs all of them to.
    pick.officeInfo = OfficeLayoutInfo{OfficeKind::calc, 2, {{0, "One", 1, true}, {1, "Two", 1, false}}};

    auto held = std::make_shared<HeldLayouts>();
    OfficeOptions byWidth, byPage, sheetTwo;
    byWidth.fit = SheetFit::width;
    byPage.fit = SheetFit::page;
    sheetTwo.sheets = std::vector<std::int64_t>{1};
    held->answers[byWidth.key()] = {width, std::nullopt, false, std::nullopt};
    held->answers[byPage.key()] = {page, std::nullopt, false, std::nullopt};
    held->answers[sheetTwo.key()] = {std::nullopt, "file.office.empty", false, std::nullopt};
    // The lambda shares ownership of the held layouts, so one still waiting keeps its lock alive
    // even if an assertion ends the test early.
    auto model = make(
        pick, {.openSource = {}, .layout = [held](const OfficeOptions& o, std::shared_ptr<CancelFlag> flag) {
                   return held->run(o, flag);
               }});
    model->start();
    EXPECT_TRUE(model->excel());
    EXPECT_FALSE(model->turnable());
    EXPECT_FALSE(model->gridShown()) << "sheet Two prints no gridlines";

    // Two quick changes: the first layout ends after the second was asked for, and is dropped.
    model->setFit(SheetFit::width);
    EXPECT_TRUE(model->busy.get());
    EXPECT_FALSE(model->choice()) << "nothing prints while a layout runs";
    model->setFit(SheetFit::page);
    // Both layouts must have been asked for before either is released; otherwise the first could
    // finish before it was overtaken.
    ASSERT_TRUE(runUntil([&] { return held->count() == 2; }));
    held->release(byWidth.key());
    held->release(byPage.key());
    ASSERT_TRUE(runUntil([&] { return !model->busy.get(); }));
    // opts is the layout on screen and want the one asked for; opts only follows once a layout has
    // succeeded.
    EXPECT_EQ(model->opts.get(), byPage);
    EXPECT_EQ(model->pages.get().count(), 1);
    EXPECT_FALSE(model->layouts().contains(byWidth.key())) << "the overtaken layout is not kept";

    // Back to the file's own fit: from the cache, without a layout and without busy.
    bool wasBusy = false;
    // Every change of busy is recorded, because a short true and back again would not show in the
    // value read afterwards.
    auto watching = model->busy.connect([&](bool busy) { wasBusy = wasBusy || busy; });
    model->setFit(SheetFit::asFile);
    EXPECT_FALSE(wasBusy);
    EXPECT_EQ(model->pages.get().count(), 2);
    EXPECT_EQ(model->doc(), PreviewDoc::pdf(first));
    // Still two: the pick's own PDF serves as the cached layout for the default options.
    EXPECT_EQ(held->count(), 2u);

    // Only sheet Two: the layout fails, the old one stays with a note.
    model->toggleSheet(0);
    EXPECT_EQ(model->want.get(), sheetTwo);
    held->release(sheetTwo.key());
    ASSERT_TRUE(runUntil([&] { return !model->busy.get(); }));
    EXPECT_EQ(model->layoutNote.get(), std::optional<std::string>("file.office.empty"));
    EXPECT_EQ(model->want.get(), OfficeOptions::defaults()) << "the pane shows the options on screen";
    EXPECT_EQ(model->pages.get().count(), 2);

    // Only sheet One, then the last ticked sheet cannot be unticked; the window closes meanwhile.
    model->toggleSheet(1);
    // Unticking the only sheet left is ignored and asks for no layout, so want keeps sheet One.
    model->toggleSheet(0);
    EXPECT_EQ(model->want.get().sheets, (std::vector<std::int64_t>{0}));
    model->close();
    bool ended = false;
    // The callback waits for the running layout even though the model is closed, so files in use
    // can be left alone until then.
    model->afterLayouts([&] { ended = true; });
    EXPECT_FALSE(ended) << "a layout still runs";
    // The four are width, page, sheet Two and sheet One. The return to the file's own fit came
    // from the cache and the refused untick asked for nothing, so the last key is sheet One's.
    ASSERT_TRUE(runUntil([&] { return held->count() == 4; }));
    held->release(held->asked.back());
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(model->layoutNote.get(), std::nullopt) << "a result after closing changes nothing";
}
