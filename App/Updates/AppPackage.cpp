#include "Updates/AppPackage.h"

#include "Base/Log.h"
#include "Binary/ElfReader.h"
#include "Platform/PrinterSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::AppPackage {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    constexpr const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of `field` in dpkg-deb -f's "Name: value" lines.
std::string fieldOf(const std::string& output, const std::string& field) {
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line(output.data() + at, end - at);
        if (line.starts_with(field + ":"))
            return trimmed(std::string(line.substr(field.size() + 1)));
        at = end + 1;
    }
    return {};
}

} // namespace

Unpacked unpack(const fs::path& package, const std::string& dpkgDeb) {
    Unpacked out;
    out.root = package.parent_path() / "unpacked";
    std::error_code ignored;
    fs::remove_all(out.root, ignored);

    const auto fields =
        PrinterSetup::run(dpkgDeb, {"-f", package.string(), "Package", "Version", "Architecture"});
    if (fields.status != 0)
        throw TransportError("dpkg-deb could not unpack the update (" + std::to_string(fields.status) + ")");
    out.package = fieldOf(fields.output, "Package");
    out.version = fieldOf(fields.output, "Version");
    out.architecture = fieldOf(fields.output, "Architecture");

    const auto files = PrinterSetup::run(dpkgDeb, {"-x", package.string(), out.root.string()});
    if (files.status != 0)
        throw TransportError("dpkg-deb could not unpack the update (" + std::to_string(files.status) + ")");
    out.app = out.root / appInside;
    struct stat st {};
    if (::lstat(out.app.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw TransportError(std::string("the update holds no /") + appInside);
    return out;
}

std::optional<std::string> foreignProgram(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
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
        if (Elf::header(bytes) && !Elf::runs(bytes))
            return fs::relative(it->path(), root, error).string();
    }
    return std::nullopt;
}

int install(const std::vector<std::string>& command, const fs::path& package, const fs::path& manifest,
            const fs::path& signature) {
    if (command.empty())
        return -1;
    std::vector<std::string> args(command.begin() + 1, command.end());
    args.push_back(package.string());
    args.push_back(manifest.string());
    args.push_back(signature.string());
    const auto result = PrinterSetup::run(command.front(), args);
    Log::info("self-update: installer -> " + std::to_string(result.status) + " " +
              Log::escaped(trimmed(result.output)));
    return result.status;
}

} // namespace vantrel::AppPackage
