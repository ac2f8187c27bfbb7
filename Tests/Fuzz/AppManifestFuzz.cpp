// The app's release manifest reader on arbitrary bytes, for this and other architectures: it
// either returns a manifest whose fields keep every rule (the architecture asked for, a version,
// a plain ".deb" name, a digest, a size in range) or throws FwManifestError.
#include "Base/Bytes.h"
#include "Base/Utf8.h"
#include "FuzzCheck.h"
#include "Updates/AppManifest.h"
#include "Updates/FwVersion.h"

#include <cctype>
#include <cstdint>
#include <string>

using namespace vantrel;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* arch : {"amd64", "arm64", "armhf"}) {
        AppManifest m;
        try {
            m = AppManifest::parse(ByteView(data, size), arch);
        } catch (const FwManifestError&) {
            continue;
        }
        check(m.arch == arch);
        check(FwVersion::isValid(m.version) && m.version.front() >= '0' && m.version.front() <= '9');
        check(!m.file.empty() && m.file.size() <= 128 && m.file.front() != '.');
        check(m.file.size() >= 4);
        std::string ending = m.file.substr(m.file.size() - 4);
        for (char& c : ending)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        check(ending == ".deb");
        for (const char c : m.file)
            check(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
        check(m.sha256.size() == 64);
        for (const char c : m.sha256)
            check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        check(m.size >= 1 && m.size <= AppManifest::maxSize);
        check(isValidUtf8(m.notes));
    }
    return 0;
}
