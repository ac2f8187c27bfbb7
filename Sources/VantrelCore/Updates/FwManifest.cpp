/*
 * Fetches, checks and reads the release manifest of one firmware channel, and compares a
 * downloaded image with it. The fetch methods verify the signature over the raw bytes before parse
 * sees them; parse alone proves nothing about where the bytes came from. Once parsed, the manifest
 * gives the image's address, its expected size and digest, and the release notes by language.
 */
#include "Updates/FwManifest.h"

#include "Base/Ascii.h"
#include "Base/Json.h"
#include "Codec/ReleaseSignature.h"
#include "Codec/SHA256.h"
#include "Updates/FwVersion.h"
#include "Updates/ManifestFields.h"

#include <array>

namespace vantrel {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

Bytes FwManifest::publicKey() {
    return ReleaseSignature::publicKey();
}

FwManifest FwManifest::parse(ByteView bytes, FwChannel channel) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only the reader skips the mark; signature checks run over the full bytes.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::optional<Json> json = tryParseJson(text);
    if (!json || !json->is_object())
        throw FwManifestError("manifest is not JSON");

    FwManifest m;
    m.channel = channel;
    m.product = ManifestFields::text(*json, "product");
    const std::string_view expected = FwChannels::product(channel);
    // Stops a correctly signed manifest of the other channel from offering firmware built for
    // different boards.
    if (m.product != expected)
        throw FwManifestError("manifest is for product '" + m.product + "', not " + std::string(expected));
    m.version = ManifestFields::version(*json);
    m.file = ManifestFields::text(*json, "file");
    if (!ManifestFields::plainFileName(m.file))
        throw FwManifestError("bad file name '" + m.file + "'");
    m.sha256 = ManifestFields::sha256(*json);
    m.size = ManifestFields::size(*json, maxSize);
    // An empty or missing translation is not stored, so notesFor falls back to the general notes.
    for (const char* code : {"vi", "zh", "my", "hi"}) {
        std::string local = ManifestFields::text(*json, ("notes_" + std::string(code)).c_str());
        if (!local.empty())
            m.localNotes[code] = std::move(local);
    }
    m.notes = ManifestFields::text(*json, "notes");
    return m;
}

FwManifest FwManifest::verifyAndParse(ByteView bytes, ByteView signature, ByteView key, FwChannel channel) {
    if (!ReleaseSignature::verifyDetached(bytes, signature, key))
        throw FwManifestError("manifest signature does not verify");
    return parse(bytes, channel);
}

FwManifest FwManifest::fetchVerified(FwChannel channel, ByteView key, const Getter& get) {
    // The second round fetches both files again, since a release published between the two
    // requests leaves a pair that does not match. Errors from parse or the getter end the loop at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Bytes manifest = get(FwChannels::manifestUrl(channel));
        const Bytes signature = get(FwChannels::sigUrl(channel));
        if (ReleaseSignature::verifyDetached(manifest, signature, key))
            return parse(manifest, channel);
    }
    throw FwManifestError("manifest signature does not verify");
}

std::optional<FwManifest> FwManifest::fetchVerifiedOrNone(FwChannel channel, ByteView key,
                                                          const Getter& get) {
    // This request only asks whether a release exists, and its answer is dropped. The real fetch
    // stays outside the try, so a manifest without its signature file raises HttpNotFound and is
    // not taken for "no release".
    try {
        get(FwChannels::manifestUrl(channel));
    } catch (const HttpNotFound&) {
        return std::nullopt;
    }
    return fetchVerified(channel, key, get);
}

bool FwManifest::matches(ByteView image) const {
    // The cheap size test comes first and spares hashing an image of the wrong length.
    if (static_cast<std::int64_t>(image.size()) != size)
        return false;
    return toHex(SHA256::hash(image)) == sha256;
}

std::string FwManifest::fileUrl() const {
    // Version "3.1.0" with file "fw.bin" gives the release folder followed by "v3.1.0/fw.bin".
    return FwChannels::releases(channel) + "v" + version + "/" + file;
}

std::string FwManifest::notesFor(std::string_view language) const {
    const auto it = localNotes.find(std::string(language));
    if (it != localNotes.end()) {
        // One visible character is enough to use the translation, which is returned untrimmed; a
        // text of white space alone counts as missing.
        for (char c : it->second) {
            if (!isBlank(c))
                return it->second;
        }
    }
    return notes;
}

} // namespace vantrel
