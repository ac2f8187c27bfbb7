// The backend as CUPS runs it: a private cupsd (its own configuration, port
// and folders) starts the real program for raw queues on vantrel:/usb, and the
// app's spool server takes the jobs on the real spool port. Each test that uses
// the spool port runs in a network namespace of its own where it may.
#include "Base/Log.h"
#include "Driver/SpoolServer.h"
#include "Driver/TestPdf.h"
#include "PrivateCups.h"
#include "SpoolWire/LoopbackAddress.h"
#include "Support/MainActorThread.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "vantrel-backend/Backend.h"

#include <atomic>
#include <condition_variable>
#include <cups/cups.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using namespace std::chrono_literals;
using SpoolWire::Header;
using SpoolWire::Route;
using test::eventually;
using test::PrivateCups;
namespace fs = std::filesystem;

namespace {

using vantrel::test::userName;

std::string sha256Of(const fs::path& file) {
    const auto result = test::runProgram({"sha256sum", file.string()});
    return result.out.substr(0, result.out.find(' '));
}

// A PDF with a binary stream, so that every byte value must survive the trip.
std::string samplePdf() {
    std::mt19937 rng(99);
    std::string stream(200000, '\0');
    for (auto& c : stream)
        c = static_cast<char>(rng());
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Length " + std::to_string(stream.size()) +
                      " >>\nstream\n" + stream + "\nendstream\nendobj\ntrailer\n<< >>\n%%EOF\n";
    return pdf;
}

// The app's side: the spool server on the real port, with a take function
// that keeps what arrived.
class AppSide {
public:
    explicit AppSide(const fs::path& home, bool accept = true)
        : home_(home), accept_(accept),
          server_(home / "incoming", [this](const Header& h, const fs::path& f) { return take(h, f); }) {}

    bool start() { return server_.start(); }

    bool waitForJob() {
        std::unique_lock hold(lock_);
        return arrived_.wait_for(hold, 60s, [&] { return !headers_.empty(); });
    }
    Header header() {
        std::lock_guard hold(lock_);
        return headers_.front();
    }
    fs::path received() const { return home_ / "received.pdf"; }
    std::size_t jobs() {
        std::lock_guard hold(lock_);
        return headers_.size();
    }

private:
    std::optional<std::string> take(const Header& header, const fs::path& file) {
        fs::copy_file(file, received(), fs::copy_options::overwrite_existing);
        {
            std::lock_guard hold(lock_);
            headers_.push_back(header);
        }
        arrived_.notify_all();
        if (!accept_)
            return std::nullopt;
        return "20260101000000000-c0ffee";
    }

    fs::path home_;
    bool accept_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Header> headers_;
    SpoolServer server_;
};

class PrivateCupsd : public ::testing::Test {
protected:
    std::optional<test::MainActorThread> mainActor;
    PrivateCups cups;
    test::TempDir home;
    std::mutex lock;
    std::vector<std::string> warnings;

    // Sets the private cupsd up before it starts.
    virtual void configure() {}

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a private cupsd that runs backends as lp needs root";
        // Without a network of its own (no CAP_SYS_ADMIN) it shares the machine's
        // loopback; the tests of one run still take turns on the spool port.
        test::enterPrivateNetwork();
        configure();
        mainActor.emplace();
        Log::setSink([this](char level, const std::string& message) {
            std::lock_guard hold(lock);
            if (level != 'I')
                warnings.push_back(message);
        });
        ASSERT_TRUE(cups.start()) << cups.errorLog();
        cups.addQueue("VantrelUsb", "vantrel:/usb");
        std::ofstream(cups.file("doc.pdf"), std::ios::binary) << samplePdf();
    }
    void TearDown() override { Log::setSink({}); }

    static constexpr const char* waitingForTheApp =
        "Waiting for the KEL VANTREL app - open it to print; the job stays in the queue until then";
};

// The printing system holds a job whose backend asks to be sent again for 1 s and aborts it at
// the second such try (its own are 300 s and 5), and the backend's waits take no time: what the
// queue does with a job left to the retries shows in seconds.
class ShortRetries : public PrivateCupsd {
protected:
    void configure() override {
        cups.retryJobs(1, 1);
        cups.skipBackendSleeps(VANTREL_SKIPPED_SLEEPS);
    }
};

// The process id of the backend the printing system started for `job`, from its log; 0 before.
pid_t backendOf(const PrivateCups& cups, int job) {
    const auto started = cups.jobLog(job, "Started backend ");
    if (started.empty())
        return 0;
    const auto pid = started.back().rfind("(PID ");
    return pid == std::string::npos ? 0 : std::atoi(started.back().c_str() + pid + 5);
}

// A listener run by nobody on `port` (0: any free port) that counts every
// byte it receives, in a child process of its own.
class NobodysListener {
public:
    explicit NobodysListener(std::uint16_t port) {
        int report[2], stop[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(stop[1]);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto a = loopbackAddress(port);
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            listen(fd, 8);
            socklen_t length = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
            const std::uint16_t bound = ntohs(a.sin_port);
            (void)!write(report[1], &bound, sizeof bound);
            long total = 0;
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
                poll(fds, 2, -1);
                if (fds[1].revents)
                    break;
                const int c = accept(fd, nullptr, nullptr);
                char buffer[4096];
                for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;)
                    total += n;
                close(c);
            }
            (void)!write(report[1], &total, sizeof total);
            _exit(0);
        }
        close(report[1]);
        close(stop[0]);
        report_ = report[0];
        stop_ = stop[1];
        if (read(report_, &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_))
            port_ = 0;
    }
    ~NobodysListener() { stop(); }

    std::uint16_t port() const { return port_; }

    // Ends the listener; gives how many bytes reached it, or -1.
    long stop() {
        if (child_ <= 0)
            return -1;
        close(stop_);
        long total = -1;
        if (read(report_, &total, sizeof total) != static_cast<ssize_t>(sizeof total))
            total = -1;
        waitpid(child_, nullptr, 0);
        close(report_);
        child_ = -1;
        return total;
    }

private:
    pid_t child_ = -1;
    int report_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
};

// The app's end on the real spool port: takes each job, counts its document
// bytes through a small buffer and answers "OK 1".
class CountingApp {
public:
    CountingApp() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const auto a = loopbackAddress(SpoolWire::port);
        listening_ = bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
        thread_ = std::thread([this] {
            for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
                std::string line;
                char ch;
                while (recv(c, &ch, 1, 0) == 1 && ch != '\n')
                    line += ch;
                const auto header = SpoolWire::decode(line);
                std::int64_t left = header ? header->size : 0;
                std::vector<char> buffer(1 << 16);
                for (ssize_t n; left > 0 && (n = recv(c, buffer.data(), buffer.size(), 0)) > 0; left -= n)
                    received_ += n;
                send(c, "OK 1\n", 5, MSG_NOSIGNAL);
            }
        });
    }
    ~CountingApp() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    bool listening() const { return listening_; }
    std::int64_t received() const { return received_; }

private:
    int fd_;
    bool listening_ = false;
    std::atomic<std::int64_t> received_{0};
    std::thread thread_;
};

struct MeasuredRun {
    int status = -1;
    long peakKb = 0; // the most memory the program held
};

// Runs the backend program on `in`; never blocks on anything the child inherits.
MeasuredRun runMeasured(const std::vector<std::string>& args, int in) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char uri[] = "DEVICE_URI=vantrel:/usb";
    char* envp[] = {uri, nullptr};
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in, 0);
        dup2(devNull, 2);
        execve(VANTREL_BACKEND_PROGRAM, argv.data(), envp);
        _exit(127);
    }
    close(devNull);
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKb = usage.ru_maxrss;
    }
    return run;
}

} // namespace

TEST_F(PrivateCupsd, ListsTheBackendsTwoDevices) {
    const auto result = cups.tool({"lpinfo", "-v"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("direct vantrel:/wifi\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("direct vantrel:/usb\n"), std::string::npos) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
}

TEST_F(PrivateCupsd, HandsAPdfToTheAppWithTheHeaderCupsGave) {
    AppSide app(home.path());
    ASSERT_TRUE(app.start());
    const int job = cups.print("VantrelUsb", cups.file("doc.pdf"), "Quarterly report", 2);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(app.waitForJob()) << cups.errorLog();

    const auto size = static_cast<std::int64_t>(fs::file_size(cups.file("doc.pdf")));
    EXPECT_EQ(app.header(),
              (Header{Route::usb, "Quarterly report", userName(), 2, std::to_string(job), size, {}, {}}));
    EXPECT_EQ(sha256Of(app.received()), sha256Of(cups.file("doc.pdf")));
    EXPECT_EQ(sha256Of(app.received()).size(), 64u);

    EXPECT_TRUE(eventually([&] { return cups.jobState(job) == IPP_JSTATE_COMPLETED; })) << cups.errorLog();
    EXPECT_NE(cups.errorLog().find("Sent to the KEL VANTREL app (20260101000000000-c0ffee)"),
              std::string::npos);
    // The backend ran as the printing system's user, which the server trusts.
    std::lock_guard hold(lock);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(PrivateCupsd, ShowsTheWaitingMessageUntilTheAppStarts) {
    const int job = cups.print("VantrelUsb", cups.file("doc.pdf"), "Waiting", 1);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(eventually([&] {
        const auto state = cups.printer("VantrelUsb");
        return state.message == waitingForTheApp && state.has("connecting-to-device");
    })) << cups.errorLog();

    AppSide app(home.path());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForJob()) << cups.errorLog();
    EXPECT_EQ(app.header().cupsJob, std::to_string(job));
    EXPECT_TRUE(eventually([&] { return cups.jobState(job) == IPP_JSTATE_COMPLETED; })) << cups.errorLog();
    EXPECT_FALSE(cups.printer("VantrelUsb").has("connecting-to-device"));
}

TEST_F(ShortRetries, AJobWaitsForTheAppPastThePrintingSystemsRetryLimitAndPrintsOnce) {
    const int job = cups.print("VantrelUsb", cups.file("doc.pdf"), "Before the app", 1);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(eventually([&] { return backendOf(cups, job) != 0; })) << cups.errorLog();
    // A job printed after it whose backend asks to be sent again is aborted at the retry limit:
    // by then a job left to the printing system's retries would have been aborted too.
    cups.addRetryingQueue("Away");
    const int away = cups.print("Away", cups.file("doc.pdf"), "Away", 1);
    ASSERT_GT(away, 0);
    ASSERT_TRUE(eventually([&] { return cups.jobState(away) == IPP_JSTATE_ABORTED; })) << cups.errorLog();
    EXPECT_EQ(cups.jobState(job), IPP_JSTATE_PROCESSING);
    EXPECT_EQ(cups.jobAttribute(job, "job-printer-state-message"), waitingForTheApp);
    EXPECT_EQ(cups.printer("VantrelUsb").message, waitingForTheApp);

    // The app starts: the job goes, once.
    AppSide app(home.path());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForJob()) << cups.errorLog();
    EXPECT_TRUE(eventually([&] { return cups.jobState(job) == IPP_JSTATE_COMPLETED; })) << cups.errorLog();
    EXPECT_EQ(app.jobs(), 1u);
    EXPECT_EQ(app.header().cupsJob, std::to_string(job));
    EXPECT_EQ(sha256Of(app.received()), sha256Of(cups.file("doc.pdf")));
    // One run of the backend waited all along, far past its own 90 s on its clock.
    EXPECT_EQ(cups.jobLog(job, "Started backend ").size(), 1u) << cups.errorLog();
    EXPECT_TRUE(eventually([&] { return cups.skippedSleepMs(job) >= 0; }));
    EXPECT_GT(cups.skippedSleepMs(job), 90000);
    EXPECT_FALSE(cups.printer("VantrelUsb").has("connecting-to-device"));
}

TEST_F(PrivateCupsd, ACancelEndsTheBackendWaitingForTheAppAtOnce) {
    const int job = cups.print("VantrelUsb", cups.file("doc.pdf"), "Never mind", 1);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(eventually([&] { return cups.printer("VantrelUsb").message == waitingForTheApp; }))
        << cups.errorLog();
    const pid_t backend = backendOf(cups, job);
    ASSERT_GT(backend, 0) << cups.errorLog();
    ASSERT_EQ(::kill(backend, 0), 0);

    const auto result = cups.tool({"cancel", std::to_string(job)});
    ASSERT_EQ(result.status, 0) << result.err;
    // Gone, and reaped by the printing system, within seconds: the wait itself has no end.
    EXPECT_TRUE(eventually([&] { return ::kill(backend, 0) != 0; }, std::chrono::seconds(5)))
        << cups.errorLog();
    EXPECT_EQ(cups.jobState(job), IPP_JSTATE_CANCELED);
    EXPECT_TRUE(eventually([&] { return cups.printer("VantrelUsb").state == IPP_PSTATE_IDLE; }));
}

TEST_F(PrivateCupsd, ARefusalCancelsOnlyThatJob) {
    // Under the printing system's default error policy (stop the printer), a
    // job that can never print must not stop the queue for every later job.
    cups.addQueue("VantrelDefault", "vantrel:/usb", "");
    AppSide app(home.path(), /*accept=*/false);
    ASSERT_TRUE(app.start());
    const int job = cups.print("VantrelDefault", cups.file("doc.pdf"), "Refused", 1);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(app.waitForJob());
    EXPECT_TRUE(eventually([&] { return cups.jobState(job) == IPP_JSTATE_CANCELED; })) << cups.errorLog();
    EXPECT_NE(cups.errorLog().find("The KEL VANTREL app refused the job: ERR refused"), std::string::npos);
    EXPECT_NE(cups.printer("VantrelDefault").state, IPP_PSTATE_STOPPED);
    EXPECT_TRUE(fs::is_empty(home.path() / "incoming"));
}

TEST_F(PrivateCupsd, ShowsThatAnotherUsersProgramHoldsThePort) {
    NobodysListener listener(SpoolWire::port);
    ASSERT_EQ(listener.port(), SpoolWire::port);
    const int job = cups.print("VantrelUsb", cups.file("doc.pdf"), "Held", 1);
    ASSERT_GT(job, 0);
    EXPECT_TRUE(eventually([&] {
        return cups.printer("VantrelUsb").message == "Waiting for the KEL VANTREL app - its port "
                                                     "(127.0.0.1:58631) is held by another user's program";
    })) << cups.errorLog();
    cups.tool({"cancel", std::to_string(job)});
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(PrivateCupsd, AnotherLocalUserCannotHandAJobToTheAppOfTheUserItNames) {
    // The queue as the package's script makes it, under the machine's own policies.
    const auto made =
        test::runProgram({"/bin/sh", VANTREL_QUEUE_SCRIPT, "install"}, {"CUPS_SERVER=" + cups.host()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(cups.attribute("KEL_VANTREL", "printer-op-policy"), "authenticated");
    const fs::path pdf = cups.file("letter.pdf");
    test::writePdf(pdf, {test::PdfPage(595.28, 841.89, "BT /F1 24 Tf 72 700 Td (A letter) Tj ET")});
    fs::permissions(pdf, fs::perms(0644));

    // The owner's own lp prints, with no prompt.
    AppSide app(home.path());
    ASSERT_TRUE(app.start());
    const int owners = cups.print("KEL_VANTREL", pdf, "The owner's letter", 1);
    ASSERT_GT(owners, 0);
    ASSERT_TRUE(app.waitForJob()) << cups.errorLog();
    EXPECT_EQ(app.header().user, userName());
    EXPECT_TRUE(eventually([&] { return cups.jobState(owners) == IPP_JSTATE_COMPLETED; })) << cups.errorLog();

    // Another local user (nobody, without a terminal to be asked on) runs lp.
    const auto lpAsNobody = [&](std::vector<std::string> options) {
        std::vector<std::string> argv{"setsid",         "-w", "setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", "lp", "-h",      cups.host(),     "-d",
                                      "KEL_VANTREL"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(pdf.string());
        return test::runProgram(argv);
    };
    // Naming the owner is refused.
    const auto posing = lpAsNobody({"-U", userName(), "-t", "Posing as the owner"});
    EXPECT_NE(posing.status, 0) << posing.out;
    EXPECT_NE(posing.err.find("Unauthorized"), std::string::npos) << posing.err;
    // Its own job is taken as its own, with no prompt, and waits for its own app.
    const auto own = lpAsNobody({"-t", "Nobody's own"});
    ASSERT_EQ(own.status, 0) << own.err;
    const std::string id = own.out.substr(own.out.find("KEL_VANTREL-"));
    const std::string job = id.substr(0, id.find(' '));
    EXPECT_TRUE(eventually([&] {
        return cups.printer("KEL_VANTREL").message.starts_with("Waiting for the KEL VANTREL app");
    })) << cups.errorLog();
    const std::string listing = cups.tool({"lpstat", "-W", "not-completed", "-o"}).out;
    // One job waits, nobody's: "KEL_VANTREL-2    nobody    1024   <date>".
    std::istringstream lines(listing);
    std::string first, user, more;
    lines >> first >> user;
    EXPECT_EQ(first + " " + user, job + " nobody") << listing;
    std::getline(lines, more);
    EXPECT_FALSE(std::getline(lines, more)) << listing;
    cups.tool({"cancel", job});
    // Only the owner's job ever reached the owner's app.
    EXPECT_EQ(app.jobs(), 1u);
}

TEST(BackendProgram, WaitsTheRealNinetySecondsWhileAnotherUsersProgramHoldsThePort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    // A network of our own, where nobody's listener holds the spool port.
    test::enterPrivateNetwork();
    NobodysListener listener(SpoolWire::port);
    ASSERT_EQ(listener.port(), SpoolWire::port);
    // Its sleeps take no time and move its clocks on instead (SkippedSleeps.c).
    const test::TempDir folder;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const auto result = test::runProgram(
        {VANTREL_BACKEND_PROGRAM, "5", userName(), "Late", "1", ""},
        {"DEVICE_URI=vantrel:/usb", "LD_PRELOAD=" VANTREL_SKIPPED_SLEEPS,
         "VANTREL_SKIPPED_SLEEPS=" + (folder / "ms").string(),
         std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
        "%PDF-1.4 waiting");
    long long slept = 0;
    std::ifstream(folder / "ms") >> slept;
    EXPECT_TRUE(slept >= 90000 && slept <= 92000) << slept << " ms";
    EXPECT_EQ(result.status, Backend::RETRY);
    EXPECT_EQ(result.err, "STATE: +connecting-to-device\n"
                          "INFO: Waiting for the KEL VANTREL app - its port (127.0.0.1:58631) is held by "
                          "another user's program\n"
                          "ERROR: Another user's program holds the KEL VANTREL app's port (127.0.0.1:58631); "
                          "the printing system tries the job again later, up to its retry limit\n");
    EXPECT_EQ(listener.stop(), 0);
}

TEST(BackendProgram, ACancelEndsItsWaitForTheAppEvenWithTheSignalIgnoredWhereItWasStarted) {
    // Nothing listens on the spool port of a network of our own (or, where none can be made,
    // while the other tests of this run that use the port wait their turn).
    test::enterPrivateNetwork();
    const int in = memfd_create("doc", MFD_CLOEXEC);
    (void)!write(in, "%PDF-1.4 cancelled", 18);
    lseek(in, 0, SEEK_SET);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string user = userName();
    std::vector<std::string> args{VANTREL_BACKEND_PROGRAM, "6", user, "Cancelled", "1", ""};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char uri[] = "DEVICE_URI=vantrel:/usb";
    char* envp[] = {uri, nullptr};
    const pid_t child = fork();
    if (child == 0) {
        // A parent that ignores and blocks SIGTERM passes both on through exec.
        signal(SIGTERM, SIG_IGN);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        dup2(in, 0);
        dup2(err[1], 2);
        execve(VANTREL_BACKEND_PROGRAM, argv.data(), envp);
        _exit(127);
    }
    close(err[1]);
    close(in);
    ASSERT_GT(child, 0);
    std::string said;
    while (said.find("INFO: Waiting") == std::string::npos) {
        char buffer[256];
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    ASSERT_NE(said.find("INFO: Waiting for the KEL VANTREL app"), std::string::npos) << said;

    ::kill(child, SIGTERM);
    int status = 0;
    const bool ended =
        eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(5));
    if (!ended) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the backend went on waiting after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(BackendProgram, NeverHandsADocumentToAListenerOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    NobodysListener listener(0);
    ASSERT_NE(listener.port(), 0);

    Backend::Hooks hooks; // the real account and owner look-ups
    hooks.port = listener.port();
    auto now = std::make_shared<Backend::Clock::time_point>();
    hooks.now = [now] { return *now; };
    hooks.sleep = [now](std::chrono::milliseconds pause) { *now += pause; };
    const int in = memfd_create("doc", MFD_CLOEXEC), err = memfd_create("err", MFD_CLOEXEC);
    (void)!write(in, "%PDF-1.4 secret", 15);
    lseek(in, 0, SEEK_SET);
    const int code =
        Backend(hooks, {in, 1, err}).run({"vantrel", "8", "root", "Secret", "1", ""}, "vantrel:/wifi");
    close(in);
    close(err);
    EXPECT_EQ(code, Backend::RETRY);
    EXPECT_EQ(listener.stop(), 0) << "bytes of the job reached another user's listener";
}

TEST(BackendProgram, StreamsTheDocumentThroughASmallBuffer) {
    // The program alone needs some 15 MB (with the sanitizers); a copy of
    // either document in memory would need many times that.
    constexpr long bound = 64 * 1024;
    test::enterPrivateNetwork();
    CountingApp app;
    ASSERT_TRUE(app.listening());

    // A named file of 512 MiB (sparse after its header: it takes no disk).
    test::TempDir folder;
    const auto file = folder / "big.pdf";
    std::ofstream(file) << "%PDF-1.4\n";
    fs::resize_file(file, std::uintmax_t{512} << 20);
    auto run = runMeasured({VANTREL_BACKEND_PROGRAM, "1", userName(), "Big", "1", "", file.string()}, 0);
    EXPECT_EQ(run.status, Backend::OK);
    EXPECT_EQ(app.received(), std::int64_t{512} << 20);
    EXPECT_LT(run.peakKb, bound);

    // 128 MiB on a pipe.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([fd = ends[1]] {
        std::string chunk(1 << 20, '%');
        chunk.replace(0, 5, "%PDF-");
        for (int i = 0; i < 128; ++i)
            (void)!write(fd, chunk.data(), chunk.size());
        close(fd);
    });
    run = runMeasured({VANTREL_BACKEND_PROGRAM, "2", userName(), "Piped", "1", ""}, ends[0]);
    close(ends[0]);
    writer.join();
    EXPECT_EQ(run.status, Backend::OK);
    EXPECT_EQ(app.received(), (std::int64_t{512} + 128) << 20);
    EXPECT_LT(run.peakKb, bound);
}

TEST(BackendProgram, InstallsIntoTheCupsBackendFolderForAllToRun) {
    test::TempDir root;
    const auto result =
        test::runProgram({"cmake", "--install", VANTREL_BINARY_DIR}, {"DESTDIR=" + root.path().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat info {};
    for (const auto& [file, mode] : {std::pair{"usr/lib/cups/backend/vantrel", 0755u},
                                     {"usr/lib/kel-vantrel/queues.sh", 0755u},
                                     {"usr/lib/kel-vantrel/kel-vantrel.ppd", 0644u}}) {
        ASSERT_EQ(stat((root / file).c_str(), &info), 0) << file << "\n" << result.out;
        EXPECT_EQ(info.st_mode & 07777, mode) << file;
    }
}

TEST(QueueScriptMessages, SaysWhenThePrintingSystemIsNotRunningAndHowToStartIt) {
    // No scheduler answers where the tools look: lpadmin's own line says only that it cannot
    // connect, the script says why and what to do.
    const test::TempDir work;
    const auto failed = test::runProgram({"/bin/sh", VANTREL_QUEUE_SCRIPT, "install"},
                                         {"CUPS_SERVER=" + (work / "no-cupsd.sock").string()});
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("queues.sh: the printing system (CUPS) is not running - start it with \"sudo "
                              "systemctl start cups\" and set the queue up again\n"),
              std::string::npos)
        << failed.err;

    // A scheduler that runs: another failure is lpadmin's alone.
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd needs root";
    test::enterPrivateNetwork();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.errorLog();
    fs::copy_file(VANTREL_QUEUE_SCRIPT, work / "queues.sh");
    std::ofstream(work / "kel-vantrel.ppd") << "not a PPD\n";
    const auto refused = test::runProgram({"/bin/sh", (work / "queues.sh").string(), "install"},
                                          {"CUPS_SERVER=" + cups.host()});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("lpadmin: "), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("not running"), std::string::npos) << refused.err;
}
