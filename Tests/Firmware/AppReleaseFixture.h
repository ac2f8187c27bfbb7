// Test pieces of the app's self-update: release packages made by dpkg-deb (Support/DebFixtures),
// manifests signed with a key of the test's own (OpenSSL), and an installer that records how it
// was started.
#pragma once

#include "Base/Bytes.h"
#include "Codec/SHA256.h"
#include "Support/DebFixtures.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "Updates/AppManifest.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

inline Bytes readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& file, ByteView bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A release package as the project's packaging makes it, in the shapes the checks must tell apart.
struct ReleaseDeb {
    std::string version = "1.0.1";
    std::string package = "kel-vantrel";
    std::string arch = AppManifest::debianArch();
    bool program = true;         // opt/kel-vantrel/bin/kel-vantrel is there
    bool foreignLibrary = false; // a library built for another processor rides along
    std::size_t padding = 0;     // bytes of incompressible data in the payload
};

inline Bytes makeDeb(const TempDir& dir, const ReleaseDeb& release) {
    DebSpec spec;
    spec.package = release.package;
    spec.version = release.version;
    spec.arch = release.arch;
    spec.program = release.program ? DebSpec::Program::thisProcessor : DebSpec::Program::none;
    spec.script = true;
    spec.foreignLibrary = release.foreignLibrary;
    spec.padding = release.padding;
    return readAll(buildDeb(dir.path(), spec));
}

// The manifest text of `package` for `version`.
inline std::string appManifestJson(const std::string& version, const std::string& file, ByteView package,
                                   const std::string& arch = AppManifest::debianArch()) {
    return R"({"product": "VANTREL-LINUX", "arch": ")" + arch + R"(", "version": ")" + version +
           R"(", "file": ")" + file + R"(", "sha256": ")" + toHex(SHA256::hash(package)) + R"(", "size": )" +
           std::to_string(package.size()) + R"(, "notes": "Better."})";
}

// An Ed25519 key of OpenSSL's: signs with `openssl pkeyutl -sign -rawin`.
struct OpensslKey {
    TempDir dir;
    Bytes publicKey;
    OpensslKey() {
        EXPECT_EQ(
            runProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()})
                .status,
            0);
        EXPECT_EQ(runProgram({"openssl", "pkey", "-in", (dir / "key.pem").string(), "-pubout", "-outform",
                              "DER", "-out", (dir / "pub.der").string()})
                      .status,
                  0);
        const Bytes der = readAll(dir / "pub.der");
        publicKey.assign(der.end() - 32, der.end());
    }
    Bytes sign(ByteView message) const {
        writeAll(dir / "msg", message);
        EXPECT_EQ(runProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (dir / "key.pem").string(),
                              "-in", (dir / "msg").string(), "-out", (dir / "sig").string()})
                      .status,
                  0);
        return readAll(dir / "sig");
    }
};

// An installer in pkexec's place: writes its arguments one a line to "argv" (and a copy of each
// file it was given, to "got-<n>") and exits with the code in "code".
struct InstallerRecorder {
    std::filesystem::path dir;
    explicit InstallerRecorder(std::filesystem::path where) : dir(std::move(where)) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "run.sh") << "#!/bin/sh\n"
                                         "printf '%s\\n' \"$@\" >> '"
                                      << (dir / "argv").string()
                                      << "'\n"
                                         "n=0; for f in \"$@\"; do n=$((n+1)); cp \"$f\" '"
                                      << dir.string() << "'/got-$n 2>/dev/null; done\n"
                                      << "exit $(cat '" << (dir / "code").string() << "')\n";
        std::filesystem::permissions(dir / "run.sh", std::filesystem::perms(0755));
        exitWith(0);
    }
    void exitWith(int code) const { std::ofstream(dir / "code") << code; }
    std::string program() const { return (dir / "run.sh").string(); }
    std::vector<std::string> argv() const {
        std::vector<std::string> lines;
        std::ifstream in(dir / "argv");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

} // namespace vantrel::test
