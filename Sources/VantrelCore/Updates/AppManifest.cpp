/*
 * Decides which release of the app is on offer and refuses a manifest it cannot trust. Control
 * runs from fetchVerified through fetchSigned, which downloads the manifest and its signature,
 * checks the one against the other and only then calls parse. parse itself checks no signature, so
 * bytes from the network have to come in through the fetch methods. Nothing is kept between calls,
 * and refusals are thrown as FwManifestError.
 */
#include "Updates/AppManifest.h"

#include "Base/Ascii.h"
#include "Base/Json.h"
#include "Codec/ReleaseSignature.h"
#include "Updates/FwChannel.h"
#include "Updates/FwVersion.h"
#include "Updates/ManifestFields.h"

namespace vantrel {

std::string AppManifest::debianArch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    // Hard-float ARM also defines __arm__, so this test has to come before the plain one, or such
    // builds would ask for the armel package.
    return "armhf";
#elif defined(__arm__)
    return "armel";
#elif defined(__i386__)
    return "i386";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64el";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "mips64el";
#else
#error "no Debian architecture known for this processor"
#endif
}

std::string AppManifest::manifestName(const std::string& arch) {
    return "linux_manifest_" + arch + ".json";
}

std::string AppManifest::defaultBase() {
    return FwChannels::downloadBase() + "vantrel/linux/latest/";
}

AppManifest AppManifest::parse(ByteView bytes, const std::string& arch) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The mark is dropped from this view only; the signature covers the bytes with the mark in
    // place.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::optional<Json> json = tryParseJson(text);
    if (!json || !json->is_object())
        throw FwManifestError("manifest is not JSON");

    const std::string productValue = ManifestFields::text(*json, "product");
    if (productValue != product)
        throw FwManifestError("manifest is for product '" + productValue + "', not " + product);
    AppManifest m;
    m.arch = ManifestFields::text(*json, "arch");
    // One key signs the manifests of every architecture, so a valid signature alone does not show
    // that this one fits the machine.
    if (m.arch != arch)
        throw FwManifestError("manifest is for arch '" + m.arch + "', not " + arch);
    m.version = ManifestFields::version(*json);
    m.file = ManifestFields::text(*json, "file");
    if (!ManifestFields::plainFileName(m.file) || !asciiLower(m.file).ends_with(".deb"))
        throw FwManifestError("manifest file name '" + m.file + "' is not a plain installer name");
    m.sha256 = ManifestFields::sha256(*json);
    m.size = ManifestFields::size(*json, maxSize);
    m.notes = ManifestFields::text(*json, "notes");
    return m;
}

AppManifest::Signed AppManifest::fetchSigned(const std::string& base, const std::string& name,
                                             const Getter& get, const std::string& arch) {
    const Bytes key = ReleaseSignature::publicKey();
    // Manifest and signature are fetched anew as a pair, because a release published between the
    // two requests can put a new manifest beside an old signature.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Bytes manifest = get(base + name);
        Bytes signature = get(base + name + ".sig");
        if (ReleaseSignature::verifyDetached(manifest, signature, key)) {
            // Parsing comes before the moves, which empty the buffer. An error thrown here leaves
            // the loop at once, so a signed but unacceptable manifest is not fetched a second
            // time.
            AppManifest parsed = parse(manifest, arch);
            return Signed{std::move(parsed), std::move(manifest), std::move(signature)};
        }
    }
    throw FwManifestError("manifest signature does not verify");
}

AppManifest AppManifest::fetchVerified(const std::string& base, const std::string& name, const Getter& get,
                                       const std::string& arch) {
    return fetchSigned(base, name, get, arch).manifest;
}

} // namespace vantrel
