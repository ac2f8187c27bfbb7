// The signed release manifest of the app itself, one per Debian architecture.
//
// The download service publishes, in the app's release folder (the download base +
// "vantrel/linux/latest/"), "linux_manifest_<arch>.json" and beside it the raw 64-byte
// Ed25519 signature ("<name>.sig") over the manifest's bytes exactly as served. The
// package of a release lies in "vantrel/linux/v<version>/<file>".
//
// The manifest is a UTF-8 JSON object (a leading byte-order mark is dropped); other keys
// are ignored and a missing string reads as the empty text. Checked in this order, the
// first broken field throws FwManifestError with its sentence:
//   "product"  equals "VANTREL-LINUX"
//   "arch"     the Debian architecture the manifest was asked for ("amd64", "arm64", ...)
//   "version"  a three-part version whose first character is a digit
//   "file"     1-128 bytes of ASCII letters, digits and "._-", not starting with ".",
//              ending in ".deb" in any letter case (kept as written)
//   "sha256"   64 hexadecimal digits (stored in lower case)
//   "size"     a JSON number, fraction cut off, 1 to maxSize (400 MiB)
//   "notes"    free text (English), may be missing
#pragma once

#include "Base/Bytes.h"
#include "Updates/FwManifest.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {

struct AppManifest {
    static constexpr const char* product = "VANTREL-LINUX";
    static constexpr std::int64_t maxSize = 419'430'400;

    std::string version;
    std::string file;
    std::string sha256;
    std::int64_t size = 0;
    std::string notes;
    std::string arch;

    bool operator==(const AppManifest&) const = default;

    // The Debian architecture this program was built for ("amd64", "arm64", "armhf", "i386", ...).
    static std::string debianArch();
    // "linux_manifest_" + arch + ".json".
    static std::string manifestName(const std::string& arch = debianArch());
    // The release folder on the download service: the download base + "vantrel/linux/latest/".
    static std::string defaultBase();

    // Reads a manifest for `arch`; no signature check.
    static AppManifest parse(ByteView bytes, const std::string& arch = debianArch());

    // A verified manifest with the bytes it was read from, as fetched.
    struct Signed;
    using Getter = std::function<Bytes(const std::string& url)>;
    // Fetches base + name and base + name + ".sig" (plain concatenation: the caller ends the base
    // with "/"), checks the signature under ReleaseSignature::publicKey() and reads the manifest.
    // A signature that does not verify is fetched again once, with the manifest, before it
    // counts: FwManifestError "manifest signature does not verify". The getter's errors (an
    // HttpNotFound for a release that is not published) pass through unchanged.
    static Signed fetchSigned(const std::string& base, const std::string& name, const Getter& get,
                              const std::string& arch = debianArch());
    static AppManifest fetchVerified(const std::string& base, const std::string& name, const Getter& get,
                                     const std::string& arch = debianArch());
};

struct AppManifest::Signed {
    AppManifest manifest;
    Bytes bytes;     // the manifest as served
    Bytes signature; // its detached signature
};

} // namespace vantrel
