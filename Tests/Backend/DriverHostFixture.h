// What the tests of the real programs share: the printer emulator on loopback, keyed with the tests'
// key, in a network namespace of the test's own (the spool port is fixed); the app's driver in a
// process of its own (`vantrel-driver-host`) whose chosen printer it is; the backend as the
// printing system runs it; and the driver's store read back for a job's end.
#pragma once

#include "Jobs/JobRecord.h"
#include "Platform/Defaults.h"
#include "PrivateCups.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/StoredJobs.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Support/TestProcess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantrel::test {

class DriverHostTest : public ::testing::Test {
protected:
    // `needsRoot`: why the test is skipped when it does not run as root.
    explicit DriverHostTest(
        const char* needsRoot = "the spool port is fixed: each test takes a network namespace of its own")
        : needsRoot_(needsRoot) {}

    TempDir work;
    PrinterEmulator::Options emulatorOptions;
    std::unique_ptr<PrinterEmulator> printer;
    int port = 0;
    std::vector<std::filesystem::path> outputs; // every host's output, in the order they started
    pid_t hostPid = -1;                         // the process id of the host started last

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << needsRoot_;
        ASSERT_TRUE(enterPrivateNetwork());
        useTestKey();
        emulatorOptions.key = testKey();
        printer = std::make_unique<PrinterEmulator>(emulatorOptions);
        port = printer->listen("127.0.0.1");
    }

    // Starts a driver host at home in `home`, the emulator its chosen printer, with `extra`
    // arguments, and waits until it is ready; its output goes to a file of its own, `outputs.back()`.
    void startHost(BackgroundProgram& host, const std::filesystem::path& home,
                   const std::vector<std::string>& extra = {}) {
        Defaults(home / "defaults.json").set("printerSerial", emulatorOptions.serial);
        const std::filesystem::path out = work / ("host-" + std::to_string(outputs.size() + 1) + ".out");
        outputs.push_back(out);
        std::vector<std::string> argv{VANTREL_DRIVER_HOST, "--home", home.string(), "--printer",
                                      std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(host.start(argv, out.string()));
        ASSERT_TRUE(eventually([&] { return contentOf(out).find("ready\n") != std::string::npos; }))
            << contentOf(out);
        const std::string said = "\n" + contentOf(out);
        const auto pid = said.find("\npid ");
        ASSERT_NE(pid, std::string::npos) << said;
        hostPid = static_cast<pid_t>(std::stol(said.substr(pid + 5)));
    }
    // What every host said, in the order they started.
    std::string hostOutput() const {
        std::string all;
        for (const auto& out : outputs)
            all += contentOf(out);
        return all;
    }

    // The backend as the printing system runs it for its job `job`, named `title`, of root's (the
    // user the tests run as).
    static ProgramResult backend(int job, const std::string& title, const std::filesystem::path& pdf) {
        return runProgram(
            {VANTREL_BACKEND_PROGRAM, std::to_string(job), "root", title, "1", "", pdf.string()},
            {"DEVICE_URI=vantrel:/wifi"});
    }

    // The stored record of the job named `title` of the driver at home in `home`, once it ended
    // (null when it did not).
    static std::shared_ptr<JobRecord> ended(const std::filesystem::path& home, const std::string& title) {
        std::shared_ptr<JobRecord> found;
        eventually([&] {
            for (const auto& [id, job] : storedJobs(home / "data" / "jobs.jsonl")) {
                if (job->name() == title && job->isTerminal())
                    found = job;
            }
            return found != nullptr;
        });
        return found;
    }

private:
    const char* needsRoot_;
};

} // namespace vantrel::test
