/*
 * Checks how the printer's USB drive is recognized and how an image is copied onto it. Recognition
 * goes from a list of volumes through the label to the log file, whose text yields model, serial
 * and firmware. Copying is tested on real temporary folders by what remains there afterwards: one
 * whole image, or none. The fault helpers act while they are in scope, so checks of the outcome
 * and repeated copies come after their block. Most tests need nothing special; one mounts a FAT
 * volume and is skipped where that is impossible.
 */
#include "Base/Bytes.h"
#include "Support/FaultyWrites.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempDir.h"
#include "Support/VfatDrive.h"
#include "Updates/UpdateDrive.h"
#include "UpdatesTestSupport.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Replaces the content of an existing file. The stream is a temporary and closes at the end of the
// statement, so the bytes can be read back on the next line.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty, so a comparison with a non-empty image fails as it
// should.
Bytes read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorting by byte puts upper case first, which is why
    // VANTREL_LOG.TXT comes before fw.bin in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateDrive, ReadsTheLog) {
    // Field names match without case, values are trimmed, and the text after the first colon
    // counts, so "Model:A:B" gives "A:B". Besides "\n" and "\r\n", a lone "\r", form feed,
    // vertical tab, U+0085, U+2028 and U+2029 end a line. An empty serial line is passed over for
    // the next one, but the first firmware line decides even if it is no version: "2.4" before
    // "2.5.0" gives nothing. A leading v or V is dropped, other letters are not.
    const struct {
        std::string log;
        std::string model, serial, firmware;
    } rows[] = {
        {"Model: VANTREL\nBoard serial: a1b2c3d4e5f6\nFirmware: v2.4.1\n", "VANTREL", "A1B2C3D4E5F6",
         "2.4.1"},
        {"model :  VANTREL  \r\nBOARD SERIAL:\tabc\r\nfirmware: V3.0.0", "VANTREL", "ABC", "3.0.0"},
        {"Board serial:\nBoard serial: second\nFirmware: 2.4\nFirmware: 2.5.0", "", "SECOND", ""},
        {":Model: X\nno colon here\nModel:A:B\x0b"
         "Firmware:1.2.3",
         "A:B", "", "1.2.3"},
        {"Model: P\xC2\x85"
         "Board serial: s1\xE2\x80\xA8"
         "Firmware: 1.0.0\xE2\x80\xA9",
         "P", "S1", "1.0.0"},
        {"Model: Q\fBoard serial: s2\rFirmware: 9.9.9", "Q", "S2", "9.9.9"},
        {"Model: \xEF\xBF\xBD\xEF\xBF\xBD\nFirmware: x1.0.0", "\xEF\xBF\xBD\xEF\xBF\xBD", "", ""},
        {"", "", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UpdateDrive::readIdentity(row.log), std::make_pair(row.model, row.serial)) << row.log;
        EXPECT_EQ(UpdateDrive::readFirmware(row.log), row.firmware) << row.log;
    }
}

TEST(UpdateDrive, FindsTheFirstVolumeWithLabelAndLog) {
    const test::TempDir dir;
    const fs::path a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
    for (const auto& p : {a, b, c, d})
        fs::create_directory(p);
    // This folder holds both logs with different models, so the model found shows which of the two
    // was read.
    write(b / "VANTREL_LOG.TXT", "Model: VANTREL\nBoard serial: a1\nFirmware: 2.4.1\n");
    write(b / "TARVION_LOG.TXT", "Model: OTHER\n");
    write(c / "TARVION_LOG.TXT", "Model: VANTREL\nBoard serial: c3\n");
    // Identity lines after byte 4096 are not seen; invalid UTF-8 is replaced.
    write(d / "VANTREL_LOG.TXT",
          "Model: \xFF\xFEVANTREL\n" + std::string(4096, ' ') + "\nBoard serial: late\n");

    using V = UpdateDrive::Volume;
    // Wraps a fixed list as the function that find() calls for its volumes. The list is copied
    // into it and outlives the argument.
    const auto volumes = [&](std::vector<V> list) {
        return [list]() { return std::optional<std::vector<V>>(list); };
    };
    // a: right name, no log; "VANTREL-FW 1": another name; b: the drive.
    auto found = UpdateDrive::find(
        volumes({{a, "VANTREL-FW"}, {b, "VANTREL-FW 1"}, {c, std::nullopt}, {b, "vantrel-fw"}}));
    ASSERT_TRUE(found);
    // The label is returned as the volume spells it, although it was matched without case, while
    // the serial is in upper case.
    EXPECT_EQ(*found, (UpdateDrive{b, "vantrel-fw", "VANTREL", "A1", "2.4.1"}));
    found = UpdateDrive::find(volumes({{c, "Tarvion-FW"}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->serial, "C3");
    // A log without a firmware line still identifies the drive; the version is just empty.
    EXPECT_EQ(found->firmware, "");
    found = UpdateDrive::find(volumes({{d, "VANTREL-FW"}}));
    ASSERT_TRUE(found);
    // The two invalid bytes become one replacement character each, three bytes long in UTF-8.
    EXPECT_EQ(found->model, "\xEF\xBF\xBD\xEF\xBF\xBDVANTREL");
    EXPECT_EQ(found->serial, "");
    // No list at all, as when the mount table cannot be read, counts as no drive.
    EXPECT_FALSE(UpdateDrive::find([] { return std::optional<std::vector<V>>(); }));
    EXPECT_FALSE(UpdateDrive::find(volumes({{a, "VANTREL-FW"}})));

    // Model and serial are compared without case but in full. An empty serial matches nothing, not
    // even another empty one, so a drive of unknown origin is not taken for the chosen printer.
    EXPECT_TRUE((UpdateDrive{b, "", "vantrel", "A1B2", ""}).isPrinter("a1b2"));
    EXPECT_FALSE((UpdateDrive{b, "", "VANTREL", "", ""}).isPrinter(""));
    EXPECT_FALSE((UpdateDrive{b, "", "VANTREL 2", "A1", ""}).isPrinter("A1"));
    EXPECT_FALSE((UpdateDrive{b, "", "VANTREL", "A1", ""}).isPrinter("A2"));
}

TEST(UpdateDrive, SystemVolumesAreReadable) {
    const auto volumes = UpdateDrive::systemVolumes();
    // The list may well be empty; what must not fail is reading it.
    ASSERT_TRUE(volumes) << "/proc/self/mountinfo";
    for (const auto& v : *volumes)
        EXPECT_TRUE(v.root.is_absolute()) << v.root;
}

TEST(UpdateDrive, CopiesInChunksWithProgressAndRefusesWhatItMust) {
    const test::TempDir dir;
    const Bytes image = test::imageOf(150000);
    std::vector<int> percents;
    // Ends in .bin when case is ignored, so it is cleared away like an old image.
    write(dir / "._old.BIN", "apple double");
    UpdateDrive::copyFirmware(image, "fw-2.5.0.bin", dir.path(), [&](int p) { percents.push_back(p); });
    // Chunks are 65536 bytes: 65536 and 131072 of 150000 are 43.7 and 87.4 percent, rounded down,
    // and the short last chunk gives 100.
    EXPECT_EQ(percents, (std::vector<int>{43, 87, 100}));
    EXPECT_EQ(read(dir / "fw-2.5.0.bin"), image);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fw-2.5.0.bin"});

    // Returns the text of a CopyError. Other exceptions pass through and fail the test, and a copy
    // that succeeds gives a text that matches no expected refusal.
    const auto refusal = [&](auto call) -> std::string {
        try {
            call();
        } catch (const UpdateDrive::CopyError& e) {
            return e.description();
        }
        return "no refusal";
    };
    const test::TempDir empty;
    // Stands in for the query of free space, so the refusal does not depend on the disk the test
    // runs on.
    const auto freeBytes = [](std::int64_t n) {
        return [n](const fs::path&) { return std::optional<std::int64_t>(n); };
    };
    EXPECT_EQ(refusal([&] {
                  UpdateDrive::copyFirmware(test::imageOf(307200), "a.bin", empty.path(), {},
                                            freeBytes(102400));
              }),
              "the printer's drive has 100 KB free, the file needs 300 KB");
    // The comparison is made in bytes and just the message is rounded down: 1000 is too little for
    // 1023, though both read as 0 KB.
    EXPECT_EQ(refusal([&] {
                  UpdateDrive::copyFirmware(test::imageOf(1023), "a.bin", empty.path(), {}, freeBytes(1000));
              }),
              "the printer's drive has 0 KB free, the file needs 0 KB");
    EXPECT_EQ(refusal([&] { UpdateDrive::copyFirmware(image, "fw.hex", empty.path()); }),
              "the printer installs only files whose name ends in .bin, not fw.hex");
    // The ending is right here, but a name with a path in it is turned down too, which keeps the
    // copy inside the drive's folder.
    EXPECT_EQ(refusal([&] { UpdateDrive::copyFirmware(image, "../x.bin", empty.path()); }),
              "the printer installs only files whose name ends in .bin, not ../x.bin");
    EXPECT_EQ(refusal([&] { UpdateDrive::copyFirmware(image, "x.bin.tmp", empty.path()); }),
              "the printer installs only files whose name ends in .bin, not x.bin.tmp");
    EXPECT_EQ(refusal([&] { UpdateDrive::copyFirmware(image, "a.bin", empty / "missing"); }),
              "could not write a.bin onto the printer's drive");
    // None of these refusals may leave a file behind, not even an empty one.
    EXPECT_TRUE(names(empty.path()).empty());

    // An empty image: an empty file and no progress.
    percents.clear();
    // Progress is reported per chunk written, and an empty image has none.
    UpdateDrive::copyFirmware({}, "zero.bin", empty.path(), [&](int p) { percents.push_back(p); });
    EXPECT_TRUE(percents.empty());
    EXPECT_EQ(fs::file_size(empty / "zero.bin"), 0u);
}

// What the drive holds before the copy, and what it holds after: the new image alone, whole.
TEST(UpdateDrive, ReplacesEveryImageWithOtherBytesAndKeepsTheSameImage) {
    const Bytes image = test::imageOf(150000);
    const auto bytesOf = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    std::string changed = bytesOf(image);
    // Flips one bit in the last byte. Size and all earlier bytes agree with the image, so only a
    // comparison to the very end tells them apart.
    changed[149999] ^= 1;
    const struct {
        const char* why;
        std::vector<std::pair<std::string, std::string>> before;
        bool kept; // the image there is this one: nothing is written
    } rows[] = {
        {"half of this image under its name, as a cut-off copy of an older version left it",
         {{"fw.bin", bytesOf(image).substr(0, 65536)}},
         false},
        {"this image with a byte changed", {{"fw.bin", changed}}, false},
        {"this image and one byte more", {{"fw.bin", bytesOf(image) + "x"}}, false},
        {"another release", {{"fw-2.4.0.bin", bytesOf(test::imageOf(150000, 9))}}, false},
        {"this image under another name", {{"OTHER.BIN", bytesOf(image)}}, false},
        {"the parts of two cut-off copies", {{"fw.bin.tmp", "part"}, {"old.BIN.TMP", "part"}}, false},
        {"this image", {{"fw.bin", bytesOf(image)}}, true},
        {"this image beside an old one", {{"fw.bin", bytesOf(image)}, {"old.bin", "old"}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const test::TempDir dir;
        // This log and the file below must survive the cleanup, which takes names ending in .bin
        // or .bin.tmp in either case and leaves other .tmp files alone.
        write(dir / "VANTREL_LOG.TXT", "Model: VANTREL\n");
        write(dir / "notes.tmp", "not ours");
        for (const auto& [name, bytes] : row.before)
            write(dir / name, bytes);
        // An image that stays keeps this time; a new one has the time of its writing.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        // Rows without fw.bin have nothing to date; there the copy creates the file, whose time
        // then differs from the old one.
        if (fs::exists(dir / "fw.bin"))
            fs::last_write_time(dir / "fw.bin", old);
        std::vector<int> percents;
        UpdateDrive::copyFirmware(image, "fw.bin", dir.path(), [&](int p) { percents.push_back(p); });
        EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"VANTREL_LOG.TXT", "fw.bin", "notes.tmp"}));
        EXPECT_EQ(read(dir / "fw.bin"), image);
        // A copy that writes reports each chunk; one that keeps the image there reports 100 alone.
        EXPECT_EQ(percents, row.kept ? std::vector<int>({100}) : std::vector<int>({43, 87, 100}));
        EXPECT_EQ(fs::last_write_time(dir / "fw.bin") == old, row.kept);
    }
}

// A troubled disk under the copy: short writes and interrupted ones still give the whole image; a
// full one fails the copy and leaves nothing behind.
TEST(UpdateDrive, WritesThroughShortAndInterruptedWritesAndLeavesNothingOnAFullDisk) {
    const Bytes image = test::imageOf(150000);
    using Kind = test::WriteFaults::Kind;
    // The faults are tried at different depths: 4093 does not divide the 65536-byte chunk evenly,
    // 100000 falls within the second chunk, and 0 leaves no room from the start.
    for (const auto& [kind, bytes, fails] :
         {std::tuple{Kind::shortWrites, std::size_t{4093}, false},
          std::tuple{Kind::interrupted, std::size_t{0}, false},
          std::tuple{Kind::full, std::size_t{100000}, true}, std::tuple{Kind::full, std::size_t{0}, true}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        SCOPED_TRACE(bytes);
        const test::TempDir dir;
        std::string failure;
        {
            // Ends with the block, so the listing and reading below meet a healthy disk.
            test::WriteFaults faults(dir.path(), kind, bytes);
            try {
                UpdateDrive::copyFirmware(image, "fw.bin", dir.path());
            } catch (const UpdateDrive::CopyError& e) {
                failure = e.description();
            }
            // Guards against a test that passes because the fault never struck.
            EXPECT_GT(faults.faults(), 0u);
        }
        if (fails) {
            EXPECT_EQ(failure, "writing fw.bin on the printer's drive failed: No space left on device");
            EXPECT_TRUE(names(dir.path()).empty());
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fw.bin"});
            EXPECT_EQ(read(dir / "fw.bin"), image);
        }
    }
}

// A copy killed half-way (a child process that dies at 50%) leaves its part under the temporary
// name only: the printer finds no image, and the next copy clears the part away and goes through.
TEST(UpdateDrive, ACopyKilledHalfWayLeavesNoImageAndTheNextCopyGoesThrough) {
    const test::TempDir dir;
    // Sixteen chunks of 65536 bytes; the eighth ends at 524288, exactly 50 percent.
    const Bytes image = test::imageOf(1048576);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test runner or destroy the shared temporary folder.
    // Exceptions are therefore swallowed, and it leaves through _exit, which runs no destructors.
    if (child == 0) {
        try {
            // SIGKILL cannot be caught, so the copy gets no chance to tidy up after itself.
            UpdateDrive::copyFirmware(image, "fw.bin", dir.path(), [](int percent) {
                if (percent >= 50)
                    ::kill(::getpid(), SIGKILL);
            });
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves that the child died from the signal; a copy that finished or failed would have exited
    // normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fw.bin.tmp"}) << "nothing under the final name";
    // The reported half is already in the file when progress is called, not waiting in a buffer of
    // the dead process.
    EXPECT_EQ(fs::file_size(dir / "fw.bin.tmp"), 524288u);

    std::vector<int> percents;
    UpdateDrive::copyFirmware(image, "fw.bin", dir.path(), [&](int p) { percents.push_back(p); });
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fw.bin"});
    EXPECT_EQ(read(dir / "fw.bin"), image);
    // The second copy starts over and writes all 16 chunks instead of continuing the part it
    // found.
    EXPECT_EQ(percents.size(), 16u);
}

TEST(UpdateDrive, AWriteFaultLeavesNoImageAndTheNextCopyGoesThrough) {
    const test::TempDir dir;
    const Bytes image = test::imageOf(300000);
    std::vector<int> percents;
    {
        // Lets two chunks through and stops the third, since files may not grow past 131172 bytes.
        // Of 300000 bytes the two are 21 and 43 percent, rounded down, and no progress is reported
        // for the chunk that failed.
        test::FileSizeLimit limit(2 * 65536 + 100);
        EXPECT_THROW(
            UpdateDrive::copyFirmware(image, "fw.bin", dir.path(), [&](int p) { percents.push_back(p); }),
            UpdateDrive::CopyError);
    }
    EXPECT_EQ(percents, (std::vector<int>{21, 43}));
    EXPECT_TRUE(names(dir.path()).empty()) << "no half image stays";
    UpdateDrive::copyFirmware(image, "fw.bin", dir.path());
    EXPECT_EQ(read(dir / "fw.bin"), image);
}

// The names ending in ".bin" in `folder`.
std::vector<std::string> images(const fs::path& folder) {
    std::vector<std::string> out = names(folder);
    // Names ending in .bin.tmp do not count here, for the printer does not take them as images.
    std::erase_if(out, [](const std::string& name) { return !name.ends_with(".bin"); });
    return out;
}

// A FAT volume named "VANTREL-FW" on a loop device, found through the mount table and a
// folder of label links as udev keeps them; the copy's steps and a write fault on it.
TEST(UpdateDrive, OnAFatVolumeFromTheMountTable) {
    if (const std::string why = test::VfatDrive::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    // Must come before the drive is mounted, so that the mount stays private to this process.
    if (const std::string why = test::enterPrivateMounts(); !why.empty())
        GTEST_SKIP() << why;
    const test::TempDir dir;
    // Declared after the folder it lives in, so it is destroyed first and the folder is removed
    // once the drive is done with it.
    test::VfatDrive drive(dir.path(), "VANTREL-FW");
    write(drive.root() / "VANTREL_LOG.TXT", "Model: VANTREL\r\nBoard serial: a1b2c3\r\nFirmware: v2.4.1\r\n");
    fs::create_directory(dir / "by-label");
    // The mount table names devices, not labels; this link connects the label with the device.
    fs::create_symlink(drive.device(), dir / "by-label" / "VANTREL-FW");
    // Reads the mount table anew on each call, which is what lets the later search notice that the
    // volume has gone.
    const auto volumes = [&] { return UpdateDrive::volumesFrom("/proc/self/mountinfo", dir / "by-label"); };
    const auto found = UpdateDrive::find(volumes);
    ASSERT_TRUE(found) << drive.device();
    EXPECT_EQ(*found, (UpdateDrive{drive.root(), "VANTREL-FW", "VANTREL", "A1B2C3", "2.4.1"}));

    const Bytes image = test::imageOf(150000);
    std::vector<int> percents;
    const auto step = [&](int p) { percents.push_back(p); };
    try {
        // The limit lies 100 bytes into the second chunk, so 43 percent is the one step reported.
        test::FileSizeLimit limit(UpdateDrive::copyChunk + 100); // the second chunk fails
        UpdateDrive::copyFirmware(image, "fw-2.5.0.bin", drive.root(), step);
        ADD_FAILURE() << "the copy went through";
    } catch (const UpdateDrive::CopyError& e) {
        EXPECT_EQ(e.description(), "writing fw-2.5.0.bin on the printer's drive failed: File too large");
    }
    EXPECT_EQ(percents, std::vector<int>{43});
    EXPECT_TRUE(images(drive.root()).empty()) << "no half image for the printer";

    percents.clear();
    UpdateDrive::copyFirmware(image, "fw-2.5.0.bin", drive.root(), step);
    EXPECT_EQ(percents, (std::vector<int>{43, 87, 100}));
    // Taking the volume away and mounting it again makes the read below come from the volume and
    // not from cached pages.
    drive.unmount();
    EXPECT_FALSE(UpdateDrive::find(volumes)) << "gone with its volume";
    drive.mount();
    EXPECT_EQ(read(drive.root() / "fw-2.5.0.bin"), image) << "the image is on the volume";
}

TEST(UpdateDrive, NeverWritesThroughALink) {
    const test::TempDir dir, elsewhere;
    write(elsewhere / "target.txt", "theirs");
    write(elsewhere / "x", "theirs");
    // Occupies the temporary name that the copy writes to first. Opening it through the link would
    // overwrite target.txt elsewhere.
    fs::create_symlink(elsewhere / "target.txt", dir / "fw.bin.tmp");
    // A link named like an image goes as an image with other bytes does; what it names stays.
    fs::create_symlink(elsewhere / "x", dir / "link.bin");
    UpdateDrive::copyFirmware(test::imageOf(10), "fw.bin", dir.path());
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fw.bin"});
    EXPECT_EQ(names(elsewhere.path()), (std::vector<std::string>{"target.txt", "x"}));
    EXPECT_EQ(read(elsewhere / "target.txt"), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(read(elsewhere / "x"), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
    // Nor is a link with the image's name read as the image.
    const test::TempDir other;
    UpdateDrive::copyFirmware(test::imageOf(10), "fw.bin", other.path());
    // The linked file now holds exactly the bytes to be copied. If the link were followed, the
    // image would seem to be there already and the link would stay.
    fs::rename(other / "fw.bin", elsewhere / "fw.bin");
    fs::create_symlink(elsewhere / "fw.bin", other / "fw.bin");
    UpdateDrive::copyFirmware(test::imageOf(10), "fw.bin", other.path());
    // symlink_status looks at the entry itself; a call that follows links would report a regular
    // file in both cases.
    EXPECT_EQ(fs::symlink_status(other / "fw.bin").type(), fs::file_type::regular);
}

} // namespace
} // namespace vantrel
