/*
 * Unpacks an update package with dpkg-deb, looks through its files for programs that cannot run
 * here, and hands the package to an installer command. Each child process goes through runChild,
 * which collects its exit status and output. The scratch output file and the "unpacked" tree lie
 * beside the package, so that directory must be writable and serves one package at a time. unpack
 * reports a failed step by throwing TransportError, while install returns the installer's status.
 */
#include "Updates/AppPackage.h"

#include "Base/Log.h"
#include "Base/Trimmed.h"
#include "Base/Utf8.h"
#include "Binary/ElfReader.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"

#include <cerrno>
#include <fcntl.h>
#include <stop_token>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vantrel::AppPackage {

namespace fs = std::filesystem;

namespace {

struct Ran {
    int status = -1;    // the exit status; -1 when it could not start or was killed
    std::string output; // standard output and error together (the first 64 KiB)
};

// Runs `path` with `args` (argv[0] is `path`), its output into a file beside `near`. A cancel of
// the calling task stops it (a password prompt goes away; a root program that cannot be signalled
// is waited for) and throws CancellationError.
Ran runChild(const std::string& path, const std::vector<std::string>& args, const fs::path& near) {
    // A file rather than a pipe, because the output is read only after the child ends and a full
    // pipe would block the child.
    const fs::path outFile = near.parent_path() / ".output";
    ::unlink(outFile.c_str());
    // O_EXCL and O_NOFOLLOW make the call fail rather than reuse a file or follow a link that is
    // still there.
    const int out = ::open(outFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        throw TransportError("cannot write " + outFile.string() + ": " +
                             std::generic_category().message(errno));
    ::unlink(outFile.c_str()); // the open descriptor is all that is needed
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran;
    try {
        ChildProcess child(path, argv, {}, nullptr, out);
        // The wait has no deadline; a cancel of the task reaches it through this stop source.
        std::stop_source stop;
        const auto end = withCancellationHandler([&stop] { stop.request_stop(); },
                                                 [&] { return child.wait(Clock::never, stop.get_token()); });
        if (end == ChildProcess::End::canceled) {
            ::close(out);
            throw CancellationError();
        }
        // A missing status becomes -1, which WIFEXITED rejects, so it ends as -1 like a killed
        // child. A raw status of 256 means exit status 1.
        const int status = child.status().value_or(-1);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } catch (const ChildProcessError& error) {
        // A failed start is returned as status -1 with the reason as output, not thrown.
        ran.output = error.what();
        ::close(out);
        return ran;
    }
    std::string text(65536, '\0');
    // Reads from offset 0 wherever the child's writes left the file position.
    const ssize_t n = ::pread(out, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(out);
    // The cut at 64 KiB can fall inside a multi-byte character.
    ran.output = repairUtf8(text);
    return ran;
}

} // namespace

// Returns the first match, or an empty string when the field is absent. The colon is part of the
// match, so "Package" does not find "Package-Type: x".
std::string controlField(const std::string& output, const std::string& field) {
    std::size_t at = 0;
    while (at < output.size()) {
        // A last line without a newline ends at the text's end; the next step then passes the end
        // and stops the loop.
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line(output.data() + at, end - at);
        if (line.starts_with(field + ":"))
            return trimmed(std::string(line.substr(field.size() + 1)));
        at = end + 1;
    }
    return {};
}

Unpacked unpack(const fs::path& package, const std::string& dpkgDeb) {
    Unpacked out;
    out.root = package.parent_path() / "unpacked";
    std::error_code ignored;
    fs::remove_all(out.root, ignored);

    // Asked for several fields, dpkg-deb prints "Name: value" lines, the form controlField reads;
    // for a single field it would print the bare value.
    const auto fields =
        runChild(dpkgDeb, {"-f", package.string(), "Package", "Version", "Architecture"}, package);
    if (fields.status != 0)
        throw TransportError("dpkg-deb could not unpack the update (" + std::to_string(fields.status) + ")");
    out.package = controlField(fields.output, "Package");
    out.version = controlField(fields.output, "Version");
    out.architecture = controlField(fields.output, "Architecture");

    const auto files = runChild(dpkgDeb, {"-x", package.string(), out.root.string()}, package);
    if (files.status != 0)
        throw TransportError("dpkg-deb could not unpack the update (" + std::to_string(files.status) + ")");
    out.app = out.root / appInside;
    // lstat does not follow links, so a symlink in the program's place is refused like a missing
    // file.
    struct stat st {};
    if (::lstat(out.app.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw TransportError(std::string("the update holds no /") + appInside);
    return out;
}

std::optional<std::string> foreignProgram(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
        // is_regular_file follows links, hence the separate symlink test.
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::uint8_t head[64];
        const ssize_t n = ::read(fd, head, sizeof head);
        ::close(fd);
        if (n <= 0)
            continue;
        const ByteView bytes(head, static_cast<std::size_t>(n));
        // Scripts, images and other files without an ELF header pass; the first ELF file that
        // fails Elf::runs ends the search.
        if (Elf::header(bytes) && !Elf::runs(bytes))
            return fs::relative(it->path(), root, error).string();
    }
    return std::nullopt;
}

int install(const std::vector<std::string>& command, const fs::path& package, const fs::path& manifest,
            const fs::path& signature) {
    if (command.empty())
        return -1;
    // The command's own arguments come first: {"a", "b"} runs a with b, package, manifest and
    // signature.
    std::vector<std::string> args(command.begin() + 1, command.end());
    args.push_back(package.string());
    args.push_back(manifest.string());
    args.push_back(signature.string());
    const auto result = runChild(command.front(), args, package);
    Log::info("self-update: installer -> " + std::to_string(result.status) + " " +
              Log::escaped(trimmed(result.output)));
    return result.status;
}

} // namespace vantrel::AppPackage
