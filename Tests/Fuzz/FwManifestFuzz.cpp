// The release manifest parser on arbitrary bytes: it either returns a manifest whose
// fields keep every rule (a usable file name, a digest, a size in range, a version),
// or throws FwManifestError.
#include "Base/Bytes.h"
#include "Updates/FwManifest.h"
#include "Updates/FwVersion.h"

#include <cstdint>
#include <cstdlib>

using namespace vantrel;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (FwChannel channel : FwChannels::all) {
        FwManifest m;
        try {
            m = FwManifest::parse(ByteView(data, size), channel);
        } catch (const FwManifestError&) {
            continue;
        }
        check(m.product == FwChannels::product(channel) && m.channel == channel);
        check(FwVersion::isValid(m.version) && m.version.front() >= '0' && m.version.front() <= '9');
        check(!m.file.empty() && m.file.size() <= 128 && m.file.front() != '.');
        check(m.file.find('/') == std::string::npos && m.file.find('\\') == std::string::npos);
        check(m.sha256.size() == 64);
        check(m.size >= 1 && m.size <= FwManifest::maxSize);
        for (const auto& [code, text] : m.localNotes)
            check(!text.empty() && (code == "vi" || code == "zh" || code == "my" || code == "hi"));
        check(m.fileUrl().ends_with("/v" + m.version + "/" + m.file));
        check(!m.matches(ByteView(data, size)) || static_cast<std::int64_t>(size) == m.size);
        (void)m.notesFor("vi");
    }
    return 0;
}
