// The book of joined printers (remote.json) as the file holds it, which anyone
// who can write the file may have edited. Every record read back must write out
// and read in as itself; nothing may crash, hang or leak.
#include "Base/Log.h"
#include "Remote/RemoteBook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vantrel;

namespace {

const std::filesystem::path& bookFile() {
    static const std::filesystem::path file = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "remote-book-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        Log::setSink([](char, const std::string&) {});
        return std::filesystem::path(folder) / "remote.json";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(bookFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    RemoteBook::setFile(bookFile());
    for (const RemotePrinter& record : RemoteBook::all()) {
        const std::optional<RemotePrinter> again = RemotePrinter::fromJson(record.toJson());
        if (!again || !(*again == record))
            __builtin_trap();
        if (record.keyBytes().size() != 32)
            __builtin_trap();
        record.leftMs(0);
        record.leftMs(INT64_MAX);
        record.expired(INT64_MIN);
        record.lost();
        RemoteBook::find(record.id);
        RemoteBook::bySerial(record.serial);
    }
    return 0;
}
