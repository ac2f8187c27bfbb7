// The spool server against a scripted backend on loopback.
#include "Base/Log.h"
#include "Driver/SpoolServer.h"
#include "Jobs/JobStore.h"
#include "RealTimeWait.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Support/FileSizeLimit.h"
#include "Support/MainActorThread.h"
#include "Support/TempDir.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using namespace std::chrono_literals;
using SpoolWire::Header;
using SpoolWire::Route;
namespace fs = std::filesystem;

namespace {

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Plays the backend: one connection, scripted by the test.
class Client {
public:
    // Connects at once unless `later`: then connect() does, with the socket made now.
    explicit Client(std::uint16_t port, const char* ip = "127.0.0.1", bool later = false)
        : address_(address(ip, port)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (!later)
            connect();
    }
    bool connect() {
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
        return connected_;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }

    // True when every byte went out.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void endSending() { shutdown(fd_, SHUT_WR); }
    void closeNow() {
        close(fd_);
        fd_ = -1;
    }
    // Everything up to the end of the connection; nothing when it closed silently.
    std::optional<std::string> answer() {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        if (text.empty())
            return std::nullopt;
        return text;
    }

private:
    sockaddr_in address_;
    int fd_ = -1;
    bool connected_ = false;
};

std::string headerLine(std::int64_t size, Route route = Route::wifi, std::string title = "Report") {
    return SpoolWire::encode(Header{route, std::move(title), "alice", 2, "41", size, {}, {}});
}

std::string documentOf(std::size_t size) {
    std::string doc = "%PDF-1.4\n";
    while (doc.size() < size)
        doc += static_cast<char>('a' + doc.size() % 26);
    doc.resize(size);
    return doc;
}

// Whether `text` matches `pattern`, where '#' stands for a decimal digit, 'X'
// for an upper-case and 'x' for a lower-case hexadecimal digit.
bool shaped(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = pattern[i] == '#'   ? (c >= '0' && c <= '9')
                        : pattern[i] == 'X' ? ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
                        : pattern[i] == 'x' ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                                            : c == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

using vantrel::test::eventually;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An intake that holds each job until the test lets it go.
class HeldIntake {
public:
    // The intake's answer: waits (on the server's thread) until `letGo`, then gives `id`.
    std::optional<std::string> hold(std::string id) {
        std::unique_lock lock(gate_);
        ++held_;
        moved_.notify_all();
        moved_.wait(lock, [&] { return released_; });
        return id;
    }
    // True once a job is in the intake; false after 10 s without one.
    bool waitForAJob() {
        std::unique_lock lock(gate_);
        return moved_.wait_for(lock, 10s, [&] { return held_ > 0; });
    }
    void letGo() {
        {
            std::lock_guard lock(gate_);
            released_ = true;
        }
        moved_.notify_all();
    }

private:
    std::mutex gate_;
    std::condition_variable moved_;
    int held_ = 0;
    bool released_ = false;
};

class SpoolServerTest : public ::testing::Test {
protected:
    test::MainActorThread mainActor;
    test::TempDir folder;
    fs::path root = folder.path();
    fs::path incoming = root / "home" / "incoming";
    std::mutex lock;
    std::vector<std::pair<char, std::string>> logs;
    std::vector<std::pair<Header, std::string>> taken; // header, document content
    std::function<std::optional<std::string>(const Header&, const fs::path&)> decide;
    std::function<void(const std::string&)> onLog; // on the logging thread, as the line is written

    void SetUp() override {
        Log::setSink([this](char level, const std::string& message) {
            if (onLog)
                onLog(message);
            std::lock_guard hold(lock);
            logs.emplace_back(level, message);
        });
    }
    void TearDown() override { Log::setSink({}); }

    SpoolServer::Options options() {
        SpoolServer::Options o;
        o.port = 0;
        o.trustedUsers = {geteuid()};
        o.receiveTimeout = 5s;
        return o;
    }

    SpoolServer::Take recordingTake() {
        return [this](const Header& header, const fs::path& file) -> std::optional<std::string> {
            EXPECT_TRUE(MainActor::isCurrent()) << "the intake runs on the main actor";
            {
                std::lock_guard hold(lock);
                taken.emplace_back(header, contentOf(file));
            }
            if (decide)
                return decide(header, file);
            return "job-" + std::to_string(taken.size());
        };
    }

    std::vector<std::string> logLines(char level) {
        std::lock_guard hold(lock);
        std::vector<std::string> out;
        for (const auto& [l, m] : logs) {
            if (l == level)
                out.push_back(m);
        }
        return out;
    }
    std::size_t incomingCount() {
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(incoming); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

} // namespace

TEST_F(SpoolServerTest, StoresTheDocumentPrivatelyAndAnswersWithTheJobId) {
    fs::path seen;
    decide = [&](const Header&, const fs::path& file) -> std::optional<std::string> {
        seen = file;
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        return "20260101000000000-abcdef";
    };
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    EXPECT_EQ(logLines('I'),
              std::vector<std::string>{"spool: listening on 127.0.0.1:" + std::to_string(server.port())});

    struct stat info {};
    ASSERT_EQ(stat(incoming.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const std::string doc = documentOf(1000);
    Client client(server.port());
    ASSERT_TRUE(client.send(headerLine(1000, Route::usb) + doc));
    EXPECT_EQ(client.answer(), "OK 20260101000000000-abcdef\n");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, (Header{Route::usb, "Report", "alice", 2, "41", 1000, {}, {}}));
    EXPECT_TRUE(taken[0].second == doc);
    EXPECT_TRUE(
        shaped(seen.filename().string(), "usb-#############-XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX.pdf"))
        << seen;
    EXPECT_EQ(seen.parent_path(), incoming);
    // The take function now owns the file; the server leaves it alone.
    EXPECT_TRUE(fs::exists(seen));
}

TEST_F(SpoolServerTest, HeaderLimitsAndStrangers) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());

    // 8192 bytes and the line feed: decoded as usual.
    std::string exact = headerLine(5, Route::wifi, "");
    exact.insert(exact.size() - 2, std::string(8193 - exact.size(), ' '));
    ASSERT_EQ(exact.size(), 8193u);
    Client fits(server.port());
    fits.send(exact + "%PDF-");
    EXPECT_EQ(fits.answer(), "OK job-1\n");

    Client tooLong(server.port());
    tooLong.send(std::string(9000, '{'));
    EXPECT_EQ(tooLong.answer(), "ERR header too long\n");

    Client hello(server.port());
    hello.send("hello\n");
    EXPECT_EQ(hello.answer(), "ERR not a job header\n");
    EXPECT_EQ(logLines('W'), std::vector<std::string>{"spool: refused a connection that is not a job"});

    Client silent(server.port());
    silent.send("{\"v\":1");
    silent.endSending();
    EXPECT_EQ(silent.answer(), std::nullopt);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(incomingCount(), 1u); // only the file the recording take kept
}

TEST_F(SpoolServerTest, ADocumentCutShortLeavesNothing) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    Client client(server.port());
    client.send(headerLine(5000) + documentOf(3000));
    client.endSending();
    EXPECT_EQ(client.answer(), std::nullopt);
    server.stop();
    EXPECT_EQ(incomingCount(), 0u);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(logLines('W'),
              std::vector<std::string>{"spool: the backend stopped half-way (3000 of 5000 B)"});
}

TEST_F(SpoolServerTest, ARefusedOrUnstoredJobLosesItsFile) {
    using Decide = std::function<std::optional<std::string>(const Header&, const fs::path&)>;
    struct Row {
        const char* name;
        Decide decide;
        std::string answer;
        std::vector<std::string> errors; // logged here
    } rows[] = {
        {"refused",
         [](const Header&, const fs::path&) { return std::optional<std::string>(); },
         "ERR refused\n",
         {}},
        // Not stored is no refusal: the backend ends so that the printing system keeps the job.
        {"not stored",
         [](const Header&, const fs::path&) -> std::optional<std::string> {
             throw StoreError("cannot copy: disk full");
         },
         "ERR cannot store the document\n",
         {}},
        {"intake failed",
         [](const Header&, const fs::path&) -> std::optional<std::string> {
             throw std::runtime_error("boom");
         },
         "ERR cannot store the document\n",
         {"spool: the job intake failed: boom"}},
    };
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        decide = row.decide;
        Client client(server.port());
        client.send(headerLine(10) + documentOf(10));
        EXPECT_EQ(client.answer(), row.answer);
        EXPECT_EQ(incomingCount(), 0u);
        EXPECT_EQ(logLines('E'), row.errors);
        std::lock_guard hold(lock);
        logs.clear();
    }
    EXPECT_EQ(taken.size(), 3u);
}

TEST_F(SpoolServerTest, ADocumentThatIsNeitherAPdfNorAPictureIsRefusedBeforeTheIntake) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    // Text from a queue that converts nothing; then a PDF whose header lies past the first
    // 1024 bytes, where no reader looks for it.
    for (const std::string& doc : {std::string("Notes for the meeting\n") + std::string(300000, 'j'),
                                   std::string(1020, ' ') + "%PDF-1.4\n"}) {
        Client client(server.port());
        client.send(headerLine(static_cast<std::int64_t>(doc.size())) + doc);
        EXPECT_EQ(client.answer(),
                  "ERR the file cannot be printed - it is not a document the printer can take\n");
    }
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(incomingCount(), 0u);
    EXPECT_EQ(logLines('W'),
              std::vector<std::string>(2, "spool: refused CUPS job 41 - the file cannot be "
                                          "printed - it is not a document the printer can take"));
}

TEST_F(SpoolServerTest, APictureIsTakenUnderTheNameOfItsContent) {
    std::vector<std::string> endings;
    decide = [&](const Header&, const fs::path& file) -> std::optional<std::string> {
        endings.push_back(file.extension().string());
        return "job";
    };
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    using namespace std::string_literals;
    for (const std::string& doc : {"\xff\xd8\xff\xdb\x00\x43 a JPEG without a JFIF header"s,
                                   "\0\0\0\x1c"
                                   "ftypheic a HEIC picture"s,
                                   "%PDF-1.4\n"s}) {
        Client client(server.port());
        client.send(headerLine(static_cast<std::int64_t>(doc.size())) + doc);
        EXPECT_EQ(client.answer(), "OK job\n");
    }
    EXPECT_EQ(endings, (std::vector<std::string>{".jpg", ".heic", ".pdf"}));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].second, "\0\0\0\x1c"
                               "ftypheic a HEIC picture"s);
}

TEST_F(SpoolServerTest, EarlyRefusalsReadPastTheDocumentFirst) {
    // The backend must be able to send its whole document and then hear the
    // refusal; a refusal sent while it is still sending would be lost. The bytes
    // are ready before connecting: the server's receive limit runs from then on.
    const std::string big = documentOf(16 << 20);
    const std::string future =
        "{\"v\":2,\"route\":\"wifi\",\"size\":" + std::to_string(big.size()) + "}\n" + big;
    const std::string job = headerLine(static_cast<std::int64_t>(big.size())) + big;
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    Client newer(server.port());
    EXPECT_TRUE(newer.send(future));
    EXPECT_EQ(newer.answer(), "ERR not a job header\n");

    // A folder where nothing can be stored.
    std::ofstream(root / "file");
    SpoolServer blocked(root / "file" / "incoming", recordingTake(), options());
    ASSERT_TRUE(blocked.start());
    Client client(blocked.port());
    EXPECT_TRUE(client.send(job));
    EXPECT_EQ(client.answer(), "ERR cannot store the document\n");
    EXPECT_TRUE(taken.empty());
}

TEST_F(SpoolServerTest, AFailedWriteIsNeverAnsweredOk) {
    // Files may not grow past 4 KiB while this runs: the disk is "full".
    test::FileSizeLimit full(4096);

    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    const std::string doc = documentOf(300000);
    Client client(server.port());
    EXPECT_TRUE(client.send(headerLine(static_cast<std::int64_t>(doc.size())) + doc));
    const auto answer = client.answer();
    full.lift();
    EXPECT_EQ(answer, "ERR cannot store the document\n");
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(incomingCount(), 0u);
}

TEST_F(SpoolServerTest, ServesOnlyThePrintingSystemsUsers) {
    using Owner = std::function<SocketOwner(const sockaddr_in&, const sockaddr_in&)>;
    struct Case {
        Owner owner;
        std::string warning;
    } cases[] = {
        {SpoolServer::clientEndOwner, "spool: refused a connection from user " + std::to_string(geteuid()) +
                                          " - only the printing system hands over jobs"},
        {[](const sockaddr_in&, const sockaddr_in&) { return SocketOwner{SocketOwner::Found::unreadable}; },
         "spool: refused a connection - the socket table cannot be read, so its user is unknown"},
    };
    for (const auto& c : cases) {
        auto o = options();
        o.trustedUsers = {geteuid() + 4242};
        o.peerOwner = c.owner;
        SpoolServer server(incoming, recordingTake(), o);
        ASSERT_TRUE(server.start());
        Client client(server.port());
        client.send(headerLine(10) + documentOf(10));
        EXPECT_EQ(client.answer(), std::nullopt);
        server.stop();
        EXPECT_TRUE(taken.empty());
        EXPECT_EQ(logLines('W').back(), c.warning);
    }
    EXPECT_EQ(SpoolServer::printingSystemUsers().front(), 0u);
}

TEST_F(SpoolServerTest, ACapsTheConnectionsAndTrustsNoClientThatLetGo) {
    // One connection at a time. While the first is in the intake, a second
    // client sends a whole job and closes its socket at once: by the time the
    // server accepts it, nobody owns that end, and it is refused.
    HeldIntake intake;
    decide = [&](const Header&, const fs::path&) { return intake.hold("first"); };
    auto o = options();
    o.maxConnections = 1;
    SpoolServer server(incoming, recordingTake(), o);
    ASSERT_TRUE(server.start());

    Client first(server.port());
    first.send(headerLine(5) + documentOf(5));
    ASSERT_TRUE(intake.waitForAJob());

    Client second(server.port());
    ASSERT_TRUE(second.connected());
    second.send(headerLine(5) + documentOf(5));
    second.closeNow();

    intake.letGo();
    EXPECT_EQ(first.answer(), "OK first\n");
    for (int i = 0; i < 5000 && logLines('W').empty(); ++i)
        std::this_thread::sleep_for(1ms);
    server.stop();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(logLines('W'),
              std::vector<std::string>{
                  "spool: refused a connection from an unknown user - only the printing system "
                  "hands over jobs"});
}

TEST_F(SpoolServerTest, OutOfDescriptorsItRestsAndGoesOnAccepting) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride useClock(clock);
    auto o = options();
    o.peerOwner = [](const sockaddr_in&, const sockaddr_in&) { return SocketOwner::of(geteuid()); };
    SpoolServer server(incoming, recordingTake(), o);
    ASSERT_TRUE(server.start());
    // One job first: every thread is running and idle.
    Client first(server.port());
    first.send(headerLine(5) + "%PDF-");
    ASSERT_EQ(first.answer(), "OK job-1\n");

    // No descriptor is left: the next one would be `lowest`, and the process
    // may hold none that high. The accept() that waits now has its descriptor
    // already, so `a` gets in; the next accept() fails. The limit comes back
    // as the server says so.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    std::atomic<bool> restored{false};
    onLog = [&](const std::string& line) {
        if (line.starts_with("spool: cannot accept")) {
            setrlimit(RLIMIT_NOFILE, &saved);
            restored = true;
        }
    };
    Client a(server.port(), "127.0.0.1", /*later=*/true);
    // The sanitizers' type checks need descriptors when their small cache
    // misses: refresh the entries of the log's path and wait without a call
    // they would check.
    Log::info("test: no descriptors from here");
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool connected = a.connect();
    for (int i = 0; i < 10000 && !restored; ++i)
        usleep(1000);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(restored && clock->awaitWaiters(1))
        << "the accept thread ended: " << ::testing::PrintToString(logs);
    EXPECT_EQ(logLines('W'), std::vector<std::string>{"spool: cannot accept a connection now (errno 24) - "
                                                      "trying again in 500 ms"});

    // After the rest, connections are accepted as before.
    clock->advance(500);
    Client b(server.port());
    b.send(headerLine(5) + "%PDF-");
    EXPECT_EQ(b.answer(), "OK job-2\n");
    a.send(headerLine(5) + "%PDF-");
    EXPECT_EQ(a.answer(), "OK job-3\n");
    EXPECT_EQ(logLines('E'), std::vector<std::string>{});
}

TEST_F(SpoolServerTest, ListensFirstAndServesOnceStarted) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(server.listen());
    Client early(server.port());
    ASSERT_TRUE(early.connected()) << "the connection waits to be accepted";
    early.send(headerLine(10) + documentOf(10));
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(logLines('I').empty());
    ASSERT_TRUE(server.start());
    EXPECT_EQ(early.answer(), "OK job-1\n");
    EXPECT_TRUE(server.start());
    EXPECT_EQ(logLines('I').size(), 1u);
}

TEST_F(SpoolServerTest, ServesAgainAfterAStop) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    server.stop();
    ASSERT_TRUE(server.start());
    Client client(server.port());
    client.send(headerLine(5) + "%PDF-");
    EXPECT_EQ(client.answer(), "OK job-1\n");
    server.stop();
    EXPECT_FALSE(Client(server.port()).connected());
}

TEST_F(SpoolServerTest, TwoBackendsAtOnceAreBothServed) {
    std::vector<fs::path> files;
    decide = [&](const Header&, const fs::path& file) -> std::optional<std::string> {
        files.push_back(file);
        return file.filename().string();
    };
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    // The first backend is still sending while the second is served from start to end.
    Client a(server.port()), b(server.port());
    a.send(headerLine(10, Route::usb) + "%PDF-A");
    b.send(headerLine(6, Route::usb) + "%PDF-B");
    const auto answerB = b.answer();
    a.send("aaaa");
    const auto answerA = a.answer();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    EXPECT_EQ(answerB, "OK " + files[0].filename().string() + "\n");
    EXPECT_EQ(answerA, "OK " + files[1].filename().string() + "\n");
    EXPECT_EQ(taken[0].second, "%PDF-B");
    EXPECT_EQ(taken[1].second, "%PDF-Aaaaa");
}

TEST_F(SpoolServerTest, ListensOnlyOnLoopbackAndOnlyOnce) {
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(Client(server.port(), "127.0.0.2").connected());

    auto o = options();
    o.port = server.port();
    SpoolServer second(root / "other", recordingTake(), o);
    EXPECT_FALSE(second.listen());
    EXPECT_EQ(logLines('E'),
              std::vector<std::string>{"spool: cannot listen on 127.0.0.1:" + std::to_string(server.port()) +
                                       " (errno 98) - is another copy of the app running?"});
}

TEST_F(SpoolServerTest, AStopAnswersEveryConnectionBeforeItCloses) {
    // The intake of the first job is under way when the stop comes; it holds on until the
    // test lets it go, after the stop has begun.
    HeldIntake intake;
    decide = [&](const Header&, const fs::path&) { return intake.hold("job-1"); };
    auto clock = std::make_shared<ManualClock>();
    ClockOverride useClock(clock);
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    Client stored(server.port());
    stored.send(headerLine(5) + "%PDF-");
    ASSERT_TRUE(intake.waitForAJob());
    Client stalled(server.port());
    stalled.send("{\"v\":1,");
    Client halfway(server.port());
    halfway.send(headerLine(100) + "%PDF-abc");
    ASSERT_TRUE(eventually([&] { return incomingCount() == 2; })); // both are being read

    std::thread stopper([&] { server.stop(); });
    // New connections are refused as soon as the stop begins, while it still waits for the intake.
    ASSERT_TRUE(eventually([&] { return !Client(server.port()).connected(); }));
    // The cut-off ones hear at once that they are to come again; the stored job is answered OK.
    EXPECT_EQ(stalled.answer(), std::string(SpoolWire::closingAnswer) + "\n");
    EXPECT_EQ(halfway.answer(), std::string(SpoolWire::closingAnswer) + "\n");
    intake.letGo();
    EXPECT_EQ(stored.answer(), "OK job-1\n");
    stopper.join();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(incomingCount(), 1u); // the stored job's document, which the intake now owns
    EXPECT_TRUE(logLines('W').empty() || logLines('W').front().find("broken off") == std::string::npos);
}

TEST_F(SpoolServerTest, AStopWaitsForAnAnswerOnlyUpToItsLimit) {
    HeldIntake intake;
    decide = [&](const Header&, const fs::path&) { return intake.hold("job-1"); };
    auto clock = std::make_shared<ManualClock>();
    ClockOverride useClock(clock);
    SpoolServer server(incoming, recordingTake(), options());
    ASSERT_TRUE(server.start());
    Client client(server.port());
    client.send(headerLine(5) + "%PDF-");
    ASSERT_TRUE(intake.waitForAJob());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server.stop();
        stopped = true;
    });
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(options().stopLimit.count());
    // Past the limit the connection is broken off; the stop still waits for the intake's thread.
    EXPECT_EQ(client.answer(), std::nullopt);
    EXPECT_FALSE(stopped);
    intake.letGo();
    stopper.join();
    EXPECT_EQ(logLines('W'), std::vector<std::string>{"spool: a hand-over was not answered within 10000 ms "
                                                      "of the stop - broken off"});
}

// Another program holds the port: the server says so (its log and `portHeld`), tries again every
// 5 s of the clock, and takes jobs as soon as the port is free.
TEST_F(SpoolServerTest, APortHeldElsewhereIsTriedAgainUntilItIsFree) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride useClock(clock);
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = address("127.0.0.1", 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof any;
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
    const std::uint16_t port = ntohs(any.sin_port);

    std::vector<bool> held;
    auto o = options();
    o.port = port;
    o.portHeld = [&](bool h) {
        std::lock_guard hold(lock);
        held.push_back(h);
    };
    const auto heldSoFar = [&] {
        std::lock_guard hold(lock);
        return held;
    };
    SpoolServer server(incoming, recordingTake(), o);
    EXPECT_FALSE(server.start());
    ASSERT_TRUE(clock->awaitWaiters(1)) << "the server gave up";
    EXPECT_EQ(heldSoFar(), std::vector<bool>{true});
    EXPECT_EQ(logLines('W'),
              std::vector<std::string>{
                  "spool: another program holds the print port 127.0.0.1:" + std::to_string(port) +
                  " - the print queue's jobs go to it; trying again every 5 s"});
    EXPECT_FALSE(server.start()) << "one server, still waiting";
    clock->advance(5000); // a try while it is still held

    close(holder);
    for (int i = 0; i < 1000 && heldSoFar().size() < 2; ++i) {
        clock->advance(5000);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(heldSoFar(), (std::vector<bool>{true, false}));
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(logLines('I').back(),
              "spool: the print port is free - listening on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(logLines('W').size(), 1u);
    Client client(port);
    client.send(headerLine(5) + "%PDF-");
    EXPECT_EQ(client.answer(), "OK job-1\n");
}

TEST_F(SpoolServerTest, AStopEndsTheWaitForAHeldPort) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride useClock(clock);
    SpoolServer first(root / "first", recordingTake(), options());
    ASSERT_TRUE(first.start());
    auto o = options();
    o.port = first.port();
    SpoolServer second(incoming, recordingTake(), o);
    EXPECT_FALSE(second.start());
    ASSERT_TRUE(clock->awaitWaiters(1));
    second.stop();
    EXPECT_EQ(clock->waiters(), 0u);
    // Without retries, start() only says the port is held.
    o.retryEvery = 0ms;
    SpoolServer third(root / "third", recordingTake(), o);
    EXPECT_FALSE(third.start());
    EXPECT_EQ(clock->waiters(), 0u);
}
