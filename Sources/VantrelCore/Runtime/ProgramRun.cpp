/*
 * Starts a child with the write end of a pipe, collects what it prints until the pipe closes, then
 * reaps it and turns the wait status into an exit code. Failures to start come back as status -1
 * with the reason as output.
 */
#include "Runtime/ProgramRun.h"

#include "Base/Utf8.h"
#include "Runtime/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

ProgramRun runToEnd(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {-1, "could not start " + path + ": " + std::generic_category().message(errno)};
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRun ran;
    try {
        // The parent's own write end must be closed once the child has it, or the read loop would
        // never see the end of the output. The -1 tells the cleanup below that it is done.
        ChildProcess child(path, argv, environment, nullptr, fds[1]);
        ::close(fds[1]);
        fds[1] = -1;
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        // Reaped only after the pipe is drained: a child blocked on a full pipe would never exit.
        child.wait(Clock::never);
        const int status = child.status().value_or(-1);
        // A raw status of 768 gives 3; a killed child, or no status (-1), fails `WIFEXITED` and
        // gives -1.
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ran.output = repairUtf8(output);
    } catch (const ChildProcessError& error) {
        ran = {-1, error.what()};
    }
    if (fds[1] >= 0)
        ::close(fds[1]);
    ::close(fds[0]);
    return ran;
}

} // namespace vantrel
