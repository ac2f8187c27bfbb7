// The CUPS backend: lists the two devices, or hands one job's document to the
// user's running app over the loopback spool connection and ends with a CUPS
// exit code. Status lines go to standard error; only the device listing goes
// to standard output.
#pragma once

#include "SpoolWire/SpoolWire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel {

class Backend {
public:
    static constexpr int OK = 0;     // handed over, nothing to do, or devices listed
    static constexpr int FAILED = 1; // bad call, unreadable file, or the job was refused
    static constexpr int RETRY = 6;  // the app was unreachable or the hand-over broke off

    using Clock = std::chrono::steady_clock;

    // What the backend reaches outside; tests replace the waits and the owners.
    struct Hooks {
        std::uint16_t port = SpoolWire::port;
        std::chrono::milliseconds retryPause{2000};
        std::chrono::milliseconds waitLimit{90000};
        std::chrono::seconds socketTimeout{120};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(std::chrono::milliseconds)> sleep = defaultSleep;
        // The local account of a user name, or nothing when there is none.
        std::function<std::optional<uid_t>(const std::string& user)> accountOf = localAccount;
        // The owner of the app's end of a connection from `self` to `app`.
        std::function<std::optional<uid_t>(const sockaddr_in& self, const sockaddr_in& app)> appOwner =
            appEndOwner;
    };

    struct Io {
        int in = 0;
        int out = 1;
        int err = 2;
    };

    Backend(Hooks hooks, Io io) : hooks_(std::move(hooks)), io_(io) {}

    // One run: `args` is the whole command line (the program name first);
    // `deviceUri` is the DEVICE_URI environment variable. Gives the exit code.
    int run(const std::vector<std::string>& args, std::optional<std::string> deviceUri);

    static void defaultSleep(std::chrono::milliseconds pause);
    static std::optional<uid_t> localAccount(const std::string& user);
    static std::optional<uid_t> appEndOwner(const sockaddr_in& self, const sockaddr_in& app);

private:
    enum class Read { ok, unreadable, tooLarge };

    void say(std::string_view line) const;
    Read readDocument(const std::vector<std::string>& args, std::string& doc) const;
    // Connects to the app of `owner`, waiting for it; -1 when the wait ran out.
    int connectToApp(uid_t owner) const;
    int attempt(uid_t owner, bool& otherOwner) const;
    int handOver(int socket, const std::string& head, const std::string& doc) const;
    static bool sendAll(int socket, std::string_view bytes);
    static std::optional<std::string> readLine(int socket);

    Hooks hooks_;
    Io io_;
};

} // namespace vantrel
