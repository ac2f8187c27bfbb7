// The app's folders are this user's alone: a folder that is a link, another user's, or missing
// altogether stops the driver before anything is written; no shared folder stands in for a home.
#include "Driver/AppFolders.h"
#include "Support/TempDir.h"
#include "Support/UnsetVariables.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vantrel {
namespace {

// Names come in whatever order the file system gives, so compare the result only where at most one
// entry is expected.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    return out;
}

// Tries to lock each unsuitable folder, then checks that the folder a link points to kept its
// content and mode.
TEST(AppFolders, LockRefusesAFolderThatIsNotTheUsersAlone) {
    const test::TempDir dir;
    const fs::path elsewhere = dir / "Documents";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "letter.odt") << "dear";
    struct Row {
        const char* what;
        // Called inside the loop, so a folder comes into being just before its own row is tried.
        std::function<std::optional<fs::path>()> make; // nothing: the row cannot be made here
        std::string message;
    };
    const Row rows[] = {
        {"a link to another folder",
         [&]() -> std::optional<fs::path> {
             // The link leads to the folder with the letter, so following it would show in the
             // checks after the catch.
             fs::create_directory_symlink(elsewhere, dir / "link");
             return dir / "link";
         },
         (dir / "link").string() + " is not a folder of this user's alone"},
        {"another user's folder",
         [&]() -> std::optional<fs::path> {
             if (::geteuid() != 0)
                 return std::nullopt; // only root can give a folder to another user
             fs::create_directory(dir / "theirs");
             EXPECT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
             return dir / "theirs";
         },
         (dir / "theirs").string() + " is not a folder of this user's alone"},
        {"no folder at all", [] { return std::optional<fs::path>(fs::path()); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<fs::path> folder = row.make();
        if (!folder)
            continue;
        try {
            FolderLock lock(*folder);
            ADD_FAILURE() << "locked";
        } catch (const FolderNotOursError& error) {
            // An empty message marks the row without a path, where part of the text is compared
            // instead of the whole.
            if (!row.message.empty()) {
                EXPECT_EQ(std::string(error.what()), row.message);
            } else {
                EXPECT_NE(std::string(error.what()).find("neither XDG_DATA_HOME nor HOME is set"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(names(elsewhere), std::vector<std::string>{"letter.odt"});
        // Expects 0755, which is what create_directories leaves under a umask of 022 (0777 without
        // 022).
        EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec)
            << "the other folder's mode is left alone";
    }
}

// With both variables unset, the home must come from elsewhere or be empty; either is accepted,
// since it depends on the machine.
TEST(AppFolders, NoSharedFolderStandsInForAMissingHome) {
    fs::path home, user;
    {
        const test::UnsetVariables unset{"HOME", "XDG_DATA_HOME"};
        home = AppFolders::home();
        user = AppFolders::userHome();
    }
    EXPECT_TRUE(home.empty() || (home.is_absolute() && !user.empty())) << home;
    // rfind with position 0 tests the prefix alone: it returns 0 for a path that begins with /tmp
    // and npos for others, the empty one included.
    EXPECT_NE(home.string().rfind("/tmp", 0), 0u) << home;
    // An empty path, the answer when no home is found, must be refused too.
    EXPECT_FALSE(AppFolders::makePrivate({}));
}

} // namespace
} // namespace vantrel
