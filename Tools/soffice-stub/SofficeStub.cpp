// A stand-in for LibreOffice's soffice in the Office converter's tests: it records how it
// was started and does what the test scripted, one line per run.
//
// It finds the profile in its "-env:UserInstallation=file://…" argument. There it appends
// one line to "stub-log" per run (its pid, process group, descriptors, TMPDIR and argv,
// fields separated by tabs) and counts runs in "stub-runs". Run n follows line n of
// "stub-script" (the last line repeats); a line holds words:
//   sleep=N      wait N ms first
//   pdf          write the PDF: the plain road's <outdir>/<input stem>.pdf, or the macro
//                road's "out=" location from user/kel/job.txt
//   result=NAME  the macro road: copy the profile's file NAME to the "result=" location,
//                with every "{id}" replaced by the orders' id
//   ignore-term  ignore SIGTERM
//   grandchild   start a child of its own (same group) that ignores SIGTERM, writes its pid
//                to "stub-grandchild" and hangs
//   hang         never end
//   exit=N       exit with N (default 0)
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string decodeUrl(std::string url) {
    if (url.rfind("file://", 0) == 0) {
        url.erase(0, 7);
    }
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

std::string jobValue(const std::string& job, const std::string& key) {
    std::istringstream lines(job);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

std::string descriptors() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    const int own = dir ? dirfd(dir) : -1;
    while (dir) {
        const dirent* e = readdir(dir);
        if (!e) {
            break;
        }
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) {
            continue;
        }
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out += std::string(out.empty() ? "" : ",") + e->d_name + "=" + (n > 0 ? std::string(target, n) : "?");
    }
    if (dir) {
        closedir(dir);
    }
    return out;
}

void hang() {
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    fs::path profile;
    std::string outDir;
    std::string input;
    bool macro = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-env:UserInstallation=", 0) == 0) {
            profile = decodeUrl(a.substr(22));
        } else if (a == "--outdir" && i + 1 < argc) {
            outDir = argv[++i];
        } else if (a.rfind("macro:///", 0) == 0) {
            macro = true;
        } else if (a.rfind("--", 0) != 0 && a != "pdf") {
            input = a;
        }
    }
    if (profile.empty()) {
        return 2;
    }
    int run = 1;
    {
        std::ifstream in(profile / "stub-runs");
        in >> run;
        run = in ? run + 1 : 1;
        std::ofstream(profile / "stub-runs") << run;
    }
    {
        const std::string open = descriptors(); // before the log itself is open
        std::ofstream log(profile / "stub-log", std::ios::app);
        const char* tmp = std::getenv("TMPDIR");
        log << getpid() << '\t' << getpgrp() << '\t' << open << '\t' << (tmp ? tmp : "");
        for (int i = 1; i < argc; ++i) {
            log << '\t' << argv[i];
        }
        log << '\n';
    }
    std::vector<std::string> lines;
    {
        std::istringstream script(slurp(profile / "stub-script"));
        for (std::string line; std::getline(script, line);) {
            lines.push_back(line);
        }
    }
    const std::string line = lines.empty() ? "" : lines[std::min<std::size_t>(run, lines.size()) - 1];
    const std::string job = macro ? slurp(profile / "user" / "kel" / "job.txt") : "";
    int status = 0;
    bool hangs = false;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word.rfind("sleep=", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(word.c_str() + 6)));
        } else if (word == "pdf") {
            const fs::path pdf = macro ? fs::path(decodeUrl(jobValue(job, "out")))
                                       : fs::path(outDir) / (fs::path(input).stem().string() + ".pdf");
            std::ofstream(pdf) << "%PDF-1.4 stub\n";
        } else if (word.rfind("result=", 0) == 0) {
            std::string text = slurp(profile / word.substr(7));
            const std::string id = jobValue(job, "id");
            for (std::size_t at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
                text.replace(at, 4, id);
            }
            std::ofstream(decodeUrl(jobValue(job, "result"))) << text;
        } else if (word == "ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (word == "grandchild") {
            const pid_t child = fork();
            if (child == 0) {
                signal(SIGTERM, SIG_IGN);
                // Written whole, then named: a test that sees the file can read the pid.
                std::ofstream(profile / "stub-grandchild.part") << getpid();
                fs::rename(profile / "stub-grandchild.part", profile / "stub-grandchild");
                hang();
            }
        } else if (word == "hang") {
            hangs = true;
        } else if (word.rfind("exit=", 0) == 0) {
            status = std::atoi(word.c_str() + 5);
        }
    }
    if (hangs) {
        hang();
    }
    return status;
}
