// A private folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace vantrel::test {

class TempFolder {
public:
    // A new 0700 folder under the system's temporary folder, its name starting with `prefix`.
    explicit TempFolder(const std::string& prefix = "vantrel-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace vantrel::test
