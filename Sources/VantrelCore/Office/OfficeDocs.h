// The Office file kinds, by extension (compared in lower case).
#pragma once

#include <array>
#include <string_view>

namespace vantrel::OfficeDocs {

inline constexpr std::array<std::string_view, 7> wordExt{"doc", "docx", "docm", "dot", "dotx", "rtf", "odt"};
inline constexpr std::array<std::string_view, 6> excelExt{"xls", "xlsx", "xlsm", "xlsb", "csv", "ods"};

// A path or file name whose extension is a Word or Excel kind.
bool isOffice(std::string_view path);
// A path or file name whose extension is an Excel kind.
bool isSpreadsheet(std::string_view path);

} // namespace vantrel::OfficeDocs
