// vantrel-print [--out DIR] [FILE...]: prints files through the driver's own intake, queue,
// page sources and job runner to the printer emulator on loopback, and writes the pages the
// emulator received as DIR/page-N.png. Without FILEs it prints the test sheet. Exits 0 only
// when every job ended printed. The home folder and settings are private to the run.
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Platform/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/EmulatorOnLoopback.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // Qt's image readers find their plugins through it
    const fs::path project = VANTREL_PROJECT_DIR;
    fs::path out = project / "build" / "run" / "pages";
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = fs::absolute(argv[++i]);
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: vantrel-print [--out DIR] [FILE...]\n");
            return 2;
        } else {
            files.push_back(fs::absolute(argv[i]));
        }
    }
    try {
        test::useTestKey();
        test::PrinterEmulator::Options options;
        options.key = test::testKey();
        test::PrinterEmulator printer(options);
        const int port = printer.listen("127.0.0.1");
        std::printf("printer emulator %s on 127.0.0.1:%d\n", options.serial.c_str(), port);

        const fs::path home = project / "build" / "run" / "home";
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

        std::vector<std::string> ids;
        if (files.empty()) {
            if (auto id = driver.printTestSheet(SpoolWire::Route::wifi))
                ids.push_back(*id);
        }
        for (const auto& file : files) {
            // The intake takes over (moves) what it is given: hand it a copy in the incoming folder.
            fs::create_directories(driver.incomingDir());
            const fs::path copy = driver.incomingDir() / file.filename();
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            std::string ext = file.extension().string();
            for (auto& c : ext)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".pdf") {
                SpoolWire::Header header{SpoolWire::Route::wifi,
                                         file.filename().string(),
                                         "run",
                                         1,
                                         "run",
                                         static_cast<std::int64_t>(fs::file_size(copy))};
                if (auto id = driver.take(header, copy))
                    ids.push_back(*id);
            } else {
                auto job = std::make_shared<JobRecord>(Driver::newJobId(Clock::current()->wallMs()),
                                                       file.filename().string(), Clock::current()->wallMs());
                if (driver.enqueue(job, JobDoc(std::string(JobDoc::images), {copy.string()}), std::nullopt,
                                   false))
                    ids.push_back(job->id());
            }
        }
        loop->runUntil([&] {
            for (const auto& id : ids) {
                auto job = driver.store().get(id);
                if (!job || !job->isTerminal() || driver.isRunning(id))
                    return false;
            }
            return true;
        });
        loop->runUntilIdle();

        bool allPrinted = ids.size() == std::max<std::size_t>(files.size(), 1);
        for (const auto& id : ids) {
            auto job = driver.store().get(id);
            std::printf("job %s: %s %s\n", id.c_str(), std::string(toString(job->state())).c_str(),
                        job->message().c_str());
            allPrinted = allPrinted && job->state() == JobState::printed;
        }
        fs::create_directories(out);
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().filename().string().starts_with("page-"))
                fs::remove(entry.path(), ignored);
        }
        const auto pages = printer.pages();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const fs::path png = out / ("page-" + std::to_string(i + 1) + ".png");
            pages[i].writePng(png);
            std::printf("wrote %s\n", png.c_str());
        }
        owned.reset(); // before the main actor it posts to
        MainActor::install(nullptr);
        return allPrinted ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel-print: %s\n", error.what());
        return 1;
    }
}
