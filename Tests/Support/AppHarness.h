// Runs the real app, kel-vantrel, as a test's own: private XDG folders (runtime 0700, data,
// config, cache) and HOME under a test folder, a development configuration with the tests' key,
// no LibreOffice (unless the test names one), and either the offscreen platform or the X display
// the test gives. Several copies may be started at once (they meet in the private runtime
// folder). Reads the app's day log and its defaults.
#pragma once

#include "Base/Json.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel::test {

class AppHarness {
public:
    struct Options {
        std::string program;                  // the kel-vantrel to run
        std::string display;                  // an X display (":57"); empty: offscreen
        Json config = Json::object();         // keys added to the development configuration
        Json defaults = Json::object();       // the app's defaults at its first start
        std::vector<std::string> environment; // more "NAME=value"
    };

    explicit AppHarness(Options options);
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // Starts a copy in the background (its output goes to a file of its own); its pid.
    pid_t start(const std::vector<std::string>& args = {});
    // Runs a copy to its end.
    ProgramResult run(const std::vector<std::string>& args = {});
    // Whether the copy still runs; its exit code once it has ended (reaped), else -2.
    bool running(pid_t pid);
    int exitCode(pid_t pid) const;
    // SIGTERM and wait (at most 30 s, then SIGKILL); the exit code.
    int stop(pid_t pid);
    void kill(pid_t pid);

    // Every line of the app's day logs so far, and the output of every copy started.
    std::string log() const;
    std::string output() const;
    // Waits (checking every 20 ms, at most `limit`) until `done` holds.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    std::vector<std::string> environment() const;
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path dataHome() const { return dir_ / "data"; }
    std::filesystem::path appHome() const { return dir_ / "data/KEL/VANTREL"; }
    std::filesystem::path configHome() const { return dir_ / "config"; }
    std::filesystem::path runtimeDir() const { return dir_ / "runtime"; }
    std::filesystem::path defaultsFile() const { return dir_ / "config/kel-vantrel/defaults.json"; }

private:
    Options options_;
    TempDir dir_;
    std::vector<std::pair<pid_t, int>> copies_; // pid, exit code (-2 while it runs)
    int started_ = 0;
    std::vector<std::pair<pid_t, std::filesystem::path>> outs_; // what each copy wrote
};

} // namespace vantrel::test
