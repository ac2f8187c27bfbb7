// The known-printers text reader on arbitrary bytes: it never throws, and what
// it reads is written and read back unchanged.
#include "Discovery/PrinterBook.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PrinterBook::Map map = PrinterBook::decode(text);
    const std::string again = PrinterBook::encode(map);
    if (PrinterBook::decode(again) != map && again != "{}")
        std::abort();
    PrinterBook book(map, {});
    for (const auto& [serial, printer] : book.all())
        if (!book.known(serial) || *book.known(serial) != printer)
            std::abort();
    return 0;
}
