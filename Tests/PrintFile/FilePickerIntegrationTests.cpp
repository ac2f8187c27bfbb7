// Document intake on real files: PDFs written here and made by qpdf (passwords), pictures
// written by Qt's image writers and libheif's encoder, text in disguise, and the private
// copies it makes; a reprint's kept document.
#include "PrintFile/FilePicker.h"
#include "Support/FileSizeLimit.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "TestPdf.h"

#include <QImage>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte. A file that does not open gives an empty string rather than an
// error, so check that it exists where that matters.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// once this returns. An existing file is replaced.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Keeps the nine permission bits and drops the file type. `info` starts zeroed, so a failed stat
// reads as 0, which matches neither mode the tests expect.
unsigned mode(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777u;
}

// Every fixture once for the whole suite.
struct Files {
    test::TempDir dir;
    fs::path operator/(std::string_view name) const { return dir / name; }

    Files() {
        test::writePdf(dir / "three.pdf", test::threeBandPages());
        test::writePdf(dir / "other.pdf", {{}});
        test::writePdf(dir / "empty.pdf", {});
        write(dir / "renamed.pdf", "this is not a PDF at all\n");
        write(dir / "notes.txt", "notes\n");
        write(dir / "text.png", "not a picture\n");
        // Two bytes are enough here: the rows only pick these names in combinations that are
        // refused, never one of them alone.
        write(dir / "letter.docx", "PK");
        write(dir / "sheet.xlsx", "PK");
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkGray);
        picture.save(QString::fromStdString((dir / "photo.png").string()));
        picture.save(QString::fromStdString((dir / "photo.jpg").string()), "JPEG", 90);
        const std::string jpeg = slurp(dir / "photo.jpg");
        write(dir / "cut.jpg", jpeg.substr(0, 40)); // the header, then nothing
        // Makes p0.png to p50.png, 51 in all: one more than the largest pick the rows expect to be
        // accepted.
        for (int i = 0; i < 51; ++i)
            fs::copy_file(dir / "photo.png", dir / ("p" + std::to_string(i) + ".png"));
    }
    // Returns the first `n` of the numbered copies in order; `n` may be at most 51, as no further
    // files are made.
    std::vector<fs::path> pictures(int n) const {
        std::vector<fs::path> out;
        for (int i = 0; i < n; ++i)
            out.push_back(dir / ("p" + std::to_string(i) + ".png"));
        return out;
    }
};

// Built on the first call and then shared by the tests of this program. The const covers the
// object, not its folder: the first test adds plain.pdf, user.pdf and owner.pdf there, so a new
// file needs a name no other test relies on.
const Files& files() {
    static const Files made;
    return made;
}

// GoogleTest makes a new fixture for each test, so `home` starts without a "picked" folder and
// small times such as 1, 2 and 3 can name the folders without clashing.
struct IntakeFixture : ::testing::Test {
    test::LogCapture log;
    test::TempDir home;
};

} // namespace

TEST_F(IntakeFixture, RefusesWhatCannotPrintWithItsKeyAndOwnsNothingThen) {
    const Files& f = files();
    test::writePdf(f / "plain.pdf", {{595.28, 841.89, "0 g 0 0 100 100 re f"}});
    // The first password is the user's, needed to open the file at all, so this PDF must be
    // refused as locked.
    auto user = test::runProgram({"qpdf", "--encrypt", "secret", "owner", "256", "--",
                                  (f / "plain.pdf").string(), (f / "user.pdf").string()});
    ASSERT_EQ(user.status, 0) << user.err;
    // With an empty user password the PDF opens without asking, and only the owner's rights are
    // protected. It must therefore be accepted, with its one page.
    auto owner = test::runProgram({"qpdf", "--encrypt", "", "owner", "256", "--", (f / "plain.pdf").string(),
                                   (f / "owner.pdf").string()});
    ASSERT_EQ(owner.status, 0) << owner.err;

    // No `error` means the pick is accepted. A refusal still reports a kind, but its page count is
    // 0.
    struct Row {
        std::vector<fs::path> picked;
        std::optional<std::string> error;
        std::string kind;
        std::int64_t pages;
    };
    // The rows also fix which refusal wins: a text file beside a Word file is "file.bad", not
    // "file.mixed", while a Word file beside an Excel file or a PDF is "file.mixed". One
    // unreadable picture refuses the whole pick, even after a good one.
    const std::vector<Row> rows{
        {{f / "three.pdf"}, std::nullopt, "pdf", 3},
        {{f / "three.pdf", f / "other.pdf"}, "file.mixed", "pdf", 0},
        {{f / "three.pdf", f / "photo.png"}, "file.mixed", "pdf", 0},
        {f.pictures(50), std::nullopt, "images", 50},
        {f.pictures(51), "file.toomany", "images", 0},
        {{f / "notes.txt"}, "file.bad", "pdf", 0},
        {{f / "notes.txt", f / "letter.docx"}, "file.bad", "pdf", 0},
        {{f / "letter.docx", f / "sheet.xlsx"}, "file.mixed", "pdf", 0},
        {{f / "letter.docx", f / "three.pdf"}, "file.mixed", "pdf", 0},
        {{f / "user.pdf"}, "file.locked", "pdf", 0},
        {{f / "owner.pdf"}, std::nullopt, "pdf", 1},
        {{f / "empty.pdf"}, "file.unreadable", "pdf", 0},
        {{f / "renamed.pdf"}, "file.unreadable", "pdf", 0},
        {{f / "text.png"}, "file.unreadable", "images", 0},
        {{f / "photo.png", f / "cut.jpg"}, "file.unreadable", "images", 0},
        {{f / "photo.jpg", f / "photo.png"}, std::nullopt, "images", 2},
    };
    // Raised before each row's call, so every pick gets its own folder name: the first row's would
    // be picked-1700000000001. The check for a leftover folder below uses the same raised value.
    std::int64_t now = 1'700'000'000'000;
    for (const auto& row : rows) {
        const FilePick pick = FilePicker::ready(row.picked, home.path(), ++now);
        const std::string what =
            row.picked.front().filename().string() + " +" + std::to_string(row.picked.size() - 1);
        EXPECT_EQ(pick.error, row.error) << what;
        EXPECT_EQ(pick.kind, row.kind) << what;
        EXPECT_EQ(pick.pages, row.pages) << what;
        EXPECT_FALSE(pick.id.empty());
        if (row.error) {
            EXPECT_TRUE(pick.files.empty()) << what;
            EXPECT_FALSE(pick.dir) << what;
            EXPECT_FALSE(fs::exists(home / "picked" / ("picked-" + std::to_string(now)))) << what;
        } else {
            // Has to be an ASSERT, as the next lines dereference `dir` and take the first and last
            // of `files`.
            ASSERT_TRUE(pick.dir) << what;
            EXPECT_EQ(pick.files.size(), row.picked.size());
            // The copies are private: only the owner may enter the folder or read and write the
            // files in it.
            EXPECT_EQ(mode(*pick.dir), 0700u);
            EXPECT_EQ(mode(pick.files.front()), 0600u);
            // Comparing the last copy with the last file picked checks the bytes and, for picks of
            // several files, that the order was kept.
            EXPECT_EQ(slurp(pick.files.back()), slurp(row.picked.back()));
        }
    }
}

TEST_F(IntakeFixture, CopiesKeepTheirPlaceAndTheEndOfTheirNames) {
    const Files& f = files();
    const FilePick one = FilePicker::ready({f / "three.pdf"}, home.path(), 1);
    ASSERT_FALSE(one.error);
    EXPECT_EQ(one.name, "three.pdf");
    EXPECT_EQ(fs::path(one.files.front()).filename(), "0-three.pdf");
    EXPECT_EQ(*one.dir, home / "picked" / "picked-1");

    // The name shown is the first file's plus the number of others, so three files give "(+2)".
    // Each copy carries its index in front, which keeps the order and keeps files of equal names
    // apart.
    const FilePick three = FilePicker::ready({f / "p0.png", f / "p1.png", f / "p2.png"}, home.path(), 2);
    EXPECT_EQ(three.name, "p0.png (+2)");
    EXPECT_EQ(fs::path(three.files[2]).filename(), "2-p2.png");

    // 70 characters, of which 20 are two code points each (e and a combining accent).
    std::string longName;
    // Adds up to 50 letters, 16 accented characters of three bytes each and the four of ".pdf": 70
    // characters in 102 bytes.
    for (int i = 0; i < 50; ++i)
        longName += static_cast<char>('a' + i % 26);
    for (int i = 0; i < 16; ++i)
        longName += "e\xCC\x81";
    longName += ".pdf";
    fs::copy_file(f / "three.pdf", home / longName);
    const FilePick named = FilePicker::ready({home / longName}, home.path(), 3);
    ASSERT_FALSE(named.error);
    // The expected end is 40 + 48 + 4 = 92 bytes, which is 40 + 16 + 4 = 60 characters, so the
    // first ten letters go. A limit counted in bytes or code points would cut elsewhere, and might
    // split an accent from its letter.
    const std::string expected = longName.substr(longName.size() - (40 + 16 * 3 + 4));
    EXPECT_EQ(fs::path(named.files.front()).filename().string(), "0-" + expected);
    // The literals are split because an "a" straight after \xFF would be read as one more hex
    // digit. The byte FF is never valid in UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(FilePicker::copyName(4, "\xFF"
                                      "a.pdf"),
              "4-\xEF\xBF\xBD"
              "a.pdf")
        << "UTF-8 repaired first";
}

TEST_F(IntakeFixture, AFailedCopyRemovesItsHalfMadeFolderAndRefusesAsUnreadable) {
    const Files& f = files();
    // Made beforehand, so picked-5 is the only folder this intake has to create and remove again.
    fs::create_directories(home / "picked");
    {
        test::FileSizeLimit full(64);
        const FilePick pick = FilePicker::ready({f / "three.pdf"}, home.path(), 5);
        // Lifted before the first check, so that nothing GoogleTest writes about a failure falls
        // under the limit.
        full.lift();
        EXPECT_EQ(pick.error, std::optional<std::string>("file.unreadable"));
        EXPECT_FALSE(pick.dir);
    }
    EXPECT_FALSE(fs::exists(home / "picked" / "picked-5"));
    EXPECT_FALSE(log.starting("W print a file: could not copy three.pdf: ").empty());
}

TEST_F(IntakeFixture, HeifPicturesAreAccepted) {
    const Files& f = files();
    auto encoded = test::runProgram(
        {"heif-enc", "-q", "90", "-o", (home / "photo.heic").string(), (f / "photo.png").string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err << encoded.out;
    const FilePick pick = FilePicker::ready({home / "photo.heic"}, home.path(), 6);
    EXPECT_EQ(pick.error, std::nullopt);
    EXPECT_EQ(pick.kind, "images");
    EXPECT_EQ(FilePicker::typeOf(home / "photo.heic"), "public.image");
    EXPECT_EQ(FilePicker::typeOf(f / "three.pdf"), "com.adobe.pdf");
    // This file does not exist, so the type has to be answered without reading any content; an
    // unknown ending gives an empty string.
    EXPECT_EQ(FilePicker::typeOf(home / "x.unknownextension"), "");
}

TEST_F(IntakeFixture, AReprintTakesTheJobsKeptFilesAndNothingWhenTheyAreGone) {
    const Files& f = files();
    // A copy in `home`, because the test deletes it later and the shared three.pdf must stay for
    // the other tests.
    fs::copy_file(f / "three.pdf", home / "kept.pdf");
    auto job = std::make_shared<JobRecord>("20261216T100000000-abcdef", "Report", 0);
    job->setDoc(JobDoc("pdf", {(home / "kept.pdf").string()}));
    auto pick = FilePicker::fromJob(job);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->name, "Report");
    EXPECT_EQ(pick->pages, 3);
    EXPECT_EQ(pick->again, job);
    EXPECT_FALSE(pick->dir);
    // The pick has no `dir`, as a reprint copies nothing, so discarding it must not touch the
    // files it lists.
    FilePicker::discard(*pick, FilePicker::folder(home.path()));
    EXPECT_TRUE(fs::exists(home / "kept.pdf")) << "a reprint's files are the job's";

    // For pictures each file is one page, so two files give 2.
    job->setDoc(JobDoc("images", {(f / "p0.png").string(), (f / "p1.png").string()}));
    EXPECT_EQ(FilePicker::fromJob(job)->pages, 2);

    // Plain text under a PDF's name: the file is there but does not open, which gives no pick and
    // a warning with the job's id.
    fs::copy_file(f / "renamed.pdf", home / "broken.pdf");
    job->setDoc(JobDoc("pdf", {(home / "broken.pdf").string()}));
    EXPECT_FALSE(FilePicker::fromJob(job));
    EXPECT_FALSE(
        log.starting("W print again: 20261216T100000000-abcdef: the document does not open").empty());

    // The last two ways to have nothing to reprint: the job names a file that is gone, then the
    // job has no document at all.
    fs::remove(home / "kept.pdf");
    job->setDoc(JobDoc("pdf", {(home / "kept.pdf").string()}));
    EXPECT_FALSE(FilePicker::fromJob(job));
    job->setDoc(std::nullopt);
    EXPECT_FALSE(FilePicker::fromJob(job));
}
