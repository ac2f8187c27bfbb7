/*
 * Tells Office documents by the extension alone. The file is never opened, so a path need not
 * exist.
 */
#include "Office/OfficeDocs.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace vantrel::OfficeDocs {

namespace {

// "Report.XLSX" gives "xlsx" and "a.tar.csv" gives "csv". Without an extension the result is
// empty, which neither list holds.
std::string extensionOf(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) {
        ext.erase(0, 1);
    }
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

template <std::size_t N> bool listed(const std::array<std::string_view, N>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

} // namespace

bool isOffice(std::string_view path) {
    const std::string ext = extensionOf(path);
    return listed(wordExt, ext) || listed(excelExt, ext);
}

bool isSpreadsheet(std::string_view path) {
    return listed(excelExt, extensionOf(path));
}

} // namespace vantrel::OfficeDocs
