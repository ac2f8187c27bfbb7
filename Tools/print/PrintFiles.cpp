// vantrel-print [--out DIR] [--home DIR] [FILE...]: prints files through the driver's own queue,
// page sources and job runner to the printer emulator on loopback, and writes the pages the
// emulator received as DIR/page-N.png (default build/run/pages). Without FILEs it prints the
// test sheet.
//
// Relative names are taken from the folder it runs in. Each FILE is a PDF or a picture by its
// content, whatever its name; one that is neither, or cannot be read, is refused with a line
// of its own and the others still print. Every file ends with one line ("FILE: printed" or
// "FILE: failed - why"), then one summary line; the exit status is 0 only when every file
// printed. Pages of an earlier run are replaced only by the pages of a run that printed some.
// Output is line-buffered, so the driver's log lines show as they happen, also through a pipe.
// The home folder and settings (DIR of --home, default build/run/home) are private to the run
// and emptied first.
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Platform/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "SpoolWire/SpoolWire.h"
#include "Support/EmulatorOnLoopback.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr const char* usage = "usage: vantrel-print [--out DIR] [--home DIR] [FILE...]";

// What a file holds, read from its first bytes; the reason it cannot print otherwise.
struct Kind {
    std::string_view doc; // JobDoc::pdf or JobDoc::images; empty when it cannot print
    std::string refusal;
};

Kind kindOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {{}, std::string("cannot read it (") + std::strerror(errno) + ")"};
    std::string start(SpoolWire::pdfHeaderWindow, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    if (fs::is_directory(file))
        return {{}, "it is a folder"};
    if (start.empty())
        return {{}, "the file is empty"};
    const auto content = SpoolWire::contentOf(start);
    if (content == SpoolWire::Content::pdf)
        return {JobDoc::pdf, {}};
    if (content)
        return {JobDoc::images, {}};
    return {{}, "not a PDF or a picture (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC)"};
}

// One file of the run and the job it became, if any.
struct Entry {
    std::string shown; // as given on the command line
    std::optional<std::string> id;
    std::string refusal;
};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv); // Qt's image readers find their plugins through it
    const fs::path project = VANTREL_PROJECT_DIR;
    fs::path out = project / "build" / "run" / "pages";
    fs::path home = project / "build" / "run" / "home";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const bool option = std::strcmp(argv[i], "--out") == 0 || std::strcmp(argv[i], "--home") == 0;
        if (option && i + 1 < argc) {
            (std::strcmp(argv[i], "--out") == 0 ? out : home) = fs::absolute(argv[i + 1]);
            ++i;
        } else if (argv[i][0] == '-' && std::strcmp(argv[i], "-") != 0) {
            std::fprintf(stderr, "%s\n", usage);
            return 2;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    try {
        test::useTestKey();
        test::PrinterEmulator::Options options;
        options.key = test::testKey();
        options.serial = test::runSerial; // the tray form's too
        test::PrinterEmulator printer(options);
        const int port = printer.listen("127.0.0.1");
        std::printf("printer emulator %s on 127.0.0.1:%d\n", options.serial.c_str(), port);

        std::error_code ignored;
        fs::remove_all(home, ignored);
        auto defaults = std::make_shared<Defaults>(home / "defaults.json");
        defaults->set("printerSerial", options.serial);

        auto loop = std::make_shared<RunLoop>();
        MainActor::install(loop);
        Driver::Options driverOptions;
        driverOptions.home = home / "data";
        driverOptions.defaults = defaults;
        // The printer is the emulator: found at once on loopback, reached at its port.
        driverOptions.hooks.resolve = [board = test::emulatorBoard(options)](const std::string&) {
            return std::optional<BoardInfo>(board);
        };
        driverOptions.hooks.connectTo = test::emulatorLinks(port);
        // The emulator is the only printer: no network of the machine is swept for it.
        driverOptions.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
        auto owned = std::make_unique<Driver>(std::move(driverOptions));
        Driver& driver = *owned;
        driver.log().addListener([](const std::string& line) { std::printf("%s\n", line.c_str()); });

        std::vector<Entry> entries;
        if (files.empty()) {
            entries.push_back({"test sheet", driver.printTestSheet(SpoolWire::Route::wifi), {}});
        }
        for (const auto& name : files) {
            Entry entry{name, std::nullopt, {}};
            const fs::path file = fs::absolute(name);
            const Kind kind = kindOf(file);
            if (kind.doc.empty()) {
                entry.refusal = kind.refusal;
                std::printf("print run: %s not printed - %s\n", Log::escaped(name).c_str(),
                            kind.refusal.c_str());
                entries.push_back(entry);
                continue;
            }
            // The queue takes over (moves) what it is given: hand it a copy in the incoming folder.
            fs::create_directories(driver.incomingDir());
            const fs::path copy =
                driver.incomingDir() / (std::to_string(entries.size()) + "-" + file.filename().string());
            if (!fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ignored)) {
                entry.refusal = "cannot copy it (" + ignored.message() + ")";
                std::printf("print run: %s not printed - %s\n", Log::escaped(name).c_str(),
                            entry.refusal.c_str());
                entries.push_back(entry);
                continue;
            }
            const std::int64_t now = Clock::current()->wallMs();
            auto job = std::make_shared<JobRecord>(Driver::newJobId(now), file.filename().string(), now);
            std::printf("print run: %s as a %s, job %s\n", Log::escaped(name).c_str(),
                        kind.doc == JobDoc::pdf ? "PDF" : "picture", job->id().c_str());
            if (driver.enqueue(job, JobDoc(std::string(kind.doc), {copy.string()}), std::nullopt, false))
                entry.id = job->id();
            else
                entry.refusal = "the driver did not queue it";
            entries.push_back(entry);
        }
        loop->runUntil([&] {
            for (const auto& entry : entries) {
                if (!entry.id)
                    continue;
                auto job = driver.store().get(*entry.id);
                if (!job || !job->isTerminal() || driver.isRunning(*entry.id))
                    return false;
            }
            return true;
        });
        loop->runUntilIdle();

        int printed = 0;
        for (const auto& entry : entries) {
            std::string result = "failed - " + entry.refusal;
            if (entry.id) {
                const auto job = driver.store().get(*entry.id);
                const bool ok = job && job->state() == JobState::printed;
                printed += ok ? 1 : 0;
                if (ok)
                    result = "printed";
                else if (!job)
                    result = "failed - the job was lost";
                else
                    result = std::string(toString(job->state())) +
                             (job->message().empty() ? std::string() : " - " + job->message());
                result += " (job " + *entry.id + ")";
            }
            std::printf("%s: %s\n", Log::escaped(entry.shown).c_str(), Log::escaped(result).c_str());
        }

        // Pages of an earlier run give way only to the pages of this one.
        const auto pages = printer.pages();
        if (!pages.empty()) {
            fs::create_directories(out);
            for (const auto& entry : fs::directory_iterator(out)) {
                if (entry.path().filename().string().starts_with("page-"))
                    fs::remove(entry.path(), ignored);
            }
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const fs::path png = out / ("page-" + std::to_string(i + 1) + ".png");
            pages[i].writePng(png);
            std::printf("wrote %s\n", png.c_str());
        }
        const auto total = static_cast<int>(entries.size());
        std::printf("print run: %d of %d %s printed, %zu page(s) in %s\n", printed, total,
                    total == 1 ? "file" : "files", pages.size(), out.c_str());
        owned.reset(); // before the main actor it posts to
        MainActor::install(nullptr);
        return printed == total ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel-print: %s\n", error.what());
        return 1;
    }
}
