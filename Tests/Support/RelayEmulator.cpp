/*
 * Makes throw-away TLS certificates with the openssl program, starts the Python emulator on a JSON
 * configuration and exchanges files with it in a temporary folder. The constructor writes
 * config.json, waits for ready.json and takes the listeners' ports from it, which port() and url()
 * then look up. requests() and joins() parse JSON lines from that folder, while setVerdict() goes
 * the other way and replaces verdicts.json. The certificates are shared by the whole process; the
 * folder and the program belong to one object.
 */
#include "Support/RelayEmulator.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::test {

namespace {

namespace fs = std::filesystem;

// Turns a failed openssl run into an exception with its error output, so no later step works with
// a missing key or certificate.
void run(const std::vector<std::string>& argv) {
    auto result = runProgram(argv);
    if (result.status != 0)
        throw std::runtime_error("could not make the test certificates: " + result.err);
}

// A CA, a server certificate it signs for localhost/127.0.0.1/::1, one it signs for
// another name, and a self-signed one; made once per test process.
fs::path makeCertificates() {
    // Static, so the folder outlives this call; the path returned below would otherwise name a
    // deleted folder.
    static TempDir dir;
    const fs::path d = dir.path();
    const std::string days = "2";
    run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         (d / "ca.key").string(),
         "-out",
         (d / "ca.pem").string(),
         "-days",
         days,
         "-subj",
         "/CN=Vantrel test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    // A self-signed leaf takes one openssl call. A signed one takes a request first and then the
    // CA's signature, and its alternative names go in through the extension file at signing.
    auto leaf = [&](const std::string& name, const std::string& san, bool signedByCa) {
        const std::string key = (d / (name + ".key")).string(), pem = (d / (name + ".pem")).string();
        if (!signedByCa) {
            run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", key, "-out", pem, "-days", days, "-subj", "/CN=localhost", "-addext",
                 "subjectAltName=" + san});
            return;
        }
        const std::string csr = (d / (name + ".csr")).string(), ext = (d / (name + ".ext")).string();
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", csr, "-subj", "/CN=" + name});
        std::ofstream(ext) << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
        run({"openssl", "x509", "-req", "-in", csr, "-CA", (d / "ca.pem").string(), "-CAkey",
             (d / "ca.key").string(), "-CAcreateserial", "-out", pem, "-days", days, "-extfile", ext});
    };
    leaf("good", "DNS:localhost,IP:127.0.0.1,IP:::1", true);
    leaf("wronghost", "DNS:other.example.test", true);
    leaf("untrusted", "DNS:localhost,IP:127.0.0.1,IP:::1", false);
    return d;
}

} // namespace

const fs::path& RelayEmulator::certificates() {
    // The first caller waits for the openssl runs. If they throw, the static stays unset and the
    // next call tries again.
    static const fs::path d = makeCertificates();
    return d;
}

void RelayEmulator::trustTestCa() {
    setenv("SSL_CERT_FILE", (certificates() / "ca.pem").c_str(), 1);
    // The folder variable is set as well, so OpenSSL does not fall back to the system's default
    // certificate folder.
    setenv("SSL_CERT_DIR", certificates().c_str(), 1);
}

RelayEmulator::RelayEmulator(const nlohmann::json& config) {
    trustTestCa();
    std::ofstream(dir_ / "config.json") << config.dump();
    const fs::path ready = dir_ / "ready.json";
    if (!program_.start({"/usr/bin/python3", VANTREL_SOURCE_DIR "/Tests/Support/relay_emulator.py",
                         "--config", (dir_ / "config.json").string(), "--ready", ready.string(), "--certs",
                         certificates().string()},
                        (dir_ / "emulator.log").string()))
        throw std::runtime_error("the relay emulator did not start");
    // Bounded: a relay emulator that never comes up fails the test.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // 400 waits of 25 ms give it about 10 s. The log goes into the exception because the folder is
    // removed when this constructor throws.
    if (!fs::exists(ready)) {
        std::ifstream log(dir_ / "emulator.log");
        std::stringstream text;
        text << log.rdbuf();
        throw std::runtime_error("the relay emulator did not come up: " + text.str());
    }
    std::ifstream(ready) >> ports_;
}

RelayEmulator::~RelayEmulator() {
    program_.stop();
}

int RelayEmulator::port(const std::string& name) const {
    // `at` throws for a name that is not in the ready file, so a mistyped listener fails the test.
    return ports_.at(name).get<int>();
}

std::string RelayEmulator::url(const std::string& name, const std::string& path, const std::string& scheme,
                               const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(port(name)) + path;
}

namespace {

// A file that is not there yet gives an empty list, the same as one with no lines; a line that is
// not JSON throws.
std::vector<nlohmann::json> lines(const fs::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

} // namespace

std::vector<nlohmann::json> RelayEmulator::requests() const {
    return lines(dir_ / "requests.jsonl");
}

std::vector<nlohmann::json> RelayEmulator::joins() const {
    return lines(dir_ / "joins.jsonl");
}

void RelayEmulator::setVerdict(const std::string& device, int verdict) {
    nlohmann::json verdicts = nlohmann::json::object();
    // The verdicts set earlier are read back, so only this device's entry changes.
    if (std::ifstream in(dir_ / "verdicts.json"); in)
        verdicts = nlohmann::json::parse(in, nullptr, false);
    verdicts[device] = verdict;
    // Renamed into place: the emulator never reads half a file.
    std::ofstream(dir_ / "verdicts.json.tmp") << verdicts.dump();
    fs::rename(dir_ / "verdicts.json.tmp", dir_ / "verdicts.json");
}

} // namespace vantrel::test
