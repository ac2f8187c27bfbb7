/*
 * Starts programs with posix_spawnp and collects how they ended. runProgram() connects three
 * pipes, serves them in one poll loop and then reaps the child. BackgroundProgram sends the output
 * to a log file and keeps the pid as its only state: start() sets it, and stop(), kill() and
 * ended() put it back to -1 once the child is reaped, so a reaped pid is not signalled or waited
 * for again.
 */
#include "Support/TestProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::test {

namespace {

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so an extra `PATH=x` replaces `PATH=/bin` but leaves `PATHEXT=y`
        // alone.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& e : extra)
            replaced = replaced || e.starts_with(name);
        if (!replaced)
            all.push_back(text);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

int exitCode(pid_t pid) {
    int status = 0;
    // A signal to the test can interrupt the wait, which then starts again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::string_view input) {
    ProgramResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child, while the dup2 actions leave 0, 1
    // and 2 open there. A child that held in[1] itself would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto args = argv;
    auto env = environmentWith(environment);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    // While the test still held out[1] or err[1], the reads below would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }

    // Feed standard input and drain both outputs together, so no pipe fills up.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    // A child that ends without reading its input must make write fail with EPIPE, not kill the
    // test. The setting stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);
    int inFd = in[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int open = 2;
    char buffer[65536];
    while (open > 0 || inFd >= 0) {
        // poll passes over negative descriptors, so a finished stream keeps its slot as -1. The
        // events are zeroed each round, so after EINTR neither step below acts.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                // End of file and a read error both finish the stream.
                close(fds[k].fd);
                (k == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data(), input.size());
            // A pipe takes what fits: of 100000 bytes with 65536 accepted, 34464 stay for the next
            // round.
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
            // The child no longer reads, so the rest is dropped and the pipe closes below.
            if (n < 0 && errno != EAGAIN)
                input = {};
            if (input.empty()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    result.status = exitCode(pid);
    return result;
}

bool BackgroundProgram::start(const std::vector<std::string>& argv, const std::string& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Copied after the open, so both outputs share one file position and keep their order in the
    // log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto args = argv;
    const int spawned =
        posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, pointers(args).data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        pid_ = -1;
    return spawned == 0;
}

int BackgroundProgram::stop() {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const int code = exitCode(pid_);
    pid_ = -1;
    return code;
}

void BackgroundProgram::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    exitCode(pid_);
    pid_ = -1;
}

bool BackgroundProgram::ended() {
    if (pid_ <= 0)
        return true;
    int status = 0;
    // WNOHANG gives 0 while the program still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    return true;
}

std::string userName() {
    const passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "";
}

} // namespace vantrel::test
