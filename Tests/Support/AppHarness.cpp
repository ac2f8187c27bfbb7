/*
 * Starts copies of the program under test in a private environment, keeps a record of each pid,
 * and ends what still runs on destruction. The constructor lays out the folders and writes the
 * configuration before any copy can start. start() records a pid with the code -2, and running()
 * alone replaces it when it reaps the process. stop(), kill() and the destructor therefore wait by
 * polling running(), while exitCode() only reads the stored value. Copies from run() get no
 * record, so none of these know them.
 */
#include "Support/AppHarness.h"

#include "Base/Bytes.h"
#include "Support/TestKey.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX has the program declare this itself. It is read for the inherited variables and handed on
// to gdb.
extern char** environ;

namespace vantrel::test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so callers see no error.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pointers borrow the strings' own buffers: `texts` must outlive the result and must not
// change while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    // posix_spawn finds the end of argv and of the environment by this null.
    out.push_back(nullptr);
    return out;
}

// Prints every thread's stack of a copy that does not end when told, so a hang at quit shows
// where it waits before the copy is killed.
void printStacks(pid_t pid) {
    std::fprintf(stderr, "kel-vantrel (pid %d) did not end within its wait; its threads:\n", pid);
    std::fflush(stderr);
    const std::string id = std::to_string(pid);
    std::vector<std::string> argv{
        "gdb", "-p", id, "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt"};
    const auto argvPointers = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // gdb's standard output joins the test's stderr, so the stacks follow the message above. Its
    // input is /dev/null, so it cannot wait for a terminal.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t gdb = -1;
    const int rc = posix_spawnp(&gdb, "gdb", &actions, nullptr, argvPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        std::fprintf(stderr, "(gdb could not be started: %s)\n", std::strerror(rc));
        return;
    }
    // gdb itself must not hold the test for ever.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(gdb, &status, WNOHANG) != gdb) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(gdb, SIGKILL);
            // A blocking wait is enough after SIGKILL, and it reaps gdb so that no zombie stays
            // behind.
            waitpid(gdb, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

AppHarness::AppHarness(Options options) : options_(std::move(options)) {
    for (const char* sub : {"data", "config/kel-vantrel", "cache", "runtime", "out"})
        fs::create_directories(dir_ / sub);
    // create_directories leaves the mode to the umask, so the runtime folder is narrowed to 0700
    // explicitly.
    fs::permissions(runtimeDir(), fs::perms::owner_all);
    Json config = options_.config;
    // Set after the options are copied in, so the tests' key replaces any the test gave;
    // downloadHost below yields to the test's value instead.
    config["protocolKey"] = toHex(testKey());
    // The release checks of the app stay on this machine: nothing answers there.
    if (!config.contains("downloadHost"))
        config["downloadHost"] = "127.0.0.1:9";
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // a copy reads them.
    std::ofstream(dir_ / "config.json") << config.dump();
    std::ofstream(defaultsFile()) << options_.defaults.dump();
}

AppHarness::~AppHarness() {
    // stop() writes codes into copies_ during this walk but adds or removes no element, so the
    // references stay valid. The folder dir_ is destroyed only after this body, when the copies
    // have been told to end.
    for (auto& [pid, code] : copies_) {
        if (code == -2)
            stop(pid);
    }
}

std::vector<std::string> AppHarness::environment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Inherited values go first, since a name listed twice leaves open which one counts.
        // Without DISPLAY and WAYLAND_DISPLAY a copy does not find the desktop the tests run on.
        if (!text.starts_with("XDG_") && !text.starts_with("HOME=") && !text.starts_with("DISPLAY=") &&
            !text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("VANTREL_CONFIG=") &&
            !text.starts_with("ASAN_OPTIONS=") && !text.starts_with("WAYLAND_DISPLAY="))
            env.push_back(text);
    }
    const fs::path d = dir_.path();
    env.insert(env.end(),
               {"HOME=" + d.string(), "XDG_DATA_HOME=" + (d / "data").string(),
                "XDG_CONFIG_HOME=" + (d / "config").string(), "XDG_CACHE_HOME=" + (d / "cache").string(),
                "XDG_RUNTIME_DIR=" + runtimeDir().string(), "VANTREL_CONFIG=" + (d / "config.json").string(),
                "VANTREL_LIBREOFFICE=" + (d / "no-libreoffice").string(),
                // The app ends by SIGTERM in tests; what it keeps until then is no leak.
                "ASAN_OPTIONS=detect_leaks=0"});
    if (options_.display.empty())
        env.push_back("QT_QPA_PLATFORM=offscreen");
    else
        env.push_back("DISPLAY=" + options_.display);
    // The test's own variables take the place of the defaults above (a LibreOffice, say).
    for (const auto& own : options_.environment) {
        // The prefix keeps its '=', so "HOME=" replaces HOME but leaves a variable such as
        // HOMEPAGE alone.
        const std::string name = own.substr(0, own.find('=') + 1);
        std::erase_if(env, [&](const std::string& text) { return text.starts_with(name); });
    }
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    return env;
}

// When the spawn fails the result is -1 and nothing is recorded; running(-1) is then false and
// exitCode(-1) is -1.
pid_t AppHarness::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{options_.program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environment();
    // The running number gives each start its own file, so a restarted copy does not overwrite
    // what an earlier one wrote.
    const fs::path out = dir_ / "out" / (std::to_string(started_++) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order, so descriptor 1 is already the file here. Sharing it gives both
    // streams one offset, and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const auto argvPointers = pointers(argv);
    const auto envPointers = pointers(env);
    // posix_spawn searches no PATH, so options_.program has to be a path.
    const int rc =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    copies_.emplace_back(pid, -2);
    outs_.emplace_back(pid, out);
    return pid;
}

ProgramResult AppHarness::run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{options_.program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, environment());
}

// Asking also reaps: a process can be waited for only once, so its code is stored at that moment
// and later calls answer from the record. An unknown pid counts as not running.
bool AppHarness::running(pid_t pid) {
    for (auto& [p, code] : copies_) {
        if (p != pid)
            continue;
        if (code != -2)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A signal becomes 128 plus its number, as in a shell: SIGTERM (15) gives 143, SIGKILL
            // (9) gives 137.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    return false;
}

// Does not look at the process: the code stays -2 until a call of running() has seen the end. An
// unknown pid gives -1.
int AppHarness::exitCode(pid_t pid) const {
    for (const auto& [p, code] : copies_) {
        if (p == pid)
            return code;
    }
    return -1;
}

int AppHarness::stop(pid_t pid) {
    // A copy that has already ended gets no signal and prints no output; its stored code is the
    // answer.
    if (!running(pid))
        return exitCode(pid);
    ::kill(pid, SIGTERM);
    if (!eventually([&] { return !running(pid); }, std::chrono::seconds(30))) {
        printStacks(pid);
        ::kill(pid, SIGKILL);
        // Polling again stores the code of the killed copy. If it is not reaped within 10 s, the
        // result stays -2.
        eventually([&] { return !running(pid); }, std::chrono::seconds(10));
    }
    const int code = exitCode(pid);
    // This includes 143, so a copy that dies of SIGTERM instead of quitting by itself shows its
    // output too.
    if (code != 0) {
        // What the copy wrote tells why it ended so.
        for (const auto& [p, file] : outs_) {
            if (p != pid)
                continue;
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.size() > 4000)
                text = text.substr(text.size() - 4000);
            std::fprintf(stderr, "kel-vantrel (pid %d) ended with %d; its output:\n%s\n", pid, code,
                         text.c_str());
        }
    }
    return code;
}

void AppHarness::kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    // Waiting here reaps the copy, so exitCode() can give 137 afterwards.
    eventually([&] { return !running(pid); }, std::chrono::seconds(10));
}

std::string AppHarness::log() const {
    std::string all;
    std::error_code error;
    // With the error code a folder that does not exist yet gives an empty log instead of an
    // exception. Files come in directory order, which need not be the order of time.
    for (const auto& entry : fs::directory_iterator(appHome() / "logs", error))
        all += contents(entry.path());
    return all;
}

std::string AppHarness::output() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_ / "out", error))
        all += contents(entry.path());
    return all;
}

// The condition is asked at least once, even with a limit of zero, and once more after a pause
// that crosses the limit. A slow look is not interrupted, so the wait can exceed `limit`.
bool AppHarness::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto asked = std::chrono::steady_clock::now();
        if (done())
            return true;
        // The look is timed to set the pause: one of 300 ms is followed by 300 ms of sleep, one of
        // 2 ms by 20 ms.
        const auto now = std::chrono::steady_clock::now();
        if (now > end)
            return false;
        // A costly look (reading the window with OCR) waits as long again before the next: the
        // program waited for keeps at least half of the processor.
        std::this_thread::sleep_for(
            std::max<std::chrono::steady_clock::duration>(now - asked, std::chrono::milliseconds(20)));
    }
}

// Each look reads all logs again from the start, so a line that an earlier copy wrote satisfies
// the wait at once.
bool AppHarness::logged(const std::string& text, std::chrono::milliseconds limit) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, limit);
}

} // namespace vantrel::test
