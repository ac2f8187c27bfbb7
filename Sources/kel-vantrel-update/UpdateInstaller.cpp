#include "kel-vantrel-update/UpdateInstaller.h"

#include "Base/Bytes.h"
#include "Base/Config.h"
#include "Base/Trimmed.h"
#include "Base/Utf8.h"
#include "Codec/ReleaseSignature.h"
#include "Codec/SHA256.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/ProgramRun.h"
#include "Updates/AppManifest.h"
#include "Updates/FwVersion.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vantrel {

namespace {

using Exit = UpdateInstaller::Exit;
// pkexec answers 126 and 127 itself; the app reads those as "no attempt".
static_assert(static_cast<int>(Exit::failed) < 126);

// A refusal: the exit code and the line that says why.
struct Refusal {
    Exit exit;
    std::string message;
};

constexpr std::size_t chunkBytes = 256 * 1024;
constexpr std::int64_t smallFileBytes = 65'536; // a manifest or a signature

// A path as a message shows it: one line, control characters escaped.
std::string shown(const std::string& path) {
    std::string out;
    for (const char c : repairUtf8(path)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Runs a program with an argument list and a fixed environment; its status and output.
using Ran = ProgramRun;

// dpkg's tools with the system's own search path and a UTF-8 locale, `environment` on top.
Ran runProgram(const std::string& path, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"};
    env.insert(env.end(), environment.begin(), environment.end());
    return runToEnd(path, arguments, env);
}

// The fresh folder of one installation, removed with everything in it when it goes.
class WorkFolder {
public:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    ~WorkFolder() {
        for (const auto& name : names_)
            ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string made(const std::string& name) {
        names_.push_back(name);
        return path_ + "/" + name;
    }

private:
    std::string path_;
    std::vector<std::string> names_;
};

// The cache folder: made root's when missing; an existing one must be a folder (not a link)
// of root's that nobody else may write to.
std::optional<Refusal> checkCache(const std::string& cache) {
    if (::mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST)
        return Refusal{Exit::failed, "could not make " + cache + ": " + std::strerror(errno)};
    struct stat info {};
    if (::lstat(cache.c_str(), &info) != 0)
        return Refusal{Exit::failed, "could not read " + cache + ": " + std::strerror(errno)};
    if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refusal{Exit::failed, cache + " is not a folder of root's alone"};
    return std::nullopt;
}

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The rights of the pkexec caller (effective uid, gid and groups) while it lives, root's again
// when it goes. A process that could not become root again must not go on: it ends.
class CallerRights {
public:
    explicit CallerRights(uid_t caller) {
        if (caller == 0)
            return;
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(caller, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
            error_ = "the caller's user id " + std::to_string(caller) + " is not known";
            return;
        }
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
                count = 0;
        }
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        saved_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(static_cast<int>(saved_.size()), saved_.data()) < 0)
            saved_.clear();
        savedGid_ = ::getegid();
        active_ = true;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setegid(found->pw_gid) != 0 ||
            ::seteuid(caller) != 0)
            error_ = std::string("could not take the caller's rights: ") + std::strerror(errno);
    }
    ~CallerRights() {
        if (!active_)
            return;
        if (::seteuid(0) != 0 || ::setegid(savedGid_) != 0 || ::setgroups(saved_.size(), saved_.data()) != 0)
            std::abort();
    }
    CallerRights(const CallerRights&) = delete;
    CallerRights& operator=(const CallerRights&) = delete;
    // Empty when the rights are the caller's.
    const std::string& error() const { return error_; }

private:
    bool active_ = false;
    gid_t savedGid_ = 0;
    std::vector<gid_t> saved_;
    std::string error_;
};

// Opens the caller's file at `from`: not through a symbolic link, without waiting (a FIFO or a
// device is opened only to be refused), and only a regular file of at most `maxBytes`.
std::optional<Refusal> openInput(const std::string& from, std::int64_t maxBytes, Fd& opened) {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ELOOP)
            return Refusal{Exit::unreadable, shown(from) + " is a symbolic link"};
        return Refusal{Exit::unreadable, "could not open " + shown(from) + ": " + std::strerror(errno)};
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Refusal{Exit::unreadable, shown(from) + " is not a regular file"};
    if (info.st_size > maxBytes)
        return Refusal{Exit::unreadable,
                       shown(from) + " is larger than " + std::to_string(maxBytes) + " bytes"};
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    opened = std::move(in);
    return std::nullopt;
}

// Copies the opened file `in` (the caller's `from`) into `to` (a new file), hashing what it
// copies, refusing more than `maxBytes`. `keep` receives the bytes of a small file.
std::optional<Refusal> copyIn(int in, const std::string& from, const std::string& to, std::int64_t maxBytes,
                              SHA256::Hasher& hasher, std::int64_t& copied, Bytes* keep) {
    const Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return Refusal{Exit::failed, "could not make " + to + ": " + std::strerror(errno)};
    std::vector<std::uint8_t> buffer(chunkBytes);
    copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refusal{Exit::unreadable, "could not read " + shown(from) + ": " + std::strerror(errno)};
        if (n == 0)
            break;
        copied += n;
        // The file may grow while it is read: the limit counts what was read.
        if (copied > maxBytes)
            return Refusal{Exit::unreadable,
                           shown(from) + " is larger than " + std::to_string(maxBytes) + " bytes"};
        const ByteView chunk(buffer.data(), static_cast<std::size_t>(n));
        hasher.update(chunk);
        if (keep != nullptr)
            keep->insert(keep->end(), chunk.begin(), chunk.end());
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t w = ::write(out.get(), chunk.data() + done, chunk.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return Refusal{Exit::failed, "could not write " + to + ": " + std::strerror(errno)};
            done += static_cast<std::size_t>(w);
        }
    }
    return std::nullopt;
}

// dpkg's front-end lock (an open-file-description lock, which conflicts with dpkg's and apt's
// own), waited for up to `wait`; held while the descriptor is open.
std::optional<Refusal> lockDpkg(const std::string& root, std::chrono::milliseconds wait, Fd& held) {
    const std::string path = root + "/var/lib/dpkg/lock-frontend";
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (fd.get() < 0)
        return Refusal{Exit::dpkgFailed, "could not open dpkg's lock: " + std::string(std::strerror(errno))};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0)
            break;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return Refusal{Exit::dpkgFailed, "could not lock dpkg: " + std::string(std::strerror(errno))};
        if (std::chrono::steady_clock::now() >= deadline)
            return Refusal{Exit::dpkgFailed,
                           "another installation holds dpkg's lock; try again when it is done"};
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    held = std::move(fd);
    return std::nullopt;
}

// What dpkg's database says of kel-vantrel in `format` (dpkg-query -f); empty when it knows none.
std::string query(const UpdateInstaller::Paths& paths, const std::string& format) {
    std::vector<std::string> args;
    if (!paths.root.empty())
        args.push_back("--root=" + paths.root);
    args.insert(args.end(), {"-W", "-f=" + format, UpdateInstaller::packageName});
    const Ran ran = runProgram(paths.dpkgQuery, args);
    return ran.status == 0 ? trimmed(ran.output) : std::string();
}

} // namespace

std::map<std::string, std::string> UpdateInstaller::controlFields(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos && !line.empty() && line[0] != ' ')
            fields[line.substr(0, colon)] = trimmed(line.substr(colon + 1));
        start = end + 1;
    }
    return fields;
}

namespace {

UpdateInstaller::Result install(const UpdateInstaller::Paths& paths, const std::string& package,
                                const std::string& manifestPath, const std::string& signaturePath) {
    using R = UpdateInstaller::Result;
    if (::geteuid() != 0)
        return R{Exit::notRoot, "must run as root (through pkexec)", {}};

    const std::string root = paths.root;
    // The key decides what root installs: only a configuration that root alone may change counts.
    const std::string configPath = root + UpdateInstaller::configFile;
    for (const std::string& path : {configPath.substr(0, configPath.rfind('/')), configPath}) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 &&
            (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || S_ISLNK(info.st_mode)))
            return R{Exit::noKey, path.substr(root.size()) + " can be changed by others than root", {}};
    }
    const Config config = Config::load(configPath);
    const std::optional<Bytes> key = config.releasePublicKey();
    if (!key)
        return R{Exit::noKey, std::string("no release key in ") + UpdateInstaller::configFile, {}};

    const std::string cache = root + UpdateInstaller::cacheFolder;
    if (auto refused = checkCache(cache))
        return R{refused->exit, refused->message, {}};
    std::string pattern = cache + "/install-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) // 0700, root's
        return R{Exit::failed, "could not make a folder in " + cache + ": " + std::strerror(errno), {}};
    WorkFolder work(pattern);

    // The caller's files, opened with the caller's rights: root's reach shows nothing of folders
    // the caller cannot read, and no node is opened that the caller could not open.
    Fd packageIn, manifestIn, signatureIn;
    {
        const CallerRights rights(paths.caller);
        if (!rights.error().empty())
            return R{Exit::unreadable, rights.error(), {}};
        if (auto refused = openInput(package, AppManifest::maxSize, packageIn))
            return R{refused->exit, refused->message, {}};
        if (auto refused = openInput(manifestPath, smallFileBytes, manifestIn))
            return R{refused->exit, refused->message, {}};
        if (auto refused = openInput(signaturePath, smallFileBytes, signatureIn))
            return R{refused->exit, refused->message, {}};
    }

    // The copies: every check below reads these, never the user's files again.
    SHA256::Hasher packageHash, ignored1, ignored2;
    std::int64_t packageSize = 0, manifestSize = 0, signatureSize = 0;
    Bytes manifestBytes, signature;
    const std::string packageCopy = work.made("package.deb");
    if (auto refused = copyIn(packageIn.get(), package, packageCopy, AppManifest::maxSize, packageHash,
                              packageSize, nullptr))
        return R{refused->exit, refused->message, {}};
    if (auto refused = copyIn(manifestIn.get(), manifestPath, work.made("manifest.json"), smallFileBytes,
                              ignored1, manifestSize, &manifestBytes))
        return R{refused->exit, refused->message, {}};
    if (auto refused = copyIn(signatureIn.get(), signaturePath, work.made("manifest.json.sig"),
                              smallFileBytes, ignored2, signatureSize, &signature))
        return R{refused->exit, refused->message, {}};

    if (!ReleaseSignature::verifyDetached(manifestBytes, signature, *key))
        return R{Exit::badSignature, "the manifest's signature does not verify", {}};
    AppManifest manifest;
    try {
        manifest = AppManifest::parse(manifestBytes, paths.arch);
    } catch (const FwManifestError& error) {
        return R{Exit::badManifest, error.what(), {}};
    }
    if (packageSize != manifest.size)
        return R{Exit::notThePackage,
                 "the package has " + std::to_string(packageSize) + " bytes, the manifest says " +
                     std::to_string(manifest.size),
                 {}};
    if (toHex(packageHash.finalize()) != manifest.sha256)
        return R{Exit::notThePackage, "the package's SHA-256 is not the manifest's", {}};

    const Ran control = runProgram(paths.dpkgDeb, {"-f", packageCopy, "Package", "Version", "Architecture"});
    if (control.status != 0)
        return R{Exit::notThePackage, "the package is not a Debian package", trimmed(control.output)};
    auto fields = UpdateInstaller::controlFields(control.output);
    if (fields["Package"] != UpdateInstaller::packageName)
        return R{Exit::notThePackage, "the package is '" + fields["Package"] + "', not kel-vantrel", {}};
    if (fields["Architecture"] != paths.arch)
        return R{Exit::notThePackage,
                 "the package is for " + fields["Architecture"] + ", this system is " + paths.arch,
                 {}};
    if (fields["Version"] != manifest.version)
        return R{Exit::notThePackage,
                 "the package's version " + fields["Version"] + " is not the manifest's " + manifest.version,
                 {}};

    // From here to the end no other installation runs: the version checked is the one dpkg
    // replaces. dpkg's own database answers (never read here directly); the private root's in
    // the test build.
    Fd dpkgLock;
    if (auto refused = lockDpkg(root, paths.lockWait, dpkgLock))
        return R{refused->exit, refused->message, {}};
    const std::string installed = query(paths, "${Version}");
    const std::optional<int> order = FwVersion::compare(manifest.version, installed);
    if (!order)
        return R{Exit::notNewer,
                 "the installed version '" + installed + "' cannot be compared with " + manifest.version,
                 {}};
    if (*order <= 0)
        return R{Exit::notNewer, manifest.version + " is not newer than the installed " + installed, {}};
    if (paths.beforeInstall)
        paths.beforeInstall();

    // The administrator's changes to the configuration (the keys) stay; there is nobody to ask.
    std::vector<std::string> dpkgArgs;
    if (!root.empty())
        dpkgArgs = {"--root=" + root, "--force-script-chrootless"};
    dpkgArgs.insert(dpkgArgs.end(),
                    {"--force-confdef", "--force-confold", "--refuse-downgrade", "-i", packageCopy});
    const Ran dpkg = runProgram(paths.dpkg, dpkgArgs, {"DPKG_FRONTEND_LOCKED=1"});
    if (dpkg.status != 0)
        return R{Exit::dpkgFailed,
                 "dpkg could not install " + manifest.version + " (" + std::to_string(dpkg.status) + ")",
                 trimmed(dpkg.output)};
    // dpkg answers 0 also when it skips a package (a downgrade it refused): what counts is what
    // its database holds now.
    if (const std::string now = query(paths, "${db:Status-Status} ${Version}");
        now != "installed " + manifest.version)
        return R{Exit::dpkgFailed,
                 "dpkg installed nothing: kel-vantrel is '" + now + "', not installed " + manifest.version,
                 trimmed(dpkg.output)};
    return R{Exit::installed, "installed kel-vantrel " + manifest.version, trimmed(dpkg.output)};
}

} // namespace

UpdateInstaller::Result UpdateInstaller::run(const Paths& paths, const std::string& package,
                                             const std::string& manifest, const std::string& signature) {
    try {
        return install(paths, package, manifest, signature);
    } catch (const std::exception& error) {
        return Result{Exit::failed, error.what(), {}};
    }
}

int UpdateInstaller::main(const Paths& paths, const std::vector<std::string>& args) {
    if (args.size() != 4) {
        std::fputs("usage: kel-vantrel-update PACKAGE MANIFEST SIGNATURE\n", stderr);
        return static_cast<int>(Exit::usage);
    }
    ::umask(022);
    // pkexec names the user who ran it; without it the caller is whoever runs this (root).
    Paths withCaller = paths;
    withCaller.caller = ::getuid();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread reads the environment
    if (const char* pkexecUid = std::getenv("PKEXEC_UID")) {
        unsigned long uid = 0;
        const char* end = pkexecUid + std::strlen(pkexecUid);
        const auto [at, error] = std::from_chars(pkexecUid, end, uid);
        if (error != std::errc() || at != end || *pkexecUid == '\0' || uid > 0xFFFFFFFEul) {
            std::fputs("kel-vantrel-update: PKEXEC_UID is not a user id\n", stderr);
            return static_cast<int>(Exit::usage);
        }
        withCaller.caller = static_cast<uid_t>(uid);
    }
    const Result result = run(withCaller, args[1], args[2], args[3]);
    if (!result.output.empty())
        std::fprintf(stderr, "%s\n", result.output.c_str());
    std::fprintf(stderr, "kel-vantrel-update: %s\n", result.message.c_str());
    return static_cast<int>(result.exit);
}

} // namespace vantrel
