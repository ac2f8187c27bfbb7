// The tests' temporary files live in fresh folders of their own (mkdtemp): a link another user
// planted at a name a test could once be guessed to use is never written through.
#include "Base/Config.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel {
namespace {

// In a child (the test key is made once a process) whose temporary folder is `scratch`: a link at
// the pid-named folder the test key once used leads into `victim`; the key must be written
// elsewhere, into a folder of its own. 0 when all holds.
int childWithPlantedLink(const fs::path& scratch, const fs::path& victim) {
    std::error_code error;
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const fs::path planted = scratch / ("vantrel-test-key-" + std::to_string(::getpid()));
    fs::create_directory_symlink(victim, planted, error);
    if (error)
        return 2;
    int failed = 0;
    try {
        test::useTestKey();
        const char* file = std::getenv(Config::pathVariable);
        struct stat folder {};
        failed |= file == nullptr ? 4 : 0;
        failed |= fs::is_empty(victim) ? 0 : 8;
        if (file != nullptr) {
            const fs::path made = fs::path(file).parent_path();
            failed |= made == planted ? 16 : 0;
            failed |= ::lstat(made.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
                              (folder.st_mode & 07777) == 0700
                          ? 0
                          : 32;
            fs::remove_all(made, error);
        }
    } catch (...) {
        failed |= 64;
    }
    fs::remove(planted, error);
    return failed;
}

TEST(TemporaryFolders, TestKeyIsNotWrittenThroughAPlantedLink) {
    const test::TempDir scratch, victim;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(childWithPlantedLink(scratch.path(), victim.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no link planted, 8: written into the victim's folder, 16: the "
                                         "guessable folder used, 32: not a private folder";
    EXPECT_TRUE(fs::is_empty(victim.path()));
}

} // namespace
} // namespace vantrel
