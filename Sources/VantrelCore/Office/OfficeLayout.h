// The contract between the app and its layout macro inside LibreOffice: the macro library
// written into the private profile, the orders file that tells the macro what to do, and
// the result file in which it answers. Also the profile settings that keep documents from
// running their own macros or fetching links.
//
// Orders (profile/user/kel/job.txt, UTF-8, one "key=value" line each, in this order):
//   id=<32 lower-case hex>  in=<file URL>  out=<file URL of the PDF>  result=<file URL>
//   turn=auto|portrait|landscape  sheets=all|<i,j,...>  fit=file|width|page  grid=file|on|off
// Result (written by the macro): "id=<id>", then either "ok", "kind=writer|calc|other",
// "pages=<n>" and one "sheet=<index>|<visible 1/0>|<pages>|<grid 1/0>|<name>" line per sheet
// (hidden ones too, in document order), or "error=<number> <message> (line <n>)".
#pragma once

#include "Office/OfficeOptions.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::OfficeLayout {

// Every LibreOffice run starts with these flags.
inline constexpr std::array<std::string_view, 7> flags{
    "--headless",  "--invisible",          "--norestore", "--nolockcheck",
    "--nodefault", "--nofirststartwizard", "--nologo",
};
inline constexpr std::string_view macroUrl = "macro:///Standard.Module1.KelRun()";

// The layout macro's StarBasic source.
std::string_view macro();

// profile/user/kel: where the orders file is written.
std::filesystem::path mailDir(const std::filesystem::path& profile);
// profile/user/basic: the profile's Basic library folder.
std::filesystem::path basicDir(const std::filesystem::path& profile);
// The percent-encoded file URL of an absolute path ("file:///tmp/a%20b.docx").
std::string url(const std::filesystem::path& path);

// Writes the macro library into `profile`: the library index and descriptors only where
// none exist, the module only when its text differs. Throws std::filesystem::filesystem_error.
void install(const std::filesystem::path& profile);
// The module file's text: the macro, XML-escaped, inside its module element.
std::string moduleXba();
// The library files exactly as LibreOffice writes them into a fresh profile.
std::string libraryIndex();
std::string scriptDescriptor();
std::string dialogDescriptor();

// Makes the profile refuse document macros (security level "very high") and never update
// links in text documents and spreadsheets, keeping every other setting. Writes the file
// only when something changes. Throws std::filesystem::filesystem_error.
void secureProfile(const std::filesystem::path& profile);

// The orders file for one layout.
std::string jobText(std::string_view id, const std::filesystem::path& input, const std::filesystem::path& pdf,
                    const std::filesystem::path& result, const OfficeOptions& options);

// Reads a result file's text. Information on success; nothing with `error` set when the
// macro reported an error or an unknown kind; nothing without an error for another layout's
// id, no "ok", bad pages or a malformed sheet line.
std::optional<OfficeLayoutInfo> parseResult(std::string_view text, std::string_view id,
                                            std::optional<std::string>& error);

} // namespace vantrel::OfficeLayout
