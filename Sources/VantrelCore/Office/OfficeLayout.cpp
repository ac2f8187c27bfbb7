/*
 * Sets up a LibreOffice profile and handles the text exchanged with the layout macro. install
 * writes the macro into the profile as a Basic library, and secureProfile merges fixed settings
 * into the registry file; both replace whole files through one helper and leave a file alone when
 * its text already matches. jobText turns the options into key=value lines, and parseResult reads
 * the macro's answer, accepting it only when it repeats the job's id. No state is kept between
 * calls, and a failed write throws.
 */
#include "Office/OfficeLayout.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace vantrel::OfficeLayout {

namespace fs = std::filesystem;

namespace {

// The include sits inside the initializer, so that file must expand to string literals and nothing
// else. The view stays valid for the life of the program.
constexpr std::string_view macroText =
#include "Office/KelLayout.bas.inc"
    ;

constexpr std::string_view xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view publicId = "PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\"";
constexpr std::string_view libraryAttributes = "xmlns:library=\"http://openoffice.org/2000/library\" "
                                               "library:name=\"Standard\" library:readonly=\"false\" "
                                               "library:passwordprotected=\"false\"";

// The profile settings that keep documents from acting on their own.
struct Setting {
    std::string_view path;
    std::string_view name;
    std::string_view value;
};
// Both Link values mean never, yet the numbers differ: Writer and Calc count their choices
// differently, so one must not be copied to the other.
constexpr Setting secureSettings[] = {
    {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3"}, // very high
    {"/org.openoffice.Office.Writer/Content/Update", "Link", "0"},                   // never
    {"/org.openoffice.Office.Calc/Content/Update", "Link", "1"},                     // never
};

// ok reports only whether the file opened. An empty file gives an empty string with ok true, a
// missing one an empty string with ok false.
std::string readFile(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a file (0600) through a temporary beside it, so a reader never sees half of it.
void writeFile(const fs::path& path, std::string_view text) {
    // The temporary lies in the same folder so that the rename stays within one file system and
    // replaces the target in one step.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered bytes may reach the disk only at the close, so the stream is checked after it;
        // a full disk would otherwise pass unnoticed and the rename would put a cut file in place.
        out.close();
        if (!out) {
            throw fs::filesystem_error("cannot write", temporary, std::make_error_code(std::errc::io_error));
        }
    }
    // The mode is set before the rename, so the final name never appears with wider permissions.
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(temporary, path);
}

void writeWhenMissing(const fs::path& path, std::string_view text) {
    // symlink_status does not follow links, so even a dangling link counts as present and is left
    // as it is.
    if (!fs::exists(fs::symlink_status(path))) {
        writeFile(path, text);
    }
}

// Works in one pass over the input, so the ampersands it adds are not escaped again. Basic source
// needs this because it uses quotes, comparison signs and & freely.
std::string escapedXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// At most 18 digits: the largest such number is below the 64-bit limit of about 9.2e18, so
// std::stoll cannot overflow on text accepted here. Signs and spaces are refused.
bool isDecimal(std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The caller must have checked that the line starts with the prefix; substr throws when the line
// is shorter.
std::string_view after(std::string_view line, std::string_view prefix) {
    return line.substr(prefix.size());
}

} // namespace

std::string_view macro() {
    return macroText;
}

// Only names the folder; install does not create it.
fs::path mailDir(const fs::path& profile) {
    return profile / "user" / "kel";
}

fs::path basicDir(const fs::path& profile) {
    return profile / "user" / "basic";
}

// Percent-encodes byte by byte: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The percent
// sign is not in the allowed set, so a name holding "%20" becomes "%2520" and decodes back to
// itself.
std::string url(const fs::path& path) {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The byte must be unsigned: a negative char would give a negative index into hex.
    for (unsigned char c : fs::absolute(path).lexically_normal().string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string libraryIndex() {
    std::string out(xmlHead);
    out += "<!DOCTYPE library:libraries " + std::string(publicId) + " \"libraries.dtd\">\n";
    out += "<library:libraries xmlns:library=\"http://openoffice.org/2000/library\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
    out += " <library:library library:name=\"Standard\" library:link=\"false\"/>\n";
    out += "</library:libraries>\n";
    return out;
}

std::string scriptDescriptor() {
    std::string out(xmlHead);
    out += "<!DOCTYPE library:library " + std::string(publicId) + " \"library.dtd\">\n";
    out += "<library:library " + std::string(libraryAttributes) + ">\n";
    // Module1 must agree with the file name in install and with script:name in moduleXba, or the
    // library would point at a module that is not there.
    out += " <library:element library:name=\"Module1\"/>\n";
    out += "</library:library>\n";
    return out;
}

std::string dialogDescriptor() {
    std::string out(xmlHead);
    out += "<!DOCTYPE library:library " + std::string(publicId) + " \"library.dtd\">\n";
    // The element is closed at once: the library has no dialogs.
    out += "<library:library " + std::string(libraryAttributes) + "/>\n";
    return out;
}

std::string moduleXba() {
    std::string out(xmlHead);
    out += "<!DOCTYPE script:module " + std::string(publicId) + " \"module.dtd\">\n";
    out += "<script:module xmlns:script=\"http://openoffice.org/2000/script\" script:name=\"Module1\" "
           "script:language=\"StarBasic\">";
    out += escapedXml(macroText);
    out += "</script:module>";
    return out;
}

void install(const fs::path& profile) {
    const fs::path basic = basicDir(profile);
    fs::create_directories(basic / "Standard");
    writeWhenMissing(basic / "script.xlc", libraryIndex());
    writeWhenMissing(basic / "dialog.xlc", libraryIndex());
    writeWhenMissing(basic / "Standard" / "script.xlb", scriptDescriptor());
    writeWhenMissing(basic / "Standard" / "dialog.xlb", dialogDescriptor());
    const fs::path module = basic / "Standard" / "Module1.xba";
    bool readable = false;
    const std::string current = readFile(module, readable);
    const std::string wanted = moduleXba();
    // The module is compared as a whole, so a changed macro replaces the copy in an existing
    // profile, while the index files above are written only once.
    if (!readable || current != wanted) {
        writeFile(module, wanted);
    }
}

void secureProfile(const fs::path& profile) {
    const fs::path file = profile / "user" / "registrymodifications.xcu";
    fs::create_directories(file.parent_path());
    bool exists = false;
    std::string text = readFile(file, exists);
    const std::string original = text;
    constexpr std::string_view end = "</oor:items>";
    // A file that is missing or lacks the closing tag gives no place to insert, so it is replaced
    // by an empty skeleton and its other contents are dropped.
    if (!exists || text.find(end) == std::string::npos) {
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
               "</oor:items>\n";
    }
    for (const Setting& s : secureSettings) {
        // The head ends after the quoted name and leaves out the value, so it finds the setting
        // whatever it was set to. The path keeps the two Link settings apart.
        const std::string head =
            "<item oor:path=\"" + std::string(s.path) + "\"><prop oor:name=\"" + std::string(s.name) + "\"";
        const std::string item =
            head + " oor:op=\"fuse\"><value>" + std::string(s.value) + "</value></prop></item>";
        // LibreOffice writes one item a line: drop every earlier line of this setting.
        for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head)) {
            const std::size_t lineEnd = text.find('\n', at);
            text.erase(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at + 1);
        }
        // Each setting moves to the end in turn. With the items already last as 1, 2, 3, the
        // passes give 2, 3, 1, then 3, 1, 2, then 1, 2, 3 again, so a second run leaves the text
        // equal and writes nothing.
        text.insert(text.rfind(end), item + "\n");
    }
    if (text != original) {
        writeFile(file, text);
    }
}

// One key=value pair a line. A line break in a path is encoded by url as %0A and cannot start a
// new key, but the id is written as given and must hold no line break.
std::string jobText(std::string_view id, const fs::path& input, const fs::path& pdf, const fs::path& result,
                    const OfficeOptions& options) {
    std::string sheets = "all";
    // Without a choice the value stays "all"; sheets 1 and 3 give "1,3", and a chosen but empty
    // list gives an empty value.
    if (options.sheets) {
        sheets.clear();
        for (std::size_t i = 0; i < options.sheets->size(); ++i) {
            sheets += (i ? "," : "") + std::to_string((*options.sheets)[i]);
        }
    }
    const std::string_view turn =
        options.turn == PageTurn::automatic ? std::string_view("auto") : PageTurns::key(options.turn);
    const std::string_view fit = options.fit == SheetFit::width  ? "width"
                                 : options.fit == SheetFit::page ? "page"
                                                                 : "file";
    // The grid has three states: unset leaves the decision to the document, which is not the same
    // as off.
    const std::string_view grid = !options.grid ? "file" : *options.grid ? "on" : "off";
    std::string out;
    out += "id=" + std::string(id) + "\n";
    out += "in=" + url(input) + "\n";
    out += "out=" + url(pdf) + "\n";
    out += "result=" + url(result) + "\n";
    out += "turn=" + std::string(turn) + "\n";
    out += "sheets=" + sheets + "\n";
    out += "fit=" + std::string(fit) + "\n";
    out += "grid=" + std::string(grid) + "\n";
    return out;
}

// Nothing returned with error unset means there is no usable answer to this job; nothing with
// error set means the macro reported a failure or the document is of another kind.
std::optional<OfficeLayoutInfo> parseResult(std::string_view text, std::string_view id,
                                            std::optional<std::string>& error) {
    error.reset();
    std::string plain;
    for (char c : text) {
        if (c != '\r') {
            plain += c;
        }
    }
    // These views point into plain, so whatever goes into the result or the error is copied to a
    // string first.
    std::vector<std::string_view> lines;
    for (std::string_view rest = plain; !rest.empty();) {
        const std::size_t cut = rest.find('\n');
        lines.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
    const auto first = [&](std::string_view prefix) -> std::optional<std::string_view> {
        for (std::string_view line : lines) {
            if (line.starts_with(prefix)) {
                return after(line, prefix);
            }
        }
        return std::nullopt;
    };
    const auto has = [&](std::string_view exact) {
        return std::find(lines.begin(), lines.end(), exact) != lines.end();
    };

    // The id comes first, so an answer left by another job is ignored along with any error it
    // holds.
    if (!has("id=" + std::string(id))) {
        return std::nullopt;
    }
    if (const auto reported = first("error=")) {
        error = std::string(*reported);
        return std::nullopt;
    }
    if (!has("ok")) {
        return std::nullopt;
    }
    OfficeLayoutInfo info;
    const std::string_view kind = first("kind=").value_or("");
    if (kind == "writer") {
        info.kind = OfficeKind::writer;
    } else if (kind == "calc") {
        info.kind = OfficeKind::calc;
    } else {
        error = "not a text document or a spreadsheet: " + std::string(kind);
        return std::nullopt;
    }
    const auto pages = first("pages=");
    if (!pages || !isDecimal(*pages)) {
        return std::nullopt;
    }
    info.pages = std::stoll(std::string(*pages));
    for (std::string_view line : lines) {
        if (!line.starts_with("sheet=")) {
            continue;
        }
        std::string_view rest = after(line, "sheet=");
        std::vector<std::string_view> parts;
        // Splits at the first four bars only, so the name, which comes last, may hold bars itself:
        // "sheet=2|1|3|0|Q1|Q2" gives 2, 1, 3, 0 and "Q1|Q2".
        while (parts.size() < 4) {
            const std::size_t bar = rest.find('|');
            if (bar == std::string_view::npos) {
                break;
            }
            parts.push_back(rest.substr(0, bar));
            rest = rest.substr(bar + 1);
        }
        parts.push_back(rest);
        // One malformed sheet line rejects the whole answer rather than returning a list with a
        // gap.
        if (parts.size() < 5 || !isDecimal(parts[0]) || !isDecimal(parts[2])) {
            return std::nullopt;
        }
        // A sheet whose second field is not 1 is left out, though its numbers were still checked
        // above.
        if (parts[1] != "1") {
            continue;
        }
        info.sheets.push_back({std::stoll(std::string(parts[0])), std::string(parts[4]),
                               std::stoll(std::string(parts[2])), parts[3] == "1"});
    }
    return info;
}

} // namespace vantrel::OfficeLayout
