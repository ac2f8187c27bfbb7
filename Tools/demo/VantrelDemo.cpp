// End to end on one machine: starts the printer emulator on 127.0.0.1, prints
// a generated A4 test sheet to it over TCP in one session (HELLO, AUTH,
// STATUS, JOB_REQ, PAGE_BEGIN, PAGE_DATA, PAGE_END, JOB_END, JOB_DONE), and
// writes the page the emulator received and decoded as PNG and PBM.
//
//   vantrel-demo [--out DIR] [--v32]
//
// DIR (default build/demo) is taken relative to the project, wherever the demo
// is started from.
// The session proves the tests' protocol key, which the demo configures for
// itself: it talks to no real printer.
#include "Codec/Zlib.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "TestSheet.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlPageCoder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace vantrel;

int main(int argc, char** argv) {
    const std::filesystem::path project = VANTREL_PROJECT_DIR;
    std::filesystem::path out = project / "build/demo";
    bool v32 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = project / argv[++i]; // an absolute DIR stays as it is
        else if (std::strcmp(argv[i], "--v32") == 0)
            v32 = true;
        else {
            std::fprintf(stderr, "usage: vantrel-demo [--out DIR] [--v32]\n");
            return 2;
        }
    }
    try {
        test::useTestKey();
        test::PrinterEmulator::Options options;
        options.key = test::testKey();
        test::PrinterEmulator printer(options);
        const int port = printer.listen("127.0.0.1");
        std::printf("printer emulator listening on 127.0.0.1:%d\n", port);

        // A4 at 600 dpi.
        const int width = 4960, rows = 7016;
        demo::TestSheet sheet = demo::TestSheet::make(width, rows, "VANTREL TEST PAGE");
        const int bpl = (width + 7) / 8;
        VtlPageCoder coder(bpl, rows, v32);
        for (int y = 0; y < rows; ++y)
            coder.writeLine(sheet.bits.data() + static_cast<std::size_t>(y) * bpl);
        Bytes coded = coder.finish();
        VtlPage page{width, rows, static_cast<int>(coded.size()), Zlib::compress(coded),
                     v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib};
        std::printf("page: %d x %d pixels, %zu bytes coded, %zu bytes compressed\n", width, rows,
                    coded.size(), page.zlib.size());

        auto link = TcpVtlLink::connect("127.0.0.1", port);
        VtlClient& client = link->client();
        VtlHello hello = client.hello("VANTREL-macOS-demo");
        std::printf("HELLO: printer %s, firmware %s, protocol level %d\n", hello.serial.c_str(),
                    hello.firmware.c_str(), hello.proto);
        client.auth();
        std::printf("AUTH: accepted\nSTATUS: %s\n", toString(client.status()).c_str());
        VtlGrant grant = client.requestJob(0, 1, "test page", "demo", 0);
        if (grant.kind != VtlGrant::Kind::ok)
            throw std::runtime_error("the printer did not grant the job");
        std::printf("JOB_REQ: job %u\n", grant.jobId);
        if (client.pageBegin(page, 1, 10000) != PageGrant::go)
            throw std::runtime_error("no PAGE_GO");
        std::int64_t sent = client.sendPageData(page);
        client.endJob();
        std::optional<VtlJobDone> done = client.waitDone(10000);
        if (!done)
            throw std::runtime_error("no JOB_DONE");
        std::printf("sent %lld bytes; JOB_DONE: outcome %d, %d sheet(s) out\n", static_cast<long long>(sent),
                    wire(done->outcome), done->sheetsOut);
        link->close();

        auto pages = printer.pages();
        if (pages.size() != 1 || !pages[0].ok())
            throw std::runtime_error("the printer could not decode the page: " +
                                     (pages.empty() ? "none" : pages[0].fault));
        std::filesystem::create_directories(out);
        pages[0].writePng(out / "page-1.png");
        pages[0].writePbm(out / "page-1.pbm");
        bool same = pages[0].bits == sheet.bits;
        std::printf("received page decoded to %s bitmap\nwrote %s and %s\n",
                    same ? "the identical" : "a DIFFERENT", (out / "page-1.png").c_str(),
                    (out / "page-1.pbm").c_str());
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-demo: %s\n", e.what());
        return 1;
    }
}
