// Gzip members and their CRC checked by the real gzip tools.
#include "Codec/ByteBuffer.h"
#include "Codec/GzipSink.h"
#include "CodecTestSupport.h"
#include "Support/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status;
    Bytes out;
};

// Runs the command through the shell and collects its standard output; error output is captured
// where the command itself redirects it with 2>&1. The status is what pclose returns, so 0 means a
// normal exit with code 0, and -1 stays when no pipe could be opened.
CommandResult run(const std::string& command) {
    CommandResult r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.insert(r.out.end(), buf, buf + n);
    // The pipe is read to its end first, so the child is not cut off in the middle of writing.
    r.status = pclose(p);
    return r;
}

TEST(GzipTools, GzipAcceptsAndZcatRestoresMembers) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        Bytes data;
        std::size_t piece;
    };
    const Case cases[] = {
        {"empty", {}, 1},
        {"text in small writes", toBytes(std::string(20000, 'a') + "the end"), 7},
        {"random 300 KB in large writes", test::randomBytes(300000, 8), 70000},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer down;
        GzipSink gzip(down);
        // With no data the loop body doesn't run and finish alone makes the member. The 20007
        // bytes of text go in 2858 writes of 7 and a last one of 1.
        for (std::size_t at = 0; at < c.data.size(); at += c.piece) {
            gzip.write(ByteView(c.data).subspan(at, std::min(c.piece, c.data.size() - at)));
        }
        gzip.finish();
        const fs::path file = dir / ("member" + std::to_string(i++) + ".gz");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before gzip opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(down.bytes.data()), std::streamsize(down.bytes.size()));
        EXPECT_EQ(run("gzip -t '" + file.string() + "' 2>&1").status, 0);
        CommandResult z = run("zcat '" + file.string() + "'");
        EXPECT_EQ(z.status, 0);
        EXPECT_EQ(z.out, c.data);
    }
}

} // namespace
} // namespace vantrel
