/*
 * Makes a uniquely named folder and deletes its tree with the object.
 */
#include "Support/TempFolder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace vantrel::test {

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the final name over the six X in `pattern`, which is why the path is taken
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vantrel::test
