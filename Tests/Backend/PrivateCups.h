// A private cupsd for tests: its own configuration, port, socket and folders under a test
// folder, listening on loopback and on its own local socket only, with the vantrel backend
// program in its backend folder and the access policies of the machine's cupsd.conf (Debian's
// "default" and "authenticated"). The tools reach it through the local socket, where a
// client is known by its socket credentials. Runs backends as lp, so it needs root. Nothing
// of the machine's own printing system is touched.
#pragma once

#include "SpoolWire/LoopbackAddress.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;

inline std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until `done` holds, checking every 50 ms, for at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class PrivateCups {
public:
    PrivateCups() = default;
    ~PrivateCups() { cupsd_.stop(); }

    // Before start(): a job whose backend asks to be sent again later (exit 6) is held for
    // `interval` seconds and aborted after `limit` such tries (JobRetryInterval, JobRetryLimit;
    // the printing system's own are 300 s and 5).
    void retryJobs(int interval, int limit) {
        retryInterval_ = interval;
        retryLimit_ = limit;
    }
    // Before start(): the backend's sleeps take no time and move its clocks on instead, through
    // `library` (SkippedSleeps.c); skippedSleepMs() tells how long a job's run slept.
    void skipBackendSleeps(const std::string& library) { skippedSleeps_ = library; }

    bool start() {
        const fs::path d = folder_.path();
        // The backend runs as lp, which must reach its program through these folders.
        fs::permissions(d, fs::perms(0755));
        for (const char* sub : {"etc", "bin/backend", "spool/tmp", "cache", "state", "log"}) {
            fs::create_directories(d / sub);
        }
        for (const char* link : {"daemon", "filter", "cgi-bin", "driver", "notifier", "monitor"}) {
            fs::create_symlink(fs::path("/usr/lib/cups") / link, d / "bin" / link);
        }
        if (!skippedSleeps_.empty()) {
            // The program beside the backend folder, started by a script in its place; it waits
            // without a pause now, so it yields to every other program.
            fs::copy_file(VANTREL_BACKEND_PROGRAM, d / "bin/vantrel");
            fs::permissions(d / "bin/vantrel", fs::perms(0755));
            fs::create_directories(d / "sleeps");
            fs::permissions(d / "sleeps", fs::perms(01777));
            std::ofstream(d / "bin/backend/vantrel")
                << "#!/bin/sh\nexport LD_PRELOAD=" << skippedSleeps_
                << " ASAN_OPTIONS=verify_asan_link_order=0 VANTREL_SKIPPED_SLEEPS=" << (d / "sleeps").string()
                << "/job-${1:-none}\nexec nice -n 19 " << (d / "bin/vantrel").string() << " \"$@\"\n";
        } else {
            fs::copy_file(VANTREL_BACKEND_PROGRAM, d / "bin/backend/vantrel");
        }
        fs::permissions(d / "bin/backend/vantrel", fs::perms(0755));

        port_ = freePort();
        std::ofstream(d / "etc/cupsd.conf")
            << "Listen 127.0.0.1:" << port_ << "\nListen " << localSocket().string()
            << "\nLogLevel debug\nWebInterface No\nBrowsing No\n"
               "DefaultShared No\nDefaultAuthType Basic\n"
            << (retryLimit_ > 0 ? "JobRetryInterval " + std::to_string(retryInterval_) + "\nJobRetryLimit " +
                                      std::to_string(retryLimit_) + "\n"
                                : std::string())
            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            << systemPolicies();
        std::ofstream(d / "etc/cups-files.conf")
            << "ServerRoot " << (d / "etc").string() << "\nServerBin " << (d / "bin").string()
            << "\nDataDir /usr/share/cups\nRequestRoot " << (d / "spool").string() << "\nTempDir "
            << (d / "spool/tmp").string() << "\nCacheDir " << (d / "cache").string() << "\nStateDir "
            << (d / "state").string() << "\nErrorLog " << (d / "log/error_log").string() << "\nAccessLog "
            << (d / "log/access_log").string() << "\nPageLog " << (d / "log/page_log").string()
            << "\nUser lp\nGroup lp\nSystemGroup root\nFileDevice No\n";

        if (!cupsd_.start({"cupsd", "-f", "-c", (d / "etc/cupsd.conf").string(), "-s",
                           (d / "etc/cups-files.conf").string()},
                          (d / "cupsd.out").string())) {
            return false;
        }
        return eventually(
            [&] {
                return tool({"lpstat", "-r"}).out.find("is running") != std::string::npos;
            },
            std::chrono::seconds(30));
    }

    // Where the tools reach the scheduler (CUPS_SERVER, -h): its local socket.
    std::string host() const { return localSocket().string(); }
    fs::path localSocket() const { return folder_ / "cups.sock"; }

    // Runs a CUPS tool against this scheduler.
    test::ProgramResult tool(std::vector<std::string> argv) const {
        argv.insert(argv.begin() + 1, {"-h", host()});
        return test::runProgram(argv);
    }

    // A raw queue, made as the README says: its failed jobs are aborted rather
    // than stopping the queue. `policy` empty keeps the printing system's default.
    void addQueue(const std::string& name, const std::string& uri,
                  const std::string& policy = "printer-error-policy=abort-job") const {
        std::vector<std::string> argv{"lpadmin", "-p", name, "-E", "-v", uri, "-m", "raw"};
        if (!policy.empty())
            argv.insert(argv.end(), {"-o", policy});
        const auto result = tool(argv);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // A raw queue whose backend finds its printer away at once and asks to be sent again later
    // (exit 6), as a network backend may: the job is held and sent again until the retry limit
    // aborts it.
    void addRetryingQueue(const std::string& name) const {
        const fs::path backend = folder_ / "bin/backend/retrying";
        std::ofstream(backend)
            << "#!/bin/sh\n[ $# -eq 0 ] && exit 0\necho 'INFO: The printer is away' >&2\nexit 6\n";
        fs::permissions(backend, fs::perms(0755));
        addQueue(name, "retrying:/away");
    }

    // How long the backend's run for `job` slept, in ms, once it ended by itself (-1 before);
    // with skipBackendSleeps() only.
    long long skippedSleepMs(int job) const {
        long long slept = -1;
        std::ifstream(folder_ / "sleeps" / ("job-" + std::to_string(job))) >> slept;
        return slept;
    }

    // The lines of the scheduler's log about `job` that contain `text`.
    std::vector<std::string> jobLog(int job, const std::string& text) const {
        std::vector<std::string> lines;
        std::istringstream log(errorLog());
        const std::string tag = "[Job " + std::to_string(job) + "] ";
        for (std::string line; std::getline(log, line);) {
            if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Submits a file; gives the job number.
    int print(const std::string& queue, const fs::path& file, const std::string& title, int copies) const {
        const auto result =
            tool({"lp", "-d", queue, "-t", title, "-n", std::to_string(copies), file.string()});
        EXPECT_EQ(result.status, 0) << result.err;
        const auto dash = result.out.find(queue + "-");
        if (dash == std::string::npos)
            return -1;
        return std::atoi(result.out.c_str() + dash + queue.size() + 1);
    }

    ipp_jstate_t jobState(int job) const {
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        http_t* http = connect();
        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < count; ++i) {
            if (jobs[i].id == job)
                state = jobs[i].state;
        }
        cupsFreeJobs(count, jobs);
        httpClose(http);
        return state;
    }

    // One attribute of a job as text ("processing-to-stop-point"); empty when it has none.
    std::string jobAttribute(int job, const char* name) const {
        http_t* http = connect();
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
        ipp_t* response = cupsDoRequest(http, request, "/");
        std::string text;
        if (ipp_attribute_t* value = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
            char buffer[2048];
            ippAttributeString(value, buffer, sizeof buffer);
            text = buffer;
        }
        ippDelete(response);
        httpClose(http);
        return text;
    }

    struct PrinterState {
        ipp_pstate_t state = IPP_PSTATE_IDLE;
        std::string message;
        std::vector<std::string> reasons;
        bool has(const std::string& reason) const {
            return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
        }
    };

    // One attribute of a queue as text ("abort-job"); empty when the queue has none.
    std::string attribute(const std::string& queue, const char* name) const {
        http_t* http = connect();
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        const std::string uri = "ipp://localhost/printers/" + queue;
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
        ipp_t* response = cupsDoRequest(http, request, "/");
        std::string text;
        if (ipp_attribute_t* value = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
            char buffer[1024];
            ippAttributeString(value, buffer, sizeof buffer);
            text = buffer;
        }
        ippDelete(response);
        httpClose(http);
        return text;
    }

    PrinterState printer(const std::string& queue) const {
        PrinterState state;
        http_t* http = connect();
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        const std::string uri = "ipp://localhost/printers/" + queue;
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        static const char* const wanted[] = {"printer-state", "printer-state-message",
                                             "printer-state-reasons"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                      wanted);
        ipp_t* response = cupsDoRequest(http, request, "/");
        if (ipp_attribute_t* value = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
            state.state = static_cast<ipp_pstate_t>(ippGetInteger(value, 0));
        if (ipp_attribute_t* message = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
            state.message = ippGetString(message, 0, nullptr);
        }
        if (ipp_attribute_t* reasons = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(reasons); ++i)
                state.reasons.push_back(ippGetString(reasons, i, nullptr));
        }
        ippDelete(response);
        httpClose(http);
        return state;
    }

    std::string errorLog() const { return contentOf(folder_ / "log/error_log"); }
    fs::path file(const std::string& name) const { return folder_ / name; }

    // The <Policy> blocks of the machine's cupsd.conf.
    static std::string systemPolicies() {
        std::ifstream in("/etc/cups/cupsd.conf");
        std::string policies;
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            inside = inside || line.starts_with("<Policy ");
            if (inside)
                policies += line + "\n";
            inside = inside && !line.starts_with("</Policy>");
        }
        return policies;
    }

private:
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = loopbackAddress(0);
        socklen_t length = sizeof a;
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                           getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
        close(fd);
        return bound ? ntohs(a.sin_port) : 0;
    }
    http_t* connect() const {
        return httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    }

    test::TempDir folder_;
    test::BackgroundProgram cupsd_;
    int port_ = 0;
    int retryInterval_ = 0;
    int retryLimit_ = 0;        // 0: the printing system's own
    std::string skippedSleeps_; // the library that skips the backend's sleeps, or none
};

} // namespace vantrel::test
