// Running real programs from tests: one-shot runs with their output, and
// background programs (servers) that the test stops. Programs get an argument
// list, never a shell line.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel::test {

struct ProgramResult {
    int status = -1; // the exit code; -1 when the program could not start or died of a signal
    std::string out;
    std::string err;
};

// Runs a program (found on PATH when the name has no slash) with `input` on
// its standard input and `environment` ("NAME=value") added to the test's own;
// waits for it and gives its exit code and output.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {}, std::string_view input = {});

// The name of the user the test runs as ("" when the system has no entry for it).
std::string userName();

// A program that runs beside the test until stop() or the end of the object.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram() { stop(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Starts it with standard output and error going to `logFile`; false when it cannot start.
    bool start(const std::vector<std::string>& argv, const std::string& logFile);
    // Sends SIGTERM and waits for it to end; its exit code (-1 when it died of a signal or
    // was not running).
    int stop();
    // Ends it at once with SIGKILL (it gets no chance to tidy up) and reaps it.
    void kill();
    bool running() const { return pid_ > 0; }
    // Whether it has ended by itself (then reaped); false while it runs.
    bool ended();

private:
    pid_t pid_ = -1;
};

} // namespace vantrel::test
