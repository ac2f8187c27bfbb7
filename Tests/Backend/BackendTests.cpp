// The backend run in-process against a scripted app on a loopback port of its
// own, with the waits on a clock the test drives.
#include "SpoolWire/LoopbackAddress.h"
#include "SpoolWire/SpoolWire.h"
#include "SpoolWire/TcpSocketTable.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempDir.h"
#include "vantrel-backend/Backend.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <semaphore>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using namespace std::chrono_literals;
using SpoolWire::Header;
using SpoolWire::Route;

namespace {

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A loopback port bound but never listening: connecting is always refused.
class DeadPort {
public:
    DeadPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        auto a = loopbackAddress(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~DeadPort() { close(fd_); }
    std::uint16_t port() const { return portOf(fd_); }

private:
    int fd_;
};

std::string readLine(int fd) {
    std::string line;
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

std::string readExactly(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

void sendText(int fd, std::string_view text) {
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Plays the app: accepts connections and runs a script on each. Made `late`, it holds its port
// without listening (a connection is refused, as while the app is not running) until open().
class ScriptedApp {
public:
    using Script = std::function<void(int fd)>;

    explicit ScriptedApp(Script script, bool late = false) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        auto a = loopbackAddress(0);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (!late)
            open();
    }
    ~ScriptedApp() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    void open() {
        listen(listener_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                {
                    std::lock_guard hold(countLock_);
                    ++connections_;
                }
                counted_.notify_all();
                script_(fd);
                close(fd);
            }
        });
    }
    std::uint16_t port() const { return portOf(listener_); }
    int connections() const {
        std::lock_guard hold(countLock_);
        return connections_;
    }
    // The backend may return before this thread has taken its last connection from the
    // backlog: waits (10 s at most) until `n` have been accepted.
    bool awaitConnections(int n) const {
        std::unique_lock hold(countLock_);
        return counted_.wait_for(hold, std::chrono::seconds(10), [&] { return connections_ >= n; });
    }

private:
    Script script_;
    int listener_ = -1;
    mutable std::mutex countLock_;
    mutable std::condition_variable counted_;
    int connections_ = 0;
    std::thread thread_;
};

// What a well-behaved app received.
struct Received {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::string> documents;
};

ScriptedApp::Script answering(Received& received, std::string answer) {
    return [&received, answer](int fd) {
        const std::string line = readLine(fd);
        if (line.empty())
            return; // nothing came
        const auto header = SpoolWire::decode(line);
        const std::string doc = header ? readExactly(fd, static_cast<std::size_t>(header->size)) : "";
        {
            std::lock_guard hold(received.lock);
            received.lines.push_back(line);
            received.documents.push_back(doc);
        }
        sendText(fd, answer);
    };
}

int memoryFile(std::string_view content) {
    const int fd = memfd_create("backend-io", MFD_CLOEXEC);
    if (!content.empty())
        (void)!write(fd, content.data(), content.size());
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contentOf(int fd) {
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

struct Outcome {
    int code;
    std::string out, err;
    int sleeps;
};

// An app that stops answering. Once it holds, every wait of the backend that
// finds nothing moves the backend's clock to the wait's end, so the exchange's
// time limit passes without real waiting; the app lets go when the run is over.
struct Stall {
    std::atomic<bool> holding{false};
    std::binary_semaphore over{0};
    void hold() {
        holding = true;
        over.acquire();
    }
};

struct BackendRun {
    std::vector<std::string> args = {"vantrel://", "12", "alice", "Report", "1", ""};
    std::optional<std::string> uri = "vantrel:/wifi";
    std::string input = "%PDF-1.4 test document";
    bool inputFromPipe = false; // standard input as a pipe, not a file
    std::uint16_t port = 0;
    std::function<void(int sleeps)> onSleep;
    std::function<std::optional<uid_t>(const std::string&)> accountOf = [](const std::string&) {
        return std::optional<uid_t>(geteuid());
    };
    std::function<SocketOwner(const sockaddr_in&, const sockaddr_in&)> appOwner = Backend::appEndOwner;
    Stall* stall = nullptr;

    Outcome operator()() const {
        Backend::Hooks hooks;
        hooks.port = port;
        auto now = std::make_shared<Backend::Clock::time_point>();
        auto sleeps = std::make_shared<int>(0);
        hooks.now = [now] { return *now; };
        hooks.sleep = [now, sleeps, this](std::chrono::milliseconds pause) {
            *now += pause;
            ++*sleeps;
            if (onSleep)
                onSleep(*sleeps);
        };
        if (stall) {
            hooks.waitReady = [now, stall = stall](int fd, short events, std::chrono::milliseconds limit) {
                if (Backend::pollReady(fd, events, 0ms))
                    return true;
                if (!stall->holding)
                    return Backend::pollReady(fd, events, std::min(limit, std::chrono::milliseconds(20)));
                *now += limit;
                return false;
            };
        }
        hooks.accountOf = accountOf;
        hooks.appOwner = appOwner;
        int in = -1;
        std::thread writer;
        if (inputFromPipe) {
            int ends[2];
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
            in = ends[0];
            writer = std::thread([fd = ends[1], this] {
                (void)!write(fd, input.data(), input.size());
                close(fd);
            });
        } else {
            in = memoryFile(input);
        }
        const int out = memoryFile(""), err = memoryFile("");
        Backend backend(hooks, {in, out, err});
        const int code = backend.run(args, uri);
        if (stall && stall->holding)
            stall->over.release();
        if (writer.joinable())
            writer.join();
        Outcome outcome{code, contentOf(out), contentOf(err), *sleeps};
        close(in);
        close(out);
        close(err);
        return outcome;
    }
};

Header decoded(const std::string& line) {
    const auto header = SpoolWire::decode(line);
    EXPECT_TRUE(header) << line;
    return header.value_or(Header{});
}

} // namespace

TEST(Backend, ListsTheTwoDevicesWithoutReading) {
    BackendRun run;
    run.args = {"vantrel"};
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::OK);
    EXPECT_EQ(outcome.out, "direct vantrel:/wifi \"KEL VANTREL\" \"KEL VANTREL - WIFI\"\n"
                           "direct vantrel:/usb \"KEL VANTREL\" \"KEL VANTREL - USB\"\n");
    EXPECT_EQ(outcome.err, "");
}

TEST(Backend, WrongArgumentCountsGiveTheUsage) {
    for (std::size_t count : {2u, 3u, 4u, 5u, 8u, 9u}) {
        BackendRun run;
        run.args = std::vector<std::string>(count, "x");
        const auto outcome = run();
        EXPECT_EQ(outcome.code, Backend::FAILED) << count;
        EXPECT_EQ(outcome.err, "Usage: vantrel job-id user title copies options [file]\n") << count;
    }
}

TEST(Backend, EmptyOrUnreadableDocumentsNeverConnect) {
    DeadPort dead;
    const test::TempDir dir;
    const auto empty = dir / "empty";
    std::ofstream{empty};

    BackendRun fromStdin;
    fromStdin.input = "";
    BackendRun fromFile;
    fromFile.args.push_back(empty.string());
    fromFile.input = "ignored";
    for (auto* run : {&fromStdin, &fromFile}) {
        run->port = dead.port();
        const auto outcome = (*run)();
        EXPECT_EQ(outcome.sleeps, 0);
        if (run == &fromStdin) {
            // What the queue's filters made of a document they could not convert: the job
            // ends with the line, rather than as done with nothing printed.
            EXPECT_EQ(outcome.code, Backend::CANCEL);
            EXPECT_EQ(outcome.err, "ERROR: Nothing to print - the printing system could not convert the "
                                   "document (damaged, or of a kind it cannot read)\n");
        } else {
            EXPECT_EQ(outcome.code, Backend::OK);
            EXPECT_EQ(outcome.err, "INFO: empty document - nothing to print\n");
        }
    }

    BackendRun missing;
    missing.port = dead.port();
    missing.args.push_back("/nonexistent/doc 1.pdf");
    auto outcome = missing();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(outcome.err, "ERROR: cannot read /nonexistent/doc 1.pdf\n");

    BackendRun folder = missing;
    folder.args.back() = dir.path().string();
    outcome = folder();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(outcome.err, "ERROR: cannot read " + dir.path().string() + "\n");

    // A name with control characters reaches the printing system without them.
    BackendRun strange = missing;
    strange.args.back() = "/nonexistent/\x1b[2Jdoc\n.pdf";
    outcome = strange();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(outcome.err, "ERROR: cannot read /nonexistent/[2Jdoc.pdf\n");
}

TEST(Backend, ADocumentThatIsNeitherAPdfNorAPictureEndsTheJobBeforeAnyConnection) {
    // What a raw queue of an earlier version, or a failed filter, hands over; pictures pass.
    const std::string junk(1019, ' ');
    using namespace std::string_literals;
    struct Case {
        std::string document;
        bool pdf;
    } cases[] = {
        {"%PDF-1.7\n...", true},
        {junk + "%PDF-1.4\n", true},         // the header may lie anywhere in the first 1024 bytes
        {"\xff\xd8\xff\xdb\x00\x43"s, true}, // a JPEG without a JFIF or EXIF header
        {"\x89PNG\r\n\x1a\n", true},
        {"\0\0\0\x1c"
         "ftypheic"s,
         true},
        {junk + " %PDF-1.4\n", false},
        {"hello, printer\n", false},
        {"BMW service report, page one\n", false},
        {"%!PS-Adobe-3.0\n", false},
        {"%PDF", false},
    };
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"));
    int sent = 0;
    for (const auto& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(c.document.substr(0, 20) + (pipe ? " (pipe)" : " (file)"));
            BackendRun run;
            run.port = app.port();
            run.input = c.document;
            run.inputFromPipe = pipe;
            const auto outcome = run();
            if (c.pdf) {
                EXPECT_EQ(outcome.code, Backend::OK);
                ++sent;
            } else {
                EXPECT_EQ(outcome.code, Backend::CANCEL);
                EXPECT_EQ(outcome.err,
                          "ERROR: The file cannot be printed - it is not a document the printer can take\n");
                EXPECT_EQ(outcome.sleeps, 0);
            }
            EXPECT_EQ(app.connections(), sent);
        }
    }
    DeadPort dead;

    // Standard input is read from where it stands: what lies before does not count.
    const BackendRun behind;
    Backend::Hooks hooks;
    hooks.port = dead.port();
    hooks.waitLimit = 0ms;
    const int in = memoryFile("%PDF-1.4\nhello, printer\n");
    lseek(in, 9, SEEK_SET);
    const int err = memoryFile("");
    EXPECT_EQ(Backend(hooks, {in, 1, err}).run(behind.args, behind.uri), Backend::CANCEL);
    EXPECT_EQ(contentOf(err),
              "ERROR: The file cannot be printed - it is not a document the printer can take\n");
    close(in);
    close(err);
}

TEST(Backend, StandardInputThatCannotBeKeptIsSentAgainLater) {
    // A pipe is copied to a temporary file first; files may not grow past
    // 4 KiB while this runs, so the copy fails as on a full disk.
    test::FileSizeLimit full(4096);
    DeadPort dead;
    BackendRun run;
    run.port = dead.port();
    run.input = std::string(100000, 'x');
    run.inputFromPipe = true;
    const auto outcome = run();
    full.lift();
    // A full temporary folder passes: the printing system keeps the job, whatever the queue's policy.
    EXPECT_EQ(outcome.code, Backend::RETRY);
    EXPECT_EQ(outcome.err, "ERROR: cannot keep standard input for sending (errno 27) - is the temporary "
                           "folder full? The printing system tries the job again later, up to its retry "
                           "limit\n");
    EXPECT_EQ(outcome.sleeps, 0);
}

TEST(Backend, RefusesWhatTheAppCouldNeverTake) {
    DeadPort dead;
    // A document over the limit, as a named file and on standard input.
    const test::TempDir dir;
    const auto big = dir / "big";
    std::ofstream{big};
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(SpoolWire::maxSize) + 1);
    BackendRun named;
    named.port = dead.port();
    named.args.push_back(big.string());
    auto outcome = named();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(outcome.err, "ERROR: The document is larger than the KEL VANTREL app takes (2 GiB)\n");

    BackendRun piped;
    piped.port = dead.port();
    Backend::Hooks hooks;
    hooks.port = dead.port();
    hooks.sleep = [](auto) { FAIL() << "no connection may be tried"; };
    const int in = open(big.c_str(), O_RDONLY | O_CLOEXEC), err = memoryFile("");
    EXPECT_EQ(Backend(hooks, {in, 1, err}).run(piped.args, piped.uri), Backend::CANCEL);
    EXPECT_EQ(contentOf(err), "ERROR: The document is larger than the KEL VANTREL app takes (2 GiB)\n");
    close(in);
    close(err);
    std::filesystem::remove(big);

    // A title of one character with thousands of marks still makes an overlong header.
    BackendRun longTitle;
    longTitle.port = dead.port();
    longTitle.args[3] = "a";
    for (int i = 0; i < 5000; ++i)
        longTitle.args[3] += "\xcc\x81";
    outcome = longTitle();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(outcome.err,
              "ERROR: The job's title, user name or number is too long for the KEL VANTREL app\n");
    EXPECT_EQ(outcome.sleeps, 0);
}

TEST(Backend, AJobOfAUserWithoutAccountIsRefused) {
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"));
    BackendRun run;
    run.port = app.port();
    run.args[2] = "guest@elsewhere";
    run.accountOf = Backend::localAccount;
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::CANCEL);
    EXPECT_EQ(
        outcome.err,
        "ERROR: The job's user has no account on this computer - the KEL VANTREL app cannot take the job\n");
    EXPECT_EQ(app.connections(), 0);

    EXPECT_EQ(Backend::localAccount("root"), 0u);
    EXPECT_FALSE(Backend::localAccount(""));
    EXPECT_FALSE(Backend::localAccount("no-such-user-vantrel"));
}

TEST(Backend, SendsTheHeaderCupsGaveAndTheExactBytes) {
    Received received;
    ScriptedApp app(answering(received, "OK 20260101120000000-0a1b2c\n"));
    std::string pdf = "%PDF-1.7\n";
    for (unsigned i = 0; i < 300000; ++i)
        pdf += static_cast<char>(i * 7919u % 256u);

    BackendRun run;
    run.port = app.port();
    run.args = {"vantrel:/usb", "407", "alice", "Quarterly/report.pdf", "3", "sides=one-sided"};
    run.uri = "vantrel:/usb";
    run.input = pdf;
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::OK);
    EXPECT_EQ(outcome.err, "INFO: Sent to the KEL VANTREL app (20260101120000000-0a1b2c)\n");
    ASSERT_EQ(received.lines.size(), 1u);
    EXPECT_EQ(decoded(received.lines[0]), (Header{Route::usb,
                                                  "Quarterly/report.pdf",
                                                  "alice",
                                                  3,
                                                  "407",
                                                  static_cast<std::int64_t>(pdf.size()),
                                                  {},
                                                  {}}));
    EXPECT_TRUE(received.documents[0] == pdf);

    // The named file of a seven-element call is sent in place of standard input.
    const test::TempDir dir;
    const auto file = dir / "document";
    std::ofstream(file, std::ios::binary) << "%PDF-1.4 from the file";
    run.args.push_back(file.string());
    EXPECT_EQ(run().code, Backend::OK);
    std::filesystem::remove(file);
    ASSERT_EQ(received.documents.size(), 2u);
    EXPECT_EQ(received.documents[1], "%PDF-1.4 from the file");

    // A pipe on standard input: its size is known only at its end.
    run.args.pop_back();
    run.inputFromPipe = true;
    EXPECT_EQ(run().code, Backend::OK);
    ASSERT_EQ(received.documents.size(), 3u);
    EXPECT_EQ(decoded(received.lines[2]).size, static_cast<std::int64_t>(pdf.size()));
    EXPECT_TRUE(received.documents[2] == pdf);
}

TEST(Backend, APictureGoesWithThePaperAndTurnTheJobAskedForAndAPdfWithNeither) {
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"));
    const std::string jpeg = "\xff\xd8\xff\xdb picture";
    struct Case {
        std::string document, options;
        std::optional<std::string> paper, turn;
    } cases[] = {
        // What the printing system passes: its PPD's page size beside the media asked for.
        {jpeg, "finishings=3 media=Letter number-up=1 PageSize=Letter", "Letter", std::nullopt},
        {jpeg, "landscape media=A5 PageSize=A5", "A5", "landscape"},
        {jpeg, "orientation-requested=3 PageSize=ISOB5", "B5", "portrait"},
        {jpeg, "orientation-requested=5 media=na_letter_8.5x11in", "Letter", "landscape"},
        {jpeg, "media=iso_a6_105x148mm,Tray1 orientation-requested=4", "A6", "landscape"},
        // A quoted value is one value: its words are no options of their own.
        {jpeg, "job-name='x PageSize=A5 landscape' number-up=1", std::nullopt, std::nullopt},
        {jpeg, "PageSize=Legal nolandscape", std::nullopt, std::nullopt},
        {jpeg, "", std::nullopt, std::nullopt},
        // A PDF comes laid out by the queue's filters: its header is as it always was.
        {"%PDF-1.7\n", "landscape media=Letter PageSize=Letter", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        BackendRun run;
        run.port = app.port();
        run.args = {"vantrel", "9", "alice", "photo", "2", c.options};
        run.input = c.document;
        ASSERT_EQ(run().code, Backend::OK);
        const Header header = decoded(received.lines.back());
        EXPECT_EQ(header.paper, c.paper);
        EXPECT_EQ(header.turn, c.turn);
        EXPECT_EQ(header.copies, 2);
        EXPECT_TRUE(received.documents.back() == c.document);
        if (!c.paper && !c.turn) {
            EXPECT_EQ(received.lines.back().find("\"paper\""), std::string::npos);
            EXPECT_EQ(received.lines.back().find("\"turn\""), std::string::npos);
        }
    }
}

TEST(Backend, WorksOutRouteCopiesTitleAndRepairsText) {
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"));
    struct Case {
        std::optional<std::string> uri;
        std::string copies, title, user;
        Route route;
        std::int64_t sentCopies;
        std::string sentTitle, sentUser;
    } cases[] = {
        {"VANTREL:/USB", "3", "a", "bob", Route::usb, 3, "a", "bob"},
        {"vantrel:/usb/", "+3", "a", "bob", Route::wifi, 3, "a", "bob"},
        {"socket://host/usb", "", "a", "bob", Route::wifi, 1, "a", "bob"},
        {std::nullopt, "x", "a", "bob", Route::wifi, 1, "a", "bob"},
        {"vantrel:/wifi", " 3", "(stdin)", "bob", Route::wifi, 1, "document", "bob"},
        {"vantrel:/wifi", "3 ", "   ", "bob", Route::wifi, 1, "document", "bob"},
        // 0 and -2 go unchanged; the app makes them 1.
        {"vantrel:/wifi", "0", "", "bob", Route::wifi, 1, "document", "bob"},
        {"vantrel:/wifi", "-2", "a\r\nb", "bob", Route::wifi, 1, "a  b", "bob"},
        {"vantrel:/wifi", "99999999999999999999", std::string(200, 't'), "bob", Route::wifi, 1,
         std::string(120, 't'), "bob"},
        {"vantrel:/wifi", "2", "caf\xe9",
         "b\xff"
         "ob",
         Route::wifi, 2, "caf\xef\xbf\xbd",
         "b\xef\xbf\xbd"
         "ob"},
    };
    for (const auto& c : cases) {
        BackendRun run;
        run.port = app.port();
        run.uri = c.uri;
        run.args = {"vantrel", "9", c.user, c.title, c.copies, ""};
        ASSERT_EQ(run().code, Backend::OK) << c.title;
        const Header header = decoded(received.lines.back());
        EXPECT_EQ(header.route, c.route) << c.uri.value_or("none");
        EXPECT_EQ(header.copies, c.sentCopies) << c.copies;
        EXPECT_EQ(header.title, c.sentTitle);
        EXPECT_EQ(header.user, c.sentUser);
    }
    // The raw copies value is what goes on the wire; the header reader clamps.
    BackendRun zero;
    zero.port = app.port();
    zero.args[4] = "-2";
    ASSERT_EQ(zero().code, Backend::OK);
    EXPECT_NE(received.lines.back().find("\"copies\":-2,"), std::string::npos);
}

TEST(Backend, AnswersDecideTheExitCode) {
    const std::string longId(1500, 'i');
    const std::string bigDocument = "%PDF-1.4\n" + std::string(64 << 20, 'x');
    Stall stall;
    struct Case {
        std::string answer; // after the whole document, unless a script plays the app
        std::string line;
        int code;
        ScriptedApp::Script script = nullptr;
        const std::string* document = nullptr;
    } cases[] = {
        {"OK\n", "INFO: Sent to the KEL VANTREL app ()", Backend::OK},
        {"OK 20260101-abc\n", "INFO: Sent to the KEL VANTREL app (20260101-abc)", Backend::OK},
        {"OK 7", "INFO: Sent to the KEL VANTREL app (7)", Backend::OK}, // no line feed, then closed
        {"OK " + longId + "\n", "INFO: Sent to the KEL VANTREL app (" + longId.substr(0, 1021) + ")",
         Backend::OK},
        // Three characters go, not three bytes.
        {"OK\xc3\xa9"
         "42\n",
         "INFO: Sent to the KEL VANTREL app (42)", Backend::OK},
        {"OKe\xcc\x81 7\n", "INFO: Sent to the KEL VANTREL app ( 7)", Backend::OK},
        {"ERR refused\n", "ERROR: The KEL VANTREL app refused the job: ERR refused", Backend::CANCEL},
        {"ERR not a job header\n", "ERROR: The KEL VANTREL app refused the job: ERR not a job header",
         Backend::CANCEL},
        // Control characters never reach the printing system.
        {"ERR \xff\r\n", "ERROR: The KEL VANTREL app refused the job: ERR \xef\xbf\xbd", Backend::CANCEL},
        {"ERR \x1b[2Jbad\x07 \xc2\x9bnews\x7f\n",
         "ERROR: The KEL VANTREL app refused the job: ERR [2Jbad news", Backend::CANCEL},
        {"", "ERROR: No answer from the KEL VANTREL app", Backend::RETRY},
        // The app refuses at once and closes without reading the document: the
        // send fails, yet the refusal is read and the job is not retried.
        {"", "ERROR: The KEL VANTREL app refused the job: ERR refused", Backend::CANCEL,
         [](int fd) {
             readLine(fd);
             sendText(fd, "ERR refused\n");
         },
         &bigDocument},
        // Closed half-way without a word.
        {"", "ERROR: The KEL VANTREL app closed the connection", Backend::RETRY,
         [](int fd) {
             readLine(fd);
             readExactly(fd, 1000);
             shutdown(fd, SHUT_RDWR);
         },
         &bigDocument},
        // Stops reading half-way: the limit is two minutes and a second for every 4 MiB.
        {"",
         "ERROR: The KEL VANTREL app did not answer within 136 s; the printing system tries the job again "
         "later, up to its retry limit",
         Backend::RETRY,
         [&](int fd) {
             readLine(fd);
             readExactly(fd, 1000);
             stall.hold();
         },
         &bigDocument},
        // Takes the whole document and says nothing.
        {"",
         "ERROR: The KEL VANTREL app did not answer within 120 s; the printing system tries the job again "
         "later, up to its retry limit",
         Backend::RETRY,
         [&](int fd) {
             const auto header = SpoolWire::decode(readLine(fd));
             readExactly(fd, static_cast<std::size_t>(header ? header->size : 0));
             stall.hold();
         }},
    };
    for (const auto& c : cases) {
        Received received;
        ScriptedApp app(c.script ? c.script : answering(received, c.answer));
        BackendRun run;
        run.port = app.port();
        run.stall = &stall;
        if (c.document)
            run.input = *c.document;
        const auto outcome = run();
        EXPECT_EQ(outcome.code, c.code) << c.line;
        EXPECT_EQ(outcome.err, c.line + "\n");
        stall.holding = false;
    }
}

TEST(Backend, WaitsForTheAppAsLongAsItTakes) {
    // The app is not running (its user has not logged in yet, or quit it): the job waits for it,
    // here for eleven hours, far past any retry limit of the printing system, and goes once the
    // app is there. The printer's message says what it waits for all along.
    Received received;
    ScriptedApp app(answering(received, "OK 8\n"), /*late=*/true);
    BackendRun run;
    run.port = app.port();
    run.onSleep = [&](int sleeps) {
        if (sleeps == 20000)
            app.open();
    };
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::OK);
    EXPECT_EQ(outcome.err, "STATE: +connecting-to-device\n"
                           "INFO: Waiting for the KEL VANTREL app - open it to print; the job stays in the "
                           "queue until then\n"
                           "STATE: -connecting-to-device\n"
                           "INFO: Sent to the KEL VANTREL app (8)\n");
    EXPECT_EQ(outcome.sleeps, 20000);
    EXPECT_EQ(app.connections(), 1);
    EXPECT_EQ(received.documents, std::vector<std::string>{run.input});
}

TEST(Backend, AnotherUsersProgramOnThePortEndsTheWaitNinetySecondsAfterItIsFound) {
    // Another user's program takes the port while the job waits: this job's app cannot take it
    // while that program holds the port, so after 90 s from then the job goes back to the
    // printing system, which holds it and lets the jobs behind it go on.
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"), /*late=*/true);
    const std::string where = "127.0.0.1:" + std::to_string(app.port());
    BackendRun run;
    run.port = app.port();
    run.accountOf = [](const std::string&) { return std::optional<uid_t>(geteuid() + 1000); };
    run.onSleep = [&](int sleeps) {
        if (sleeps == 1000)
            app.open();
    };
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::RETRY);
    EXPECT_EQ(outcome.err, "STATE: +connecting-to-device\n"
                           "INFO: Waiting for the KEL VANTREL app - open it to print; the job stays in the "
                           "queue until then\n"
                           "INFO: Waiting for the KEL VANTREL app - its port (" +
                               where +
                               ") is held by another user's program\n"
                               "ERROR: Another user's program holds the KEL VANTREL app's port (" +
                               where +
                               "); the printing system tries the job again later, up to its retry limit\n");
    // Attempts at 0, 2, ..., 90 s from the first that found it; the one at 92 s ends the wait.
    EXPECT_EQ(outcome.sleeps, 1000 + 46);
    EXPECT_TRUE(app.awaitConnections(47));
    EXPECT_EQ(app.connections(), 47);
    EXPECT_TRUE(received.lines.empty()) << "not one byte of the job may reach that listener";

    // Spells of another user's program shorter than the limit each, with the app unable to store
    // the document between them, 120 s in all: the wait goes on until the app takes the job.
    std::atomic<int> phase{0}; // 0, 2: another user's program; 1: the app, full; 3: the app
    ScriptedApp shared([&](int fd) {
        answering(received, phase == 1 ? std::string(SpoolWire::cannotStoreAnswer) + "\n" : "OK 4\n")(fd);
    });
    const std::string port = "127.0.0.1:" + std::to_string(shared.port());
    BackendRun spells;
    spells.port = shared.port();
    spells.appOwner = [&](const sockaddr_in&, const sockaddr_in&) {
        return SocketOwner::of(phase % 2 == 0 ? geteuid() + 1000 : geteuid());
    };
    spells.onSleep = [&](int sleeps) {
        if (sleeps % 30 == 0)
            phase = sleeps / 30;
    };
    const auto taken = spells();
    EXPECT_EQ(taken.code, Backend::OK);
    EXPECT_EQ(taken.err,
              "STATE: +connecting-to-device\n"
              "INFO: Waiting for the KEL VANTREL app - its port (" +
                  port +
                  ") is held by another user's program\n"
                  "STATE: -connecting-to-device\n"
                  "STATE: +connecting-to-device\n"
                  "INFO: Waiting for the KEL VANTREL app - it cannot store the document now (is its "
                  "disk full?); the job stays in the queue until it can\n"
                  "INFO: Waiting for the KEL VANTREL app - its port (" +
                  port +
                  ") is held by another user's program\n"
                  "STATE: -connecting-to-device\n"
                  "INFO: Sent to the KEL VANTREL app (4)\n");
    EXPECT_EQ(taken.sleeps, 90);
    EXPECT_EQ(received.documents.size(), 31u); // 30 the app could not store, then the one it took
}

TEST(Backend, SaysWhenAnotherUsersProgramHoldsThePort) {
    Received received;
    ScriptedApp app(answering(received, "OK 1\n"));
    const std::string where = "127.0.0.1:" + std::to_string(app.port());
    BackendRun run;
    run.port = app.port();
    run.accountOf = [](const std::string&) { return std::optional<uid_t>(geteuid() + 1000); };
    const auto outcome = run();
    EXPECT_EQ(outcome.code, Backend::RETRY);
    EXPECT_EQ(outcome.err, "STATE: +connecting-to-device\n"
                           "INFO: Waiting for the KEL VANTREL app - its port (" +
                               where +
                               ") is held by another user's program\n"
                               "ERROR: Another user's program holds the KEL VANTREL app's port (" +
                               where +
                               "); the printing system tries the job again later, up to its retry limit\n");
    EXPECT_TRUE(app.awaitConnections(47));
    EXPECT_EQ(app.connections(), 47);
    EXPECT_TRUE(received.lines.empty()) << "not one byte of the job may reach that listener";

    // Without the socket table nobody can tell, and nothing is sent either.
    BackendRun blind = run;
    blind.appOwner = [](const sockaddr_in&, const sockaddr_in&) {
        return SocketOwner{SocketOwner::Found::unreadable};
    };
    const auto unknown = blind();
    EXPECT_EQ(unknown.code, Backend::RETRY);
    EXPECT_EQ(unknown.err, "STATE: +connecting-to-device\n"
                           "INFO: Waiting for the KEL VANTREL app - cannot tell who holds its port (" +
                               where +
                               "): the socket table cannot be read\n"
                               "ERROR: Cannot tell who holds the KEL VANTREL app's port (" +
                               where +
                               "): the socket table cannot be read; the printing system tries the job again "
                               "later, up to its retry limit\n");
    EXPECT_TRUE(received.lines.empty());
}

TEST(Backend, WaitsWhileTheAppCannotStoreTheDocumentAsLongAsItTakes) {
    const std::string cannot = std::string(SpoolWire::cannotStoreAnswer) + "\n";
    const std::string closing = std::string(SpoolWire::closingAnswer) + "\n";
    const std::string full =
        "INFO: Waiting for the KEL VANTREL app - it cannot store the document now (is its "
        "disk full?); the job stays in the queue until it can\n";
    struct Row {
        const char* what;
        int refusals; // connections answered `refusal` before the app takes the job
        std::string refusal;
        bool fromPipe;
        std::string err;
    } rows[] = {
        {"room again after three tries", 3, cannot, false,
         "STATE: +connecting-to-device\n" + full +
             "INFO: Sent to the KEL VANTREL app (9)\n"
             "STATE: -connecting-to-device\n"},
        {"standard input, sent again from its start", 1, cannot, true,
         "STATE: +connecting-to-device\n" + full +
             "INFO: Sent to the KEL VANTREL app (9)\n"
             "STATE: -connecting-to-device\n"},
        {"the app was closing", 1, closing, false,
         "STATE: +connecting-to-device\n"
         "INFO: Waiting for the KEL VANTREL app - open it to print; the job stays in the queue until then\n"
         "STATE: -connecting-to-device\n"
         "INFO: Sent to the KEL VANTREL app (9)\n"},
        // Tries every 2 s for over three minutes, twice as long as the backend once waited: the
        // job stays with the backend, whatever the printing system's retry limit.
        {"room again after a hundred tries", 100, cannot, false,
         "STATE: +connecting-to-device\n" + full +
             "INFO: Sent to the KEL VANTREL app (9)\n"
             "STATE: -connecting-to-device\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Received received;
        std::atomic<int> served{0};
        ScriptedApp app(
            [&](int fd) { answering(received, served++ < row.refusals ? row.refusal : "OK 9\n")(fd); });
        BackendRun run;
        run.port = app.port();
        run.inputFromPipe = row.fromPipe;
        const auto outcome = run();
        EXPECT_EQ(outcome.code, Backend::OK);
        EXPECT_EQ(outcome.err, row.err);
        EXPECT_EQ(app.connections(), row.refusals + 1);
        EXPECT_EQ(outcome.sleeps, row.refusals);
        std::lock_guard hold(received.lock);
        ASSERT_EQ(received.documents.size(), static_cast<std::size_t>(row.refusals + 1));
        for (const auto& document : received.documents)
            EXPECT_EQ(document, run.input) << "each try sends the whole document";
    }
}
