// The download service of the release tests (data/release_server.py): HTTPS on 127.0.0.1
// with the test CA's certificate, files from a folder of the test's own, switches the
// test rewrites at any time, and every request logged with its headers.
#pragma once

#include "Base/Bytes.h"
#include "Support/RelayEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

// Once the constructor returns, the server runs and its port is known. Files, switches, the log
// and the ready file share one temporary folder, through which the test and the server process
// talk.
class ReleaseServer {
public:
    ReleaseServer() {
        RelayEmulator::trustTestCa();
        std::filesystem::create_directories(root());
        // Written before the start, so the server finds valid JSON from its first request on.
        switches(nlohmann::json::object());
        const auto ready = dir_ / "ready";
        if (!program_.start({"/usr/bin/python3", VANTREL_TEST_DATA "/release_server.py", "--root",
                             root().string(), "--switches", (dir_ / "switches.json").string(), "--ready",
                             ready.string(), "--certs", RelayEmulator::certificates().string(), "--log",
                             (dir_ / "requests.jsonl").string()},
                            (dir_ / "server.log").string()))
            throw std::runtime_error("the release server did not start");
        // Bounded: a server that never comes up fails the test.
        for (int i = 0; i < 400 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // The wait is at most 400 x 25 ms = 10 s. A missing or empty ready file gives no number
        // here, so running out of time ends in the exception below.
        std::ifstream in(ready);
        if (!(in >> port_))
            throw std::runtime_error("the release server did not come up");
    }
    ~ReleaseServer() { program_.stop(); }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "https://" + host() + path; }
    std::filesystem::path root() const { return dir_ / "root"; }

    // The path needs its leading slash, which is cut off: "/a/b" lands in root()/a/b, whereas
    // appending an absolute path would replace root() altogether. An existing file is overwritten.
    void put(const std::string& path, ByteView bytes) const {
        const auto file = root() / path.substr(1);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Replaces all switches at once. The temporary stream closes at the end of its statement, and
    // the rename then swaps the complete file in, so a reader meets the old set or the new one,
    // never half of it.
    void switches(const nlohmann::json& value) const {
        std::ofstream(dir_ / "switches.json.tmp") << value.dump();
        std::filesystem::rename(dir_ / "switches.json.tmp", dir_ / "switches.json");
    }
    // What the server wrote (its errors).
    std::string output() const {
        std::ifstream in(dir_ / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One JSON object per line, in the order logged. Before the first request a missing log simply
    // gives an empty list.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    // Declared before the program, so it is destroyed after it and the folder outlives the process
    // using it.
    TempDir dir_;
    BackgroundProgram program_;
    int port_ = 0;
};

} // namespace vantrel::test
