// The CUPS backend: lists the two devices, or hands one job's document to the
// user's running app over the loopback spool connection and ends with a CUPS
// exit code. Status lines go to standard error; only the device listing goes
// to standard output.
#pragma once

#include "SpoolWire/SpoolWire.h"
#include "SpoolWire/TcpSocketTable.h"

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
    static constexpr int FAILED = 1; // a bad call: the queue's error policy decides
    static constexpr int CANCEL = 5; // can never print (no account, unreadable or too large, refused): only
                                     // this job ends, the queue goes on
    // Another user's program held the app's port, or nobody could tell who held it, for
    // `waitLimit`; the hand-over broke off; or there was no room to keep standard input: the
    // printing system holds the job and sends it again later, up to its retry limit. (While the
    // app is not running or cannot store the document, the backend does not end: it waits.)
    static constexpr int RETRY = 6;

    using Clock = std::chrono::steady_clock;

    // What the backend reaches outside; tests replace the waits and the owners.
    struct Hooks {
        std::uint16_t port = SpoolWire::port;
        // The pause between two attempts while the backend waits for the app.
        std::chrono::milliseconds retryPause{2000};
        // How long the backend waits while another user's program holds the app's port (or
        // nobody can tell who does), from when it first finds it so. For the app itself, not
        // running or unable to store the document, it waits as long as it takes.
        std::chrono::milliseconds waitLimit{90000};
        // The whole exchange (header, document, answer) must end within this
        // time plus one second for every `exchangeRate` bytes of the document.
        std::chrono::milliseconds exchangeLimit{120000};
        std::int64_t exchangeRate = std::int64_t{4} << 20;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(std::chrono::milliseconds)> sleep = defaultSleep;
        // Waits until `fd` is ready for `events` (as poll() takes them) or
        // `limit` has passed; true when it is ready.
        std::function<bool(int fd, short events, std::chrono::milliseconds limit)> waitReady = pollReady;
        // The local account of a user name, or nothing when there is none.
        std::function<std::optional<uid_t>(const std::string& user)> accountOf = localAccount;
        // The owner of the app's end of a connection from `self` to `app`.
        std::function<SocketOwner(const sockaddr_in& self, const sockaddr_in& app)> appOwner = appEndOwner;
    };

    struct Io {
        int in = 0;
        int out = 1;
        int err = 2;
    };

    Backend(Hooks hooks, Io io) : hooks_(std::move(hooks)), io_(io) {}

    // One run: `args` is the whole command line (the program name first);
    // `deviceUri` is the DEVICE_URI environment variable. Gives the exit code.
    int run(const std::vector<std::string>& args, const std::optional<std::string>& deviceUri);

    static void defaultSleep(std::chrono::milliseconds pause);
    static bool pollReady(int fd, short events, std::chrono::milliseconds limit);
    static std::optional<uid_t> localAccount(const std::string& user);
    static SocketOwner appEndOwner(const sockaddr_in& self, const sockaddr_in& app);

    // The line as written to the printing system: invalid UTF-8 repaired and
    // every control character (C0, DEL, C1) taken out.
    static std::string printable(std::string_view line);

private:
    // The document to send: a descriptor read from where it stands to its end.
    struct Document {
        int fd = -1;
        bool owned = false; // opened here (a named file or the copy of a pipe)
        std::int64_t size = 0;
        off_t start = 0;  // where the document begins in `fd`
        std::string name; // for messages
        int error = 0;    // errno of a copy that failed

        Document() = default;
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;
        ~Document();
    };
    enum class Read { ok, unreadable, tooLarge, cannotKeep };
    // Why a connection attempt did not reach the job owner's app, or why the app did not take
    // the job this time (`cannotStore`).
    enum class Missed { none, noListener, otherUser, ownerUnknown, cannotStore };
    // The wait for the app: the reason the printing system was last given, and while another
    // user's program holds the port (or its holder is unknown), when the wait ends.
    struct Wait {
        Missed told = Missed::none;
        std::optional<Clock::time_point> deadline;
    };
    enum class Sent { all, closed, late, documentShort };
    struct Answer {
        std::optional<std::string> line;
        bool late = false;
    };

    void say(std::string_view line) const;
    Read openDocument(const std::vector<std::string>& args, Document& doc) const;
    static Read keepInTemporaryFile(int in, Document& doc);
    // Reads the document's first bytes without moving its offset: a PDF, a picture or neither.
    static std::optional<SpoolWire::Content> contentOf(const Document& doc);
    // Connects to the app of `owner`, waiting for it; -1 when the wait ran out.
    int connectToApp(uid_t owner, Wait& wait) const;
    // Tells why the backend waits (once for each new reason) and pauses; false, having said the
    // last line, when the wait has run out.
    bool waitAgain(Missed missed, Wait& wait) const;
    int attempt(uid_t owner, Missed& missed) const;
    // The printer's message while the backend waits for `missed`.
    std::string waitingLine(Missed missed) const;
    // The last line when a wait for `missed` ran out (only a wait on a port another program holds
    // runs out).
    std::string givingUpLine(Missed missed) const;
    // The exit code, or nothing (`missed` says why) when the app asks for the job again later.
    std::optional<int> handOver(int socket, const std::string& head, const Document& doc,
                                Missed& missed) const;
    Sent sendDocument(int socket, std::string_view head, const Document& doc,
                      Clock::time_point deadline) const;
    Sent sendBefore(int socket, std::string_view bytes, Clock::time_point deadline) const;
    Answer readAnswer(int socket, Clock::time_point deadline) const;
    bool readyBefore(int fd, short events, Clock::time_point deadline) const;

    Hooks hooks_;
    Io io_;
};

} // namespace vantrel
