// vantrel: the CUPS backend of the KEL VANTREL queues.
#include "vantrel-backend/Backend.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    // A closed connection must show as a failed send, never as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // A cancelled job ends the backend at once, also while it waits for the app: the printing
    // system sends SIGTERM, whose default action ends the process, whatever the parent left
    // ignored or blocked. Nothing is left behind: the copy of standard input has no name.
    std::signal(SIGTERM, SIG_DFL);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    const std::vector<std::string> args(argv, argv + argc);
    const char* uri = std::getenv("DEVICE_URI");
    vantrel::Backend backend({}, {});
    return backend.run(args, uri ? std::optional<std::string>(uri) : std::nullopt);
}
