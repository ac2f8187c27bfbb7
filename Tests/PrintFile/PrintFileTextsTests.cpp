// What the print-a-file window writes, in English: printer rows and their queue texts, the line
// under the page range, the navigation text and the Print button's text.
#include "PrintFile/PrintFileTexts.h"
#include "Status/MachineState.h"
#include "TableHost.h"
#include "Text/L10n.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Checks texts by building boards, page choices and models by hand and comparing what
// PrintFileTexts returns with literal English or with the L10n entry for an expected key. The
// literals hold only while the shared L10n is in English. This helper takes the reported queue
// total apart from the number of listed jobs, so a test can make the two disagree.
BoardInfo board(BoardJobPhase phase, std::int64_t total, std::size_t listed) {
    BoardInfo b;
    b.serial = "AABBCCDDEEFF";
    b.jobPhase = phase;
    b.queueTotal = total;
    for (std::size_t i = 0; i < listed; ++i)
        b.queue.emplace_back("someone", "job", 1, false);
    return b;
}

} // namespace

TEST(PrintFileTexts, QueueTextsAndPrinterRows) {
    L10n::shared().setLanguage("en", {});
    EXPECT_EQ(PrintFileTexts::load(std::nullopt), "");
    // A reported total of 5 wins over the two listed jobs; with a total of 0, the next case falls
    // back to counting the 3 listed.
    EXPECT_EQ(PrintFileTexts::load(board(BoardJobPhase::idle, 5, 2)), L10n::t("file.printer.waiting", 5));
    EXPECT_EQ(PrintFileTexts::load(board(BoardJobPhase::idle, 0, 3)), L10n::t("file.printer.waiting", 3));
    EXPECT_EQ(PrintFileTexts::load(board(BoardJobPhase::idle, 0, 0)), L10n::t("file.printer.idle"));
    // The printing phase selects the busy text, and its count uses the same fallback to the listed
    // jobs.
    EXPECT_EQ(PrintFileTexts::load(board(BoardJobPhase::printing, 0, 2)), L10n::t("file.printer.busy", 2));

    // With neither a board nor a cable, the row still reads as connected over Wi-Fi but gets no
    // dot.
    PrinterDirectory::Entry entry{"AABBCCDDEEFF", std::nullopt, false, "Office"};
    auto row = PrintFileTexts::printerRow(entry, std::nullopt);
    EXPECT_EQ(row.state, "Connected");
    EXPECT_FALSE(row.dot);
    EXPECT_EQ(row.route, "Wi-Fi");

    BoardInfo remote = board(BoardJobPhase::idle, 0, 0);
    remote.viaRemote = true;
    entry.net = remote;
    row = PrintFileTexts::printerRow(entry, remote);
    EXPECT_EQ(row.route, "KEL Cloud");
    EXPECT_TRUE(row.cloud);
    // Only the tail is matched, so the words before the separator can change without breaking this
    // check.
    EXPECT_NE(row.state.find("  ·  " + L10n::t("file.printer.idle")), std::string::npos) << row.state;
    EXPECT_TRUE(row.dot);
    // The remote board stays in place, so this proves precedence and not just the cable's own
    // text.
    entry.cable = true;
    EXPECT_EQ(PrintFileTexts::printerRow(entry, remote).route, "USB") << "the cable goes first";

    EXPECT_EQ(PrintFileTexts::printerHint(2, 3), L10n::t("file.printer.each"));
    EXPECT_EQ(PrintFileTexts::printerHint(0, 1), L10n::t("file.printer.pick"));
    EXPECT_EQ(PrintFileTexts::printerHint(1, 1), "");
    EXPECT_EQ(PrintFileTexts::printerHint(0, 0), "");
}

TEST(PrintFileTexts, ChosenPagesLine) {
    PageChoice pages(12, "", PageParity::all);
    EXPECT_EQ(PrintFileTexts::chosenPages(pages).text, "All 12 pages print");
    // The ranges hold 3 + 1 + 3 pages, hence 7 of 12.
    pages.setRange("1-3, 5, 7-9");
    EXPECT_EQ(PrintFileTexts::chosenPages(pages).text, "7 of 12 pages print: 1-3, 5, 7-9");
    // The range is valid, but page 2 is even, so the odd filter leaves nothing; an empty selection
    // counts as bad too.
    pages.setRange("2");
    pages.setParity(PageParity::odd);
    EXPECT_EQ(PrintFileTexts::chosenPages(pages).text, L10n::t("file.pick.none"));
    EXPECT_TRUE(PrintFileTexts::chosenPages(pages).bad);
    pages.setRange("x");
    EXPECT_EQ(PrintFileTexts::chosenPages(pages).text, L10n::t("file.range.bad", 12));
    // Ten separate pages are too many to list: the text breaks off after 15, the eighth, leaving
    // out 17 and 19.
    PageChoice many(40, "1,3,5,7,9,11,13,15,17,19", PageParity::all);
    EXPECT_NE(PrintFileTexts::chosenPages(many).text.find("15, …"), std::string::npos);

    // A file of one page says so in the singular.
    PageChoice one(1, "", PageParity::all);
    EXPECT_EQ(PrintFileTexts::chosenPages(one).text, "1 page prints");
    one.setRange("2");
    EXPECT_EQ(PrintFileTexts::chosenPages(one).text, "Not a valid choice – this file has only page 1.");
    EXPECT_TRUE(PrintFileTexts::chosenPages(one).bad);
}

TEST(PrintFileTexts, ThePrintButtonCountsPagesCopiesSheetsAndPrinters) {
    auto host = std::make_shared<test::TableHost>();
    BoardInfo duplex = board(BoardJobPhase::idle, 0, 0);
    duplex.duplex = true;
    host->targets = {{"AABBCCDDEEFF", duplex, false, "A"},
                     {"112233445566", std::nullopt, false, "B"},
                     {"0123456789AB", std::nullopt, false, "C"}};
    FilePick pick;
    // Page counts are set on the pick by hand, so the labels need no real PDF at this path.
    pick.files = {"/nowhere.pdf"};
    struct Row {
        std::int64_t pages;
        std::int64_t copies;
        bool duplex;
        std::string label;
    };
    // Sheets are rounded up for each copy before multiplying: 5 pages need 3 sheets, so 3 copies
    // take 9, not the 8 that 15 continuous pages would fill.
    for (const Row& row : std::vector<Row>{{1, 1, false, "Print 1 page"},
                                           {1, 4, false, "Print 1 page \u00d7 4 copies"},
                                           {12, 1, false, "Print 12 pages"},
                                           {4, 1, true, "Print 4 pages on 2 sheets"},
                                           {2, 1, true, "Print 2 pages on 1 sheet"},
                                           {3, 1, true, "Print 3 pages on 2 sheets"},
                                           {2, 2, true, "Print 2 pages \u00d7 2 copies on 2 sheets"},
                                           {5, 3, true, "Print 5 pages \u00d7 3 copies on 9 sheets"}}) {
        pick.pages = row.pages;
        // A new model for each row takes up the page count just set and keeps copies and duplex
        // from carrying over.
        PrintFileModel model(pick, host);
        model.typedCopies(std::to_string(row.copies));
        model.setDuplex(row.duplex);
        EXPECT_EQ(PrintFileTexts::printLabel(model, 1), row.label);
    }
    pick.pages = 12;
    PrintFileModel model(pick, host);
    EXPECT_EQ(PrintFileTexts::printLabel(model, 3), "Print 12 pages \u00b7 3 printers");
    // An invalid range leaves no count to announce, so the button falls back to its plain text,
    // while the navigation and info lines still use the file's 12 pages.
    model.setRangeText("x");
    EXPECT_EQ(PrintFileTexts::printLabel(model, 1), L10n::t("file.print"));
    EXPECT_EQ(PrintFileTexts::navText(model), L10n::t("file.preview.page", 1, 12));
    // A positive darkness carries an explicit plus sign; zero has no sign.
    EXPECT_EQ(PrintFileTexts::darkness(2), "+2");
    EXPECT_EQ(PrintFileTexts::darkness(0), "0");
    EXPECT_EQ(PrintFileTexts::darkness(-5), "-5");
    EXPECT_EQ(PrintFileTexts::infoLine(model), "12 pages · PDF");
}
