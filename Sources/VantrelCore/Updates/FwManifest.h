// One signed firmware release manifest of a channel.
//
// The manifest is a UTF-8 JSON object (a leading byte-order mark is dropped) served
// at the channel's "latest/manifest.json"; beside it, "manifest.json.sig" holds the
// raw 64-byte Ed25519 signature over the bytes exactly as served. Nothing of a
// manifest is used before its signature verified under the release key.
//
// Fields read (all other keys ignored; a missing string is the empty text):
//   "product"  must equal the channel's product
//   "version"  a version whose first character is a digit
//   "file"     1-128 bytes of ASCII letters, digits and "._-", not starting with "."
//   "sha256"   64 hexadecimal digits (stored in lower case)
//   "size"     a JSON number, fraction cut off, 1 to maxSize
//   "notes", "notes_vi", "notes_zh", "notes_my", "notes_hi"
// The first broken field throws FwManifestError with its sentence.
//
// Fetching goes through a getter the caller passes (a blocking function from an
// address to the answer's bytes that throws HttpNotFound on a 404), one request
// at a time on the calling thread. A signature that does not verify is fetched
// again once, with the manifest, before it counts as a failure.
#pragma once

#include "Base/Bytes.h"
#include "Base/Error.h"
#include "Updates/FwChannel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A manifest (firmware or app) that is broken or whose signature does not verify.
VANTREL_ERROR(FwManifestError);

// The download service answered 404: "HTTP 404 for <url>".
class HttpNotFound : public Error {
public:
    explicit HttpNotFound(std::string url) : Error("HTTP 404 for " + url), url_(std::move(url)) {}
    const std::string& url() const noexcept { return url_; }
    const char* typeName() const noexcept override { return "HttpNotFound"; }

private:
    std::string url_;
};

struct FwManifest {
    static constexpr std::int64_t maxSize = 4'194'304;
    static constexpr const char* product0 = "VANTREL"; // the first channel's product

    std::string product;
    std::string version;
    std::string file;
    std::string sha256;
    std::int64_t size = 0;
    std::string notes;
    std::map<std::string, std::string> localNotes; // "vi", "zh", "my", "hi": non-empty texts only
    FwChannel channel = FwChannel::wifi4M;         // where it was fetched, not read from the JSON

    bool operator==(const FwManifest&) const = default;

    // The release key of the installation (ReleaseSignature::publicKey).
    static Bytes publicKey();

    using Getter = std::function<Bytes(const std::string& url)>;

    // Reads a manifest; no signature check.
    static FwManifest parse(ByteView bytes, FwChannel channel);
    // Parses the manifest only when the signature verifies under `publicKey`.
    static FwManifest verifyAndParse(ByteView bytes, ByteView signature, ByteView publicKey,
                                     FwChannel channel);
    // Manifest and signature of the channel (two requests, four when the signature
    // had to be fetched again); the getter's errors pass through unchanged.
    static FwManifest fetchVerified(FwChannel channel, ByteView publicKey, const Getter& get);
    // None when the channel's manifest answers 404 (nothing published); otherwise
    // fetchVerified, which asks for the manifest again.
    static std::optional<FwManifest> fetchVerifiedOrNone(FwChannel channel, ByteView publicKey,
                                                         const Getter& get);

    // The image is this release's: `size` bytes whose SHA-256 is `sha256`.
    bool matches(ByteView image) const;
    // Where the image lies: the channel's releases + "v" + version + "/" + file.
    std::string fileUrl() const;
    // The notes of a language ("vi", ...) when they hold more than white space, else `notes`.
    std::string notesFor(std::string_view language) const;
};

} // namespace vantrel
