// A private configuration for the relay tests: the given relay, download and
// invitation hosts (loopback emulators or made-up names), and optionally the
// release public key that signs the door list.
#pragma once

#include "Base/Bytes.h"
#include "Base/Config.h"
#include "Support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrel::test {

struct RemoteTestConfig {
    TempDir dir;

    explicit RemoteTestConfig(const std::string& inviteHost = "invite.example.test",
                              const std::string& relayHost = "relay.example.test",
                              const std::string& downloadHost = "download.example.test",
                              ByteView releaseKey = {}) {
        nlohmann::json j = {
            {"inviteHost", inviteHost}, {"relayHost", relayHost}, {"downloadHost", downloadHost}};
        if (!releaseKey.empty())
            j["releasePublicKey"] = toHex(releaseKey);
        std::ofstream(dir / "config.json") << j.dump();
        // Tests set it before any thread of theirs reads the environment.
        setenv(Config::pathVariable, (dir / "config.json").c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        Config::reload();
    }
    ~RemoteTestConfig() {
        unsetenv(Config::pathVariable); // NOLINT(concurrency-mt-unsafe)
        Config::reload();
    }
};

} // namespace vantrel::test
