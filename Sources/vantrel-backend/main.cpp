// vantrel: the CUPS backend of the KEL VANTREL queues.
#include "vantrel-backend/Backend.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    // A closed connection must show as a failed send, never as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    const char* uri = std::getenv("DEVICE_URI");
    vantrel::Backend backend({}, {});
    return backend.run(args, uri ? std::optional<std::string>(uri) : std::nullopt);
}
